// The workspace the main window builds around the image: its panels with their keys, names and
// places, the Options tool bar, the tools in the menus, the tool palette, and how the tools
// meet the keys, the analysis and new patches on a real photograph.

#include "canvas/GmZoomWidget.h"
#include "canvas/ImageView.h"
#include "colour/ColourWorkspace.h"
#include "document/GmAction.h"
#include "document/GmModel.h"
#include "document/GmRegion.h"
#include "document/KsSourceImage.h"
#include "document/RectRegion.h"
#include "panels/FakeDock.h"
#include "panels/GmSubWindow.h"
#include "panels/ImageBlendingWindow.h"
#include "panels/ImageEdgeFinder.h"
#include "panels/NavigatorWindow.h"
#include "panels/RegionalProperties.h"
#include "panels/TipWindow.h"
#include "panels/ToolPalette.h"
#include "panels/ToolPaletteButton.h"
#include "shell/BackgroundPicker.h"
#include "shell/KsApp.h"
#include "shell/KsMainWindow.h"
#include "tools/BrushingTool.h"
#include "tools/GmTool.h"
#include "tools/NoTool.h"
#include "tools/RegionRectTool.h"
#include "tools/ZoomTool.h"

#include "MainWindowRun.h"
#include "ProgramRun.h"
#include "ScratchFiles.h"
#include "Wait.h"
#include "WidgetInput.h"

#include <QAbstractButton>
#include <QActionGroup>
#include <QApplication>
#include <QButtonGroup>
#include <QGridLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>

#include <gtest/gtest.h>

using testsupport::closeSoon;
using testsupport::engineIdle;
using testsupport::mainWindow;
using testsupport::openPhoto;
using testsupport::runMain;
using testsupport::waitUntil;

