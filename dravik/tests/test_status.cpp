/*
 * Tests the library's status-image calls through its C interface. They cover how DvNewStatusImage
 * turns each pixel's source alpha into a status and which image descriptions it refuses. They
 * check how DvSetStatus merges an update into the status image under undo and redo, and how a
 * sub-session brackets its changes to a patch of its parent. They also check that undo and redo
 * empty the classification's changed rectangle. Status images hold one byte per pixel, which `at`
 * reads through the image's stride.
 */
#include "testimage.h"

#include "session/session.h"
#include "dravik.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using classification::Rect;

namespace {

// Interleaved RGBA of any sample type whose every alpha is given per pixel.
template <typename T>
std::vector<T> rgbaWithAlpha(int width, int height, T opaque)
{
    // Colour samples are 7 rather than 0, so only the alpha can decide a status; the loop then
    // overwrites every fourth sample, from index 3 on, with `opaque`.
    std::vector<T> samples(std::size_t(width) * height * 4, T(7));
    for (std::size_t i = 3; i < samples.size(); i += 4)
        samples[i] = opaque;
    return samples;
}

template <typename T>
DvImageDesc describe(std::vector<T>& samples, int width, int height, int type)
{
    // The stride is in bytes: a 5-pixel RGBA8 row takes 5 × 4 = 20 and a 4-pixel 16-bit row 4 × 4
    // × 2 = 32, the two minimums the refusal checks below probe by one byte less.
    return {width, height, unsigned(width * 4 * sizeof(T)), type, samples.data()};
}

// Reads one byte per pixel, so it only suits status images; rows are found by the stride, which
// may exceed the width.
unsigned char at(const DvImage* image, int x, int y) { return image->data[y * image->stride + x]; }

// Each test opens its own library; the helpers that touch m_status or m_session need beginSession
// to have run first.
class Statuses : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_library = DvInit();
        ASSERT_NE(m_library, nullptr);
    }
    void TearDown() override
    {
        // A library flagged dead is destroyed directly; any other must finish with DvOk, so a test
        // that leaves it in a bad state fails here.
        if (m_library->dead)
            dravik::destroyLibrary(m_library);
        else
            EXPECT_EQ(DvFinish(m_library), DvOk);
    }

    // A session over a 60 x 40 opaque image with its status image, every status 1.
    void beginSession()
    {
        // With every alpha 255, each status of the new image starts at 1; the status image and the
        // session are made from the same description.
        m_pixels = rgbaWithAlpha<unsigned char>(60, 40, 255);
        const DvImageDesc d = describe(m_pixels, 60, 40, DvPixelRgba8);
        m_status = DvNewStatusImage(m_library, d);
        m_session = DvBeginSession(m_library, d);
        ASSERT_TRUE(m_status && m_session);
    }

    DvResult setStatus(DvSession* s, int left, int top, int width, int height, unsigned char value)
    {
        // The update is width × height bytes of `value`, with a stride equal to the width, kept in
        // the fixture while DvSetStatus runs.
        m_update.assign(std::size_t(width) * height, value);
        const DvSelection sel{left, top, {width, height, unsigned(width), DvPixelStatus, m_update.data()}};
        return DvSetStatus(s, m_status, &sel);
    }

    // Counts pixels equal to `value` in the inclusive rectangle from (x1, y1) to (x2, y2); (0, 0,
    // 59, 39) covers all 2400 pixels of the session image.
    int count(unsigned char value, int x1, int y1, int x2, int y2) const
    {
        int n = 0;
        for (int y = y1; y <= y2; ++y)
            for (int x = x1; x <= x2; ++x)
                n += at(m_status, x, y) == value;
        return n;
    }

    DvLibrary* m_library = nullptr;
    std::vector<unsigned char> m_pixels;
    std::vector<unsigned char> m_update;
    DvImage* m_status = nullptr;
    DvSession* m_session = nullptr;
};

} // namespace

