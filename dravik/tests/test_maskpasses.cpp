/*
 * Unit tests for the mask passes: nearest-colour chamfer propagation, the boundary colour pyramid,
 * joins rendered into a signed short field, and segment ribbons blended from a source image into a
 * destination. Each group builds arrays with arrayOver over chosen index rectangles, often with
 * negative or offset bases, and bundles them in a small scene struct. The chamfer tests check the
 * two raster passes against a shortest-path reference. The other groups check exact values at
 * traced pixels, level domains and occupied lists, clipping, and translation into negative
 * indices. Recorder and Canceller implement the progress callback: one records every fraction, and
 * the other throws DvExCancel so tests can check that cancellation leaves the function under test.
 */
#include "mask/maskpasses.h"

#include "arrays.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <queue>
#include <stdexcept>
#include <tuple>
#include <vector>

using namespace classification;
using corvath::utility::domainOf;
using corvath::utility::fitArrayToRect;

namespace {

using testsupport::arrayOver;

// Keeps every reported fraction in call order so a test can compare the exact progress sequence.
// It fails the test if any non-empty text is reported.
struct Recorder : corvath::utility::IiUI {
    std::vector<float> fractions;
    void progress(float f, const std::string& text) override
    {
        EXPECT_TRUE(text.empty());
        fractions.push_back(f);
    }
};

// Throws on the first progress report, so any pass that reports progress is expected to let
// DvExCancel through to the test.
struct Canceller : corvath::utility::IiUI {
    void progress(float, const std::string&) override { throw DvExCancel(); }
};

// Component-wise comparison for vector pixels, with a plain overload for short, so countDifferent
// and sameValues work on colour images and join fields alike.
template <typename T, int N>
bool equal(const blitz::TinyVector<T, N>& a, const blitz::TinyVector<T, N>& b)
{
    for (int c = 0; c < N; ++c)
        if (a[c] != b[c])
            return false;
    return true;
}
inline bool equal(short a, short b) { return a == b; }

// Walks the array's own bounds rather than from zero, so it counts correctly on any index base.
template <typename T>
int countDifferent(const blitz::Array<T, 2>& a, const T& v)
{
    int n = 0;
    for (int i = a.lbound(0); i <= a.ubound(0); ++i)
        for (int j = a.lbound(1); j <= a.ubound(1); ++j)
            n += !equal(a(i, j), v);
    return n;
}

// Equal extents and equal elements at equal offsets from the lower bounds.
template <typename T>
bool sameValues(const blitz::Array<T, 2>& a, const blitz::Array<T, 2>& b)
{
    // Only the extents must match, not the bounds, which lets translation tests compare a field at
    // rows 0..24 with one at rows -20..4.
    if (a.extent(0) != b.extent(0) || a.extent(1) != b.extent(1))
        return false;
    for (int i = 0; i < a.extent(0); ++i)
        for (int j = 0; j < a.extent(1); ++j)
            if (!equal(a(a.lbound(0) + i, a.lbound(1) + j), b(b.lbound(0) + i, b.lbound(1) + j)))
                return false;
    return true;
}

// ---------------------------------------------------------------- nearest-colour chamfer

struct ChamferMaps {
    // Both maps cover r grown by two pixels on every side, because a knight's step reads two
    // pixels away. Distances start at chamferUnreached, so only seeded pixels act as sources.
    blitz::Array<int, 2> dist;
    blitz::Array<Rgb8, 2> colour;

    explicit ChamferMaps(const Rect& r)
        : dist(arrayOver(corvath::utility::grow(r, 2), chamferUnreached)),
          colour(arrayOver(corvath::utility::grow(r, 2), Rgb8(0, 0, 0)))
    {
    }
    // A distance of zero marks a source pixel whose colour the passes spread outwards.
    void seed(int i, int j, Rgb8 c)
    {
        dist(i, j) = 0;
        colour(i, j) = c;
    }
    // One forward pass followed by one backward pass, with no progress callback and the range
    // 0..1. The tests expect this single pair to match the shortest-path reference on a rectangle.
    void run(const Rect& r)
    {
        propagateNearestColourForward(r, dist, colour, nullptr, 0.f, 1.f);
        propagateNearestColourBackward(r, dist, colour, nullptr, 0.f, 1.f);
    }
};

// Shortest paths over axial, diagonal and knight's steps inside r: the distance that the
// two raster passes must reproduce exactly on a rectangle.
blitz::Array<int, 2> chamferReference(const Rect& r, int si, int sj)
{
    // INT_MAX marks a pixel that has not been reached yet. Every pixel of r is reachable from the
    // seed, so no INT_MAX survives.
    blitz::Array<int, 2> d = arrayOver(r, INT_MAX);
    using Node = std::tuple<int, int, int>;
    // A min-heap ordered on (distance, i, j), which makes this Dijkstra's algorithm over the 5 x 5
    // step set.
    std::priority_queue<Node, std::vector<Node>, std::greater<Node>> open;
    d(si, sj) = 0;
    open.emplace(0, si, sj);
    while (!open.empty()) {
        auto [dd, i, j] = open.top();
        open.pop();
        // A pixel can be queued more than once. An entry whose distance has since been improved is
        // stale and is skipped here.
        if (dd > d(i, j))
            continue;
        // Of the 24 offsets, only three kinds get a weight. |di| + |dj| = 1 is axial, (1, 1) is
        // diagonal, and a + b = 3 is a knight's step. Offsets such as (0, 2), where a + b = 2 but
        // not both are 1, and (2, 2), where a + b = 4, keep w = 0.
        for (int di = -2; di <= 2; ++di)
            for (int dj = -2; dj <= 2; ++dj) {
                const int a = std::abs(di), b = std::abs(dj);
                int w = 0;
                if (a + b == 1)
                    w = chamferAxial;
                else if (a == 1 && b == 1)
                    w = chamferDiagonal;
                else if (a + b == 3)
                    w = chamferKnight;
                // Zero-weight offsets and neighbours outside r are skipped, so the reference never
                // routes through the margin.
                if (!w || !r.contains(i + di, j + dj))
                    continue;
                if (dd + w < d(i + di, j + dj)) {
                    d(i + di, j + dj) = dd + w;
                    open.emplace(dd + w, i + di, j + dj);
                }
            }
    }
    return d;
}

} // namespace

