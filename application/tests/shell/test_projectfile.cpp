// Project files from the started program: the container's bytes, saving and loading a
// document, the dialogs and their names, the refusals (each leaves the open document and the
// project path as they were), the fingerprint check in a host launch, Revert, the question
// before a renamed file is replaced, and a save cut short by a file-size limit. Each case
// runs in its own process.

#include "canvas/GmZoomWidget.h"
#include "canvas/ImageView.h"
#include "document/GmAction.h"
#include "document/GmModel.h"
#include "document/GmRegion.h"
#include "document/KsSourceImage.h"
#include "document/NamedImage.h"
#include "document/RectRegion.h"
#include "document/Texts.h"
#include "engine/DravikThread.h"
#include "shell/FileHandler.h"
#include "shell/KsApp.h"
#include "shell/KsMainWindow.h"
#include "tools/BrushingTool.h"

#include "allocation_failure.h"

#include "CutoutDocument.h"
#include "HeldCutout.h"
#include "HostileImages.h"
#include "MainWindowRun.h"
#include "PeakMemory.h"
#include "ProgramRun.h"
#include "RunLog.h"
#include "ScriptedPrompt.h"
#include "StreamRoundTrip.h"
#include "Wait.h"
#include "WidgetInput.h"

#include <QAction>
#include <QApplication>
#include <QProgressDialog>
#include <QPushButton>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QDataStream>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

using namespace testsupport;

namespace {

using testsupport::encoded;

const QString kFilter = QStringLiteral("Kestrine Project (*.okrp)");
const QString kNotAProject = QStringLiteral("File is not of the correct format \n");

FileHandler* handler()
{
    return FileHandler::instance();
}

QString canonical(const QString& path)
{
    return QDir::toNativeSeparators(QFileInfo(path).canonicalFilePath());
}

QStringList recentProjectsStored()
{
    return QSettings().value(QStringLiteral("FileHandling/RecentProjects")).toStringList();
}

QString lastImageDir()
{
    return QSettings().value(QStringLiteral("FileHandling/LastImageDir")).toString();
}

// A container as a file holds it.
QByteArray container(qint32 magic, qint32 version, quint16 fingerprint, const QVariant& document)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_5_15);
    out << magic << version << fingerprint << document;
    return bytes;
}

QByteArray openDocument()
{
    return container(FileHandler::projectMagic, FileHandler::projectVersion,
                     FileHandler::fingerprint(GmModel::instance()->source()),
                     QVariant(GmModel::instance()->saveToVariant()));
}

// The alpha of the cut-out that the project file holds.
QByteArray savedCutoutAlpha(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QDataStream in(&file);
    in.setVersion(QDataStream::Qt_5_15);
    qint32 magic = 0;
    qint32 version = 0;
    quint16 print = 0;
    QVariant document;
    in >> magic >> version >> print >> document;
    KsSourceImage cutout(document.toMap().value(QStringLiteral("blendImg_")));
    return cutout.isValid() ? alphaBytes(cutout) : QByteArray();
}

QList<QRectF> patchBounds()
{
    QList<QRectF> bounds;
    for (const GmRegion* patch : GmModel::instance()->patches())
        bounds << patch->shape()->boundingRect();
    return bounds;
}

// What a refusal must leave alone.
struct DocumentState {
    const KsSourceImage* source = nullptr;
    QByteArray statuses;
    int patches = -1;
    QString projectPath;

    static DocumentState now()
    {
        return {GmModel::instance()->source(), statusBytes(), int(GmModel::instance()->patches().size()),
                handler()->projectPath()};
    }
    bool operator==(const DocumentState& other) const
    {
        return source == other.source && statuses == other.statuses && patches == other.patches
               && projectPath == other.projectPath;
    }
};

class ProjectFileTest : public ::testing::Test {
protected:
    void TearDown() override { KsApp::setStartUpHook(nullptr); }

    // Runs the body on the started program with the photograph cut out and a patch on it.
    // Unless the case watches the close check itself, the window then goes without asking.
    void run(const std::function<void()>& body, bool quietClose = true)
    {
        runOnCutOutDocument(
            [body] {
                addPatch();
                body();
            },
            quietClose);
    }

    // Saves the open document as the project "cut" in the scratch folder.
    static QString saveAsCut(ScriptedPrompt& prompt)
    {
        const QString path = scratchPath(QStringLiteral("cut.okrp"));
        prompt.answerFileName(scratchPath(QStringLiteral("cut")));
        handler()->projectSaveAsSlot();
        return path;
    }
};

TEST_F(ProjectFileTest, AProjectHoldsTheContainerAndLoadsBackTheDocument)
{
    ScriptedPrompt prompt;
    const QString path = scratchPath(QStringLiteral("cut.okrp"));
    quint16 fingerprint = 0;
    QByteArray pixels;
    QByteArray statuses;
    QList<QRectF> patches;
    QString pathAfterSave;
    bool loaded = false;
    bool replaced = false;
    QByteArray pixelsAfter;
    QByteArray statusesAfter;
    QList<QRectF> patchesAfter;
    int stamp = -1;
    int counter = -2;
    bool closesQuietly = false;
    run(
        [&] {
            fingerprint = quint16(GmModel::instance()->source()->checksum() & 0xFFFF);
            pixels = pixelBytes(GmModel::instance()->source());
            statuses = statusBytes();
            patches = patchBounds();
            ASSERT_TRUE(windowAction(QStringLiteral("Sa&ve Project As...")));
            prompt.answerFileName(scratchPath(QStringLiteral("cut")));
            windowAction(QStringLiteral("Sa&ve Project As..."))->trigger();
            pathAfterSave = handler()->projectPath();

            // Something else is open before the project comes back.
            changeMarks();
            const KsSourceImage* before = GmModel::instance()->source();
            loaded = handler()->loadProject(path);
            ASSERT_TRUE(engineIdle());
            replaced = GmModel::instance()->source() != before;
            pixelsAfter = pixelBytes(GmModel::instance()->source());
            statusesAfter = statusBytes();
            patchesAfter = patchBounds();
            stamp = handler()->projectSavedStamp();
            counter = worker()->changeCounter();
            closesQuietly = mainWindow()->okToClose(QStringLiteral("Unsaved changes"));
        });
    const QByteArray bytes = fileBytes(path);
    ASSERT_GT(bytes.size(), 10);
    EXPECT_EQ(bytes.left(8), QByteArray::fromHex("08E116020000000B"));
    EXPECT_EQ(quint16(quint8(bytes[8]) << 8 | quint8(bytes[9])), fingerprint);
    EXPECT_EQ(pathAfterSave, path);
    EXPECT_EQ(lastImageDir(), QString::fromLocal8Bit(qgetenv("KESTRINE_TEST_SCRATCH")));
    EXPECT_EQ(recentProjectsStored(), QStringList{canonical(path)});

    EXPECT_TRUE(loaded);
    EXPECT_TRUE(replaced);
    EXPECT_EQ(pixelsAfter, pixels);
    EXPECT_FALSE(statuses.isEmpty());
    EXPECT_EQ(statusesAfter, statuses);
    ASSERT_EQ(patches.size(), 1);
    EXPECT_EQ(patchesAfter, patches);
    EXPECT_EQ(stamp, counter);
    EXPECT_TRUE(closesQuietly);
    EXPECT_TRUE(prompt.messages().isEmpty()) << prompt.messages().value(0).text.toStdString();

    ASSERT_EQ(prompt.fileRequests().size(), 1);
    const Prompt::FileRequest& request = prompt.fileRequests()[0];
    EXPECT_EQ(request.kind, Prompt::SaveFile);
    EXPECT_EQ(request.caption, QStringLiteral("Save Project"));
    EXPECT_EQ(request.directory, QDir::homePath() + QStringLiteral("/chelsea.okrp"));
    EXPECT_EQ(request.filter, kFilter);
}

TEST_F(ProjectFileTest, TheProjectSuffixIsAppendedUnlessItIsExactlyThere)
{
    ScriptedPrompt prompt;
    QString path;
    run([&] {
        QDir().mkpath(scratchPath(QStringLiteral("sub")));
        prompt.answerFileName(scratchPath(QStringLiteral("sub/cut.OKRP")));
        handler()->projectSaveAsSlot();
        path = handler()->projectPath();
    });
    EXPECT_EQ(path, scratchPath(QStringLiteral("sub/cut.OKRP.okrp")));
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_FALSE(QFileInfo::exists(scratchPath(QStringLiteral("sub/cut.OKRP"))));
    EXPECT_EQ(lastImageDir(), scratchPath(QStringLiteral("sub")));
    EXPECT_EQ(recentProjectsStored(), QStringList{canonical(path)});
}

