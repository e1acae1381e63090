#include "shell/FileHandler.h"

#include "document/DocumentWriter.h"
#include "document/GmModel.h"
#include "document/ImageMemory.h"
#include "document/KsSourceImage.h"
#include "document/ProjectStreamCheck.h"
#include "document/Prompt.h"
#include "document/Texts.h"
#include "document/UserFiles.h"
#include "engine/DravikCommand.h"
#include "engine/DravikThread.h"
#include "engine/DvCmdAnalyseImage.h"
#include "engine/DvCmdBeginSession.h"
#include "engine/DvCmdGenerateMask.h"
#include "engine/DvCmdInit.h"
#include "shell/KsApp.h"
#include "shell/KsMainWindow.h"

#include <QApplication>
#include <QByteArray>
#include <QCloseEvent>
#include <QDataStream>
#include <QDir>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageReader>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QSaveFile>
#include <QSettings>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QVariant>

#include <atomic>
#include <memory>
#include <new>

namespace {

FileHandler* g_fileHandler = nullptr;

const QString kGroup = QStringLiteral("FileHandling");
const QString kLastImageDir = QStringLiteral("FileHandling/LastImageDir");
const QString kRecentFiles = QStringLiteral("RecentFiles");
const QString kRecentProjects = QStringLiteral("RecentProjects");

QString lastImageDir()
{
    return QSettings().value(kLastImageDir, QDir::homePath()).toString();
}

void storeLastImageDir(const QString& file)
{
    QSettings().setValue(kLastImageDir, QFileInfo(file).absolutePath());
}

// Every format the Qt reader knows, then TIFF, which our own reader takes.
QString imagePatterns()
{
    QStringList patterns;
    for (const QByteArray& format : QImageReader::supportedImageFormats())
        patterns << QStringLiteral("*.%1").arg(QString::fromLatin1(format));
    return patterns.join(QLatin1Char(' ')) + QStringLiteral(" *.tif *.tiff");
}

// QFileDialog::DontUseSheet by value: the name is deprecated, the dialog is kept out of a sheet
// where the platform has them.
constexpr QFileDialog::Option kDontUseSheet = QFileDialog::Option(0x8);

// Fixed both ways, so that a file does not depend on the Qt 5 release that wrote or reads it.
constexpr QDataStream::Version kProjectStreamVersion = QDataStream::Qt_5_15;

const QString kPngFilter = QStringLiteral("%1 %2").arg(QStringLiteral("Portable Network Graphics"),
                                                        QStringLiteral("(*.png)"));
const QString kTiffFilter = QStringLiteral("%1 (*.tif)").arg(QStringLiteral("Tagged Image File Format"));

// The extension a cut-out filter stands for: from its last "." up to its closing bracket.
QString filterExtension(const QString& filter)
{
    const int dot = filter.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || filter.size() - dot < 2)
        return QString();
    return filter.mid(dot, filter.size() - dot - 1);
}

bool launchedByHost()
{
    const KsApp* app = KsApp::instance();
    return app && app->launchedByHost();
}

// The wait cursor while a file is read; restored however the reading ends.
class WaitCursor {
public:
    WaitCursor()
    {
        if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
            QApplication::setOverrideCursor(Qt::WaitCursor);
            m_set = true;
        }
    }
    ~WaitCursor()
    {
        if (m_set)
            QApplication::restoreOverrideCursor();
    }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

private:
    bool m_set = false;
};

// Tests hold a project's write with it.
std::function<void()>& projectWriteHook()
{
    static std::function<void()> hook;
    return hook;
}

// Calls its function when it receives a user event.
class EventCall : public QObject {
public:
    explicit EventCall(std::function<void()> call) : m_call(std::move(call)) {}
    bool event(QEvent* event) override
    {
        if (event->type() != QEvent::User)
            return QObject::event(event);
        m_call();
        return true;
    }

private:
    std::function<void()> m_call;
};

// The progress of a project's write. The window goes on answering: it is no modal dialog. Its
// Cancel, Escape and closing it all ask to stop the write.
class ProjectWriteDialog : public QProgressDialog {
public:
    using QProgressDialog::QProgressDialog;
    void reject() override { emit canceled(); }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        event->ignore();
        emit canceled();
    }
};

} // namespace

// Shared by the window's thread, which starts the write, shows its progress and may cancel it,
// and the thread that writes, which alone touches the file and sets the outcome before it ends.
struct FileHandler::ProjectWrite {
    enum Outcome { Written, NotOpened, Failed, Cancelled };

    ProjectWrite(const QString& path, const ProjectCapture& capture)
        : path(path), capture(capture), writer(capture.document), work(writer.workBytes())
    {
    }
    void run();

    const QString path;
    const ProjectCapture capture;
    DocumentWriter writer;
    const qint64 work;
    std::atomic<bool> cancel{false};
    std::atomic<qint64> done{0};
    Outcome outcome = Failed;
    QString reason;
    // Made beforehand: taking it when memory has run short needs none.
    const QString shortOfMemory = tr("There is not enough memory to write the project.", "[ks3]");
};

const QString FileHandler::projectSuffix = QStringLiteral("okrp");