TEST(NearestColour, OneSeedGivesTheChamferWeightsAndTheirSums)
{
    // Rows -7..12 and columns 100..117, so the test cannot pass by assuming a zero base.
    const Rect r{-7, 100, 12, 117};  // any index base
    ChamferMaps m(r);
    const Rgb8 red(200, 10, 20);
    m.seed(2, 108, red);
    m.run(r);

    // The weights are 34 axial, 48 diagonal and 76 knight's. (4, 110) is offset (2, 2), two
    // diagonals, 96. (5, 108) is three axial steps, 102. (4, 111) is offset (2, 3), a knight's
    // step plus a diagonal, 76 + 48 = 124.
    EXPECT_EQ(m.dist(2, 108), 0);
    EXPECT_EQ(m.dist(2, 109), 34);
    EXPECT_EQ(m.dist(1, 108), 34);
    EXPECT_EQ(m.dist(3, 107), 48);
    EXPECT_EQ(m.dist(3, 110), 76);
    EXPECT_EQ(m.dist(0, 107), 76);
    EXPECT_EQ(m.dist(2, 110), 68);
    EXPECT_EQ(m.dist(4, 110), 96);
    EXPECT_EQ(m.dist(5, 108), 102);
    EXPECT_EQ(m.dist(4, 111), 124);  // a knight's step and a diagonal one
    EXPECT_EQ(m.dist(6, 110), 152);  // two knight's steps

    // With one seed, every pixel must equal the Dijkstra distance and carry the seed's colour.
    const blitz::Array<int, 2> ref = chamferReference(r, 2, 108);
    for (int i = r.x1; i <= r.x2; ++i)
        for (int j = r.y1; j <= r.y2; ++j) {
            ASSERT_EQ(m.dist(i, j), ref(i, j)) << i << "," << j;
            ASSERT_TRUE(equal(m.colour(i, j), red)) << i << "," << j;
        }
    // The margin is read, never written.
    EXPECT_EQ(m.dist(r.x1 - 1, r.y1), chamferUnreached);
    EXPECT_EQ(m.dist(r.x2 + 2, r.y2 + 2), chamferUnreached);
}

TEST(NearestColour, EachPixelTakesTheNearestSeedAndTiesKeepTheFirst)
{
    const Rect r{0, 0, 10, 10};
    ChamferMaps m(r);
    const Rgb8 red(255, 0, 0), blue(0, 0, 255);
    m.seed(5, 3, red);
    m.seed(5, 7, blue);
    m.run(r);
    EXPECT_TRUE(equal(m.colour(5, 4), red));
    EXPECT_TRUE(equal(m.colour(5, 6), blue));
    EXPECT_TRUE(equal(m.colour(0, 9), blue));
    // (5, 5) is 68 from both seeds: the forward pass gives it red, and the backward pass's
    // equal offer from blue does not move it.
    EXPECT_EQ(m.dist(5, 5), 68);
    // (5, 4) is one axial step from red and three from blue, and (0, 9) is far nearer blue, so
    // only (5, 5) exercises the tie.
    EXPECT_TRUE(equal(m.colour(5, 5), red));
}

TEST(NearestColour, RelaxationNeedsStrictlySmallerDistanceAndCannotOverflow)
{
    const Rgb8 q(1, 2, 3);
    Rgb8 p(9, 9, 9);
    int dp = 100;
    // The offer is the neighbour's distance plus the step weight. Here 66 + 34 = 100, which is not
    // smaller than 100, so nothing changes. The next call offers 65 + 34 = 99, which is taken
    // along with the colour q.
    relaxDistanceWithColour(dp, p, 66, q, 34);
    EXPECT_EQ(dp, 100);
    EXPECT_TRUE(equal(p, Rgb8(9, 9, 9)));
    relaxDistanceWithColour(dp, p, 65, q, 34);
    EXPECT_EQ(dp, 99);
    EXPECT_TRUE(equal(p, q));

    // A neighbour seeded at the largest int is never taken, and its sum does not wrap.
    dp = chamferUnreached;
    // A plain INT_MAX + chamferKnight would overflow. The test expects the pixel to keep
    // chamferUnreached and its colour q.
    relaxDistanceWithColour(dp, p, INT_MAX, Rgb8(7, 7, 7), chamferKnight);
    EXPECT_EQ(dp, chamferUnreached);
    EXPECT_TRUE(equal(p, q));
}