TEST_F(Statuses, StatusImagesFollowTheSourceAlpha)
{
    auto rgba8 = rgbaWithAlpha<unsigned char>(5, 3, 255);
    rgba8[4 * 6 + 3] = 254;  // pixel (1, 1)
    DvImage* s8 = DvNewStatusImage(m_library, describe(rgba8, 5, 3, DvPixelRgba8));
    ASSERT_NE(s8, nullptr);
    // The status row is 8 bytes for 5 pixels, so reads must go by the stride, not the width.
    EXPECT_EQ(s8->stride, 8u);
    EXPECT_EQ(at(s8, 0, 0), 1);
    // Alpha 254 gives status 0, while alpha 255 gives 1.
    EXPECT_EQ(at(s8, 1, 1), 0);
    EXPECT_EQ(at(s8, 4, 2), 1);

    // Alphas that read as 254 at 8 bits.
    auto full16 = rgbaWithAlpha<std::uint16_t>(4, 2, 65535);
    // These expectations fit rounding alpha × 255 / 65535 to the nearest 8-bit value: 65406 gives
    // 254.498, hence 254 and status 0 at pixel (0, 0).
    full16[3] = 65406;
    DvImage* s16 = DvNewStatusImage(m_library, describe(full16, 4, 2, DvPixelRgba16));
    ASSERT_NE(s16, nullptr);
    EXPECT_EQ(at(s16, 0, 0), 0);
    EXPECT_EQ(at(s16, 1, 0), 1);

    // DvPixelRgba16H takes 32768 as full alpha; 32703 × 255 / 32768 ≈ 254.49 rounds to 254, so
    // pixel (1, 1) gets status 0.
    auto half16 = rgbaWithAlpha<std::uint16_t>(4, 2, 32768);
    half16[4 * 5 + 3] = 32703;  // pixel (1, 1)
    DvImage* h16 = DvNewStatusImage(m_library, describe(half16, 4, 2, DvPixelRgba16H));
    ASSERT_NE(h16, nullptr);
    EXPECT_EQ(at(h16, 0, 0), 1);
    EXPECT_EQ(at(h16, 1, 1), 0);

    // Types other than 1 to 3 are not read: every status is Unassigned.
    std::vector<unsigned char> zeros(16, 0);
    for (int type : {0, 9}) {
        // A stride of 4 bytes for four pixels is accepted for these types, although it is refused
        // for RGBA8 below.
        DvImage* s = DvNewStatusImage(m_library, {4, 4, 4, type, zeros.data()});
        ASSERT_NE(s, nullptr) << type;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                EXPECT_EQ(at(s, x, y), 1);
    }

    // Each of these returns nullptr: no data, zero width, negative height, an RGBA8 stride of 19
    // against 20, a 16-bit stride of 31 against 32, and no library.
    EXPECT_EQ(DvNewStatusImage(m_library, {5, 3, 20, DvPixelRgba8, nullptr}), nullptr);
    EXPECT_EQ(DvNewStatusImage(m_library, {0, 3, 20, DvPixelRgba8, rgba8.data()}), nullptr);
    EXPECT_EQ(DvNewStatusImage(m_library, {5, -1, 20, DvPixelRgba8, rgba8.data()}), nullptr);
    EXPECT_EQ(DvNewStatusImage(m_library, {5, 3, 19, DvPixelRgba8, rgba8.data()}), nullptr);
    EXPECT_EQ(DvNewStatusImage(m_library, {4, 2, 31, DvPixelRgba16, full16.data()}), nullptr);
    EXPECT_EQ(DvNewStatusImage(nullptr, describe(rgba8, 5, 3, DvPixelRgba8)), nullptr);
    // Five images were made (s8, s16, h16 and the two from the loop); none of the refused calls
    // registered one.
    EXPECT_EQ(m_library->images.size(), 5u);
}

// The application marks through its 8-bit working image: a 16-bit alpha that reads as 255 there
// (an 8-bit 255 the host widened to 32767, a file's 65534) is as markable as the 8-bit one.
TEST_F(Statuses, ASixteenBitAlphaThatReadsAsOpaqueAtEightBitsCanBeMarked)
{
    // Pixel 0 holds 65534, pixel 1 holds 65407, pixel 2 holds 65406 and pixel 3 keeps 65535; 65407
    // × 255 / 65535 ≈ 254.502 rounds up to 255, one less rounds down.
    auto full16 = rgbaWithAlpha<std::uint16_t>(4, 1, 65535);
    full16[3] = 65534;
    full16[4 + 3] = 65407;
    full16[8 + 3] = 65406;
    DvImage* s16 = DvNewStatusImage(m_library, describe(full16, 4, 1, DvPixelRgba16));
    ASSERT_NE(s16, nullptr);
    EXPECT_EQ(at(s16, 0, 0), 1);
    EXPECT_EQ(at(s16, 1, 0), 1);
    EXPECT_EQ(at(s16, 2, 0), 0);
    EXPECT_EQ(at(s16, 3, 0), 1);

    auto half16 = rgbaWithAlpha<std::uint16_t>(4, 1, 32768);
    // 255 × 128 + 127 = 32767 is an 8-bit 255 widened by the host; 32704 rounds to 255 (254.502)
    // and 32703 to 254.
    half16[3] = 255 * 128 + 255 / 2;
    half16[4 + 3] = 32704;
    half16[8 + 3] = 32703;
    DvImage* h16 = DvNewStatusImage(m_library, describe(half16, 4, 1, DvPixelRgba16H));
    ASSERT_NE(h16, nullptr);
    EXPECT_EQ(at(h16, 0, 0), 1);
    EXPECT_EQ(at(h16, 1, 0), 1);
    EXPECT_EQ(at(h16, 2, 0), 0);
    EXPECT_EQ(at(h16, 3, 0), 1);
}

