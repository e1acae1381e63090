// Select, set status, undo and redo through the call interface on a real photograph, with
// region labels injected in place of an analysis, and the operations of a shaped patch on an
// analysed two-colour image.
#include "client_progress.h"
#include "session_fixture.h"

#include <functional>
#include <set>
#include <vector>

using classification::Labels;
using testsupport::abortFrom;
using testsupport::abortFromPercent;
using testsupport::disk;
using testsupport::Snapshot;
using testsupport::wholeRect;

namespace {

class PhotoSelect : public testsupport::SessionTest {
protected:
    void SetUp() override
    {
        testsupport::RgbaImage8 photo = testsupport::loadRgba8("coffee.png");
        // A transparent corner gives status-0 pixels.
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 60; ++x)
                photo.row(y)[4 * x + 3] = 0;
        begin(photo);
    }
};

} // namespace

TEST_F(PhotoSelect, ExactStrokesUndoAndRedoByteForByte)
{
    // Protection first: no undo step.
    const DvSelection shield = wholeRect(150, 100, 30, 20);
    ASSERT_EQ(DvSelect(m_session, m_status, &shield, 32, 0, 0, 0.f, nullptr), DvOk);
    EXPECT_EQ(undoCount(), 0);
    EXPECT_EQ(at(150, 100), 0x21);
    const Snapshot start = snapshot();

    // A Keep stroke from a disk bitmap over the protected block.
    std::vector<unsigned char> bytes = disk(120);
    const DvSelection keep{100, 60, {120, 120, 120, DvPixelStatus, bytes.data()}};
    ASSERT_EQ(DvBeginUndoStep(m_session), DvOk);
    ASSERT_EQ(DvSelect(m_session, m_status, &keep, 2, 0x0F, 0, 0.f, nullptr), DvOk);
    int changed = 0, minX = 1 << 30, maxX = -1, minY = 1 << 30, maxY = -1;
    for (int y = 0; y < m_image.height; ++y)
        for (int x = 0; x < m_image.width; ++x) {
            const std::size_t i = std::size_t(y) * m_status->stride + x;
            const bool painted = x >= 100 && x < 220 && y >= 60 && y < 180 && bytes[(y - 60) * 120 + x - 100];
            const bool eligible = painted && start[i] != 0 && !(start[i] & 0x30);
            ASSERT_EQ(m_status->data[i], eligible ? 2 : start[i]) << x << ", " << y;
            if (eligible) {
                ++changed;
                minX = std::min(minX, x), maxX = std::max(maxX, x);
                minY = std::min(minY, y), maxY = std::max(maxY, y);
            }
        }
    EXPECT_GT(changed, 10000);
    EXPECT_EQ(m_session->dirtyLeft, minX);
    EXPECT_EQ(m_session->dirtyTop, minY);
    EXPECT_EQ(m_session->dirtyWidth, maxX - minX + 1);
    EXPECT_EQ(m_session->dirtyHeight, maxY - minY + 1);
    const Snapshot afterKeep = snapshot();

    // A Delete over the whole block leaves the protected pixels, and the transparent corner.
    const DvSelection erase = wholeRect(0, 0, 200, 150);
    ASSERT_EQ(DvBeginUndoStep(m_session), DvOk);
    ASSERT_EQ(DvSelect(m_session, m_status, &erase, 4, 0x0F, 0, 0.f, nullptr), DvOk);
    EXPECT_EQ(at(160, 110), 0x21);
    EXPECT_EQ(at(10, 10), 0);
    EXPECT_EQ(at(150, 90), 4);
    EXPECT_EQ(m_session->dirtyWidth, 200);
    const Snapshot afterDelete = snapshot();

    EXPECT_EQ(undoCount(), 2);
    ASSERT_EQ(DvUndo(m_session), DvOk);
    EXPECT_EQ(snapshot(), afterKeep);
    EXPECT_EQ(m_session->dirtyWidth, 200);
    ASSERT_EQ(DvUndo(m_session), DvOk);
    EXPECT_EQ(snapshot(), start);
    ASSERT_EQ(DvRedo(m_session), DvOk);
    ASSERT_EQ(DvRedo(m_session), DvOk);
    EXPECT_EQ(snapshot(), afterDelete);

    // The dirty area is handed over once: a stroke that changes nothing reports none.
    const DvSelection outside = wholeRect(-50, -50, 20, 20);
    ASSERT_EQ(DvSelect(m_session, m_status, &outside, 2, 0x0F, 0, 0.f, nullptr), DvOk);
    EXPECT_EQ(m_session->dirtyWidth, 0);
    EXPECT_EQ(m_session->dirtyHeight, 0);
    EXPECT_EQ(undoCount(), 2);
}