TEST(NearestColour, MapsWithoutTheTwoPixelMarginAreRefused)
{
    const Rect r{0, 0, 5, 5};
    // Rows -2..7 are enough for r, but columns -2..6 stop one short of the 7 that the two-pixel
    // margin needs. The colour map has the full margin.
    blitz::Array<int, 2> dist = arrayOver(Rect{-2, -2, 7, 6}, 5);
    blitz::Array<Rgb8, 2> colour = arrayOver(Rect{-2, -2, 7, 7}, Rgb8(0, 0, 0));
    EXPECT_THROW(propagateNearestColourForward(r, dist, colour, nullptr, 0, 1), std::invalid_argument);
    EXPECT_THROW(propagateNearestColourBackward(r, dist, colour, nullptr, 0, 1), std::invalid_argument);
    // Every distance still holds 5, so the size check runs before any pixel is written.
    EXPECT_TRUE(blitz::all(dist == 5));
    // An empty rectangle needs no margin and does nothing.
    EXPECT_NO_THROW(propagateNearestColourForward(Rect{3, 3, 2, 2}, dist, colour, nullptr, 0, 1));
}

TEST(NearestColour, ProgressEvery512thFirstIndexAndCancelPassesThrough)
{
    // There are 1024 first indices and two columns, so progress fires twice per pass.
    const Rect r{0, 0, 1023, 1};
    ChamferMaps m(r);
    m.seed(0, 0, Rgb8(1, 1, 1));
    Recorder ui;
    // The range 0.2..0.6 maps 512 of 1024 rows to 0.2 + 0.4 × 512 / 1024 = 0.4.
    propagateNearestColourForward(r, m.dist, m.colour, &ui, 0.2f, 0.6f);
    ASSERT_EQ(ui.fractions.size(), 2u);
    EXPECT_FLOAT_EQ(ui.fractions[0], 0.2f);
    EXPECT_FLOAT_EQ(ui.fractions[1], 0.4f);

    ui.fractions.clear();
    propagateNearestColourBackward(r, m.dist, m.colour, &ui, 0.f, 1.f);
    ASSERT_EQ(ui.fractions.size(), 2u);
    // The expected values match reports at first indices 512 and 0, with fraction (1023 - i) /
    // 1024, as the backward pass runs from the top index down.
    EXPECT_FLOAT_EQ(ui.fractions[0], 511.f / 1024.f);
    EXPECT_FLOAT_EQ(ui.fractions[1], 1023.f / 1024.f);
    // From (0, 0) to (1023, 1): one knight's step of 76 plus 1021 axial steps gives 34790. A
    // diagonal plus 1022 axial steps would give 48 + 34748 = 34796.
    EXPECT_EQ(m.dist(1023, 1), 1021 * 34 + 76);  // a knight's step beats a diagonal one

    Canceller stop;
    EXPECT_THROW(propagateNearestColourForward(r, m.dist, m.colour, &stop, 0, 1), DvExCancel);
}

// ---------------------------------------------------------------- boundary colour pyramid

namespace {

// An image over rows 10..17, columns 20..27 whose pixel (i, j) has the colour (i, j, i + j)
// scaled by k, and Drop statuses with a 4 x 4 Keep square at rows 12..15, columns 22..25.
template <typename T>
struct SquareScene {
    // Rows 10..17 and columns 20..27. Halving these indices gives the level domains expected
    // below.
    const Rect domain{10, 20, 17, 27};
    blitz::Array<Colour<T>, 2> image;
    StatusByteArray status;

    explicit SquareScene(int k)
        : image(arrayOver(domain, Colour<T>(0, 0, 0, 0))), status(arrayOver(domain, (unsigned char)4))
    {
        for (int i = domain.x1; i <= domain.x2; ++i)
            for (int j = domain.y1; j <= domain.y2; ++j)
                image(i, j) = Colour<T>(T(i * k), T(j * k), T((i + j) * k), T(7));
        for (int i = 12; i <= 15; ++i)
            for (int j = 22; j <= 25; ++j)
                status(i, j) = 2;
    }
};

// Channels 0..2 hold the summed colour and channel 3 the number of pixels summed.
void expectCell(const ColourSumLevel& level, int x, int y, float r, float g, float b, float n)
{
    const ColourSumCell& c = level.cells(x, y);
    EXPECT_FLOAT_EQ(c[0], r) << x << "," << y;
    EXPECT_FLOAT_EQ(c[1], g) << x << "," << y;
    EXPECT_FLOAT_EQ(c[2], b) << x << "," << y;
    EXPECT_FLOAT_EQ(c[3], n) << x << "," << y;
}

// Converts to std::pair so that gtest can compare the vectors and print them on failure.
std::vector<std::pair<int, int>> pairs(const std::vector<IntPair>& v)
{
    std::vector<std::pair<int, int>> out;
    for (IntPair p : v)
        out.emplace_back(p.x, p.y);
    return out;
}

} // namespace