TEST_F(Statuses, SetStatusReplacesWhereBothAreSetAndUndoes)
{
    beginSession();
    // Row 12 holds 0 (outside the image's alpha) and must stay so.
    std::memset(m_status->data + 12 * m_status->stride, 0, 60);
    // Snapshot of all 40 rows, padding included, to compare with after the undo.
    const std::vector<unsigned char> before(m_status->data, m_status->data + m_status->stride * 40);

    // A new image with a hole of 0 at its centre.
    std::vector<unsigned char> update(20 * 10, 4);
    // The hole lands on image pixel (30 + 10, 8 + 5) = (40, 13).
    update[5 * 20 + 10] = 0;
    const DvSelection sel{30, 8, {20, 10, 20, DvPixelStatus, update.data()}};
    ASSERT_EQ(DvBeginUndoStep(m_session), DvOk);
    ASSERT_EQ(DvSetStatus(m_session, m_status, &sel), DvOk);

    // Of the 20 × 10 = 200 pixels, row 12's 20 stay 0 and the hole keeps its 1, leaving 179 set to
    // 4.
    EXPECT_EQ(count(4, 30, 8, 49, 17), 20 * 10 - 20 - 1);
    EXPECT_EQ(at(m_status, 40, 13), 1) << "a 0 in the new image leaves the pixel";
    EXPECT_EQ(count(0, 30, 12, 49, 12), 20) << "a 0 in the status array stays";
    EXPECT_EQ(count(4, 0, 0, 59, 39), 20 * 10 - 20 - 1) << "nothing outside the update";
    // The dirty rectangle is exactly the selection, since it lies wholly inside the image.
    EXPECT_EQ(m_session->dirtyLeft, 30);
    EXPECT_EQ(m_session->dirtyTop, 8);
    EXPECT_EQ(m_session->dirtyWidth, 20);
    EXPECT_EQ(m_session->dirtyHeight, 10);
    const std::vector<unsigned char> after(m_status->data, m_status->data + m_status->stride * 40);

    // Undo restores the snapshot byte for byte and still reports the step's dirty width.
    ASSERT_EQ(DvUndo(m_session), DvOk);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), m_status->data));
    EXPECT_EQ(m_session->dirtyWidth, 20);
    ASSERT_EQ(DvRedo(m_session), DvOk);
    EXPECT_TRUE(std::equal(after.begin(), after.end(), m_status->data));

    // The dirty area is handed over once, then forgotten.
    ASSERT_EQ(DvBeginUndoStep(m_session), DvOk);
    // An undo right after an empty begin-step reports no dirty area.
    ASSERT_EQ(DvUndo(m_session), DvOk);
    EXPECT_EQ(m_session->dirtyWidth, 0);
}

TEST_F(Statuses, SetStatusOverlapAndSteps)
{
    beginSession();
    int n = 0;
    // Reaching past the image: only the overlap changes.
    ASSERT_EQ(setStatus(m_session, 50, 35, 30, 30, 2), DvOk);
    // The 30 × 30 selection at (50, 35) meets the 60 × 40 image in x 50–59 and y 35–39, 10 × 5 =
    // 50 pixels, and the dirty rectangle is clipped the same way.
    EXPECT_EQ(count(2, 0, 0, 59, 39), 10 * 5);
    EXPECT_EQ(m_session->dirtyLeft, 50);
    EXPECT_EQ(m_session->dirtyWidth, 10);
    EXPECT_EQ(m_session->dirtyHeight, 5);
    // Twice without a begin-step: one step.
    ASSERT_EQ(setStatus(m_session, 0, 0, 5, 5, 4), DvOk);
    ASSERT_EQ(DvNumAvailableUndo(m_session, &n), DvOk);
    EXPECT_EQ(n, 1);
    // No overlap: no change and no step.
    ASSERT_EQ(DvUndo(m_session), DvOk);
    // The undo reverts both earlier updates at once; x = 70 lies past the 60-pixel width, and
    // making no step also leaves the one redo in place.
    ASSERT_EQ(setStatus(m_session, 70, 0, 5, 5, 4), DvOk);
    ASSERT_EQ(DvNumAvailableUndo(m_session, &n), DvOk);
    EXPECT_EQ(n, 0);
    ASSERT_EQ(DvNumAvailableRedo(m_session, &n), DvOk);
    EXPECT_EQ(n, 1);
    // The single undo removed both the 2s and the 4s, so all 2400 pixels are back at 1.
    EXPECT_EQ(count(1, 0, 0, 59, 39), 60 * 40);
}

