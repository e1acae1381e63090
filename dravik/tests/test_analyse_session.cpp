// "Analyse Image" through the call interface on real photographs: the analysis, its outlines
// and variables, the region selects that read its labels, cancels and sub-sessions.
#include "client_progress.h"
#include "session_fixture.h"
#include "thread_start_failure.h"

#include "common/threadstart.h"
#include "platform/clock.h"

#include <algorithm>
#include <cstring>
#include <queue>
#include <set>
#include <string>
#include <vector>

using classification::Labels;
using testsupport::abortFrom;
using testsupport::abortFromPercent;
using corvath::utility::domainOf;
using corvath::utility::Rect;
using testsupport::classificationOf;
using testsupport::describe;
using testsupport::RgbaImage8;

namespace {

// Returns an empty string when the variable has no text, so the comparison still runs after a
// failed read that EXPECT_EQ has already reported.
std::string variableText(DvSession* s, const char* name)
{
    DvVariable v{};
    EXPECT_EQ(DvGetVariable(s, &v, name), DvOk) << name;
    return v.text ? v.text : "";
}

// The tests treat a '*' in any variable's text as a change not yet committed. Setting a variable
// makes this true and a successful analysis makes it false.
bool anyVariableChanged(DvSession* s)
{
    for (int i = 0; i < s->variableCount; ++i)
        if (std::strchr(s->variables[i].text, '*'))
            return true;
    return false;
}

// Domains are compared first, so blitz::all never compares arrays of different shapes. Two empty
// arrays over the same domain count as equal without any element comparison.
bool sameLabels(const Labels& a, const Labels& b)
{
    return domainOf(a) == domainOf(b) && (a.numElements() == 0 || blitz::all(a == b));
}

// The 4-connected pixels of r around (x, y) whose label equals its label.
std::set<std::pair<int, int>> componentOf(const Labels& labels, const Rect& r, int x, int y)
{
    // The start pixel is marked seen before the walk, so no neighbour queues it again.
    std::set<std::pair<int, int>> seen{{x, y}};
    std::queue<std::pair<int, int>> q;
    q.push({x, y});
    const int l = labels(x, y);
    while (!q.empty()) {
        const auto [a, b] = q.front();
        q.pop();
        const std::pair<int, int> next[4] = {{a + 1, b}, {a - 1, b}, {a, b + 1}, {a, b - 1}};
        // r.contains keeps the breadth-first walk inside the rectangle, so a region that touches
        // the edge of the image is never read beyond it.
        for (const auto& p : next)
            if (r.contains(p.first, p.second) && labels(p.first, p.second) == l && seen.insert(p).second)
                q.push(p);
    }
    return seen;
}

// Each test starts a session on coffee.png. TearDown disarms every process-wide override a test
// may have set: thread-start failures, helper-thread failures, the processor count and the abort
// percentage. A failing test therefore leaves none of them armed for the next one.
class Analyse : public testsupport::SessionTest {
protected:
    void SetUp() override { begin(testsupport::loadRgba8("coffee.png")); }

    void TearDown() override
    {
        testsupport::stopFailingThreadStarts();
        classification::failInThreadForTests(-1);
        platform::setProcessorCountOverride(0);
        // Set out of reach so that abortFrom no longer cancels an analysis.
        abortFromPercent = 1000;
        SessionTest::TearDown();
    }

    // The pixels (row, column) whose status is s.
    std::set<std::pair<int, int>> withStatus(unsigned char s)
    {
        // Pairs are (row, column) while at takes (column, row). The pairs match componentOf's
        // (first index, second index), because the label arrays are indexed row first.
        std::set<std::pair<int, int>> out;
        for (int row = 0; row < m_status->height; ++row)
            for (int column = 0; column < m_status->width; ++column)
                if (at(column, row) == s)
                    out.insert({row, column});
        return out;
    }

