// The main window's screen modes, the panels' default places and the layout kept between runs.
#include "shell/KsMainWindow.h"

#include "colour/ColourWorkspace.h"
#include "panels/FakeDock.h"
#include "panels/GmSubWindow.h"
#include "panels/ImageBlendingWindow.h"
#include "panels/ImageEdgeFinder.h"
#include "panels/KeptOnScreen.h"
#include "panels/NavigatorWindow.h"
#include "panels/RegionalProperties.h"
#include "panels/TipWindow.h"
#include "panels/TitleWidget.h"
#include "panels/ToolPalette.h"
#include "panels/ToolPaletteButton.h"
#include "shell/WindowLayoutRules.h"

#include <QActionGroup>
#include <QButtonGroup>
#include <QCoreApplication>
#include <QDockWidget>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLayout>
#include <QMenuBar>
#include <QPair>
#include <QResizeEvent>
#include <QScopedValueRollback>
#include <QScreen>
#include <QSettings>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QWindow>

#include <algorithm>
#include <tuple>

namespace {

// The layout's keys; a stored version other than this one is ignored as a whole.
constexpr int kPersistVersion = 2;
const char* const kPersistVersionKey = "PersistVersion";
const char* const kGeometryKey = "UI/Geometry";
const char* const kScreenModeKey = "UI/ScreenMode";
const char* const kMaximizedKey = "UI/Maximized";
const char* const kNormalGeometryKey = "UI/NormalGeometry";
const char* const kChildStateKey = "UI/ChildState";
const QString subWindowKey(const QObject* window)
{
    return QStringLiteral("UI/SubWindows/") + window->objectName();
}

// The mode the user chooses is written at once, not only at a normal exit: a run ended by a
// signal or a crash comes back in it. A full-screen mode comes with the layout it brings (the
// first run has none stored yet); Standard mode's geometry settles only after the switch, and
// while Tab hides panels the layout waits for the exit, which shows them first: then the mode
// alone is written.
void writeChosenScreenMode(KsMainWindow* window)
{
    if (window->screenMode() != 0 && window->tabHideState() == 0) {
        window->saveWindowState();
        return;
    }
    QSettings settings;
    settings.setValue(QLatin1String(kScreenModeKey), window->screenMode());
}

// A panel the user has placed keeps its place; one whose record holds no place it can be put
// at has none.
bool unplaced(const QObject* window)
{
    return !storedGeometry(QSettings().value(subWindowKey(window)).toByteArray().mid(1)).isValid();
}

// The frame a window manager has put round a floating panel, as Qt reports it; false while
// there is none, and while the report has not followed the frame yet.
bool seenFrame(const QWidget* window, QMargins* around)
{
    const QRect frame = window->frameGeometry();
    const QRect inside = window->geometry();
    if (!window->isWindow() || frame == inside || WindowLayoutRules::frameAround(inside, frame, QMargins()) != frame)
        return false;
    *around = QMargins(inside.left() - frame.left(), inside.top() - frame.top(), frame.right() - inside.right(),
                       frame.bottom() - inside.bottom());
    return true;
}

// The same for the frame a record of a panel's place holds: the one round it when it was kept.
bool keptFrame(const QByteArray& record, QMargins* around)
{
    const QRect inside = storedGeometry(record);
    const QRect frame = storedFrameGeometry(record);
    if (!inside.isValid() || frame == inside || WindowLayoutRules::frameAround(inside, frame, QMargins()) != frame)
        return false;
    *around = QMargins(inside.left() - frame.left(), inside.top() - frame.top(), frame.right() - inside.right(),
                       frame.bottom() - inside.bottom());
    return true;
}

} // namespace

QActionGroup* KsMainWindow::screenModeGroup() const
{
    return m_screenModeGroup;
}