TEST_F(ProjectFileTest, SaveProjectWritesToTheProjectWithoutADialog)
{
    ScriptedPrompt prompt;
    QByteArray first;
    QByteArray second;
    int requests = -1;
    run([&] {
        ASSERT_TRUE(windowAction(QStringLiteral("Save &Project")));
        prompt.answerFileName(scratchPath(QStringLiteral("cut")));
        windowAction(QStringLiteral("Save &Project"))->trigger();
        first = fileBytes(scratchPath(QStringLiteral("cut.okrp")));
        changeMarks();
        windowAction(QStringLiteral("Save &Project"))->trigger();
        second = fileBytes(scratchPath(QStringLiteral("cut.okrp")));
        requests = prompt.fileRequests().size();
    });
    EXPECT_EQ(requests, 1);
    EXPECT_FALSE(first.isEmpty());
    EXPECT_FALSE(second.isEmpty());
    EXPECT_NE(first, second);
}

TEST_F(ProjectFileTest, SaveProjectWaitsForTheCutoutBeingMade)
{
    ScriptedPrompt prompt;
    std::atomic<bool> release{false};
    QString path;
    QByteArray before;
    QByteArray made;
    QByteArray saved;
    int stamp = -1;
    int counter = -2;
    run([&] {
        // The new cut-out waits behind a held command when the project is saved.
        before = changeMarksAndHoldTheNewCutout(release);
        QTimer::singleShot(50, mainWindow(), [&] { release = true; });
        path = saveAsCut(prompt);
        stamp = handler()->projectSavedStamp();
        counter = worker()->changeCounter();
        ASSERT_TRUE(engineIdle());
        made = alphaBytes(*GmModel::instance()->output());
        saved = savedCutoutAlpha(path);
    });
    ASSERT_TRUE(made != before);
    EXPECT_TRUE(saved == made);
    EXPECT_EQ(stamp, counter);
    EXPECT_TRUE(prompt.messages().isEmpty()) << prompt.messages().value(0).text.toStdString();
}

TEST_F(ProjectFileTest, SaveProjectIsRefusedWhenTheCutoutItWaitsForFails)
{
    ScriptedPrompt prompt;
    std::atomic<bool> release{false};
    QString path;
    QByteArray before;
    QString message;
    int stampBefore = -1;
    int stamp = -2;
    run([&] {
        path = saveAsCut(prompt);
        before = fileBytes(path);
        stampBefore = handler()->projectSavedStamp();
        changeMarks();
        worker()->submit(new HeldCutout(&release, {}, DvRefused));
        QTimer::singleShot(50, mainWindow(), [&] { release = true; });
        handler()->projectSaveSlot();
        message = mainWindow()->statusBar()->currentMessage();
        stamp = handler()->projectSavedStamp();
        release = true;
    });
    EXPECT_EQ(fileBytes(path), before);
    EXPECT_EQ(stamp, stampBefore);
    EXPECT_EQ(message, QStringLiteral("Project not saved to cut.okrp: the cut-out was not finished"));
    EXPECT_TRUE(prompt.messages().isEmpty()) << prompt.messages().value(0).text.toStdString();
}

TEST_F(ProjectFileTest, SaveProjectHoldsAStrokeQueuedBehindTheCutoutItWaitsFor)
{
    ScriptedPrompt prompt;
    std::atomic<bool> release{false};
    QByteArray marked;
    QByteArray loaded;
    int stamp = -1;
    int counter = -2;
    run([&] {
        worker()->submit(new HeldCutout(&release));
        submitChangeOfMarks();
        QTimer::singleShot(50, mainWindow(), [&] { release = true; });
        const QString path = saveAsCut(prompt);
        stamp = handler()->projectSavedStamp();
        counter = worker()->changeCounter();
        ASSERT_TRUE(engineIdle());
        marked = statusBytes();
        ASSERT_TRUE(handler()->loadProject(path));
        ASSERT_TRUE(engineIdle());
        loaded = statusBytes();
    });
    ASSERT_FALSE(marked.isEmpty());
    EXPECT_TRUE(loaded == marked);
    EXPECT_EQ(stamp, counter);
    EXPECT_TRUE(prompt.messages().isEmpty()) << prompt.messages().value(0).text.toStdString();
}

TEST_F(ProjectFileTest, AStrokeStillBeingDrawnWhenTheSaveBeginsToWaitIsInTheProject)
{
    ScriptedPrompt prompt;
    std::atomic<bool> release{false};
    QByteArray before;
    QByteArray marked;
    QByteArray loaded;
    run([&] {
        KsMainWindow* main = mainWindow();
        ASSERT_TRUE(showForInput(main));
        main->imageView()->zoomToSlot(1.0);
        QTest::qWait(30);
        GmZoomWidget* canvas = main->imageView()->canvas();
        main->deleteExactBrush()->action()->trigger();
        before = statusBytes();
        // Across the Keep stroke on the cat; the button stays down.
        const QPoint origin = canvas->imageRect().topLeft();
        mousePress(canvas, origin + QPoint(205, 152));
        mouseMove(canvas, origin + QPoint(220, 155));
        mouseMove(canvas, origin + QPoint(235, 158));
        // The save waits for the engine; its dialog takes the input, the release never comes.
        worker()->submit(new HoldCommand(&release));
        QTimer::singleShot(50, main, [&] { release = true; });
        const QString path = saveAsCut(prompt);
        ASSERT_TRUE(engineIdle());
        marked = statusBytes();
        ASSERT_TRUE(handler()->loadProject(path));
        ASSERT_TRUE(engineIdle());
        loaded = statusBytes();
    });
    ASSERT_FALSE(before.isEmpty());
    EXPECT_TRUE(marked != before);
    EXPECT_TRUE(loaded == marked);
    EXPECT_TRUE(prompt.messages().isEmpty()) << prompt.messages().value(0).text.toStdString();
}

TEST_F(ProjectFileTest, AStrokeThatLandsAfterTheSaveMakesCloseAsk)
{
    ScriptedPrompt prompt;
    std::atomic<bool> release{false};
    std::atomic<bool> releaseStroke{false};
    bool closes = true;
    run([&] {
        worker()->submit(new HeldCutout(&release));
        QTimer::singleShot(50, mainWindow(), [&] {
            // Asked for while the save waits: still on the worker when the file is written.
            worker()->submit(new HoldCommand(&releaseStroke));
            submitChangeOfMarks();
            release = true;
        });
        saveAsCut(prompt);
        releaseStroke = true;
        ASSERT_TRUE(engineIdle());
        prompt.answer(QMessageBox::Cancel);
        closes = mainWindow()->okToClose(QStringLiteral("Unsaved changes"));
    });
    EXPECT_FALSE(closes);
    ASSERT_EQ(prompt.messages().size(), 1);
    EXPECT_EQ(prompt.messages()[0].title, QStringLiteral("Unsaved changes"));
}

// What the close check asks about: everything the saved file holds, the changes that make no
// engine command counting as a change included.
TEST_F(ProjectFileTest, EveryChangeASavedFileHoldsKeepsCloseAskingUntilItIsSavedAgain)
{
    ScriptedPrompt prompt;
    const QString title = QStringLiteral("Unsaved changes");
    struct Outcome {
        std::string save;
        std::string change;
        bool quietBefore = false;
        bool asked = false;
        bool quietAfter = false;
    };
    std::vector<Outcome> outcomes;
    run([&] {
        ASSERT_TRUE(addForcedEdge());
        prompt.answerFileName(scratchPath(QStringLiteral("kinds.png")), QStringLiteral("Portable Network Graphics (*.png)"));
        prompt.answerFileName(scratchPath(QStringLiteral("kinds")));
        const std::vector<std::pair<std::string, QString>> saves{{"cut-out", QStringLiteral("&Save")},
                                                                 {"project", QStringLiteral("Save &Project")}};
        for (const auto& [save, action] : saves) {
            ASSERT_TRUE(windowAction(action));
            windowAction(action)->trigger();
            for (const DocumentChange& change : documentChanges()) {
                Outcome outcome{save, change.name};
                const int messages = prompt.messages().size();
                outcome.quietBefore = mainWindow()->okToClose(title) && prompt.messages().size() == messages;
                change.make();
                prompt.answer(QMessageBox::Cancel);
                outcome.asked = !mainWindow()->okToClose(title) && prompt.messages().size() == messages + 1;
                windowAction(action)->trigger();
                outcome.quietAfter = mainWindow()->okToClose(title) && prompt.messages().size() == messages + 1;
                outcomes.push_back(outcome);
            }
        }
    });
    ASSERT_EQ(outcomes.size(), 2 * documentChanges().size());
    for (const Outcome& outcome : outcomes) {
        EXPECT_TRUE(outcome.quietBefore) << outcome.change << " after the " << outcome.save << " was saved";
        EXPECT_TRUE(outcome.asked) << outcome.change << " after the " << outcome.save << " was saved";
        EXPECT_TRUE(outcome.quietAfter) << outcome.change << " after the " << outcome.save << " was saved";
    }
    EXPECT_EQ(prompt.fileRequests().size(), 2);
    for (const Prompt::Message& message : prompt.messages())
        EXPECT_EQ(message.title, title) << message.text.toStdString();
}

