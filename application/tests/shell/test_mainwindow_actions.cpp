// The main window's actions and menus, the rules that enable them as the document changes, and
// the commands behind them, run through the program's own main in this process. The host launch
// goes end to end: a photograph handed over in two memory files, masks painted, Ctrl+S, and the
// cut-out read back from the result file. Each case runs in its own process.

#include "document/Brushing.h"
#include "document/ForcedEdge.h"
#include "document/GmAction.h"
#include "document/GmModel.h"
#include "document/GmStatusArray.h"
#include "document/KsSourceImage.h"
#include "document/RectRegion.h"
#include "document/Rectangle.h"
#include "document/SegmentationStuff.h"
#include "engine/DravikCommand.h"
#include "engine/DravikThread.h"
#include "engine/DvCmdDespeckleSelection.h"
#include "engine/DvCmdGenerateMask.h"
#include "engine/DvCmdSelect.h"
#include "panels/CommonBlendOptsWidget.h"
#include "panels/ImageBlendingWindow.h"
#include "panels/ViewOptions.h"
#include "shell/DistributorRecord.h"
#include "shell/Identity.h"
#include "shell/KsApp.h"
#include "shell/KsMainWindow.h"
#include "shell/Launch.h"

#include "HoldCommand.h"
#include "MainWindowRun.h"
#include "ProgramRun.h"
#include "ScriptedPrompt.h"
#include "SettingsOnDisk.h"
#include "UrlCatcher.h"
#include "Wait.h"

#include "dravik.h"
#include "platform/shared_memory.h"

#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QRadioButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <ostream>
#include <string>
#include <unistd.h>

using testsupport::closeSoon;
using testsupport::engineIdle;
using testsupport::mainWindow;
using testsupport::openHandedOverImage;
using testsupport::openPhoto;
using testsupport::PhotoHandOver;
using testsupport::runEmptyTunnel;
using testsupport::runMain;
using testsupport::ScriptedPrompt;
using testsupport::waitUntil;
using testsupport::worker;

