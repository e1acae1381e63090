// Saving the cut-out from the started program: the Save As dialog and its names, the formats
// (the name's suffix decides, else the selected filter), TIFF with straight alpha, the warning
// for other suffixes and the question before a renamed file is replaced, Save without a dialog,
// the cut-out made first when it is not that of the marks, write failures, and the saved stamp
// that the close check reads. Each case runs in its own process.

#include "document/GmModel.h"
#include "document/KsSourceImage.h"
#include "document/Texts.h"
#include "engine/DravikThread.h"
#include "shell/FileHandler.h"
#include "shell/KsApp.h"
#include "shell/KsMainWindow.h"

#include "CutoutDocument.h"
#include "HeldCutout.h"
#include "MainWindowRun.h"
#include "ProgramRun.h"
#include "ScriptedPrompt.h"
#include "Wait.h"
#include "thread_start_failure.h"

#include <QAction>
#include <QApplication>
#include <QProgressDialog>
#include <QStatusBar>
#include <QTimer>
#include <QSettings>

#include <gtest/gtest.h>

#include <tiffio.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

// The two filters as the dialog lists them. Tests compare the dialog's filter string against them
// joined by ";;", and hand one back as the filter the user picked.
const QString kPngFilter = QStringLiteral("Portable Network Graphics (*.png)");
const QString kTiffFilter = QStringLiteral("Tagged Image File Format (*.tif)");
// The eight-byte signature that every PNG file starts with under the PNG standard. Comparing a
// file's first eight bytes with it tells PNG from TIFF without decoding the image.
const QByteArray kPngSignature("\x89PNG\r\n\x1a\n", 8);

// Shorthand for the single handler that every case drives.
FileHandler* handler()
{
    return FileHandler::instance();
}

// The file is one that libtiff reads as TIFF.
bool isTiff(const QString& path)
{
    // Opening read-only is the whole check: TIFFOpen gives null for a missing file or one it
    // cannot read as TIFF. The handle is closed at once, because only the fact that it opened
    // matters.
    TIFF* tiff = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (tiff)
        TIFFClose(tiff);
    return tiff != nullptr;
}

// Keeps only the texts of the messages the scripted prompt recorded, in order. A case can then
// compare every question and warning with one list.
QStringList texts(const ScriptedPrompt& prompt)
{
    QStringList list;
    for (const Prompt::Message& message : prompt.messages())
        list << message.text;
    return list;
}

class CutoutSaveTest : public ::testing::Test {
protected:
    // The start-up hook is set directly by the last two cases. Clearing it after each case stops
    // it from outliving that case.
    void TearDown() override { KsApp::setStartUpHook(nullptr); }

    // Runs the body on the started program with the photograph cut out. Unless the case
    // watches the close check itself, the window then goes without asking.
    void run(const std::function<void()>& body, bool quietClose = true)
    {
        // Passes the body and quietClose straight on. The third argument keeps its default here,
        // while runMarked passes false.
        runOnCutOutDocument(body, quietClose);
    }

    // The same with the photograph only marked: no cut-out made yet.
    void runMarked(const std::function<void()>& body, bool quietClose = true)
    {
        // Passing false is what leaves the photograph marked but not yet cut out.
        runOnCutOutDocument(body, quietClose, false);
    }
};

