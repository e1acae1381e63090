/*
 * Rectangle arithmetic for placing windows and panels on a screen, with no widget involved.
 * keptInside and its framed variant pull a rectangle back onto an area, while insetByTenth,
 * nextTabHideState and stackedColumn give the first-run bounds, the Tab states and the panel
 * columns. Window placement starts at placeTogether, which keeps windows already at free places of
 * their own and hands the rest to placeInTurn. That tries orders of them, placing each through
 * placeAmong among those placed before it, and keeps the Together that ranks lowest by title
 * cover, then body cover, then distance. coveredArea is the one overlap measure that every score
 * uses.
 */
#include "shell/WindowLayoutRules.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <tuple>

QRect WindowLayoutRules::keptInside(const QRect& rect, const QRect& area)
{
    QRect r = rect;
    // A rectangle already inside comes back untouched; otherwise the size is cut first, so the
    // moves below always fit. Example: area (0,0,100,100) and a 50×150 rect at (90,-10): the
    // height becomes 100, the top moves to 0, and the right edge 139 shifts left by 40, giving
    // (50,0,50,100).
    if (area.contains(r))
        return r;
    if (r.height() > area.height())
        r.setBottom(r.top() + area.height() - 1);
    if (r.width() > area.width())
        r.setRight(r.left() + area.width() - 1);
    if (r.bottom() > area.bottom())
        r.moveTop(r.top() - (r.bottom() - area.bottom()));
    if (r.top() < area.top())
        r.moveTop(area.top());
    if (r.left() < area.left())
        r.moveLeft(area.left());
    if (r.right() > area.right())
        r.moveLeft(r.left() - (r.right() - area.right()));
    return r;
}

QRect WindowLayoutRules::keptInsideWithFrame(const QRect& rect, const QMargins& frame, const QRect& area)
{
    // The frame is added before the clamp and taken off after it, so an outer size larger than the
    // area shrinks the inside by the excess.
    return keptInside(rect.marginsAdded(frame), area).marginsRemoved(frame);
}

QRect WindowLayoutRules::insetByTenth(const QRect& area)
{
    // floor(x + 0.5) rounds halves up: a width of 1005 gives 100.5 and so 101, and a height of 15
    // gives 2.
    const int dx = int(std::floor(0.1 * area.width() + 0.5));
    const int dy = int(std::floor(0.1 * area.height() + 0.5));
    return area.adjusted(dx, dy, -dx, -dy);
}

int WindowLayoutRules::nextTabHideState(int state, bool backtab)
{
    // Shift+Tab from 2 shows everything again and from 0 or 1 goes to 2; Tab from 1 goes to 0 and
    // from 0 or 2 goes to 1.
    if (backtab)
        return state == 2 ? 0 : 2;
    return state == 1 ? 0 : 1;
}

QList<QRect> WindowLayoutRules::stackedColumn(const QList<int>& heights, int columnX, int columnWidth, int top,
                                              int bottom, int gap)
{
    QList<QRect> placed;
    int x = columnX;
    int y = top;
    for (int height : heights) {
        // A panel taller than the whole column still goes somewhere: at the top of a column.
        if (y != top && y + height - 1 > bottom) {
            // Columns grow leftwards. Example: heights 300, 300, 300 with top 0, bottom 699 and
            // gap 10 give y 0 and then 310; the third would end at 919, so it starts one column to
            // the left at y 0.
            x -= columnWidth + gap;
            y = top;
        }
        placed.append(QRect(x, y, columnWidth, height));
        y += height + gap;
    }
    return placed;
}

QRect WindowLayoutRules::placeAmong(const QRect& wanted, int titleHeight, const QList<QRect>& taken,
                                    const QList<QRect>& titleBars, const QRect& area, int gap)
{
    const int width = wanted.width();
    const int height = wanted.height();
    // The candidates are the wanted coordinates, the coordinates flush with each edge of the area,
    // and for each taken window a gap past its far side, a gap before its near side (width 50
    // beside a window at left 100 with gap 10 gives x 40) and in line with its edge. Every x is
    // paired with every y.
    QList<int> xs{wanted.left(), area.left(), area.right() + 1 - width};
    QList<int> ys{wanted.top(), area.top(), area.bottom() + 1 - height};
    for (const QRect& other : taken) {
        xs << other.right() + 1 + gap << other.left() - gap - width << other.left();
        ys << other.bottom() + 1 + gap << other.top() - gap - height << other.top();
    }
    // Title bars covered first, then bodies, then the way from the wanted place.
    QRect best = wanted;
    bool found = false;
    qint64 bestTitles = 0;
    qint64 bestCovered = 0;
    qint64 bestDistance = 0;
    for (int x : xs) {
        for (int y : ys) {
            const QRect place(x, y, width, height);
            // Only places wholly inside the area compete; when none is, found stays false and
            // wanted is returned as it is.
            if (!area.contains(place))
                continue;
            // Title cover counts both ways: this body over the others' title bars, and this
            // window's own title strip over the taken bodies.
            const qint64 titles = coveredArea(place, titleBars) + coveredArea(QRect(x, y, width, titleHeight), taken);
            const qint64 covered = coveredArea(place, taken);
            const qint64 distance = qint64(std::abs(x - wanted.left())) + std::abs(y - wanted.top());
            // Strict comparisons keep the earliest candidate on ties, and wanted's own coordinates
            // are listed first.
            if (!found || titles < bestTitles || (titles == bestTitles && covered < bestCovered)
                || (titles == bestTitles && covered == bestCovered && distance < bestDistance)) {
                best = place;
                found = true;
                bestTitles = titles;
                bestCovered = covered;
                bestDistance = distance;
            }
        }
    }
    return best;
}

