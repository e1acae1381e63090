// The tool palette: placing buttons row by row, its double-click and menu buttons, the header
// link, suppression against the user's wish and the state blob; and the tool options strip
// that shows the current tool's widget, icon and help.

#include "document/GmAction.h"
#include "panels/Browser.h"
#include "panels/TipWindow.h"
#include "panels/ToolOptions.h"
#include "panels/ToolPalette.h"
#include "panels/ToolPaletteButton.h"
#include "tools/GmTool.h"
#include "tools/NoTool.h"

#include "LogCapture.h"
#include "ModelImage.h"
#include "PopupMenuCloser.h"
#include "RecordingTool.h"
#include "UrlCatcher.h"
#include "Wait.h"
#include "WidgetInput.h"

#include <QAction>
#include <QApplication>
#include <QDataStream>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QMainWindow>
#include <QScreen>
#include <QStackedWidget>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

using namespace testsupport;

namespace {

// Grid position of one widget as the layout reports it. The defaults (-1, -1 span 0x0) stay when
// the widget is not in the grid, so a missing widget fails the comparison instead of matching by
// accident.
struct Cell {
    int row = -1;
    int column = -1;
    int rowSpan = 0;
    int columnSpan = 0;
    bool operator==(const Cell& other) const
    {
        return row == other.row && column == other.column && rowSpan == other.rowSpan
               && columnSpan == other.columnSpan;
    }
};

// Lets gtest print a Cell when an EXPECT_EQ fails, e.g. "(2, 0 span 1x2)".
std::ostream& operator<<(std::ostream& out, const Cell& cell)
{
    return out << "(" << cell.row << ", " << cell.column << " span " << cell.rowSpan << "x" << cell.columnSpan << ")";
}

// Looks the widget up in the palette's grid layout and reads its row, column and both spans.
// indexOf returns -1 for a widget the layout does not hold, and then the defaults are returned.
Cell cellOf(const ToolPalette& palette, QWidget* widget)
{
    Cell cell;
    const int index = palette.grid()->indexOf(widget);
    if (index >= 0)
        palette.grid()->getItemPosition(index, &cell.row, &cell.column, &cell.rowSpan, &cell.columnSpan);
    return cell;
}

// Builds the record the palette saves. With stream version Qt_4_0 a QPoint is written as two
// 32-bit integers and each bool as one byte, so the record is 8 + 1 + 1 = 10 bytes.
QByteArray blob(QPoint position, bool visible, bool floating)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    // Pinning the version keeps these bytes independent of the Qt version that runs the test.
    stream.setVersion(QDataStream::Qt_4_0);
    stream << position << visible << floating;
    return bytes;
}

} // namespace