void KsMainWindow::addScreenModeButtons()
{
    if (!m_screenModeGroup)
        return;
    static const char* const pictures[] = {":images/scrn-mode-nrml-13x12.png", ":images/scrn-mode-full-menu-13x12.png",
                                           ":images/scrn-mode-full-13x12.png"};
    const QString toggleKey = m_toggleScreenModeAction
                                  ? m_toggleScreenModeAction->shortcut().toString(QKeySequence::NativeText)
                                  : QString();
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    m_screenModeButtons = new QButtonGroup(this);
    const QList<QAction*> modes = m_screenModeGroup->actions();
    for (int i = 0; i < modes.size() && i < 3; ++i) {
        QAction* mode = modes.at(i);
        auto* button = new ToolPaletteButton(row);
        button->setCheckable(true);
        button->setAutoRaise(true);
        const QPixmap picture(QString::fromLatin1(pictures[i]));
        button->setIcon(QIcon(picture));
        button->setIconSize(picture.size() + QSize(3, 4));
        button->setToolTip(mode->toolTip() + QStringLiteral(" (") + toggleKey + QLatin1Char(')'));
        button->setWhatsThis(mode->whatsThis());
        button->setChecked(mode->isChecked());
        m_screenModeButtons->addButton(button, i);
        connect(button, &QAbstractButton::clicked, mode, &QAction::trigger);
        connect(mode, &QAction::toggled, button, &QAbstractButton::setChecked);
        layout->addWidget(button);
    }
    m_toolPalette->addWidget(row, 1, 2, Qt::AlignCenter);
}

QRect KsMainWindow::availableScreenGeometry() const
{
    QScreen* screen = this->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

void KsMainWindow::restoreWindowState()
{
    QSettings settings;
    if (settings.value(QLatin1String(kPersistVersionKey), -1).toInt() != kPersistVersion) {
        // Until the full-screen modes or the user put the panels to use.
        m_defaultPlacesFollowWindow = true;
        useDefaultLayout();
    } else {
        // Not before the stored places are in: the window's moves on its way up would give
        // the palette its default place first and then take it for one to keep following.
        m_defaultPlacesFollowWindow = false;
        const QScopedValueRollback<bool> arranging(m_arrangingPanels, true);
        restoreGeometry(settings.value(QLatin1String(kGeometryKey)).toByteArray());
        m_maximized = settings.value(QLatin1String(kMaximizedKey), true).toBool();
        m_normalGeometry = settings.value(QLatin1String(kNormalGeometryKey)).toRect();
        const int mode = settings.value(QLatin1String(kScreenModeKey), 0).toInt();
        // A mode this program does not know would leave the window in none.
        m_screenMode = mode >= 0 && mode <= 2 ? mode : 0;
        // A window manager keeps a panel over the window it belongs to only when that window
        // was on the screen before the panel: the window comes up in its mode first, and the
        // palette and the panels float over it afterwards, as a change of mode in a run has it.
        showInScreenMode(m_screenMode);
        restoreState(settings.value(QLatin1String(kChildStateKey)).toByteArray(), kPersistVersion);
        const QList<GmSubWindow*> mainPanels = defaultColumn();
        for (GmSubWindow* window : subWindows()) {
            const QByteArray record = settings.value(subWindowKey(window)).toByteArray();
            window->restoreState(record);
            // Every run writes each panel's record: a main panel without one was lost with a
            // file cut short, and is shown as on a first start rather than gone from the screen.
            if (record.isEmpty() && mainPanels.contains(window))
                window->setUserVisible(true);
        }
        if (m_toolPalette)
            m_toolPalette->restoreState(settings.value(subWindowKey(m_toolPalette)).toByteArray());
        m_defaultPlacesFollowWindow = true;
        setScreenMode(m_screenMode, true);
        // A quiet dock leaves the panels' visibility to be settled here.
        for (GmSubWindow* window : subWindows())
            window->updateVisibility();
        if (m_screenMode == 0 && m_toolPalette && m_toolPalette->state().visible && m_toolPalette->state().floating)
            m_toolPalette->show();
        placeAppearing();
    }
    // The places depend on the sizes the panels take once laid out.
    QTimer::singleShot(0, this, &KsMainWindow::setDefaultSubWindowStateSlot);
}

void KsMainWindow::useDefaultLayout()
{
    // Un-maximising later gives four fifths of the screen, centred.
    m_normalGeometry = WindowLayoutRules::insetByTenth(availableScreenGeometry());
    // Docked first: docking takes a panel out of sight, the visibility is settled afterwards.
    if (m_dock)
        for (GmSubWindow* window : subWindows())
            window->setFloating(false, true);
    for (GmSubWindow* window : defaultColumn()) {
        window->setUserVisible(true);
        window->updateVisibility();
    }
    m_screenMode = 0;
    if (m_screenModeGroup && !m_screenModeGroup->actions().isEmpty())
        m_screenModeGroup->actions().first()->setChecked(true);
    if (m_toolPalette) {
        m_toolPalette->setAllowedAreas(Qt::LeftDockWidgetArea);
        m_toolPalette->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable
                                   | QDockWidget::DockWidgetFloatable);
        m_toolPalette->setFloating(false);
    }
    if (m_dock)
        m_dock->childVisibilityChanged();
    menuBar()->show();
    // Once the column is in, whose panels decide how low the window can be.
    setGeometry(fittedOnScreen(m_normalGeometry));
    showMaximized();
}