TEST_F(CutoutSaveTest, TheTiffFilterWritesTiffWithStraightAlpha)
{
    ScriptedPrompt prompt;
    // The typed name has no suffix. The case expects ".tif" to be added because the TIFF filter is
    // the one answered.
    const QString typed = scratchPath(QStringLiteral("out/result"));
    // The "out" folder must exist before the write. The LastImageDir check below then shows that
    // the folder remembered is the saved file's own folder.
    QDir().mkpath(scratchPath(QStringLiteral("out")));
    bool saved = false;
    QString path;
    int format = 0;
    double kept = -1;
    double deleted = -1;
    // All work on the program happens inside the body. The locals captured by reference carry the
    // results out, and they are checked after the program has closed. An ASSERT inside the body
    // leaves only the body.
    run([&] {
        // The answer is queued before the action, so the dialog the action opens takes it instead
        // of waiting for a user.
        prompt.answerFileName(typed, kTiffFilter);
        windowAction(QStringLiteral("Save &As..."))->trigger();
        saved = QFileInfo::exists(typed + QStringLiteral(".tif"));
        path = handler()->cutoutPath();
        format = handler()->cutoutFormat();
        // Reads the written file back through the program's own image class, so the alpha is
        // checked as the program sees it.
        KsSourceImage back(path);
        ASSERT_TRUE(back.isValid());
        kept = alphaAt(back, keptPoint);
        deleted = alphaAt(back, deletedPoint);
    });
    ASSERT_TRUE(saved);
    EXPECT_EQ(path, typed + QStringLiteral(".tif"));
    EXPECT_EQ(format, int(FileHandler::CutoutTiff));
    EXPECT_TRUE(prompt.messages().isEmpty());

    // The dialog as it was opened: beside the photograph, PNG first and selected.
    ASSERT_EQ(prompt.fileRequests().size(), 1);
    // The request records the caption, folder, filters and selection that the dialog was opened
    // with.
    const Prompt::FileRequest& request = prompt.fileRequests()[0];
    EXPECT_EQ(request.kind, Prompt::SaveFile);
    EXPECT_EQ(request.caption, QStringLiteral("Save As"));
    // Nothing has been saved yet, so the dialog starts in the photograph's folder.
    EXPECT_EQ(request.directory, QStringLiteral(KESTRINE_TEST_DATA "/chelseaCutout"));
    EXPECT_EQ(request.filter, kPngFilter + QStringLiteral(";;") + kTiffFilter);
    EXPECT_EQ(request.selectedFilter, kPngFilter);
    EXPECT_EQ(QSettings().value(QStringLiteral("FileHandling/LastImageDir")).toString(), scratchPath("out"));

    TIFF* tiff = TIFFOpen(QFile::encodeName(path).constData(), "r");
    ASSERT_TRUE(tiff);
    uint16_t samples = 0;
    uint16_t extraCount = 0;
    uint16_t* extra = nullptr;
    TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    // TIFFGetField returns nonzero only when the tag is present. For EXTRASAMPLES it fills a count
    // and a pointer into libtiff's own data, which stays valid only until TIFFClose, so extra[0]
    // is read before the close.
    const int hasExtra = TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
    EXPECT_EQ(samples, 4);
    ASSERT_TRUE(hasExtra);
    ASSERT_EQ(extraCount, 1);
    // Unassociated alpha means straight alpha: the colour samples are not multiplied by it.
    EXPECT_EQ(extra[0], EXTRASAMPLE_UNASSALPHA);
    TIFFClose(tiff);
    // A kept pixel must be fully opaque and a deleted one fully transparent.
    EXPECT_DOUBLE_EQ(kept, 1.0);
    EXPECT_DOUBLE_EQ(deleted, 0.0);
}

TEST_F(CutoutSaveTest, ThePngFilterWritesPngUnlessTheNameSaysTiff)
{
    ScriptedPrompt prompt;
    const QString typed = scratchPath(QStringLiteral("result"));
    // An upper-case ".TIFF" name with the PNG filter selected. isTiff below shows that the suffix
    // still wins and that the file keeps the name exactly as typed.
    const QString upper = scratchPath(QStringLiteral("result.TIFF"));
    run([&] {
        prompt.answerFileName(typed, kPngFilter);
        // fileSaveAsSlot returns whether the cut-out was written.
        EXPECT_TRUE(handler()->fileSaveAsSlot());
        prompt.answerFileName(upper, kPngFilter);
        EXPECT_TRUE(handler()->fileSaveAsSlot());
    });
    const QImage png(typed + QStringLiteral(".png"));
    ASSERT_FALSE(png.isNull());
    EXPECT_TRUE(png.hasAlphaChannel());
    EXPECT_EQ(qAlpha(png.pixel(keptPoint)), 255);
    EXPECT_EQ(qAlpha(png.pixel(deletedPoint)), 0);
    EXPECT_TRUE(isTiff(upper));
    // The second Save As started at the first one's file.
    ASSERT_EQ(prompt.fileRequests().size(), 2);
    // The second dialog opens at the full path of the first file, not merely its folder.
    EXPECT_EQ(prompt.fileRequests()[1].directory, typed + QStringLiteral(".png"));
    EXPECT_TRUE(prompt.messages().isEmpty());
}

TEST_F(CutoutSaveTest, ATypedSuffixDecidesTheFormatWhateverTheFilter)
{
    ScriptedPrompt prompt;
    const QString tif = scratchPath(QStringLiteral("cut.tif"));
    const QString png = scratchPath(QStringLiteral("cut.png"));
    int format = 0;
    bool tiffAgain = false;
    run([&] {
        // A ".tif" name while PNG is the selected filter: the suffix decides.
        prompt.answerFileName(tif, kPngFilter);
        ASSERT_TRUE(handler()->fileSaveAsSlot());
        format = handler()->cutoutFormat();
        // Save writes to the same file in the same format.
        const QByteArray first = fileBytes(tif);
        // Removing the file first makes the next check prove that Save wrote it again. Equal bytes
        // then show the same format and the same cut-out.
        ASSERT_TRUE(QFile::remove(tif));
        ASSERT_TRUE(handler()->fileSaveSlot());
        tiffAgain = isTiff(tif) && fileBytes(tif) == first;
        // The reverse case: a ".png" name with the TIFF filter still gives PNG.
        prompt.answerFileName(png, kTiffFilter);
        ASSERT_TRUE(handler()->fileSaveAsSlot());
    });
    EXPECT_EQ(format, int(FileHandler::CutoutTiff));
    EXPECT_TRUE(tiffAgain);
    EXPECT_EQ(fileBytes(png).left(8), kPngSignature);
    EXPECT_TRUE(prompt.messages().isEmpty());
}