FileHandler::FileHandler(KsMainWindow* mainWindow)
    : QObject(mainWindow), m_projectVersions{8, 9, 10, 11}, m_mainWindow(mainWindow)
{
    g_fileHandler = this;

    QSettings settings;
    settings.beginGroup(kGroup);
    m_recentFiles = settings.value(kRecentFiles).toStringList();
    m_recentProjects = settings.value(kRecentProjects).toStringList();
    settings.endGroup();

    connect(GmModel::instance(), &GmModel::tellImageChanged, this, &FileHandler::imageChangedSlot);
}

FileHandler::~FileHandler()
{
    // The save that runs it waits for its thread to end before it returns.
    if (m_projectWrite)
        m_projectWrite->cancel = true;
    if (g_fileHandler == this)
        g_fileHandler = nullptr;
}

FileHandler* FileHandler::instance()
{
    return g_fileHandler;
}

bool FileHandler::isSaved() const
{
    GmModel* model = GmModel::instance();
    return m_cutoutSaved.holds(model) || m_projectSaved.holds(model);
}

bool FileHandler::discardCheck(std::function<void()> again) const
{
    return !m_mainWindow || m_mainWindow->okToClose(KsMainWindow::tr("Unsaved changes", "[all]"), std::move(again));
}

// ---- Opening -----------------------------------------------------------------------------------

QString FileHandler::openImageDialog(QWidget* parent, const QString& filter) const
{
    return Prompt::getOpenFileName(parent, tr("Open", "[all]"), lastImageDir(), filter, nullptr,
                                   kDontUseSheet);
}

void FileHandler::fileOpenSlot()
{
    if (!discardCheck([this] { fileOpenSlot(); }))
        return;
    const QString filter = tr("Images (%1)", "[all]").arg(imagePatterns()) + tr(";;All files (*)", "[all]");
    const QString path = openImageDialog(m_mainWindow, filter);
    if (path.isEmpty())
        return;
    loadImage(path);
}

QString FileHandler::askImageFilename(QWidget* parent)
{
    const QString filter = tr("Images (%1)", "[all]A description of the type of file we can load").arg(imagePatterns())
                           + tr(";;All files (*)", "[all]");
    const QString path = openImageDialog(parent, filter);
    if (!path.isEmpty())
        storeLastImageDir(path);
    return path;
}

void FileHandler::loadFile(const QString& path)
{
    if (!discardCheck([this, path] { loadFile(path); }))
        return;
    if (QFileInfo(path).suffix() == projectSuffix) {
        loadProject(path);
        return;
    }
    // A host's launch has its document already; a path from outside does not replace it.
    if (!launchedByHost())
        loadImage(path);
}

bool FileHandler::loadImage(const QString& path)
{
    WaitCursor cursor;
    auto* image = new KsSourceImage(path);
    if (image->isValid() && setSourceImage(image, nullptr))
        return true;
    delete image;
    return false;
}

void FileHandler::recentFileChosenSlot(const QString& path)
{
    if (discardCheck([this, path] { recentFileChosenSlot(path); }))
        loadImage(path);
}

void FileHandler::recentProjectChosenSlot(const QString& path)
{
    if (discardCheck([this, path] { recentProjectChosenSlot(path); }))
        loadProject(path);
}

void FileHandler::fileCloseSlot()
{
    if (!discardCheck([this] { fileCloseSlot(); }))
        return;
    m_projectPath.clear();
    m_stampWhenSessionOpens = false;
    GmModel::instance()->closeImage();
}

void FileHandler::imageChangedSlot(const KsSourceImage* image)
{
    m_cutoutPath.clear();
    // What was saved of a closed document says nothing about the next one.
    if (!image) {
        m_cutoutSaved = SavedState();
        m_projectSaved = SavedState();
    }
    // The loaded project's session has opened: the document is as the file holds it.
    if (image && m_stampWhenSessionOpens) {
        m_stampWhenSessionOpens = false;
        m_projectSaved = SavedState::ofProject(GmModel::instance(), changeCounter());
    }
}

// ---- Installing --------------------------------------------------------------------------------

bool FileHandler::setSourceImage(KsSourceImage* image, KsSourceImage* cutout)
{
    // Recorded even when the installation is refused below.
    if (image)
        addRecentFile(image->fileName());
    return installSourceImage(image, cutout);
}

bool FileHandler::engineStarting()
{
    const DravikThread* worker = DravikThread::instance();
    if (!worker)
        return false;
    auto queues = [worker](const QMetaObject& kind) {
        for (DravikCommand* command : worker->queue())
            if (kind.cast(command))
                return true;
        return false;
    };
    DravikCommand* running = worker->currentCommand();
    return DvCmdInit::staticMetaObject.cast(running) || queues(DvCmdInit::staticMetaObject)
           || DvCmdBeginSession::staticMetaObject.cast(running) || queues(DvCmdBeginSession::staticMetaObject);
}

