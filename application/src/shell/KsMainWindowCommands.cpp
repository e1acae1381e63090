// The main window's engine commands: those it submits, the undo and cancel states, and its feedback.
#include "shell/KsMainWindow.h"

#include "document/GmModel.h"
#include "document/Prompt.h"
#include "document/Texts.h"
#include "engine/DravikCommand.h"
#include "engine/DravikThread.h"
#include "engine/DvCmdDespeckleSelection.h"
#include "engine/DvCmdGenerateMask.h"
#include "engine/DvCmdRedo.h"
#include "engine/DvCmdSelect.h"
#include "engine/DvCmdUndo.h"
#include "shell/Klogger.h"
#include "shell/KsApp.h"
#include "shell/KsMainWindowHelpers.h"

#include <QKeySequence>
#include <QProgressBar>
#include <QStatusBar>
#include <QTimer>

using namespace mainwindow;

namespace {

// The engine's undo and redo counts as last reported; 0xFFFFFFFF in a report means unchanged.
constexpr std::uint32_t kCountUnchanged = 0xFFFFFFFF;
std::uint32_t g_undoCount = 0;
std::uint32_t g_redoCount = 0;

} // namespace

// ---- Engine feedback --------------------------------------------------------------------

void KsMainWindow::commandStartedSlot(DravikCommand* command)
{
    // The description is used as both the progress bar's tooltip and the status message while the
    // command runs. commandFinishedSlot clears both, and commandDiscardedSlot clears the tooltip.
    const QString description = command->description();
    m_progressBar->setToolTip(description);
    m_progressBar->setTextVisible(true);
    statusBar()->showMessage(description);
}

// The percent goes straight to the bar, so its meaning depends on the range the bar was given
// elsewhere.
void KsMainWindow::commandProgressSlot(int percent)
{
    m_progressBar->setValue(percent);
}

// Undoes everything commandStartedSlot set: the bar goes back to 0 with its text hidden, and the
// message and tooltip are cleared.
void KsMainWindow::commandFinishedSlot(DravikCommand*)
{
    m_progressBar->setValue(0);
    m_progressBar->setTextVisible(false);
    statusBar()->clearMessage();
    m_progressBar->setToolTip(QString());
}

// The progress bar is not touched here, so it keeps its last value until the command finishes or
// is discarded.
void KsMainWindow::commandCancellingSlot(DravikCommand*)
{
    statusBar()->showMessage(tr("Canceling..."));
}

// Resets the bar like commandFinishedSlot, but leaves a status message naming the discarded
// command instead of clearing it.
void KsMainWindow::commandDiscardedSlot(DravikCommand* command)
{
    m_progressBar->setValue(0);
    m_progressBar->setTextVisible(false);
    statusBar()->showMessage(tr("%1 discarded").arg(command->description()));
    m_progressBar->setToolTip(QString());
}

// Only a message is shown; the refused command is not queued again.
void KsMainWindow::submissionRejectedOnDeadLibSlot(DravikCommand*)
{
    statusBar()->showMessage(tr("Please save project and exit"));
}

void KsMainWindow::internalErrorSlot(const QString& operation, const QString& message)
{
    // The worker is inside its command's completion: a modal box must not run its own event
    // loop from there.
    QTimer::singleShot(0, this, [this, operation, message] { showInternalError(operation, message); });
}

// Once the flag is set, every later out-of-memory report is dropped, because nothing in these
// slots clears it again.
void KsMainWindow::outOfMemorySlot(const QString& operation, const QString& message)
{
    if (m_outOfMemoryTold)
        return;
    m_outOfMemoryTold = true;
    QTimer::singleShot(0, this, [this, operation, message] {
        Prompt::warning(this, productName(), outOfMemoryText(operation, message));
    });
}

// Unlike outOfMemorySlot, this does not check the flag, so this warning shows even after an
// earlier out-of-memory box.
void KsMainWindow::imageClosedForLackOfMemorySlot(const QString& operation)
{
    // The worker's own report of the same command follows at once and is not shown.
    m_outOfMemoryTold = true;
    QTimer::singleShot(0, this, [this, operation] {
        Prompt::warning(this, productName(), imageClosedForLackOfMemoryText(operation));
    });
}