namespace {

// Drives the real main window through KsApp's start-up hook. Each case installs a lambda that
// inspects or works the window once it exists and stores what it sees in variables captured by
// reference. The test body checks those variables only after runMain, runEmptyTunnel or a
// PhotoHandOver run has returned. The helpers find actions by exact text and menus by title,
// flatten a menu into the strings it shows, and turn actions into "text:on", "text:off" or
// "text:missing" states. Masks are painted by submitting select commands to the engine worker and
// waiting until it is idle, so every later check sees finished engine work.
const QString separator = QStringLiteral("---");

// The window's action with exactly this text; null when there is none or several.
QAction* action(const QString& text)
{
    // Scans every QAction owned by the main window, not only those placed in menus, so toolbar and
    // panel actions are found as well.
    QAction* found = nullptr;
    for (QAction* candidate : mainWindow()->findChildren<QAction*>()) {
        if (candidate->text() != text)
            continue;
        // A second match returns null at once. A duplicated text therefore reads as "missing" in
        // the tests, just as an absent one does, so a check that expects an action also proves
        // that its text is unique.
        if (found)
            return nullptr;
        found = candidate;
    }
    return found;
}

QMenu* menu(const QString& title)
{
    // Matches the menu bar entry's text exactly, mnemonic ampersand included, so "File" would not
    // find "&File". Entries without a sub-menu are skipped.
    for (QAction* entry : mainWindow()->menuBar()->actions())
        if (entry->menu() && entry->text() == title)
            return entry->menu();
    return nullptr;
}

// The menu as it shows: separators first, last or doubled are collapsed, sub-menus marked.
QStringList layout(const QMenu* shown)
{
    QStringList entries;
    // A null menu gives a one-entry list instead of an empty one, so a comparison against the
    // expected layout fails with a readable difference.
    if (!shown)
        return {QStringLiteral("no menu")};
    for (const QAction* entry : shown->actions()) {
        // Hidden entries are dropped before the separator rule runs. A hidden action between two
        // separators therefore leaves two separators in a row, and the next check collapses them.
        if (!entry->isVisible())
            continue;
        if (entry->isSeparator()) {
            // A separator is added only after a real entry and never right after another
            // separator. For example [sep, A, sep, sep, B, sep] becomes A, separator, B once the
            // trailing separator is removed below.
            if (!entries.isEmpty() && entries.last() != separator)
                entries << separator;
        } else {
            // The "> " prefix marks an entry that opens a sub-menu, as in "> Recent Pro&jects".
            entries << (entry->menu() ? QStringLiteral("> ") : QString()) + entry->text();
        }
    }
    // Strips separators that end the list, because a separator is only added while entries follow
    // it.
    while (!entries.isEmpty() && entries.last() == separator)
        entries.removeLast();
    return entries;
}

QStringList menuBarTitles()
{
    QStringList titles;
    for (const QAction* entry : mainWindow()->menuBar()->actions())
        titles << entry->text();
    return titles;
}

// "name:on" or "name:off" for each action, "name:missing" when absent.
QStringList enabledStates(const QStringList& texts)
{
    QStringList states;
    for (const QString& text : texts) {
        const QAction* found = action(text);
        // For example, a disabled "&Undo" gives "&Undo:off". A text that matches no action, or
        // matches several, gives ":missing".
        states << text + (found ? (found->isEnabled() ? ":on" : ":off") : ":missing");
    }
    return states;
}

QStringList withState(const QStringList& texts, const char* state)
{
    // Builds the expected side of a comparison by putting the same suffix on every text, so a
    // failure names each action whose state differs.
    QStringList states;
    for (const QString& text : texts)
        states << text + state;
    return states;
}

// A stroke of the given kind over Unassigned pixels only, exactly where it goes.
void stroke(quint8 kind, QPointF from, QPointF to)
{
    // The brush colour only serves the Brushing object. The stroke kind is the separate argument
    // passed to DvCmdSelect.
    Brushing brushing(QColor(Qt::green));
    brushing.startStroke(from, 9);
    brushing.addSegment(to, 9);
    // The worker takes the select command together with the model and the local brushing. Kind 2
    // is used for Keep strokes and 4 for Delete strokes in keepAndDeleteStrokes.
    worker()->submit(new DvCmdSelect(GmModel::instance(), &brushing, 1, kind, 0, 0));
    // Waiting here keeps the local Brushing in scope until the engine is idle. In a void helper, a
    // failed ASSERT returns from this helper only, and the calling test goes on to fail through
    // its own checks.
    ASSERT_TRUE(engineIdle());
}

// keepProbe is the exact midpoint of the Keep stroke: ((200+260)/2, (150+170)/2) = (230, 160). The
// probe lies on the painted line.
const QPointF keepFrom(200, 150), keepTo(260, 170), keepProbe(230, 160);
// deleteProbe (35, 20) lies on the horizontal Delete stroke from x = 15 to x = 60 at y = 20.
const QPointF deleteFrom(15, 20), deleteTo(60, 20), deleteProbe(35, 20);

void keepAndDeleteStrokes()
{
    // The Keep stroke goes first and the Delete stroke second. Both run only over Unassigned
    // pixels, so the order matters only where the two strokes would meet, and these two do not.
    stroke(2, keepFrom, keepTo);
    stroke(4, deleteFrom, deleteTo);
}

bool analyse()
{
    // The null argument asks for the analysis with no callback object. The result is read back
    // from the model after the worker is idle.
    GmModel::instance()->segmentation()->submitAnalysis(nullptr);
    // The && short-circuits: if the engine never goes idle, isAnalysed is not asked and the call
    // returns false.
    return engineIdle() && GmModel::instance()->segmentation()->isAnalysed();
}

void statusesChanged()
{
    // Cases that change the document directly, without going through an engine command, call this
    // to pass the status array's present flags to the window so the enabling rules run again.
    mainWindow()->statusesPresentChangedSlot(GmModel::instance()->statusArray()->statusesPresent());
}

// Completes with the given engine code.
class CodeCommand : public DravikCommand {
public:
    // Has no document and a fixed name. It exists only to feed a chosen result code through the
    // worker's normal completion path.
    explicit CodeCommand(int code) : DravikCommand(nullptr, QStringLiteral("Coded")), m_code(code) {}
    void execute() override {}
    // Nothing runs in execute. The code takes effect in finish through checkResult, which is how
    // the library-death case makes the worker see DvLibraryDead.
    void finish() override { checkResult(m_code); }

private:
    int m_code;
};

// Ctrl+S as the user presses it, from the event loop.
void pressKey(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // The key is sent to the main window, so it resolves through that window's actions the way a
    // real key press does. The zoom, undo, redo and save cases all use it.
    QTest::keyClick(mainWindow(), Qt::Key(key), modifiers);
}

class MainWindowActionsTest : public ::testing::Test {
protected:
    // Clears the process-wide start-up hook and the distributor folder after every case, so no
    // lambda that captured a finished test's locals is left installed.
    void TearDown() override
    {
        KsApp::setStartUpHook(nullptr);
        setDistributorFolder(QString());
    }
};

// ---- Actions ----------------------------------------------------------------------------------

TEST_F(MainWindowActionsTest, StandAloneHasTheFileActionsWithTheirTextsKeysAndTips)
{
    // Each list collects one value per text in the loops below, so a single comparison shows every
    // action that is absent or that differs.
    QStringList found;
    QStringList tips;
    QStringList keys;
    QString saveKey;
    // Starts as true so that the check below proves "&Save and Apply" was looked up and not found
    // in the stand-alone run.
    bool saveAndApply = true;
    QString undoName, redoName;
    bool icons = false;
    QStringList zoomInKeys;
    QString exitText, helpText, aboutText;
    bool showEdgesChecked = false;
    KsApp::setStartUpHook([&](QWidget* window) {
        // Each text is recorded as itself, or with " missing" appended, so the expected list is
        // simply the texts with no suffix.
        for (const char* text : {"&Open...", "&Save", "Save &As...", "&Close"})
            found << QString(text) + (action(text) ? "" : " missing");
        // Calls action() twice only so that a missing action gives an empty key instead of a null
        // dereference.
        saveKey = action("&Save") ? action("&Save")->shortcut().toString() : QString();
        saveAndApply = action("&Save and Apply") != nullptr;
        for (const char* text : {"&Open...", "&Cancel", "&Redo", "&Undo", "Zoom &In", "Zoom &Out", "Create Cu&t-Out",
                                 "Save &As...", "&Auto-Fill Image", "Show Object &Edges"})
            tips << (action(text) ? action(text)->toolTip() : QString(text) + " missing");
        for (const char* text : {"&Fit on Screen", "Actual Pixels", "Auto-Fill with &Keep", "Auto-Fill with &Delete",
                                 "&Load Project...", "Save &Project", "E&xit Kestrine 3", "Kestrine 3 &Help",
                                 "Toggle Screen Mode"})
            keys << (action(text) ? action(text)->shortcut().toString() : QString(text) + " missing");
        undoName = action("&Undo")->objectName();
        redoName = action("&Redo")->objectName();
        // The check is true only if the four actions have icons and "&Save" has none. A Save icon
        // would therefore make it false as well.
        icons = !action("&Open...")->icon().isNull() && !action("&Undo")->icon().isNull()
                && !action("Create Cu&t-Out")->icon().isNull() && !action("Clean All &Blend")->icon().isNull()
                && action("&Save")->icon().isNull();
        // Zoom In is the one action checked for all of its shortcuts. The expected list below has
        // four: Ctrl++, Ctrl+=, + and =.
        for (const QKeySequence& key : action("Zoom &In")->shortcuts())
            zoomInKeys << key.toString();
        exitText = action("E&xit Kestrine 3") ? "ok" : "missing";
        helpText = action("Kestrine 3 &Help") ? "ok" : "missing";
        aboutText = action("&About Kestrine 3 ...") ? "ok" : "missing";
        showEdgesChecked = action("Show Object &Edges")->isCheckable() && action("Show Object &Edges")->isChecked();
        closeSoon(window);
    });
    // A stand-alone launch with just the program name ends with exit code 0 once the hook's window
    // is closed.
    EXPECT_EQ(runMain({"kestrine3"}), 0);
    EXPECT_EQ(found, (QStringList{"&Open...", "&Save", "Save &As...", "&Close"}));
    EXPECT_EQ(saveKey, QStringLiteral("Ctrl+S"));
    // In stand-alone mode, Ctrl+S belongs to "&Save", and "&Save and Apply" does not exist.
    EXPECT_FALSE(saveAndApply);
    EXPECT_EQ(tips, (QStringList{"Open (Ctrl+O)", "Cancel (Ctrl+X)", "Redo (Ctrl+Y)", "Undo (Ctrl+Z)", "Zoom In",
                                 "Zoom Out", "Create Cut-out (Ctrl+U)", "Save As", "Auto-Fill Image (Ctrl+F)",
                                 "Show Object Edges (F2)"}));
    // No patch is active: the auto-fill keys sit on the image's actions.
    EXPECT_EQ(keys, (QStringList{"Ctrl+0", "Ctrl+Alt+0", "Ctrl+Shift+K", "Ctrl+Shift+D", "Ctrl+Shift+O",
                                 "Ctrl+Shift+S", "Ctrl+Q", "F1", "F"}));
    // The undo and redo actions carry fixed object names besides their texts, and other code can
    // look them up by those names.
    EXPECT_EQ(undoName, QStringLiteral("Undo Action"));
    EXPECT_EQ(redoName, QStringLiteral("Redo Action"));
    EXPECT_TRUE(icons);
    EXPECT_EQ(zoomInKeys, (QStringList{"Ctrl++", "Ctrl+=", "+", "="}));
    EXPECT_EQ(exitText + helpText + aboutText, QStringLiteral("okokok"));
    EXPECT_TRUE(showEdgesChecked);
}

TEST_F(MainWindowActionsTest, HostModesHaveSaveAndApplyOnControlSInsteadOfTheFileActions)
{
    // Collects the file actions that are absent. The expected result is all four, which is the
    // reverse of the stand-alone case.
    QStringList missing;
    QString applyKey;
    QString applyTip;
    KsApp::setStartUpHook([&](QWidget* window) {
        for (const char* text : {"&Open...", "&Save", "Save &As...", "&Close"})
            if (!action(text))
                missing << text;
        // The key and the tip are read only if the action exists. Otherwise both stay empty and
        // the checks below fail.
        if (QAction* apply = action("&Save and Apply")) {
            applyKey = apply->shortcut().toString();
            applyTip = apply->toolTip();
        }
        closeSoon(window);
    });
    // Closing an empty tunnel launch without saving returns HandBackNothing as its exit code.
    EXPECT_EQ(runEmptyTunnel(), int(HandBackNothing));
    EXPECT_EQ(missing, (QStringList{"&Open...", "&Save", "Save &As...", "&Close"}));
    EXPECT_EQ(applyKey, QStringLiteral("Ctrl+S"));
    EXPECT_EQ(applyTip, QStringLiteral("Save and Apply (Ctrl+S)"));
}

TEST_F(MainWindowActionsTest, TheHelpTextsEndWithTheirLinkAndTheKindIsNamedAfterIt)
{
    QString keepHelp, cleanAllHelp, autoFillDeleteHelp, cutOutHelp, openHelp, undoHelp;
    QString helpUrl;
    KsApp::setStartUpHook([&](QWidget* window) {
        helpUrl = KsApp::helpUrl();
        keepHelp = action("Clean All &Keep")->whatsThis();
        cleanAllHelp = action("&Clean All")->whatsThis();
        autoFillDeleteHelp = action("Auto-Fill with &Delete")->whatsThis();
        cutOutHelp = action("Create Cu&t-Out")->whatsThis();
        openHelp = action("&Open...")->whatsThis();
        undoHelp = action("&Undo")->whatsThis();
        closeSoon(window);
    });
    EXPECT_EQ(runMain({"kestrine3"}), 0);
    // The link is built from helpUrl as the hook read it, so these checks do not depend on which
    // address the help root has.
    const QString menusLink = "<p><a href=\"" + helpUrl + "/4-Kestrine_Tools/Menus.htm\">Learn More</a></p>";
    EXPECT_EQ(keepHelp, "<p><b>Clean All Keep</b></p><p>Fill small holes inside any <b>Keep</b> mask(s).</p><p>The "
                        "maximum size of holes filled is determined by the <b>Strength</b> setting of the <b>Clean "
                        "Tool</b>.</p>" + menusLink);
    // Only the start and the end of Clean All's text are checked, so the sentences between them
    // can change.
    EXPECT_TRUE(cleanAllHelp.startsWith("<p><b>Clean All</b></p><p>Fill small holes inside any masked area(s)"));
    EXPECT_TRUE(cleanAllHelp.endsWith(menusLink));
    EXPECT_EQ(autoFillDeleteHelp, "<p><b>Auto-Fill with Delete</b></p><p>Fills any unmasked areas of the image with "
                                  "<b>Delete</b> mask.</p>" + menusLink);
    // The cut-out's help ends with a link to its own page, not with the shared Menus link the
    // other Image actions use.
    EXPECT_EQ(cutOutHelp, "<p><b>Create Cut-out</b></p><p>Once all masks have been painted, Create Cut-out applies "
                          "masks to the image and renders the cut-out image in the <b>Cut-out</b> view.</p><p><b><i>"
                          "Note:</i></b> Your view automatically swaps from the <b>Workspace view</b> to the <b>Cut-out "
                          "view</b> where you see the result.</p><p>You need not create a cut-out before you save and "
                          "apply the cut-out in the original application or to file: saving creates it when "
                          "needed.</p><p><a href=\"" + helpUrl + "/2-Using_Kestrine/Making_the_Cut-out.htm\">Learn More</a></p>");
    // Open's help is plain text with no HTML and no link.
    EXPECT_EQ(openHelp, QStringLiteral("Open an image file"));
    // Undo's help has no "Learn More" link at all.
    EXPECT_EQ(undoHelp, QStringLiteral("<p><b>Undo</b></p><p>Undo any <b>Keep</b>, <b>Delete</b>, <b>Blend</b> or "
                                       "<b>Erase</b> strokes. There are up to 200 Undo steps.</p>"));
}

TEST_F(MainWindowActionsTest, WithoutAnImageOnlyTheFileAndHelpActionsAreOffered)
{
    QStringList off, on;
    // Everything that needs a document starts disabled, Close, Save and Cancel included.
    const QStringList expectedOff{"&Undo", "&Redo", "&Clean All", "Clean All &Keep", "Clean All &Delete",
                                  "Clean All &Blend", "Clean &Last Selection", "&Auto-Fill Image",
                                  "Auto-Fill with &Keep", "Auto-Fill with &Delete", "Create Cu&t-Out",
                                  "&Revert Mask", "Re&vert All", "&Close", "&Save", "Save &As...", "Zoom &In",
                                  "Zoom &Out", "&Fit on Screen", "Actual Pixels", "Show Object &Edges",
                                  "Save &Project", "Sa&ve Project As...", "Rever&t Project", "&Cancel"};
    const QStringList expectedOn{"&Open...", "&Load Project...", "E&xit Kestrine 3", "Kestrine 3 &Help", "&Tutorials",
                                 "Home Page", "&Check for Updates", "&About Kestrine 3 ...",
                                 "&Workspace Settings..."};
    // Both lists are read inside the hook, while the window exists. The comparisons run after
    // runMain, once the hook's locals have been copied out.
    KsApp::setStartUpHook([&](QWidget* window) {
        off = enabledStates(expectedOff);
        on = enabledStates(expectedOn);
        closeSoon(window);
    });
    EXPECT_EQ(runMain({"kestrine3"}), 0);
    // Comparing against withState lists each action whose state is wrong, instead of stopping at
    // the first one.
    EXPECT_EQ(off, withState(expectedOff, ":off"));
    EXPECT_EQ(on, withState(expectedOn, ":on"));
}

TEST_F(MainWindowActionsTest, LatestNewsIsOfferedFromTheStartWithoutWaitingForTheNewsCheck)
{
    // A check that sends nothing today: only the application's own flag can decide.
    QSettings(organizationName(), applicationName())
        .setValue(QStringLiteral("NewsSupressUntil"), quint64(QDateTime::currentSecsSinceEpoch() + 86400));
    // Written for one day ahead (86400 seconds), under the application's own organisation and
    // name, before the run starts.
    bool flag = false;
    QString news;
    KsApp::setStartUpHook([&](QWidget* window) {
        // newsAvailable is read at start-up, before any news check could finish, so its value
        // comes from the application itself.
        flag = KsApp::instance()->newsAvailable();
        news = enabledStates({QStringLiteral("Latest &News")}).first();
        closeSoon(window);
    });
    EXPECT_EQ(runMain({"kestrine3"}), 0);
    // The flag and the enabled menu entry must agree from the first moment the window exists.
    EXPECT_TRUE(flag);
    EXPECT_EQ(news, QStringLiteral("Latest &News:on"));
}

TEST_F(MainWindowActionsTest, TheZoomKeysAndTheSecondRedoKeyWork)
{
    // The counters are captured by reference, and their totals are compared only after runMain
    // returns.
    int zoomIns = 0;
    int zoomOuts = 0;
    QString redone;
    KsApp::setStartUpHook([&](QWidget* window) {
        ASSERT_TRUE(openPhoto());
        QObject counting;
        // The connections use counting as their context object, so they are dropped when the hook
        // returns and counting is destroyed.
        QObject::connect(action("Zoom &In"), &QAction::triggered, &counting, [&] { ++zoomIns; });
        QObject::connect(action("Zoom &Out"), &QAction::triggered, &counting, [&] { ++zoomOuts; });
        // Four zoom-in presses: Ctrl++, Ctrl+=, + and =. Each should trigger Zoom In once, which
        // the expected count of 4 checks.
        pressKey(Qt::Key_Plus, Qt::ControlModifier);
        pressKey(Qt::Key_Equal, Qt::ControlModifier);
        pressKey(Qt::Key_Plus);
        pressKey(Qt::Key_Equal);
        // Two zoom-out presses, Ctrl+- and a plain -, give the expected count of 2.
        pressKey(Qt::Key_Minus, Qt::ControlModifier);
        pressKey(Qt::Key_Minus);

        // A single Keep stroke makes one undo step, so both keys below can be checked by their
        // counts.
        stroke(2, keepFrom, keepTo);
        GmModel* model = GmModel::instance();
        // After Ctrl+Z the counts read "0/1", meaning undo 0 and redo 1.
        pressKey(Qt::Key_Z, Qt::ControlModifier);
        ASSERT_TRUE(engineIdle());
        redone += QStringLiteral("%1/%2 ").arg(model->undoCount()).arg(model->redoCount());
        // Ctrl+Shift+Z is the second redo key. It brings the step back and gives "1/0".
        pressKey(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        ASSERT_TRUE(engineIdle());
        redone += QStringLiteral("%1/%2").arg(model->undoCount()).arg(model->redoCount());
        closeSoon(window);
    });
    // Any question the window asks while closing, after the stroke changed the document, is
    // answered with Discard.
    ScriptedPrompt prompt;
    prompt.answer(QMessageBox::Discard);
    EXPECT_EQ(runMain({"kestrine3"}), 0);
    // Four presses mapped to zoom in and two to zoom out. Any key that failed to reach its action
    // would lower these counts.
    EXPECT_EQ(zoomIns, 4);
    EXPECT_EQ(zoomOuts, 2);
    EXPECT_EQ(redone, QStringLiteral("0/1 1/0"));
}

// ---- Menus ------------------------------------------------------------------------------------

TEST_F(MainWindowActionsTest, TheMenuBarAndTheStandAloneMenusReadInOrder)
{
    // Each menu's layout is captured inside the hook. The order given in the expected lists is the
    // order the menus hold.
    QStringList titles, file, edit, image, view, help, window, brush, patch;
    KsApp::setStartUpHook([&](QWidget* main) {
        titles = menuBarTitles();
        file = layout(menu("&File"));
        edit = layout(menu("&Edit"));
        image = layout(menu("&Image"));
        view = layout(menu("&View"));
        help = layout(menu("&Help"));
        window = layout(menu("&Window"));
        brush = layout(menu("&Brush"));
        patch = layout(menu("&Patch"));
        closeSoon(main);
    });
    EXPECT_EQ(runMain({"kestrine3"}), 0);
    // Brush and Patch sit between Image and View on the menu bar, although Brush and Patch have no
    // entries in the Window menu list.
    EXPECT_EQ(titles, (QStringList{"&File", "&Edit", "&Image", "&Brush", "&Patch", "&View", "&Window", "&Help"}));
    EXPECT_EQ(file, (QStringList{"&Open...", "&Close", "&Save", "Save &As...", separator, "&Revert Mask", "Re&vert All",
                                 separator, "&Load Project...", "Save &Project", "Sa&ve Project As...",
                                 "Rever&t Project", separator, "> Recent &Files", "> Recent Pro&jects", separator,
                                 "E&xit Kestrine 3"}));
    EXPECT_EQ(edit, (QStringList{"&Undo", "&Redo", "&Cancel", separator, "&Workspace Settings..."}));
    EXPECT_EQ(image, (QStringList{"&Clean All", "Clean All &Keep", "Clean All &Delete", "Clean All &Blend",
                                  "Clean &Last Selection", separator, "&Auto-Fill Image", "Auto-Fill with &Keep",
                                  "Auto-Fill with &Delete", separator, "Create Cu&t-Out", separator,
                                  "> Workspace Resolution", "Preview Cut-out", separator, "Select Tool",
                                  "Clean Tool", "Forced Edge Tool", "Color Sampler"}));
    EXPECT_EQ(view, (QStringList{"&Source", "&Workspace", "&Cut-out", separator, "Show Object &Edges", separator,
                                 "> Screen Mode", separator, "Zoom &In", "Zoom &Out", "Actual Pixels",
                                 "&Fit on Screen", separator, "Hand Tool", "Zoom Tool"}));
    EXPECT_EQ(help, (QStringList{"Kestrine 3 &Help", "&Tutorials", "Home Page", "Latest &News", separator,
                                 "&Check for Updates", separator, "&About Kestrine 3 ..."}));
    EXPECT_EQ(brush, (QStringList{"Keep Exact Brush", "Delete Exact Brush", "Blend Exact Brush", "Erase Exact Brush",
                                  "Keep Local Brush", "Delete Local Brush", "Blend Local Brush", "Erase Local Brush",
                                  "Keep Global Brush", "Delete Global Brush", "Blend Global Brush",
                                  "Erase Global Brush"}));
    EXPECT_EQ(patch, (QStringList{"Rectangle Patch", "Polygon Patch", "Patch Brush", separator, "Delete Patch",
                                  "Erase Mask in Patch", "Protect Patch", "Auto-Fill Patch with &Keep",
                                  "Auto-Fill Patch with &Delete", "Preview Cut-out in Patch"}));
    // The panels' toggles in the order the panels are made, the tool bar's after a separator.
    EXPECT_EQ(window, (QStringList{"Tip", "Navigator", "Edge Finding", "Edge Blending", separator, "Options",
                                   "Color Workspace", "Patch Properties", "Tools"}));
}

TEST_F(MainWindowActionsTest, InAHostModeTheFileMenuStartsWithSaveAndApplyAndOffersOnlyRecentProjects)
{
    // Only the File menu changes between the stand-alone and host modes, so it is the only menu
    // captured here.
    QStringList file;
    KsApp::setStartUpHook([&](QWidget* main) {
        file = layout(menu("&File"));
        closeSoon(main);
    });
    // The empty tunnel closes without applying, so it reports HandBackNothing.
    EXPECT_EQ(runEmptyTunnel(), int(HandBackNothing));
    // Save and Apply replaces Open, Close, Save and Save As. Recent Files is gone, and only Recent
    // Projects remains.
    EXPECT_EQ(file, (QStringList{"&Save and Apply", "&Revert Mask", "Re&vert All", separator, "&Load Project...",
                                 "Save &Project", "Sa&ve Project As...", "Rever&t Project", separator,
                                 "> Recent Pro&jects", separator, "E&xit Kestrine 3"}));
}

TEST_F(MainWindowActionsTest, ADistributorWithoutUpdatesNewsOrHomePageLeavesNoGapsInHelp)
{
    // The distributor file lives in a temporary folder that is removed when the test ends.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QFile xml(folder.filePath("distributor.xml"));
    ASSERT_TRUE(xml.open(QIODevice::WriteOnly));
    // The file turns off Home Page, Latest News and Check for Updates. It also sets an About text
    // and a support e-mail address.
    xml.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Distributor id=\"acme\">\n  <HomePage enabled=\"0\"/>\n"
              "  <LatestNews enabled=\"0\"/>\n  <CheckForUpdates enabled=\"0\"/>\n  <AboutBoxText>Acme</AboutBoxText>\n"
              "  <Email support=\"help@acme.example\"/>\n</Distributor>\n");
    xml.close();
    // Must be set before runMain, because the distributor record is read while the window is
    // built.
    setDistributorFolder(folder.path());
    QStringList help;
    bool none = false;
    KsApp::setStartUpHook([&](QWidget* main) {
        help = layout(menu("&Help"));
        // The three actions must not exist at all. A hidden action would still be found by
        // action() and would make this false.
        none = !action("Home Page") && !action("&Check for Updates") && !action("Latest &News");
        closeSoon(main);
    });
    EXPECT_EQ(runMain({"kestrine3"}), 0);
    // The two separators that surrounded the removed entries collapse into one, with no empty
    // group left behind.
    EXPECT_EQ(help, (QStringList{"Kestrine 3 &Help", "&Tutorials", separator, "&About Kestrine 3 ..."}));
    EXPECT_TRUE(none);
}

TEST_F(MainWindowActionsTest, WithTheMenuBarHiddenTheMenuKeysStillWork)
{
    // Scripts the Discard answer for the unsaved stroke before the run starts.
    ScriptedPrompt prompt;
    prompt.answer(QMessageBox::Discard);
    int undoCount = -1;
    bool everyEntryOnTheWindow = false;
    KsApp::setStartUpHook([&](QWidget* window) {
        ASSERT_TRUE(openPhoto());
        stroke(2, keepFrom, keepTo);
        everyEntryOnTheWindow = true;
        // Qt fires a shortcut only for an action added to a widget that is shown. With the menu
        // bar hidden, every plain entry must therefore also be on the window itself. Separators
        // and sub-menu entries are skipped.
        for (const char* title : {"&File", "&Edit", "&Image", "&View", "&Help"})
            for (QAction* entry : menu(title)->actions())
                if (!entry->isSeparator() && !entry->menu() && !window->actions().contains(entry))
                    everyEntryOnTheWindow = false;
        // The bar is hidden after the check, so the key press below proves the shortcut works
        // without a visible menu.
        mainWindow()->menuBar()->hide();
        // One stroke followed by Ctrl+Z should leave 0 undo steps if the shortcut reached the undo
        // action.
        pressKey(Qt::Key_Z, Qt::ControlModifier);
        ASSERT_TRUE(engineIdle());
        undoCount = GmModel::instance()->undoCount();
        closeSoon(window);
    });
    EXPECT_EQ(runMain({"kestrine3"}), 0);
    EXPECT_TRUE(everyEntryOnTheWindow);
    EXPECT_EQ(undoCount, 0);
}

TEST_F(MainWindowActionsTest, TheResolutionMenuFollowsTheComboBoxAndAnEmptyOneGivesAnEmptyMenu)
{
    QStringList entries;
    QStringList checked;
    bool sameHelp = false;
    bool exclusive = false;
    int emptyEntries = -1;
    KsApp::setStartUpHook([&](QWidget* window) {
        // The menu is compared with the combo box the view options show, not with a fixed list.
        const QComboBox* combo = mainWindow()->viewOptions()->resolutionSelector();
        QMenu* resolution = nullptr;
        // Keeps the last Image entry that has a sub-menu. In the expected Image layout, ">
        // Workspace Resolution" is the only such entry.
        for (QAction* entry : menu("&Image")->actions())
            if (entry->menu())
                resolution = entry->menu();
        ASSERT_NE(resolution, nullptr);
        // The sub-menu, its menu action and each entry must all carry the combo's tooltip and help
        // text.
        sameHelp = resolution->toolTip() == combo->toolTip() && resolution->whatsThis() == combo->whatsThis()
                   && resolution->menuAction()->whatsThis() == combo->whatsThis();
        for (QAction* entry : resolution->actions()) {
            entries << entry->text();
            if (entry->isChecked())
                checked << entry->text();
            sameHelp = sameHelp && entry->isCheckable() && entry->toolTip() == combo->toolTip()
                       && entry->whatsThis() == combo->whatsThis();
            // Only the last entry's group is kept, so this checks the group that entry belongs to.
            exclusive = entry->actionGroup() && entry->actionGroup()->isExclusive();
        }
        // With the combo's current text added, a list of exactly 2 means one checked entry.
        // Checking that both items are equal means that entry matches the combo.
        checked << combo->currentText();

        // Both are locals that are destroyed when the hook returns. Only the counts are kept.
        QMenu empty;
        QComboBox nothing;
        // An empty combo gives 0 actions in the menu plus 0 in the returned group, which is the 0
        // expected below.
        QActionGroup* group = KsMainWindow::fillResolutionMenu(&empty, &nothing);
        emptyEntries = empty.actions().size() + group->actions().size();
        closeSoon(window);
    });
    EXPECT_EQ(runMain({"kestrine3"}), 0);
    EXPECT_EQ(entries, (QStringList{"1:1", "1:2", "1:4", "1:8"}));
    // Uses ASSERT, so a different size stops the case before checked[1] could be read out of
    // range.
    ASSERT_EQ(checked.size(), 2);
    EXPECT_EQ(checked[0], checked[1]);
    EXPECT_TRUE(sameHelp);
    EXPECT_TRUE(exclusive);
    EXPECT_EQ(emptyEntries, 0);
}

// ---- Enabledness ------------------------------------------------------------------------------

const QStringList maskActions{"&Auto-Fill Image", "&Clean All", "Clean All &Keep", "Clean All &Delete",
                              "Clean All &Blend", "Clean &Last Selection", "&Revert Mask", "Re&vert All",
                              "&Save and Apply", "Create Cu&t-Out"};

TEST_F(MainWindowActionsTest, KeepAndDeleteOfferTheCutOutButNotTheAutoFill)
{
    PhotoHandOver handOver;
    QStringList states;
    QStringList beforeStrokes;
    KsApp::setStartUpHook([&](QWidget* window) {
        // The session's own analysis has run: only the masks are missing.
        ASSERT_TRUE(openHandedOverImage());
        // Read right after the handed-over image opens. The cut-out is off because no mask is
        // painted yet.
        beforeStrokes = enabledStates({"Create Cu&t-Out"});
        keepAndDeleteStrokes();
        ASSERT_TRUE(analyse());
        states = enabledStates(maskActions);
        // Turns off the close-time question, so closing does not stop for an answer.
        mainWindow()->setPromptOnDiscard(false);
        closeSoon(window);
    });
    // The handed-over launch still exits with HandBackApply even though the hook never pressed
    // Save and Apply.
    EXPECT_EQ(handOver.run(), int(HandBackApply));
    EXPECT_EQ(beforeStrokes, QStringList{"Create Cu&t-Out:off"});
    EXPECT_EQ(states, (QStringList{"&Auto-Fill Image:off", "&Clean All:on", "Clean All &Keep:on",
                                   "Clean All &Delete:on", "Clean All &Blend:off", "Clean &Last Selection:on",
                                   "&Revert Mask:on", "Re&vert All:on", "&Save and Apply:on", "Create Cu&t-Out:on"}));
}

TEST_F(MainWindowActionsTest, BlendAloneOffersTheCleaningAndRevertsOnly)
{
    PhotoHandOver handOver;
    QStringList states;
    QStringList keepOnly;
    KsApp::setStartUpHook([&](QWidget* window) {
        ASSERT_TRUE(openHandedOverImage());
        ASSERT_TRUE(analyse());
        // Kind 8 is used as the Blend stroke. Clean All &Blend is the one Clean All entry enabled
        // below.
        stroke(8, keepFrom, keepTo);
        states = enabledStates(maskActions);
        // Passes 2, the Keep kind, directly to the slot, whatever the status array holds.
        mainWindow()->statusesPresentChangedSlot(2);
        keepOnly = enabledStates({"&Auto-Fill Image", "Create Cu&t-Out"});
        mainWindow()->setPromptOnDiscard(false);
        closeSoon(window);
    });
    EXPECT_EQ(handOver.run(), int(HandBackApply));
    // With only Blend present, the cut-out and Save and Apply stay off, along with Auto-Fill and
    // the Keep and Delete cleans.
    EXPECT_EQ(states, (QStringList{"&Auto-Fill Image:off", "&Clean All:on", "Clean All &Keep:off",
                                   "Clean All &Delete:off", "Clean All &Blend:on", "Clean &Last Selection:on",
                                   "&Revert Mask:on", "Re&vert All:on", "&Save and Apply:off",
                                   "Create Cu&t-Out:off"}));
    // The rule reads the status array for the cut-out, not the value passed in.
    EXPECT_EQ(keepOnly, (QStringList{"&Auto-Fill Image:on", "Create Cu&t-Out:off"}));
}

TEST_F(MainWindowActionsTest, AForcedEdgeAloneOffersRevertAllButNotRevertMask)
{
    QStringList states;
    QStringList afterRevertAll;
    int targets = -1;
    KsApp::setStartUpHook([&](QWidget* window) {
        ASSERT_TRUE(openPhoto());
        // The edge is not kept in a variable. The count below reads it back through the model's
        // arrow targets.
        new ForcedEdge(QPointF(30, 30), 3);
        // The edge was made without an engine command, so the window's enabling rules are
        // refreshed by hand.
        statusesChanged();
        states = enabledStates({"&Revert Mask", "Re&vert All"});
        // Triggering the action, not calling the slot, also proves the enabled entry is wired to
        // its command.
        action("Re&vert All")->trigger();
        ASSERT_TRUE(engineIdle());
        // Revert All must leave 0 arrow targets, which shows the forced edge is removed as well as
        // the masks.
        targets = GmModel::instance()->arrowTargets().size();
        afterRevertAll = enabledStates({"&Revert Mask", "Re&vert All"});
        closeSoon(window);
    });
    ScriptedPrompt prompt;
    prompt.answer(QMessageBox::Discard);
    EXPECT_EQ(runMain({"kestrine3"}), 0);
    // A forced edge counts for Revert All but not for Revert Mask.
    EXPECT_EQ(states, (QStringList{"&Revert Mask:off", "Re&vert All:on"}));
    EXPECT_EQ(targets, 0);
    EXPECT_EQ(afterRevertAll, (QStringList{"&Revert Mask:off", "Re&vert All:off"}));
}

TEST_F(MainWindowActionsTest, UndoWaitsForTheEngineWhileRedoDoesNot)
{
    QStringList states;
    KsApp::setStartUpHook([&](QWidget* window) {
        KsMainWindow* main = mainWindow();
        // Reports 2 undo steps and 0 redo steps, which gives undo on and redo off while the engine
        // is idle.
        main->dvUndoStackChangedSlot(2, 0);
        states << enabledStates({"&Undo", "&Redo"}).join(' ');
        std::atomic<bool> release{false};
        // Holds the worker busy until release is set. The first report shows that while busy, undo
        // is off even though 2 steps exist.
        worker()->submit(new testsupport::HoldCommand(&release));
        states << enabledStates({"&Undo", "&Redo"}).join(' ');
        // The 0xFFFFFFFF undo value leaves the remembered 2 in place, as the fourth state shows.
        // The 3 redo steps turn redo on while the engine is still busy.
        main->dvUndoStackChangedSlot(0xFFFFFFFF, 3);
        states << enabledStates({"&Undo", "&Redo"}).join(' ');
        // Releasing the hold lets the engine go idle. Undo then comes back on from the remembered
        // count, with no new report.
        release = true;
        ASSERT_TRUE(engineIdle());
        // The remembered undo count came through the unchanged report.
        states << enabledStates({"&Undo", "&Redo"}).join(' ');
        // An undo count of 0 turns undo off. The 0xFFFFFFFF redo value leaves redo on, as the last
        // expected state shows.
        main->dvUndoStackChangedSlot(0, 0xFFFFFFFF);
        states << enabledStates({"&Undo", "&Redo"}).join(' ');
        closeSoon(window);
    });
    EXPECT_EQ(runMain({"kestrine3"}), 0);
    // The five states follow the five steps above in order.
    EXPECT_EQ(states, (QStringList{"&Undo:on &Redo:off", "&Undo:off &Redo:off", "&Undo:off &Redo:on",
                                   "&Undo:on &Redo:on", "&Undo:off &Redo:on"}));
}

TEST_F(MainWindowActionsTest, AnActivePatchTakesTheAutoFillKeysAndGivesThemBack)
{
    QStringList holders;
    int clashes = 0;
    KsApp::setStartUpHook([&](QWidget* window) {
        ASSERT_TRUE(openPhoto());
        GmModel* model = GmModel::instance();
        // The two image-wide Auto-Fill actions come from the window, and the two patch actions
        // come from the model.
        QList<QAction*> four{action("Auto-Fill with &Keep"), action("Auto-Fill with &Delete"),
                             model->autoFillPatchWithKeepAction(), model->autoFillPatchWithDeleteAction()};
        // Returns the text of every one of the four actions that holds the key. More than one text
        // at any moment counts as a clash.
        const auto holdersOf = [&](const QString& key) {
            QStringList names;
            for (QAction* candidate : four)
                if (candidate->shortcut() == QKeySequence(key))
                    names << candidate->text();
            return names;
        };
        // The watch runs on every changed signal of the four actions. A key that is handed over in
        // the wrong order, added to the new holder before it is taken from the old one, would show
        // up here.
        QObject watching;
        for (QAction* candidate : four)
            QObject::connect(candidate, &QAction::changed, &watching, [&] {
                // Checked after each change, not only at the end, so a momentary double holder
                // also counts.
                if (holdersOf("Ctrl+Shift+K").size() > 1 || holdersOf("Ctrl+Shift+D").size() > 1)
                    ++clashes;
            });
        // The patch is dragged from (20, 20) to (120, 100) and finished before it is made active.
        auto* patch = new RectRegion(QPointF(20, 20));
        patch->rectangle().dragCornerTo(QPointF(120, 100));
        patch->rectangle().endDrag();
        // Activating the patch moves Ctrl+Shift+K and Ctrl+Shift+D onto the patch's Auto-Fill
        // actions.
        model->setActiveRegion(patch);
        holders << holdersOf("Ctrl+Shift+K") << holdersOf("Ctrl+Shift+D");
        // Clearing the active region hands both keys back to the image-wide actions.
        model->setActiveRegion(nullptr);
        holders << holdersOf("Ctrl+Shift+K") << holdersOf("Ctrl+Shift+D");
        // Removes the patch and waits for the engine, so the window closes with no patch left.
        model->deleteAllArrowTargets();
        ASSERT_TRUE(engineIdle());
        closeSoon(window);
    });
    EXPECT_EQ(runMain({"kestrine3"}), 0);
    // The first two holders are read while the patch is active and the last two after it is
    // cleared. Each key has exactly one holder at both points.
    EXPECT_EQ(holders, (QStringList{"Auto-Fill Patch with &Keep", "Auto-Fill Patch with &Delete",
                                    "Auto-Fill with &Keep", "Auto-Fill with &Delete"}));
    EXPECT_EQ(clashes, 0);
}

// ---- Command slots ----------------------------------------------------------------------------

TEST_F(MainWindowActionsTest, TheCleanCommandsSubmitCancellableCleansOfTheirKinds)
{
    QStringList submitted;
    KsApp::setStartUpHook([&](QWidget* window) {
        // The held command keeps the worker busy, so each clean stays queued at index 0, where it
        // can be inspected.
        std::atomic<bool> release{false};
        worker()->submit(new testsupport::HoldCommand(&release));
        KsMainWindow* main = mainWindow();
        // Runs each slot in turn through member pointers. This is the order of the expected list:
        // 14, 2, 4, 8, 0.
        for (void (KsMainWindow::*slot)() : {&KsMainWindow::cleanAllSlot, &KsMainWindow::cleanKeepSlot,
                                             &KsMainWindow::cleanDeleteSlot, &KsMainWindow::cleanComplexSlot,
                                             &KsMainWindow::cleanLastSelectionSlot}) {
            (main->*slot)();
            // value(0) returns null for an empty queue, and the cast returns null for any other
            // command type. Both are reported as "none".
            auto* clean = qobject_cast<DvCmdDespeckleSelection*>(worker()->queue().value(0));
            submitted << (clean ? QStringLiteral("%1%2").arg(clean->classes()).arg(clean->uncancellable() ? " fixed" : "")
                                : QStringLiteral("none"));
            // Empties the queue before the next slot, so index 0 always holds the clean just
            // submitted.
            worker()->cancelCommandsSlot();
        }
        // The menu entry reaches its slot.
        action("Clean All &Blend")->setEnabled(true);
        // With no image the entry starts disabled, and it is turned on only so that trigger
        // reaches the slot.
        action("Clean All &Blend")->trigger();
        auto* clean = qobject_cast<DvCmdDespeckleSelection*>(worker()->queue().value(0));
        submitted << (clean ? QString::number(clean->classes()) : QStringLiteral("none"));
        worker()->cancelCommandsSlot();
        release = true;
        ASSERT_TRUE(engineIdle());
        closeSoon(window);
    });
    EXPECT_EQ(runMain({"kestrine3"}), 0);
    // Clean All's 14 is 2 + 4 + 8, the Keep, Delete and Blend kinds together. Clean Last Selection
    // passes 0. No entry carries " fixed", so every clean can be cancelled.
    EXPECT_EQ(submitted, (QStringList{"14", "2", "4", "8", "0", "8"}));
}

TEST_F(MainWindowActionsTest, RevertAllRemovesThePatchesAndTheMasks)
{
    int patches = -1;
    int present = -1;
    bool edgesShown = false;
    int tab = -1;
    KsApp::setStartUpHook([&](QWidget* window) {
        ASSERT_TRUE(openPhoto());
        keepAndDeleteStrokes();
        auto* patch = new RectRegion(QPointF(20, 20));
        patch->rectangle().dragCornerTo(QPointF(120, 100));
        patch->rectangle().endDrag();
        // Unchecks the edges first, so the check below shows that Revert All turns them back on.
        action("Show Object &Edges")->setChecked(false);
        // Moves the view to the Cut-out tab first, so the check below shows that Revert All
        // returns it to the Workspace tab.
        mainWindow()->imageView()->ensureTabAllows(ImageView::CutOut, ImageView::CutOut);
        // Calls the slot directly, because this case is about what the command does, not about
        // whether the action is enabled.
        mainWindow()->revertAllSlot();
        ASSERT_TRUE(engineIdle());
        patches = GmModel::instance()->patches().size();
        // Masking with 14, which is 2 | 4 | 8, keeps only the Keep, Delete and Blend bits. All
        // three must be gone.
        present = GmModel::instance()->statusArray()->statusesPresent() & 14;
        edgesShown = action("Show Object &Edges")->isChecked();
        tab = mainWindow()->imageView()->currentViewTab();
        closeSoon(window);
    });
    ScriptedPrompt prompt;
    prompt.answer(QMessageBox::Discard);
    EXPECT_EQ(runMain({"kestrine3"}), 0);
    EXPECT_EQ(patches, 0);
    EXPECT_EQ(present, 0);
    // Revert All must also restore the edges and the Workspace tab, besides removing patches and
    // masks.
    EXPECT_TRUE(edgesShown);
    EXPECT_EQ(tab, int(ImageView::Workspace));
}

TEST_F(MainWindowActionsTest, WorkspaceSettingsAnnouncesOnlyAnAcceptedDialog)
{
    QList<int> emitted;
    KsApp::setStartUpHook([&](QWidget* window) {
        int count = 0;
        QObject counting;
        QObject::connect(mainWindow(), &KsMainWindow::preferencesChanged, &counting, [&] { ++count; });
        for (bool accept : {false, true}) {
            // Queued before trigger, so it fires inside the dialog's own event loop, where
            // activeModalWidget returns the open dialog.
            QTimer::singleShot(0, [accept] {
                auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                if (!dialog)
                    return;
                if (accept)
                    dialog->accept();
                else
                    dialog->reject();
            });
            // exec blocks inside trigger until the timer closes the dialog. The count read next
            // therefore includes any signal the dialog caused.
            action("&Workspace Settings...")->trigger();
            emitted << count;
        }
        closeSoon(window);
    });
    EXPECT_EQ(runMain({"kestrine3"}), 0);
    // The rejected dialog emits nothing. The accepted one emits preferencesChanged once.
    EXPECT_EQ(emitted, (QList<int>{0, 1}));
}

// "Restore from Last Session" turned on keeps at once what an exit would then keep: a run ended
// afterwards by a signal leaves the settings a normal exit leaves.
TEST_F(MainWindowActionsTest, RestoreFromLastSessionTurnedOnKeepsTheChosenValuesAtOnce)
{
    QString chosen;
    QVariantMap onDisk;
    KsApp::setStartUpHook([&](QWidget* window) {
        QComboBox* width = mainWindow()->blendingWindow()->blendOptions()->widthCombo();
        // Picks the last width, which is the choice furthest from any default at the start of the
        // list.
        width->setCurrentIndex(width->count() - 1);
        // setCurrentIndex does not emit activated, so the signal is raised by hand, the way a
        // user's pick would raise it.
        emit width->activated(width->currentIndex());
        chosen = width->currentText();
        // Queued before trigger, so it runs inside the modal dialog. It ticks the radio button by
        // its text and then accepts.
        QTimer::singleShot(0, [] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            for (QRadioButton* choice : dialog->findChildren<QRadioButton*>())
                if (choice->text() == QStringLiteral("Restore from Last Session"))
                    choice->setChecked(true);
            dialog->accept();
        });
        action("&Workspace Settings...")->trigger();
        // Read while the window is still open. The values must already be on disk before any exit
        // could write them.
        onDisk = testsupport::settingsOnDisk();
        closeSoon(window);
    });
    EXPECT_EQ(runMain({"kestrine3"}), 0);
    // The preference is stored as true, together with the blend width chosen above.
    EXPECT_EQ(onDisk.value("Preferences/PersistOptions").toBool(), true);
    EXPECT_EQ(onDisk.value("BlendingOptions/BlendMaskWidth").toString(), chosen);
}