namespace {

// Sends a press and a release through QTest to the main window, so window shortcuts resolve as if
// the key were typed there; toggledTwice and the brush-size test use it for single keys and for
// key-plus-modifier shortcuts.
void pressKey(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::keyClick(mainWindow(), Qt::Key(key), modifiers);
}

// Builds one event of the given type, so a test can send press and release separately and mark one
// as auto-repeat, which keyClick cannot do; sendEvent delivers it at once, so its effect can be
// read on the next line.
void sendKey(QEvent::Type type, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool autoRepeat = false)
{
    QKeyEvent event(type, key, modifiers, QString(), autoRepeat);
    QApplication::sendEvent(mainWindow(), &event);
}

// Matches the top-level menu title exactly, mnemonic ampersand included (e.g. "&Window"), and
// returns nullptr when no menu has that text.
QMenu* menu(const QString& title)
{
    for (QAction* entry : mainWindow()->menuBar()->actions())
        if (entry->menu() && entry->text() == title)
            return entry->menu();
    return nullptr;
}

// Looks only at the direct actions of each top-level menu, so an action placed in a submenu counts
// as not in any menu.
bool inAnyMenu(const QAction* action)
{
    for (QAction* entry : mainWindow()->menuBar()->actions())
        if (entry->menu() && entry->menu()->actions().contains(const_cast<QAction*>(action)))
            return true;
    return false;
}

// The palette's cells row by row: a button's action text, "picker", "row" for the screen-mode
// row, "---" for a separator.
QStringList paletteCells(const ToolPalette* palette)
{
    // Each occupied cell is visited in row-major order, so the returned list reads left to right,
    // top to bottom.
    QGridLayout* grid = palette->grid();
    QStringList cells;
    for (int row = 0; row < grid->rowCount(); ++row) {
        for (int column = 0; column < grid->columnCount(); ++column) {
            QLayoutItem* item = grid->itemAtPosition(row, column);
            if (!item || !item->widget())
                continue;
            // A widget spanning several cells is found at each of them; comparing its reported
            // top-left position with the current cell keeps exactly one entry per widget.
            int r = 0, c = 0, rowSpan = 0, columnSpan = 0;
            grid->getItemPosition(grid->indexOf(item->widget()), &r, &c, &rowSpan, &columnSpan);
            if (r != row || c != column)
                continue;
            QWidget* widget = item->widget();
            // The checks run in order: a tool button gives its default action's text, or "?" if it
            // has none; then the background picker; then any widget holding a button, such as the
            // screen-mode row; anything else counts as a separator.
            if (auto* button = qobject_cast<QToolButton*>(widget))
                cells << (button->defaultAction() ? button->defaultAction()->text() : QStringLiteral("?"));
            else if (widget == mainWindow()->backgroundPicker())
                cells << QStringLiteral("picker");
            else if (widget->findChild<QAbstractButton*>())
                cells << QStringLiteral("row");
            else
                cells << QStringLiteral("---");
        }
    }
    return cells;
}

// Searches the palette's children recursively and returns the first ToolPaletteButton whose
// default action is the given one, or nullptr if none is.
ToolPaletteButton* paletteButtonFor(const QAction* action)
{
    for (ToolPaletteButton* button : mainWindow()->toolPalette()->findChildren<ToolPaletteButton*>())
        if (button->defaultAction() == action)
            return button;
    return nullptr;
}

// Presses a panel's key twice: "<title> <the first press toggled it> <the second put it back>".
QString toggledTwice(int key, const QWidget* panel)
{
    // The result is "<title> <changed> <restored>", with each bool printed as 1 or 0; "Tip 1 1"
    // means the first press flipped the panel's visibility and the second brought it back.
    const bool before = panel->isVisible();
    // The key may carry modifier bits, as in Qt::Key_T | Qt::CTRL; masking them out gives
    // Qt::Key_T, and masking them in gives Qt::ControlModifier.
    pressKey(key & ~Qt::KeyboardModifierMask, Qt::KeyboardModifiers(key & Qt::KeyboardModifierMask));
    const bool after = panel->isVisible();
    pressKey(key & ~Qt::KeyboardModifierMask, Qt::KeyboardModifiers(key & Qt::KeyboardModifierMask));
    return QStringLiteral("%1 %2 %3").arg(panel->windowTitle()).arg(after != before).arg(panel->isVisible() == before);
}

class MainWindowWorkspaceTest : public ::testing::Test {
protected:
    // Each test's startup hook captures that test's locals by reference, so it is cleared here so
    // that no later program run calls it after those locals are gone.
    void TearDown() override { KsApp::setStartUpHook(nullptr); }
};

} // namespace