    DvResult strokeAt(int row, int column, int size, int mode, float strength)
    {
        // DvSelection takes the column first. So strokeAt(200, 300, ...) puts the square's corner
        // at row 200, column 300, the same pixel componentOf(labels, r, 200, 300) starts from.
        const DvSelection stroke{column, row, {size, size, unsigned(size), DvPixelStatus, nullptr}};
        return DvSelect(m_session, m_status, &stroke, 2, 1, mode, strength, nullptr);
    }
};

} // namespace

TEST_F(Analyse, PublishesOutlinesAndCommitsTheVariables)
{
    // A set variable shows as changed until DvAnalyseImage commits it.
    ASSERT_EQ(DvSetVariable(m_session, "featureTol", 0.3f), DvOk);
    ASSERT_TRUE(anyVariableChanged(m_session));
    ASSERT_EQ(DvAnalyseImage(m_session, nullptr), DvOk);
    EXPECT_EQ(m_session->analysed, 1);
    EXPECT_FALSE(anyVariableChanged(m_session));

    const classification::IiClassification& c = classification();
    EXPECT_GT(c.fineLabelCount, 1);
    EXPECT_EQ(domainOf(c.levelLabels), c.imageRect());
    // The region labels carry a one-pixel border around the image rectangle, while the level
    // labels cover exactly the image.
    EXPECT_EQ(domainOf(c.regionLabels), corvath::utility::grow(c.imageRect(), 1));
    EXPECT_TRUE(corvath::utility::covers(domainOf(c.widthMap), c.imageRect())) << "auto-fill's band widths";

    // Outlines: (column, row) points inside the image; the image is wider than high, so some
    // columns lie beyond the last row.
    ASSERT_GT(m_session->outlineCount, 0);
    ASSERT_NE(m_session->outlines, nullptr);
    bool beyondLastRow = false;
    for (int i = 0; i < m_session->outlineCount; ++i) {
        const DvOutline& o = m_session->outlines[i];
        ASSERT_GE(o.count, 2);
        for (int k = 0; k < o.count; ++k) {
            ASSERT_GE(o.points[k].column, 0.f);
            ASSERT_LE(o.points[k].column, float(m_image.width));
            ASSERT_GE(o.points[k].row, 0.f);
            ASSERT_LE(o.points[k].row, float(m_image.height));
            beyondLastRow = beyondLastRow || o.points[k].column > float(m_image.height);
        }
    }
    // Only a column greater than the image height proves the points are not swapped, since every
    // row value stays within the height anyway.
    EXPECT_TRUE(beyondLastRow);
}

TEST_F(Analyse, StrokesFloodTheAnalysisRegions)
{
    ASSERT_EQ(DvAnalyseImage(m_session, nullptr), DvOk);
    const classification::IiClassification& c = classification();
    const Rect image = c.imageRect();

    // Regions at strength 0: the region of the stroke's pixel in the labels select floods,
    // here exactly the pixel's fine region.
    const int x = 200, y = 300;
    // With strength 0 the selected pixels must be exactly one 4-connected region, and the same one
    // in both the region labels and the fine labels.
    ASSERT_EQ(strokeAt(x, y, 1, classification::SelectRegions, 0.0f), DvOk);
    const auto taken = withStatus(2);
    EXPECT_EQ(taken, componentOf(c.regionLabels, image, x, y));
    EXPECT_EQ(taken, componentOf(c.fineLabels, image, x, y));
    // More than one pixel shows that a flood happened and not just a one-pixel stroke.
    EXPECT_GT(taken.size(), 1u);
    ASSERT_EQ(DvUndo(m_session), DvOk);

    // Local at strength 3: the Regions flood at level 2, grown through the classes touched.
    ASSERT_EQ(strokeAt(x, y, 3, classification::SelectRegions, 3.0f), DvOk);
    EXPECT_EQ(c.currentLevel, 2);
    const auto regionsAtLevel = withStatus(2);
    // Each stroke is undone before the next, so withStatus sees only the pixels of the stroke just
    // made.
    ASSERT_EQ(DvUndo(m_session), DvOk);
    ASSERT_EQ(strokeAt(x, y, 3, classification::SelectLocal, 3.0f), DvOk);
    const auto local = withStatus(2);
    // std::includes needs sorted ranges, and std::set is sorted. Local must take everything the
    // level-2 Regions flood took, plus more.
    EXPECT_TRUE(std::includes(local.begin(), local.end(), regionsAtLevel.begin(), regionsAtLevel.end()));
    EXPECT_GT(local.size(), regionsAtLevel.size());
    std::set<int> touched;
    // The 3 x 3 stroke covers rows x to x + 2 and columns y to y + 2. Every pixel Local takes must
    // carry one of the level labels found under it.
    for (int i = x; i < x + 3; ++i)
        for (int j = y; j < y + 3; ++j)
            touched.insert(c.levelLabels(i, j));
    for (const auto& p : local)
        ASSERT_TRUE(touched.count(c.levelLabels(p.first, p.second)));
}