TEST(ToolPaletteGrid, PlacesRowByRowAndStartsANewRowForAMisalignedWidget)
{
    LogCapture log;
    ToolPalette palette(nullptr, nullptr, QString());
    // Every placement traced below is against this width of two columns.
    EXPECT_EQ(palette.columnCount(), 2);
    QAction keep(QStringLiteral("Keep"), nullptr);
    QAction drop(QStringLiteral("Delete"), nullptr);

    // The arguments are the action, its column span and its alignment. The first item goes to
    // column 0 of row 1.
    ToolPaletteButton* first = palette.addAction(&keep, 1, Qt::AlignCenter);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(cellOf(palette, first), (Cell{1, 0, 1, 1})) << "row 0 is the header's";
    EXPECT_EQ(first->defaultAction(), &keep);
    EXPECT_TRUE(first->autoRaise());
    EXPECT_EQ(first->focusPolicy(), Qt::NoFocus);

    auto* wide = new QLabel(QStringLiteral("wide"));
    // The next free cell is row 1, column 1, and a widget two columns wide cannot start there. The
    // palette logs the warning and starts the widget at column 0 of the next row, row 2.
    palette.addWidget(wide, 1, 2, Qt::AlignCenter);
    EXPECT_EQ(log.lines(), QStringList{"Tool Palette: Misaligned widget add"});
    EXPECT_EQ(cellOf(palette, wide), (Cell{2, 0, 1, 2}));

    log.clear();
    // Row 2 is full, so this button opens row 3 at column 0. The one-column label after it fills
    // column 1 of the same row.
    ToolPaletteButton* left = palette.addAction(&drop, 1, Qt::AlignCenter);
    auto* right = new QLabel(QStringLiteral("right"));
    palette.addWidget(right, 1, 1, Qt::AlignCenter);
    auto* tall = new QLabel(QStringLiteral("tall"));
    // Two rows by two columns starting at row 4: it covers rows 4 and 5 completely.
    palette.addWidget(tall, 2, 2, Qt::AlignCenter);
    EXPECT_EQ(cellOf(palette, left), (Cell{3, 0, 1, 1}));
    EXPECT_EQ(cellOf(palette, right), (Cell{3, 1, 1, 1})) << "fits the row: no warning";
    EXPECT_EQ(cellOf(palette, tall), (Cell{4, 0, 2, 2}));
    palette.addSeparator();
    EXPECT_TRUE(log.lines().isEmpty());
    // The separator is the last item added, so it is read back at index count - 1.
    auto* line = qobject_cast<QFrame*>(palette.grid()->itemAt(palette.grid()->count() - 1)->widget());
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->frameStyle(), 52);
    EXPECT_EQ(cellOf(palette, line), (Cell{6, 0, 1, 2})) << "a widget two rows high takes both";

    // A button two columns wide gets an icon twice as wide.
    ToolPaletteButton* twoWide = palette.addAction(&keep, 2, Qt::AlignCenter);
    EXPECT_EQ(twoWide->iconSize().width(), 2 * first->iconSize().width());
    EXPECT_EQ(twoWide->iconSize().height(), first->iconSize().height());

    // What adds nothing.
    const int count = palette.grid()->count();
    // Each call here passes something the palette refuses. These are a null action, a null widget,
    // a label with a column span of zero, a double-click button missing either of its actions, and
    // a menu list with only one action or with a null entry. Afterwards the item count and the log
    // must be unchanged.
    EXPECT_EQ(palette.addAction(nullptr, 1, Qt::AlignCenter), nullptr);
    palette.addWidget(nullptr, 1, 1, Qt::AlignCenter);
    palette.addWidget(new QLabel(&palette), 1, 0, Qt::AlignCenter);
    EXPECT_EQ(palette.addDoubleClickButton(&keep, nullptr), nullptr);
    EXPECT_EQ(palette.addDoubleClickButton(nullptr, &keep), nullptr);
    EXPECT_EQ(palette.addActionMenuButton({&keep}), nullptr);
    EXPECT_EQ(palette.addActionMenuButton({&keep, nullptr, &drop}), nullptr);
    EXPECT_EQ(palette.grid()->count(), count);
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST(ToolPaletteButtons, DoubleClickButtonRunsItsSecondActionOnAQuickSecondClick)
{
    QMainWindow window;
    // Given a main window, the palette is docked in it, so the button is laid out and can take
    // real mouse input once the window shows.
    ToolPalette palette(&window, nullptr, QString());
    GmAction hand(QStringLiteral("Hand Tool"), nullptr);
    hand.setCheckable(true);
    GmAction fit(QStringLiteral("&Fit on Screen"), nullptr);
    int handCount = 0;
    int fitCount = 0;
    QObject::connect(&hand, &QAction::triggered, [&handCount] { ++handCount; });
    QObject::connect(&fit, &QAction::triggered, [&fitCount] { ++fitCount; });
    ToolPaletteButton* button = palette.addDoubleClickButton(&hand, &fit);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(cellOf(palette, button), (Cell{1, 0, 1, 1}));
    window.resize(400, 300);
    ASSERT_TRUE(showForInput(&window));
    ASSERT_TRUE(button->isVisible());

    const QPoint middle = button->rect().center();
    // Held across the clicks below. The test relies on the first two clicks counting as one double
    // click.
    LongDoubleClickInterval quick;
    // A single click runs only the first action.
    mouseClick(button, middle);
    EXPECT_EQ(handCount, 1);
    // The quick second click runs the second action instead of the first one again, so handCount
    // stays at 1.
    mouseClick(button, middle);
    EXPECT_EQ(handCount, 1);
    EXPECT_EQ(fitCount, 1);
    EXPECT_TRUE(hand.isChecked()) << "the second click leaves the tool chosen";
    // A third click starts a new pair and runs the first action once more.
    mouseClick(button, middle);
    EXPECT_EQ(handCount, 2);
    EXPECT_EQ(fitCount, 1);
}