TEST_F(MainWindowWorkspaceTest, ThePanelKeysToggleTheirPanelsAndTheToolBarKeepsToTopAndBottom)
{
    QStringList toggles;
    QStringList names;
    bool floatingAsMade = false;
    bool dockHomes = false;
    bool paletteToggled = false;
    Qt::ToolBarAreas areas;
    bool separatorBeforeToolBar = false;
    // The hook runs inside runMain once the window exists; the results go into the outer locals
    // and are checked only after runMain returns 0. An ASSERT inside the lambda leaves only the
    // lambda.
    KsApp::setStartUpHook([&](QWidget* window) {
        KsMainWindow* main = mainWindow();
        ASSERT_TRUE(testsupport::showForInput(main));
        ASSERT_TRUE(openPhoto());
        // Ctrl+T is packed into a single int together with its modifier, which toggledTwice splits
        // again.
        const std::pair<int, GmSubWindow*> keys[] = {
            {Qt::Key_F6, main->navigatorWindow()}, {Qt::Key_F7, main->edgeFinder()},
            {Qt::Key_F8, main->blendingWindow()},  {Qt::Key_F9, main->patchProperties()},
            {Qt::Key_C, main->colourWorkspace()},  {Qt::Key_T | Qt::CTRL, main->tipWindow()}};
        for (const auto& [key, panel] : keys) {
            ASSERT_NE(panel, nullptr);
            toggles << toggledTwice(key, panel);
        }
        // The palette is toggled apart from the table because the table holds GmSubWindow pointers
        // and the palette is reached as a ToolPalette.
        ToolPalette* palette = main->toolPalette();
        const bool shown = palette->isVisible();
        pressKey(Qt::Key_F5);
        const bool once = palette->isVisible();
        pressKey(Qt::Key_F5);
        paletteToggled = once != shown && palette->isVisible() == shown;

        names << main->tipWindow()->objectName() << main->navigatorWindow()->objectName()
              << main->optionsToolBar()->objectName();
        // isWindow() is true for a top-level widget, so this expects the colour workspace and
        // patch properties to be floating windows, while the next check expects the other four
        // panels in the dock column and these two in no dock.
        floatingAsMade = main->colourWorkspace()->isWindow() && main->patchProperties()->isWindow();
        dockHomes = main->navigatorWindow()->dock() == main->dockColumn()
                    && main->edgeFinder()->dock() == main->dockColumn()
                    && main->blendingWindow()->dock() == main->dockColumn()
                    && main->tipWindow()->dock() == main->dockColumn() && !main->colourWorkspace()->dock()
                    && !main->patchProperties()->dock();
        QStringList order;
        // The panel titles are joined in the order subWindows() lists them, and the expected
        // string starts with the two floating panels.
        for (GmSubWindow* panel : main->subWindows())
            order << panel->windowTitle();
        names << order.join(QLatin1Char(','));
        areas = main->optionsToolBar()->allowedAreas();
        const QList<QAction*> entries = menu(QStringLiteral("&Window"))->actions();
        const int at = entries.indexOf(main->optionsToolBar()->toggleViewAction());
        // The check at > 0 rejects both a missing toggle action (index -1) and one placed first,
        // where no entry comes before it.
        separatorBeforeToolBar = at > 0 && entries.at(at - 1)->isSeparator();
        closeSoon(window);
    });
    EXPECT_EQ(runMain({"kestrine3"}), 0);
    EXPECT_EQ(toggles, (QStringList{"Navigator 1 1", "Edge Finding 1 1", "Edge Blending 1 1", "Patch Properties 1 1",
                                    "Color Workspace 1 1", "Tip 1 1"}));
    EXPECT_TRUE(paletteToggled);
    EXPECT_EQ(names, (QStringList{"tipWindow_", "navigatorWindow_", "ToolBar-Options",
                                  "Color Workspace,Patch Properties,Navigator,Edge Finding,Edge Blending,Tip"}));
    EXPECT_TRUE(floatingAsMade);
    EXPECT_TRUE(dockHomes);
    EXPECT_EQ(areas, Qt::TopToolBarArea | Qt::BottomToolBarArea);
    EXPECT_TRUE(separatorBeforeToolBar);
}

TEST_F(MainWindowWorkspaceTest, InFullScreenModeThePanelKeysStillToggleThePanels)
{
    bool menuBarHidden = false;
    QStringList toggles;
    KsApp::setStartUpHook([&](QWidget* window) {
        KsMainWindow* main = mainWindow();
        ASSERT_TRUE(testsupport::showForInput(main));
        ASSERT_TRUE(openPhoto());
        // After the switch the menu bar is expected hidden, so the panel keys must still work
        // without their menu entries being visible.
        main->setScreenModeFullSlot();
        menuBarHidden = !main->menuBar()->isVisible();
        // The window is brought back up for input after the mode switch, before any key is sent.
        ASSERT_TRUE(testsupport::showForInput(main));
        const std::pair<int, QWidget*> keys[] = {
            {Qt::Key_F7, main->edgeFinder()},         {Qt::Key_F5, main->toolPalette()},
            {Qt::Key_F6, main->navigatorWindow()},    {Qt::Key_F8, main->blendingWindow()},
            {Qt::Key_F9, main->patchProperties()},    {Qt::Key_C, main->colourWorkspace()},
            {Qt::Key_T | Qt::CTRL, main->tipWindow()}};
        for (const auto& [key, panel] : keys) {
            ASSERT_NE(panel, nullptr);
            toggles << toggledTwice(key, panel);
        }
        closeSoon(window);
    });
    EXPECT_EQ(runMain({"kestrine3"}), 0);
    EXPECT_TRUE(menuBarHidden);
    EXPECT_EQ(toggles, (QStringList{"Edge Finding 1 1", "Tools 1 1", "Navigator 1 1", "Edge Blending 1 1",
                                    "Patch Properties 1 1", "Color Workspace 1 1", "Tip 1 1"}));
}