TEST_F(MainWindowActionsTest, HomePageOpensTheDistributorsAddress)
{
    QList<QUrl> opened;
    QString expected;
    KsApp::setStartUpHook([&](QWidget* window) {
        // The catcher is a local object, so it gathers only the URLs opened while the hook runs.
        testsupport::UrlCatcher catcher;
        expected = KsApp::distributorBaseUrl();
        action("Home Page")->trigger();
        opened = catcher.urls();
        closeSoon(window);
    });
    EXPECT_EQ(runMain({"kestrine3"}), 0);
    // Exactly one URL must be opened for one trigger.
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first(), QUrl(expected));
    // The distributor's base address is plain http, and the test relies on that prefix.
    EXPECT_TRUE(expected.startsWith(QStringLiteral("http://")));
}

TEST_F(MainWindowActionsTest, WithoutABrowserTheWebCommandsGiveTheAddressToCopy)
{
    // The offscreen platform starts no browser.
    ScriptedPrompt prompt;
    QStringList addresses;
    KsApp::setStartUpHook([&](QWidget* window) {
        addresses << KsApp::helpUrl() + QStringLiteral("/About_Kestrine.htm") << KsApp::tutorialsUrl()
                  << KsApp::distributorBaseUrl() << KsApp::updateCheckUrl();
        // Each action is triggered in the same order as the addresses gathered above, so message i
        // matches address i.
        for (const char* text : {"Kestrine 3 &Help", "&Tutorials", "Home Page", "&Check for Updates"}) {
            QAction* command = action(QString::fromLatin1(text));
            ASSERT_NE(command, nullptr) << text;
            command->trigger();
        }
        closeSoon(window);
    });
    EXPECT_EQ(runMain({"kestrine3"}), 0);
    // One warning for each of the four web commands.
    ASSERT_EQ(prompt.messages().size(), 4);
    for (int i = 0; i < 4; ++i) {
        const Prompt::Message& message = prompt.messages().at(i);
        EXPECT_EQ(message.kind, Prompt::Warning);
        EXPECT_EQ(message.title, QStringLiteral("Kestrine 3 - No Web Browser"));
        // The address is looked for in its display form with HTML escaping, the same way it
        // appears in the rich-text message.
        EXPECT_TRUE(message.text.contains(QUrl(addresses.at(i)).toDisplayString().toHtmlEscaped()))
            << message.text.toStdString();
        // The text must be selectable so the user can copy the address.
        EXPECT_TRUE(message.selectableText);
    }
}