TEST_F(Analyse, ASecondCallWithTheSameVariablesDoesNoWork)
{
    testsupport::RacingClock clock;
    ASSERT_EQ(DvAnalyseImage(m_session, DvProgressCallback), DvOk);
    const auto& calls = testsupport::clientProgress().calls;
    // The first analysis reports progress somewhere in the middle of its range.
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](int p) { return p > 5 && p < 70; }));
    const classification::IiClassification& c = classification();
    const auto* envelopes = c.analysisImage().data();
    // copy() keeps the old labels even if the next analysis writes into the same storage.
    const Labels fine = c.fineLabels.copy();
    const int outlines = m_session->outlineCount;

    // calls refers to the same vector, so clearing it leaves only the second analysis's reports to
    // check.
    testsupport::clientProgress().calls.clear();
    ASSERT_EQ(DvAnalyseImage(m_session, DvProgressCallback), DvOk);
    EXPECT_FALSE(std::any_of(calls.begin(), calls.end(), [](int p) { return p > 0 && p < 90; }));
    // The same buffer address shows that the analysis image was kept and not rebuilt.
    EXPECT_EQ(c.analysisImage().data(), envelopes);
    EXPECT_TRUE(sameLabels(c.fineLabels, fine));
    EXPECT_EQ(m_session->analysed, 1);
    EXPECT_EQ(m_session->outlineCount, outlines);
}

TEST_F(Analyse, AVariableNoStageReadsRerunsWithoutChangingTheLabels)
{
    ASSERT_EQ(DvAnalyseImage(m_session, nullptr), DvOk);
    const classification::IiClassification& c = classification();
    const Labels fine = c.fineLabels.copy(), regions = c.regionLabels.copy(), levels = c.levelLabels.copy();
    // Changing focus reruns the analysis, yet each pass must leave all three label arrays as they
    // were and commit the variable.
    for (float focus : {0.5f, 0.25f}) {
        ASSERT_EQ(DvSetVariable(m_session, "focus", focus), DvOk);
        ASSERT_EQ(DvAnalyseImage(m_session, nullptr), DvOk);
        EXPECT_TRUE(sameLabels(c.fineLabels, fine));
        EXPECT_TRUE(sameLabels(c.regionLabels, regions));
        EXPECT_TRUE(sameLabels(c.levelLabels, levels));
        EXPECT_FALSE(anyVariableChanged(m_session));
    }
    // A brush strength in between changes nothing either.
    ASSERT_EQ(strokeAt(10, 10, 2, classification::SelectRegions, 4.0f), DvOk);
    ASSERT_EQ(strokeAt(10, 10, 2, classification::SelectRegions, 0.0f), DvOk);
    EXPECT_TRUE(sameLabels(c.regionLabels, regions));

    // "imageTol" reruns the segmentation's last stage: new fine labels, still compact.
    ASSERT_EQ(DvSetVariable(m_session, "imageTol", 0.8f), DvOk);
    ASSERT_EQ(DvAnalyseImage(m_session, nullptr), DvOk);
    EXPECT_FALSE(sameLabels(c.fineLabels, fine));
    const Rect r = c.imageRect();
    // The largest fine label inside the image is fineLabelCount - 1 because labels start at 0. For
    // example, 120 labels give a largest label of 119.
    EXPECT_EQ(blitz::max(c.fineLabels(blitz::Range(r.x1, r.x2), blitz::Range(r.y1, r.y2))),
              c.fineLabelCount - 1);
}