// Holds the worker as a command that counts as no change, as the one that writes a loaded
// project's marks to the engine does.
class QuietHold : public HoldCommand {
public:
    using HoldCommand::HoldCommand;
    bool countsAsChange() const override { return false; }
};

// The loaded marks reach the engine behind the commands that open the loaded document's session:
// a save chosen while they are on their way waits for them instead of finding nothing to cut out.
TEST_F(ProjectFileTest, SaveAsJustAfterLoadProjectCutsOutTheLoadedMarks)
{
    ScriptedPrompt prompt;
    const QString path = scratchPath(QStringLiteral("loaded.png"));
    std::atomic<bool> release{false};
    bool held = false;
    bool loaded = false;
    bool saved = false;
    QByteArray written;
    QByteArray byHand;
    run([&] {
        const QString project = saveAsCut(prompt);
        changeMarks();
        // Once the session opens, the worker is held before the loaded marks go to the engine.
        const QMetaObject::Connection holdOnOpening = QObject::connect(
            GmModel::instance(), &GmModel::tellImageChanged, mainWindow(), [&](const KsSourceImage* image) {
                if (image && !held) {
                    held = true;
                    worker()->submit(new QuietHold(&release));
                }
            });
        loaded = handler()->loadProject(project);
        ASSERT_TRUE(waitUntil([] { return dynamic_cast<QuietHold*>(worker()->currentCommand()) != nullptr; }));
        QObject::disconnect(holdOnOpening);
        QTimer::singleShot(50, mainWindow(), [&release] { release = true; });
        prompt.answerFileName(path, QStringLiteral("Portable Network Graphics (*.png)"));
        saved = handler()->fileSaveAsSlot();
        release = true;
        ASSERT_TRUE(engineIdle());
        KsSourceImage back(path);
        written = back.isValid() ? alphaBytes(back) : QByteArray();
        GmModel::instance()->generateMaskSlot();
        ASSERT_TRUE(engineIdle());
        byHand = alphaBytes(*GmModel::instance()->output());
    });
    EXPECT_TRUE(held);
    EXPECT_TRUE(loaded);
    EXPECT_TRUE(saved);
    EXPECT_FALSE(written.isEmpty());
    EXPECT_TRUE(written == byHand);
    EXPECT_TRUE(prompt.messages().isEmpty()) << prompt.messages().value(0).text.toStdString();
}

TEST_F(ProjectFileTest, ACancelledSaveProjectAsKeepsTheProjectItHad)
{
    ScriptedPrompt prompt;
    std::atomic<bool> release{false};
    QString path;
    bool cancelled = false;
    QString pathAfter;
    bool revertAfter = false;
    QByteArray before;
    QByteArray after;
    int requests = -1;
    run([&] {
        path = saveAsCut(prompt);
        changeMarks();
        worker()->submit(new HeldCutout(&release));
        QTimer::singleShot(50, mainWindow(), [&] {
            cancelled = clickCancelOfCutoutWait();
            if (!cancelled)
                release = true;
        });
        prompt.answerFileName(scratchPath(QStringLiteral("other")));
        handler()->projectSaveAsSlot();
        release = true;
        ASSERT_TRUE(engineIdle());
        pathAfter = handler()->projectPath();
        revertAfter = windowAction(QStringLiteral("Rever&t Project"))->isEnabled();
        before = fileBytes(path);
        windowAction(QStringLiteral("Save &Project"))->trigger();
        requests = prompt.fileRequests().size();
        after = fileBytes(path);
    });
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(QFileInfo::exists(scratchPath(QStringLiteral("other.okrp"))));
    EXPECT_EQ(pathAfter, path);
    EXPECT_TRUE(revertAfter);
    // Save Project wrote the changed marks to the project it had, without a dialog.
    EXPECT_EQ(requests, 2);
    EXPECT_TRUE(after != before);
    EXPECT_EQ(recentProjectsStored(), QStringList{canonical(path)});
}

TEST_F(ProjectFileTest, ASaveWhoseDocumentIsReplacedWhileItWaitsIsRefused)
{
    ScriptedPrompt prompt;
    std::atomic<bool> release{false};
    QString path;
    QByteArray before;
    bool replaced = false;
    QString message;
    run([&] {
        path = saveAsCut(prompt);
        before = fileBytes(path);
        changeMarks();
        worker()->submit(new HeldCutout(&release));
        replaceTheDocumentWhileTheSaveWaits(release, replaced);
        handler()->projectSaveSlot();
        message = mainWindow()->statusBar()->currentMessage();
        engineIdle();
    });
    EXPECT_TRUE(replaced);
    EXPECT_EQ(fileBytes(path), before);
    EXPECT_EQ(message, QStringLiteral("Project not saved to cut.okrp: the document was replaced while the save waited"));
    // The status bar's line is soon overwritten by the engine's own: a message box tells it.
    ASSERT_EQ(prompt.messages().size(), 1);
    EXPECT_EQ(prompt.messages()[0].title, productName());
    EXPECT_EQ(prompt.messages()[0].text, QStringLiteral("Could not save project to file\n") + path
                                             + QStringLiteral("\n\nThe document was replaced while the save waited"));
}

// Save Project of a camera-sized photograph, its write held once the new file is begun: the
// window's event loop goes on meanwhile (a timer fires, the progress dialog leaves the window
// free), and Cancel stops the write, the old file left as it was and the document not saved.
TEST_F(ProjectFileTest, TheWindowAnswersWhileAProjectIsWrittenAndCancelKeepsTheOldFile)
{
    ScriptedPrompt prompt;
    const QString photo = scratchPath(QStringLiteral("photo.jpg"));
    ASSERT_TRUE(QImage(chelseaPath).scaled(3000, 2000).save(photo, "JPEG", 90));
    std::atomic<bool> held{false};
    std::atomic<bool> heldOnWindowThread{false};
    std::atomic<bool> release{false};
    FileHandler::setProjectWriteHook([&] {
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
            heldOnWindowThread = true;
            return;
        }
        held = true;
        // Let go by the test; the bound only keeps a failing case from hanging.
        for (int i = 0; i < 30000 && !release; ++i)
            QThread::msleep(2);
    });
    bool opened = false;
    QString path;
    QByteArray before;
    bool answeredWhileHeld = false;
    bool dialogLeftTheWindowFree = false;
    bool cancelled = false;
    QByteArray after;
    QStringList files;
    bool stamped = true;
    QString message;
    KsApp::setStartUpHook([&](QWidget* window) {
        opened = handler()->loadImage(photo) && engineIdle();
        if (opened) {
            keepStroke();
            release = true;
            path = saveAsCut(prompt);
            before = fileBytes(path);
            held = false;
            release = false;
            markStroke({300, 300}, {900, 600}, 4, 0);
            QTimer::singleShot(0, window, [&] {
                answeredWhileHeld = waitUntil([&] { return held.load(); }) && !release;
                QProgressDialog* progress = nullptr;
                waitUntil([&] {
                    for (QWidget* widget : QApplication::topLevelWidgets())
                        if (auto* dialog = qobject_cast<QProgressDialog*>(widget); dialog && dialog->isVisible())
                            progress = dialog;
                    return progress != nullptr;
                });
                dialogLeftTheWindowFree =
                    progress && !progress->isModal() && !QApplication::activeModalWidget() && mainWindow()->isEnabled();
                QPushButton* cancel = progress ? progress->findChild<QPushButton*>() : nullptr;
                if (cancel) {
                    cancel->click();
                    cancelled = true;
                }
                release = true;
            });
            handler()->projectSaveSlot();
            release = true;
            after = fileBytes(path);
            files = QDir(scratchPath(QString())).entryList(QDir::Files | QDir::Hidden);
            stamped = handler()->projectSavedStamp() == worker()->changeCounter();
            message = mainWindow()->statusBar()->currentMessage();
        }
        engineIdle();
        mainWindow()->setPromptOnDiscard(false);
        closeSoon(window);
    });
    runMain({"kestrine3"});
    FileHandler::setProjectWriteHook(nullptr);
    ASSERT_TRUE(opened);
    EXPECT_FALSE(heldOnWindowThread);
    EXPECT_TRUE(answeredWhileHeld);
    EXPECT_TRUE(dialogLeftTheWindowFree);
    EXPECT_TRUE(cancelled);
    ASSERT_FALSE(before.isEmpty());
    EXPECT_TRUE(after == before);
    EXPECT_EQ(files, (QStringList{QStringLiteral("cut.okrp"), QStringLiteral("photo.jpg")}));
    EXPECT_FALSE(stamped);
    EXPECT_EQ(message, QStringLiteral("Project not saved to cut.okrp: the save was canceled"));
    EXPECT_TRUE(prompt.messages().isEmpty()) << prompt.messages().value(0).text.toStdString();
}