TEST_F(MainWindowActionsTest, WithoutABrowserLatestNewsGivesTheAddressToCopy)
{
    // The offscreen platform starts no browser.
    ScriptedPrompt prompt;
    QString address;
    KsApp::setStartUpHook([&](QWidget* window) {
        // The news address is read inside the hook, while KsApp exists.
        address = KsApp::newsUrl();
        QAction* news = action(QStringLiteral("Latest &News"));
        ASSERT_NE(news, nullptr);
        news->trigger();
        closeSoon(window);
    });
    EXPECT_EQ(runMain({"kestrine3"}), 0);
    ASSERT_EQ(prompt.messages().size(), 1);
    const Prompt::Message& message = prompt.messages().first();
    EXPECT_EQ(message.kind, Prompt::Warning);
    EXPECT_EQ(message.title, QStringLiteral("Kestrine 3 - No Web Browser"));
    // The same display form and escaping are used as for the other web commands.
    EXPECT_TRUE(message.text.contains(QUrl(address).toDisplayString().toHtmlEscaped())) << message.text.toStdString();
    EXPECT_TRUE(message.selectableText);
}

// ---- Save and Apply in a host launch ------------------------------------------------------------

// The document as the host's launch sets it up: the handed-over images, analysed, with a Keep
// stroke on the cat and a Delete stroke on the background.
void paintHandedOverPhoto()
{
    // Opens the images handed over in memory. The analysis runs before the strokes here.
    ASSERT_TRUE(openHandedOverImage());
    ASSERT_TRUE(analyse());
    keepAndDeleteStrokes();
}