TEST_F(PhotoSelect, SetStatusReplacesOnlyWhereOldAndNewAreNonZero)
{
    // Alternating 0 and Delete over a block that overlaps the transparent corner.
    std::vector<unsigned char> update(std::size_t(80) * 50);
    for (std::size_t i = 0; i < update.size(); ++i)
        update[i] = i % 3 ? 4 : 0;
    const DvSelection s{20, 10, {80, 50, 80, DvPixelStatus, update.data()}};
    const Snapshot before = snapshot();
    ASSERT_EQ(DvBeginUndoStep(m_session), DvOk);
    ASSERT_EQ(DvSetStatus(m_session, m_status, &s), DvOk);
    for (int y = 0; y < m_image.height; ++y)
        for (int x = 0; x < m_image.width; ++x) {
            const std::size_t i = std::size_t(y) * m_status->stride + x;
            const bool inside = x >= 20 && x < 100 && y >= 10 && y < 60;
            const unsigned char n = inside ? update[(y - 10) * 80 + x - 20] : 0;
            ASSERT_EQ(m_status->data[i], before[i] && n ? n : before[i]) << x << ", " << y;
        }
    EXPECT_EQ(m_session->dirtyLeft, 20);
    EXPECT_EQ(m_session->dirtyWidth, 80);
    ASSERT_EQ(DvUndo(m_session), DvOk);
    EXPECT_EQ(snapshot(), before);
}

TEST_F(PhotoSelect, TheSubSessionBracketChangesTheParentOnlyInsideThePatch)
{
    analysed(colourClasses());
    std::vector<unsigned char> patchBytes = disk(90);
    const DvSelection patch{300, 150, {90, 90, 90, DvPixelStatus, patchBytes.data()}};
    // Without its own analysis the sub-session borrows the parent's labels and level.
    DvSession* sub = DvBeginSubSession(m_session, &patch, 0);
    ASSERT_NE(sub, nullptr);
    const Snapshot before = snapshot();

    ASSERT_EQ(DvSetStatusInSession(sub, m_status), DvOk);
    ASSERT_EQ(DvBeginUndoStep(sub), DvOk);
    const DvSelection big = wholeRect(250, 100, 200, 200);
    ASSERT_EQ(DvSelect(sub, m_status, &big, 4, 0x0F, 0, 0.f, nullptr), DvOk);
    const DvSelection spot = wholeRect(345, 195, 1, 1);
    ASSERT_EQ(DvSelect(sub, m_status, &spot, 2, 0x0F, 2, 2.f, nullptr), DvOk);
    EXPECT_EQ(snapshot(), before) << "the parent waits for the bracket's end";
    EXPECT_EQ(classification().currentLevel, 1) << "the level is the parent's";
    ASSERT_EQ(DvSetStatusInParent(sub, m_status), DvOk);

    int keeps = 0;
    for (int y = 0; y < m_image.height; ++y)
        for (int x = 0; x < m_image.width; ++x) {
            const std::size_t i = std::size_t(y) * m_status->stride + x;
            const bool inside =
                x >= 300 && x < 390 && y >= 150 && y < 240 && patchBytes[std::size_t(y - 150) * 90 + x - 300];
            if (!inside)
                ASSERT_EQ(m_status->data[i], before[i]) << x << ", " << y;
            else
                ASSERT_TRUE(m_status->data[i] == 4 || m_status->data[i] == 2) << x << ", " << y;
            keeps += m_status->data[i] == 2;
        }
    EXPECT_GT(keeps, 0);
    EXPECT_EQ(m_session->dirtyLeft, 300);
    EXPECT_EQ(m_session->dirtyWidth, 90);
    ASSERT_EQ(DvUndo(m_session), DvOk);
    EXPECT_EQ(snapshot(), before);
}