// Quit chosen while Save Project As writes its file, the cut-out saved before: the close waits
// until the file is in place, then goes on without asking, and the project loads with its marks.
// Close, Open, a drop and Load Project ask through the same check.
TEST_F(ProjectFileTest, QuitWhileAProjectIsWrittenClosesOnceTheFileIsInPlace)
{
    ScriptedPrompt prompt;
    const QString path = scratchPath(QStringLiteral("cut.okrp"));
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    FileHandler::setProjectWriteHook([&] {
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            return;
        held = true;
        // Let go by the test; the bound only keeps a failing case from hanging.
        for (int i = 0; i < 30000 && !release; ++i)
            QThread::msleep(2);
    });
    bool ready = false;
    bool cutoutSaved = false;
    bool writingWhenQuit = false;
    QByteArray statuses;
    QList<QRectF> patches;
    KsApp::setStartUpHook([&](QWidget* window) {
        ready = openPhoto() && cutOut() && addPatch();
        // A close check that asks is answered Cancel: the case fails, not hangs.
        QTimer::singleShot(30000, window, [window] {
            ADD_FAILURE() << "the window did not close";
            mainWindow()->setPromptOnDiscard(false);
            window->close();
        });
        if (!ready) {
            closeSoon(window);
            return;
        }
        prompt.answerFileName(scratchPath(QStringLiteral("a.png")),
                              QStringLiteral("Portable Network Graphics (*.png)"));
        cutoutSaved = handler()->fileSaveAsSlot();
        statuses = statusBytes();
        patches = patchBounds();
        QTimer::singleShot(0, window, [&, window] {
            writingWhenQuit = waitUntil([&] { return held.load(); }) && handler()->isWritingProject();
            // Let go by the first event that the close lets through.
            QTimer::singleShot(0, window, [&] { release = true; });
            window->close();
        });
        saveAsCut(prompt);
        release = true;
    });
    runMain({"kestrine3"});
    FileHandler::setProjectWriteHook(nullptr);
    ASSERT_TRUE(ready);
    EXPECT_TRUE(cutoutSaved);
    EXPECT_TRUE(writingWhenQuit);
    EXPECT_TRUE(prompt.messages().isEmpty()) << prompt.messages().value(0).text.toStdString();
    ASSERT_TRUE(QFileInfo::exists(path));

    bool loaded = false;
    QByteArray statusesLoaded;
    QList<QRectF> patchesLoaded;
    KsApp::setStartUpHook([&](QWidget* window) {
        loaded = handler()->loadProject(path) && engineIdle();
        statusesLoaded = statusBytes();
        patchesLoaded = patchBounds();
        mainWindow()->setPromptOnDiscard(false);
        closeSoon(window);
    });
    runMain({"kestrine3"});
    EXPECT_TRUE(loaded);
    ASSERT_FALSE(statuses.isEmpty());
    EXPECT_TRUE(statusesLoaded == statuses);
    ASSERT_EQ(patches.size(), 1);
    EXPECT_EQ(patchesLoaded, patches);
}

// Holds each project write at its start, on the thread that writes it, until released.
class HeldWrites {
public:
    HeldWrites()
    {
        FileHandler::setProjectWriteHook([this] {
            if (QThread::currentThread() == QCoreApplication::instance()->thread())
                return;
            held = true;
            // Let go by the test; the bound only keeps a failing case from hanging.
            for (int i = 0; i < 30000 && !release; ++i)
                QThread::msleep(2);
        });
    }
    ~HeldWrites() { FileHandler::setProjectWriteHook(nullptr); }
    HeldWrites(const HeldWrites&) = delete;
    HeldWrites& operator=(const HeldWrites&) = delete;

    // The next write is held again.
    void holdNext()
    {
        held = false;
        release = false;
    }
    // The write is held now, and is the handler's.
    bool writing() { return waitUntil([this] { return held.load(); }) && handler()->isWritingProject(); }

    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
};

// A way the user lets the document go, and the title of the question it asks.
struct LettingGo {
    const char* name;
    QString title;
    std::function<void()> request;
};

void PrintTo(const LettingGo& request, std::ostream* out)
{
    *out << request.name;
}

// Each way the document goes, asked for while Save Project writes a file that then fails (a
// file-size limit): the project saved earlier and the cut-out saved since the last change do
// not hold that change, and the user asked for it to be kept in the project. The request asks
// (answered Cancel) and the document stays, as it was.
class RequestWaitingOnAFailedWriteTest : public ProjectFileTest, public ::testing::WithParamInterface<LettingGo> {};

TEST_P(RequestWaitingOnAFailedWriteTest, AsksAndTheDocumentStays)
{
    ScriptedPrompt prompt;
    HeldWrites writes;
    const LettingGo& letGo = GetParam();
    QString path;
    QByteArray saved;
    bool cutoutSaved = false;
    bool writing = false;
    bool limited = false;
    bool windowOpen = false;
    DocumentState before;
    DocumentState after;
    KsApp::setStartUpHook([&](QWidget* window) {
        // A Quit that goes leaves nothing of the window to wait for: its own close ends the run.
        const auto quietClose = [window] {
            if (mainWindow()->closeTaken())
                return;
            engineIdle();
            mainWindow()->setPromptOnDiscard(false);
            closeSoon(window);
        };
        if (!openPhoto() || !cutOut() || !addPatch()) {
            quietClose();
            return;
        }
        writes.release = true;
        path = saveAsCut(prompt);
        saved = fileBytes(path);
        changeMarks();
        prompt.answerFileName(scratchPath(QStringLiteral("a.png")),
                              QStringLiteral("Portable Network Graphics (*.png)"));
        cutoutSaved = handler()->fileSaveAsSlot();
        before = DocumentState::now();
        writes.holdNext();
        QTimer::singleShot(0, window, [&] {
            writing = writes.writing();
            // Let go by the first event that the request lets through.
            QTimer::singleShot(0, mainWindow(), [&] { writes.release = true; });
            letGo.request();
        });
        {
            FileSizeLimit lowered{4096};
            limited = lowered.isSet();
            handler()->projectSaveSlot();
            writes.release = true;
        }
        windowOpen = !mainWindow()->closeTaken() && mainWindow()->isVisible();
        if (windowOpen && engineIdle())
            after = DocumentState::now();
        quietClose();
    });
    runMain({"kestrine3"});
    ASSERT_TRUE(cutoutSaved);
    ASSERT_TRUE(limited);
    EXPECT_TRUE(writing);
    EXPECT_TRUE(windowOpen);
    EXPECT_TRUE(after == before);
    ASSERT_FALSE(saved.isEmpty());
    EXPECT_TRUE(fileBytes(path) == saved);
    ASSERT_EQ(prompt.messages().size(), 2);
    EXPECT_EQ(prompt.messages()[0].text,
              QStringLiteral("Could not save project to file\n") + path + QStringLiteral("\n\nFile too large"));
    EXPECT_EQ(prompt.messages()[1].title, letGo.title);
    EXPECT_EQ(prompt.messages()[1].kind, Prompt::Critical);
    // Cancel: no dialog, no file, nothing more.
    EXPECT_EQ(prompt.fileRequests().size(), 2);
}

const QString kUnsaved = QStringLiteral("Unsaved changes");

INSTANTIATE_TEST_SUITE_P(
    EveryWay, RequestWaitingOnAFailedWriteTest,
    ::testing::Values(
        LettingGo{"Quit", kUnsaved, [] { windowAction(QStringLiteral("E&xit Kestrine 3"))->trigger(); }},
        LettingGo{"Close", kUnsaved, [] { windowAction(QStringLiteral("&Close"))->trigger(); }},
        LettingGo{"Open", kUnsaved, [] { windowAction(QStringLiteral("&Open..."))->trigger(); }},
        LettingGo{"LoadProject", kUnsaved, [] { windowAction(QStringLiteral("&Load Project..."))->trigger(); }},
        LettingGo{"RecentFile", kUnsaved, [] { handler()->recentFileChosenSlot(chelseaPath); }},
        LettingGo{"RecentProject", kUnsaved,
                  [] { handler()->recentProjectChosenSlot(scratchPath(QStringLiteral("cut.okrp"))); }},
        LettingGo{"RevertProject", QStringLiteral("Reverting project..."),
                  [] { windowAction(QStringLiteral("Rever&t Project"))->trigger(); }},
        LettingGo{"Drop", kUnsaved,
                  [] {
                      QImage dropped(64, 48, QImage::Format_ARGB32);
                      dropped.fill(Qt::blue);
                      mainWindow()->receivedImageSlot(NamedImage(dropped, QUrl(QStringLiteral("http://127.0.0.1/b.png"))));
                  }},
        LettingGo{"FileFromOutside", kUnsaved, [] { handler()->loadFile(chelseaPath); }}),
    [](const ::testing::TestParamInfo<LettingGo>& info) { return std::string(info.param.name); });

