// The main window's screen modes, Tab panel hiding, stored layout and view slots, run through
// the program's own main in this process. Each case runs in its own process with fresh
// temporary and settings folders; the offscreen screen is 800 x 600.

#include "canvas/GmZoomWidget.h"
#include "canvas/ImageView.h"
#include "canvas/KsWorkspace.h"
#include "colour/ColourWorkspace.h"
#include "document/EDOs.h"
#include "document/GmModel.h"
#include "document/KsSourceImage.h"
#include "document/SegmentationStuff.h"
#include "panels/Browser.h"
#include "panels/GmSubWindow.h"
#include "panels/ImageBlendingWindow.h"
#include "panels/ImageEdgeFinder.h"
#include "panels/KeptOnScreen.h"
#include "panels/NavigatorWindow.h"
#include "panels/RegionalProperties.h"
#include "panels/TipWindow.h"
#include "panels/ToolPalette.h"
#include "panels/ViewOptions.h"
#include "shell/BackgroundPicker.h"
#include "shell/FileHandler.h"
#include "shell/Identity.h"
#include "shell/KsApp.h"
#include "shell/KsMainWindow.h"
#include "tools/NoTool.h"

#include "GeometryRecord.h"
#include "MainWindowRun.h"
#include "ProgramRun.h"
#include "RunLog.h"
#include "ScriptedPrompt.h"
#include "SettingsOnDisk.h"
#include "UrlCatcher.h"
#include "Wait.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSettings>
#include <QSignalMapper>
#include <QTemporaryDir>
#include <QToolBar>

#include <gtest/gtest.h>

#include <iterator>
#include <ostream>

using testsupport::chelseaPath;
using testsupport::closeSoon;
using testsupport::engineIdle;
using testsupport::mainWindow;
using testsupport::openPhoto;
using testsupport::runLogHas;
using testsupport::runMain;
using testsupport::ScriptedPrompt;
using testsupport::waitUntil;

// Lets gtest print a QRect as "(x, y, w x h)" in failure messages, both for the EXPECT_EQ checks
// on rectangles and for the ::testing::PrintToString calls in the messages further down.
inline void PrintTo(const QRect& r, std::ostream* out)
{
    *out << "(" << r.x() << ", " << r.y() << ", " << r.width() << " x " << r.height() << ")";
}

// The same for QPoint, so that a failed comparison of places, such as the default Navigator place
// or the place of a panel whose record held no place, reads as "(x, y)".
inline void PrintTo(const QPoint& p, std::ostream* out)
{
    *out << "(" << p.x() << ", " << p.y() << ")";
}