TEST_F(PhotoSelect, RegionModesNestAndGlobalTakesEveryTouchedClass)
{
    analysed(colourClasses());
    const Labels classes = colourClasses();
    const DvSelection shield = wholeRect(400, 250, 60, 60);
    ASSERT_EQ(DvSelect(m_session, m_status, &shield, 32, 0, 0, 0.f, nullptr), DvOk);
    const Snapshot start = snapshot();
    std::vector<unsigned char> bytes = disk(40);
    const DvSelection stroke{380, 230, {40, 40, 40, DvPixelStatus, bytes.data()}};

    std::set<int> touched;
    for (int y = 230; y < 270; ++y)
        for (int x = 380; x < 420; ++x) {
            const unsigned char s = start[std::size_t(y) * m_status->stride + x];
            if (bytes[(y - 230) * 40 + x - 380] && s && !(s & 0x30))
                touched.insert(classes(y, x));
        }

    std::vector<Snapshot> results;
    for (int mode : {3, 1, 2}) {
        ASSERT_EQ(DvBeginUndoStep(m_session), DvOk);
        ASSERT_EQ(DvSelect(m_session, m_status, &stroke, 2, 0x0F, mode, 1.f, nullptr), DvOk) << mode;
        results.push_back(snapshot());
        ASSERT_EQ(DvUndo(m_session), DvOk);
        ASSERT_EQ(snapshot(), start);
    }
    EXPECT_EQ(classification().injectedRebuildsForTesting(), 1);
    const Snapshot &regions = results[0], &local = results[1], &global = results[2];
    int nRegions = 0, nLocal = 0, nGlobal = 0;
    for (int y = 0; y < m_image.height; ++y)
        for (int x = 0; x < m_image.width; ++x) {
            const std::size_t i = std::size_t(y) * m_status->stride + x;
            const bool g = start[i] && !(start[i] & 0x30) && touched.count(classes(y, x));
            ASSERT_EQ(global[i], g ? 2 : start[i]) << x << ", " << y;
            ASSERT_TRUE(regions[i] == start[i] || local[i] == 2) << x << ", " << y;
            ASSERT_TRUE(local[i] == start[i] || global[i] == 2) << x << ", " << y;
            nRegions += regions[i] != start[i];
            nLocal += local[i] != start[i];
            nGlobal += global[i] != start[i];
        }
    EXPECT_LT(nRegions, nLocal);
    EXPECT_LT(nLocal, nGlobal);
}

TEST_F(PhotoSelect, CancelledSelectsWithoutUndoKeepTheUsersLastStep)
{
    const DvSelection keep = wholeRect(100, 100, 50, 50);
    ASSERT_EQ(DvBeginUndoStep(m_session), DvOk);
    ASSERT_EQ(DvSelect(m_session, m_status, &keep, 2, 0x0F, 0, 0.f, nullptr), DvOk);
    const Snapshot kept = snapshot();
    const DvSelection shield = wholeRect(120, 120, 50, 50);
    testsupport::RacingClock clock;

    // Cancelled before its commit: nothing changes and the Keep step stays.
    abortFromPercent = 0;
    EXPECT_EQ(DvSelect(m_session, m_status, &shield, 32, 0, 0, 0.f, abortFrom), DvCancelled);
    EXPECT_EQ(snapshot(), kept);
    EXPECT_EQ(undoCount(), 1);
    // Cancelled at its last report (94 percent), after the commit: the protection stands.
    abortFromPercent = 94;
    EXPECT_EQ(DvSelect(m_session, m_status, &shield, 32, 0, 0, 0.f, abortFrom), DvOk);
    EXPECT_EQ(at(130, 130), 0x22);
    EXPECT_EQ(undoCount(), 1);
    // A Keep stroke onto its own target commits nothing either.
    EXPECT_EQ(DvSelect(m_session, m_status, &keep, 2, 2, 0, 0.f, abortFrom), DvOk);
    abortFromPercent = 0;
    EXPECT_EQ(DvSelect(m_session, m_status, &keep, 2, 2, 0, 0.f, abortFrom), DvCancelled);
    EXPECT_EQ(undoCount(), 1);

    // An undoable select cancelled after its commit takes its step back.
    const Snapshot shielded = snapshot();
    ASSERT_EQ(DvBeginUndoStep(m_session), DvOk);
    abortFromPercent = 94;
    EXPECT_EQ(DvSelect(m_session, m_status, &keep, 4, 0x0F, 0, 0.f, abortFrom), DvCancelled);
    EXPECT_EQ(snapshot(), shielded);
    EXPECT_EQ(undoCount(), 1);
    abortFromPercent = 1000;

    ASSERT_EQ(DvUndo(m_session), DvOk);
    EXPECT_EQ(at(110, 110), 1) << "the Keep step was still there to undo";
    EXPECT_EQ(at(130, 130), 0x21);
    EXPECT_EQ(m_library->dead, 0);
}

