#pragma once
// The "Tools" dock at the left of the main window: a header button that opens a link, above a
// grid of tool buttons placed row by row. It keeps the user's wish to see it (show and close
// events) apart from the shell's suppression of all panels, and saves its position, that
// wish and the floating choice in a small state blob.

#include "panels/PanelStacking.h"

#include <QByteArray>
#include <QDockWidget>
#include <QList>
#include <QPoint>
#include <QPointer>
#include <QSize>

class QAction;
class QGridLayout;
class QMainWindow;
class QVBoxLayout;
class ToolPaletteButton;

class ToolPalette : public QDockWidget {
    Q_OBJECT
public:
    struct State {
        bool suppressed = false;
        // The user's wish: set by a show event, cleared by a close event.
        bool visible = true;
        // The floating choice the shell keeps while full-screen modes force the palette to float.
        bool floating = false;
        // The last position while floating; (-1, -1) for none.
        QPoint position{-1, -1};
    };

    // Docked in the main window's left area, or floating without a main window. With an action
    // host the toggle action goes into it, with a non-empty shortcut text as its shortcut.
    ToolPalette(QMainWindow* mainWindow, QWidget* actionHost, const QString& shortcut);

    // A button showing the first picture, the second under the pointer, that opens the link.
    void setHeader(const QString& normalPixmap, const QString& activePixmap, const QString& toolTip,
                   const QString& link);
    // A button for the action; null for a null action.
    ToolPaletteButton* addAction(QAction* action, int columnSpan = 1, Qt::Alignment alignment = Qt::AlignCenter);
    // A button for a choice of actions, showing the last one chosen; null unless the list
    // holds at least two actions and its first two are not null.
    ToolPaletteButton* addActionMenuButton(const QList<QAction*>& actions);
    // A button whose quick second click triggers the second action; null when either is null.
    ToolPaletteButton* addDoubleClickButton(QAction* action, QAction* doubleClickAction);
    // Places the widget at the next free cell; one that does not fit the row is logged and
    // starts the next row.
    void addWidget(QWidget* widget, int rowSpan, int columnSpan, Qt::Alignment alignment = Qt::Alignment());
    // A sunken line across all columns.
    void addSeparator();

    // Hides the palette while suppressed; lifting it shows the palette again when the user
    // wants to see it.
    void setSuppressed(bool suppressed);

    // Stream version 7: the position, the visible and the floating flag (10 bytes). The position
    // is where the palette last floated on the screen.
    QByteArray saveState();
    // Moves the palette to a stored position, when it floats, and shows or hides it as the user
    // last wanted. Ignores a blob that does not hold all three values.
    void restoreState(const QByteArray& state);
    // Floats a docked palette at the size of its buttons, at its saved place moved in just far
    // enough to lie wholly on its screen; a floating one goes to its saved place.
    void floatAtSavedPlace();

    // Moves the saved place in just far enough for the palette, at the size it has now, to lie
    // wholly on its screen; a place kept on a larger screen stays its own there.
    void keepOnScreen();
    // Floating where it was moved in from a place kept on a larger screen, and left there since.
    bool isMovedIn() const;
    // Another place for a palette that is moved in; the place kept on the larger screen stays
    // its own there.
    void placeMovedIn(const QPoint& position);
    // The order the floating windows came to the front in: the palette's key brings a floating
    // palette that a panel covers to the front rather than hiding it.
    void setStacking(PanelStacking* stacking) { m_stacking = stacking; }

    const State& state() const { return m_state; }
    void setFloatingChoice(bool floating) { m_state.floating = floating; }
    void setSavedPosition(const QPoint& position)
    {
        forgetHold();
        m_state.position = position;
    }
    QString headerLink() const { return m_headerLink; }
    ToolPaletteButton* headerButton() const { return m_headerButton; }
    QGridLayout* grid() const { return m_grid; }
    int columnCount() const { return m_columnCount; }

public slots:
    void invokeHeaderLink();
    // Floating, the palette keeps its size; docked, it follows the dock area. Docking leaves the
    // saved position where the palette last floated: docked, its position is one in the window.
    void slotTopLevelChanged(bool floating);
    // The toggle action: shows or closes the palette, or brings it to the front when it is
    // shown and covered.
    void toggleViewSlot(bool on);

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    ToolPaletteButton* newButton();
    bool isShownInParent() const;
    // Forgets the user's last hold on the palette: its place is settled otherwise.
    void forgetHold();

    QString m_headerLink;
    int m_columnCount = 2;
    int m_nextColumn = 0;
    // Row 0 is left to the header.
    int m_nextRow = 1;
    QSize m_iconSize;
    QVBoxLayout* m_mainLayout;
    QGridLayout* m_grid;
    State m_state;
    // A stored place on a screen the palette did not fit, kept while the palette stays where it
    // was moved in to; (-1, -1) for none.
    QPoint m_fittedFrom{-1, -1};
    QPoint m_fittedTo{-1, -1};
    // The user's last hold on the palette: whether one is going on, the place it floated at as
    // it was taken ((-1, -1) for none), and where it was let go afloat ((-1, -1) before then).
    // A palette let go over the dock is drawn into the dock's corner before it docks.
    bool m_held = false;
    QPoint m_heldFrom{-1, -1};
    QPoint m_letGoAt{-1, -1};
    ToolPaletteButton* m_headerButton = nullptr;
    QPointer<PanelStacking> m_stacking;
};