TEST(BoundaryPyramid, KeepSquareSumsItsTwelveBorderPixels)
{
    SquareScene<unsigned char> s(1);
    Recorder ui;
    const ColourSumPyramid p = buildBoundaryColourPyramid(s.status, 2, s.image, &ui, 0.f, 1.f);

    // Level 0 already halves the image: rows 10..17 become 5..8 and columns 20..27 become 10..13.
    // Each further level halves again, 5..8 to 2..4 and 10..13 to 5..6, until a single cell (0, 0)
    // remains.
    ASSERT_EQ(p.size(), 5u);
    EXPECT_EQ(domainOf(p[0].cells), (Rect{5, 10, 8, 13}));
    EXPECT_EQ(domainOf(p[1].cells), (Rect{2, 5, 4, 6}));
    EXPECT_EQ(domainOf(p[2].cells), (Rect{1, 2, 2, 3}));
    EXPECT_EQ(domainOf(p[3].cells), (Rect{0, 1, 1, 1}));
    EXPECT_EQ(domainOf(p[4].cells), (Rect{0, 0, 0, 0}));

    // Each 2 x 2 quarter of the square holds three border pixels and one inner pixel.
    EXPECT_EQ(pairs(p[0].occupied), (std::vector<std::pair<int, int>>{{6, 11}, {6, 12}, {7, 11}, {7, 12}}));
    // Cell (6, 11) covers rows 12..13 and columns 22..23. Its border pixels are (12, 22), (12, 23)
    // and (13, 22), and the inner pixel (13, 23) is left out. Red is 12 + 12 + 13 and blue is i +
    // j for each pixel.
    expectCell(p[0], 6, 11, 12 + 12 + 13, 22 + 23 + 22, 34 + 35 + 35, 3);
    expectCell(p[0], 7, 12, 14 + 15 + 15, 25 + 24 + 25, 39 + 39 + 40, 3);
    // Rows 10..11 and columns 20..21 are all Drop, so the cell is zero.
    expectCell(p[0], 5, 10, 0, 0, 0, 0);

    EXPECT_EQ(pairs(p[1].occupied), (std::vector<std::pair<int, int>>{{3, 5}, {3, 6}}));
    // Level-1 cell (3, 5) merges level-0 cells (6, 11) and (7, 11). The second adds border pixels
    // (14, 22), (15, 22) and (15, 23), so the count becomes 3 + 3 = 6.
    expectCell(p[1], 3, 5, 37 + 14 + 15 + 15, 67 + 22 + 22 + 23, 104 + 36 + 37 + 38, 6);
    // The 12 border pixels: rows 12 and 15 whole, rows 13 and 14 at columns 22 and 25.
    const float r = 4 * 12 + 4 * 15 + 2 * 13 + 2 * 14, g = 2 * (22 + 23 + 24 + 25) + 2 * (22 + 25);
    // Blue is i + j, so its total is the red total plus the green total.
    expectCell(p[4], 0, 0, r, g, r + g, 12);

    // Six reports for five levels. The later steps halve the remaining distance to 1.
    const std::vector<float> expected{0.25f, 0.5f, 0.75f, 0.875f, 0.9375f, 1.f};
    EXPECT_EQ(ui.fractions, expected);
}

TEST(BoundaryPyramid, SixteenBitSamplesAndClassMaskHighBitsIgnored)
{
    SquareScene<unsigned short> s(1000);
    // Forced-edge and decided bits outside the square must not make it look inside the class.
    s.status = blitz::where(s.status == 4, (unsigned char)(4 | 16 | 64), s.status);
    // Outside pixels now hold 84, and 84 & (2 | 16) is 16. A plain AND would therefore put every
    // outside pixel in the class, yet the expected sums are those of the square alone, scaled by
    // 1000.
    const ColourSumPyramid p = buildBoundaryColourPyramid(s.status, 2 | 16, s.image, nullptr, 0, 1);
    ASSERT_EQ(p.size(), 5u);
    expectCell(p[0], 6, 11, 37000, 67000, 104000, 3);
    EXPECT_FLOAT_EQ(p[4].cells(0, 0)[3], 12);

    // With Drop in the mask too, every pixel is in the class: no border, no levels.
    EXPECT_TRUE(buildBoundaryColourPyramid(s.status, 2 | 4, s.image, nullptr, 0, 1).empty());
}

TEST(BoundaryPyramid, NoOutsideNeighbourOrNoMatchGivesNoLevels)
{
    SquareScene<unsigned char> s(1);
    s.status = 2;
    Recorder ui;
    // Every pixel is Keep, so no class pixel has an outside neighbour. The single report is 0.4 +
    // 0.25 × (0.8 - 0.4) = 0.5.
    EXPECT_TRUE(buildBoundaryColourPyramid(s.status, 2, s.image, &ui, 0.4f, 0.8f).empty());
    ASSERT_EQ(ui.fractions.size(), 1u);
    EXPECT_FLOAT_EQ(ui.fractions[0], 0.5f);
    // No pixel carries status 8, so the class is empty.
    EXPECT_TRUE(buildBoundaryColourPyramid(s.status, 8, s.image, nullptr, 0, 1).empty());
}