TEST_F(PhotoSelect, AllocationFailuresLeaveTheStatusesAndTheLastStep)
{
    analysed(colourClasses());
    const DvSelection keep = wholeRect(100, 100, 50, 50);
    ASSERT_EQ(DvBeginUndoStep(m_session), DvOk);
    ASSERT_EQ(DvSelect(m_session, m_status, &keep, 2, 0x0F, 0, 0.f, nullptr), DvOk);

    // A Local select (with its level rebuild) and a protection select, failed at every
    // allocation in turn.
    const DvSelection stroke = wholeRect(200, 200, 30, 30);
    for (const unsigned char value : {4, 32}) {
        const Snapshot before = snapshot();
        const DvResult r = failEachAllocation(
            [&] {
                if (value == 4) {
                    ASSERT_EQ(DvBeginUndoStep(m_session), DvOk);
                }
            },
            [&] { return DvSelect(m_session, m_status, &stroke, value, 0x0F, 1, 2.f, nullptr); });
        ASSERT_EQ(r, DvOk);
        EXPECT_NE(snapshot(), before);
    }
    EXPECT_EQ(undoCount(), 2) << "the protection added no step";
}

TEST_F(PhotoSelect, UndoAndRedoForgetTheLastOperation)
{
    const DvSelection keep = wholeRect(10, 300, 50, 50);
    ASSERT_EQ(DvBeginUndoStep(m_session), DvOk);
    ASSERT_EQ(DvSelect(m_session, m_status, &keep, 2, 0x0F, 0, 0.f, nullptr), DvOk);
    classification::IiClassification& c = classification();
    EXPECT_FALSE(c.changed().isEmpty());
    ASSERT_EQ(DvUndo(m_session), DvOk);
    EXPECT_TRUE(c.changed().isEmpty());
    ASSERT_EQ(DvRedo(m_session), DvOk);
    EXPECT_TRUE(c.changed().isEmpty());
}

TEST_F(PhotoSelect, TheMasksFollowTheNewValueTargetAndMode)
{
    // A forced-edge Keep pixel beside a plain Keep pixel.
    analysed(colourClasses());
    const DvSelection keep = wholeRect(300, 300, 2, 1);
    const DvSelection edge = wholeRect(300, 300, 1, 1);
    ASSERT_EQ(DvSelect(m_session, m_status, &keep, 2, 0x0F, 0, 0.f, nullptr), DvOk);
    ASSERT_EQ(DvSelect(m_session, m_status, &edge, 16, 0, 0, 0.f, nullptr), DvOk);
    ASSERT_EQ(at(300, 300), 0x12);

    // Unassigning in Exact mode reaches the forced edge (match mask 47) ...
    ASSERT_EQ(DvBeginUndoStep(m_session), DvOk);
    ASSERT_EQ(DvSelect(m_session, m_status, &keep, 1, 0x02, 0, 0.f, nullptr), DvOk);
    EXPECT_EQ(at(300, 300), 0x11);
    EXPECT_EQ(at(301, 300), 0x01);
    ASSERT_EQ(DvUndo(m_session), DvOk);
    // ... in the other modes it does not (63).
    ASSERT_EQ(DvSelect(m_session, m_status, &keep, 1, 0x02, 2, 1.f, nullptr), DvOk);
    EXPECT_EQ(at(300, 300), 0x12);
    EXPECT_EQ(at(301, 300), 0x01);
    // Erasing the forced edge touches bit 16 only.
    ASSERT_EQ(DvSelect(m_session, m_status, &edge, 1, 16, 0, 0.f, nullptr), DvOk);
    EXPECT_EQ(at(300, 300), 0x02);
    // Other new values write nothing.
    ASSERT_EQ(DvSelect(m_session, m_status, &keep, 64, 0x0F, 0, 0.f, nullptr), DvOk);
    EXPECT_EQ(at(300, 300), 0x02);
    EXPECT_EQ(at(301, 300), 0x01);
}