TEST_F(CutoutSaveTest, AJpegNameIsReplacedByAPngNameAfterAWarning)
{
    ScriptedPrompt prompt;
    bool saved = false;
    run([&] {
        // A JPEG suffix is not allowed. The expected result is one warning, then a file under the
        // PNG name, and no JPEG file at all.
        prompt.answerFileName(scratchPath(QStringLiteral("result.jpg")), kPngFilter);
        saved = handler()->fileSaveAsSlot();
    });
    EXPECT_TRUE(saved);
    ASSERT_EQ(prompt.messages().size(), 1);
    EXPECT_EQ(prompt.messages()[0].title, QStringLiteral("Save As"));
    EXPECT_EQ(prompt.messages()[0].kind, Prompt::Warning);
    // The warning names only the file names, not the full paths, with the old name first and the
    // new one second.
    EXPECT_EQ(prompt.messages()[0].text,
              QStringLiteral("<p>To preserve the transparency of the background, cut-outs can be saved only in PNG or "
                             "TIF format.</p><p>The filename: <font color=blue>result.jpg</font> will be replaced by "
                             "<font color=blue>result.png</font></p>"));
    EXPECT_EQ(fileBytes(scratchPath(QStringLiteral("result.png"))).left(8), kPngSignature);
    EXPECT_FALSE(QFileInfo::exists(scratchPath(QStringLiteral("result.jpg"))));
}

TEST_F(CutoutSaveTest, ARenamedNameThatExistsIsReplacedOnlyWhenTheUserSaysSo)
{
    ScriptedPrompt prompt;
    // A file already sits at result.png, the name that both answers below end up at.
    const QString existing = writeScratchFile(QStringLiteral("result.png"), "keep me");
    bool savedAfterNo = true;
    QString pathAfterNo = QStringLiteral("unset");
    bool savedAfterYes = false;
    run([&] {
        // No suffix, so ".png" is added. That name exists, so the replace question comes, and the
        // No answered here refuses.
        prompt.answerFileName(scratchPath(QStringLiteral("result")), kPngFilter);
        prompt.answer(QMessageBox::No);
        savedAfterNo = handler()->fileSaveAsSlot();
        // After the refusal the document has no file, so the path stays empty.
        pathAfterNo = handler()->cutoutPath();

        // The JPEG name brings the warning (answered Ok) and then the same question again
        // (answered Yes), because the rename lands on result.png. The answers are used in order,
        // so three messages are recorded in total.
        prompt.answerFileName(scratchPath(QStringLiteral("result.jpg")), kPngFilter);
        prompt.answer(QMessageBox::Ok);
        prompt.answer(QMessageBox::Yes);
        savedAfterYes = handler()->fileSaveAsSlot();
    });
    EXPECT_FALSE(savedAfterNo);
    EXPECT_TRUE(pathAfterNo.isEmpty());
    EXPECT_TRUE(savedAfterYes);
    ASSERT_EQ(prompt.messages().size(), 3);
    const QString question = QStringLiteral("%1 already exists. Do you want to replace it?").arg(existing);
    EXPECT_EQ(prompt.messages()[0].kind, Prompt::Question);
    EXPECT_EQ(prompt.messages()[0].text, question);
    // With No as the default button, pressing Enter keeps the existing file.
    EXPECT_EQ(prompt.messages()[0].defaultButton, QMessageBox::No);
    EXPECT_EQ(prompt.messages()[2].text, question);
    // After Yes, the "keep me" text has been replaced by a real PNG.
    EXPECT_EQ(fileBytes(existing).left(8), kPngSignature);
}

TEST_F(CutoutSaveTest, SaveWritesAgainWithoutADialogUntilAnotherImageOpens)
{
    ScriptedPrompt prompt;
    const QString path = scratchPath(QStringLiteral("again.png"));
    int requestsAfterSave = -1;
    bool rewritten = false;
    bool askedAfterOpen = false;
    run([&] {
        // The menu action is found by its text, so the case goes through the same path as a user
        // choosing the menu.
        QAction* save = windowAction(QStringLiteral("&Save"));
        ASSERT_TRUE(save);
        prompt.answerFileName(path, kPngFilter);
        save->trigger();
        ASSERT_TRUE(QFile::remove(path));
        // The second Save uses the remembered path and format and shows no dialog, so the request
        // count stays at one.
        save->trigger();
        rewritten = QFileInfo::exists(path);
        // The window's own Save runs the same sequence.
        ASSERT_TRUE(QFile::remove(path));
        // The window's fileSaveSlot has to give the same result: the file is written again without
        // a new request.
        mainWindow()->fileSaveSlot();
        rewritten = rewritten && QFileInfo::exists(path);
        requestsAfterSave = prompt.fileRequests().size();

        // Opening another image clears the cut-out path, so Save no longer knows the earlier file.
        ASSERT_TRUE(handler()->loadImage(chelseaPath));
        ASSERT_TRUE(engineIdle());
        ASSERT_TRUE(handler()->cutoutPath().isEmpty());
        // Marked, so that the save has something to cut out and asks for a name.
        ASSERT_TRUE(markForCutOut());
        // Cancelling the dialog makes Save return false. The second recorded request shows that it
        // did ask for a name.
        prompt.cancelFileName();
        EXPECT_FALSE(handler()->fileSaveSlot());
        askedAfterOpen = prompt.fileRequests().size() == 2;
    });
    EXPECT_EQ(requestsAfterSave, 1);
    EXPECT_TRUE(rewritten);
    EXPECT_TRUE(askedAfterOpen);
}