TEST(BoundaryPyramid, OnePixelClassFillsOneCellOnEveryLevel)
{
    SquareScene<unsigned char> s(1);
    s.status = 4;
    s.status(17, 27) = 8;
    // The only class pixel is the corner (17, 27). Its neighbours are all outside the class, so it
    // is a border pixel with red 17 and count 1.
    const ColourSumPyramid p = buildBoundaryColourPyramid(s.status, 8, s.image, nullptr, 0, 1);
    ASSERT_EQ(p.size(), 5u);
    for (const ColourSumLevel& level : p) {
        ASSERT_EQ(level.occupied.size(), 1u);
        const ColourSumCell& c = level.cells(level.occupied[0].x, level.occupied[0].y);
        EXPECT_FLOAT_EQ(c[0], 17);
        EXPECT_FLOAT_EQ(c[3], 1);
    }
    // Level 0 holds it at (17 / 2, 27 / 2) = (8, 13), and the last level is a single cell.
    EXPECT_EQ(p[0].occupied[0], (IntPair{8, 13}));
    EXPECT_EQ(corvath::utility::extent(domainOf(p.back().cells)), (IntPair{1, 1}));
}

TEST(BoundaryPyramid, CancelPassesThrough)
{
    SquareScene<unsigned char> s(1);
    Canceller stop;
    EXPECT_THROW(buildBoundaryColourPyramid(s.status, 2, s.image, &stop, 0, 1), DvExCancel);
}

TEST(BoundaryPyramid, CoarseningListsEachParentOnceInFirstContributionOrder)
{
    ColourSumLevel fine;
    fine.cells.reference(arrayOver(Rect{-3, 0, 3, 5}, ColourSumCell(0.f)));
    // The fine cells carry counts 1 to 5 in this order, so each coarse count shows which fine
    // cells it merged.
    const std::vector<IntPair> cells{{3, 5}, {-3, 0}, {2, 4}, {-2, 1}, {-1, 0}};
    for (std::size_t n = 0; n < cells.size(); ++n) {
        fine.cells(cells[n].x, cells[n].y) = ColourSumCell(1.f, 2.f, 3.f, float(n + 1));
        fine.occupied.push_back(cells[n]);
    }
    // The domain -3..3 by 0..5 halves to -1..1 by 0..2.
    const ColourSumLevel coarse = coarsenColourSums(fine);
    EXPECT_EQ(domainOf(coarse.cells), (Rect{-1, 0, 1, 2}));
    // -3 / 2 and -2 / 2 are -1; -1 / 2 is 0 (truncation toward zero).
    EXPECT_EQ(pairs(coarse.occupied), (std::vector<std::pair<int, int>>{{1, 2}, {-1, 0}, {0, 0}}));
    // (3, 5) and (2, 4) both map to (1, 2): the counts add to 1 + 3 and red to 1 + 1. (1, 2) is
    // listed once, at its first contribution.
    EXPECT_FLOAT_EQ(coarse.cells(1, 2)[3], 1 + 3);
    EXPECT_FLOAT_EQ(coarse.cells(1, 2)[0], 2);
    EXPECT_FLOAT_EQ(coarse.cells(-1, 0)[3], 2 + 4);
    EXPECT_FLOAT_EQ(coarse.cells(0, 0)[3], 5);
    EXPECT_FLOAT_EQ(coarse.cells(0, 1)[3], 0);
}

// ---------------------------------------------------------------- joins

namespace {

// The smallest short. The test below expects values whose magnitude is 32768 to stay unwritten, so
// this mark never collides with a written value.
constexpr short unsetMark = -32768;

struct JoinScene {
    blitz::Array<short, 2> field;
    std::vector<IntPair> set;
    explicit JoinScene(const Rect& r) : field(arrayOver(r, unsetMark)) {}
    // Scale 8192 is one width: a value is the distance to the joint divided by w, times 8192, with
    // the turn-side sign. All cells newly written are appended to set.
    void join(FloatPair a, FloatPair j, FloatPair b, int e, float R, float w)
    {
        renderJoin(a, j, b, e, R, w, 8192.f, field, set, unsetMark);
    }
};

} // namespace

TEST(Join, ValuesAtAndAroundALeftTurn)
{
    JoinScene s(Rect{0, 0, 20, 20});
    // Cross product (5, 0) x (0, 5) = 25 > 0: the factor is -e.
    s.join({5.5f, 10.5f}, {10.5f, 10.5f}, {10.5f, 15.5f}, 1, 3.f, 2.f);
    // Pixel centres sit at +0.5, so (10, 10) is exactly on the joint. (12, 12) is at distance
    // 2.83, and 2.83 / 2 × 8192 rounds to 11585.
    EXPECT_EQ(s.field(10, 10), 0);
    EXPECT_EQ(s.field(11, 10), -4096);   // distance 1, half of w
    EXPECT_EQ(s.field(10, 9), -4096);
    EXPECT_EQ(s.field(11, 11), -5793);   // floor(sqrt(2) / 2 * 8192 + 0.5)
    EXPECT_EQ(s.field(12, 10), -8192);   // distance w
    EXPECT_EQ(s.field(12, 12), -11585);  // 2.83 < R
    EXPECT_EQ(s.field(13, 10), unsetMark);  // distance 3 is not inside R
    // Every pixel centre strictly inside the radius, listed once in scan order.
    EXPECT_EQ(s.set.size(), 25u);
    // Offsets with dx² + dy² < 9 number 5 for dx = 0 and 5 for each of dx = ±1 and ±2, 25 in all.
    // This includes (±2, ±2) at 8.
    EXPECT_EQ(s.set.front(), (IntPair{8, 8}));
    EXPECT_EQ(s.set.back(), (IntPair{12, 12}));
    EXPECT_EQ(blitz::count(s.field != unsetMark), 25);
}