void KsMainWindow::setScreenMode(int mode, bool force)
{
    if (mode < 0 || mode > 2)
        return;
    const QScopedValueRollback<bool> arranging(m_arrangingPanels, true);
    if (m_screenMode == 0 && mode != 0)
        rememberStandardGeometry();
    if (mode != 0)
        m_defaultPlacesFollowWindow = false;
    if (mode == 0)
        setPanelsFloating(false, force);
    else
        floatPanels(force);
    showInScreenMode(mode);
    // Without the menu the way back has to be on screen.
    if (mode == 2 && m_screenModeGroup && m_screenModeGroup->actions().size() > 2)
        TipWindow::showActionHelp(m_screenModeGroup->actions().at(2));
    if (m_screenModeGroup && mode < m_screenModeGroup->actions().size())
        m_screenModeGroup->actions().at(mode)->setChecked(true);
    m_screenMode = mode;
    // The panels and the palette that came afloat, and those the program placed for the mode
    // before, go to their places for this one.
    placeAppearing();
    if (isVisible())
        activateWindow();
}

void KsMainWindow::showInScreenMode(int mode)
{
    menuBar()->setVisible(mode != 2);
    setUpdatesEnabled(false);
    const Qt::WindowStates windowed = windowState() & ~(Qt::WindowMaximized | Qt::WindowFullScreen);
    switch (mode) {
    case 0:
        changeWindowFlags(Qt::Window);
        setWindowState(windowed);
        // Nothing remembered yet: the window keeps the geometry it has.
        if (m_normalGeometry.isValid())
            setGeometry(fittedOnScreen(m_normalGeometry));
        if (m_maximized)
            setWindowState(windowState() | Qt::WindowMaximized);
        break;
    case 1:
        changeWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        setWindowState(windowed);
        setGeometry(availableScreenGeometry());
        break;
    default:
        changeWindowFlags(Qt::Window);
        setWindowState(windowed | Qt::WindowFullScreen);
        break;
    }
    setUpdatesEnabled(true);
    show();
}

void KsMainWindow::rememberStandardGeometry()
{
    m_maximized = isMaximized();
    // A window maximised before it was ever shown normally has no normal geometry of its own:
    // the one it was given stays.
    const QRect normal = normalGeometry();
    if (normal.isValid())
        m_normalGeometry = normal;
}

void KsMainWindow::changeWindowFlags(Qt::WindowFlags flags)
{
    if (windowFlags() == flags)
        return;
    // QWidget::setWindowFlags hides a shown window and maps it anew: a window manager then
    // takes it in as a new window, stacks it over the floating panels it no longer counts as
    // its own, and drops the state changes and key presses that come meanwhile.
    if (isVisible() && windowHandle()) {
        overrideWindowFlags(flags);
        windowHandle()->setFlags(flags);
    } else {
        setWindowFlags(flags);
    }
}

void KsMainWindow::floatPanels(bool force)
{
    QList<GmSubWindow*> docked;
    for (GmSubWindow* window : defaultColumn())
        if (!window->isWindow())
            docked.append(window);
    setPanelsFloating(true, force);
    // Only their first time afloat: after that each goes back to where it last floated.
    if (!m_columnRestacked && !docked.isEmpty()) {
        m_columnRestacked = true;
        restackFloatedColumn(docked);
    }
}

void KsMainWindow::setPanelsFloating(bool full, bool force)
{
    const QDockWidget::DockWidgetFeatures features =
        QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable;
    if (ToolPalette* palette = m_toolPalette) {
        if (full) {
            // The user's own choice, to go back to in Standard mode.
            if (m_screenMode == 0)
                palette->setFloatingChoice(palette->isFloating());
            palette->setAllowedAreas(Qt::NoDockWidgetArea);
            palette->setFeatures(features);
            if (!palette->isFloating() || force)
                palette->floatAtSavedPlace();
        } else {
            const bool floated = palette->isFloating() && !force;
            // A hidden palette's place was kept as it left the screen.
            const QPoint floatingPlace =
                floated && palette->isVisible() ? palette->pos() : palette->state().position;
            palette->setAllowedAreas(Qt::LeftDockWidgetArea);
            palette->setFeatures(features);
            // A layout that docked the palette where its own record floats it: it floats at
            // its place, as a palette the user floats does.
            if (palette->state().floating && !palette->isFloating())
                palette->floatAtSavedPlace();
            else if (!palette->state().floating && palette->isFloating())
                palette->setFloating(false);
            // Docking records the palette's place in the window; the full-screen modes bring it
            // back where it floated, not over the tool bar.
            if (floated)
                palette->setSavedPosition(floatingPlace);
        }
    }
    if (m_dock) {
        for (GmSubWindow* window : subWindows())
            window->setFloating(full, force);
        m_dock->childVisibilityChanged();
    }
    // The window's minimum size follows the panels it now holds before it is given a geometry.
    if (layout())
        layout()->activate();
}