TEST_F(CutoutSaveTest, AWriteFailureWarnsAndLeavesSaveAskingForTheName)
{
    ScriptedPrompt prompt;
    // The "missing" folder does not exist yet, so the write fails with the system's no-such-file
    // reason.
    const QString path = scratchPath(QStringLiteral("missing/result.png"));
    bool saved = true;
    QString kept;
    int stamp = -1;
    bool savedLater = false;
    int requests = -1;
    run([&] {
        prompt.answerFileName(path, kPngFilter);
        saved = handler()->fileSaveAsSlot();
        kept = handler()->cutoutPath();
        // A failed write leaves the saved stamp at 0, so the cut-out does not count as saved.
        stamp = handler()->cutoutSavedStamp();
        // The folder is made now so that the second attempt can succeed.
        QDir().mkpath(scratchPath(QStringLiteral("missing")));
        // The name that failed is not the document's file: Save asks again.
        prompt.answerFileName(path, kPngFilter);
        savedLater = handler()->fileSaveSlot();
        requests = prompt.fileRequests().size();
    });
    EXPECT_FALSE(saved);
    EXPECT_TRUE(kept.isEmpty()) << kept.toStdString();
    EXPECT_EQ(stamp, 0);
    ASSERT_EQ(prompt.messages().size(), 1);
    EXPECT_EQ(prompt.messages()[0].title, productName());
    EXPECT_EQ(prompt.messages()[0].text,
              QStringLiteral("Could not save cut-out to file\n") + path + QStringLiteral("\n\nNo such file or directory"));
    EXPECT_EQ(requests, 2);
    EXPECT_TRUE(savedLater);
    EXPECT_EQ(fileBytes(path).left(8), kPngSignature);
}

TEST_F(CutoutSaveTest, AWriteCutShortBySizeLimitLeavesTheOldFileAndIsNotMarkedSaved)
{
    ScriptedPrompt prompt;
    const QString path = scratchPath(QStringLiteral("limited.png"));
    QByteArray before;
    bool limited = false;
    bool saved = true;
    int stamp = -1;
    int counter = -2;
    run([&] {
        prompt.answerFileName(path, kPngFilter);
        // A first, good save gives the file whose bytes must survive the failed one.
        ASSERT_TRUE(handler()->fileSaveAsSlot());
        before = fileBytes(path);
        // Changing the marks means the cut-out no longer matches the file, so Save must make and
        // write a new one.
        changeMarks();
        {
            // The limit object lives only inside this block, and 1024 bytes is small enough that
            // the new PNG goes past it, as the "File too large" text shows. isSet is checked after
            // the program closes, so a limit that never took hold fails the case instead of
            // passing it.
            FileSizeLimit limit(1024);
            limited = limit.isSet();
            saved = handler()->fileSaveSlot();
        }
        stamp = handler()->cutoutSavedStamp();
        counter = worker()->changeCounter();
    });
    ASSERT_TRUE(limited);
    EXPECT_FALSE(saved);
    // The stamp must differ from the change counter, so the close check still sees unsaved
    // changes.
    EXPECT_NE(stamp, counter);
    // The old file's bytes stay unchanged, with no cut-short copy left in their place.
    EXPECT_EQ(fileBytes(path), before);
    ASSERT_EQ(prompt.messages().size(), 1);
    EXPECT_EQ(prompt.messages()[0].text.toStdString(),
              (QStringLiteral("Could not save cut-out to file\n") + path + QStringLiteral("\n\nFile too large"))
                  .toStdString());
}