bool FileHandler::installSourceImage(KsSourceImage* image, KsSourceImage* cutout)
{
    // The model deletes an image it refuses; checked here, a refused image stays the caller's.
    if (!image || !image->isValid() || (cutout && !cutout->isValid()))
        return false;
    if (engineStarting())
        return false;
    // The cut-out copy is made here: failing in the model, it would take the caller's image
    // with it.
    std::unique_ptr<KsSourceImage> copy;
    if (!cutout) {
        // The copy holds pixels of its own in the source's depth; the working images follow it.
        const qint64 width = image->width();
        const qint64 height = image->height();
        const imagememory::Held held = image->masterKind() == KsSourceImage::Master16Bit
                                           ? imagememory::Held::Own16Bit
                                           : imagememory::Held::Own8Bit;
        const quint64 toCopy = imagememory::toHold(width, height, held) + imagememory::toWork(width, height);
        // The user reads what opening the image takes in all, its pixels read already included.
        const quint64 whole = imagememory::toOpen(width, height, held);
        imagememory::Shortage shortage = imagememory::weigh(width, height, toCopy);
        if (shortage.isSet()) {
            shortage.needed = whole;
            imagememory::tell(image->fileName(), shortage, m_mainWindow);
            return false;
        }
        copy = std::make_unique<KsSourceImage>(*image);
        if (!copy->isValid()) {
            if (copy->lackedMemory()) {
                copy.reset();
                imagememory::tell(image->fileName(), imagememory::allocationFailed(width, height, whole), m_mainWindow);
            }
            return false;
        }
    }

    const QString& name = image->fileName();
    // An image made from data or handed over by a host names no folder.
    if (!name.isEmpty() && QFileInfo::exists(name))
        storeLastImageDir(name);
    if (m_mainWindow && !name.isEmpty())
        m_mainWindow->statusBar()->showMessage(name, 2000);
    m_projectPath.clear();
    m_stampWhenSessionOpens = false;

    GmModel* model = GmModel::instance();
    model->closeImage();

    if (m_mainWindow) {
        if (m_mainWindow->isMinimized())
            m_mainWindow->showNormal();
        m_mainWindow->activateWindow();
    }

    // Given valid images the model refuses none; it owns them from here on.
    if (!model->setImage(1, 1, image, cutout ? cutout : copy.release()))
        return false;
    if (m_mainWindow)
        m_mainWindow->switchToWorkspaceTab();
    return true;
}

// ---- Recent lists ------------------------------------------------------------------------------

bool FileHandler::addRecentFile(const QString& path)
{
    if (!addToRecentList(path, m_recentFiles, kRecentFiles))
        return false;
    emit recentFilesChanged(m_recentFiles);
    return true;
}

bool FileHandler::addRecentProject(const QString& path)
{
    if (!addToRecentList(path, m_recentProjects, kRecentProjects))
        return false;
    emit recentProjectsChanged(m_recentProjects);
    return true;
}

bool FileHandler::addToRecentList(const QString& path, QStringList& list, const QString& key)
{
    const QFileInfo file(path);
    if (path.isEmpty() || !file.exists())
        return false;
    // The canonical form finds an entry however its folders were written.
    const QString entry = QDir::toNativeSeparators(file.canonicalFilePath());
    if (entry.isEmpty() || (!list.isEmpty() && list.first() == entry))
        return false;
    list.removeAll(entry);
    list.prepend(entry);
    if (list.size() > maxRecentEntries)
        list.erase(list.begin() + maxRecentEntries, list.end());

    QSettings settings;
    settings.beginGroup(kGroup);
    settings.setValue(key, list);
    return true;
}

// ---- Shared helpers ----------------------------------------------------------------------------

bool FileHandler::isNoAnalysis(const DravikCommand* command)
{
    return !qobject_cast<const DvCmdAnalyseImage*>(command);
}

bool FileHandler::changeOfFilesPending()
{
    const DravikThread* worker = DravikThread::instance();
    if (!worker)
        return false;
    if (worker->currentCommand() && isNoAnalysis(worker->currentCommand()))
        return true;
    for (const DravikCommand* command : worker->queue())
        if (isNoAnalysis(command))
            return true;
    return false;
}

int FileHandler::changeCounter()
{
    const DravikThread* worker = DravikThread::instance();
    return worker ? worker->changeCounter() : 0;
}

int FileHandler::finishedChangeCount()
{
    const DravikThread* worker = DravikThread::instance();
    return worker ? worker->finishedChangeCount() : 0;
}

void FileHandler::showStatus(const QString& message) const
{
    if (m_mainWindow)
        m_mainWindow->statusBar()->showMessage(message, 2000);
}

bool FileHandler::mayWriteTo(const QString& path, SavedFile kind) const
{
    QString refusal;
    if (userfiles::mayWrite(path, kind == ProjectFile ? "Project" : "Cut-out", &refusal))
        return true;
    const QString failed = kind == ProjectFile ? tr("Could not save project to file\n%1", "[ks3]")
                                               : tr("Could not save cut-out to file\n%1", "[ks3]");
    Prompt::warning(m_mainWindow, productName(),
                    failed.arg(path) + QStringLiteral("\n\n") + refusal.at(0).toUpper() + refusal.mid(1));
    return false;
}