void KsMainWindow::setScreenModeNormalSlot()
{
    setScreenMode(0, false);
    writeChosenScreenMode(this);
}

void KsMainWindow::setScreenModeFullWithMenuSlot()
{
    setScreenMode(1, false);
    writeChosenScreenMode(this);
}

void KsMainWindow::setScreenModeFullSlot()
{
    setScreenMode(2, false);
    writeChosenScreenMode(this);
}

void KsMainWindow::toggleScreenModeSlot()
{
    setScreenMode((m_screenMode + 1) % 3, false);
    writeChosenScreenMode(this);
}

void KsMainWindow::tabPressed(bool backtab)
{
    m_tabHideState = WindowLayoutRules::nextTabHideState(m_tabHideState, backtab);
    if (m_optionsToolBar)
        m_optionsToolBar->setVisible(m_tabHideState != 1);
    if (m_toolPalette)
        m_toolPalette->setSuppressed(m_tabHideState == 1);
    for (GmSubWindow* window : subWindows()) {
        window->setSuppressed(m_tabHideState != 0);
        window->updateVisibility();
    }
    activateWindow();
}

int KsMainWindow::defaultPanelTop() const
{
    if (m_optionsToolBar)
        return m_optionsToolBar->mapToGlobal(m_optionsToolBar->rect().bottomLeft()).y() + 12;
    return availableScreenGeometry().top();
}

int KsMainWindow::decorationGap()
{
    int gap = frameGeometry().height() - geometry().height();
    for (GmSubWindow* window : subWindows()) {
        QMargins around;
        if (seenFrame(window, &around))
            gap = std::max(gap, around.top() + around.bottom());
    }
    // A frameless or full-screen window and panels the manager has not framed yet show none:
    // the title bars that come still need their room.
    if (gap > 0)
        m_decorationGap = gap;
    return m_decorationGap;
}

QMargins KsMainWindow::expectedPanelFrame()
{
    const auto widen = [this](const QMargins& seen) {
        m_panelFrame = m_panelFrame.isNull() ? seen
                                             : QMargins(std::max(m_panelFrame.left(), seen.left()),
                                                        std::max(m_panelFrame.top(), seen.top()),
                                                        std::max(m_panelFrame.right(), seen.right()),
                                                        std::max(m_panelFrame.bottom(), seen.bottom()));
    };
    // The widest frame the manager has put round a panel so far, in this run or, before any is
    // framed, when their places were kept.
    for (GmSubWindow* window : subWindows()) {
        QMargins seen;
        if (seenFrame(window, &seen) || (m_panelFrame.isNull() && keptFrame(window->savedGeometry(), &seen)))
            widen(seen);
    }
    if (!m_panelFrame.isNull())
        return m_panelFrame;
    // None yet: the title bar seen on the window (at least the style's), and a border's
    // allowance on the other sides, rather a few pixels too many than a panel's edge under the
    // screen's or its title bar under another panel.
    const int border = 8;
    const int titleBar = std::max(decorationGap(), style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this));
    return QMargins(border, titleBar, border, border);
}

QRect KsMainWindow::placeOnScreen(const GmSubWindow* panel, const QRect& place)
{
    const QRect work = availableScreenGeometry();
    if (!work.isValid())
        return place;
    // Qt moves a panel the manager has framed by its frame's corner, and one not framed yet by
    // its inside's, the frame then coming round it.
    QMargins seen;
    const QMargins around = seenFrame(panel, &seen)
                                ? QMargins(0, 0, seen.left() + seen.right(), seen.top() + seen.bottom())
                                : expectedPanelFrame();
    return WindowLayoutRules::keptInsideWithFrame(place, around, work);
}