TEST_F(CutoutSaveTest, ASavedCutoutClosesWithoutAskingUntilTheNextChange)
{
    ScriptedPrompt prompt;
    int stamp = -1;
    int counter = -2;
    bool closesQuietly = false;
    int messagesAfterStroke = -1;
    bool closesQuietlyAfterSave = false;
    // false means the case watches the close check itself, with no quiet close added.
    run(
        [&] {
            prompt.answerFileName(scratchPath(QStringLiteral("saved.png")), kPngFilter);
            ASSERT_TRUE(windowAction(QStringLiteral("&Save")));
            windowAction(QStringLiteral("&Save"))->trigger();
            // After a save the stamp equals the worker's change counter. That equality is what
            // lets okToClose pass without asking.
            stamp = handler()->cutoutSavedStamp();
            counter = worker()->changeCounter();
            // Passing the close check with no message shows that nothing was asked.
            closesQuietly = mainWindow()->okToClose(QStringLiteral("Unsaved changes")) && prompt.messages().isEmpty();

            changeMarks();
            // The stroke moves the counter past the stamp, so okToClose asks. The Cancel answer
            // makes it return false.
            prompt.answer(QMessageBox::Cancel);
            EXPECT_FALSE(mainWindow()->okToClose(QStringLiteral("Unsaved changes")));
            messagesAfterStroke = prompt.messages().size();
            // Saved again: the save makes the cut-out of the stroke first.
            windowAction(QStringLiteral("&Save"))->trigger();
            closesQuietlyAfterSave = mainWindow()->okToClose(QStringLiteral("Unsaved changes"))
                                     && prompt.messages().size() == messagesAfterStroke;
        },
        false);
    EXPECT_EQ(stamp, counter);
    EXPECT_GT(stamp, 0);
    EXPECT_TRUE(closesQuietly);
    EXPECT_EQ(messagesAfterStroke, 1);
    EXPECT_TRUE(closesQuietlyAfterSave);
    // Only the question after the stroke: the close itself asked nothing.
    EXPECT_EQ(texts(prompt), QStringList{QStringLiteral("You have made unsaved changes that will be lost.\n"
                                                        "Do you wish to discard these changes?")});
}

TEST_F(CutoutSaveTest, SaveWithoutCreateCutoutWritesTheCutoutOfTheMarks)
{
    ScriptedPrompt prompt;
    const QString path = scratchPath(QStringLiteral("marked.png"));
    bool saved = false;
    bool closes = false;
    QByteArray written;
    QByteArray byHand;
    double kept = -1;
    double deleted = -1;
    // Only marks exist here, so Save has to make the cut-out itself before writing.
    runMarked([&] {
        prompt.answerFileName(path, kPngFilter);
        windowAction(QStringLiteral("&Save"))->trigger();
        saved = QFileInfo::exists(path);
        closes = mainWindow()->okToClose(QStringLiteral("Unsaved changes"));
        KsSourceImage back(path);
        ASSERT_TRUE(back.isValid());
        // Every pixel of the file is compared with a cut-out made by hand afterwards from the same
        // marks.
        written = pixelBytes(&back);
        kept = alphaAt(back, keptPoint);
        deleted = alphaAt(back, deletedPoint);
        // generateMaskSlot makes the cut-out on the worker. engineIdle waits for it before the
        // output is read.
        GmModel::instance()->generateMaskSlot();
        ASSERT_TRUE(engineIdle());
        byHand = pixelBytes(GmModel::instance()->output());
    });
    ASSERT_TRUE(saved);
    EXPECT_DOUBLE_EQ(kept, 1.0);
    EXPECT_DOUBLE_EQ(deleted, 0.0);
    EXPECT_TRUE(written == byHand);
    EXPECT_TRUE(closes);
    EXPECT_TRUE(prompt.messages().isEmpty());
}

TEST_F(CutoutSaveTest, SaveAfterALaterStrokeWritesTheCutoutOfTheNewMarks)
{
    ScriptedPrompt prompt;
    const QString path = scratchPath(QStringLiteral("later.png"));
    bool saved = false;
    bool closes = false;
    QByteArray before;
    QByteArray written;
    QByteArray byHand;
    run([&] {
        // The alpha of the cut-out before the stroke. byHand must differ from it, so that a match
        // between file and byHand proves the new marks were used and not the old cut-out.
        before = alphaBytes(*GmModel::instance()->output());
        changeMarks();
        prompt.answerFileName(path, kPngFilter);
        saved = handler()->fileSaveAsSlot();
        closes = mainWindow()->okToClose(QStringLiteral("Unsaved changes"));
        KsSourceImage back(path);
        ASSERT_TRUE(back.isValid());
        written = alphaBytes(back);
        GmModel::instance()->generateMaskSlot();
        ASSERT_TRUE(engineIdle());
        byHand = alphaBytes(*GmModel::instance()->output());
    });
    ASSERT_TRUE(saved);
    ASSERT_TRUE(byHand != before);
    EXPECT_TRUE(written == byHand);
    EXPECT_TRUE(closes);
    EXPECT_TRUE(prompt.messages().isEmpty());
}