TEST(ToolPaletteButtons, MenuButtonShowsTheLastActionChosen)
{
    QMainWindow window;
    ToolPalette palette(&window, nullptr, QString());
    QAction exact(QStringLiteral("Erase Exact"), nullptr);
    QAction local(QStringLiteral("Erase Local"), nullptr);
    QAction global(QStringLiteral("Erase Global"), nullptr);
    int localCount = 0;
    QObject::connect(&local, &QAction::triggered, [&localCount] { ++localCount; });
    ToolPaletteButton* button = palette.addActionMenuButton({&exact, &local, &global});
    ASSERT_NE(button, nullptr);
    // The button holds all three actions for its menu and shows the first until another one is
    // chosen.
    EXPECT_EQ(button->actions().size(), 3);
    EXPECT_EQ(button->defaultAction(), &exact);
    window.resize(400, 300);
    ASSERT_TRUE(showForInput(&window));

    // Picks "Erase Local" as soon as a popup opens, which ends the blocking showMenu call below.
    PopupMenuCloser closer(QStringLiteral("Erase Local"));
    button->showMenu();
    ASSERT_TRUE(closer.opened());
    // Choosing an item runs its action and makes it the button's default, so a later plain click
    // repeats it.
    EXPECT_EQ(closer.itemTexts(), QStringList({"Erase Exact", "Erase Local", "Erase Global"}));
    EXPECT_EQ(localCount, 1);
    EXPECT_EQ(button->defaultAction(), &local);

    mouseClick(button, button->rect().center());
    EXPECT_EQ(localCount, 2) << "a plain click runs the action shown";
}

TEST(ToolPaletteHeader, OpensItsLinkFromTheTopOfThePalette)
{
    UrlCatcher urls;
    QMainWindow window;
    ToolPalette palette(&window, nullptr, QString());
    palette.addAction(new QAction(QStringLiteral("Keep"), &palette), 1, Qt::AlignCenter);
    // The arguments are two pictures, the tooltip and the link. The button's icon size and minimum
    // size follow the first picture's size.
    palette.setHeader(QStringLiteral(":images/tool_keep_exact.png"), QStringLiteral(":images/tool_keep_local.png"),
                      QStringLiteral("Go To Orlenth Homepage"), QStringLiteral("http://www.orlenthtech.example/"));
    ToolPaletteButton* header = palette.headerButton();
    ASSERT_NE(header, nullptr);
    const QSize pictureSize = QPixmap(QStringLiteral(":images/tool_keep_exact.png")).size();
    EXPECT_EQ(header->iconSize(), pictureSize);
    EXPECT_EQ(header->minimumSize(), pictureSize);
    EXPECT_EQ(header->toolTip(), "Go To Orlenth Homepage");
    window.resize(400, 300);
    ASSERT_TRUE(showForInput(&window));
    // bottom() is the last pixel row, so bottom < top + 1 means the header ends at or above the
    // grid's first row.
    EXPECT_LT(header->geometry().bottom(), palette.grid()->geometry().top() + 1) << "the header sits above the grid";

    // Clicking hands the link to the URL opener, and UrlCatcher records it there.
    mouseClick(header, header->rect().center());
    ASSERT_EQ(urls.urls().size(), 1);
    EXPECT_EQ(urls.urls().first(), QUrl("http://www.orlenthtech.example/"));
}

TEST(ToolPaletteDock, ToggleActionDockingAndLayoutConstraint)
{
    QMainWindow window;
    QWidget host;
    // The third argument is the toggle shortcut. The toggle action is added to host's actions, and
    // without a host it gets no key.
    ToolPalette palette(&window, &host, QStringLiteral("F5"));
    EXPECT_EQ(palette.objectName(), "DockWidget: Tools");
    EXPECT_EQ(palette.windowTitle(), "Tools");
    EXPECT_EQ(palette.toggleViewAction()->text(), "Tools");
    EXPECT_EQ(palette.toggleViewAction()->shortcut(), QKeySequence(Qt::Key_F5));
    EXPECT_TRUE(host.actions().contains(palette.toggleViewAction()));
    // Only the left dock area is allowed. A main window docks the palette there at once instead of
    // floating it.
    EXPECT_EQ(palette.allowedAreas(), Qt::LeftDockWidgetArea);
    EXPECT_EQ(window.dockWidgetArea(&palette), Qt::LeftDockWidgetArea);
    EXPECT_FALSE(palette.isFloating());

    // Called directly rather than by really floating the palette. Floating fixes the layout to its
    // size hint, and docking lifts the constraint again.
    palette.slotTopLevelChanged(true);
    EXPECT_EQ(palette.widget()->layout()->sizeConstraint(), QLayout::SetFixedSize);
    palette.slotTopLevelChanged(false);
    EXPECT_EQ(palette.widget()->layout()->sizeConstraint(), QLayout::SetNoConstraint);

    // Without a main window the palette floats; without a host its toggle action has no key.
    ToolPalette alone(nullptr, nullptr, QStringLiteral("F5"));
    EXPECT_TRUE(alone.isFloating());
    EXPECT_TRUE(alone.toggleViewAction()->shortcut().isEmpty());
}