qint64 WindowLayoutRules::coveredArea(const QRect& place, const QList<QRect>& taken)
{
    qint64 covered = 0;
    // Overlaps among the taken rectangles are not merged: a place over two stacked windows counts
    // their shared part twice.
    for (const QRect& other : taken) {
        const QRect common = place.intersected(other);
        if (!common.isEmpty())
            covered += qint64(common.width()) * common.height();
    }
    return covered;
}

namespace {

bool better(const WindowLayoutRules::Together& a, const WindowLayoutRules::Together& b)
{
    // std::tie compares in order: less title cover beats any body cover, and less body cover beats
    // any distance.
    return std::tie(a.titles, a.covered, a.distance) < std::tie(b.titles, b.covered, b.distance);
}

// The search for windows none of which keeps its place as it is.
WindowLayoutRules::Together placeInTurn(const QList<WindowLayoutRules::MovingWindow>& moving, bool firstStaysFirst,
                                        const QList<QRect>& taken, const QList<QRect>& titleBars, const QRect& area,
                                        int top, int gap)
{
    using Rules = WindowLayoutRules;
    Rules::Together best;
    if (moving.isEmpty())
        return best;
    // One order, with the gap between and the windows shrunk by that share towards their
    // smallest; given up (no frames) as soon as it can no longer do better than the best so far.
    const auto arrange = [&](const QList<int>& order, int between, qreal shrink) {
        Rules::Together placed;
        QList<QRect> others = taken;
        QList<QRect> titles = titleBars;
        placed.frames.resize(moving.size());
        for (int i : order) {
            const Rules::MovingWindow& window = moving.at(i);
            // QSize times qreal rounds to whole pixels: an 800×600 frame with a 400×300 smallest
            // at shrink 0.25 asks for 700×525, still anchored at the frame's top-left.
            const QRect wanted(window.frame.topLeft(),
                               window.frame.size() - (window.frame.size() - window.smallest) * shrink);
            // Above the panels' top line only where it wanted to be.
            QRect within = area;
            within.setTop(std::max(area.top(), std::min(top, wanted.top())));
            const QRect frame = Rules::placeAmong(wanted, window.title, others, titles, within, between);
            const QRect ownTitle(frame.topLeft(), QSize(frame.width(), window.title));
            placed.titles += Rules::coveredArea(frame, titles) + Rules::coveredArea(ownTitle, others);
            placed.covered += Rules::coveredArea(frame, others);
            placed.distance += std::abs(frame.left() - wanted.left()) + std::abs(frame.top() - wanted.top());
            // The three sums only grow as windows are added, so an arrangement that is already no
            // better than the best cannot end up better, and stopping here loses nothing.
            if (!best.frames.isEmpty() && !better(placed, best))
                return Rules::Together();
            placed.frames[i] = frame;
            others << frame;
            titles << ownTitle;
        }
        placed.order = order;
        return placed;
    };
    // Shrunk only as far as it takes to cover nothing, and touching only then.
    const auto tryOrders = [&](const QList<QList<int>>& orders) {
        // best carries over between passes, so a shrunk or touching arrangement replaces an
        // earlier one only when it is strictly better, and the first pass that reaches zero cover
        // ends the search.
        for (qreal shrink : {0.0, 0.25, 0.5, 0.75, 1.0}) {
            for (int between : {gap, 0}) {
                for (const QList<int>& order : orders) {
                    Rules::Together placed = arrange(order, between, shrink);
                    if (!placed.frames.isEmpty() && (best.frames.isEmpty() || better(placed, best)))
                        best = placed;
                }
                if (best.coversNothing())
                    return;
            }
        }
    };
    // Moving index 0 to the front of each order pins the first window ahead of all others when
    // firstStaysFirst is set.
    const auto firstKeptFirst = [firstStaysFirst](QList<int> order) {
        if (firstStaysFirst) {
            order.removeOne(0);
            order.prepend(0);
        }
        return order;
    };

    // The order they are listed in, the other way round, the largest first, the smallest first,
    // and each one first with the others as listed.
    QList<int> listed;
    for (int i = 0; i < moving.size(); ++i)
        listed << i;
    QList<int> largestFirst = listed;
    // stable_sort keeps the listed order among equal areas; the reversed copy below is the
    // smallest first, with ties reversed as well.
    std::stable_sort(largestFirst.begin(), largestFirst.end(), [&](int a, int b) {
        const QSize sa = moving.at(a).frame.size();
        const QSize sb = moving.at(b).frame.size();
        return qint64(sa.width()) * sa.height() > qint64(sb.width()) * sb.height();
    });
    QList<QList<int>> orders{listed, QList<int>(listed.crbegin(), listed.crend()), largestFirst,
                             QList<int>(largestFirst.crbegin(), largestFirst.crend())};
    // Starting at 1, or at 2 when the first window is pinned, skips the move that would only
    // rebuild the listed order.
    for (int i = firstStaysFirst ? 2 : 1; i < moving.size(); ++i) {
        QList<int> first = listed;
        first.move(i, firstStaysFirst ? 1 : 0);
        orders << first;
    }
    for (QList<int>& order : orders)
        order = firstKeptFirst(order);
    tryOrders(orders);
    // A screen that has room for the windows, but not in those orders: every order, while they
    // are few enough to try them all at once.
    const int mostForEveryOrder = 6;
    // Example: five windows with the first one pinned leave four free, which gives 24 orders; six
    // free windows give 720, the most ever tried.
    const int free = moving.size() - (firstStaysFirst ? 1 : 0);
    if (!best.coversNothing() && free > 1 && free <= mostForEveryOrder) {
        // listed is ascending, so next_permutation from it visits each order of the free indices
        // exactly once.
        QList<int> permutation = listed.mid(firstStaysFirst ? 1 : 0);
        QList<QList<int>> every;
        do
            every << firstKeptFirst(permutation);
        while (std::next_permutation(permutation.begin(), permutation.end()));
        tryOrders(every);
    }
    return best;
}

} // namespace