// Close chosen while Save Project As writes its file, then Quit twice: the close waits until
// the file is in place and closes the document; the first Quit, made during that wait, is
// carried out once it has ended and ends the program; the second adds nothing (no question, no
// second close).
TEST_F(ProjectFileTest, QuitDuringTheWaitOfACloseEndsTheProgramOnceTheFileIsInPlace)
{
    ScriptedPrompt prompt;
    HeldWrites writes;
    const QString path = scratchPath(QStringLiteral("cut.okrp"));
    bool ready = false;
    bool cutoutSaved = false;
    bool writing = false;
    bool documentClosed = false;
    bool fileInPlace = false;
    bool stayedOpen = false;
    KsApp::setStartUpHook([&](QWidget* window) {
        ready = openPhoto() && cutOut() && addPatch();
        if (!ready) {
            closeSoon(window);
            return;
        }
        prompt.answerFileName(scratchPath(QStringLiteral("a.png")),
                              QStringLiteral("Portable Network Graphics (*.png)"));
        cutoutSaved = handler()->fileSaveAsSlot();
        QTimer::singleShot(0, window, [&, window] {
            writing = writes.writing();
            // Once the close waits: Quit, Quit, and the write goes on.
            QTimer::singleShot(0, window, [&] {
                windowAction(QStringLiteral("E&xit Kestrine 3"))->trigger();
                windowAction(QStringLiteral("E&xit Kestrine 3"))->trigger();
                writes.release = true;
            });
            windowAction(QStringLiteral("&Close"))->trigger();
            documentClosed = GmModel::instance()->source() == nullptr;
            fileInPlace = QFileInfo::exists(path);
        });
        saveAsCut(prompt);
        writes.release = true;
        // A Quit that was dropped leaves the window open: the case fails, not hangs.
        QTimer::singleShot(20000, window, [&, window] {
            stayedOpen = true;
            mainWindow()->setPromptOnDiscard(false);
            window->close();
        });
    });
    runMain({"kestrine3"});
    ASSERT_TRUE(ready);
    EXPECT_TRUE(cutoutSaved);
    EXPECT_TRUE(writing);
    EXPECT_TRUE(documentClosed);
    EXPECT_TRUE(fileInPlace);
    EXPECT_FALSE(stayedOpen);
    EXPECT_TRUE(prompt.messages().isEmpty()) << prompt.messages().value(0).text.toStdString();
    EXPECT_FALSE(runLogHas(QStringLiteral("Closed several times")));
}

// Close, then Quit twice, chosen while Save Project As writes a file that then fails: the Close
// and the Quit each waited for the file the user asked for, and each asks (answered Cancel); the
// second Quit was that same Quit and asks nothing more. The program stays.
TEST_F(ProjectFileTest, CloseThenQuitDuringAWriteThatFailsEachAsk)
{
    ScriptedPrompt prompt;
    HeldWrites writes;
    bool ready = false;
    bool writing = false;
    bool limited = false;
    bool windowOpen = false;
    bool documentStayed = false;
    KsApp::setStartUpHook([&](QWidget* window) {
        // A Quit that goes leaves nothing of the window to wait for: its own close ends the run.
        const auto quietClose = [window] {
            if (!mainWindow() || mainWindow()->closeTaken())
                return;
            engineIdle();
            mainWindow()->setPromptOnDiscard(false);
            closeSoon(window);
        };
        prompt.answerFileName(scratchPath(QStringLiteral("a.png")),
                              QStringLiteral("Portable Network Graphics (*.png)"));
        ready = openPhoto() && cutOut() && addPatch() && handler()->fileSaveAsSlot();
        if (!ready) {
            quietClose();
            return;
        }
        const KsSourceImage* source = GmModel::instance()->source();
        QTimer::singleShot(0, window, [&] {
            writing = writes.writing();
            QTimer::singleShot(0, mainWindow(), [&] {
                windowAction(QStringLiteral("E&xit Kestrine 3"))->trigger();
                windowAction(QStringLiteral("E&xit Kestrine 3"))->trigger();
                writes.release = true;
            });
            windowAction(QStringLiteral("&Close"))->trigger();
        });
        {
            FileSizeLimit lowered{4096};
            limited = lowered.isSet();
            saveAsCut(prompt);
            writes.release = true;
        }
        // The Quit is carried out once the close has ended; then time for a question too many.
        waitUntil([&] { return prompt.messages().size() >= 3 || !mainWindow() || mainWindow()->closeTaken(); },
                  10000);
        waitUntil([&] { return prompt.messages().size() > 3 || !mainWindow() || mainWindow()->closeTaken(); }, 1000);
        windowOpen = mainWindow() && !mainWindow()->closeTaken() && mainWindow()->isVisible();
        documentStayed = windowOpen && GmModel::instance()->source() == source;
        quietClose();
    });
    runMain({"kestrine3"});
    ASSERT_TRUE(ready);
    ASSERT_TRUE(limited);
    EXPECT_TRUE(writing);
    EXPECT_TRUE(windowOpen);
    EXPECT_TRUE(documentStayed);
    ASSERT_EQ(prompt.messages().size(), 3);
    EXPECT_TRUE(prompt.messages()[0].text.startsWith(QStringLiteral("Could not save project to file\n")));
    EXPECT_EQ(prompt.messages()[1].title, kUnsaved);
    EXPECT_EQ(prompt.messages()[2].title, kUnsaved);
}


// A damaged or foreign file is refused with its message; the document, its project and the
// recent projects stay as they were.
struct Refusal {
    const char* name;
    std::function<QByteArray()> bytes;
    QString message;  // %1 is the file's path
};

void PrintTo(const Refusal& refusal, std::ostream* out)
{
    *out << refusal.name;
}

class RefusedProjectTest : public ProjectFileTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusedProjectTest, IsReportedAndLeavesTheDocument)
{
    ScriptedPrompt prompt;
    const Refusal& refusal = GetParam();
    const QString bad = scratchPath(QStringLiteral("bad.okrp"));
    QString previous;
    bool loaded = true;
    bool untouched = false;
    int imageChanges = -1;
    run([&] {
        previous = saveAsCut(prompt);
        writeScratchFile(QStringLiteral("bad.okrp"), refusal.bytes());
        const DocumentState before = DocumentState::now();
        int changes = 0;
        const QMetaObject::Connection counting = QObject::connect(
            GmModel::instance(), &GmModel::tellImageChanged, [&changes](const KsSourceImage*) { ++changes; });
        prompt.answerFileName(bad);
        windowAction(QStringLiteral("&Load Project..."))->trigger();
        loaded = handler()->projectPath() == bad;
        engineIdle();
        QObject::disconnect(counting);
        imageChanges = changes;
        untouched = DocumentState::now() == before;
    });
    EXPECT_FALSE(loaded);
    EXPECT_TRUE(untouched);
    EXPECT_EQ(imageChanges, 0);
    ASSERT_EQ(prompt.messages().size(), 1);
    EXPECT_EQ(prompt.messages()[0].kind, Prompt::Warning);
    EXPECT_EQ(prompt.messages()[0].title, productName());
    EXPECT_EQ(prompt.messages()[0].text, refusal.message.arg(bad));
    EXPECT_EQ(recentProjectsStored(), QStringList{canonical(previous)});
    EXPECT_EQ(lastImageDir(), QString::fromLocal8Bit(qgetenv("KESTRINE_TEST_SCRATCH")));
}