TEST(Join, TurnSideFactorAndStraightJoints)
{
    JoinScene s(Rect{0, 0, 20, 20});
    // (j - a) × (b - j) = (0, 5) × (5, 0) = 0 × 0 - 5 × 5 = -25.
    s.join({10.5f, 5.5f}, {10.5f, 10.5f}, {15.5f, 10.5f}, 1, 3.f, 2.f);  // cross -25: +e
    EXPECT_EQ(s.field(11, 10), 4096);
    JoinScene t(Rect{0, 0, 20, 20});
    // A negative e flips the sign for the same turn.
    t.join({10.5f, 5.5f}, {10.5f, 10.5f}, {15.5f, 10.5f}, -1, 3.f, 2.f);
    EXPECT_EQ(t.field(11, 10), -4096);

    JoinScene straight(Rect{0, 0, 20, 20});
    // All three points lie on the line x = y, so the cross product is zero and no cell is painted.
    straight.join({2.f, 2.f}, {10.5f, 10.5f}, {14.f, 14.f}, 1, 3.f, 2.f);
    EXPECT_TRUE(straight.set.empty());
    EXPECT_TRUE(blitz::all(straight.field == unsetMark));
}

TEST(Join, SmallestMagnitudeWinsAndFarValuesStayUnset)
{
    JoinScene s(Rect{0, 0, 20, 20});
    s.field(11, 10) = 100;
    s.field(12, 10) = -20000;
    s.field(10, 11) = 4096;  // equal magnitude: kept
    s.join({5.5f, 10.5f}, {10.5f, 10.5f}, {10.5f, 15.5f}, 1, 3.f, 2.f);
    // Here 100 is smaller than 4096 and is kept. -20000 is larger than 8192 in magnitude and is
    // replaced. 4096 ties and stays.
    EXPECT_EQ(s.field(11, 10), 100);
    EXPECT_EQ(s.field(12, 10), -8192);
    EXPECT_EQ(s.field(10, 11), 4096);
    // 25 cells lie in the radius, and the three written beforehand are not appended.
    EXPECT_EQ(s.set.size(), 22u) << "cells that were set are not listed again";

    // At four widths and beyond the value is 32768 in magnitude, which no cell takes.
    JoinScene far(Rect{0, 0, 20, 20});
    // With w = 0.5, distance 1 is two widths, giving 16384. Distance 2 is four widths, giving
    // 32768, which is not written.
    far.join({5.5f, 10.5f}, {10.5f, 10.5f}, {10.5f, 15.5f}, 1, 3.f, 0.5f);
    EXPECT_EQ(far.field(11, 10), -16384);
    EXPECT_EQ(far.field(12, 10), unsetMark);
}

TEST(Join, ClippedToTheFieldAndTranslationInvariant)
{
    // The same joint and field moved into negative indices paint the same cells: the box
    // around the joint must not lose a column where truncation and floor differ.
    const FloatPair a{9.3f, 0.5f}, j{14.3f, 10.5f}, b{14.3f, 15.5f};
    JoinScene pos(Rect{0, 0, 24, 24});
    pos.join(a, j, b, 1, 3.f, 2.f);
    JoinScene neg(Rect{-20, -20, 4, 4});
    neg.join({a.x - 20, a.y - 20}, {j.x - 20, j.y - 20}, {b.x - 20, b.y - 20}, 1, 3.f, 2.f);
    // (11, 10) in the first field is (-9, -10) in the moved field.
    EXPECT_EQ(pos.field(11, 10), neg.field(-9, -10));
    EXPECT_NE(pos.field(11, 10), unsetMark);
    EXPECT_TRUE(sameValues(pos.field, neg.field));
    EXPECT_EQ(pos.set.size(), neg.set.size());

    JoinScene corner(Rect{0, 0, 5, 5});
    // The joint is at pixel (0, 0)'s centre. Only offsets 0..2 in both directions lie inside the
    // field and inside radius 3, and (2, 2) at 8 < 9 counts.
    corner.join({-5.f, 0.5f}, {0.5f, 0.5f}, {0.5f, 6.f}, 1, 3.f, 2.f);
    EXPECT_EQ(corner.field(0, 0), 0);
    EXPECT_EQ(corner.set.size(), 9u);  // the quarter disk: (0..2, 0..2)
}

// ---------------------------------------------------------------- ribbons

namespace {

template <typename T>
struct RibbonScene {
    blitz::Array<Colour<T>, 2> source, destination;
    explicit RibbonScene(const Rect& r, Colour<T> src, Colour<T> dst = Colour<T>(0, 0, 0, 0))
        : source(arrayOver(r, src)), destination(arrayOver(r, dst))
    {
    }
};

template <typename T>
void expectPixel(const Colour<T>& c, int r, int g, int b, int a)
{
    EXPECT_EQ(int(c[0]), r);
    EXPECT_EQ(int(c[1]), g);
    EXPECT_EQ(int(c[2]), b);
    EXPECT_EQ(int(c[3]), a);
}

} // namespace