TEST_F(MainWindowActionsTest, ControlSMakesTheCutOutClosesAndHandsItBack)
{
    PhotoHandOver handOver;
    int cutOuts = -1;
    bool fixedWholeImage = false;
    bool stayedForTheEngine = false;
    KsApp::setStartUpHook([&](QWidget* window) {
        paintHandedOverPhoto();
        // Deferred to the event loop, so the hook returns and the key press happens in the running
        // window, as a user's would.
        QTimer::singleShot(0, window, [&] {
            QPointer<KsMainWindow> main = mainWindow();
            pressKey(Qt::Key_S, Qt::ControlModifier);
            cutOuts = 0;
            // The running command is added at the front of the queue, so a cut-out that has
            // already started is still counted.
            QList<DravikCommand*> commands = worker()->queue();
            commands.prepend(worker()->currentCommand());
            for (DravikCommand* command : commands) {
                if (auto* cutOut = qobject_cast<DvCmdGenerateMask*>(command)) {
                    ++cutOuts;
                    // The cut-out must be uncancellable and must cover the whole image.
                    fixedWholeImage = cutOut->uncancellable() && cutOut->isWholeImage();
                }
            }
            // Right after the key, the window is still visible. It waits for the engine before it
            // closes.
            stayedForTheEngine = main && main->isVisible();
        });
    });
    EXPECT_EQ(handOver.run(), int(HandBackApply));
    // Ctrl+S submits exactly one cut-out command.
    EXPECT_EQ(cutOuts, 1);
    EXPECT_TRUE(fixedWholeImage);
    EXPECT_TRUE(stayedForTheEngine);
    const QImage result = handOver.result();
    // The Keep probe comes back fully opaque and the Delete probe fully transparent.
    EXPECT_EQ(qAlpha(result.pixel(keepProbe.toPoint())), 255);
    EXPECT_EQ(qAlpha(result.pixel(deleteProbe.toPoint())), 0);
}