bool FileHandler::replaceAllowed(const QString& path, const QString& title) const
{
    if (!QFileInfo::exists(path))
        return true;
    const QString text = tr("%1 already exists. Do you want to replace it?", "[ks3]")
                             .arg(QDir::toNativeSeparators(path));
    return Prompt::question(m_mainWindow, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
           == QMessageBox::Yes;
}

void FileHandler::setProjectPath(const QString& path)
{
    m_projectPath = path;
    // Revert Project is offered only with a project file.
    if (m_mainWindow)
        m_mainWindow->updateActionEnablednessSlot();
}

quint16 FileHandler::fingerprint(const KsSourceImage* image)
{
    return image && image->isValid() ? quint16(image->checksum() & 0xFFFF) : 0;
}

// ---- Saving the cut-out ------------------------------------------------------------------------

bool FileHandler::fileSaveSlot()
{
    if (!GmModel::instance()->output())
        return false;
    if (m_cutoutPath.isEmpty())
        return fileSaveAsSlot();
    const bool saved = saveCutout();
    if (saved)
        m_cutoutSaved = SavedState::ofCutout(GmModel::instance());
    return saved;
}

bool FileHandler::fileSaveAsSlot()
{
    const KsSourceImage* source = GmModel::instance()->source();
    if (!source)
        return false;
    const QFileInfo file(source->fileName());
    const QString suffix = QCoreApplication::translate(
        "KsApp", "Cutout", "[ks3]String added to the original filename to construct the default name of the output file");
    return saveCutoutAs(QStringLiteral("%1/%2%3").arg(file.absolutePath(), file.completeBaseName(), suffix));
}

bool FileHandler::saveCutoutAs(const QString& defaultName)
{
    const QString start = m_cutoutPath.isEmpty() ? defaultName : m_cutoutPath;
    const QString title = tr("Save As", "[ks3]");
    // With nothing to cut out the user is told so before choosing a name for it.
    if (!GmModel::instance()->output() || !anythingToCutOut(QString()))
        return false;
    QString selectedFilter = kPngFilter;
    QString name = Prompt::getSaveFileName(m_mainWindow, title, start, kPngFilter + QStringLiteral(";;") + kTiffFilter,
                                           &selectedFilter);
    if (name.isEmpty())
        return false;

    const QString extension = filterExtension(selectedFilter);
    bool renamed = false;
    if (QFileInfo(name).suffix().isEmpty()) {
        name += extension;
        renamed = !extension.isEmpty();
    }
    const QString suffix = QFileInfo(name).suffix().toLower();
    if (suffix != QLatin1String("png") && suffix != QLatin1String("tif") && suffix != QLatin1String("tiff")) {
        const QFileInfo chosen(name);
        const QString replacement = chosen.completeBaseName() + QStringLiteral(".png");
        Prompt::warning(m_mainWindow, title,
                        tr("<p>To preserve the transparency of the background, cut-outs can be saved only in PNG or "
                           "TIF format.</p><p>The filename: <font color=blue>%1</font> will be replaced by <font "
                           "color=blue>%3</font></p>",
                           "[ks3]")
                            .arg(chosen.fileName(), replacement));
        name = chosen.dir().filePath(replacement);
        renamed = true;
    }
    // The dialog asked about the name it returned, not about the one written.
    if (!mayWriteTo(name, CutoutFile) || (renamed && !replaceAllowed(name, title)))
        return false;

    // The name's suffix decides the format, as other programs read the file by it; a name typed
    // without one took the selected filter's above.
    const int format = QFileInfo(name).suffix().toLower() == QLatin1String("png") ? CutoutPng : CutoutTiff;
    if (!saveCutoutTo(name, format))
        return false;
    // Only a written file becomes the one Save writes to without asking.
    storeLastImageDir(name);
    m_cutoutPath = name;
    m_cutoutFormat = format;
    m_cutoutSaved = SavedState::ofCutout(GmModel::instance());
    return true;
}

bool FileHandler::saveCutout()
{
    return saveCutoutTo(m_cutoutPath, m_cutoutFormat);
}

bool FileHandler::saveCutoutTo(QString path, int format)
{
    showStatus(tr("Saving cut-out %1...", "[ks3]").arg(QFileInfo(path).fileName()));
    if (!GmModel::instance()->output())
        return false;
    if (!cutoutReadyToSave(path))
        return false;
    KsSourceImage* cutout = GmModel::instance()->output();
    if (!cutout)
        return false;
    cutout->setFileName(path);
    cutout->setFileKind(format);
    bool saved = false;
    QString reason;
    {
        WaitCursor cursor;
        saved = cutout->save(&reason);
    }
    if (!saved)
        Prompt::warning(m_mainWindow, productName(),
                        tr("Could not save cut-out to file\n%1", "[ks3]").arg(path) + QStringLiteral("\n\n")
                            + reason);
    return saved;
}

// ---- Project files -----------------------------------------------------------------------------

namespace {

QString projectFilter()
{
    return QStringLiteral("%1 (*.%2)")
        .arg(FileHandler::tr("Kestrine Project", "[ks3]Description of .okrp (project) files"), FileHandler::projectSuffix);
}

} // namespace

void FileHandler::projectSaveAsSlot()
{
    const KsSourceImage* source = GmModel::instance()->source();
    if (!source || isWritingProject())
        return;
    const QString title = tr("Save Project", "[ks3]");
    const QString start = QStringLiteral("%1/%2.%3")
                              .arg(lastImageDir(), QFileInfo(source->fileName()).completeBaseName(), projectSuffix);
    QString name = Prompt::getSaveFileName(m_mainWindow, title, start, projectFilter());
    if (name.isEmpty())
        return;
    const bool completed = QFileInfo(name).suffix() != projectSuffix;
    if (completed)
        name += QStringLiteral(".%1").arg(projectSuffix);
    // The dialog asked about the name it returned, not about the one written.
    if (!mayWriteTo(name, ProjectFile) || (completed && !replaceAllowed(name, title)))
        return;
    storeLastImageDir(name);
    saveProjectTo(name, true);
}

void FileHandler::projectSaveSlot()
{
    if (m_projectPath.isEmpty()) {
        projectSaveAsSlot();
        return;
    }
    saveProjectTo(m_projectPath);
}

bool FileHandler::readyToSave(SavedFile kind, QString path, bool queuedToo)
{
    const QString name = QFileInfo(path).fileName();
    GmModel* model = GmModel::instance();
    QPointer<FileHandler> self(this);
    // The wait runs the event loop: a dropped image or a project may take the document's place.
    // Whatever image is announced meanwhile, or none, the one asked to be saved is gone.
    bool replaced = false;
    const QMetaObject::Connection watch =
        connect(model, &GmModel::tellImageChanged, this, [&replaced] { replaced = true; });
    GmModel::CommandFilter changesFile;
    if (kind == ProjectFile || queuedToo) {
        // Everything but the edge analysis changes the statuses, the sessions or the cut-out
        // that a project holds.
        changesFile = isNoAnalysis;
    }
    const GmModel::EngineWait wait = model->waitForEngine(changesFile);
    if (!self)
        return false;
    disconnect(watch);
    QString refusal;
    if (path.isEmpty()) {
        // Asked before a name was chosen: there is none to tell.
        if (replaced)
            refusal = tr("Cut-out not saved: the document was replaced while the save waited", "[ks3]");
        else if (wait != GmModel::WaitCompleted)
            refusal = tr("Cut-out not saved: the save was canceled", "[ks3]");
        if (refusal.isEmpty())
            return true;
        showStatus(refusal);
        if (replaced)
            Prompt::warning(m_mainWindow, productName(), refusal);
        return false;
    }
    if (replaced) {
        refusal = kind == ProjectFile
                      ? tr("Project not saved to %1: the document was replaced while the save waited", "[ks3]")
                      : tr("Cut-out not saved to %1: the document was replaced while the save waited", "[ks3]");
    } else if (wait == GmModel::WaitGivenUp && kind == ProjectFile) {
        refusal = tr("Project not saved to %1: the save was canceled", "[ks3]");
    } else if (wait == GmModel::WaitGivenUp && queuedToo) {
        refusal = tr("Cut-out not saved to %1: the save was canceled", "[ks3]");
    } else if (wait != GmModel::WaitCompleted) {
        refusal = kind == ProjectFile ? tr("Project not saved to %1: the cut-out was not finished", "[ks3]")
                                      : tr("Cut-out not saved to %1: the cut-out was not finished", "[ks3]");
    }
    if (refusal.isEmpty())
        return true;
    showStatus(refusal.arg(name));
    // Not the user's own Cancel, and the engine's progress on the new document overwrites the
    // status bar at once: told as a failed write is.
    if (replaced) {
        const QString failed = kind == ProjectFile ? tr("Could not save project to file\n%1", "[ks3]")
                                                   : tr("Could not save cut-out to file\n%1", "[ks3]");
        Prompt::warning(m_mainWindow, productName(),
                        failed.arg(path) + QStringLiteral("\n\n")
                            + tr("The document was replaced while the save waited", "[ks3]"));
    }
    return false;
}

bool FileHandler::anythingToCutOut(const QString& path)
{
    GmModel* model = GmModel::instance();
    if (!DvCmdGenerateMask::canMake(model)) {
        // A stroke still being drawn may hold the first mark: it ends as the wait would end it.
        emit model->aboutToWaitForEngine();
        // Marks may still be on their way to the engine by commands that count as no change (a
        // loaded project's statuses), and one command may queue the next: there is nothing to
        // cut out only once no such command is left. The edge analysis brings no marks.
        while (!DvCmdGenerateMask::canMake(model) && changeOfFilesPending())
            if (!readyToSave(CutoutFile, path, true))
                return false;
    }
    if (DvCmdGenerateMask::canMake(model))
        return true;
    const QString nothing = tr("There is nothing to cut out yet: a cut-out is made from Keep and Delete marks once "
                               "the image's edges have been found.",
                               "[ks3]");
    Prompt::warning(m_mainWindow, productName(),
                    path.isEmpty() ? nothing
                                   : tr("Could not save cut-out to file\n%1", "[ks3]").arg(path)
                                         + QStringLiteral("\n\n") + nothing);
    return false;
}

bool FileHandler::cutoutReadyToSave(const QString& path)
{
    if (!anythingToCutOut(path))
        return false;
    GmModel* model = GmModel::instance();
    GmModel::CutoutRequest request = GmModel::CutoutCurrent;
    // A cut-out found current or on its way may no longer be once the wait is over (a test
    // render ran, or it was asked for before a change of blending): one more is made then.
    for (int round = 0; round < 2 && request != GmModel::CutoutQueued; ++round) {
        request = model->requestCurrentCutout();
        if (request == GmModel::CutoutImpossible)
            break;
        if (!readyToSave(CutoutFile, path))
            return false;
        if (DvCmdGenerateMask::isCurrent(model))
            return true;
    }
    // The marks may have gone while the save waited (an undo, a change of resolution).
    if (!anythingToCutOut(path))
        return false;
    showStatus(tr("Cut-out not saved to %1: the cut-out was not finished", "[ks3]").arg(QFileInfo(path).fileName()));
    return false;
}

bool FileHandler::saveProjectTo(QString path, bool addToRecent)
{
    // One project write at a time: a second asks nothing and leaves the first to end.
    if (isWritingProject())
        return false;
    showStatus(tr("Saving project %1...", "[ks3]").arg(QFileInfo(path).fileName()));
    if (!readyToSave(ProjectFile, path))
        return false;
    return saveProjectFile(path, addToRecent);
}

FileHandler::ProjectCapture FileHandler::captureProject() const
{
    ProjectCapture capture;
    const GmModel* model = GmModel::instance();
    const QVariantMap document = model->captureDocument();
    capture.complete = !document.isEmpty();
    capture.document = QVariant(document);
    capture.fingerprint = fingerprint(model->source());
    // Changes still on the worker are not in the document taken.
    capture.saved = SavedState::ofProject(model, finishedChangeCount());
    return capture;
}

void FileHandler::markProjectSaved(const ProjectCapture& capture)
{
    m_projectSaved = capture.saved;
}

void FileHandler::setProjectWriteHook(std::function<void()> hook)
{
    projectWriteHook() = std::move(hook);
}

namespace {

bool writeContainer(QFileDevice& file, quint16 fingerprint, const DocumentWriter& writer,
                    const std::atomic<bool>* cancel)
{
    QDataStream out(&file);
    out.setVersion(kProjectStreamVersion);
    out << FileHandler::projectMagic << FileHandler::projectVersion << fingerprint;
    return writer.write(out, cancel) && out.status() == QDataStream::Ok && file.error() == QFileDevice::NoError;
}

} // namespace

void FileHandler::ProjectWrite::run()
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        outcome = NotOpened;
        reason = file.errorString();
        return;
    }
    if (const std::function<void()>& hook = projectWriteHook())
        hook();
    DocumentWriter::Failure failure = DocumentWriter::NoFailure;
    bool written = writer.encodePictures(&cancel, &done, &failure);
    if (failure == DocumentWriter::ShortOfMemory)
        reason = tr("There is not enough memory to compress the project's pictures.", "[ks3]");
    else if (failure == DocumentWriter::PictureTooLarge)
        reason = tr("The image is too large for a project file: even compressed, its pixels take more than 2 GB.",
                    "[ks3]");
    written = written && writeContainer(file, capture.fingerprint, writer, &cancel);
    // Until commit the old file stays in place; a stopped or failed write discards the new one.
    if (cancel) {
        file.cancelWriting();
        outcome = Cancelled;
        return;
    }
    outcome = userfiles::commit(file, written, &reason) ? Written : Failed;
}