namespace {

// 160 x 80, every pixel Unassigned and analysed: a warm block over the columns 40 to 121 and
// the rows 10 to 69 on a cool ground. The patch covers the rectangle of 80 x 60 pixels at
// (40, 10), unless a test places it elsewhere; its shape is the triangle above the diagonal from
// its top left corner to its bottom right one.
class ShapedPatch : public testsupport::SessionTest {
protected:
    void SetUp() override
    {
        testsupport::RgbaImage8 image;
        image.width = 160;
        image.height = 80;
        image.samples.assign(std::size_t(image.width) * image.height * 4, 255);
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) {
                const bool warm = x >= 40 && x < 122 && y >= 10 && y < 70;
                std::uint8_t* p = image.row(y) + 4 * x;
                p[0] = warm ? 220 : 60;
                p[1] = warm ? 130 : 110;
                p[2] = warm ? 60 : 190;
            }
        ASSERT_NO_FATAL_FAILURE(begin(image));
        ASSERT_EQ(DvAnalyseImage(m_session, nullptr), DvOk);
        place(40, 10, 80, 60, [](int c, int r) { return 3 * c > 4 * r; });
    }

    // The patch covers the rectangle of width x height pixels at (left, top); its shape holds
    // the pixel of column c and row r of the rectangle where inside(c, r).
    void place(int left, int top, int width, int height, const std::function<bool(int, int)>& inside)
    {
        m_left = left;
        m_top = top;
        m_width = width;
        m_height = height;
        m_shape.resize(std::size_t(width) * height);
        for (int r = 0; r < height; ++r)
            for (int c = 0; c < width; ++c)
                m_shape[std::size_t(r) * width + c] = inside(c, r) ? 1 : 0;
    }

    bool inShape(int x, int y) const
    {
        const int r = y - m_top, c = x - m_left;
        return r >= 0 && r < m_height && c >= 0 && c < m_width && m_shape[std::size_t(r) * m_width + c];
    }

    DvSelection patchRectangle() const { return wholeRect(m_left, m_top, m_width, m_height); }

    // A sub-session borrowing the image's analysis, as the application begins one.
    DvSession* patch(bool shaped)
    {
        unsigned char* shape = shaped ? m_shape.data() : nullptr;
        const DvSelection area{m_left, m_top, {m_width, m_height, unsigned(m_width), DvPixelStatus, shape}};
        return DvBeginSubSession(m_session, &area, 0);
    }

    // The application's bracket round an operation on a patch: one step of the image's.
    void inPatch(DvSession* sub, const std::function<void()>& operation)
    {
        ASSERT_EQ(DvBeginUndoStep(m_session), DvOk);
        ASSERT_EQ(DvSetStatusInSession(sub, m_status), DvOk);
        operation();
        ASSERT_EQ(DvSetStatusInParent(sub, m_status), DvOk);
    }

    // Marks on the image: status(x, y) over the patch's rectangle, where it is not 0.
    void setOverTheRectangle(const std::function<unsigned char(int, int)>& status)
    {
        std::vector<unsigned char> bytes(std::size_t(m_width) * m_height);
        for (int r = 0; r < m_height; ++r)
            for (int c = 0; c < m_width; ++c)
                bytes[std::size_t(r) * m_width + c] = status(m_left + c, m_top + r);
        const DvSelection s{m_left, m_top, {m_width, m_height, unsigned(m_width), DvPixelStatus, bytes.data()}};
        ASSERT_EQ(DvSetStatus(m_session, m_status, &s), DvOk);
    }

    // The pixels outside the shape that have a neighbour inside it.
    bool besideTheShape(int x, int y) const
    {
        return !inShape(x, y) && (inShape(x + 1, y) || inShape(x - 1, y) || inShape(x, y + 1) || inShape(x, y - 1));
    }