// Blending, a patch's settings, a forced edge's width and the found edges change without an
// engine command that counts as a change: Save still knows that the cut-out is no longer theirs.
TEST_F(CutoutSaveTest, SaveAfterASettingChangedSinceCreateCutoutWritesTheCutoutOfTheNewSettings)
{
    ScriptedPrompt prompt;
    const QString path = scratchPath(QStringLiteral("settings.png"));
    // One record per change, named so that a failing expectation says which change it was.
    struct Outcome {
        std::string change;
        bool saved = false;
        bool cutoutChanged = false;
        bool written = false;
    };
    std::vector<Outcome> outcomes;
    run([&] {
        // A patch and a forced edge are added so that the changes made on them have something to
        // act on.
        ASSERT_TRUE(addPatch());
        ASSERT_TRUE(addForcedEdge());
        GmModel* model = GmModel::instance();
        // Makes a cut-out by hand and returns its alpha. It serves both as the starting point and
        // as the expected file content after each change.
        const auto createCutout = [model] {
            model->generateMaskSlot();
            engineIdle();
            return alphaBytes(*model->output());
        };
        QByteArray before = createCutout();
        prompt.answerFileName(path, kPngFilter);
        // This first save picks the file. Every later fileSaveSlot writes to it without a dialog,
        // so only one file request is expected in all.
        ASSERT_TRUE(handler()->fileSaveAsSlot());
        for (const DocumentChange& change : documentChanges()) {
            change.make();
            Outcome outcome{change.name};
            outcome.saved = handler()->fileSaveSlot();
            KsSourceImage back(path);
            // An unreadable file gives an empty array, which can never equal a real cut-out.
            const QByteArray file = back.isValid() ? alphaBytes(back) : QByteArray();
            const QByteArray byHand = createCutout();
            outcome.cutoutChanged = byHand != before;
            outcome.written = file == byHand;
            outcomes.push_back(outcome);
            // The next change is compared against the cut-out this one produced.
            before = byHand;
        }
    });
    ASSERT_EQ(outcomes.size(), documentChanges().size());
    for (const Outcome& outcome : outcomes) {
        EXPECT_TRUE(outcome.saved) << outcome.change;
        EXPECT_TRUE(outcome.written) << outcome.change;
        // Once a cut-out has been made every pixel is Keep or Delete: the found edges no longer
        // shape the next one.
        if (outcome.change != "an applied Edge Finding value") {
            EXPECT_TRUE(outcome.cutoutChanged) << outcome.change;
        }
    }
    EXPECT_EQ(prompt.fileRequests().size(), 1);
    EXPECT_TRUE(prompt.messages().isEmpty()) << prompt.messages().value(0).text.toStdString();
}

TEST_F(CutoutSaveTest, AStrokeStillOnTheWorkerWhenSaveIsChosenIsInTheSavedCutout)
{
    ScriptedPrompt prompt;
    std::atomic<bool> release{false};
    bool saved = false;
    bool closes = false;
    run([&] {
        // HoldCommand keeps the worker busy until release is set, so the stroke queued behind it
        // is still unprocessed when the save starts.
        worker()->submit(new HoldCommand(&release));
        submitChangeOfMarks();
        // Let go while the save waits for the cut-out it asked for behind the stroke.
        QTimer::singleShot(50, mainWindow(), [&release] { release = true; });
        prompt.answerFileName(scratchPath(QStringLiteral("early.png")), kPngFilter);
        saved = handler()->fileSaveAsSlot();
        // Set again here so the worker is let go in any case before engineIdle waits on it.
        release = true;
        ASSERT_TRUE(engineIdle());
        // Closing without a question shows that the saved stamp covers the stroke that was held.
        closes = mainWindow()->okToClose(QStringLiteral("Unsaved changes"));
    });
    EXPECT_TRUE(saved);
    EXPECT_TRUE(closes);
    EXPECT_TRUE(prompt.messages().isEmpty());
}

TEST_F(CutoutSaveTest, SaveWaitsForTheCutoutBeingMadeAndWritesItWhole)
{
    ScriptedPrompt prompt;
    const QString path = scratchPath(QStringLiteral("waited.png"));
    std::atomic<bool> release{false};
    QByteArray before;
    QByteArray made;
    QByteArray written;
    bool saved = false;
    bool waitedModally = false;
    bool waitCursor = false;
    int stamp = -1;
    int counter = -2;
    run([&] {
        // The new cut-out waits behind a held command when Save As is chosen.
        before = changeMarksAndHoldTheNewCutout(release);
        // This timer fires while fileSaveAsSlot is still waiting, which needs an event loop
        // running inside the wait. It records the modal progress dialog and the wait cursor, then
        // releases the held cut-out.
        QTimer::singleShot(50, mainWindow(), [&] {
            waitedModally = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget()) != nullptr;
            waitCursor = QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
            release = true;
        });
        prompt.answerFileName(path, kPngFilter);
        saved = handler()->fileSaveAsSlot();
        stamp = handler()->cutoutSavedStamp();
        counter = worker()->changeCounter();
        ASSERT_TRUE(engineIdle());
        made = alphaBytes(*GmModel::instance()->output());
        KsSourceImage back(path);
        ASSERT_TRUE(back.isValid());
        written = alphaBytes(back);
    });
    ASSERT_TRUE(saved);
    EXPECT_TRUE(waitedModally);
    EXPECT_TRUE(waitCursor);
    ASSERT_TRUE(made != before);
    EXPECT_TRUE(written == made);
    // Once the wait ends, the stamp matches the counter, so the wait did not leave the document
    // unsaved.
    EXPECT_EQ(stamp, counter);
    EXPECT_TRUE(prompt.messages().isEmpty());
}