TEST(Ribbon, BandBeyondTheEndBlendsTowardsTheDestination)
{
    using C = Colour<unsigned char>;
    RibbonScene<unsigned char> s(Rect{0, 0, 20, 20}, C(100, 150, 200, 255));
    // u = (1, 0), n = (0, 1); pixel (i, j) has t = (i - 5) / 4 and d = j - 10.
    renderSegmentRibbon<unsigned char, 255>({0.5f, 10.5f}, {5.5f, 10.5f}, 2.f, 4.f, 1, s.source,
                                            0.5f, s.destination);
    // Colour scales by 1 - t. At t = 0.5, 100 becomes 50. The alpha does the same: 127 × 0.5 =
    // 63.5 truncates to 63, and (8, 11) has 174 × 0.25 = 43.5, which truncates to 43.
    expectPixel(s.destination(5, 10), 100, 150, 200, 127);  // t = 0: the source unblended
    expectPixel(s.destination(5, 9), 100, 150, 200, 80);    // s = 0.375
    expectPixel(s.destination(5, 11), 100, 150, 200, 174);  // s = 0.625
    expectPixel(s.destination(7, 10), 50, 75, 100, 63);     // t = 0.5
    expectPixel(s.destination(8, 11), 25, 37, 50, 43);      // t = 0.75
    expectPixel(s.destination(9, 10), 0, 0, 0, 0);          // t = 1: left alone
    expectPixel(s.destination(4, 10), 0, 0, 0, 0);          // before Q
    expectPixel(s.destination(5, 12), 0, 0, 0, 0);          // |d| = h
    // Painted pixels are i = 5..8 (t from 0 to 0.75) times j = 9..11 (|d| < 2), 12 in all.
    EXPECT_EQ(countDifferent(s.destination, C(0, 0, 0, 0)), 12);

    // The other side factor mirrors the band across the segment.
    RibbonScene<unsigned char> m(Rect{0, 0, 20, 20}, C(100, 150, 200, 255));
    // With the side factor -1, (5, 11) gets the 80 that (5, 9) had. (6, 9) is at t = 0.25: 150 ×
    // 0.75 = 112.5 truncates to 112, and 174 × 0.75 = 130.5 truncates to 130.
    renderSegmentRibbon<unsigned char, 255>({0.5f, 10.5f}, {5.5f, 10.5f}, 2.f, 4.f, -1, m.source,
                                            0.5f, m.destination);
    expectPixel(m.destination(5, 11), 100, 150, 200, 80);
    expectPixel(m.destination(6, 9), 100 * 3 / 4, 112, 150, 130);
}

TEST(Ribbon, ThresholdOnTheSourceAlpha)
{
    using C = Colour<unsigned char>;
    RibbonScene<unsigned char> s(Rect{0, 0, 20, 20}, C(100, 150, 200, 255));
    // 127 is below the threshold of 127.5, so the pixel is not painted. 128 is above it.
    s.source(5, 10)[3] = 127;  // 0.5 x 255 = 127.5
    s.source(5, 11)[3] = 128;
    renderSegmentRibbon<unsigned char, 255>({0.5f, 10.5f}, {5.5f, 10.5f}, 2.f, 4.f, 1, s.source,
                                            0.5f, s.destination);
    expectPixel(s.destination(5, 10), 0, 0, 0, 0);
    // The painted alpha is the same 174 as with a source alpha of 255, so here the source alpha
    // only decides whether the pixel is painted.
    expectPixel(s.destination(5, 11), 100, 150, 200, 174);
}

// The threshold reads the source alpha at 8 bits, as the status image does: at threshold 1 a
// 16-bit alpha that reads as 255 (the host's widening of 255, a file's 65534) is painted, one
// that reads as 254 is not.
TEST(Ribbon, ASixteenBitThresholdReadsTheSourceAlphaAtEightBits)
{
    using C16 = Colour<unsigned short>;
    const Rect r{0, 0, 20, 20};
    // 255 × 128 + 127 = 32767 is the source alpha. With threshold 1, the pixel is painted only if
    // its alpha reads as 255.
    RibbonScene<unsigned short> half(r, C16(1000, 2000, 3000, 255 * 128 + 255 / 2));
    half.source(5, 11)[3] = 32703;
    renderSegmentRibbon<unsigned short, 32768>({0.5f, 10.5f}, {5.5f, 10.5f}, 2.f, 4.f, 1, half.source, 1.f,
                                               half.destination);
    EXPECT_EQ(int(half.destination(5, 10)[3]), 16384);
    EXPECT_EQ(int(half.destination(5, 11)[3]), 0);

    RibbonScene<unsigned short> full(r, C16(1000, 2000, 3000, 65534));
    full.source(5, 11)[3] = 65406;
    renderSegmentRibbon<unsigned short, 65535>({0.5f, 10.5f}, {5.5f, 10.5f}, 2.f, 4.f, 1, full.source, 1.f,
                                               full.destination);
    EXPECT_EQ(int(full.destination(5, 10)[3]), 32768);
    EXPECT_EQ(int(full.destination(5, 11)[3]), 0);
}