QMargins KsMainWindow::expectedWindowFrame()
{
    const QMargins panels = expectedPanelFrame();
    // Maximised or full screen the manager leaves the borders out.
    const QRect frame = frameGeometry();
    const QRect inside = geometry();
    if (frame != inside && !(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
        return QMargins(inside.left() - frame.left(), inside.top() - frame.top(), frame.right() - inside.right(),
                        frame.bottom() - inside.bottom());
    return panels;
}

QRect KsMainWindow::fittedOnScreen(const QRect& rect)
{
    // The window is never lower or narrower than its bars and panels let it be.
    if (layout())
        layout()->activate();
    const QRect grown(rect.topLeft(), rect.size().expandedTo(minimumSize()).expandedTo(minimumSizeHint()));
    const QRect work = availableScreenGeometry();
    if (!work.isValid())
        return grown;
    return WindowLayoutRules::keptInsideWithFrame(grown, expectedWindowFrame(), work);
}

QList<GmSubWindow*> KsMainWindow::defaultColumn() const
{
    QList<GmSubWindow*> column;
    for (GmSubWindow* window : {static_cast<GmSubWindow*>(m_navigatorWindow), static_cast<GmSubWindow*>(m_edgeFinder),
                                static_cast<GmSubWindow*>(m_blendingWindow), static_cast<GmSubWindow*>(m_tipWindow)})
        if (window)
            column.append(window);
    return column;
}

QList<QRect> KsMainWindow::defaultColumnPlaces(const QList<GmSubWindow*>& column, int top, int gap)
{
    const QRect work = availableScreenGeometry();
    int columnWidth = 0;
    QList<int> heights;
    for (GmSubWindow* window : column) {
        columnWidth = std::max(columnWidth, window->sizeHint().width());
        heights.append(window->isWindow() && window->isVisible() ? window->height() : window->sizeHint().height());
    }
    // A panel reaches down as far as its frame; one that is taller than the work area on its
    // own is shrunk to it.
    QList<QRect> places = WindowLayoutRules::stackedColumn(heights, work.right() - 26 - columnWidth, columnWidth, top,
                                                           work.bottom() - expectedPanelFrame().bottom(), gap);
    for (int i = 0; i < places.size(); ++i)
        places[i] = placeOnScreen(column.at(i), places.at(i));
    return places;
}

void KsMainWindow::setDefaultSubWindowStateSlot()
{
    const QRect work = availableScreenGeometry();
    const int top = defaultPanelTop();
    const int gap = decorationGap();

    const auto place = [this](GmSubWindow* window, const QRect& rect, bool applyNow) {
        window->setDefaultPosition(rect.topLeft());
        window->setDefaultSize(rect.size());
        if (applyNow && window->isWindow())
            m_programPlaces.insert(window, moveFrameTo(window, rect.topLeft(), rect.size()));
    };

    int left = work.left() + 8 + gap;
    // While the places follow the window the palette's is still the one given here.
    m_paletteDefaultPlaced = m_toolPalette
                             && (m_toolPalette->state().position == QPoint(-1, -1)
                                 || (m_paletteDefaultPlaced && m_defaultPlacesFollowWindow));
    if (m_paletteDefaultPlaced) {
        const QPoint position(work.left() + 8, top);
        m_toolPalette->setSavedPosition(position);
        if (m_toolPalette->isFloating())
            m_toolPalette->move(position);
        left += m_toolPalette->sizeHint().width();
    } else if (m_toolPalette) {
        // Docked, it stands at the window's left edge as on the first start; floating, the
        // panels keep clear of it where they appear.
        const bool floatsInStandardMode =
            m_screenMode == 0 ? m_toolPalette->isFloating() : m_toolPalette->state().floating;
        if (!floatsInStandardMode)
            left += m_toolPalette->sizeHint().width();
    }
    if (m_colourWorkspace && unplaced(m_colourWorkspace))
        place(m_colourWorkspace, placeOnScreen(m_colourWorkspace, QRect(QPoint(left, top), m_colourWorkspace->sizeHint())),
              true);
    if (m_patchProperties && unplaced(m_patchProperties)) {
        const int below = m_colourWorkspace ? m_colourWorkspace->height() + 3 * gap : 0;
        QRect rect(QPoint(left, top + below), m_patchProperties->sizeHint());
        // A screen too low for the two one above the other has them side by side where that
        // fits: moved up, the one would cover the other's title bar.
        if (m_colourWorkspace && placeOnScreen(m_patchProperties, rect) != rect) {
            const QRect beside(QPoint(left + m_colourWorkspace->width() + gap, top), rect.size());
            if (placeOnScreen(m_patchProperties, beside) == beside)
                rect = beside;
        }
        place(m_patchProperties, placeOnScreen(m_patchProperties, rect), true);
    }

    const QList<GmSubWindow*> column = defaultColumn();
    const QList<QRect> stacked = defaultColumnPlaces(column, top, gap);
    for (int i = 0; i < column.size(); ++i)
        place(column.at(i), stacked.at(i), unplaced(column.at(i)));
    // Once laid out, with the frames the window manager has put round them by now.
    placeAppearing();
}

QMargins KsMainWindow::panelFrameMargins(const GmSubWindow* panel)
{
    QMargins seen;
    if (seenFrame(panel, &seen))
        return seen;
    // Not framed yet: the frame it had when its place was kept (the manager draws a resizable
    // panel's a little deeper), else the one expected.
    return keptFrame(panel->savedGeometry(), &seen) ? seen : expectedPanelFrame();
}

QPoint KsMainWindow::moveFrameTo(GmSubWindow* panel, const QPoint& corner, const QSize& size)
{
    QMargins seen;
    const bool framed = seenFrame(panel, &seen);
    // Without a window of its own yet, or moved there before it had one and not framed since:
    // Qt has the manager put the frame's corner there.
    if (!panel->testAttribute(Qt::WA_WState_Created) || (!framed && panel->pos() == corner)) {
        panel->move(corner);
        panel->resize(size);
        return corner;
    }
    // Else Qt moves its inside: the frame comes round it.
    const QMargins around = framed ? seen : expectedPanelFrame();
    const QPoint inside = corner + QPoint(around.left(), around.top());
    panel->setGeometry(QRect(inside, size));
    return inside;
}

bool KsMainWindow::atProgramPlace(const GmSubWindow* panel) const
{
    // Framed or not yet, Qt reports the place it was moved to as the frame's or the inside's.
    const auto at = [panel](const QPoint& place) {
        return panel->pos() == place || panel->geometry().topLeft() == place;
    };
    return at(panel->defaultPosition()) || (m_programPlaces.contains(panel) && at(m_programPlaces.value(panel)));
}

QRect KsMainWindow::paletteFrame() const
{
    if (!m_toolPalette || !m_toolPalette->isVisible())
        return QRect();
    if (m_toolPalette->isFloating())
        return m_toolPalette->frameGeometry();
    return QRect(m_toolPalette->mapToGlobal(QPoint(0, 0)), m_toolPalette->size());
}

void KsMainWindow::placeAppearing(const QWidget* only)
{
    const QList<QPointer<QWidget>> appeared = m_appeared;
    m_appeared.clear();
    const QRect work = availableScreenGeometry();
    if (!work.isValid())
        return;
    const int top = defaultPanelTop();
    const int gap = decorationGap();
    const QRect palette = paletteFrame();
    const auto programPlaced = [this](const GmSubWindow* panel) { return unplaced(panel) && atProgramPlace(panel); };
    struct Plan {
        // The windows placed, each with the frame round its inside.
        QList<QPair<QWidget*, QMargins>> windows;
        WindowLayoutRules::Together placed;
        // The floating windows that stay where they are, with their frames.
        QList<QPair<QWidget*, QRect>> staying;
    };
    // Those placed with only: that one alone, or with those the program put where they stand.
    const auto plan = [&](bool othersOfTheProgram) {
        const auto moves = [&](QWidget* window, bool ofTheProgram) {
            if (only)
                return window == only || (othersOfTheProgram && ofTheProgram);
            return ofTheProgram || appeared.contains(window);
        };
        Plan result;
        QList<WindowLayoutRules::MovingWindow> moving;
        QList<QRect> taken;
        QList<QRect> titleBars;
        // The palette first: the panels keep clear of it rather than it of them. No panel may
        // cover any of it, as no panel may cover a title bar. It moves only when it was moved in
        // from a larger screen.
        if (!palette.isNull()) {
            if (m_toolPalette->isFloating() && m_toolPalette->isMovedIn() && moves(m_toolPalette, true)) {
                result.windows.append({m_toolPalette, QMargins()});
                moving.append({palette, palette.size(), palette.height()});
            } else {
                taken << palette;
                titleBars << palette;
                if (m_toolPalette->isFloating())
                    result.staying.append({m_toolPalette, palette});
            }
        }
        for (GmSubWindow* window : subWindows()) {
            if (!window->isVisible())
                continue;
            if (!window->isWindow()) {
                // Docked, with its coloured title bar.
                const QRect docked(window->mapToGlobal(QPoint(0, 0)), window->size());
                taken << docked;
                titleBars << QRect(docked.topLeft(), QSize(docked.width(), window->titleWidget()->height()));
                continue;
            }
            const QMargins around = panelFrameMargins(window);
            const bool byProgram = programPlaced(window);
            if (moves(window, byProgram || window->isAwayFromOwnPlace())) {
                // Without a place of its own, the program's for the mode; else its own, which it
                // keeps where that covers nothing when it lies on the screen as it is.
                bool fits = false;
                // The program's places are the frame's, as they are given to a panel not shown yet.
                const QRect wanted = byProgram ? QRect(window->defaultPosition(), window->size().grownBy(around))
                                               : window->ownPlace(&fits).marginsAdded(around);
                const QSize inside = wanted.marginsRemoved(around).size();
                const QSize smallest =
                    window->isResizable()
                        ? window->minimumSizeHint().expandedTo(window->minimumSize()).boundedTo(inside)
                        : inside;
                result.windows.append({window, around});
                moving.append({wanted, smallest.grownBy(around), around.top(), !byProgram && fits});
            } else {
                const QRect frame = window->geometry().marginsAdded(around);
                taken << frame;
                titleBars << QRect(frame.topLeft(), QSize(frame.width(), around.top()));
                result.staying.append({window, frame});
            }
        }
        const bool paletteFirst = !result.windows.isEmpty() && result.windows.first().first == m_toolPalette;
        if (!moving.isEmpty())
            result.placed = WindowLayoutRules::placeTogether(moving, paletteFirst, taken, titleBars, work, top, gap);
        return result;
    };

    Plan chosen = plan(false);
    if (chosen.windows.isEmpty())
        return;
    // One that could only go over another among the others as they stand: those the program
    // placed may make room for it.
    if (only && !chosen.placed.coversNothing()) {
        Plan together = plan(true);
        if (std::tie(together.placed.titles, together.placed.covered)
            < std::tie(chosen.placed.titles, chosen.placed.covered))
            chosen = together;
    }
    for (int i : chosen.placed.order) {
        QWidget* window = chosen.windows.at(i).first;
        const QRect frame = chosen.placed.frames.at(i);
        if (window == m_toolPalette) {
            m_toolPalette->placeMovedIn(frame.topLeft());
        } else {
            auto* panel = static_cast<GmSubWindow*>(window);
            const QRect inside = frame.marginsRemoved(chosen.windows.at(i).second);
            if (programPlaced(panel))
                m_programPlaces.insert(panel, moveFrameTo(panel, frame.topLeft(), inside.size()));
            else if (inside != panel->geometry())
                // By its inside, as its own place is kept.
                panel->placeAway(inside);
        }
    }
    // Where they lie over others, each over those whose tops are higher: a title bar is at a
    // window's top, so it stays in sight over the body of the one above it.
    if (chosen.placed.covered > 0) {
        QList<QPair<QWidget*, QRect>> stacking;
        for (int i : chosen.placed.order)
            stacking.append({chosen.windows.at(i).first, chosen.placed.frames.at(i)});
        for (const auto& staying : chosen.staying)
            for (int i : chosen.placed.order)
                if (staying.second.intersects(chosen.placed.frames.at(i))) {
                    stacking.append(staying);
                    break;
                }
        std::stable_sort(stacking.begin(), stacking.end(),
                         [](const auto& a, const auto& b) { return a.second.top() < b.second.top(); });
        QList<QPointer<QWidget>> order;
        for (const auto& window : stacking)
            order.append(window.first);
        const auto raise = [order] {
            for (const QPointer<QWidget>& window : order)
                if (window)
                    window->raise();
        };
        // One about to show comes on the screen above the others: once it is there.
        if (only)
            QTimer::singleShot(0, this, raise);
        else
            raise();
    }
}

bool KsMainWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Before the window is mapped: the manager takes it in where it is to stay. Shown while a
    // screen mode or the stored layout is put in place, it is placed with the others afterwards.
    if (event->type() == QEvent::Show) {
        auto* window = static_cast<QWidget*>(watched);
        if (window->isWindow()) {
            if (m_arrangingPanels)
                m_appeared.append(window);
            else
                placeAppearing(window);
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void KsMainWindow::restackFloatedColumn(const QList<GmSubWindow*>& floated)
{
    // The column's places were worked out from the panels' docked sizes, some before the photo
    // was in (the navigator's height follows its shape): floating, each has its own size now,
    // and the default places are given again from those so that none covers the one below.
    for (GmSubWindow* window : floated) {
        // A panel whose content follows its width (the navigator's) settles its size over a
        // few layout passes; the places need the size it ends with.
        for (int pass = 0; pass < 4 && window->isWindow() && window->layout(); ++pass) {
            const QSize before = window->size();
            window->layout()->activate();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            if (window->size() == before)
                break;
        }
    }
    // The title bar's height came from the maximised window, which shows no borders: a framed
    // panel's borders need a little more.
    const int borders = 4;
    const QList<GmSubWindow*> column = defaultColumn();
    const QList<QRect> stacked = defaultColumnPlaces(column, defaultPanelTop(), decorationGap() + borders);
    for (int i = 0; i < column.size(); ++i) {
        GmSubWindow* window = column.at(i);
        window->setDefaultPosition(stacked.at(i).topLeft());
        if (floated.contains(window) && window->isWindow() && unplaced(window)) {
            m_programPlaces.insert(window, moveFrameTo(window, stacked.at(i).topLeft(), window->size()));
            // Each keeps its own width; only one too tall for the screen is shortened.
            if (stacked.at(i).height() < window->height())
                window->resize(window->width(), stacked.at(i).height());
        }
    }
}

void KsMainWindow::followWindowWithDefaultPlaces()
{
    if (!m_defaultPlacesFollowWindow)
        return;
    // A panel with a native window of its own has been placed by the window manager and may
    // have been moved by the user: the places are in use from then on.
    const auto opened = [](const QWidget* window) { return window && window->testAttribute(Qt::WA_WState_Created); };
    if (opened(m_colourWorkspace) || opened(m_patchProperties) || (m_toolPalette && m_toolPalette->isFloating())) {
        m_defaultPlacesFollowWindow = false;
        return;
    }
    setDefaultSubWindowStateSlot();
}

void KsMainWindow::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    // Under a window manager the window's place, its tool bar's and its frame are known only
    // once the manager has taken it in, after the first default layout.
    followWindowWithDefaultPlaces();
}

void KsMainWindow::keepGrownWindowOnScreen(const QSize& before, const QSize& now)
{
    // Only growth to the minimum: a size the user gave the window is theirs.
    const bool grewToMinimum = before.isValid()
                               && ((now.height() > before.height() && now.height() == minimumHeight())
                                   || (now.width() > before.width() && now.width() == minimumWidth()));
    if (!grewToMinimum || m_screenMode != 0 || !isVisible()
        || (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)))
        return;
    const QRect work = availableScreenGeometry();
    const QRect inside = geometry();
    const QRect frame = frameGeometry();
    const QMargins around = frame != inside ? QMargins(inside.left() - frame.left(), inside.top() - frame.top(),
                                                       frame.right() - inside.right(), frame.bottom() - inside.bottom())
                                            : expectedWindowFrame();
    if (!work.isValid() || work.contains(inside.marginsAdded(around)))
        return;
    setGeometry(WindowLayoutRules::keptInsideWithFrame(inside, around, work));
}

void KsMainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    // Qt grows a window to a larger minimum size downwards and to the right: one placed at the
    // screen's bottom or right edge before its panels were laid out would reach past it.
    keepGrownWindowOnScreen(event->oldSize(), event->size());
    followWindowWithDefaultPlaces();
}

void KsMainWindow::saveWindowState()
{
    QSettings settings;
    settings.setValue(QLatin1String(kPersistVersionKey), kPersistVersion);
    settings.setValue(QLatin1String(kGeometryKey), saveGeometry());
    settings.setValue(QLatin1String(kScreenModeKey), m_screenMode);
    // The stored layout has the palette and the tool bar shown, even while Tab hides them.
    if (m_toolPalette)
        m_toolPalette->setSuppressed(false);
    if (m_optionsToolBar && m_optionsToolBar->isHidden())
        m_optionsToolBar->show();
    settings.setValue(QLatin1String(kChildStateKey), saveState(kPersistVersion));
    for (GmSubWindow* window : subWindows())
        settings.setValue(subWindowKey(window), window->saveState());
    // Full-screen modes keep what Standard mode last had.
    if (m_screenMode == 0) {
        if (m_toolPalette)
            m_toolPalette->setFloatingChoice(m_toolPalette->isFloating());
        rememberStandardGeometry();
    }
    if (m_toolPalette)
        settings.setValue(subWindowKey(m_toolPalette), m_toolPalette->saveState());
    settings.setValue(QLatin1String(kMaximizedKey), m_maximized);
    settings.setValue(QLatin1String(kNormalGeometryKey), m_normalGeometry);
}