bool FileHandler::saveProjectFile(const QString& path, bool addToRecent)
{
    const QString name = QFileInfo(path).fileName();
    auto write = std::make_shared<ProjectWrite>(path, captureProject());
    if (!write->capture.complete) {
        Prompt::warning(m_mainWindow, productName(),
                        tr("Could not save project to file\n%1", "[ks3]").arg(path) + QStringLiteral("\n\n")
                            + tr("There is not enough memory to take the document for saving.", "[ks3]"));
        return false;
    }
    // Memory that runs short anywhere on the writing thread fails the write: the new file goes
    // with the QSaveFile that holds it, the old one stays.
    std::unique_ptr<QThread> thread(QThread::create([write] {
        try {
            write->run();
        } catch (const std::bad_alloc&) {
            write->outcome = ProjectWrite::Failed;
            write->reason = write->shortOfMemory;
        }
    }));
    QPointer<FileHandler> self(this);
    m_projectWrite = write.get();

    QEventLoop loop;
    // The document the write was taken from is gone (the engine gave it up): the file is still
    // written from what was taken, but it is not the project of whatever comes next. Every
    // user's way of letting the document go waits for the write first (finishProjectWrite).
    bool replaced = false;
    connect(GmModel::instance(), &GmModel::tellImageChanged, &loop, [&replaced] { replaced = true; });
    // Parented to the window, which may go first.
    QPointer<ProjectWriteDialog> dialog;
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        dialog = new ProjectWriteDialog(tr("Saving project %1...", "[ks3]").arg(name),
                                        QProgressDialog::tr("Cancel"), 0, 100, m_mainWindow);
        dialog->setWindowTitle(productName());
        dialog->setWindowModality(Qt::NonModal);
        dialog->setAutoReset(false);
        dialog->setAutoClose(false);
        dialog->setMinimumDuration(0);
        // The window keeps the keyboard: its shortcuts go on working while the file is written.
        dialog->setAttribute(Qt::WA_ShowWithoutActivating);
        // The dialog's own reaction would hide it before the write has stopped.
        disconnect(dialog, &QProgressDialog::canceled, dialog, nullptr);
        connect(dialog, &QProgressDialog::canceled, &loop, [write, &dialog] {
            write->cancel = true;
            dialog->setLabelText(tr("Canceling..."));
            if (QPushButton* cancel = dialog->findChild<QPushButton*>())
                cancel->setEnabled(false);
        });
        auto* progress = new QTimer(dialog);
        connect(progress, &QTimer::timeout, dialog, [write, &dialog] {
            if (write->work > 0 && !write->cancel)
                dialog->setValue(int(write->done.load() * 99 / write->work));
        });
        progress->start(100);
        dialog->setValue(0);
        dialog->show();
    }

    // Settled as soon as the thread ends, whatever loop then runs: a dialog opened meanwhile
    // may hold this one's loop for a while yet.
    bool settled = false;
    bool saved = false;
    const auto settle = [&] {
        if (settled)
            return;
        settled = true;
        delete dialog.data();
        loop.quit();
        if (!self)
            return;
        m_projectWrite = nullptr;
        switch (write->outcome) {
        case ProjectWrite::Written:
            // A document that came in after the file was whole is not the one it holds.
            if (replaced)
                break;
            saved = true;
            markProjectSaved(write->capture);
            setProjectPath(path);
            if (addToRecent)
                addRecentProject(path);
            break;
        case ProjectWrite::Cancelled:
            showStatus(tr("Project not saved to %1: the save was canceled", "[ks3]").arg(name));
            break;
        case ProjectWrite::NotOpened:
        case ProjectWrite::Failed:
            qWarning("FileHandler: cannot save the project %s: %s", qUtf8Printable(path), qUtf8Printable(write->reason));
            Prompt::warning(m_mainWindow, productName(),
                            tr("Could not save project to file\n%1", "[ks3]").arg(path) + QStringLiteral("\n\n")
                                + write->reason);
            break;
        }
        // A close or an open that waited for the file goes on.
        emit projectWriteEnded(write->outcome == ProjectWrite::Written);
    };
    // The end is told by an event made here: a queued signal would allocate on the writing
    // thread after its work, where a shortage of memory would end the program.
    EventCall ended(settle);
    auto endEvent = std::make_unique<QEvent>(QEvent::User);
    connect(
        thread.get(), &QThread::finished, &ended,
        [&ended, &endEvent] { QCoreApplication::postEvent(&ended, endEvent.release()); }, Qt::DirectConnection);
    thread->start();
    loop.exec();
    // The loop ended from outside (the program quits): the file the user asked for is still
    // finished; only the save's own Cancel stops it. Waited for even when the thread reads as
    // finished: it reads so while it still tells its end, through ended and endEvent.
    thread->wait();
    settle();
    return saved;
}