namespace {

// A plain grey photo of the size in the folder; empty when it could not be written.
QString grayPhoto(const QTemporaryDir& folder, const QSize& size)
{
    // The file name is fixed, so two calls with the same folder write to the same file and the
    // second photo replaces the first.
    const QString path = folder.filePath(QStringLiteral("large.png"));
    // RGB32 has no alpha channel, so the saved PNG is an opaque photo of exactly the given size,
    // such as 3000 x 2000 for the large-photo cases.
    QImage photo(size, QImage::Format_RGB32);
    photo.fill(Qt::gray);
    // Both a folder that could not be made and a failed save give the empty string, and callers
    // ASSERT on that before the program runs, so no run starts with a path that holds no image.
    return folder.isValid() && photo.save(path) ? path : QString();
}

// The primary screen's area with any reserved parts taken off, the area that the window, the
// palette and the panels are all checked against.
QRect screenArea()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

// Gives the index in the screen-mode group of the checked entry, or -1 when none is checked. The
// tests compare it with screenMode(), which relies on the group's entries being in mode order:
// entry 2 chooses mode 2 further down.
int checkedScreenMode(const KsMainWindow* window)
{
    const QList<QAction*> modes = window->screenModeGroup()->actions();
    for (int i = 0; i < modes.size(); ++i)
        if (modes.at(i)->isChecked())
            return i;
    return -1;
}

// Only looks at the widget's own actions, not at the entries of its menus. The match is on the
// exact text, mnemonic "&" included, so "Kestrine 3 &Help" must be spelled as the action has it.
// Returns nullptr when nothing matches.
QAction* actionNamed(const QWidget* widget, const QString& text)
{
    for (QAction* action : widget->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

// Sends a press with no release, and sendEvent delivers it at once, so whatever the target does
// with the key is finished when this returns and the state can be read straight after it. The
// target gets the event directly, whatever has the keyboard focus.
void pressOn(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(target, &press);
}

// The panels the Tab key hides: their own visibility, and the palette and the tool bar.
struct Shown {
    bool toolBar;
    bool palette;
    // True as soon as one sub-window is visible, so false means every panel is hidden.
    bool anyPanel;
};

Shown shown(const KsMainWindow* window)
{
    bool anyPanel = false;
    // ORs the visibility of every sub-window the window lists; with an empty list anyPanel stays
    // false.
    for (const GmSubWindow* panel : window->subWindows())
        anyPanel = anyPanel || panel->isVisible();
    // Brace order matches the field order: tool bar, palette, then the panels.
    return {window->optionsToolBar()->isVisible(), window->toolPalette()->isVisible(), anyPanel};
}

// Runs the program without an image, the body once the window is up.
int runWindow(const std::function<void(KsMainWindow*)>& body)
{
    // The hook gets the program's window once it is up, so the body's checks run inside the
    // program's own event loop. closeSoon then ends that loop, which lets runMain return. The body
    // is captured by copy, so the std::function passed in need not outlive this call.
    KsApp::setStartUpHook([body](QWidget* window) {
        body(static_cast<KsMainWindow*>(window));
        closeSoon(window);
    });
    // Only the program name is passed, so no image opens. The exit code comes back for each test
    // to expect 0.
    return runMain({"kestrine3"});
}

class MainWindowLayoutTest : public ::testing::Test {
protected:
    // The hook holds a copy of the last body, and most bodies capture the test's locals by
    // reference. Clearing it after each case leaves nothing that could reach those locals once the
    // test has ended.
    void TearDown() override { KsApp::setStartUpHook(nullptr); }
};

} // namespace

TEST_F(MainWindowLayoutTest, TheFirstStartIsMaximisedStandardWithTheMainPanelsAndDefaultPlaces)
{
    // The program's own settings, also before its start has named them.
    QSettings(organizationName(), applicationName()).remove(QStringLiteral("PersistVersion"));
    // Set inside the body, so that a run that never reached the window fails here instead of
    // passing with none of its checks made.
    bool ran = false;
    EXPECT_EQ(runWindow([&](KsMainWindow* window) {
                  ran = true;
                  EXPECT_TRUE(window->isVisible());
                  EXPECT_TRUE(window->isMaximized());
                  EXPECT_EQ(window->screenMode(), 0);
                  EXPECT_EQ(checkedScreenMode(window), 0);
                  EXPECT_TRUE(window->menuBar()->isVisible());
                  // A rectangle centred on the 800 x 600 screen: 80 + 640 + 80 = 800 across and 60
                  // + 480 + 60 = 600 down.
                  EXPECT_EQ(window->rememberedNormalGeometry(), QRect(80, 60, 640, 480));
                  for (GmSubWindow* panel :
                       {static_cast<GmSubWindow*>(window->navigatorWindow()), static_cast<GmSubWindow*>(window->edgeFinder()),
                        static_cast<GmSubWindow*>(window->blendingWindow()), static_cast<GmSubWindow*>(window->tipWindow())}) {
                      // Each of the four main panels is shown, is not a window of its own, and
                      // sits in the dock column. Its object name goes with each failure to tell
                      // them apart.
                      EXPECT_TRUE(panel->isUserVisible()) << qPrintable(panel->objectName());
                      EXPECT_FALSE(panel->isWindow()) << qPrintable(panel->objectName());
                      EXPECT_EQ(panel->parentWidget(), window->dockColumn()) << qPrintable(panel->objectName());
                  }
                  EXPECT_TRUE(window->dockColumn()->isVisible());
                  EXPECT_FALSE(window->toolPalette()->isFloating());
                  EXPECT_EQ(window->dockWidgetArea(window->toolPalette()), Qt::LeftDockWidgetArea);

                  // The default places come with the zero-delay timer.
                  ASSERT_TRUE(waitUntil([window] { return window->toolPalette()->state().position != QPoint(-1, -1); }));
                  // The top line sits 12 pixels below the tool bar as it was then.
                  const int topLine = window->toolPalette()->state().position.y();
                  // Only a lower bound, because the tool bar's height at that moment is not known
                  // here: the top line is at least 12 pixels below the top of the area.
                  EXPECT_GE(topLine, screenArea().top() + 12);
                  EXPECT_EQ(window->toolPalette()->state().position.x(), screenArea().left() + 8);
                  int columnWidth = 0;
                  for (GmSubWindow* panel :
                       {static_cast<GmSubWindow*>(window->navigatorWindow()), static_cast<GmSubWindow*>(window->edgeFinder()),
                        static_cast<GmSubWindow*>(window->blendingWindow()), static_cast<GmSubWindow*>(window->tipWindow())})
                      columnWidth = std::max(columnWidth, panel->sizeHint().width());
                  // The column's left edge is 26 pixels in from the area's right edge, less the
                  // column width. With a widest hint of 250 on an area from 0 to 799
                  // (QRect::right() is left + width - 1), that gives x = 799 - 26 - 250 = 523.
                  EXPECT_EQ(window->navigatorWindow()->defaultPosition(),
                            QPoint(screenArea().right() - 26 - columnWidth, topLine));
                  EXPECT_EQ(window->navigatorWindow()->defaultSize().width(), columnWidth);
                  // Each panel's place starts below the one before it, or in a column further left.
                  const QPoint edge = window->edgeFinder()->defaultPosition();
                  // The Edge Finder either stacks below the Navigator's top line or wraps into a
                  // column further left when there is no room below.
                  EXPECT_TRUE(edge.y() > topLine || edge.x() < window->navigatorWindow()->defaultPosition().x());
                  // The colour workspace beside the palette, at the top line.
                  EXPECT_EQ(window->colourWorkspace()->defaultPosition().y(), topLine);
                  // Strictly right of the palette's left edge at left + 8, that is, beside the
                  // palette rather than over it.
                  EXPECT_GT(window->colourWorkspace()->defaultPosition().x(), screenArea().left() + 8);
              }),
              0);
    EXPECT_TRUE(ran);
}

TEST_F(MainWindowLayoutTest, TheFKeyCyclesTheThreeScreenModes)
{
    EXPECT_EQ(runWindow([](KsMainWindow* window) {
                  // Looked up by its text among the window's actions, so renaming the action
                  // breaks this lookup before anything else.
                  QAction* toggle = actionNamed(window, QStringLiteral("Toggle Screen Mode"));
                  ASSERT_NE(toggle, nullptr);
                  // A single unmodified F.
                  EXPECT_EQ(toggle->shortcut(), QKeySequence(QStringLiteral("F")));
                  // The place the window takes out of the maximised state, on the screen.
                  const QRect normal = window->normalGeometry();

                  // Mode 1, Full Screen with Menu: frameless, neither maximised nor full screen in
                  // Qt's sense, and the menu bar stays.
                  toggle->trigger();
                  EXPECT_EQ(window->screenMode(), 1);
                  EXPECT_EQ(checkedScreenMode(window), 1);
                  EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
                  EXPECT_FALSE(window->isMaximized());
                  EXPECT_FALSE(window->isFullScreen());
                  EXPECT_TRUE(window->menuBar()->isVisible());
                  // The whole available area, from its corner (the window may not shrink below its
                  // minimum size).
                  EXPECT_EQ(window->geometry().topLeft(), screenArea().topLeft());
                  // The palette and the docked panels float.
                  EXPECT_TRUE(window->toolPalette()->isFloating());
                  EXPECT_TRUE(window->navigatorWindow()->isWindow());
                  EXPECT_TRUE(window->isVisible());

                  // Mode 2 is Qt's full screen: the menu bar is hidden and the frameless flag from
                  // mode 1 has been cleared again.
                  toggle->trigger();
                  EXPECT_EQ(window->screenMode(), 2);
                  EXPECT_EQ(checkedScreenMode(window), 2);
                  EXPECT_TRUE(window->isFullScreen());
                  EXPECT_FALSE(window->menuBar()->isVisible());
                  EXPECT_FALSE(window->windowFlags() & Qt::FramelessWindowHint);
                  // The way back is in the tip window.
                  EXPECT_TRUE(window->tipWindow()->browser()->toPlainText().contains(QStringLiteral("Full Screen Mode")));

                  // A third press wraps 2 back to 0, so the cycle is 0, 1, 2, 0. Standard mode is
                  // maximised again and the palette and panels are docked once more.
                  toggle->trigger();
                  EXPECT_EQ(window->screenMode(), 0);
                  EXPECT_EQ(checkedScreenMode(window), 0);
                  EXPECT_FALSE(window->isFullScreen());
                  EXPECT_TRUE(window->isMaximized());
                  EXPECT_TRUE(window->menuBar()->isVisible());
                  // Only the corner is compared: the window may have been grown to its minimum
                  // size, but the remembered place must be the one from before mode 1.
                  EXPECT_EQ(window->rememberedNormalGeometry().topLeft(), normal.topLeft());
                  EXPECT_FALSE(window->toolPalette()->isFloating());
                  EXPECT_FALSE(window->navigatorWindow()->isWindow());
                  EXPECT_TRUE(window->navigatorWindow()->isVisible());

                  // The menu's entries choose a mode directly.
                  window->screenModeGroup()->actions().at(2)->trigger();
                  EXPECT_EQ(window->screenMode(), 2);
                  window->screenModeGroup()->actions().at(0)->trigger();
                  EXPECT_EQ(window->screenMode(), 0);
              }),
              0);
}

TEST_F(MainWindowLayoutTest, TabAndShiftTabHideThePanelsAndTheSameKeyShowsThemAgain)
{
    EXPECT_EQ(runWindow([](KsMainWindow* window) {
                  QWidget* canvas = window->imageView()->canvas();
                  // All three must be shown to begin with, or the hidden states checked below
                  // would prove nothing.
                  ASSERT_TRUE(shown(window).anyPanel && shown(window).palette && shown(window).toolBar);

                  // State 1 hides all three. The keys go in turn to the canvas, the image view and
                  // its workspace, and each of them reaches the window's Tab handling.
                  pressOn(canvas, Qt::Key_Tab);
                  EXPECT_EQ(window->tabHideState(), 1);
                  EXPECT_FALSE(shown(window).toolBar);
                  EXPECT_FALSE(shown(window).palette);
                  EXPECT_FALSE(shown(window).anyPanel);
                  // Tab from state 1 goes back to 0 and shows all three again.
                  pressOn(canvas, Qt::Key_Tab);
                  EXPECT_EQ(window->tabHideState(), 0);
                  EXPECT_TRUE(shown(window).toolBar && shown(window).palette && shown(window).anyPanel);

                  // Tab, then Shift+Tab: the tool bar and the palette come back, the panels stay away.
                  pressOn(window->imageView(), Qt::Key_Tab);
                  // Qt reports Shift+Tab as Key_Backtab. From state 1 it goes to state 2: the tool
                  // bar and the palette are shown, the panels stay hidden.
                  pressOn(window->imageView()->workspace(), Qt::Key_Backtab, Qt::ShiftModifier);
                  EXPECT_EQ(window->tabHideState(), 2);
                  EXPECT_TRUE(shown(window).toolBar);
                  EXPECT_TRUE(shown(window).palette);
                  EXPECT_FALSE(shown(window).anyPanel);
                  // Tab from state 2 goes to state 1 (all hidden), and a second Tab goes to 0.
                  pressOn(canvas, Qt::Key_Tab);
                  EXPECT_EQ(window->tabHideState(), 1);
                  pressOn(canvas, Qt::Key_Tab);
                  EXPECT_EQ(window->tabHideState(), 0);

                  // Shift+Tab also goes straight from 0 to 2, and a second Shift+Tab from 2 back
                  // to 0. The transitions covered are 0 to 1, 1 to 0, 1 to 2, 2 to 1, 0 to 2 and 2
                  // to 0.
                  pressOn(canvas, Qt::Key_Backtab, Qt::ShiftModifier);
                  EXPECT_EQ(window->tabHideState(), 2);
                  EXPECT_FALSE(shown(window).anyPanel);
                  pressOn(canvas, Qt::Key_Backtab, Qt::ShiftModifier);
                  EXPECT_EQ(window->tabHideState(), 0);
                  EXPECT_TRUE(shown(window).toolBar && shown(window).palette && shown(window).anyPanel);

                  // A panel the user had closed stays closed when the panels come back.
                  window->blendingWindow()->closeViewSlot();
                  pressOn(canvas, Qt::Key_Tab);
                  pressOn(canvas, Qt::Key_Tab);
                  EXPECT_FALSE(window->blendingWindow()->isVisible());
                  EXPECT_TRUE(window->navigatorWindow()->isVisible());
              }),
              0);
}

TEST_F(MainWindowLayoutTest, CloseAndReopenRestoreTheModeTheGeometryAndThePanels)
{
    QByteArray navigatorBlob;
    QRect normal;
    EXPECT_EQ(runWindow([&](KsMainWindow* window) {
                  // Back in Standard mode first, so that showNormal and setGeometry act on an
                  // ordinary framed window and set the place that mode keeps.
                  window->setScreenModeNormalSlot();
                  window->showNormal();
                  window->setGeometry(QRect(50, 40, 500, 400));
                  // As large as the window's minimum size allows on the small test screen.
                  normal = window->normalGeometry();
                  EXPECT_EQ(normal.topLeft(), QPoint(50, 40));
                  // The Edge Finder is closed by the user, so its stored record should start with
                  // 0.
                  window->edgeFinder()->closeViewSlot();
                  // Tab has hidden the tool bar and the palette: the stored layout has them shown.
                  pressOn(window->imageView(), Qt::Key_Tab);
                  // The mode is changed last, so the run ends and saves its layout in Full Screen
                  // with Menu.
                  window->setScreenModeFullWithMenuSlot();
              }),
              0);
    // Read after the run has ended, so this is what the program wrote while closing its window.
    QSettings settings(organizationName(), applicationName());
    // Version 2 is the layout version this program writes; a stored version 1 is ignored by a
    // later case.
    EXPECT_EQ(settings.value(QStringLiteral("PersistVersion")).toInt(), 2);
    EXPECT_EQ(settings.value(QStringLiteral("UI/ScreenMode")).toInt(), 1);
    // Not maximised, because the window was shown normal before the mode changed.
    EXPECT_FALSE(settings.value(QStringLiteral("UI/Maximized")).toBool());
    // Saved in Full Screen with Menu: the geometry Standard mode last had.
    EXPECT_EQ(settings.value(QStringLiteral("UI/NormalGeometry")).toRect(), normal);
    // Panels are stored under keys of their own in UI/SubWindows. The first byte is 1 for the
    // Navigator, which was shown, and 0 for the Edge Finder, which was closed.
    navigatorBlob = settings.value(QStringLiteral("UI/SubWindows/navigatorWindow_")).toByteArray();
    ASSERT_GE(navigatorBlob.size(), 1);
    EXPECT_EQ(navigatorBlob.at(0), 1);
    EXPECT_EQ(settings.value(QStringLiteral("UI/SubWindows/DockWidget: Edge Finding")).toByteArray().left(1),
              QByteArray(1, '\0'));
    // The window's own geometry, its child state and the remaining panels' records are all
    // written, though this test does not look inside them.
    for (const char* key : {"UI/Geometry", "UI/ChildState", "UI/SubWindows/DockWidget: Tools",
                            "UI/SubWindows/tipWindow_", "UI/SubWindows/DockWidget: Edge Blending"})
        EXPECT_FALSE(settings.value(QLatin1String(key)).toByteArray().isEmpty()) << key;

    // A second run in the same settings folder reads back what the first wrote.
    EXPECT_EQ(runWindow([&](KsMainWindow* window) {
                  // The stored mode comes back with its frameless flag and its checked menu entry.
                  EXPECT_EQ(window->screenMode(), 1);
                  EXPECT_EQ(checkedScreenMode(window), 1);
                  EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
                  EXPECT_FALSE(window->rememberedMaximized());
                  EXPECT_EQ(window->rememberedNormalGeometry(), normal);
                  // Shown, although Tab had hidden both when the first run saved, so the Tab state
                  // is not part of the stored layout.
                  EXPECT_TRUE(window->optionsToolBar()->isVisible());
                  EXPECT_TRUE(window->toolPalette()->isVisible());
                  EXPECT_TRUE(window->navigatorWindow()->isUserVisible());
                  // The Navigator floats because mode 1 floats the panels, and the Edge Finder
                  // stays closed as stored.
                  EXPECT_TRUE(window->navigatorWindow()->isWindow());
                  EXPECT_FALSE(window->edgeFinder()->isUserVisible());
                  EXPECT_FALSE(window->edgeFinder()->isVisible());

                  // Back in Standard mode: the stored window, not maximised.
                  window->setScreenModeNormalSlot();
                  EXPECT_FALSE(window->isMaximized());
                  EXPECT_EQ(window->rememberedNormalGeometry(), normal);
                  EXPECT_FALSE(window->navigatorWindow()->isWindow());
              }),
              0);
}

// The mode the user chooses is on disk at once: after a run ended by a signal or a crash, even
// one that never wrote a layout, the next comes back in it.
TEST_F(MainWindowLayoutTest, AChosenScreenModeIsOnDiskAtOnceAndTheNextRunComesBackInIt)
{
    QVariantMap leftOnDisk;
    EXPECT_EQ(runWindow([&](KsMainWindow* window) {
                  // The trigger is not checked for null here. The first ASSERT_EQ leaves the body
                  // if the mode did not change.
                  actionNamed(window, QStringLiteral("Toggle Screen Mode"))->trigger();
                  ASSERT_EQ(window->screenMode(), 1);
                  // Snapshot of the settings file as it is right after the change and before
                  // closing writes the full layout.
                  leftOnDisk = testsupport::settingsOnDisk();
              }),
              0);
    {
        QSettings settings(organizationName(), applicationName());
        // Only the snapshot is put back. This stands for a run that ended before it could save its
        // layout, so only what the mode change itself wrote is on disk.
        settings.clear();
        for (auto it = leftOnDisk.cbegin(); it != leftOnDisk.cend(); ++it)
            settings.setValue(it.key(), it.value());
    }

    EXPECT_EQ(runWindow([](KsMainWindow* window) {
                  EXPECT_EQ(window->screenMode(), 1);
                  EXPECT_EQ(checkedScreenMode(window), 1);
                  // The palette floats, so the restored mode 1 brings its floating layout with it
                  // and not only its number.
                  EXPECT_TRUE(window->toolPalette()->isFloating());
              }),
              0);
}

TEST_F(MainWindowLayoutTest, ALayoutOfAnotherVersionGivesTheDefaultLayout)
{
    {
        QSettings settings(organizationName(), applicationName());
        // A record of version 1: every value below would differ from the default, so any of them
        // read would show in the checks.
        settings.setValue(QStringLiteral("PersistVersion"), 1);
        settings.setValue(QStringLiteral("UI/ScreenMode"), 2);
        settings.setValue(QStringLiteral("UI/Maximized"), false);
        settings.setValue(QStringLiteral("UI/NormalGeometry"), QRect(10, 10, 300, 200));
        // A first byte of 0, which for version 2 would mean a closed Navigator.
        settings.setValue(QStringLiteral("UI/SubWindows/navigatorWindow_"), QByteArray(1, '\0'));
    }
    EXPECT_EQ(runWindow([](KsMainWindow* window) {
                  // Mode 0, maximised, with the default normal rectangle and a visible Navigator,
                  // which shows that every stored value was ignored.
                  EXPECT_EQ(window->screenMode(), 0);
                  EXPECT_TRUE(window->isMaximized());
                  EXPECT_EQ(window->rememberedNormalGeometry(), QRect(80, 60, 640, 480));
                  EXPECT_TRUE(window->navigatorWindow()->isUserVisible());
                  EXPECT_TRUE(window->menuBar()->isVisible());
              }),
              0);
}

TEST_F(MainWindowLayoutTest, AStoredGeometryIsKeptInsideTheScreen)
{
    // Two stored rectangles. The first is larger than the 800 x 600 area and starts above it, and
    // comes back at the area's corner. The second runs out past the right edge (700 + 200 = 900 >
    // 800) and the bottom (500 + 200 = 700 > 600), so it moves left by 100 to x 600 and up by 100
    // to y 400.
    for (const auto& [stored, expected] : {std::pair<QRect, QRect>{QRect(700, -50, 1000, 900), QRect(0, 0, 800, 600)},
                                           std::pair<QRect, QRect>{QRect(700, 500, 200, 200), QRect(600, 400, 200, 200)}}) {
        {
            QSettings settings(organizationName(), applicationName());
            // Cleared on each pass, because the run on the pass before saved its own layout when
            // it closed.
            settings.clear();
            settings.setValue(QStringLiteral("PersistVersion"), 2);
            settings.setValue(QStringLiteral("UI/ScreenMode"), 0);
            settings.setValue(QStringLiteral("UI/Maximized"), false);
            // Mode 0 and not maximised, so the window is shown at the stored normal geometry.
            settings.setValue(QStringLiteral("UI/NormalGeometry"), stored);
        }
        // The exact arithmetic is the layout rules' own test; here the window, which may not
        // shrink below its minimum size on the small test screen, comes back onto the screen.
        QRect frame;
        QRect area;
        EXPECT_EQ(runWindow([&](KsMainWindow* window) {
                      // The remembered value is the stored one unchanged; only the place the
                      // window is shown at is moved.
                      EXPECT_EQ(window->rememberedNormalGeometry(), stored);
                      // The frame geometry takes in the window frame, so the check covers the
                      // whole window as it appears on screen.
                      frame = window->frameGeometry();
                      area = screenArea();
                  }),
                  0);
        // The frame's corner may lie up to 2 pixels left of or above the area, and no further.
        EXPECT_TRUE(area.adjusted(-2, -2, 0, 0).contains(frame.topLeft())) << qPrintable(QStringLiteral("%1,%2").arg(frame.x()).arg(frame.y()));
        // At most the expected left edge: a window grown to its minimum size may sit further left
        // than 600, but never further right.
        EXPECT_LE(frame.left(), expected.left());
    }
}

// A Navigator record of bytes that hold no place, in Full Screen with Menu: the Navigator goes
// where a panel without a place of its own goes, at the top of the panel column, and the bytes
// are not kept.
TEST_F(MainWindowLayoutTest, APanelRecordHoldingNoPlaceCountsAsNone)
{
    const QString key = QStringLiteral("UI/SubWindows/navigatorWindow_");
    {
        QSettings settings(organizationName(), applicationName());
        settings.setValue(QStringLiteral("PersistVersion"), 2);
        settings.setValue(QStringLiteral("UI/ScreenMode"), 1);
        // A first byte of 1, the shown flag, followed by bytes that hold no place.
        settings.setValue(key, QByteArray("\1garbage bytes that are no record at all"));
    }
    QPoint place;
    QPoint columnPlace;
    EXPECT_EQ(runWindow([&](KsMainWindow* window) {
                  // The colour workspace's default place is (0, 0) until the default places are
                  // set, and the Navigator's fallback place is one of them.
                  ASSERT_TRUE(waitUntil([window] { return window->colourWorkspace()->defaultPosition() != QPoint(0, 0); }));
                  NavigatorWindow* navigator = window->navigatorWindow();
                  ASSERT_TRUE(navigator->isWindow());
                  ASSERT_TRUE(navigator->isVisible());
                  place = navigator->pos();
                  // The Navigator's default place is the top of the panel column, where a panel
                  // with no place of its own opens.
                  columnPlace = navigator->defaultPosition();
              }),
              0);
    EXPECT_EQ(place, columnPlace);
    // Not at (0, 0), which is where a panel would sit if its place had been read from the bad
    // bytes or never set.
    EXPECT_NE(place, QPoint(0, 0));
    const QByteArray kept = QSettings(organizationName(), applicationName()).value(key).toByteArray();
    // The closing save wrote a fresh record in place of the bad one. On failure the stored bytes
    // are printed in hex.
    EXPECT_FALSE(kept.contains("garbage")) << kept.toHex().constData();
}

// A settings file cut short before the panels' records: the main panels show as on a first
// start, in Standard mode and afloat; a panel the user had closed stays closed.
TEST_F(MainWindowLayoutTest, MainPanelsWhoseRecordsWereLostShowAsOnAFirstStart)
{
    // Run once in Standard mode and once in Full Screen with Menu, where the panels float.
    for (const int mode : {0, 1}) {
        {
            QSettings settings(organizationName(), applicationName());
            settings.clear();
            settings.setValue(QStringLiteral("PersistVersion"), 2);
            settings.setValue(QStringLiteral("UI/ScreenMode"), mode);
            // Only the Tip window has a record, with a first byte of 0, which means closed. Every
            // other panel's record is absent.
            settings.setValue(QStringLiteral("UI/SubWindows/tipWindow_"), QByteArray(1, '\0'));
        }
        QStringList hidden;
        bool tipShown = true;
        EXPECT_EQ(runWindow([&](KsMainWindow* window) {
                      // Collects the titles of any main panel that did not show, so a failure
                      // names them.
                      for (GmSubWindow* panel : {static_cast<GmSubWindow*>(window->navigatorWindow()),
                                                 static_cast<GmSubWindow*>(window->edgeFinder()),
                                                 static_cast<GmSubWindow*>(window->blendingWindow())})
                          if (!panel->isVisible())
                              hidden << panel->windowTitle();
                      tipShown = window->tipWindow()->isVisible();
                  }),
                  0);
        EXPECT_TRUE(hidden.isEmpty()) << "mode " << mode << ": " << qPrintable(hidden.join(QStringLiteral(", ")));
        // The Tip window's own record of a closed panel is honoured even though the other records
        // are absent.
        EXPECT_FALSE(tipShown) << "mode " << mode;
    }
}

// On a later start, as on the first, Color Workspace and Patch Properties open beside the docked
// palette, not over its buttons.
TEST_F(MainWindowLayoutTest, PanelsWithoutAPlaceOfTheirOwnOpenClearOfTheDockedPaletteOnALaterStart)
{
    // A first run that does nothing, so that the second one starts from a saved layout.
    EXPECT_EQ(runWindow([](KsMainWindow*) {}), 0);
    QRect palette;
    QMap<QString, QRect> opened;
    EXPECT_EQ(runWindow([&](KsMainWindow* window) {
                  ASSERT_EQ(window->screenMode(), 0);
                  ASSERT_FALSE(window->toolPalette()->isFloating());
                  ASSERT_TRUE(waitUntil([window] { return window->colourWorkspace()->defaultPosition() != QPoint(0, 0); }));
                  // The docked palette's rectangle in global coordinates, the same frame as the
                  // floating panels' frame geometry is in.
                  palette = QRect(window->toolPalette()->mapToGlobal(QPoint(0, 0)), window->toolPalette()->size());
                  for (GmSubWindow* panel :
                       {static_cast<GmSubWindow*>(window->colourWorkspace()), static_cast<GmSubWindow*>(window->patchProperties())}) {
                      // Opened as the user opens a panel, so each panel takes the place it would
                      // get from the menu.
                      panel->userShow();
                      opened.insert(panel->windowTitle(), panel->frameGeometry());
                  }
              }),
              0);
    // Two entries mean the two panels have different titles, so neither frame was overwritten in
    // the map.
    ASSERT_EQ(opened.size(), 2);
    for (auto panel = opened.cbegin(); panel != opened.cend(); ++panel)
        EXPECT_FALSE(panel.value().intersects(palette))
            << qPrintable(panel.key()) << " at " << ::testing::PrintToString(panel.value()) << ", the palette at "
            << ::testing::PrintToString(palette);
}

// Places kept on a screen twice as wide, at its right edge and low down, all of which are moved
// in to this one's bottom right corner: put together, they leave one another, every title bar
// and the palette uncovered, and the places on the larger screen are still the ones kept.
TEST_F(MainWindowLayoutTest, PanelsMovedInFromALargerScreenCoverNoneOfEachOtherNorThePalette)
{
    const int largerWidth = 1600;
    // All four places start at x 1290 on a 1600-wide screen, so their right edges at 1590 lie well
    // past this screen's right edge of 800, and the lower ones lie below its bottom as well.
    const QMap<QString, QRect> kept{{QStringLiteral("UI/SubWindows/navigatorWindow_"), QRect(1290, 100, 300, 250)},
                                    {QStringLiteral("UI/SubWindows/DockWidget: Edge Finding"), QRect(1290, 600, 300, 250)},
                                    {QStringLiteral("UI/SubWindows/DockWidget: Edge Blending"), QRect(1290, 900, 300, 100)},
                                    {QStringLiteral("UI/SubWindows/tipWindow_"), QRect(1290, 950, 300, 200)}};
    const QString paletteKey = QStringLiteral("UI/SubWindows/DockWidget: Tools");
    QByteArray paletteBlob;
    {
        QDataStream stream(&paletteBlob, QIODevice::WriteOnly);
        // Written with a fixed stream version, so the bytes can be compared as they stand after
        // the run.
        stream.setVersion(7);
        stream << QPoint(1500, 700) << true << false;
    }
    {
        QSettings settings(organizationName(), applicationName());
        settings.setValue(QStringLiteral("PersistVersion"), 2);
        settings.setValue(QStringLiteral("UI/ScreenMode"), 1);
        // Each record is a first byte of 1, the shown flag, followed by a geometry record made for
        // the 1600-wide screen.
        for (auto place = kept.cbegin(); place != kept.cend(); ++place)
            settings.setValue(place.key(), QByteArray(1, '\1') + testsupport::geometryRecord(place.value(), largerWidth));
        settings.setValue(paletteKey, paletteBlob);
    }
    QMap<QString, QRect> frames;
    QRect screen;
    EXPECT_EQ(runWindow([&](KsMainWindow* window) {
                  // Once the default places have come with the zero-delay timer.
                  ASSERT_TRUE(waitUntil([window] { return window->colourWorkspace()->defaultPosition() != QPoint(0, 0); }));
                  screen = screenArea();
                  // Mode 1 floats the palette, so its frame is compared with the panels' frames.
                  ASSERT_TRUE(window->toolPalette()->isFloating());
                  frames.insert(QStringLiteral("Tools"), window->toolPalette()->frameGeometry());
                  for (GmSubWindow* panel : window->subWindows()) {
                      if (!panel->isVisible())
                          continue;
                      // In Full Screen with Menu every shown panel must be a window of its own.
                      EXPECT_TRUE(panel->isWindow()) << qPrintable(panel->objectName());
                      frames.insert(panel->windowTitle(), panel->frameGeometry());
                  }
              }),
              0);
    // The palette and the four main panels; a sixth visible panel, or a title shared by two of
    // them, shows here.
    ASSERT_EQ(frames.size(), 5) << qPrintable(QStringList(frames.keys()).join(QStringLiteral(", ")));
    for (auto a = frames.cbegin(); a != frames.cend(); ++a) {
        EXPECT_TRUE(screen.contains(a.value())) << qPrintable(a.key()) << " at " << ::testing::PrintToString(a.value());
        // Starting at std::next(a) checks each pair once and never compares a frame with itself.
        for (auto b = std::next(a); b != frames.cend(); ++b)
            EXPECT_FALSE(a.value().intersects(b.value()))
                << qPrintable(a.key()) << " at " << ::testing::PrintToString(a.value()) << " covers "
                << qPrintable(b.key()) << " at " << ::testing::PrintToString(b.value());
    }
    QSettings settings(organizationName(), applicationName());
    for (auto place = kept.cbegin(); place != kept.cend(); ++place)
        EXPECT_EQ(storedGeometry(settings.value(place.key()).toByteArray().mid(1)), place.value())
            << qPrintable(place.key());
    // The palette's record, byte for byte, so moving the palette in did not rewrite it either.
    EXPECT_EQ(settings.value(paletteKey).toByteArray(), paletteBlob);
}

// In Standard mode Patch Properties, kept on a screen twice as wide at its right edge and moved
// in to this one's, would lie over the panels docked at the right: it opens clear of them and of
// the docked palette.
TEST_F(MainWindowLayoutTest, APanelMovedInBesideTheDockOpensClearOfTheDockedPanels)
{
    {
        QSettings settings(organizationName(), applicationName());
        settings.setValue(QStringLiteral("PersistVersion"), 2);
        settings.setValue(QStringLiteral("UI/ScreenMode"), 0);
        // A bare shown byte with no geometry, so each of the four main panels docks at its
        // default.
        for (const char* key : {"UI/SubWindows/navigatorWindow_", "UI/SubWindows/DockWidget: Edge Finding",
                                "UI/SubWindows/DockWidget: Edge Blending", "UI/SubWindows/tipWindow_"})
            settings.setValue(QLatin1String(key), QByteArray(1, '\1'));
        // A first byte of 0 keeps Patch Properties closed until it is opened below. Its place,
        // 1240 + 351 = 1591, ends at the right edge of a 1600-wide screen.
        settings.setValue(QStringLiteral("UI/SubWindows/DockWidget: Patch Properties"),
                          QByteArray(1, '\0') + testsupport::geometryRecord(QRect(1240, 90, 351, 489), 1600));
    }
    QMap<QString, QRect> docked;
    QRect opened;
    EXPECT_EQ(runWindow([&](KsMainWindow* window) {
                  ASSERT_TRUE(waitUntil([window] { return window->colourWorkspace()->defaultPosition() != QPoint(0, 0); }));
                  ASSERT_EQ(window->screenMode(), 0);
                  ASSERT_FALSE(window->toolPalette()->isFloating());
                  // Opened through its view action, the way the menu entry opens it.
                  window->patchProperties()->toggleViewAction()->trigger();
                  ASSERT_TRUE(window->patchProperties()->isVisible());
                  opened = window->patchProperties()->frameGeometry();
                  // The palette's rectangle in global coordinates, the same frame the open panel's
                  // frame geometry is in.
                  docked.insert(QStringLiteral("Tools"), QRect(window->toolPalette()->mapToGlobal(QPoint(0, 0)),
                                                               window->toolPalette()->size()));
                  // Docked means shown and not a window of its own, which leaves out Patch
                  // Properties itself, since it floats.
                  for (GmSubWindow* panel : window->subWindows())
                      if (panel->isVisible() && !panel->isWindow())
                          docked.insert(panel->windowTitle(), QRect(panel->mapToGlobal(QPoint(0, 0)), panel->size()));
              }),
              0);
    // The palette and the four docked main panels.
    ASSERT_EQ(docked.size(), 5) << qPrintable(QStringList(docked.keys()).join(QStringLiteral(", ")));
    for (auto panel = docked.cbegin(); panel != docked.cend(); ++panel)
        EXPECT_FALSE(opened.intersects(panel.value()))
            << "Patch Properties at " << ::testing::PrintToString(opened) << " covers " << qPrintable(panel.key())
            << " at " << ::testing::PrintToString(panel.value());
}

// Docked in Standard mode with a floating place kept on a larger screen, low down at its right:
// floated by a full-screen mode, the palette comes to that place moved in, down to the screen's
// bottom edge, not as high above it as the docked palette was tall.
TEST_F(MainWindowLayoutTest, APaletteFloatedFromTheDockComesToItsPlaceMovedInFromALargerScreen)
{
    QByteArray paletteBlob;
    {
        QDataStream stream(&paletteBlob, QIODevice::WriteOnly);
        stream.setVersion(7);
        // The same floating place as the larger-screen case: low down near the right of a
        // 1600-wide screen.
        stream << QPoint(1500, 700) << true << false;
    }
    {
        QSettings settings(organizationName(), applicationName());
        settings.setValue(QStringLiteral("PersistVersion"), 2);
        // Standard mode, so the palette starts docked and the floating place lies unused until a
        // full-screen mode floats it.
        settings.setValue(QStringLiteral("UI/ScreenMode"), 0);
        settings.setValue(QStringLiteral("UI/SubWindows/DockWidget: Tools"), paletteBlob);
    }
    QRect screen;
    QRect floated;
    EXPECT_EQ(runWindow([&](KsMainWindow* window) {
                  ASSERT_TRUE(waitUntil([window] { return window->colourWorkspace()->defaultPosition() != QPoint(0, 0); }));
                  ASSERT_FALSE(window->toolPalette()->isFloating());
                  screen = screenArea();
                  window->setScreenMode(1, false);
                  ASSERT_TRUE(window->toolPalette()->isFloating());
                  // Once its size as a floating palette has come.
                  QApplication::processEvents();
                  floated = window->toolPalette()->frameGeometry();
              }),
              0);
    // Exactly at the bottom edge: moved in far enough to fit, and no higher.
    EXPECT_EQ(floated.bottom(), screen.bottom()) << "the palette at " << ::testing::PrintToString(floated) << " on "
                                                 << ::testing::PrintToString(screen);
}

TEST_F(MainWindowLayoutTest, TheRecentMenusHoldOneEntryPerPathThatOpensIt)
{
    EXPECT_EQ(runWindow([](KsMainWindow* window) {
                  QMenu* files = window->recentFilesMenu();
                  QMenu* projects = window->recentProjectsMenu();
                  ASSERT_NE(files, nullptr);
                  ASSERT_NE(projects, nullptr);
                  // With fresh settings there are no recent entries, so both menus start disabled
                  // and the file menu empty.
                  EXPECT_FALSE(files->isEnabled());
                  EXPECT_TRUE(files->actions().isEmpty());
                  EXPECT_FALSE(projects->isEnabled());

                  const QString other = QStringLiteral(KESTRINE_TEST_DATA "/coffee.png");
                  // Emitting the handler's signal directly drives the menu, as the handler does
                  // whenever its list changes.
                  emit window->fileHandler()->recentFilesChanged({chelseaPath, other});
                  // One entry per path, in the order the list gives, each showing the path as its
                  // text.
                  ASSERT_EQ(files->actions().size(), 2);
                  EXPECT_TRUE(files->isEnabled());
                  EXPECT_EQ(files->actions().at(0)->text(), chelseaPath);
                  EXPECT_EQ(files->actions().at(1)->text(), other);
                  // Rebuilt, not appended to.
                  emit window->fileHandler()->recentFilesChanged({other});
                  ASSERT_EQ(files->actions().size(), 1);
                  // An empty list empties the menu and disables it again.
                  emit window->fileHandler()->recentFilesChanged({});
                  EXPECT_FALSE(files->isEnabled());
                  EXPECT_TRUE(files->actions().isEmpty());

                  // A path that does not exist still gets its entry; only the count and the
                  // enabling are checked.
                  emit window->fileHandler()->recentProjectsChanged({QStringLiteral("/nowhere/a.okrp")});
                  EXPECT_TRUE(projects->isEnabled());
                  ASSERT_EQ(projects->actions().size(), 1);

                  // The entry reaches the file handler, which opens the image.
                  emit window->fileHandler()->recentFilesChanged({chelseaPath});
                  // The entry goes through the file handler, so the wait is on the model's source
                  // becoming that file, and the engine must then be idle.
                  files->actions().at(0)->trigger();
                  EXPECT_TRUE(waitUntil([] {
                      const KsSourceImage* source = GmModel::instance()->source();
                      return source && source->fileName() == chelseaPath;
                  }));
                  EXPECT_TRUE(engineIdle());
              }),
              0);
}

// A file whose name holds "&" reads as it is named in both recent menus (Qt would take the
// "&" for a shortcut mark), and its entry still opens that file.
TEST_F(MainWindowLayoutTest, TheRecentMenusShowAnAmpersandInANameAsItIs)
{
    // Answers any message box the run puts up, so nothing waits on the user.
    ScriptedPrompt prompt;
    // Made in the scratch folder that the environment names, so the copy belongs to this test's
    // run.
    const QString photo = QDir(qEnvironmentVariable("KESTRINE_TEST_SCRATCH")).filePath(QStringLiteral("x&y.png"));
    ASSERT_TRUE(QFile::copy(chelseaPath, photo));
    const QString project = QStringLiteral("/nowhere/cat & dog.okrp");
    QString fileEntry;
    QString projectEntry;
    QString opened;
    EXPECT_EQ(runWindow([&](KsMainWindow* window) {
                  emit window->fileHandler()->recentFilesChanged({photo});
                  emit window->fileHandler()->recentProjectsChanged({project});
                  ASSERT_EQ(window->recentFilesMenu()->actions().size(), 1);
                  ASSERT_EQ(window->recentProjectsMenu()->actions().size(), 1);
                  fileEntry = window->recentFilesMenu()->actions().at(0)->text();
                  projectEntry = window->recentProjectsMenu()->actions().at(0)->text();
                  window->recentFilesMenu()->actions().at(0)->trigger();
                  // Not checked itself; a file that never opens leaves opened empty, and the
                  // comparison at the end fails.
                  waitUntil([] { return GmModel::instance()->source() != nullptr; });
                  EXPECT_TRUE(engineIdle());
                  if (const KsSourceImage* source = GmModel::instance()->source())
                      opened = source->fileName();
              }),
              0);
    // Qt shows "&&" as one "&".
    const QString shown = QString(photo).replace(QLatin1Char('&'), QStringLiteral("&&"));
    EXPECT_EQ(fileEntry, shown);
    EXPECT_EQ(projectEntry, QStringLiteral("/nowhere/cat && dog.okrp"));
    // The file that opened is the real name with its single "&", not the text shown in the menu.
    EXPECT_EQ(opened, photo);
}

TEST_F(MainWindowLayoutTest, HelpIsLoggedOnlyTheFirstTimeAndTutorialsOpenTheirPage)
{
    // Catches each address the program opens, so nothing opens and the tests can count them.
    testsupport::UrlCatcher catcher;
    EXPECT_EQ(runWindow([&](KsMainWindow* window) {
                  // The help address is the program's help base with the About page added.
                  const QString address = KsApp::helpUrl() + QStringLiteral("/About_Kestrine.htm");
                  QAction* help = actionNamed(window, QStringLiteral("Kestrine 3 &Help"));
                  ASSERT_NE(help, nullptr);
                  help->trigger();
                  EXPECT_TRUE(runLogHas(QStringLiteral("Help is at hand: ") + address));
                  // Help opened a second time through the slot: the page opens again, but the log
                  // line does not come again.
                  window->helpSlot();
                  int logged = 0;
                  for (const QString& line : testsupport::runLogLines())
                      logged += line.contains(QStringLiteral("Help is at hand: ")) ? 1 : 0;
                  EXPECT_EQ(logged, 1);
                  ASSERT_EQ(catcher.urls().size(), 2);
                  EXPECT_EQ(catcher.urls().at(0), QUrl(address));
                  EXPECT_EQ(catcher.urls().at(1), QUrl(address));

                  // Cleared so the tutorials check counts only its own address.
                  catcher.clear();
                  QAction* tutorials = actionNamed(window, QStringLiteral("&Tutorials"));
                  ASSERT_NE(tutorials, nullptr);
                  tutorials->trigger();
                  ASSERT_EQ(catcher.urls().size(), 1);
                  EXPECT_EQ(catcher.urls().at(0), QUrl(KsApp::tutorialsUrl()));
              }),
              0);
}

TEST_F(MainWindowLayoutTest, TheCanvasBackgroundIsThePickersPrimaryBrush)
{
    EXPECT_EQ(runWindow([](KsMainWindow* window) {
                  ASSERT_NE(window->backgroundPicker(), nullptr);
                  EXPECT_EQ(window->backgroundBrush(), window->backgroundPicker()->primaryBrush());
                  EXPECT_EQ(GmZoomWidget::backgroundBrush(), window->backgroundPicker()->primaryBrush());
                  // The picker's first and second brushes differ, so the two checks above cannot
                  // pass merely because every brush is alike.
                  EXPECT_NE(window->backgroundPicker()->primaryBrush(), window->backgroundPicker()->brush(1));
              }),
              0);
    // With the window gone the canvas falls back to white.
    EXPECT_EQ(GmZoomWidget::backgroundBrush(), QBrush(Qt::white));
}

TEST_F(MainWindowLayoutTest, ShowEdgesFollowsTheEdgeFindingSensitivity)
{
    EXPECT_EQ(runWindow([](KsMainWindow* window) {
                  ASSERT_TRUE(openPhoto());
                  SegmentationStuff* record = window->edgeFinder()->segmentation();
                  ASSERT_NE(record, nullptr);
                  // The 99 and 100 cases below are checked only with this factor.
                  ASSERT_EQ(EDOs::edgeScaleFactor, 1.0f);
                  const auto offered = [window] {
                      // WA_ForceDisabled is set only by setEnabled(false) on the box itself, not
                      // by a disabled parent, so this reads whether the window itself withdrew
                      // Show Edges.
                      return !window->viewOptions()->showEdgesBox()->testAttribute(Qt::WA_ForceDisabled);
                  };
                  record->edos().sensitivity().setCurrent(99);
                  // Called after each change, so the window reads the new sensitivity each time.
                  window->updateShowEdgesSlot();
                  EXPECT_TRUE(offered());
                  // At 100 Show Edges is withdrawn, and at 50 it is offered again, so the change
                  // goes both ways.
                  record->edos().sensitivity().setCurrent(100);
                  window->updateShowEdgesSlot();
                  EXPECT_FALSE(offered());
                  record->edos().sensitivity().setCurrent(50);
                  window->updateShowEdgesSlot();
                  EXPECT_TRUE(offered());
              }),
              0);
}

TEST_F(MainWindowLayoutTest, TheResolutionMenuAndComboBoxFollowEachOther)
{
    EXPECT_EQ(runWindow([](KsMainWindow* window) {
                  QComboBox* combo = window->viewOptions()->resolutionSelector();
                  QActionGroup* group = window->resolutionGroup();
                  ASSERT_NE(group, nullptr);
                  ASSERT_GE(combo->count(), 2);
                  ASSERT_EQ(group->actions().size(), combo->count());
                  // An index other than the current one, so that setting it is a real change.
                  const int other = combo->currentIndex() == 0 ? 1 : 0;

                  combo->setCurrentIndex(other);
                  EXPECT_TRUE(group->actions().at(other)->isChecked());
                  // The slot called directly with the last index checks the menu entry at that
                  // index.
                  window->syncResolutionMenuSlot(combo->count() - 1);
                  EXPECT_TRUE(group->actions().at(combo->count() - 1)->isChecked());

                  // Choosing from the menu sets the combo box in turn.
                  group->actions().at(0)->trigger();
                  EXPECT_EQ(combo->currentIndex(), 0);
                  EXPECT_TRUE(group->actions().at(0)->isChecked());
                  // Matched by the exact text.
                  QAction stranger(combo->itemText(1).toUpper() + QStringLiteral("x"));
                  window->syncResolutionComboSlot(&stranger);
                  EXPECT_EQ(combo->currentIndex(), 0);
                  QAction same(combo->itemText(1));
                  // The exact text of item 1 moves the combo box to that item.
                  window->syncResolutionComboSlot(&same);
                  EXPECT_EQ(combo->currentIndex(), 1);
              }),
              0);
}

TEST_F(MainWindowLayoutTest, ARefusedResolutionLeavesTheMenuAndComboBoxAtTheResolutionInForce)
{
    ScriptedPrompt prompt;
    QString inForce;
    QStringList afterMenu;
    QStringList afterCombo;
    EXPECT_EQ(runWindow([&](KsMainWindow* window) {
                  ASSERT_TRUE(openPhoto());
                  // The window goes at the end without asking about the stroke.
                  window->setPromptOnDiscard(false);
                  // Leaves a stroke in the document, so a change of resolution asks first.
                  testsupport::keepStroke();
                  QComboBox* combo = window->viewOptions()->resolutionSelector();
                  QActionGroup* group = window->resolutionGroup();
                  ASSERT_NE(group, nullptr);
                  // The shown text has the form "1:N" with N the model's resolution; for this
                  // photo it is "1:1".
                  inForce = QStringLiteral("1:%1").arg(GmModel::instance()->resolution());
                  const auto shown = [&] {
                      const QAction* checked = group->checkedAction();
                      return QStringList{checked ? checked->text() : QString(), combo->currentText()};
                  };
                  ASSERT_EQ(shown(), (QStringList{inForce, inForce}));

                  // The answer is queued before the entry is chosen, so the confirmation gets No.
                  prompt.answer(QMessageBox::No);
                  // Triggers the menu entry whose text is "1:4"; if there is none, no question
                  // comes and the count at the end is 1.
                  for (QAction* entry : group->actions())
                      if (entry->text() == QStringLiteral("1:4"))
                          entry->trigger();
                  afterMenu = shown();

                  prompt.answer(QMessageBox::No);
                  // Through the combo box this time, with a second No queued for its question.
                  combo->setCurrentIndex(combo->findText(QStringLiteral("1:2")));
                  afterCombo = shown();
              }),
              0);
    // One question per attempt, both about the change of resolution.
    ASSERT_EQ(prompt.messages().size(), 2);
    EXPECT_EQ(prompt.messages().at(0).title, QStringLiteral("Confirm change of resolution"));
    EXPECT_EQ(prompt.messages().at(1).title, QStringLiteral("Confirm change of resolution"));
    EXPECT_EQ(inForce, QStringLiteral("1:1"));
    // After both refusals the menu and the combo box show the resolution still in force.
    EXPECT_EQ(afterMenu, (QStringList{inForce, inForce}));
    EXPECT_EQ(afterCombo, (QStringList{inForce, inForce}));
}

TEST_F(MainWindowLayoutTest, TheResolutionChosenForALargePhotoShowsInTheMenuAndComboBox)
{
    QTemporaryDir folder;
    // A photo large enough to be opened below full resolution.
    const QString large = grayPhoto(folder, QSize(3000, 2000));
    ASSERT_FALSE(large.isEmpty());
    QStringList shown;
    EXPECT_EQ(runWindow([&](KsMainWindow* window) {
                  ASSERT_TRUE(GmModel::instance()->setImage(1, 1, new KsSourceImage(large), nullptr));
                  ASSERT_TRUE(engineIdle());
                  const QAction* checked = window->resolutionGroup()->checkedAction();
                  shown << QStringLiteral("1:%1").arg(GmModel::instance()->resolution())
                        << (checked ? checked->text() : QString())
                        << window->viewOptions()->resolutionSelector()->currentText();
              }),
              0);
    // The model, the checked menu entry and the combo box all show "1:2".
    EXPECT_EQ(shown, (QStringList{"1:2", "1:2", "1:2"}));
}

// With "Restore from Last Session" and nothing stored yet, a photo opens as it does without:
// at its automatic resolution, with the edge-finding values suggested for it.
TEST_F(MainWindowLayoutTest, KeptOptionsWithNothingStoredOpenAPhotoAtItsAutomaticResolutionAndSuggestedValues)
{
    // Set before the run, so "Restore from Last Session" is on while nothing has been stored yet.
    QSettings(organizationName(), applicationName()).setValue(QStringLiteral("Preferences/PersistOptions"), true);
    QTemporaryDir folder;
    const QString large = grayPhoto(folder, QSize(3000, 2000));
    ASSERT_FALSE(large.isEmpty());
    QStringList resolution;
    EXPECT_EQ(runWindow([&](KsMainWindow* window) {
                  ASSERT_TRUE(GmModel::instance()->setImage(1, 1, new KsSourceImage(large), nullptr));
                  ASSERT_TRUE(engineIdle());
                  resolution << QStringLiteral("1:%1").arg(GmModel::instance()->resolution())
                             << window->viewOptions()->resolutionSelector()->currentText();
                  const EDOs& edos = GmModel::instance()->segmentation()->edos();
                  // No edge-finding value differs from its default.
                  for (const GmValueB* value : edos.values())
                      EXPECT_FALSE(value->isNonDefault());
              }),
              0);
    EXPECT_EQ(resolution, (QStringList{"1:2", "1:2"}));
}

TEST_F(MainWindowLayoutTest, TheWelcomeTipNamesTheProductAndImagesOpenThroughTheHandler)
{
    EXPECT_EQ(runWindow([](KsMainWindow* window) {
                  // Goes through the file handler; the image opens only after this returns, so the
                  // source is waited for.
                  window->loadImage(chelseaPath);
                  ASSERT_TRUE(waitUntil([] { return GmModel::instance()->source() != nullptr; }));
                  EXPECT_EQ(GmModel::instance()->source()->fileName(), chelseaPath);
                  EXPECT_TRUE(engineIdle());
                  // Called directly with the new source, so the tip is rebuilt now rather than
                  // whenever the program next refreshes it.
                  window->imageChangedSlot(GmModel::instance()->source());
                  const QString tip = window->tipWindow()->browser()->toPlainText();
                  EXPECT_TRUE(tip.contains(QStringLiteral("Welcome to Kestrine 3")));
                  EXPECT_TRUE(tip.contains(QStringLiteral("the #1 rated masking and cut-out tool")));
              }),
              0);
}