// A folder, or a file whose bytes cannot be read (a process's own memory gives an I/O error at
// address zero, whoever runs the test), cannot be opened and is reported so with its path (and,
// for the folder, why); a file that was read and refused keeps the format message. The document
// stays as it was.
TEST_F(ProjectFileTest, AProjectThatCannotBeOpenedIsNotCalledOfTheWrongFormat)
{
    ScriptedPrompt prompt;
    const QString folder = scratchPath(QStringLiteral("folder.okrp"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString unreadable = QStringLiteral("/proc/self/mem");
    const QString malformed = writeScratchFile(QStringLiteral("malformed.okrp"), "not a project");
    bool untouched = false;
    run([&] {
        saveAsCut(prompt);
        const DocumentState before = DocumentState::now();
        for (const QString& path : {folder, unreadable, malformed}) {
            prompt.answerFileName(path);
            windowAction(QStringLiteral("&Load Project..."))->trigger();
            engineIdle();
        }
        untouched = DocumentState::now() == before;
    });
    EXPECT_TRUE(untouched);
    ASSERT_EQ(prompt.messages().size(), 3);
    EXPECT_EQ(prompt.messages()[0].text, QStringLiteral("Could not open file\n") + folder + QStringLiteral("\n\nIt is a folder"));
    EXPECT_EQ(prompt.messages()[1].text, QStringLiteral("Could not open file\n") + unreadable);
    EXPECT_EQ(prompt.messages()[2].text, kNotAProject + malformed);
}

QVariant documentWithCorruptImage()
{
    QVariantMap document = GmModel::instance()->saveToVariant();
    QVariantMap source = document.value(QStringLiteral("segImg_")).toMap();
    QByteArray pixels = source.value(QStringLiteral("imageImage_")).toByteArray();
    pixels.replace(pixels.size() / 2, 64, QByteArray(64, '\xA5'));
    source.insert(QStringLiteral("imageImage_"), pixels);
    document.insert(QStringLiteral("segImg_"), source);
    return document;
}

const QString kUnsupported = QStringLiteral("Cannot load unsupported version %2 of okrp file \n%1");

INSTANTIATE_TEST_SUITE_P(
    Files, RefusedProjectTest,
    ::testing::Values(
        Refusal{"WrongMagic", [] { return container(0x08E11603, 11, 0, QVariant(QVariantMap())); },
                kNotAProject + QStringLiteral("%1")},
        Refusal{"Version7", [] { return openDocument().replace(7, 1, "\x07", 1); }, kUnsupported.arg(QStringLiteral("%1"), QStringLiteral("7"))},
        Refusal{"Version12", [] { return openDocument().replace(7, 1, "\x0C", 1); }, kUnsupported.arg(QStringLiteral("%1"), QStringLiteral("12"))},
        Refusal{"TruncatedAfterTenBytes", [] { return openDocument().left(10); }, kNotAProject + QStringLiteral("%1")},
        Refusal{"TruncatedInTheDocument",
                [] {
                    const QByteArray whole = openDocument();
                    return whole.left(whole.size() / 2);
                },
                kNotAProject + QStringLiteral("%1")},
        Refusal{"NotAMap", [] { return container(FileHandler::projectMagic, 11, 0, QVariant(42)); },
                kNotAProject + QStringLiteral("%1")},
        Refusal{"CorruptImageBytes",
                [] {
                    return container(FileHandler::projectMagic, 11,
                                     FileHandler::fingerprint(GmModel::instance()->source()), documentWithCorruptImage());
                },
                kNotAProject + QStringLiteral("%1")}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// Files made to harm the reader: each is refused with the format message, over work that was
// never saved, and that work stays as it was.
struct Hostile {
    const char* name;
    std::function<QByteArray()> bytes;  // made on the open document
};

void PrintTo(const Hostile& hostile, std::ostream* out)
{
    *out << hostile.name;
}

QByteArray seed(const char* name)
{
    QFile file(QStringLiteral(PROJECT_SEEDS "/%1").arg(QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The open document with one more entry: its map is the last value of the file, so the entry
// goes at the end and the map's count (after the header, the type and the null flag) grows.
QByteArray openDocumentWith(const QString& key, const QByteArray& value)
{
    QByteArray bytes = openDocument();
    const int countAt = 10 + 5;
    QDataStream count(&bytes, QIODevice::ReadWrite);
    count.device()->seek(countAt);
    quint32 entries = 0;
    count >> entries;
    count.device()->seek(countAt);
    count << entries + 1;
    return bytes + encoded([&key](QDataStream& out) { out << key; }) + value;
}

// Lists inside lists, far deeper than a stack takes when each level is read by recursion.
QByteArray deeplyNested()
{
    return encoded([](QDataStream& out) {
        out << FileHandler::projectMagic << FileHandler::projectVersion << quint16(0);
        for (int i = 0; i < 200000; ++i)
            out << quint32(QMetaType::QVariantList) << qint8(0) << quint32(1);
        out << QVariant(1);
    });
}

// An icon whose stored form names a FIFO: opening it waits for a writer that never comes.
QByteArray iconNamingAFifo()
{
    const QString fifo = scratchPath(QStringLiteral("icon.fifo"));
    if (mkfifo(QFile::encodeName(fifo).constData(), 0600) != 0)
        return QByteArray();
    return openDocumentWith(QStringLiteral("icon"), encoded([&fifo](QDataStream& out) {
        out << quint32(QMetaType::QIcon) << qint8(0) << QStringLiteral("QPixmapIconEngine") << qint32(1);
        // A null pixmap, the file's name, an empty size, the mode and the state.
        out << qint32(0) << fifo << qint32(0) << qint32(0) << quint32(0) << quint32(0);
    }));
}

// A picture of 16000 x 16000 pixels, as the seeds hold it, of the given type.
QByteArray hugePicture(QMetaType::Type type)
{
    const QByteArray stored = seed("foreign_pixmap_huge.okrp");
    const int png = stored.indexOf("\x89PNG");
    if (png < 0)
        return QByteArray();
    return encoded([type](QDataStream& out) { out << quint32(type) << qint8(0) << qint32(1); }) + stored.mid(png);
}

class HostileProjectTest : public ProjectFileTest, public ::testing::WithParamInterface<Hostile> {};

TEST_P(HostileProjectTest, IsRefusedAndTheUnsavedWorkStays)
{
    ScriptedPrompt prompt;
    const QString bad = scratchPath(QStringLiteral("hostile.okrp"));
    bool made = false;
    bool modified = false;
    bool loaded = true;
    bool untouched = false;
    bool stillModified = false;
    run([&] {
        const QByteArray bytes = GetParam().bytes();
        made = !bytes.isEmpty();
        writeScratchFile(QStringLiteral("hostile.okrp"), bytes);
        modified = !GmModel::instance()->isUnmodified();
        const DocumentState before = DocumentState::now();
        // Asked whether the work may go, the user lets it go; the file is refused all the same.
        prompt.answer(QMessageBox::Discard);
        handler()->loadFile(bad);
        engineIdle();
        loaded = handler()->projectPath() == bad;
        untouched = DocumentState::now() == before;
        stillModified = !GmModel::instance()->isUnmodified();
    });
    ASSERT_TRUE(made);
    EXPECT_TRUE(modified);
    EXPECT_FALSE(loaded);
    EXPECT_TRUE(untouched);
    EXPECT_TRUE(stillModified);
    ASSERT_EQ(prompt.messages().size(), 2);
    EXPECT_EQ(prompt.messages()[1].kind, Prompt::Warning);
    EXPECT_EQ(prompt.messages()[1].text, kNotAProject + bad);
    EXPECT_TRUE(recentProjectsStored().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Files, HostileProjectTest,
    ::testing::Values(
        Hostile{"NestedBeyondAnyStack", deeplyNested},
        Hostile{"ListClaimingBillions", [] { return seed("count_list.okrp"); }},
        Hostile{"StringListClaimingBillions", [] { return seed("count_stringlist.okrp"); }},
        Hostile{"PolygonClaimingBillions", [] { return seed("count_polygon.okrp"); }},
        Hostile{"IconNamingAFifo", iconNamingAFifo},
        Hostile{"HugePixmap", [] { return openDocumentWith(QStringLiteral("pixmap"), hugePicture(QMetaType::QPixmap)); }},
        Hostile{"HugePictureOutsideTheImages",
                [] { return openDocumentWith(QStringLiteral("preview"), hugePicture(QMetaType::QImage)); }},
        // A project the program wrote, one byte changed (at 6154): the checksum of the end
        // chunk of its source image's PNG, which the reader meets after the last row.
        Hostile{"ImageEndChecksumBroken", [] { return seed("real_image_end_checksum.okrp"); }}),
    [](const ::testing::TestParamInfo<Hostile>& info) { return std::string(info.param.name); });

// A document whose stored source and cut-out are pictures of 4096 x 4096 pixels in a few
// kilobytes each, while its status image is the open photograph's: refused from the pictures'
// headers before their pixels are decoded (which would take half a gigabyte), and the open
// document stays.
TEST_F(ProjectFileTest, ImagesThatDoNotFitTheStatusImageAreRefusedBeforeTheyAreDecoded)
{
    ScriptedPrompt prompt;
    const QString bad = scratchPath(QStringLiteral("huge-images.okrp"));
    bool reset = false;
    bool loaded = true;
    bool untouched = false;
    std::uint64_t grown = ~std::uint64_t(0);
    run([&] {
        QVariantMap document = GmModel::instance()->saveToVariant();
        const QByteArray picture = blackBilevelPng(4096, 4096);
        for (const char* key : {"segImg_", "blendImg_"}) {
            QVariantMap image = document.value(QLatin1String(key)).toMap();
            image.insert(QStringLiteral("imageImage_"), picture);
            document.insert(QLatin1String(key), image);
        }
        writeScratchFile(QStringLiteral("huge-images.okrp"),
                         container(FileHandler::projectMagic, FileHandler::projectVersion,
                                   FileHandler::fingerprint(GmModel::instance()->source()), document));
        const DocumentState before = DocumentState::now();
        PeakResidentGrowth peak;
        reset = peak.isReset();
        loaded = handler()->loadProject(bad);
        grown = peak.megabytes();
        engineIdle();
        untouched = DocumentState::now() == before;
    });
    ASSERT_TRUE(reset);
    EXPECT_FALSE(loaded);
    EXPECT_TRUE(untouched);
    EXPECT_LT(grown, 100u);
    ASSERT_EQ(prompt.messages().size(), 1);
    EXPECT_EQ(prompt.messages()[0].text, kNotAProject + bad);
}

// The form a project of a JPEG or of a dropped image takes: its source and cut-out stored as
// pictures, which Qt's reader decodes as it reads the document. Two of 20000 x 20000 grey
// pixels, a few hundred kilobytes each, beside the open photograph's status image, are refused
// from their headers before they are decoded (which would take 800 MB), and the open document
// stays.
TEST_F(ProjectFileTest, PicturesThatDoNotFitTheStatusImageAreRefusedBeforeTheyAreDecoded)
{
    ScriptedPrompt prompt;
    const QString bad = scratchPath(QStringLiteral("huge-pictures.okrp"));
    bool made = false;
    bool reset = false;
    bool loaded = true;
    bool untouched = false;
    std::uint64_t grown = ~std::uint64_t(0);
    run([&] {
        // Made with a picture of one pixel in place of each, which the large one replaces.
        QImage placeholder(1, 1, QImage::Format_Grayscale8);
        placeholder.fill(7);
        QVariantMap document = GmModel::instance()->saveToVariant();
        for (const char* key : {"segImg_", "blendImg_"}) {
            QVariantMap image = document.value(QLatin1String(key)).toMap();
            image.insert(QStringLiteral("imageMaster_"), int(KsSourceImage::MasterDisplayImage));
            image.insert(QStringLiteral("imageImage_"), placeholder);
            document.insert(QLatin1String(key), image);
        }
        QByteArray bytes = container(FileHandler::projectMagic, FileHandler::projectVersion,
                                     FileHandler::fingerprint(GmModel::instance()->source()), document);
        const QByteArray small = encoded([&placeholder](QDataStream& out) { out << placeholder; });
        const QByteArray large = encoded([](QDataStream& out) { out << qint32(1); }) + blackGreyPng(20000, 20000, 8);
        made = bytes.count(small) == 2;
        writeScratchFile(QStringLiteral("huge-pictures.okrp"), bytes.replace(small, large));
        const DocumentState before = DocumentState::now();
        PeakResidentGrowth peak;
        reset = peak.isReset();
        loaded = handler()->loadProject(bad);
        grown = peak.megabytes();
        engineIdle();
        untouched = DocumentState::now() == before;
    });
    ASSERT_TRUE(made);
    ASSERT_TRUE(reset);
    EXPECT_FALSE(loaded);
    EXPECT_TRUE(untouched);
    EXPECT_LT(grown, 250u);
    ASSERT_EQ(prompt.messages().size(), 1);
    EXPECT_EQ(prompt.messages()[0].text, kNotAProject + bad);
}

TEST_F(ProjectFileTest, EveryReadableVersionLoads)
{
    ScriptedPrompt prompt;
    QList<bool> loaded;
    run([&] {
        for (char version : {8, 9, 10, 11}) {
            const QString path =
                writeScratchFile(QStringLiteral("v%1.okrp").arg(int(version)), openDocument().replace(7, 1, &version, 1));
            loaded << handler()->loadProject(path);
            engineIdle();
        }
    });
    EXPECT_EQ(loaded, (QList<bool>{true, true, true, true}));
    EXPECT_TRUE(prompt.messages().isEmpty());
}

TEST_F(ProjectFileTest, RevertReadsTheProjectAgainAfterAsking)
{
    ScriptedPrompt prompt;
    bool nothingWithoutProject = false;
    bool enabledWithout = true;
    bool enabledWith = false;
    QByteArray saved;
    QByteArray afterCancel;
    QByteArray afterRevert;
    QByteArray changed;
    QStringList recentBefore;
    QStringList recentAfter;
    run([&] {
        QAction* revert = windowAction(QStringLiteral("Rever&t Project"));
        ASSERT_TRUE(revert);
        enabledWithout = revert->isEnabled();
        const QByteArray before = statusBytes();
        handler()->projectRevertSlot();
        nothingWithoutProject = prompt.messages().isEmpty() && prompt.fileRequests().isEmpty() && statusBytes() == before;

        saveAsCut(prompt);
        enabledWith = revert->isEnabled();
        saved = statusBytes();
        // Another, newer entry: a revert must not put the project first again.
        const QString other = scratchPath(QStringLiteral("other.okrp"));
        QFile::copy(scratchPath(QStringLiteral("cut.okrp")), other);
        handler()->addRecentProject(other);
        recentBefore = recentProjectsStored();

        changeMarks();
        changed = statusBytes();
        prompt.answer(QMessageBox::Cancel);
        revert->trigger();
        afterCancel = statusBytes();
        prompt.answer(QMessageBox::Discard);
        revert->trigger();
        engineIdle();
        afterRevert = statusBytes();
        recentAfter = recentProjectsStored();
    });
    EXPECT_FALSE(enabledWithout);
    EXPECT_TRUE(nothingWithoutProject);
    EXPECT_TRUE(enabledWith);
    EXPECT_NE(changed, saved);
    EXPECT_EQ(afterCancel, changed);
    EXPECT_EQ(afterRevert, saved);
    EXPECT_EQ(recentAfter, recentBefore);
    ASSERT_EQ(prompt.messages().size(), 2);
    EXPECT_EQ(prompt.messages()[0].title, QStringLiteral("Reverting project..."));
    EXPECT_EQ(prompt.messages()[1].title, QStringLiteral("Reverting project..."));
    // No file dialog for the revert.
    EXPECT_EQ(prompt.fileRequests().size(), 1);
}

TEST_F(ProjectFileTest, LoadProjectAsksFirstThenOpensTheDialogInTheLastFolder)
{
    ScriptedPrompt prompt;
    QString folder;
    run([&] {
        folder = scratchPath(QStringLiteral("projects"));
        QSettings().setValue(QStringLiteral("FileHandling/LastImageDir"), folder);
        changeMarks();
        prompt.answer(QMessageBox::Cancel);
        windowAction(QStringLiteral("&Load Project..."))->trigger();
        prompt.answer(QMessageBox::Discard);
        prompt.cancelFileName();
        windowAction(QStringLiteral("&Load Project..."))->trigger();
    });
    ASSERT_EQ(prompt.messages().size(), 2);
    EXPECT_EQ(prompt.messages()[0].title, QStringLiteral("Unsaved changes"));
    ASSERT_EQ(prompt.fileRequests().size(), 1);
    EXPECT_EQ(prompt.fileRequests()[0].kind, Prompt::OpenFile);
    EXPECT_EQ(prompt.fileRequests()[0].caption, QStringLiteral("Load Project"));
    EXPECT_EQ(prompt.fileRequests()[0].directory, folder);
    EXPECT_EQ(prompt.fileRequests()[0].filter, kFilter);
}

TEST_F(ProjectFileTest, ANameCompletedByTheProgramAsksBeforeReplacingAFile)
{
    ScriptedPrompt prompt;
    const QString existing = writeScratchFile(QStringLiteral("cut.okrp"), "someone's file");
    QString pathAfterNo = QStringLiteral("unset");
    QByteArray afterYes;
    run([&] {
        prompt.answerFileName(scratchPath(QStringLiteral("cut")));
        prompt.answer(QMessageBox::No);
        handler()->projectSaveAsSlot();
        pathAfterNo = handler()->projectPath();
        EXPECT_EQ(fileBytes(existing), QByteArray("someone's file"));

        // A name the user typed whole was asked about by the dialog itself.
        prompt.answerFileName(existing);
        handler()->projectSaveAsSlot();
        afterYes = fileBytes(existing);
    });
    EXPECT_TRUE(pathAfterNo.isEmpty());
    ASSERT_EQ(prompt.messages().size(), 1);
    EXPECT_EQ(prompt.messages()[0].kind, Prompt::Question);
    EXPECT_EQ(prompt.messages()[0].title, QStringLiteral("Save Project"));
    EXPECT_EQ(prompt.messages()[0].text, QStringLiteral("%1 already exists. Do you want to replace it?").arg(existing));
    EXPECT_EQ(afterYes.left(4), QByteArray::fromHex("08E11602"));
}

// A disk that fills up (a lowered file-size limit stands in for it) mid-file or in the last
// bytes, which are still in the file device's buffer when the file is to replace the old one.
TEST_F(ProjectFileTest, ASaveCutShortKeepsTheOldFileAndTheCloseStillAsks)
{
    ScriptedPrompt prompt;
    QString path;
    QByteArray before;
    qint64 size = 0;
    struct Result {
        qint64 limit;
        bool limited;
        bool kept;
        bool stamped;
        QStringList files;
    };
    QVector<Result> results;
    run(
        [&] {
            path = saveAsCut(prompt);
            before = fileBytes(path);
            changeMarks();
            // The size of the changed document's file.
            QFile whole(scratchPath(QStringLiteral("whole.okrp")));
            ASSERT_TRUE(whole.open(QIODevice::WriteOnly));
            ASSERT_TRUE(handler()->saveProject(whole));
            whole.close();
            size = whole.size();
            whole.remove();
            for (qint64 limit : {size / 2, size - 100}) {
                Result result{limit, false, false, false, {}};
                {
                    FileSizeLimit lowered{rlim_t(limit)};
                    result.limited = lowered.isSet();
                    handler()->projectSaveSlot();
                }
                result.kept = fileBytes(path) == before;
                result.stamped = handler()->projectSavedStamp() == worker()->changeCounter();
                result.files = QDir(scratchPath(QString())).entryList(QDir::Files | QDir::Hidden);
                results.append(result);
            }
            prompt.answer(QMessageBox::Discard);
        },
        false);
    ASSERT_EQ(results.size(), 2);
    for (const Result& result : results) {
        SCOPED_TRACE(testing::Message() << result.limit << " of " << size << " bytes");
        ASSERT_TRUE(result.limited);
        EXPECT_TRUE(result.kept);
        EXPECT_FALSE(result.stamped);
        EXPECT_EQ(result.files, QStringList{QFileInfo(path).fileName()});
    }
    ASSERT_EQ(prompt.messages().size(), 3);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(prompt.messages()[i].text.toStdString(),
                  (QStringLiteral("Could not save project to file\n") + path + QStringLiteral("\n\nFile too large"))
                      .toStdString());
        EXPECT_EQ(prompt.messages()[i].title, productName());
    }
    EXPECT_EQ(prompt.messages()[2].title, QStringLiteral("Unsaved changes"));
}

// Memory that runs short on the thread that writes a project, at any of its allocations in
// turn, ends the program at none: the save is told as short of memory with the old file kept,
// or goes on without what it could not have (a thread that shares the compression), up to the
// save in which no allocation failed.
TEST_F(ProjectFileTest, AnyAllocationThatFailsOnTheWritersThreadIsToldAndKeepsTheOldFile)
{
    ScriptedPrompt prompt;
    QString path;
    struct Result {
        long n;
        QByteArray previous;
        QByteArray after;
        QString message;
    };
    QVector<Result> failures;
    QByteArray written;
    std::atomic<long> failing{0};
    run([&] {
        path = saveAsCut(prompt);
        changeMarks();
        FileHandler::setProjectWriteHook([&failing] { failAllocationOnThisThread(failing); });
        for (long n = 0; n < 5000; ++n) {
            failing = n;
            const int told = prompt.messages().size();
            const QByteArray previous = fileBytes(path);
            handler()->projectSaveSlot();
            const bool failed = allocationFailed();
            stopFailingAllocations();
            if (!failed) {
                if (prompt.messages().size() == told)
                    written = fileBytes(path);
                break;
            }
            failures.append({n, previous, fileBytes(path),
                             prompt.messages().size() > told ? prompt.messages().last().text : QString()});
        }
        FileHandler::setProjectWriteHook(nullptr);
    });
    ASSERT_FALSE(written.isEmpty());
    ASSERT_FALSE(failures.isEmpty());
    const QString told = QStringLiteral("Could not save project to file\n") + path
                         + QStringLiteral("\n\nThere is not enough memory to ");
    int refused = 0;
    for (const Result& failure : failures) {
        SCOPED_TRACE(testing::Message() << "allocation " << failure.n << " failed");
        if (failure.message.isEmpty()) {
            EXPECT_TRUE(failure.after == written);
        } else {
            ++refused;
            EXPECT_TRUE(failure.message.startsWith(told)) << failure.message.toStdString();
            EXPECT_TRUE(failure.after == failure.previous);
        }
    }
    EXPECT_GT(refused, 0);
}

TEST_F(ProjectFileTest, AFolderThatCannotBeWrittenIsReported)
{
    ScriptedPrompt prompt;
    const QString path = scratchPath(QStringLiteral("missing/cut.okrp"));
    QString projectPath;
    run([&] {
        prompt.answerFileName(path);
        handler()->projectSaveAsSlot();
        projectPath = handler()->projectPath();
    });
    // The name of a file that was never written is not the project's.
    EXPECT_TRUE(projectPath.isEmpty());
    ASSERT_EQ(prompt.messages().size(), 1);
    EXPECT_EQ(prompt.messages()[0].text, QStringLiteral("Could not save project to file\n") + path
                                             + QStringLiteral("\n\nNo such file or directory"));
    EXPECT_TRUE(recentProjectsStored().isEmpty());
}

// A name that is a folder, typed whole or completed by the program, is refused as soon as the
// dialog returns it: nothing asks to replace the folder, and nothing is written.
TEST_F(ProjectFileTest, ANameThatIsAFolderIsRefusedAtTheDialog)
{
    ScriptedPrompt prompt;
    const QString folder = scratchPath(QStringLiteral("cut.okrp"));
    ASSERT_TRUE(QDir().mkpath(folder));
    QString projectPath = QStringLiteral("unset");
    run([&] {
        prompt.answerFileName(scratchPath(QStringLiteral("cut")));
        prompt.answerFileName(folder);
        handler()->projectSaveAsSlot();
        handler()->projectSaveAsSlot();
        projectPath = handler()->projectPath();
    });
    EXPECT_TRUE(projectPath.isEmpty());
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_TRUE(QDir(folder).isEmpty());
    ASSERT_EQ(prompt.messages().size(), 2);
    for (const Prompt::Message& message : prompt.messages()) {
        EXPECT_EQ(message.kind, Prompt::Warning);
        EXPECT_EQ(message.title, productName());
        EXPECT_EQ(message.text, QStringLiteral("Could not save project to file\n") + folder
                                    + QStringLiteral("\n\nIt is a folder"));
    }
    EXPECT_TRUE(recentProjectsStored().isEmpty());
}

// ---- A host's launch ----------------------------------------------------------------------------

TEST_F(ProjectFileTest, AHostLaunchTakesOnlyAProjectOfItsOwnImage)
{
    ScriptedPrompt prompt;
    PhotoHandOver handOver;
    const QString foreign = scratchPath(QStringLiteral("foreign.okrp"));
    const QString own = scratchPath(QStringLiteral("own.okrp"));
    bool foreignLoaded = true;
    bool untouched = false;
    bool ownLoaded = false;
    KsApp::setStartUpHook([&](QWidget* window) {
        if (openHandedOverImage()) {
            markStroke({200, 150}, {240, 160}, 2, 0);
            const quint16 print = FileHandler::fingerprint(GmModel::instance()->source());
            const QVariant document(GmModel::instance()->saveToVariant());
            writeScratchFile(QStringLiteral("foreign.okrp"),
                             container(FileHandler::projectMagic, 11, quint16(print ^ 0x5A5A), document));
            writeScratchFile(QStringLiteral("own.okrp"), container(FileHandler::projectMagic, 11, print, document));
            const DocumentState before = DocumentState::now();
            foreignLoaded = handler()->loadProject(foreign);
            untouched = DocumentState::now() == before;
            ownLoaded = handler()->loadProject(own);
            engineIdle();
        }
        mainWindow()->setPromptOnDiscard(false);
        closeSoon(window);
    });
    handOver.run();
    EXPECT_FALSE(foreignLoaded);
    EXPECT_TRUE(untouched);
    EXPECT_TRUE(ownLoaded);
    ASSERT_EQ(prompt.messages().size(), 1);
    EXPECT_EQ(prompt.messages()[0].text,
              QStringLiteral("Cannot load okrp file\n\n%1\n\nbecause it was not created from the current image").arg(foreign));
}

} // namespace