TEST_F(Statuses, SubSessionBracketChangesTheParentOnlyInsideThePatch)
{
    beginSession();
    // Only the rectangle of this selection is used; it carries no data and a stride of 0.
    const DvSelection patch{10, 5, {20, 15, 0, DvPixelStatus, nullptr}};
    DvSession* sub = DvBeginSubSession(m_session, &patch, 1);
    ASSERT_NE(sub, nullptr);
    // The parent changes after the sub-session was begun; the bracket brings it in.
    ASSERT_EQ(setStatus(m_session, 0, 0, 60, 40, 8), DvOk);
    // Copies the parent's current statuses, all 8 by now, into the sub-session's own array.
    ASSERT_EQ(DvSetStatusInSession(sub, m_status), DvOk);
    DvInSession* inner = static_cast<DvInSession*>(sub);
    classification::Bytes own = inner->statusArrayFor(*static_cast<DvInImage*>(m_status));
    // The array is indexed by row, then column, in the parent's coordinates: its first row is the
    // patch top 5, its first column the patch left 10.
    EXPECT_EQ(own.lbound(0), 5);
    EXPECT_EQ(own.lbound(1), 10);
    EXPECT_TRUE(blitz::all(own == 8));

    // The sub-session's own set status, in the parent's coordinates, reaches past the patch.
    ASSERT_EQ(setStatus(sub, 0, 0, 60, 40, 2), DvOk);
    EXPECT_EQ(count(2, 0, 0, 59, 39), 0) << "the parent is untouched until the bracket closes";
    // The sub-session's dirty area is clipped to the 20 × 15 patch at (10, 5), though the update
    // covered the whole image.
    EXPECT_EQ(sub->dirtyLeft, 10);
    EXPECT_EQ(sub->dirtyTop, 5);
    EXPECT_EQ(sub->dirtyWidth, 20);
    EXPECT_EQ(sub->dirtyHeight, 15);

    // The parent's undo count after a begin-step, compared with the count once the bracket has
    // closed.
    int parentSteps = 0;
    ASSERT_EQ(DvBeginUndoStep(m_session), DvOk);
    ASSERT_EQ(DvNumAvailableUndo(m_session, &parentSteps), DvOk);
    ASSERT_EQ(DvSetStatusInParent(sub, m_status), DvOk);
    // Only the patch's 20 × 15 = 300 pixels became 2, and the rest of the image has none.
    EXPECT_EQ(count(2, 10, 5, 29, 19), 20 * 15);
    EXPECT_EQ(count(2, 0, 0, 59, 39), 20 * 15);
    EXPECT_EQ(m_session->dirtyLeft, 10);
    EXPECT_EQ(m_session->dirtyHeight, 15);

    // Closing the bracket is one undoable step of the parent.
    int steps = 0;
    ASSERT_EQ(DvNumAvailableUndo(m_session, &steps), DvOk);
    EXPECT_EQ(steps, parentSteps);
    // Undo reverts only the bracket, so the parent's earlier all-8 update is back on every pixel.
    ASSERT_EQ(DvUndo(m_session), DvOk);
    EXPECT_EQ(count(8, 0, 0, 59, 39), 60 * 40);
}

TEST_F(Statuses, UndoAndRedoForgetTheLastOperation)
{
    beginSession();
    ASSERT_EQ(setStatus(m_session, 0, 0, 5, 5, 4), DvOk);
    // The session's internal classification, reached through the library's inner session type.
    classification::IiClassification& c = static_cast<DvInSession*>(m_session)->classification();
    // As a select leaves it: a changed rectangle that a despeckle could commit again.
    c.changed() = Rect{0, 0, 4, 4};
    ASSERT_EQ(DvUndo(m_session), DvOk);
    // Undo leaves the changed rectangle empty, and redo empties it again after it is set anew.
    EXPECT_TRUE(c.changed().isEmpty());
    c.changed() = Rect{0, 0, 4, 4};
    ASSERT_EQ(DvRedo(m_session), DvOk);
    EXPECT_TRUE(c.changed().isEmpty());
}