FileHandler::WriteWait FileHandler::finishProjectWrite(std::function<void()> again)
{
    if (!isWritingProject())
        return m_carryingOutUnwritten ? WriteWait::NotWritten : WriteWait::Ended;
    if (m_awaitingProjectWrite) {
        if (again)
            m_deferredRequests.append(std::move(again));
        else
            qWarning("FileHandler: a request to let the document go is left to the one that waits for the project write");
        return WriteWait::Deferred;
    }
    m_awaitingProjectWrite = true;
    const int level = QThread::currentThread()->loopLevel();
    QPointer<FileHandler> self(this);
    QEventLoop loop;
    bool ended = false;
    bool written = false;
    connect(this, &FileHandler::projectWriteEnded, &loop, [&](bool fileWritten) {
        ended = true;
        written = fileWritten;
        loop.quit();
    });
    // A program that quits meanwhile ends the loop at once; the save then finishes the write.
    loop.exec();
    // Gone with the window meanwhile: the request goes no further.
    if (!self)
        return WriteWait::Deferred;
    m_awaitingProjectWrite = false;
    if (!m_deferredRequests.isEmpty()) {
        m_deferredLoopLevel = level;
        m_deferredAfterUnwritten = ended && !written;
        if (!m_deferredTimer) {
            m_deferredTimer = new QTimer(this);
            m_deferredTimer->setSingleShot(true);
            connect(m_deferredTimer, &QTimer::timeout, this, &FileHandler::carryOutDeferredRequest);
        }
        m_deferredTimer->start(0);
    }
    return ended && !written ? WriteWait::NotWritten : WriteWait::Ended;
}