TEST_F(Analyse, FullSensitivityUsesTheLevelLabelsAtStrengthZero)
{
    // The options set imageTol to 1.0, as the next checks expect. At that setting no fine labels,
    // region labels or outlines are made.
    ASSERT_EQ(DvPrepareAnalysis(m_session, DvEdgeOptions{1.0f, 2, 1, 1}), DvOk);
    ASSERT_EQ(DvAnalyseImage(m_session, nullptr), DvOk);
    const classification::IiClassification& c = classification();
    EXPECT_EQ(c.parameters.imageTol, 1.0f);
    EXPECT_EQ(c.fineLabels.numElements(), 0);
    EXPECT_EQ(c.fineLabelCount, -1);
    EXPECT_EQ(c.regionLabels.numElements(), 0);
    EXPECT_EQ(m_session->outlineCount, 0);
    EXPECT_EQ(m_session->outlines, nullptr);

    ASSERT_EQ(strokeAt(150, 100, 1, classification::SelectRegions, 0.0f), DvOk);
    // With no region labels, a strength-0 stroke floods the component of the level labels instead.
    EXPECT_EQ(withStatus(2), componentOf(c.levelLabels, c.imageRect(), 150, 100));
    // The library is still alive after the select.
    EXPECT_EQ(m_library->dead, 0);
}

TEST_F(Analyse, CancelsRestoreTheVariablesAndLeaveNoTrace)
{
    // The reference: the same photograph and settings, analysed without interruption.
    DvSession* reference = DvBeginSession(m_library, describe(m_image));
    // The reference gets the same settings as the pending ones here. Its analysis runs only after
    // the cancels, with nothing cancelled in between.
    ASSERT_EQ(DvSetVariable(reference, "featureTol", 0.4f), DvOk);

    // Settings made since the last analysis are lost with a cancelled one.
    const float sensitivity = m_session->sensitivity;
    const int edgeWidth = m_session->edgeWidth;
    const std::string featureTol = variableText(m_session, "featureTol");
    ASSERT_EQ(DvPrepareAnalysis(m_session, DvEdgeOptions{0.3f, 3, 0, 2}), DvOk);
    ASSERT_EQ(DvSetVariable(m_session, "featureTol", 0.4f), DvOk);
    ASSERT_NE(m_session->edgeWidth, edgeWidth);
    testsupport::RacingClock clock;
    // Each pass cancels at a different point of the analysis. It then checks that the settings are
    // back to their committed values and that selects are refused, and sets the same pending
    // settings again so that the next pass cancels the same analysis.
    for (int from : {1, 8, 15, 40, 66, 69}) {
        abortFromPercent = from;
        EXPECT_EQ(DvAnalyseImage(m_session, abortFrom), DvCancelled) << from;
        EXPECT_EQ(m_session->analysed, 0);
        EXPECT_EQ(m_session->outlines, nullptr);
        EXPECT_EQ(m_session->outlineCount, 0);
        EXPECT_EQ(variableText(m_session, "featureTol"), featureTol) << "back to the committed value";
        EXPECT_FALSE(anyVariableChanged(m_session));
        EXPECT_NEAR(m_session->sensitivity, sensitivity, 1e-6);
        EXPECT_EQ(m_session->edgeWidth, edgeWidth);
        EXPECT_EQ(strokeAt(5, 5, 2, classification::SelectLocal, 1.0f), DvNoSegmentation);
        ASSERT_EQ(DvPrepareAnalysis(m_session, DvEdgeOptions{0.3f, 3, 0, 2}), DvOk);
        ASSERT_EQ(DvSetVariable(m_session, "featureTol", 0.4f), DvOk);
    }
    EXPECT_EQ(m_library->dead, 0);

    // What the cancels left behind does not leak into the next analysis.
    ASSERT_EQ(DvPrepareAnalysis(reference, DvEdgeOptions{0.3f, 3, 0, 2}), DvOk);
    ASSERT_EQ(DvAnalyseImage(reference, nullptr), DvOk);
    abortFromPercent = 1000;
    // The analysis after the cancels must give the reference's labels and outline count, so
    // nothing from the cancelled runs carries over.
    ASSERT_EQ(DvAnalyseImage(m_session, abortFrom), DvOk);
    const classification::IiClassification& c = classification();
    const classification::IiClassification& r = classificationOf(reference);
    EXPECT_TRUE(sameLabels(c.fineLabels, r.fineLabels));
    EXPECT_TRUE(sameLabels(c.regionLabels, r.regionLabels));
    EXPECT_TRUE(sameLabels(c.levelLabels, r.levelLabels));
    EXPECT_EQ(m_session->outlineCount, reference->outlineCount);
}