TEST_F(MainWindowWorkspaceTest, TheBrushSizeKeysWorkWithThePlaceholderAndDeleteForcedEdgeIsOnTheWindowOnly)
{
    int before = 0, larger = 0, back = 0;
    bool placeholderCurrent = false;
    bool forcedEdgeOnWindowOnly = false;
    KsApp::setStartUpHook([&](QWidget* window) {
        ASSERT_TRUE(testsupport::showForInput(mainWindow()));
        // No photo is opened here, so the brush keys are tried while the fallback tool is current.
        placeholderCurrent = GmTool::currentTool() == mainWindow()->fallbackTool();
        before = BrushingTool::brushSize();
        pressKey(Qt::Key_BracketRight);
        larger = BrushingTool::brushSize();
        // back must equal before, so one ] step followed by one [ step returns exactly to the
        // starting size.
        pressKey(Qt::Key_BracketLeft);
        back = BrushingTool::brushSize();
        const QAction* deleteEdge = GmModel::instance()->deleteForcedEdgeAction();
        // The delete-forced-edge action must be attached to the window itself and be absent from
        // every top-level menu.
        forcedEdgeOnWindowOnly = window->actions().contains(const_cast<QAction*>(deleteEdge)) && !inAnyMenu(deleteEdge);
        closeSoon(window);
    });
    EXPECT_EQ(runMain({"kestrine3"}), 0);
    EXPECT_TRUE(placeholderCurrent);
    EXPECT_GT(larger, before);
    EXPECT_EQ(back, before);
    EXPECT_TRUE(forcedEdgeOnWindowOnly);
}