// The host widens an 8-bit layer to its 16 bits so that an opaque alpha is 32767: read as 255 at
// 8 bits, the layer is shown and marked as opaque, and the host gets it back cut out as the
// 8-bit layer would be, not as it handed it over.
TEST_F(MainWindowActionsTest, ControlSCutsOutASixteenBitLayerWhoseOpaqueAlphaIsTheHostsWidening)
{
    // The true argument asks for the handed-over layer with 16-bit samples.
    PhotoHandOver handOver(true);
    KsApp::setStartUpHook([&](QWidget* window) {
        paintHandedOverPhoto();
        // Deferred like the eight-bit case, so the save happens from the running event loop.
        QTimer::singleShot(0, window, [] { pressKey(Qt::Key_S, Qt::ControlModifier); });
    });
    EXPECT_EQ(handOver.run(), int(HandBackApply));
    // Sample 3 is the alpha channel read from the 16-bit result. The test expects 32768 under the
    // Keep stroke and 0 under the Delete stroke.
    EXPECT_EQ(handOver.resultSample(keepProbe.toPoint(), 3), 32768);
    EXPECT_EQ(handOver.resultSample(deleteProbe.toPoint(), 3), 0);
}

TEST_F(MainWindowActionsTest, WithoutChangesSinceTheLastCutOutControlSClosesAtOnce)
{
    PhotoHandOver handOver;
    int queued = -1;
    bool closed = false;
    KsApp::setStartUpHook([&](QWidget* window) {
        paintHandedOverPhoto();
        // Makes the cut-out before the save, so nothing has changed since the last cut-out.
        GmModel::instance()->generateMaskSlot();
        ASSERT_TRUE(engineIdle());
        // Equal stamps mean no change since the cut-out. This is the condition under which Save
        // and Apply should not make another one.
        ASSERT_EQ(DvCmdGenerateMask::cutoutStamp(), worker()->changeCounter());
        QTimer::singleShot(0, window, [&] {
            QObject watching;
            int submitted = 0;
            // Counts cut-outs that start as well as those queued, so one that began at once is not
            // missed.
            QObject::connect(worker(), &DravikThread::commandStarted, &watching, [&](DravikCommand* command) {
                if (qobject_cast<DvCmdGenerateMask*>(command))
                    ++submitted;
            });
            QPointer<KsMainWindow> main = mainWindow();
            pressKey(Qt::Key_S, Qt::ControlModifier);
            // Starts from the started count and adds the queued cut-outs, and both must come to 0.
            queued = submitted;
            for (DravikCommand* command : worker()->queue())
                if (qobject_cast<DvCmdGenerateMask*>(command))
                    ++queued;
            // Any of gone, hidden or disabled counts as closing, since the window may be in any of
            // these states right after the key.
            closed = !main || !main->isVisible() || !main->isEnabled();
        });
    });
    EXPECT_EQ(handOver.run(), int(HandBackApply));
    // No cut-out is made, because the one made earlier is still current.
    EXPECT_EQ(queued, 0);
    EXPECT_TRUE(closed);
}

