// The document's image and session life cycle through the real engine on a photograph: the
// session commands, status images, undo and redo, the wait for a busy engine, the change of
// resolution and the close.

#include "document/GmModel.h"
#include "document/GmStatusArray.h"
#include "document/KsAppPreferences.h"
#include "document/KsSourceImage.h"
#include "document/SegmentationStuff.h"
#include "engine/DravikCommand.h"
#include "engine/DravikThread.h"
#include "engine/DvCmdBeginSession.h"
#include "engine/DvCmdInit.h"
#include "engine/DvCmdRedo.h"
#include "engine/DvCmdSetStatus.h"
#include "engine/DvCmdUndo.h"
#include "shell/KsApp.h"
#include "shell/KsMainWindow.h"

#include "HoldCommand.h"
#include "LogCapture.h"
#include "ModelImage.h"
#include "ScriptedPrompt.h"
#include "EngineDocument.h"
#include "Wait.h"

#include "dravik.h"

#include <QApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QSlider>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>

using testsupport::LogCapture;
using testsupport::ScriptedPrompt;
using testsupport::waitUntil;

namespace {

// The photograph comes from the test data folder given by the build.
const QString photoPath = QStringLiteral(KESTRINE_TEST_DATA "/chelsea.png");
// Expected size of the photograph in pixels at full resolution.
const QSize photoSize(451, 300);

// Keep on the left half, Unassigned on the right.
QImage keepHalf(QSize size)
{
    // Eight-bit status image with a full 256-entry table, one byte per pixel.
    QImage status(size, QImage::Format_Indexed8);
    status.setColorCount(256);
    for (int y = 0; y < size.height(); ++y) {
        uchar* row = status.scanLine(y);
        for (int x = 0; x < size.width(); ++x)
            row[x] = x < size.width() / 2 ? 2 : 1;
    }
    return status;
}

// Copies only width bytes from each row, dropping the padding of eight-bit scan lines; a 451-pixel
// row is stored in 452 bytes, so comparing bits() directly would include that byte.
QByteArray bytesOf(const QImage& image)
{
    QByteArray bytes;
    for (int y = 0; y < image.height(); ++y)
        bytes.append(reinterpret_cast<const char*>(image.constScanLine(y)), image.width());
    return bytes;
}

// Runs the real engine worker against the document, recording the descriptions of finished
// commands and each undo and redo count the model announces.
class ModelSessionTest : public testsupport::EngineDocument {
protected:
    void SetUp() override
    {
        EngineDocument::SetUp();
        listen();
    }

    void listen()
    {
        // Both connections use the worker as context, so they end when the worker object is
        // replaced.
        QObject::connect(m_thread.get(), &DravikThread::commandFinished, m_thread.get(),
                         [this](DravikCommand* command) { m_finished.append(command->description()); });
        QObject::connect(m_model, &GmModel::dvUndoStackChanged, m_thread.get(),
                         [this](int undo, int redo) { m_undoStack.append({undo, redo}); });
    }

    // The main window that the model disables while it waits. The window makes an engine
    // worker of its own; the test's is made again after it, so that the model goes on using
    // the test's. The window goes after the fixture's tear-down.
    KsMainWindow& mainWindow()
    {
        m_window = std::make_unique<KsMainWindow>();
        m_thread = std::make_unique<DravikThread>();
        // The new worker needs its own connections, since those made in SetUp ended with the old
        // one.
        listen();
        return *m_window;
    }

    // At full resolution, with the lists of what came before cleared.
    void open()
    {
        // Waits for the engine to finish the start and session, so later checks see a settled
        // status image.
        ASSERT_TRUE(m_model->setImage(1, 1, new KsSourceImage(photoPath), nullptr));
        ASSERT_TRUE(idle());
        ASSERT_NE(m_model->statusArray()->statusImage(), nullptr);
        m_finished.clear();
        m_undoStack.clear();
    }

    QSize workingSize() const { return m_model->source()->workingImage().size(); }