TEST_F(Analyse, AllocationFailuresLeaveTheSessionUsable)
{
    // The counts are spread over the analysis. A count larger than the number of allocations the
    // analysis makes never fires, and allocationFailed tells that case apart.
    for (long n : {0L, 3L, 40L, 400L, 4000L}) {
        testsupport::failAllocation(n);
        const DvResult result = DvAnalyseImage(m_session, nullptr);
        const bool failed = testsupport::allocationFailed();
        // Disarmed at once, so the test's own allocations in the checks below can never be the
        // failing one.
        testsupport::stopFailingAllocations();
        if (!failed) {
            EXPECT_EQ(result, DvOk);
            continue;
        }
        EXPECT_EQ(result, DvOutOfMemory) << n;
        EXPECT_EQ(m_session->analysed, 0);
        EXPECT_EQ(m_library->dead, 0);
    }
    // After every failure, a plain analysis of the same session still succeeds and publishes
    // outlines.
    ASSERT_EQ(DvAnalyseImage(m_session, nullptr), DvOk);
    EXPECT_GT(m_session->outlineCount, 0);
}

// A worker thread the system cannot start is a lack of memory like a failed allocation: the
// analysis ends with the out-of-memory result (or does that thread's work on the caller's
// thread), the session stays usable and the library alive, and the next analysis succeeds.
TEST_F(Analyse, AThreadThatCannotStartIsOutOfMemoryAndLeavesTheSessionUsable)
{
    // Eight processors make the analysis start worker threads. The counts fail the first thread,
    // threads around the eighth, and later ones.
    platform::setProcessorCountOverride(8);
    int outOfMemory = 0;
    for (long n : {0L, 1L, 7L, 8L, 9L, 20L, 40L}) {
        testsupport::failThreadStart(n);
        const DvResult result = DvAnalyseImage(m_session, nullptr);
        const bool failed = testsupport::threadStartFailed();
        testsupport::stopFailingThreadStarts();
        if (!failed) {
            EXPECT_EQ(result, DvOk) << n;
            continue;
        }
        EXPECT_TRUE(result == DvOutOfMemory || result == DvOk) << n << ": " << result;
        EXPECT_EQ(m_library->dead, 0) << n;
        if (result == DvOutOfMemory) {
            ++outOfMemory;
            EXPECT_EQ(m_session->analysed, 0) << n;
            EXPECT_EQ(m_session->outlineCount, 0) << n;
        }
    }
    // At least one of the failures must reach the caller as out of memory.
    EXPECT_GT(outOfMemory, 0);
    ASSERT_EQ(DvAnalyseImage(m_session, nullptr), DvOk);
    EXPECT_EQ(m_session->analysed, 1);
    EXPECT_GT(m_session->outlineCount, 0);
    EXPECT_EQ(strokeAt(40, 40, 4, 1, 0.0f), DvOk);
}