void FileHandler::carryOutDeferredRequest()
{
    if (m_deferredRequests.isEmpty())
        return;
    // The window took a close meanwhile: it goes, and takes the document with it.
    if (m_mainWindow && m_mainWindow->closeTaken()) {
        qWarning("FileHandler: %d request(s) to let the document go made while a close waited for the project write "
                 "end with the window",
                 int(m_deferredRequests.size()));
        m_deferredRequests.clear();
        return;
    }
    // The request that waited still asks or shows a dialog: the next one comes after it.
    if (QThread::currentThread()->loopLevel() > m_deferredLoopLevel) {
        m_deferredTimer->start(20);
        return;
    }
    const std::function<void()> request = m_deferredRequests.takeFirst();
    QPointer<FileHandler> self(this);
    m_carryingOutUnwritten = m_deferredAfterUnwritten;
    request();
    if (!self)
        return;
    m_carryingOutUnwritten = false;
    if (!m_deferredRequests.isEmpty())
        m_deferredTimer->start(0);
}

bool FileHandler::isSavedInProject() const
{
    return m_projectSaved.holds(GmModel::instance());
}

bool FileHandler::saveProject(QFileDevice& file)
{
    WaitCursor cursor;
    const ProjectCapture capture = captureProject();
    if (!capture.complete)
        return false;
    DocumentWriter writer(capture.document);
    return writer.encodePictures() && writeContainer(file, capture.fingerprint, writer, nullptr);
}

void FileHandler::projectLoadSlot()
{
    if (!discardCheck([this] { projectLoadSlot(); }))
        return;
    const QString path =
        Prompt::getOpenFileName(m_mainWindow, tr("Load Project", "[ks3]"), lastImageDir(), projectFilter());
    if (!path.isEmpty())
        loadProject(path);
}

void FileHandler::projectRevertSlot()
{
    if (m_projectPath.isEmpty())
        return;
    if (m_mainWindow && !m_mainWindow->okToClose(tr("Reverting project...", "[ks3]"), [this] { projectRevertSlot(); }))
        return;
    loadProject(QString());
}