// This slot gets no message of its own, so the engine's shared out-of-memory message fills the
// first paragraph.
QString KsMainWindow::imageClosedForLackOfMemoryText(const QString& operation)
{
    return tr("<p>%1</p><p>while performing the operation:</p><p><center>%2</center></p>"
              "<p>The image cannot be worked on without it and has been closed. Close other programs, or "
              "work on a smaller image, and try again.</p>")
        .arg(DravikCommand::outOfMemoryMessage(), operation);
}

QString KsMainWindow::outOfMemoryText(const QString& operation, const QString& message)
{
    return tr("<p>%1</p><p>while performing the operation:</p><p><center>%2</center></p>"
              "<p>What was done before it is kept. Close other programs, or work on a smaller image, and "
              "try again.</p>")
        .arg(message, operation);
}

// The save-and-restart paragraph is added only when both actions exist. Its %2 and %3 are their
// shortcuts in the platform's native form, and %1 is the product name in both paragraphs.
QString KsMainWindow::internalErrorText(const QString& operation, const QString& message,
                                        const QAction* saveProject, const QAction* loadProject)
{
    const QString product = KsApp::productNameNbsp();
    QString text = tr("<p>%1 has detected an internal error:</p><p><center>%2</center></p>"
                      "<p>while performing the operation:</p><p><center>%3</center></p>")
                       .arg(product, message, operation);
    if (saveProject && loadProject) {
        text += tr("<p>If possible, you should Save your work in a<br/>Project File (%2) and then "
                   "Exit.</p><p>When you restart %1, you can <br/>Load the Project File (%3) and"
                   "<br/>continue with your work.</p>")
                    .arg(product, saveProject->shortcut().toString(QKeySequence::NativeText),
                         loadProject->shortcut().toString(QKeySequence::NativeText));
    }
    return text;
}

// Ok is both the only button and the default, so the box has one way out.
void KsMainWindow::showInternalError(const QString& operation, const QString& message)
{
    Prompt::critical(this, tr("Internal Error"),
                     internalErrorText(operation, message, m_saveProjectAction, m_loadProjectAction),
                     QMessageBox::Ok, QMessageBox::Ok);
}

// ---- Undo, redo and cancel --------------------------------------------------------------

void KsMainWindow::dvUndoStackChangedSlot(std::uint32_t undoCount, std::uint32_t redoCount)
{
    // For example, the report (5, 0xFFFFFFFF) sets the undo count to 5 and keeps the redo count
    // from the last report.
    if (undoCount != kCountUnchanged)
        g_undoCount = undoCount;
    if (redoCount != kCountUnchanged)
        g_redoCount = redoCount;
    // An undo must not overtake the commands before it; a redo may.
    const bool idle = !m_engineWorker || (m_engineWorker->isQueueEmpty() && !m_engineWorker->isBusy());
    // Undo stays disabled while the worker has anything queued or running, even with a non-empty
    // stack. With no worker the window counts as idle.
    enable(m_undoAction, g_undoCount != 0 && idle);
    enable(m_redoAction, g_redoCount != 0);
}

// Passing both markers re-runs the enabling logic on the stored counts alone, for when the
// worker's queue or busy state changed without a new report.
void KsMainWindow::updateUndoRedoEnabledness()
{
    dvUndoStackChangedSlot(kCountUnchanged, kCountUnchanged);
}

// Cancel is disabled when there is no worker.
void KsMainWindow::updateCancelEnabledness()
{
    enable(m_cancelAction, m_engineWorker && m_engineWorker->canCancel());
}

// ensureTabAllows runs even without a worker, in which case no undo is submitted and nothing
// reports it.
void KsMainWindow::undoSlot()
{
    m_imageView->ensureTabAllows(ImageView::Workspace, ImageView::Workspace);
    if (m_engineWorker)
        m_engineWorker->submit(new DvCmdUndo(GmModel::instance()), DravikThread::SubmitCancellable);
}

void KsMainWindow::redoSlot()
{
    m_imageView->ensureTabAllows(ImageView::Workspace, ImageView::Workspace);
    if (m_engineWorker)
        m_engineWorker->submit(new DvCmdRedo(GmModel::instance()), DravikThread::SubmitCancellable);
}