TEST_F(CutoutSaveTest, CancellingTheCutoutWhileSaveWaitsRefusesTheSave)
{
    ScriptedPrompt prompt;
    const QString path = scratchPath(QStringLiteral("cancelled.png"));
    std::atomic<bool> release{false};
    bool cancelled = false;
    bool saved = true;
    QString message;
    int stampBefore = -1;
    int stampAfter = -2;
    run([&] {
        stampBefore = handler()->cutoutSavedStamp();
        // A cut-out held on the worker, so the save has to wait for it.
        worker()->submit(new HeldCutout(&release));
        QTimer::singleShot(50, mainWindow(), [&] {
            // Clicks Cancel in the dialog the save shows while it waits.
            cancelled = clickCancelOfCutoutWait();
            // Without a Cancel to click, the cut-out still ends.
            if (!cancelled)
                release = true;
        });
        prompt.answerFileName(path, kPngFilter);
        saved = handler()->fileSaveAsSlot();
        // The status bar names only the file name, not the full path.
        message = mainWindow()->statusBar()->currentMessage();
        stampAfter = handler()->cutoutSavedStamp();
        // Released after the save returns, so the held worker can end before the program closes.
        release = true;
    });
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(saved);
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(stampAfter, stampBefore);
    EXPECT_EQ(message, QStringLiteral("Cut-out not saved to cancelled.png: the cut-out was not finished"));
    EXPECT_TRUE(prompt.messages().isEmpty());
}

// A cut-out whose worker thread the system cannot start (no memory for its stack) is not made:
// the save that waits for it writes nothing, and the user reads that memory ran short.
TEST_F(CutoutSaveTest, ACutoutWhoseWorkerCannotStartIsNotFinishedForTheSave)
{
    ScriptedPrompt prompt;
    const QString path = scratchPath(QStringLiteral("unstarted.png"));
    std::atomic<bool> releaseFirst{false};
    std::atomic<bool> releaseSecond{true};
    bool saved = true;
    bool failed = false;
    QString message;
    int stampBefore = -1;
    int stampAfter = -2;
    run([&] {
        stampBefore = handler()->cutoutSavedStamp();
        worker()->submit(new HeldCutout(&releaseFirst));
        // The second cut-out runs only after the first ends. Its worker's thread start is the one
        // made to fail.
        worker()->submit(new HeldCutout(&releaseSecond));
        QTimer::singleShot(50, mainWindow(), [&] {
            // The next thread started is the second cut-out's worker, once the first has ended.
            failThreadStart(0);
            releaseFirst = true;
        });
        prompt.answerFileName(path, kPngFilter);
        saved = handler()->fileSaveAsSlot();
        message = mainWindow()->statusBar()->currentMessage();
        stampAfter = handler()->cutoutSavedStamp();
        failed = threadStartFailed();
        // Thread starts are allowed again before engineIdle, so later work on the worker can run.
        stopFailingThreadStarts();
        ASSERT_TRUE(engineIdle());
        // The out-of-memory message arrives after the save has returned, so the body waits until
        // the prompt has recorded it.
        waitUntil([&prompt] { return !prompt.messages().isEmpty(); });
    });
    EXPECT_TRUE(failed);
    EXPECT_FALSE(saved);
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(stampAfter, stampBefore);
    EXPECT_EQ(message, QStringLiteral("Cut-out not saved to unstarted.png: the cut-out was not finished"));
    ASSERT_EQ(prompt.messages().size(), 1);
    EXPECT_TRUE(prompt.messages()[0].text.startsWith(QStringLiteral("<p>Out of memory</p>")))
        << prompt.messages()[0].text.toStdString();
}