bool FileHandler::loadProject(const QString& path)
{
    const QString fileName = path.isEmpty() ? m_projectPath : path;
    if (fileName.isEmpty())
        return false;
    showStatus(tr("Loading Project %1...", "[ks3]").arg(QFileInfo(fileName).fileName()));
    QString refusal;
    if (!userfiles::mayOpen(fileName, "Project", &refusal)) {
        refuseOpen(fileName, refusal);
        return false;
    }
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        refuseOpen(fileName);
        return false;
    }
    const bool loaded = loadProject(file);
    file.close();
    if (!loaded)
        return false;

    // Only a loaded file becomes the project: a later Save never writes into a refused one.
    if (!path.isEmpty()) {
        storeLastImageDir(path);
        setProjectPath(path);
    }
    // Stamped now when the session opened at once, else when it opens.
    if (!m_stampWhenSessionOpens)
        m_projectSaved = SavedState::ofProject(GmModel::instance(), changeCounter());
    if (!path.isEmpty())
        addRecentProject(path);
    return true;
}

void FileHandler::refuseFormat(const QString& fileName) const
{
    Prompt::warning(m_mainWindow, productName(), tr("File is not of the correct format \n%1", "[ks3,lmr]").arg(fileName));
}

void FileHandler::refuseOpen(const QString& fileName, const QString& reason) const
{
    QString text = tr("Could not open file\n%1", "[ks3]").arg(fileName);
    if (!reason.isEmpty())
        text += QStringLiteral("\n\n") + reason.at(0).toUpper() + reason.mid(1);
    Prompt::warning(m_mainWindow, productName(), text);
}

qint64 FileHandler::checkedDocumentLength(QFile& file, QList<ProjectStreamCheck::Picture>& pictures)
{
    const qint64 start = file.pos();
    const qint64 left = file.size() - start;
    if (left <= 0)
        return -1;
    // Mapped, so that the image blobs are not copied; read only where the file cannot be mapped.
    if (uchar* bytes = file.map(start, left)) {
        const qint64 length = ProjectStreamCheck::valueLength(reinterpret_cast<const char*>(bytes), left, &pictures);
        file.unmap(bytes);
        return length;
    }
    const QByteArray rest = file.read(left);
    if (!file.seek(start))
        return -1;
    return ProjectStreamCheck::valueLength(rest.constData(), rest.size(), &pictures);
}

bool FileHandler::loadProject(QFile& file)
{
    const QString fileName = file.fileName();
    // A file whose bytes cannot be read is one that cannot be opened, not one of another format.
    const auto refuse = [this, &file, &fileName] {
        if (file.error() == QFileDevice::ReadError)
            refuseOpen(fileName);
        else
            refuseFormat(fileName);
        return false;
    };

    WaitCursor cursor;
    QDataStream in(&file);
    in.setVersion(kProjectStreamVersion);
    qint32 magic = 0;
    in >> magic;
    if (in.status() != QDataStream::Ok || magic != projectMagic)
        return refuse();
    qint32 version = 0;
    in >> version;
    if (in.status() != QDataStream::Ok)
        return refuse();
    if (!m_projectVersions.contains(version)) {
        Prompt::warning(m_mainWindow, productName(),
                        tr("Cannot load unsupported version %1 of %2 file \n%3", "[ks3,lmr]")
                            .arg(QString::number(version), projectSuffix, fileName));
        return false;
    }
    quint16 stored = 0;
    in >> stored;
    if (in.status() != QDataStream::Ok)
        return refuse();
    GmModel* model = GmModel::instance();
    // A host hands over one image: a project of another image does not belong to it.
    if (launchedByHost() && (!model->source() || fingerprint(model->source()) != stored)) {
        Prompt::warning(m_mainWindow, productName(),
                        tr("Cannot load %1 file\n\n%2\n\nbecause it was not created from the current image", "[ks3]")
                            .arg(projectSuffix, fileName));
        return false;
    }

    // The whole document is read and checked before the open one is given up; the model
    // replaces it only when all of it is usable. Qt's reader trusts the counts, the nesting and
    // the types it finds: only a document that the stream check takes for one of ours reaches
    // it, and its reading must end where the check ended.
    const qint64 start = file.pos();
    QList<ProjectStreamCheck::Picture> pictures;
    const qint64 length = checkedDocumentLength(file, pictures);
    if (length < 0)
        return refuse();
    // Qt's reader decodes the pictures in it as it goes: their sizes are checked from their
    // headers first, against each other and against the memory available.
    imagememory::Shortage shortage;
    if (!model->storedPicturesUsable(pictures, &shortage)) {
        if (shortage.isSet()) {
            imagememory::tell(fileName, shortage, m_mainWindow);
            return false;
        }
        return refuse();
    }
    QVariant document;
    in >> document;
    if (in.status() != QDataStream::Ok || file.pos() != start + length
        || document.userType() != QMetaType::QVariantMap)
        return refuse();
    m_stampWhenSessionOpens = true;
    if (!model->loadFromVariant(document, &shortage)) {
        m_stampWhenSessionOpens = false;
        // A sound project of an image too large for the memory is no damaged file.
        if (shortage.isSet()) {
            imagememory::tell(fileName, shortage, m_mainWindow);
            return false;
        }
        return refuse();
    }
    return true;
}