    // marks() on the image, then operation() on the patch, each a step of its own: the
    // operation changes pixels of the shape and no other, none that was protected, and undoes
    // and redoes byte for byte. Both steps are undone afterwards.
    void expectTheShapeAlone(DvSession* sub, const std::function<void()>& marks,
                             const std::function<void()>& operation)
    {
        ASSERT_EQ(DvBeginUndoStep(m_session), DvOk);
        ASSERT_NO_FATAL_FAILURE(marks());
        const Snapshot before = snapshot();
        ASSERT_NO_FATAL_FAILURE(inPatch(sub, operation));
        const Snapshot after = snapshot();
        int changedInside = 0, changedOutside = 0, changedProtected = 0;
        for (int y = 0; y < m_image.height; ++y)
            for (int x = 0; x < m_image.width; ++x) {
                const std::size_t i = std::size_t(y) * m_status->stride + x;
                if (after[i] != before[i]) {
                    ++(inShape(x, y) ? changedInside : changedOutside);
                    changedProtected += (before[i] & 0x20) != 0;
                }
            }
        EXPECT_GT(changedInside, 0);
        EXPECT_EQ(changedOutside, 0);
        EXPECT_EQ(changedProtected, 0);
        ASSERT_EQ(DvUndo(m_session), DvOk);
        EXPECT_EQ(snapshot(), before);
        ASSERT_EQ(DvRedo(m_session), DvOk);
        EXPECT_EQ(snapshot(), after);
        ASSERT_EQ(DvUndo(m_session), DvOk);
        ASSERT_EQ(DvUndo(m_session), DvOk);
    }

    // The cut-out of the whole image from the statuses as they are.
    DvResult generate()
    {
        testsupport::RgbaImage8 cut = m_image;
        return DvGenerateMask(m_session, nullptr, describe(cut), describe(m_image), m_status, nullptr, 0, 1.f,
                              0.5f, nullptr, 0);
    }

    int m_left = 0, m_top = 0, m_width = 0, m_height = 0;
    std::vector<unsigned char> m_shape;
};

} // namespace

