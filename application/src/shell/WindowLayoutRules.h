#pragma once
// The arithmetic of the main window's layout, apart from any window so that it can be checked
// on its own: keeping a rectangle on the screen, the first-run placement, the Tab key's panel
// hiding states, the stacking of floating panels in columns and a free place among them.

#include <QList>
#include <QMargins>
#include <QRect>
#include <QSize>
#include <QVector>

class WindowLayoutRules {
public:
    // Shrinks the rectangle to the area's size where it is larger, then shifts it inside.
    static QRect keptInside(const QRect& rect, const QRect& area);
    // The same for a window's inside with the frame round it: the frame is kept inside.
    static QRect keptInsideWithFrame(const QRect& rect, const QMargins& frame, const QRect& area);
    // The area less a tenth of its width at the left and at the right and a tenth of its
    // height at the top and at the bottom, each rounded half up.
    static QRect insetByTenth(const QRect& area);
    // 0 all panels shown, 1 all hidden by Tab, 2 the panels hidden by Shift+Tab; the same key
    // again shows everything.
    static int nextTabHideState(int state, bool backtab);
    // Panels of the given heights stacked from the top line down with the gap between them,
    // each columnWidth wide; one that would reach below the bottom starts a new column at the
    // top line, a column width and a gap further left.
    static QList<QRect> stackedColumn(const QList<int>& heights, int columnX, int columnWidth, int top, int bottom,
                                      int gap);
    // A place for a window the size of wanted inside the area, as near to wanted as may be,
    // among windows already placed (their frames and their title bars): one that covers none of
    // them; where there is none, one that covers none of their title bars and whose own title
    // bar (titleHeight high) lies on none of them, whichever is on top, and covers the least of
    // them; where there is none either, the one that leaves the most of the title bars free.
    // The places tried are wanted's and those a gap beside, above or below a placed window, in
    // line with one, or against the area's edges. Wanted itself when nothing fits the area.
    static QRect placeAmong(const QRect& wanted, int titleHeight, const QList<QRect>& taken,
                            const QList<QRect>& titleBars, const QRect& area, int gap);
    // How much of the rectangles (added up) the place covers.
    static qint64 coveredArea(const QRect& place, const QList<QRect>& taken);

    // A window to be placed with others: its frame where it wants to be, its frame as small as
    // it lets itself be, how much of it from the top no other may cover, and whether that place
    // is its own kept place, which it keeps where it covers nothing.
    struct MovingWindow {
        QRect frame;
        QSize smallest;
        int title;
        bool own = false;
    };
    // Places for windows placed together, by their index, in the order they were placed; what
    // they cover of the title bars (and what covers theirs), of the windows' bodies, and how far
    // they are from where they wanted to be, in that order of weight.
    struct Together {
        QVector<QRect> frames;
        QList<int> order;
        qint64 titles = 0;
        qint64 covered = 0;
        qint64 distance = 0;
        bool coversNothing() const { return titles == 0 && covered == 0; }
    };
    // The one rule for where windows go as they appear, among the others on the screen (taken,
    // with their title bars). A window at its own place that covers none of them nor another
    // window's own place keeps it. The others are placed one after the other with placeAmong,
    // each as near where it wants to be as may be, among those placed before it, inside the area
    // and not above the top line unless it wanted to be there: in a few orders (as listed,
    // reversed, largest and smallest first, each one first), then shrunk by steps towards their
    // smallest, then, while they cover anything and are few, in every order. With
    // firstStaysFirst the first window is placed first in every order.
    static Together placeTogether(const QList<MovingWindow>& moving, bool firstStaysFirst,
                                  const QList<QRect>& taken, const QList<QRect>& titleBars, const QRect& area,
                                  int top, int gap);
    // The frame round a window's inside: the one reported where it lies round the inside with
    // its left and right sides alike, else the expected frame round the inside. Just after a
    // window manager has framed a window, the frame Qt reports may not have followed it yet.
    static QRect frameAround(const QRect& inside, const QRect& reported, const QMargins& expected);
};