TEST_F(MainWindowWorkspaceTest, ThePaletteHoldsTheToolsInOrderWithTheirDoubleClicksAndMirrors)
{
    QStringList cells;
    QStringList header;
    int fits = 0, actualPixels = 0;
    bool mirrorsToggle = false;
    bool paletteOpensPanel = false;
    QStringList modeButtons;
    KsApp::setStartUpHook([&](QWidget* window) {
        KsMainWindow* main = mainWindow();
        ASSERT_TRUE(testsupport::showForInput(main));
        ASSERT_TRUE(openPhoto());
        cells = paletteCells(main->toolPalette());
        // Without a header button the header list stays empty and its expectation fails.
        if (ToolPaletteButton* logo = main->toolPalette()->headerButton())
            header << logo->toolTip() << main->toolPalette()->headerLink()
                   << QStringLiteral("%1x%2").arg(logo->iconSize().width()).arg(logo->iconSize().height());

        QAction* fit = nullptr;
        QAction* actual = nullptr;
        // The view actions are looked up by their visible text, mnemonic included, among every
        // QAction under the main window.
        for (QAction* action : main->findChildren<QAction*>()) {
            if (action->text() == QStringLiteral("&Fit on Screen"))
                fit = action;
            if (action->text() == QStringLiteral("Actual Pixels"))
                actual = action;
        }
        ASSERT_TRUE(fit && actual);
        QSignalSpy fitSpy(fit, &QAction::triggered);
        QSignalSpy actualSpy(actual, &QAction::triggered);
        ToolPaletteButton* hand = paletteButtonFor(main->panTool()->action());
        ToolPaletteButton* zoom = paletteButtonFor(main->zoomTool()->action());
        ASSERT_TRUE(hand && zoom);
        {
            // Both clicks of each pair happen while this guard object is alive; it ends at the
            // closing brace.
            testsupport::LongDoubleClickInterval quick;
            QTest::mouseClick(hand, Qt::LeftButton);
            QTest::mouseClick(hand, Qt::LeftButton);
            // Two quick clicks on the Hand button are expected to trigger Fit on Screen once, and
            // two on the Zoom button to trigger Actual Pixels once.
            fits = fitSpy.count();
            QTest::mouseClick(zoom, Qt::LeftButton);
            QTest::mouseClick(zoom, Qt::LeftButton);
            actualPixels = actualSpy.count();
        }

        QAction* toggle = main->colourWorkspace()->toggleViewAction();
        QAction* entry = main->colourWorkspacePaletteAction();
        // Showing the panel through its own toggle must check the palette entry, hiding it must
        // uncheck it, and triggering the palette entry must show the panel and check the toggle
        // again.
        toggle->trigger();
        const bool checkedWithPanel = entry->isChecked();
        toggle->trigger();
        mirrorsToggle = checkedWithPanel && !entry->isChecked();
        entry->trigger();
        paletteOpensPanel = main->colourWorkspace()->isVisible() && toggle->isChecked();

        const QList<QAction*> modes = main->screenModeGroup()->actions();
        // The modes are walked from last to first, and button id i stands for action i, so the
        // expected list runs from Full Screen down to Standard. Each button must be checked right
        // after its action is.
        for (int i = modes.size() - 1; i >= 0; --i) {
            modes.at(i)->setChecked(true);
            QAbstractButton* button = main->screenModeButtons()->button(i);
            modeButtons << QStringLiteral("%1 %2").arg(button->isChecked()).arg(button->toolTip());
        }
        closeSoon(window);
    });
    EXPECT_EQ(runMain({"kestrine3"}), 0);
    EXPECT_EQ(header, (QStringList{"Go To Orlenth Homepage", KsApp::distributorBaseUrl(), "64x40"}));
    EXPECT_EQ(cells, (QStringList{"Keep Exact Brush", "Delete Exact Brush", "Keep Local Brush",
                                  "Delete Local Brush", "Keep Global Brush", "Delete Global Brush",
                                  "Erase Exact Brush", "Blend Exact Brush", "Rectangle Patch", "Forced Edge Tool",
                                  "Color Sampler", "Preview Cut-out", "Clean Tool", "Select Tool", "Hand Tool",
                                  "Zoom Tool", "---", "picker", "---", "Create Cu&t-Out", "Color Workspace", "---",
                                  "row"}));
    EXPECT_EQ(fits, 1);
    EXPECT_EQ(actualPixels, 1);
    EXPECT_TRUE(mirrorsToggle);
    EXPECT_TRUE(paletteOpensPanel);
    EXPECT_EQ(modeButtons, (QStringList{"1 Full Screen Mode (F)", "1 Full Screen with Menu Mode (F)",
                                        "1 Standard Screen Mode (F)"}));
}