TEST_F(MainWindowActionsTest, ALibraryDeathBeforeTheCutOutHandsBackNothing)
{
    ScriptedPrompt prompt;
    PhotoHandOver handOver;
    bool applied = false;
    std::atomic<bool> release{false};
    DvLibrary* engine = nullptr;
    KsApp::setStartUpHook([&](QWidget* window) {
        paintHandedOverPhoto();
        engine = GmModel::instance()->library();
        QTimer::singleShot(0, window, [&] {
            // The hold keeps the worker busy, so the dead-library result and the save both wait
            // behind it.
            worker()->submit(new testsupport::HoldCommand(&release));
            // Submitted uncancellable, so the result code is delivered even if the save cancels
            // the commands that are still queued.
            worker()->submit(new CodeCommand(DvLibraryDead), DravikThread::SubmitUncancellable);
            // Called while the worker is still held, so the save is requested before the library
            // is reported dead.
            mainWindow()->saveAndApplySlot();
            // Different stamps mean no cut-out is current at this point, which is true only if the
            // save had nothing cut out yet.
            applied = worker()->changeCounter() != DvCmdGenerateMask::cutoutStamp();
            // Releasing lets the held command finish, and then the dead-library code reaches the
            // worker.
            release = true;
        });
    });
    // When the library dies before the cut-out, the launch hands back nothing.
    EXPECT_EQ(handOver.run(), int(HandBackNothing));
    EXPECT_TRUE(applied);
    // The engine never wrote the cut-out.
    EXPECT_EQ(handOver.result(), handOver.photo());
    // Only the worker took the engine for dead: its sessions, which nothing may end after the
    // fault, go here rather than with the process.
    ASSERT_NE(engine, nullptr);
    // The engine captured in the hook can still be finished here, and it reports DvOk.
    EXPECT_EQ(DvFinish(engine), DvOk);
}

} // namespace