// What a helper thread's work throws reaches the analysis: an allocation that fails in one of
// its threads is the out-of-memory result (or, in work that only hands pages back early,
// nothing), the library stays alive, and a smaller image is analysed after it.
TEST_F(Analyse, AnAllocationFailureInAHelperThreadIsOutOfMemory)
{
    platform::setProcessorCountOverride(8);
    int outOfMemory = 0;
    // Every fourth thread, through the last one an analysis starts.
    for (long n = 0;; n += 4) {
        classification::failInThreadForTests(n);
        const DvResult result = DvAnalyseImage(m_session, nullptr);
        const bool failed = classification::threadFailedForTests();
        classification::failInThreadForTests(-1);
        if (!failed) {
            EXPECT_EQ(result, DvOk);
            break;
        }
        ASSERT_TRUE(result == DvOutOfMemory || result == DvOk) << n << ": " << result;
        ASSERT_EQ(m_library->dead, 0) << n;
        if (result == DvOutOfMemory) {
            ++outOfMemory;
            EXPECT_EQ(m_session->analysed, 0) << n;
        } else {
            // The next thread to fail is in the next analysis.
            DvEndSession(m_session);
            m_session = DvBeginSession(m_library, describe(m_image));
            ASSERT_TRUE(m_session);
        }
    }
    EXPECT_GT(outOfMemory, 0);
    // After the failures, the same library analyses another session successfully.
    RgbaImage8 smaller = testsupport::loadRgba8("chelsea.png");
    DvSession* other = DvBeginSession(m_library, describe(smaller));
    ASSERT_TRUE(other);
    EXPECT_EQ(DvAnalyseImage(other, nullptr), DvOk);
    EXPECT_EQ(other->analysed, 1);
}

TEST_F(Analyse, LabelsAreTheSameOnOneAndOnEightThreads)
{
    // This session is analysed on one thread and the other session on eight. Everything compared
    // below must match byte for byte.
    platform::setProcessorCountOverride(1);
    ASSERT_EQ(DvAnalyseImage(m_session, nullptr), DvOk);
    platform::setProcessorCountOverride(8);
    DvSession* other = DvBeginSession(m_library, describe(m_image));
    ASSERT_EQ(DvAnalyseImage(other, nullptr), DvOk);
    const classification::IiClassification& one = classification();
    const classification::IiClassification& eight = classificationOf(other);
    for (int ch = 0; ch < 6; ++ch)
        EXPECT_TRUE(blitz::all(one.analysisImage().extractComponent((unsigned char)0, ch, 6) ==
                               eight.analysisImage().extractComponent((unsigned char)0, ch, 6)));
    EXPECT_TRUE(sameLabels(one.fineLabels, eight.fineLabels));
    EXPECT_TRUE(sameLabels(one.regionLabels, eight.regionLabels));
    EXPECT_TRUE(sameLabels(one.levelLabels, eight.levelLabels));
    EXPECT_EQ(one.regionCount, eight.regionCount);
    // The width map is made beside the inner watershed on eight threads, after it on one.
    for (int ch = 0; ch < 3; ++ch)
        EXPECT_TRUE(blitz::all(one.gradient.extractComponent((unsigned char)0, ch, 3) ==
                               eight.gradient.extractComponent((unsigned char)0, ch, 3)))
            << "gradient byte " << ch;
    ASSERT_EQ(m_session->outlineCount, other->outlineCount);
    // Only outline counts are compared, per outline and in order.
    for (int i = 0; i < other->outlineCount; ++i)
        ASSERT_EQ(m_session->outlines[i].count, other->outlines[i].count);

    // On eight threads the level labels are made beside the segmentation for that analysis's
    // region map only: a later region map of another level partitions anew.
    classification::IiClassification& later = classificationOf(other);
    // Level 4 and a rebuilt region map exercise a level other than the one the analysis
    // partitioned beside the segmentation.
    later.currentLevel = 4;
    later.buildRegionMap(ProgressRange());
    Labels partition(later.levelLabels.shape());
    // The fresh array takes the level labels' base, so the element-wise comparison lines up index
    // for index.
    partition.reindexSelf(later.levelLabels.base());
    later.colourLevels().partition(4, partition, ProgressRange());
    EXPECT_TRUE(blitz::all(partition == later.levelLabels));
    // The region count must equal the marker that level 4 reports.
    EXPECT_EQ(later.regionCount, later.colourLevels().marker(4));
}