// ---- Commands ---------------------------------------------------------------------------

void KsMainWindow::generateMaskSlot()
{
    // Delegates to the model; unlike saveAndApplySlot, no stamp is recorded and the window does
    // not close.
    GmModel::instance()->generateMaskSlot();
}

// classes is a mask of kKeepBit, kDeleteBit and kBlendBit, handed unchanged to the despeckle
// command. With no worker the request is dropped.
void KsMainWindow::submitClean(int classes)
{
    if (m_engineWorker)
        m_engineWorker->submit(new DvCmdDespeckleSelection(GmModel::instance(), classes),
                               DravikThread::SubmitCancellable);
}

void KsMainWindow::cleanAllSlot()
{
    // All three bits together; each of the next three slots passes a single bit.
    submitClean(kKeepBit | kDeleteBit | kBlendBit);
}

void KsMainWindow::cleanKeepSlot()
{
    submitClean(kKeepBit);
}

void KsMainWindow::cleanDeleteSlot()
{
    submitClean(kDeleteBit);
}

void KsMainWindow::cleanComplexSlot()
{
    submitClean(kBlendBit);
}

void KsMainWindow::cleanLastSelectionSlot()
{
    // Passes an empty mask; how 0 is handled is left to the despeckle command.
    submitClean(0);
}

void KsMainWindow::saveAndApplySlot()
{
    m_imageView->ensureTabAllows(ImageView::CutOut, ImageView::CutOut);
    // Cleared before close() below, which runs whichever branch is taken.
    m_promptOnDiscard = false;
    // If the model's mask is already current, nothing is submitted and m_applyStamp keeps whatever
    // value it had. Example: with the counter at 7 the stamp becomes 8.
    if (m_engineWorker && !DvCmdGenerateMask::isCurrent(GmModel::instance())) {
        // The stamp this cut-out sets once made: it counts as a change itself. One that a dead
        // library refuses leaves the counter, and the stamp, below it.
        m_applyStamp = m_engineWorker->changeCounter() + 1;
        // Uncancellable: closing the image drops only what may be cancelled.
        m_engineWorker->submit(new DvCmdGenerateMask(GmModel::instance()), DravikThread::SubmitUncancellable);
    }
    // close() runs right after queuing and does not wait for the cut-out; settleSaveAndApply
    // checks the outcome later.
    close();
}

void KsMainWindow::settleSaveAndApply()
{
    // A completed cut-out stamps the counter it ran at, which is at least the one recorded when
    // it was asked for; a refused, discarded or failed one leaves an older stamp.
    if (m_applyStamp >= 0 && DvCmdGenerateMask::cutoutStamp() < m_applyStamp) {
        // Example: asked for at stamp 8, but the last cut-out stamped 7, so nothing is handed
        // back. A negative m_applyStamp means no cut-out was requested and skips the check.
        Klogger::stream() << "The cut-out was not made: nothing is handed back" << Klogger::endl;
        setHandBack(HandBackNothing);
    }
}

void KsMainWindow::revertSlot()
{
    // Disabled first; nothing in these commands enables it again.
    enable(m_revertMaskAction, false);
    m_imageView->ensureTabAllows(ImageView::Workspace, ImageView::Workspace);
    GmModel* model = GmModel::instance();
    // The select command takes nullptr, all three class bits and 1. revertMask below is called
    // straight after submitting, without waiting for the command.
    if (m_engineWorker)
        m_engineWorker->submit(new DvCmdSelect(model, nullptr, kKeepBit | kDeleteBit | kBlendBit, 1),
                               DravikThread::SubmitCancellable);
    model->revertMask();
    // The edges action is re-checked only if it exists.
    if (m_showEdgesAction)
        m_showEdgesAction->setChecked(true);
}

void KsMainWindow::revertAllSlot()
{
    // Clears the model's test render rectangle and its arrow targets, then runs the whole of
    // revertSlot, including its tab check and select command.
    enable(m_revertAllAction, false);
    GmModel* model = GmModel::instance();
    model->clearTestRenderRect();
    model->resetArrowTargets();
    model->deleteAllArrowTargets();
    revertSlot();
}