TEST(ToolPaletteVisibility, SuppressionKeepsTheUsersWish)
{
    QMainWindow window;
    window.setCentralWidget(new QWidget);
    ToolPalette palette(&window, nullptr, QString());
    window.resize(400, 300);
    ASSERT_TRUE(showForInput(&window));
    ASSERT_TRUE(palette.isVisible());

    // Suppression hides the dock but is recorded apart from visible, which still holds what the
    // user chose.
    palette.setSuppressed(true);
    EXPECT_FALSE(palette.isVisible());
    EXPECT_TRUE(palette.state().suppressed);
    EXPECT_TRUE(palette.state().visible) << "suppression is not the user's doing";
    palette.setSuppressed(false);
    EXPECT_TRUE(palette.isVisible());
    EXPECT_FALSE(palette.state().suppressed);

    // Closed by the user, it stays closed through a suppression.
    palette.close();
    EXPECT_FALSE(palette.state().visible);
    palette.setSuppressed(true);
    palette.setSuppressed(false);
    EXPECT_FALSE(palette.isVisible());
    // The toggle action, the user's way back, reopens the palette and records visible again.
    palette.toggleViewAction()->trigger();
    EXPECT_TRUE(palette.isVisible());
    EXPECT_TRUE(palette.state().visible);
}

TEST(ToolPaletteState, SavedAsPositionVisibilityAndFloatingChoice)
{
    ToolPalette palette(nullptr, nullptr, QString());
    // Marks the palette as floating in its state. Without a main window it floats in any case.
    palette.setFloatingChoice(true);
    palette.move(120, 80);
    palette.show();
    // Waits for the window system to show the palette before its position is read.
    ASSERT_TRUE(waitUntil([&palette] { return palette.isVisible(); }));
    const QByteArray saved = palette.saveState();
    // Eight bytes of point plus two one-byte bools, the same layout blob builds.
    ASSERT_EQ(saved.size(), 10);
    EXPECT_EQ(saved, blob(palette.pos(), true, true)) << "stream version 7: QPoint, bool, bool";
    EXPECT_EQ(palette.state().position, palette.pos()) << "a floating palette stores where it is";

    ToolPalette restored(nullptr, nullptr, QString());
    // Restoring moves the palette to the stored point, but since visible is false it does not show
    // it.
    restored.restoreState(blob(QPoint(70, 60), false, true));
    EXPECT_EQ(restored.state().position, QPoint(70, 60));
    EXPECT_FALSE(restored.state().visible);
    EXPECT_TRUE(restored.state().floating);
    EXPECT_EQ(restored.pos(), QPoint(70, 60));
    EXPECT_FALSE(restored.isVisible()) << "a palette the user closed stays closed";

    // (-1, -1) moves nothing; a visible record shows the palette.
    restored.move(30, 40);
    // A record for a docked palette also clears floating.
    restored.restoreState(blob(QPoint(-1, -1), true, false));
    EXPECT_EQ(restored.pos(), QPoint(30, 40));
    EXPECT_TRUE(restored.isVisible());
    EXPECT_FALSE(restored.state().floating);
}

// A floating place kept on a larger screen comes back on this one.
TEST(ToolPaletteState, APlaceKeptOnALargerScreenComesBackInsideThisOne)
{
    // Available geometry leaves out panels and taskbars. right() is the last usable x, so a
    // palette 80 wide is pulled in to start at right() + 1 - 80, e.g. 1840 on a work area that
    // ends at x 1919.
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    ToolPalette restored(nullptr, nullptr, QString());
    restored.resize(80, 300);
    restored.restoreState(blob(QPoint(work.right() + 200, 60), true, true));
    EXPECT_EQ(restored.state().position, QPoint(work.right() + 1 - restored.width(), 60));
    EXPECT_EQ(restored.pos(), restored.state().position);
}