TEST_F(Analyse, ASubSessionWithItsOwnAnalysisKeepsOutsideThePatchOutOfEveryRegion)
{
    // A disk-shaped patch of 90 x 90 pixels at row 100, column 250.
    const int size = 90, top = 100, left = 250;
    std::vector<unsigned char> bitmap(std::size_t(size) * size);
    // The centre is at 44.5. Pixel (44, 44) lies 0.5 from it in squared distance and is in. Pixel
    // (0, 44) gives 1980.5, above 44.5 squared = 1980.25, and is out, so the disk does not reach
    // the bitmap's edge rows.
    const double c0 = (size - 1) / 2.0;
    for (int r = 0; r < size; ++r)
        for (int c = 0; c < size; ++c)
            bitmap[std::size_t(r) * size + c] = (r - c0) * (r - c0) + (c - c0) * (c - c0) <= c0 * c0 ? 255 : 0;
    const DvSelection patch{left, top, {size, size, unsigned(size), DvPixelStatus, bitmap.data()}};
    // The last argument 1 gives the sub-session its own analysis, unlike the sub-session opened
    // with 0 in the next test.
    DvSession* sub = DvBeginSubSession(m_session, &patch, 1);
    ASSERT_NE(sub, nullptr);
    ASSERT_EQ(DvAnalyseImage(sub, nullptr), DvOk);
    EXPECT_EQ(sub->analysed, 1);
    // Analysing the sub-session leaves the parent unanalysed.
    EXPECT_EQ(m_session->analysed, 0);

    const classification::IiClassification& c = classificationOf(sub);
    const Rect r = c.imageRect();
    // In Rect, x runs over rows and y over columns, with inclusive ends. So 90 pixels span top to
    // top + 89.
    ASSERT_EQ(r, (Rect{top, left, top + size - 1, left + size - 1}));
    int inside = 0;
    for (int x = r.x1; x <= r.x2; ++x)
        for (int y = r.y1; y <= r.y2; ++y) {
            // The bitmap is row-major at the patch's own origin, so parent coordinates are shifted
            // back by top and left.
            const bool in = bitmap[std::size_t(x - top) * size + (y - left)] != 0;
            if (!in) {
                // Pixels outside the disk belong to no region in any of the three label arrays.
                ASSERT_EQ(c.fineLabels(x, y), -1);
                ASSERT_EQ(c.regionLabels(x, y), -1);
                ASSERT_EQ(c.levelLabels(x, y), -1);
            } else {
                ASSERT_GE(c.fineLabels(x, y), 0);
                ASSERT_GE(c.levelLabels(x, y), 0);
                ++inside;
            }
        }
    EXPECT_GT(inside, 0);
    // Its outlines replace the patch's and lie inside the patch, in the parent's coordinates.
    ASSERT_GT(sub->outlineCount, 0);
    for (int i = 0; i < sub->outlineCount; ++i)
        for (int k = 0; k < sub->outlines[i].count; ++k) {
            const DvOutlinePoint p = sub->outlines[i].points[k];
            ASSERT_GE(p.column, float(left));
            // The bounds include the patch's far edge, as the image-wide checks include the
            // image's width.
            ASSERT_LE(p.column, float(left + size));
            ASSERT_GE(p.row, float(top));
            ASSERT_LE(p.row, float(top + size));
        }
    EXPECT_EQ(DvEndSession(sub), DvOk);
}