    QStringList m_finished;
    QList<QPair<int, int>> m_undoStack;
    std::unique_ptr<KsMainWindow> m_window;
};

// Opening queues engine start, status image and session commands, which finish in that order.
TEST_F(ModelSessionTest, OpeningAnImageStartsTheEngineAndASession)
{
    QSignalSpy begun(m_model, &GmModel::sessionHasBegun);
    QObject listening;
    QList<const KsSourceImage*> imageChanged;
    QObject::connect(m_model, &GmModel::tellImageChanged, &listening,
                     [&](const KsSourceImage* image) { imageChanged.append(image); });
    auto* source = new KsSourceImage(photoPath);
    ASSERT_TRUE(m_model->setImage(1, 1, source, nullptr));
    ASSERT_TRUE(idle());

    EXPECT_EQ(m_finished, (QStringList{"Initializing...", "Creating New Status Image...", "Beginning Session..."}));
    EXPECT_EQ(m_model->source(), source);
    ASSERT_NE(m_model->output(), nullptr);
    // The output is a separate image object holding the same picture as the source.
    EXPECT_NE(m_model->output(), source);
    EXPECT_EQ(m_model->output()->qImage(), source->qImage());
    EXPECT_EQ(m_model->loadState(), 1);
    EXPECT_EQ(m_model->resolution(), 1);
    EXPECT_NE(m_model->library(), nullptr);
    EXPECT_TRUE(m_model->segmentation()->isChecked());
    EXPECT_EQ(imageChanged.count(), 1);

    const DvSession* session = m_model->segmentation()->session();
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(m_model->segmentation()->analysisSession(), session);
    ASSERT_EQ(begun.count(), 1);
    const EDOs& edos = m_model->segmentation()->edos();
    // Maps the session's sensitivity to the slider's scale by s × 99 + 1; for example 0.5 gives
    // 50.5, which lround makes 51.
    const int sensitivity = int(std::lround(session->sensitivity * 99.0 + 1.0));
    EXPECT_EQ(edos.sensitivity().defaultValue(), sensitivity);
    EXPECT_EQ(edos.width().defaultValue(), session->edgeWidth);
    EXPECT_EQ(edos.contrast().defaultValue(), session->edgeContrast);
    EXPECT_EQ(edos.texture().defaultValue(), session->texture);
    // All four options start with current, applied and stored equal to the session's defaults.
    for (const GmValue<int>* value : {&edos.sensitivity(), &edos.width(), &edos.contrast(), &edos.texture()}) {
        EXPECT_EQ(value->current(), value->defaultValue());
        EXPECT_EQ(value->applied(), value->current());
        EXPECT_EQ(value->stored(), value->applied());
    }

    // An opaque photograph: every pixel starts Unassigned.
    EXPECT_EQ(m_model->statusArray()->statusesPresent(), 1);
    EXPECT_EQ(m_model->statusArray()->statusImage()->size(), photoSize);
    // The status image shares its pixels with the engine's status record instead of holding a
    // copy.
    EXPECT_EQ(m_model->statusArray()->statusImage()->constBits(), m_model->statusArray()->engineStatusImage()->data);
}

TEST_F(ModelSessionTest, KeptOptionsSurviveANewSession)
{
    m_preferences->setPersistOptions(true);
    // The user's own, as a kept or applied value is.
    m_model->setEdgeOptionsKept(true);
    m_model->segmentation()->edos().sensitivity().setCurrent(77);
    open();
    const EDOs& edos = m_model->segmentation()->edos();
    EXPECT_EQ(edos.sensitivity().current(), 77);
    EXPECT_EQ(edos.sensitivity().applied(), 77);
    EXPECT_EQ(edos.sensitivity().stored(), 77);
    // The default still comes from the new session, not from the kept value.
    EXPECT_EQ(edos.sensitivity().defaultValue(),
              int(std::lround(m_model->segmentation()->session()->sensitivity * 99.0 + 1.0)));
}

TEST_F(ModelSessionTest, AnInvalidSourceLeavesTheModelEmpty)
{
    LogCapture log;
    // Captures the log and any message box the failure raises, so nothing waits for a user.
    ScriptedPrompt prompts;
    EXPECT_FALSE(m_model->setImage(1, 1, new KsSourceImage(QStringLiteral("/nonexistent/file.png")), nullptr));
    EXPECT_EQ(m_model->source(), nullptr);
    EXPECT_EQ(m_model->output(), nullptr);
    // Nothing is queued for the engine when the source cannot be read.
    EXPECT_TRUE(m_thread->isQueueEmpty());
    EXPECT_FALSE(m_thread->isBusy());
}

TEST_F(ModelSessionTest, ASourceRefusedForItsOutputIsDeletedWithIt)
{
    LogCapture log;
    ScriptedPrompt prompts;
    QPointer<KsSourceImage> source = new KsSourceImage(photoPath);
    QPointer<KsSourceImage> output = new KsSourceImage(QStringLiteral("/nonexistent/file.png"));
    ASSERT_TRUE(source->isValid());
    // A readable source with an unreadable output is refused, and both images are deleted, not
    // only the failing one.
    EXPECT_FALSE(m_model->setImage(1, 1, source, output));
    EXPECT_EQ(m_model->source(), nullptr);
    EXPECT_EQ(m_model->output(), nullptr);
    EXPECT_TRUE(source.isNull());
    EXPECT_TRUE(output.isNull());
}

TEST_F(ModelSessionTest, SetStatusIsOneUndoStepThatUndoAndRedoFollow)
{
    open();
    m_model->statusArray();
    const QByteArray before = statusBytes();
    const QImage keep = keepHalf(workingSize());
    QSlider slider;
    slider.setRange(0, 100);
    // The status array asks this hook for the opacity slider; it is reset at the end because the
    // hook is shared.
    GmStatusArray::setOpacitySliderLookup([&] { return &slider; });

    // One status command gives one undo step and no redo steps.
    submit(new DvCmdSetStatus(m_model, keep));
    // 3 with both values of keepHalf present, against 1 when only Unassigned remains.
    EXPECT_EQ(m_model->statusArray()->statusesPresent(), 3);
    EXPECT_EQ(m_undoStack, (QList<QPair<int, int>>{{1, 0}}));
    EXPECT_EQ(statusBytes(), bytesOf(keep));
    // Setting the status keeps the shared pixels instead of allocating a new image.
    EXPECT_EQ(m_model->statusArray()->statusImage()->constBits(), m_model->statusArray()->engineStatusImage()->data);

    slider.setValue(20);
    // An opacity change must not detach the status image from the engine's record.
    m_model->statusArray()->opacityChanged(20);
    EXPECT_EQ(m_model->statusArray()->statusImage()->constBits(), m_model->statusArray()->engineStatusImage()->data);

    // Undo moves the step to the redo side and restores the bytes from before the command.
    submit(new DvCmdUndo(m_model));
    EXPECT_EQ(m_undoStack.last(), qMakePair(0, 1));
    EXPECT_EQ(statusBytes(), before);
    EXPECT_EQ(m_model->statusArray()->statusesPresent(), 1);
    EXPECT_EQ(m_model->statusArray()->snapshot().constBits() != nullptr, true);
    // The snapshot holds the restored bytes as well.
    EXPECT_EQ(bytesOf(m_model->statusArray()->snapshot()), before);

    submit(new DvCmdRedo(m_model));
    EXPECT_EQ(m_undoStack.last(), qMakePair(1, 0));
    EXPECT_EQ(statusBytes(), bytesOf(keep));
    EXPECT_EQ(m_model->undoCount(), 1);
    EXPECT_EQ(m_model->redoCount(), 0);
    GmStatusArray::setOpacitySliderLookup(nullptr);
}

TEST_F(ModelSessionTest, AStatusImageOfTheWrongShapeIsRefused)
{
    open();
    const QByteArray before = statusBytes();
    LogCapture log;
    // One pixel too narrow, then the right size in the wrong format: each is refused with its own
    // log line.
    submit(new DvCmdSetStatus(m_model, keepHalf(workingSize() - QSize(1, 0))));
    QImage grey = keepHalf(workingSize()).convertToFormat(QImage::Format_Grayscale8);
    submit(new DvCmdSetStatus(m_model, grey));
    int refusals = 0;
    for (const QString& line : log.lines())
        refusals += line.contains(QStringLiteral("DvCmdSetStatus: refused"));
    EXPECT_EQ(refusals, 2);
    EXPECT_EQ(statusBytes(), before);
    // Refused commands add no undo step.
    EXPECT_EQ(m_model->undoCount(), 0);
}

TEST_F(ModelSessionTest, AProjectsStatusImageIsSentOnceWhenTheStatusImageArrives)
{
    // A status image waiting from a project is held until the engine has made the status image it
    // can be sent to.
    m_model->statusArray()->setPendingStatusImage(keepHalf(photoSize));
    open();
    EXPECT_TRUE(m_model->statusArray()->pendingStatusImage().isNull());
    EXPECT_EQ(m_model->statusArray()->statusesPresent(), 3);
    // Sending the pending image counts as one undo step.
    EXPECT_EQ(m_model->undoCount(), 1);
    // Nothing is sent again when a session opens anew.
    m_model->openSession(1);
    ASSERT_TRUE(idle());
    EXPECT_EQ(m_finished.count(QStringLiteral("Setting Status Image...")), 0);
}

TEST_F(ModelSessionTest, ASessionOpenedWhileTheEngineIsBusyWaitsForTheQueue)
{
    KsMainWindow& window = mainWindow();
    std::atomic<bool> release{false};
    // The hold command occupies the worker until release is set, so the engine stays busy while
    // the image is opened.
    m_thread->submit(new testsupport::HoldCommand(&release));
    ASSERT_TRUE(m_model->setImage(1, 1, new KsSourceImage(photoPath), nullptr));

    // While waiting for the engine the model disables the window and shows the wait cursor.
    EXPECT_FALSE(window.isEnabled());
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    // Only the engine's start is queued; the session waits.
    EXPECT_EQ(m_thread->queue().size(), 1);
    EXPECT_EQ(m_model->statusArray()->engineStatusImage(), nullptr);

    release = true;
    ASSERT_TRUE(idle());
    EXPECT_TRUE(window.isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(m_thread->isAccepting());
    // The window's edge-finding panel starts the analysis once the session has begun.
    EXPECT_EQ(m_finished, (QStringList{"Hold", "Initializing...", "Creating New Status Image...", "Beginning Session...",
                                       "Finding Edges in Image..."}));
    EXPECT_NE(m_model->statusArray()->statusImage(), nullptr);
}

TEST_F(ModelSessionTest, ClosingWhileTheSessionWaitsCancelsTheWait)
{
    KsMainWindow& window = mainWindow();
    std::atomic<bool> release{false};
    m_thread->submit(new testsupport::HoldCommand(&release));
    ASSERT_TRUE(m_model->setImage(1, 1, new KsSourceImage(photoPath), nullptr));
    QPointer<KsSourceImage> source = m_model->source();
    ASSERT_FALSE(window.isEnabled());

    // Closing during the wait re-enables the window and clears the cursor at once, before the
    // engine is free.
    EXPECT_TRUE(m_model->closeImage());
    EXPECT_TRUE(window.isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(m_thread->isAccepting());
    release = true;
    ASSERT_TRUE(idle());
    // The queued start still runs, then the session is ended and the engine finished; no status
    // image is created.
    EXPECT_EQ(m_finished, (QStringList{"Hold", "Initializing...", "Ending Session...", "Finishing..."}));
    EXPECT_TRUE(source.isNull());
    EXPECT_EQ(m_model->library(), nullptr);
    EXPECT_EQ(m_model->statusArray()->engineStatusImage(), nullptr);
}

TEST_F(ModelSessionTest, AThreadClosedByTheShellStaysClosed)
{
    open();
    // Closed by the shell, the worker must not be reopened by the model, and the session command
    // is not queued.
    m_thread->setAccepting(false);
    m_model->openSession(1);
    EXPECT_FALSE(m_thread->isAccepting());
    EXPECT_TRUE(m_thread->isQueueEmpty());
    // Reopened so that the fixture's tear-down can use the worker.
    m_thread->setAccepting(true);
}

TEST_F(ModelSessionTest, ChangingResolutionWithMarksAsksFirst)
{
    open();
    submit(new DvCmdSetStatus(m_model, keepHalf(workingSize())));
    m_finished.clear();
    const DvImage* statusRecord = m_model->statusArray()->engineStatusImage();
    QSignalSpy resolution(m_model, &GmModel::resolutionChanged);
    ScriptedPrompt prompts;

    // Answering No leaves resolution, status record, statuses and engine untouched.
    prompts.answer(QMessageBox::No);
    m_model->changeResolution(2);
    ASSERT_TRUE(idle());
    ASSERT_EQ(prompts.messages().size(), 1);
    EXPECT_EQ(prompts.messages().at(0).title, QStringLiteral("Confirm change of resolution"));
    EXPECT_EQ(prompts.messages().at(0).defaultButton, QMessageBox::No);
    EXPECT_TRUE(prompts.messages().at(0).text.contains(QStringLiteral("the masks laid down in the workspace")));
    EXPECT_EQ(m_model->resolution(), 1);
    ASSERT_EQ(resolution.count(), 1);
    // resolutionChanged still fires on refusal, with 1 as its second value.
    EXPECT_EQ(resolution.at(0), (QList<QVariant>{1, 1}));
    EXPECT_EQ(m_model->statusArray()->engineStatusImage(), statusRecord);
    EXPECT_EQ(m_model->statusArray()->statusesPresent(), 3);
    EXPECT_TRUE(m_finished.isEmpty());

    prompts.answer(QMessageBox::Yes);
    m_model->changeResolution(2);
    ASSERT_TRUE(idle());
    EXPECT_EQ(m_model->resolution(), 2);
    ASSERT_EQ(resolution.count(), 2);
    EXPECT_EQ(resolution.at(1), (QList<QVariant>{1, 2}));
    // Working size rounds up: (451 + 1) / 2 = 226 and (300 + 1) / 2 = 150.
    const QSize half((photoSize.width() + 1) / 2, (photoSize.height() + 1) / 2);
    EXPECT_EQ(workingSize(), half);
    ASSERT_NE(m_model->statusArray()->statusImage(), nullptr);
    EXPECT_EQ(m_model->statusArray()->statusImage()->size(), half);
    // The marks and the undo history are dropped with the old session.
    EXPECT_EQ(m_model->statusArray()->statusesPresent(), 1);
    EXPECT_EQ(m_model->undoCount(), 0);
    EXPECT_EQ(m_finished, (QStringList{"Ending Session...", "Deleting Status Image...", "Creating New Status Image...",
                                       "Beginning Session..."}));

    const QImage& working = m_model->source()->workingImage();
    // Document points map to working pixels by halving and flooring: (101.7, 50.2) gives pixel
    // (50, 25).
    EXPECT_EQ(m_model->colourAt(QPointF(101.7, 50.2)), QColor::fromRgba(working.pixel(50, 25)));
    // Points left of the image or at x = 452, one past the working width doubled, give black.
    EXPECT_EQ(m_model->colourAt(QPointF(-0.5, 3)), QColor(Qt::black));
    EXPECT_EQ(m_model->colourAt(QPointF(2 * half.width(), 3)), QColor(Qt::black));
    // x = 451.5 is the last document position inside, mapping to working column 225 and row 1.
    EXPECT_EQ(m_model->colourAt(QPointF(2 * half.width() - 0.5, 3)),
              QColor::fromRgba(working.pixel(half.width() - 1, 1)));
}

TEST_F(ModelSessionTest, ChangingResolutionWithoutMarksAsksNothing)
{
    open();
    ScriptedPrompt prompts;
    m_model->changeResolution(4);
    ASSERT_TRUE(idle());
    EXPECT_TRUE(prompts.messages().isEmpty());
    EXPECT_EQ(m_model->resolution(), 4);
    // (451 + 3) / 4 = 113 working columns at divisor 4.
    EXPECT_EQ(m_model->statusArray()->statusImage()->width(), (photoSize.width() + 3) / 4);
}

// After undo no marks remain, but the redo step could bring them back, so a prompt is still
// needed.
TEST_F(ModelSessionTest, ChangingResolutionAsksWhenRedoCouldStillBringMasksBack)
{
    open();
    submit(new DvCmdSetStatus(m_model, keepHalf(workingSize())));
    submit(new DvCmdUndo(m_model));
    ASSERT_EQ(m_model->statusArray()->statusesPresent(), 1);
    ScriptedPrompt prompts;

    prompts.answer(QMessageBox::No);
    m_model->changeResolution(2);
    ASSERT_TRUE(idle());
    ASSERT_EQ(prompts.messages().size(), 1);
    EXPECT_TRUE(prompts.messages().at(0).text.contains(QStringLiteral("the Undo and Redo history")));
    EXPECT_FALSE(prompts.messages().at(0).text.contains(QStringLiteral("masks")));
    EXPECT_EQ(m_model->resolution(), 1);
    // Refusing keeps the redo step available.
    EXPECT_EQ(m_model->redoCount(), 1);
}

TEST_F(ModelSessionTest, ClosingStandAloneEndsEverythingAndDeletesTheImages)
{
    open();
    submit(new DvCmdSetStatus(m_model, keepHalf(workingSize())));
    m_undoStack.clear();
    m_finished.clear();
    QPointer<KsSourceImage> source = m_model->source();
    QPointer<KsSourceImage> output = m_model->output();
    QObject listening;
    QList<const KsSourceImage*> imageChanged;
    QObject::connect(m_model, &GmModel::tellImageChanged, &listening,
                     [&](const KsSourceImage* image) { imageChanged.append(image); });
    QList<const QImage*> statusImageChanged;
    QObject::connect(m_model, &GmModel::statusImageChanged, &listening,
                     [&](const QImage* image) { statusImageChanged.append(image); });

    EXPECT_TRUE(m_model->closeImage());
    // The status array lets go at once; the images stay until the engine is done with them.
    EXPECT_EQ(m_model->statusArray()->statusImage(), nullptr);
    EXPECT_EQ(m_model->source(), nullptr);
    EXPECT_EQ(m_model->loadState(), 0);
    ASSERT_EQ(imageChanged.count(), 1);
    // The image change announcement carries a null image.
    EXPECT_EQ(imageChanged.at(0), nullptr);
    ASSERT_TRUE(idle());

    EXPECT_EQ(m_finished, (QStringList{"Ending Session...", "Deleting Status Image...", "Finishing..."}));
    EXPECT_TRUE(source.isNull());
    EXPECT_TRUE(output.isNull());
    EXPECT_EQ(m_model->library(), nullptr);
    EXPECT_EQ(m_model->segmentation()->session(), nullptr);
    EXPECT_EQ(m_model->statusArray()->engineStatusImage(), nullptr);
    EXPECT_EQ(m_model->statusArray()->statusesPresent(), 0);
    // The undo stack is announced empty once the session ends.
    EXPECT_EQ(m_undoStack, (QList<QPair<int, int>>{{0, 0}}));
    ASSERT_GE(statusImageChanged.count(), 1);
    EXPECT_EQ(statusImageChanged.last(), nullptr);

    // Closing again with nothing open does nothing.
    EXPECT_TRUE(m_model->closeImage());
    EXPECT_TRUE(m_thread->isQueueEmpty());
}

TEST_F(ModelSessionTest, ClosingRightAfterOpeningEndsWhatIsStillBeingMade)
{
    // Closed before the queued start and session have run, so closing must end what those commands
    // make.
    ASSERT_TRUE(m_model->setImage(1, 1, new KsSourceImage(photoPath), nullptr));
    EXPECT_TRUE(m_model->closeImage());
    ASSERT_TRUE(idle());
    EXPECT_EQ(m_model->library(), nullptr);
    EXPECT_EQ(m_model->segmentation()->session(), nullptr);
    EXPECT_EQ(m_model->statusArray()->engineStatusImage(), nullptr);
    EXPECT_TRUE(m_finished.contains(QStringLiteral("Finishing...")));
    // Ending a session that was still being made is not taken as a library fault.
    EXPECT_FALSE(m_thread->isLibraryDead());
}

// An engine start that got no library.
class NoLibraryInit : public DvCmdInit {
public:
    using DvCmdInit::DvCmdInit;
    // Reports a dead library result without starting anything.
    void execute() override { m_result = DvLibraryDead; }
};

TEST_F(ModelSessionTest, AnEngineStartWithoutLibraryIsALibraryFault)
{
    QSignalSpy dead(m_thread.get(), &DravikThread::deadLibrary);
    submit(new NoLibraryInit(m_model));
    EXPECT_TRUE(m_thread->isLibraryDead());
    ASSERT_EQ(dead.count(), 1);
    // The deadLibrary signal's second argument carries the fault message.
    EXPECT_EQ(dead.at(0).at(1).toString(), QStringLiteral("Dravik library fault"));
    EXPECT_EQ(m_model->library(), nullptr);
}

TEST_F(ModelSessionTest, AFailedSessionSuggestsTheDefaults)
{
    // An image but no engine library: the session cannot begin.
    testsupport::ModelImage image(40, 30, 1);
    m_model = GmModel::instance();
    EDOs& edos = m_model->segmentation()->edos();
    edos.sensitivity().setDefaultValue(10);
    edos.width().setDefaultValue(9);
    edos.contrast().setDefaultValue(0);
    edos.texture().setDefaultValue(0);
    QSignalSpy begun(m_model, &GmModel::sessionHasBegun);
    submit(new DvCmdBeginSession(m_model));
    // sessionHasBegun fires even when no session could be made.
    ASSERT_EQ(begun.count(), 1);
    EXPECT_EQ(m_model->segmentation()->session(), nullptr);
    // The custom defaults set above are replaced by the built-in defaults, and the applied value
    // follows.
    EXPECT_EQ(edos.sensitivity().defaultValue(), EDOs::defaultSensitivity);
    EXPECT_EQ(edos.width().defaultValue(), EDOs::defaultWidth);
    EXPECT_EQ(edos.contrast().defaultValue(), EDOs::defaultContrast);
    EXPECT_EQ(edos.texture().defaultValue(), EDOs::defaultTexture);
    EXPECT_EQ(edos.sensitivity().applied(), EDOs::defaultSensitivity);
}

TEST_F(ModelSessionTest, DirtySlotsAnnounceTheWholeImage)
{
    open();
    testsupport::DirtyLog dirty;
    QSignalSpy cutout(m_model, &GmModel::cutoutChanged);
    m_model->signalDirtyImageSlot(DirtyHintOutline);
    // Both slots announce the whole photograph in document coordinates.
    EXPECT_EQ(dirty.last(), QRectF(QPointF(0, 0), QSizeF(photoSize)));
    m_model->signalDirtyOutputImageSlot();
    EXPECT_EQ(dirty.size(), 2);
    EXPECT_EQ(dirty.last(), QRectF(QPointF(0, 0), QSizeF(photoSize)));
    // Only the output slot also announces a cutout change.
    EXPECT_EQ(cutout.count(), 1);
    // The given rectangle is announced unchanged.
    m_model->dirtyRectSlot(QRectF(1, 2, 3, 4));
    EXPECT_EQ(dirty.last(), QRectF(1, 2, 3, 4));
}

// Repeats the close and image checks for each launch mode in which a host receives the images
// back.
class HostLaunch : public ModelSessionTest, public ::testing::WithParamInterface<LaunchMode> {
protected:
    // A host's launch with its document open, then closed: the images stay for the hand-back.
    void openAndClose()
    {
        // The application object is created with the launch mode before the image is opened.
        m_app = std::make_unique<KsApp>(GetParam());
        open();
        m_source = m_model->source();
        m_output = m_model->output();
        EXPECT_TRUE(m_model->closeImage());
        ASSERT_TRUE(idle());
    }
    // A case cut short still lets the application go before the document's own tear-down.
    void TearDown() override
    {
        // The application goes first, since it takes the model that the fixture's tear-down would
        // otherwise end.
        m_app.reset();
        ModelSessionTest::TearDown();
    }
    // The application object takes the model with it; the images are the hand-back's.
    void endLaunch()
    {
        m_app.reset();
        // Deleted through the guarded pointers; if an image is already gone, data() is null and
        // the delete does nothing.
        delete m_source.data();
        delete m_output.data();
    }

    std::unique_ptr<KsApp> m_app;
    QPointer<KsSourceImage> m_source;
    QPointer<KsSourceImage> m_output;
};

TEST_P(HostLaunch, ClosingKeepsTheImagesForTheHandBack)
{
    ASSERT_NO_FATAL_FAILURE(openAndClose());
    EXPECT_EQ(m_finished, (QStringList{"Ending Session...", "Deleting Status Image...", "Finishing..."}));
    ASSERT_FALSE(m_source.isNull());
    ASSERT_FALSE(m_output.isNull());
    // After closing, the source remains reachable through the model for the hand-back.
    EXPECT_EQ(m_model->source(), m_source.data());
    EXPECT_EQ(m_model->library(), nullptr);
    EXPECT_EQ(m_model->statusArray()->engineStatusImage(), nullptr);
    EXPECT_EQ(m_model->loadState(), 0);
    endLaunch();
}

TEST_P(HostLaunch, ANewImageWhileTheLaunchsAreHeldIsDeleted)
{
    ASSERT_NO_FATAL_FAILURE(openAndClose());
    // A dropped image, say: the launch's images stay the document's.
    QPointer<KsSourceImage> dropped = new KsSourceImage(photoPath);
    // A second image made as a copy of the dropped one, to stand as its output.
    QPointer<KsSourceImage> droppedOutput = new KsSourceImage(*dropped);
    // setImage reports success, but the held images stay the document's and the dropped pair is
    // deleted.
    EXPECT_TRUE(m_model->setImage(1, 1, dropped, droppedOutput));
    EXPECT_EQ(m_model->source(), m_source.data());
    EXPECT_EQ(m_model->output(), m_output.data());
    EXPECT_TRUE(dropped.isNull());
    EXPECT_TRUE(droppedOutput.isNull());
    ASSERT_TRUE(idle());
    EXPECT_TRUE(m_model->closeImage());
    ASSERT_TRUE(idle());
    endLaunch();
}

INSTANTIATE_TEST_SUITE_P(Modes, HostLaunch, ::testing::Values(LaunchTunnel, LaunchXmlTunnel, LaunchAperture));

TEST(ModelUnmodified, DependsOnHowTheImageCameAndTheUndoSteps)
{
    GmModel* model = GmModel::instance();
    struct Case {
        int loadState, undo, redo;
        bool unmodified;
    };
    // Load state 0 is always unmodified; 1 only with no undo or redo steps; 2 with up to one undo
    // step and no redo steps.
    const Case cases[] = {{0, 0, 0, true}, {0, 2, 1, true}, {1, 0, 0, true}, {1, 1, 0, false},
                          {1, 0, 1, false}, {2, 0, 0, true}, {2, 1, 0, true}, {2, 2, 0, false},
                          {2, 1, 1, false}, {2, 0, 1, false}};
    for (const Case& c : cases) {
        GmModelTestAccess::setLoadState(c.loadState);
        model->setUndoRedoCounts(c.undo, c.redo);
        EXPECT_EQ(model->isUnmodified(), c.unmodified) << c.loadState << " " << c.undo << " " << c.redo;
    }
    // The model is a shared instance, so it is destroyed before the next case.
    GmModel::destroy();
}

TEST(ModelDirty, MarkRectsDirtyJoinsOnlyMeetingRectangles)
{
    GmModel* model = GmModel::instance();
    QList<QRectF> rects;
    // Connected without a context object; the model is destroyed before rects goes out of scope,
    // so the lambda never runs on a dead list.
    QObject::connect(model, &GmModel::rectDirty, [&](const ImageRectF& r, DirtyHint, PatchPreviewWanted) { rects.append(r); });
    // A rectangle of negative size, which markRectsDirty skips.
    const QRectF none(0, 0, -1, -1);
    // Overlapping rectangles are joined into one: (0, 0, 10, 10) and (5, 5, 10, 10) give (0, 0,
    // 15, 15).
    model->markRectsDirty(QRectF(0, 0, 10, 10), QRectF(5, 5, 10, 10));
    EXPECT_EQ(rects, (QList<QRectF>{QRectF(0, 0, 15, 15)}));
    rects.clear();
    // Rectangles that do not meet are announced separately.
    model->markRectsDirty(QRectF(0, 0, 10, 10), QRectF(20, 20, 5, 5));
    EXPECT_EQ(rects, (QList<QRectF>{QRectF(0, 0, 10, 10), QRectF(20, 20, 5, 5)}));
    rects.clear();
    // When one side is invalid only the other is announced; with both invalid nothing is.
    model->markRectsDirty(none, QRectF(1, 2, 3, 4));
    model->markRectsDirty(QRectF(1, 2, 3, 4), none);
    model->markRectsDirty(none, none);
    EXPECT_EQ(rects, (QList<QRectF>{QRectF(1, 2, 3, 4), QRectF(1, 2, 3, 4)}));
    GmModel::destroy();
}

TEST(ModelRubberBands, ClearingAnnouncesTheBandOnce)
{
    GmModel* model = GmModel::instance();
    testsupport::DirtyLog dirty;
    // A band begun at a single point has no area yet.
    model->beginZoomRect(QPointF(1, 1));
    ASSERT_NE(model->zoomRect(), nullptr);
    model->clearZoomRect();
    EXPECT_EQ(model->zoomRect(), nullptr);
    // An empty band repaints nothing.
    EXPECT_TRUE(dirty.isEmpty());
    // With no test render band, clearing it announces nothing either.
    model->clearTestRenderRect();
    EXPECT_TRUE(dirty.isEmpty());
    GmModel::destroy();
}

} // namespace