TEST(Ribbon, FarSideGetsTheChannelMaximumForEveryPixelType)
{
    // h > W: a pixel at d >= W has s = 1.
    const Rect r{0, 0, 20, 30};
    // With h = 10 and the fourth argument 4, d = 5 at column 15 is beyond it and gets the full
    // maximum. d = -5 at column 5 gets zero.
    RibbonScene<unsigned char> a(r, Colour<unsigned char>(1, 2, 3, 255));
    renderSegmentRibbon<unsigned char, 255>({0.5f, 10.5f}, {5.5f, 10.5f}, 10.f, 4.f, 1, a.source, 0.f,
                                            a.destination);
    EXPECT_EQ(int(a.destination(5, 15)[3]), 255);
    EXPECT_EQ(int(a.destination(5, 5)[3]), 0);

    using C16 = Colour<unsigned short>;
    RibbonScene<unsigned short> b(r, C16(1000, 2000, 3000, 65535));
    renderSegmentRibbon<unsigned short, 65535>({0.5f, 10.5f}, {5.5f, 10.5f}, 10.f, 4.f, 1, b.source,
                                               1.f, b.destination);
    expectPixel(b.destination(5, 15), 1000, 2000, 3000, 65535);
    EXPECT_EQ(int(b.destination(5, 10)[3]), 32768);  // s = 0.5: 0.5 x 65536
    EXPECT_EQ(int(b.destination(5, 5)[3]), 0);

    RibbonScene<unsigned short> c(r, C16(1000, 2000, 3000, 32768));
    renderSegmentRibbon<unsigned short, 32768>({0.5f, 10.5f}, {5.5f, 10.5f}, 10.f, 4.f, 1, c.source,
                                               1.f, c.destination);
    EXPECT_EQ(int(c.destination(5, 15)[3]), 32768);
    EXPECT_EQ(int(c.destination(5, 10)[3]), 16384);  // 0.5 x 32769, truncated
    // (6, 10) is at t = 0.25, so 16384 × 0.75 = 12288.
    EXPECT_EQ(int(c.destination(6, 10)[3]), 12288);  // t = 0.25
}

TEST(Ribbon, ZeroLengthSegmentOrZeroLengthBandPaintsNothing)
{
    using C = Colour<unsigned char>;
    RibbonScene<unsigned char> s(Rect{0, 0, 20, 20}, C(100, 150, 200, 255));
    // P equals Q, so the segment has no direction. The second call passes zero for the fourth
    // argument. Neither call may change the destination.
    renderSegmentRibbon<unsigned char, 255>({5.5f, 10.5f}, {5.5f, 10.5f}, 2.f, 4.f, 1, s.source, 0.f,
                                            s.destination);
    renderSegmentRibbon<unsigned char, 255>({0.5f, 10.5f}, {5.5f, 10.5f}, 2.f, 0.f, 1, s.source, 0.f,
                                            s.destination);
    EXPECT_EQ(countDifferent(s.destination, C(0, 0, 0, 0)), 0);
}

TEST(Ribbon, TranslationInvariantIntoNegativeIndices)
{
    using C = Colour<unsigned char>;
    // A diagonal band whose box edges fall on fractional coordinates.
    const FloatPair p{2.25f, 4.375f}, q{6.75f, 9.125f};  // moved by 20 exactly
    // The destination starts non-zero here, so the comparison also covers pixels the ribbon leaves
    // alone.
    RibbonScene<unsigned char> pos(Rect{0, 0, 24, 24}, C(90, 60, 30, 200), C(10, 20, 30, 40));
    renderSegmentRibbon<unsigned char, 255>(p, q, 2.f, 5.f, 1, pos.source, 0.f, pos.destination);
    RibbonScene<unsigned char> neg(Rect{-20, -20, 4, 4}, C(90, 60, 30, 200), C(10, 20, 30, 40));
    renderSegmentRibbon<unsigned char, 255>({p.x - 20, p.y - 20}, {q.x - 20, q.y - 20}, 2.f, 5.f, 1,
                                            neg.source, 0.f, neg.destination);
    // More than ten painted pixels, so the sameValues check that follows is not trivially true.
    EXPECT_GT(countDifferent(pos.destination, C(10, 20, 30, 40)), 10);
    EXPECT_TRUE(sameValues(pos.destination, neg.destination));

    // The horizontal band of half width 2 centred on row 10.3 reaches row 8 (d = -1.8).
    RibbonScene<unsigned char> h(Rect{-20, -20, 4, 4}, C(90, 60, 30, 200));
    // Pixel (-15, -12) has centre (-14.5, -11.5). Its t is 0, and d = -11.5 + 9.7 = -1.8. The
    // box's lower edge at -11.7, taken toward zero, would stop at -11 and miss this pixel.
    renderSegmentRibbon<unsigned char, 255>({-19.5f, -9.7f}, {-14.5f, -9.7f}, 2.f, 4.f, 1, h.source,
                                            0.f, h.destination);
    EXPECT_EQ(int(h.destination(-15, -12)[0]), 90);  // t = 0
}