TEST_F(Analyse, SubSessionsWithoutTheirOwnAnalysisTakeOverTheParents)
{
    const DvSelection patch{300, 120, {80, 60, 80, DvPixelStatus, nullptr}};
    DvSession* sub = DvBeginSubSession(m_session, &patch, 0);
    ASSERT_NE(sub, nullptr);
    // A sub-session without its own analysis cannot analyse, and returns DvNoSegmentation.
    EXPECT_EQ(DvAnalyseImage(sub, nullptr), DvNoSegmentation);
    ASSERT_EQ(DvAnalyseImage(m_session, nullptr), DvOk);

    const classification::IiClassification& c = classificationOf(sub);
    const classification::IiClassification& parent = classification();
    // The same address shows that the sub-session reads the parent's region labels in place.
    EXPECT_EQ(&c.regionLabels(120, 300), &parent.regionLabels(120, 300));
    EXPECT_EQ(domainOf(c.levelLabels), c.imageRect());
    // The sub-session needs the status array before a select on it can succeed.
    ASSERT_EQ(DvSetStatusInSession(sub, m_status), DvOk);
    const DvSelection stroke{330, 140, {3, 3, 3, DvPixelStatus, nullptr}};
    EXPECT_EQ(DvSelect(sub, m_status, &stroke, 2, 1, classification::SelectLocal, 2.0f, nullptr), DvOk);
    EXPECT_EQ(parent.currentLevel, 1) << "the sub-session's selects choose the parent's level";
    EXPECT_EQ(DvEndSession(sub), DvOk);
}

namespace {

class AnalysePhotograph : public ::testing::TestWithParam<const char*> {};

} // namespace

// Each photograph gets its own library and session. The seen flags require that every fine label
// from 0 to fineLabelCount - 1 occurs inside the image.
TEST_P(AnalysePhotograph, GivesCompactFineLabelsAndOutlinesInsideTheImage)
{
    RgbaImage8 photo = testsupport::loadRgba8(GetParam());
    DvLibrary* library = DvInit();
    DvSession* session = DvBeginSession(library, describe(photo));
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(DvAnalyseImage(session, nullptr), DvOk);
    EXPECT_EQ(session->analysed, 1);
    const classification::IiClassification& c = classificationOf(session);
    const Rect r = c.imageRect();
    // std::max keeps a count of -1 from turning into a huge size_t.
    std::vector<char> seen(std::size_t(std::max(c.fineLabelCount, 0)), 0);
    for (int x = r.x1; x <= r.x2; ++x)
        for (int y = r.y1; y <= r.y2; ++y) {
            const int l = c.fineLabels(x, y);
            ASSERT_GE(l, 0);
            ASSERT_LT(l, c.fineLabelCount);
            seen[std::size_t(l)] = 1;
            ASSERT_GE(c.regionLabels(x, y), 0);
            ASSERT_LT(c.regionLabels(x, y), c.regionCount);
        }
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](char s) { return s != 0; }));
    ASSERT_GT(session->outlineCount, 0);
    for (int i = 0; i < session->outlineCount; ++i)
        for (int k = 0; k < session->outlines[i].count; ++k) {
            const DvOutlinePoint p = session->outlines[i].points[k];
            ASSERT_TRUE(p.column >= 0.f && p.column <= float(photo.width) && p.row >= 0.f &&
                        p.row <= float(photo.height));
        }
    // The session is still open when the library finishes, and DvFinish must still report success.
    EXPECT_EQ(DvFinish(library), DvOk);
}

INSTANTIATE_TEST_SUITE_P(TestData, AnalysePhotograph,
                         ::testing::Values("chelsea.png", "astronaut.png"));