TEST_F(MainWindowWorkspaceTest, SpaceLendsTheHandAndGivesTheToolBackButShiftSpaceForgetsIt)
{
    QStringList steps;
    KsApp::setStartUpHook([&](QWidget* window) {
        KsMainWindow* main = mainWindow();
        ASSERT_TRUE(openPhoto());
        GmTool* brush = main->deleteExactBrush();
        brush->action()->trigger();
        const auto current = [&] { return GmTool::currentTool() ? GmTool::currentTool()->displayName() : QString(); };
        // Holding Space lends the Hand tool, and the brush chosen above waits to be given back.
        sendKey(QEvent::KeyPress, Qt::Key_Space);
        steps << current();
        // An auto-repeated press and release must change nothing, so the hand stays through the
        // hold.
        sendKey(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, true);
        sendKey(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, true);
        steps << current();
        // Only the real release gives the delete exact brush back.
        sendKey(QEvent::KeyRelease, Qt::Key_Space);
        steps << current();
        // The hand again, then Shift+Space: the tool before is forgotten and stays away.
        sendKey(QEvent::KeyPress, Qt::Key_Space);
        // This plain Space press gets no release of its own; after Shift+Space and its release the
        // hand stays, so the lent tool is not given back.
        sendKey(QEvent::KeyPress, Qt::Key_Space, Qt::ShiftModifier);
        sendKey(QEvent::KeyRelease, Qt::Key_Space, Qt::ShiftModifier);
        steps << current();
        closeSoon(window);
    });
    EXPECT_EQ(runMain({"kestrine3"}), 0);
    EXPECT_EQ(steps, (QStringList{"Hand Tool", "Hand Tool", "Delete Exact Brush", "Hand Tool"}));
}

TEST_F(MainWindowWorkspaceTest, TheFirstAnalysisWithThePlaceholderInstallsDeleteLocalInTheWorkspace)
{
    bool placeholderBefore = false;
    GmTool* after = nullptr;
    GmTool* deleteLocal = nullptr;
    // Source is the starting value, so a hook that ends early fails the Workspace expectation.
    ImageView::ViewTab tab = ImageView::Source;
    KsApp::setStartUpHook([&](QWidget* window) {
        placeholderBefore = GmTool::currentTool() == mainWindow()->fallbackTool();
        ASSERT_TRUE(openPhoto());
        // openPhoto runs the first analysis, after which the placeholder is expected to be
        // replaced by the delete local brush and the view to be on the Workspace tab.
        after = GmTool::currentTool();
        deleteLocal = mainWindow()->deleteLocalBrush();
        tab = mainWindow()->imageView()->currentViewTab();
        closeSoon(window);
    });
    EXPECT_EQ(runMain({"kestrine3"}), 0);
    EXPECT_TRUE(placeholderBefore);
    ASSERT_NE(deleteLocal, nullptr);
    EXPECT_EQ(after, deleteLocal);
    EXPECT_EQ(tab, ImageView::Workspace);
}

TEST_F(MainWindowWorkspaceTest, ARectanglePatchShowsThePanelsAndHandsOverToTheSelectTool)
{
    bool colourWorkspaceShown = false;
    bool patchPropertiesShown = false;
    bool patchMade = false;
    QString toolAfter;
    KsApp::setStartUpHook([&](QWidget* window) {
        KsMainWindow* main = mainWindow();
        ASSERT_TRUE(testsupport::showForInput(main));
        ASSERT_TRUE(openPhoto());
        // At zoom 1.0 the drag offsets below are image pixels, so the patch drawn spans 100 by 80
        // pixels from (40, 30) to (140, 110) past the image's top-left.
        main->imageView()->zoomToSlot(1.0);
        // The short wait lets the view settle before imageRect() is read.
        QTest::qWait(30);
        GmZoomWidget* canvas = main->imageView()->canvas();
        main->regionRectTool()->action()->trigger();
        const QPoint origin = canvas->imageRect().topLeft();
        testsupport::mousePress(canvas, origin + QPoint(40, 30));
        testsupport::mouseMove(canvas, origin + QPoint(80, 60));
        testsupport::mouseMove(canvas, origin + QPoint(140, 110));
        testsupport::mouseRelease(canvas, origin + QPoint(140, 110));
        // engineIdle() waits for the model's work to finish, so the active region and panel
        // visibility are read afterwards.
        engineIdle();
        patchMade = GmModel::instance()->activeRegion() != nullptr;
        colourWorkspaceShown = main->colourWorkspace()->isVisible();
        patchPropertiesShown = main->patchProperties()->isVisible();
        toolAfter = GmTool::currentTool() ? GmTool::currentTool()->displayName() : QString();
        // Discard prompts are turned off, so closeSoon is not held up by the new patch.
        main->setPromptOnDiscard(false);
        closeSoon(window);
    });
    EXPECT_EQ(runMain({"kestrine3"}), 0);
    EXPECT_TRUE(patchMade);
    EXPECT_TRUE(colourWorkspaceShown);
    EXPECT_TRUE(patchPropertiesShown);
    EXPECT_EQ(toolAfter, QStringLiteral("Select Tool"));
}