// Moved in from a larger screen and left there, the palette keeps the place it had there; once
// the user moves it, its new place is kept.
TEST(ToolPaletteState, APlaceMovedInFromALargerScreenIsKeptForItUntilThePaletteIsMoved)
{
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    ToolPalette restored(nullptr, nullptr, QString());
    restored.resize(80, 300);
    // The stored point lies 200 pixels past the right edge, beyond this screen's reach.
    const QByteArray kept = blob(QPoint(work.right() + 200, 60), true, true);
    restored.restoreState(kept);
    ASSERT_LT(restored.x(), work.right()) << "moved in";
    // While untouched, the palette saves the point it was given rather than the moved-in one, so
    // the place on the larger screen survives a session on this one.
    EXPECT_EQ(restored.saveState(), kept);

    // A move of the palette replaces the kept point with its current position.
    restored.move(restored.x() - 30, 60);
    EXPECT_EQ(restored.saveState(), blob(restored.pos(), true, true));
}

// A floating palette the user has hidden keeps the place it floated at: what the system reports
// of a window it has taken off the screen is no place of the user's.
TEST(ToolPaletteState, AHiddenPaletteKeepsThePlaceItFloatedAt)
{
    ToolPalette palette(nullptr, nullptr, QString());
    palette.setFloatingChoice(true);
    palette.move(120, 80);
    palette.show();
    ASSERT_TRUE(waitUntil([&palette] { return palette.isVisible(); }));
    const QPoint place = palette.pos();

    // Hides it the way the user would. The place from before hiding is what must be saved.
    palette.toggleViewAction()->trigger();
    ASSERT_FALSE(palette.isVisible());
    // As the window, once let go, may be reported at the screen's corner.
    palette.move(0, 0);
    // visible is saved as false, and the place is the one from before hiding, not (0, 0).
    EXPECT_EQ(palette.saveState(), blob(place, false, true));
}

// Docked again, the palette keeps the place it floated at, not its place in the window: the
// full-screen modes float it there.
TEST(ToolPaletteState, ADockedPaletteKeepsThePlaceItFloatedAt)
{
    QMainWindow window;
    window.setCentralWidget(new QWidget);
    window.resize(400, 300);
    ToolPalette palette(&window, nullptr, QString());
    ASSERT_TRUE(showForInput(&window));
    // Floating the docked palette and moving it sets the place kept for floating.
    palette.setFloating(true);
    palette.move(300, 200);
    ASSERT_TRUE(waitUntil([&palette] { return palette.isVisible(); }));
    const QPoint place = palette.pos();

    // Docking changes pos to a place in the window. The state and the saved record still keep the
    // floated place, now with floating false.
    palette.setFloating(false);
    ASSERT_FALSE(palette.isFloating());
    EXPECT_EQ(palette.state().position, place);
    EXPECT_EQ(palette.saveState(), blob(place, true, false));
}

// Dragged over the dock and let go, the palette is drawn into the dock's corner by the main
// window before it docks: the place it keeps for floating is where it floated as the drag
// began, not that corner.
TEST(ToolPaletteState, APaletteDraggedIntoTheDockKeepsThePlaceItFloatedAt)
{
    QMainWindow window;
    window.setCentralWidget(new QWidget);
    window.resize(400, 300);
    ToolPalette palette(&window, nullptr, QString());
    ASSERT_TRUE(showForInput(&window));
    // The docked palette's top-left in screen coordinates, used later as the corner the main
    // window pulls it to.
    const QPoint dockCorner = palette.mapToGlobal(QPoint(0, 0));
    palette.setFloating(true);
    palette.move(300, 200);
    ASSERT_TRUE(waitUntil([&palette] { return palette.isVisible(); }));
    const QPoint place = palette.pos();

    // A point near the top middle, standing for the floating title bar where a drag starts.
    const QPoint title(palette.width() / 2, 4);
    mousePress(&palette, title);
    // The drag carries it along with the pointer.
    for (int step = 1; step <= 3; ++step)
        palette.move(place - QPoint(step * 90, step * 40));
    mouseRelease(&palette, title);
    // Stands for the main window moving the palette onto the dock's corner just before it docks.
    // This move must not overwrite the kept place.
    palette.move(dockCorner);
    palette.setFloating(false);

    ASSERT_FALSE(palette.isFloating());
    // The kept place is where the palette was when the press began. It is neither a point passed
    // during the drag nor the dock's corner.
    EXPECT_EQ(palette.state().position, place);
    EXPECT_EQ(palette.saveState(), blob(place, true, false));
}