WindowLayoutRules::Together WindowLayoutRules::placeTogether(const QList<MovingWindow>& moving, bool firstStaysFirst,
                                                             const QList<QRect>& taken,
                                                             const QList<QRect>& titleBars, const QRect& area,
                                                             int top, int gap)
{
    // Those at their own places that cover nothing stay there, and the others keep clear of them.
    Together placed;
    placed.frames.resize(moving.size());
    QList<QRect> others = taken;
    QList<QRect> titles = titleBars;
    QList<int> rest;
    for (int i = 0; i < moving.size(); ++i) {
        const MovingWindow& window = moving.at(i);
        // A window keeps its place only when it is marked own, lies inside the area and covers no
        // taken frame or title bar.
        bool keeps = window.own && area.contains(window.frame) && coveredArea(window.frame, taken) == 0
                     && coveredArea(window.frame, titleBars) == 0;
        for (int j = 0; keeps && j < moving.size(); ++j)
            keeps = j == i || !moving.at(j).own || !window.frame.intersects(moving.at(j).frame);
        if (!keeps) {
            rest << i;
            continue;
        }
        placed.frames[i] = window.frame;
        placed.order << i;
        others << window.frame;
        titles << QRect(window.frame.topLeft(), QSize(window.frame.width(), window.title));
    }
    QList<MovingWindow> placing;
    for (int i : rest)
        placing << moving.at(i);
    // The pin holds only when window 0 is among those searched; rest is ascending, so its first
    // entry is 0 exactly then.
    const Together search = placeInTurn(placing, firstStaysFirst && !rest.isEmpty() && rest.first() == 0, others,
                                        titles, area, top, gap);
    for (int k : search.order) {
        // search.order indexes into placing, and rest maps each entry back to the caller's index;
        // kept windows stay ahead in order, and the scores are those of the searched windows only.
        placed.frames[rest.at(k)] = search.frames.at(k);
        placed.order << rest.at(k);
    }
    placed.titles = search.titles;
    placed.covered = search.covered;
    placed.distance = search.distance;
    return placed;
}

QRect WindowLayoutRules::frameAround(const QRect& inside, const QRect& reported, const QMargins& expected)
{
    // Example: inside (100,100,800,600) and reported (92,70,816,638) both have margins of 8 at
    // left and right, so reported is used. A reported rect equal to the inside, as before framing,
    // falls back to the expected margins.
    if (reported != inside && reported.contains(inside)
        && inside.left() - reported.left() == reported.right() - inside.right())
        return reported;
    return inside.marginsAdded(expected);
}