TEST_F(MainWindowWorkspaceTest, AZoomToolClickStepsFromTheViewsZoomBelowTheNavigatorsLimit)
{
    // A long strip, fitted far below the navigator box's smallest value (6.25 %).
    QImage strip(12000, 60, QImage::Format_RGB32);
    // 12000 pixels at 6.25 % is 750 pixels, so the fit lands below that value whenever the view is
    // narrower than 750 pixels, which the test asserts.
    strip.fill(Qt::darkCyan);
    const QString path = testsupport::scratchPath(QStringLiteral("strip.png"));
    ASSERT_TRUE(strip.save(path, "PNG"));
    double fitted = 0.0, zoomedIn = 0.0;
    KsApp::setStartUpHook([&](QWidget* window) {
        KsMainWindow* main = mainWindow();
        ASSERT_TRUE(testsupport::showForInput(main));
        // setImage and the wait for the engine are in one ASSERT, so a failure in either ends the
        // hook before the zoom is read.
        ASSERT_TRUE(GmModel::instance()->setImage(1, 1, new KsSourceImage(path), nullptr) && engineIdle());
        main->imageView()->fitImageOnScreenSlot();
        QTest::qWait(30);
        GmZoomWidget* canvas = main->imageView()->canvas();
        fitted = canvas->zoom();
        main->zoomTool()->action()->trigger();
        const QPoint centre = canvas->imageRect().center();
        // A press and a release at the same point make a single zoom-tool click at the image
        // centre.
        testsupport::mousePress(canvas, centre);
        testsupport::mouseRelease(canvas, centre);
        QTest::qWait(30);
        zoomedIn = canvas->zoom();
        main->setPromptOnDiscard(false);
        closeSoon(window);
    });
    EXPECT_EQ(runMain({"kestrine3"}), 0);
    ASSERT_GT(fitted, 0.0);
    ASSERT_LT(fitted, 0.0625);
    // The step starts from the view's own zoom: a fitted zoom of 0.04 must become 0.05, not
    // 0.078125, which starting from 0.0625 would give.
    EXPECT_DOUBLE_EQ(zoomedIn, fitted * 1.25);
}

TEST_F(MainWindowWorkspaceTest, EscapeInTheFloatingPanelsReachesTheCurrentTool)
{
    QStringList previews;
    KsApp::setStartUpHook([&](QWidget* window) {
        KsMainWindow* main = mainWindow();
        ASSERT_TRUE(openPhoto());
        // The common Escape first removes the cut-out preview rectangle.
        GmModel* model = GmModel::instance();
        // Both pointers are cast to the common base so the braced list has one element type.
        for (GmSubWindow* panel : {static_cast<GmSubWindow*>(main->colourWorkspace()),
                                   static_cast<GmSubWindow*>(main->patchProperties())}) {
            panel->userShow();
            // A fresh preview rectangle is started before each Escape, so each panel's result
            // stands alone; "1 0" means the rectangle was there before Escape and gone after it.
            model->beginTestRenderRect(ImagePointF(10, 10));
            const bool before = model->testRenderRect() != nullptr;
            // Escape goes to the floating panel itself, not to the main window, so it must still
            // reach the current tool.
            QTest::keyClick(panel, Qt::Key_Escape);
            previews << QStringLiteral("%1 %2").arg(before).arg(model->testRenderRect() != nullptr);
        }
        closeSoon(window);
    });
    EXPECT_EQ(runMain({"kestrine3"}), 0);
    EXPECT_EQ(previews, (QStringList{"1 0", "1 0"}));
}