TEST(ToolPaletteState, ShortBlobsChangeNothing)
{
    // Starts from a known record so that any change made by a cut record shows.
    ToolPalette palette(nullptr, nullptr, QString());
    palette.restoreState(blob(QPoint(5, 6), false, true));
    const ToolPalette::State before = palette.state();
    const QByteArray full = blob(QPoint(70, 60), true, false);
    // Every size here is below the full 10 bytes, including cuts inside the point (3, 4) and
    // between the bools (8, 9). None of them may change any field.
    for (int size : {0, 3, 4, 8, 9}) {
        palette.restoreState(full.left(size));
        EXPECT_EQ(palette.state().position, before.position) << size << " bytes";
        EXPECT_EQ(palette.state().visible, before.visible) << size << " bytes";
        EXPECT_EQ(palette.state().floating, before.floating) << size << " bytes";
    }
    // Bytes after the first 10 are ignored, and the record is applied.
    palette.restoreState(full + QByteArray("trailing"));
    EXPECT_EQ(palette.state().position, QPoint(70, 60));
    EXPECT_TRUE(palette.state().visible);
}

TEST(ToolOptions, ShowsTheCurrentToolsWidgetIconAndHelp)
{
    ModelImage image(200, 150, 1);
    QWidget window;
    window.resize(400, 300);
    // Created so that TipWindow::instance() below has a window whose browser shows the current
    // tool's help.
    new TipWindow(&window, &window, QStringLiteral("Ctrl+T"));
    ToolOptions options;
    EXPECT_EQ(options.objectName(), "ToolOptions");
    EXPECT_EQ(options.stackedWidget()->objectName(), "ToolOptionsStackedWidget");
    EXPECT_EQ(options.layout()->objectName(), "ToolOptionsLayout");

    // Each tool is given the options strip it reports to when it is chosen.
    NoTool none(nullptr, nullptr, &options);
    RecordingTool::Options handOptions;
    handOptions.shortcut = QStringLiteral("H");
    handOptions.icon = QIcon(QStringLiteral(":images/tool_image_pan.png"));
    handOptions.toolOptions = &options;
    RecordingTool hand(QStringLiteral("Hand Tool"), nullptr, handOptions);
    hand.setHelpText(QStringLiteral("<p>Drag to move the image.</p>"));
    QWidget* handWidget = hand.optionsWidget();

    // Choosing a tool names its widget and makes it the stack's current page. It also sets the
    // icon, tooltip, title and help text.
    hand.action()->trigger();
    EXPECT_EQ(handWidget->objectName(), "ToolOptionsWidget");
    EXPECT_EQ(options.stackedWidget()->currentWidget(), handWidget);
    EXPECT_EQ(options.iconLabel()->toolTip(), "Current Tool: Hand Tool");
    // The label shows the tool's icon as a 20x20 pixmap.
    EXPECT_EQ(options.iconLabel()->pixmap(Qt::ReturnByValue).size(), QSize(20, 20));
    EXPECT_EQ(options.windowTitle(), "Hand Tool");
    // The help starts with the tool's name and shortcut, followed by the help text without its
    // markup.
    EXPECT_EQ(TipWindow::instance()->browser()->toPlainText(), "Hand Tool (H)\nDrag to move the image.");

    // A tool without an icon leaves the label empty; going back shows the same widget again.
    none.action()->trigger();
    EXPECT_EQ(options.iconLabel()->toolTip(), "Current Tool: No Tool");
    EXPECT_TRUE(options.iconLabel()->pixmap(Qt::ReturnByValue).isNull());
    EXPECT_EQ(options.stackedWidget()->currentWidget(), none.optionsWidget());
    hand.action()->trigger();
    EXPECT_EQ(options.stackedWidget()->currentWidget(), handWidget);
    // Only two pages exist: returning to a tool reuses its page instead of adding another.
    EXPECT_EQ(options.stackedWidget()->count(), 2);

    // A widget shared by two tools is in the stack once; a tool whose widget is gone changes
    // only the icon and title.
    RecordingTool::Options sharing;
    sharing.toolOptions = &options;
    RecordingTool other(QStringLiteral("Zoom Tool"), nullptr, sharing);
    // Its own widget is deleted before the hand widget is handed over, leaving one widget for the
    // two tools.
    delete other.optionsWidget();
    other.setOptionsWidget(handWidget);
    other.action()->trigger();
    // The shared widget is already a page, so the count stays at 2.
    EXPECT_EQ(options.stackedWidget()->count(), 2);
    other.setOptionsWidget(nullptr);
    none.action()->trigger();
    // With no widget, the stack keeps showing the page of the tool chosen before it, none's, while
    // the title still changes.
    other.action()->trigger();
    EXPECT_EQ(options.stackedWidget()->currentWidget(), none.optionsWidget());
    EXPECT_EQ(options.windowTitle(), "Zoom Tool");
}