TEST_F(ShapedPatch, EveryOperationChangesOnlyPixelsInsideTheShapeAndUndoesExactly)
{
    DvSession* sub = patch(true);
    ASSERT_NE(sub, nullptr);
    const DvSelection inside = wholeRect(100, 20, 5, 5);
    const DvSelection rectangle = patchRectangle();
    const auto selectIn = [&](DvSession* s, const DvSelection& stroke, unsigned char value,
                              unsigned char target, int mode) {
        ASSERT_EQ(DvSelect(s, m_status, &stroke, value, target, mode, 1.f, nullptr), DvOk);
    };
    const auto select = [&](const DvSelection& stroke, unsigned char value, unsigned char target, int mode) {
        selectIn(sub, stroke, value, target, mode);
    };
    const auto mark = [&](const DvSelection& area, unsigned char value) {
        ASSERT_EQ(DvSelect(m_session, m_status, &area, value, 0x0F, 0, 0.f, nullptr), DvOk);
    };
    // The other class right beside the shape, on the warm block past the rectangle and on the
    // ground far from it.
    const auto otherClass = [&](unsigned char value) {
        setOverTheRectangle([&](int x, int y) { return besideTheShape(x, y) ? value : 0; });
        mark(wholeRect(120, 10, 2, 60), value);
        mark(wholeRect(0, 0, 20, 80), value);
    };
    const auto speck = [&] {
        mark(rectangle, 2);
        mark(wholeRect(m_left + 60, m_top + 5, 1, 1), 1);
        mark(wholeRect(m_left + 10, m_top + 40, 1, 1), 1);
    };
    struct Case {
        const char* name;
        std::function<void()> marks;  // on the image, before the operation
        std::function<void()> operation;
    };
    const Case cases[] = {
        {"Exact", [] {}, [&] { select(rectangle, 2, 1, 0); }},
        {"Local", [] {}, [&] { select(inside, 2, 1, 1); }},
        {"Global", [] {}, [&] { select(inside, 2, 1, 2); }},
        {"Regions", [] {}, [&] { select(inside, 2, 1, 3); }},
        {"auto-fill", [] {},
         [&] {
             select(inside, 2, 1, 0);
             ASSERT_EQ(DvAutoFill(sub, m_status, nullptr, 0, 1.f), DvOk);
         }},
        {"auto-complex", [&] { mark(wholeRect(70, 30, 20, 20), 4); },
         [&] {
             select(inside, 2, 1, 1);
             ASSERT_EQ(DvAutoComplex(sub, m_status, 2.f, nullptr), DvOk);
         }},
        {"clean", speck,
         [&] {
             select(rectangle, 2, 2, 0);
             ASSERT_EQ(DvDespeckleSelection(sub, m_status, 2), DvOk);
         }},
        {"protection", [] {}, [&] { select(rectangle, 32, 1, 0); }},
        // Strokes that replace any class, with the other one right outside the shape.
        {"Exact beside Delete", [&] { otherClass(4); }, [&] { select(rectangle, 2, 0x0F, 0); }},
        {"Local beside Delete", [&] { otherClass(4); }, [&] { select(inside, 2, 0x0F, 1); }},
        {"Global beside Keep", [&] { otherClass(2); }, [&] { select(inside, 4, 0x0F, 2); }},
        {"Regions beside Keep", [&] { otherClass(2); }, [&] { select(inside, 4, 0x0F, 3); }},
        {"auto-fill beside Delete", [&] { otherClass(4); },
         [&] {
             select(inside, 2, 1, 0);
             ASSERT_EQ(DvAutoFill(sub, m_status, nullptr, 0, 1.f), DvOk);
         }},
        {"clean beside Delete",
         [&] {
             speck();
             otherClass(4);
         },
         [&] {
             select(rectangle, 2, 2, 0);
             ASSERT_EQ(DvDespeckleSelection(sub, m_status, 2), DvOk);
         }},
        // Protected Unassigned across the shape's edge and protected Keep outside it.
        {"protected in the image",
         [&] {
             setOverTheRectangle([&](int x, int y) {
                 const bool block = x >= 60 && x < 90 && y >= 20 && y < 40;
                 return !block ? 0 : inShape(x, y) ? 0x21 : 0x22;
             });
         },
         [&] { select(inside, 4, 0x0F, 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(expectTheShapeAlone(sub, c.marks, c.operation));
    }

    // Inside its shape a Local stroke marks what it marks in a patch of the whole rectangle.
    ASSERT_NO_FATAL_FAILURE(inPatch(sub, [&] { select(inside, 2, 1, 1); }));
    const Snapshot shaped = snapshot();
    ASSERT_EQ(DvUndo(m_session), DvOk);
    DvSession* whole = patch(false);
    ASSERT_NE(whole, nullptr);
    ASSERT_NO_FATAL_FAILURE(inPatch(whole, [&] { selectIn(whole, inside, 2, 1, 1); }));
    int keptInside = 0;
    for (int y = 0; y < m_image.height; ++y)
        for (int x = 0; x < m_image.width; ++x) {
            const std::size_t i = std::size_t(y) * m_status->stride + x;
            if (inShape(x, y)) {
                ASSERT_EQ(shaped[i], m_status->data[i]) << x << ", " << y;
                keptInside += shaped[i] == 2;
            }
        }
    EXPECT_EQ(keptInside, 2399);
    ASSERT_EQ(DvUndo(m_session), DvOk);

    // A cut-out made after patch strokes leaves their steps: the one undone stays to redo.
    ASSERT_NO_FATAL_FAILURE(inPatch(sub, [&] { select(inside, 2, 1, 1); }));
    const Snapshot kept = snapshot();
    ASSERT_EQ(DvBeginUndoStep(m_session), DvOk);
    mark(wholeRect(0, 0, 20, 80), 4);
    const Snapshot marked = snapshot();
    ASSERT_NO_FATAL_FAILURE(inPatch(sub, [&] { select(wholeRect(110, 12, 5, 5), 4, 0x0F, 0); }));
    const Snapshot dropped = snapshot();
    ASSERT_NE(dropped, marked);
    const int steps = undoCount();
    ASSERT_EQ(DvUndo(m_session), DvOk);
    ASSERT_EQ(generate(), DvOk);
    EXPECT_EQ(snapshot(), marked);
    EXPECT_EQ(undoCount(), steps - 1);
    ASSERT_EQ(redoCount(), 1);
    ASSERT_EQ(DvRedo(m_session), DvOk);
    EXPECT_EQ(snapshot(), dropped);
    // With the patch's Keep alone, the auto-fill that adds the Delete is a step of its own,
    // which drops the steps to redo and gives the Keep back when undone.
    ASSERT_EQ(DvUndo(m_session), DvOk);
    ASSERT_EQ(DvUndo(m_session), DvOk);
    ASSERT_EQ(snapshot(), kept);
    ASSERT_EQ(generate(), DvOk);
    const Snapshot filled = snapshot();
    EXPECT_NE(filled, kept);
    EXPECT_EQ(undoCount(), steps - 1);
    EXPECT_EQ(redoCount(), 0);
    ASSERT_EQ(DvUndo(m_session), DvOk);
    EXPECT_EQ(snapshot(), kept);
    ASSERT_EQ(DvRedo(m_session), DvOk);
    EXPECT_EQ(snapshot(), filled);
}

TEST_F(ShapedPatch, APatchAtTheImagesCornerKeepsToItsShapeUpToTheBorder)
{
    // A quarter disc round the bottom right corner, its rectangle clipped by the image's
    // border as the program clips a shape's.
    place(100, 40, 60, 40, [](int c, int r) { return (c - 59) * (c - 59) + (r - 39) * (r - 39) <= 45 * 45; });
    DvSession* sub = patch(true);
    ASSERT_NE(sub, nullptr);
    ASSERT_TRUE(inShape(159, 79) && inShape(159, 40) && inShape(116, 79) && !inShape(100, 40));
    const DvSelection warm = wholeRect(119, 64, 2, 2);
    const DvSelection corner = wholeRect(155, 75, 5, 5);
    const DvSelection rectangle = patchRectangle();
    const auto select = [&](const DvSelection& stroke, unsigned char value, unsigned char target, int mode) {
        ASSERT_EQ(DvSelect(sub, m_status, &stroke, value, target, mode, 1.f, nullptr), DvOk);
    };
    const auto otherClass = [&](unsigned char value) {
        setOverTheRectangle([&](int x, int y) { return besideTheShape(x, y) ? value : 0; });
    };
    struct Case {
        const char* name;
        std::function<void()> marks;
        std::function<void()> operation;
    };
    const Case cases[] = {
        {"Exact", [] {}, [&] { select(rectangle, 2, 1, 0); }},
        {"Local", [] {}, [&] { select(warm, 2, 1, 1); }},
        {"Global", [] {}, [&] { select(warm, 2, 1, 2); }},
        {"Regions", [] {}, [&] { select(corner, 4, 1, 3); }},
        {"Local beside Delete", [&] { otherClass(4); }, [&] { select(corner, 2, 0x0F, 1); }},
        {"Regions beside Keep", [&] { otherClass(2); }, [&] { select(warm, 4, 0x0F, 3); }},
        {"auto-fill", [] {},
         [&] {
             select(warm, 2, 1, 0);
             ASSERT_EQ(DvAutoFill(sub, m_status, nullptr, 0, 1.f), DvOk);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(expectTheShapeAlone(sub, c.marks, c.operation));
    }

    // Cut in two by the columns 140 to 143: the ground of the part beside the corner joins
    // the rest of the shape's only through pixels outside the shape, where no flood goes.
    place(100, 40, 60, 40, [](int c, int r) {
        return (c < 40 || c > 43) && (c - 59) * (c - 59) + (r - 39) * (r - 39) <= 45 * 45;
    });
    DvSession* split = patch(true);
    ASSERT_NE(split, nullptr);
    for (const int mode : {1, 3}) {
        SCOPED_TRACE(mode);
        ASSERT_NO_FATAL_FAILURE(inPatch(split, [&] {
            ASSERT_EQ(DvSelect(split, m_status, &corner, 4, 1, mode, 1.f, nullptr), DvOk);
        }));
        EXPECT_EQ(at(150, 75), 4);
        EXPECT_EQ(at(130, 75), 1);
        ASSERT_EQ(DvUndo(m_session), DvOk);
    }
}