TEST_F(CutoutSaveTest, ASaveWhoseDocumentIsReplacedWhileItWaitsIsRefusedInAMessage)
{
    ScriptedPrompt prompt;
    const QString path = scratchPath(QStringLiteral("replaced.png"));
    std::atomic<bool> release{false};
    bool replaced = false;
    bool saved = true;
    run([&] {
        worker()->submit(new HeldCutout(&release));
        // The helper arranges for the document to be replaced while the save waits, then lets the
        // held cut-out go. replaced reports whether that happened.
        replaceTheDocumentWhileTheSaveWaits(release, replaced);
        prompt.answerFileName(path, kPngFilter);
        saved = handler()->fileSaveAsSlot();
        // Its result is not checked here; the call only lets the worker settle before the program
        // closes.
        engineIdle();
    });
    EXPECT_TRUE(replaced);
    EXPECT_FALSE(saved);
    EXPECT_FALSE(QFileInfo::exists(path));
    ASSERT_EQ(prompt.messages().size(), 1);
    EXPECT_EQ(prompt.messages()[0].kind, Prompt::Warning);
    EXPECT_EQ(prompt.messages()[0].title, productName());
    EXPECT_EQ(prompt.messages()[0].text, QStringLiteral("Could not save cut-out to file\n") + path
                                             + QStringLiteral("\n\nThe document was replaced while the save waited"));
}

TEST_F(CutoutSaveTest, ALoopEndedFromOutsideWhileSaveWaitsIsNoFinishedCutout)
{
    ScriptedPrompt prompt;
    const QString path = scratchPath(QStringLiteral("quit.png"));
    std::atomic<bool> release{false};
    bool saved = true;
    bool stillMaking = false;
    int stampBefore = -1;
    int stampAfter = -2;
    run([&] {
        stampBefore = handler()->cutoutSavedStamp();
        worker()->submit(new HeldCutout(&release));
        // Ends the event loop from outside while the save is waiting in it.
        QTimer::singleShot(50, mainWindow(), [] { QCoreApplication::exit(0); });
        prompt.answerFileName(path, kPngFilter);
        saved = handler()->fileSaveAsSlot();
        // A cut-out still pending shows that the save returned before any cut-out was finished,
        // and it wrote nothing.
        stillMaking = GmModel::instance()->cutoutPending();
        stampAfter = handler()->cutoutSavedStamp();
        release = true;
    });
    EXPECT_TRUE(stillMaking);
    EXPECT_FALSE(saved);
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(stampAfter, stampBefore);
}

TEST_F(CutoutSaveTest, WithNothingToCutOutSaveAsSaysSoBeforeAskingForAName)
{
    ScriptedPrompt prompt;
    const QString path = scratchPath(QStringLiteral("nomarks.png"));
    bool ready = false;
    bool savedAs = true;
    int requestsBefore = -1;
    QStringList messagesBefore;
    QString pathBefore;
    bool writtenBefore = true;
    bool savedMarked = false;
    int requestsMarked = -1;
    // The hook runs in the started program. This case sets itself up through the hook because only
    // the photograph is opened, with no marks and no cut-out.
    KsApp::setStartUpHook([&](QWidget* window) {
        ready = openPhoto();
        if (ready) {
            prompt.answerFileName(path, kPngFilter);
            // Save As finds nothing to cut out. It says so and returns false without opening a
            // dialog, so no request is recorded.
            savedAs = handler()->fileSaveAsSlot();
            requestsBefore = prompt.fileRequests().size();
            messagesBefore = texts(prompt);
            pathBefore = handler()->cutoutPath();
            writtenBefore = QFileInfo::exists(path);
            // Marked now, Save asks for the name it never had.
            ready = markForCutOut();
            savedMarked = handler()->fileSaveSlot();
            requestsMarked = prompt.fileRequests().size();
        }
        engineIdle();
        // Turning off the discard prompt lets the window close without a question.
        mainWindow()->setPromptOnDiscard(false);
        closeSoon(window);
    });
    // Starts the program with only its own name as the argument.
    runMain({"kestrine3"});
    ASSERT_TRUE(ready);
    EXPECT_FALSE(savedAs);
    EXPECT_EQ(requestsBefore, 0);
    EXPECT_EQ(messagesBefore, QStringList{QStringLiteral("There is nothing to cut out yet: a cut-out is made from Keep "
                                                         "and Delete marks once the image's edges have been found.")});
    EXPECT_TRUE(pathBefore.isEmpty()) << pathBefore.toStdString();
    EXPECT_FALSE(writtenBefore);
    EXPECT_TRUE(savedMarked);
    EXPECT_EQ(requestsMarked, 1);
    EXPECT_EQ(fileBytes(path).left(8), kPngSignature);
}

TEST_F(CutoutSaveTest, WithoutACutoutImageNothingIsAsked)
{
    ScriptedPrompt prompt;
    bool saved = true;
    bool savedAs = true;
    // No image is open, so both slots must return false without any dialog or message.
    KsApp::setStartUpHook([&](QWidget* window) {
        saved = handler()->fileSaveSlot();
        savedAs = handler()->fileSaveAsSlot();
        closeSoon(window);
    });
    runMain({"kestrine3"});
    EXPECT_FALSE(saved);
    EXPECT_FALSE(savedAs);
    EXPECT_TRUE(prompt.fileRequests().isEmpty());
    EXPECT_TRUE(prompt.messages().isEmpty());
}

} // namespace
