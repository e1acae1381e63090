// Patches and forced edges through the model and the real engine on a photograph at divisor 2:
// sub-sessions and their outlines, protection, forced edges, strokes and auto-fill inside a
// patch with undo, a patch's preview and its snapshot, a Complex Hair patch that cannot be
// solved, and deleting patches.

#include "document/BlendingStuff.h"
#include "document/BrushRegion.h"
#include "document/ForcedEdge.h"
#include "document/GmRegion.h"
#include "document/PixelState.h"
#include "document/PolyRegion.h"
#include "document/RectRegion.h"
#include "document/Shape.h"
#include "engine/CommandHooks.h"
#include "engine/DvCmdAutoFill.h"
#include "engine/DvCmdGenerateMask.h"
#include "engine/DvCmdSelect.h"
#include "engine/DvCmdUndo.h"

#include "EngineDocument.h"
#include "LogCapture.h"
#include "ModelImage.h"
#include "ScriptedPrompt.h"

#include "dravik.h"

#include <QLineF>
#include <QPointer>
#include <QSignalSpy>
#include <QVariantMap>

#include <cmath>
#include <cstring>
#include <vector>

using testsupport::placedMask;
using testsupport::waitUntil;

namespace {

// Single-bit flags of a working pixel's status byte as these tests read them through statusAt,
// statusBytes and statusesPresent; being one bit each, they combine with | and are tested with &.
constexpr uchar kKeep = 2;
constexpr uchar kDelete = 4;
constexpr uchar kForcedEdge = 16;
constexpr uchar kProtected = 32;
constexpr uchar kDecided = 64;

// Adds patch-building and checking helpers to the engine document fixture, whose open, analyse,
// stroke, submit and idle drive the model and wait for the engine.
class PatchEngineTest : public testsupport::EngineDocument {
protected:
    // Builds the rectangle the way a drag would: anchored at the top-left, corner dragged to the
    // bottom-right, drag ended. QRectF takes x, y, width and height, so {60, 40, 140, 120} spans
    // image x 60..200 and y 40..160.
    static RectRegion* rectPatch(QRectF r)
    {
        auto* patch = new RectRegion(r.topLeft());
        patch->rectangle().dragCornerTo(r.bottomRight());
        patch->rectangle().endDrag();
        return patch;
    }

    // The working image is the status array's size, so it is coarser than the source by the
    // model's resolution divisor.
    QSize workingSize() const { return status().size(); }
    // The patch's filled mask over the whole working image.
    QImage maskOf(GmRegion* patch) const { return placedMask(workingSize(), patch->filledMask()->mask()); }

    // Every outline point of the patch lies on its mask's border: among the four working
    // pixels that meet at the point's nearest corner, some are inside and some outside.
    void expectOutlineBorders(GmRegion* patch)
    {
        // Outline points are in image coordinates; dividing by the divisor d puts them in working
        // pixels.
        const std::vector<ShapeOutline>& pieces = patch->shape()->outlinePieces();
        ASSERT_FALSE(pieces.empty());
        const QImage mask = maskOf(patch);
        const double d = m_model->resolution();
        int points = 0;
        for (const ShapeOutline& piece : pieces) {
            for (const QPointF& p : piece.polygon) {
                // lround picks the nearest pixel corner. For example, an image point (121, 80) at
                // d = 2 gives 60.5 and 40, rounding to corner (61, 40); the four pixels meeting
                // there are x 60..61, y 39..40.
                const int cx = int(std::lround(p.x() / d));
                const int cy = int(std::lround(p.y() / d));
                int inside = 0;
                int outside = 0;
                for (int y = cy - 1; y <= cy; ++y)
                    for (int x = cx - 1; x <= cx; ++x) {
                        // A pixel beyond the mask's rectangle counts as outside, so an outline
                        // running along the mask's edge still finds both kinds.
                        const bool in = mask.rect().contains(x, y) && mask.pixelIndex(x, y) == 1;
                        (in ? inside : outside) += 1;
                    }
                ASSERT_TRUE(inside > 0 && outside > 0) << p.x() << "," << p.y();
                ++points;
            }
        }
        // Any closed outline round an area of pixels has at least four corners.
        EXPECT_GE(points, 4);
        // And the pieces go all the way round: their bounds are the mask's.
        QRect set;
        // The union of 1x1 rectangles gives the bounding box of the set pixels.
        for (int y = 0; y < mask.height(); ++y)
            for (int x = 0; x < mask.width(); ++x)
                if (mask.pixelIndex(x, y) == 1)
                    set |= QRect(x, y, 1, 1);
        const QRectF outline = patch->shape()->outlineBounds();
        EXPECT_NEAR(outline.left() / d, set.left(), 1.0);
        EXPECT_NEAR(outline.top() / d, set.top(), 1.0);
        // QRect::right() is the last pixel column, whereas the outline's right edge lies beyond
        // it, hence the +1. The tolerance is one working pixel.
        EXPECT_NEAR(outline.right() / d, set.right() + 1, 1.0);
        EXPECT_NEAR(outline.bottom() / d, set.bottom() + 1, 1.0);
    }

    // The full-resolution cut-out's bytes of one row.
    static const uchar* outputRow(const DvImageDesc& pixels, int y)
    {
        // The row offset is computed in size_t so that large images cannot overflow int.
        return static_cast<const uchar*>(pixels.data) + std::size_t(y) * pixels.stride;
    }
    QByteArray outputBytes()
    {
        const DvImageDesc pixels = m_model->output()->fullResolutionPixels();
        QByteArray bytes;
        // Only the pixel bytes of each row are copied: 4 per pixel for Rgba8, 8 otherwise. Any
        // padding the stride adds is left out, so two cut-outs compare by their pixels alone.
        const int row = pixels.width * (pixels.pixelType == DvPixelRgba8 ? 4 : 8);
        for (int y = 0; y < pixels.height; ++y)
            bytes.append(reinterpret_cast<const char*>(outputRow(pixels, y)), row);
        return bytes;
    }

    // Keep on the cat's face, Delete on the wall at the left.
    void markCatAndWall()
    {
        auto keep = stroke({250, 150}, {330, 170}, 8);
        submit(new DvCmdSelect(m_model, keep.get(), 1, kKeep, 0, 0));
        auto drop = stroke({20, 40}, {20, 260}, 8);
        submit(new DvCmdSelect(m_model, drop.get(), 1, kDelete, 0, 0));
        // Both classes must be present before the tests go on to cut out or fill.
        ASSERT_EQ(m_model->statusArray()->statusesPresent() & (kKeep | kDelete), kKeep | kDelete);
    }
};

TEST_F(PatchEngineTest, EachPatchGetsASubSessionBorderedByItsOutlineAndProtectionStaysInside)
{
    open();
    // A QPointer lets later checks see whether the patch object has been deleted.
    QPointer<GmRegion> rect = rectPatch({60, 40, 140, 120});
    rect->beginSubSession();
    // Beginning a sub-session makes that patch the active one; each later patch takes over, as the
    // check on the brushed patch shows.
    EXPECT_EQ(m_model->activeRegion(), rect);
    auto* poly = new PolyRegion(QPointF(250, 50));
    poly->polygon().appendPoint({400, 60});
    poly->polygon().appendPoint({330, 200});
    poly->beginSubSession();
    auto painted = stroke({100, 220}, {300, 262}, 12);
    auto* brushed = new BrushRegion(*painted);
    brushed->beginSubSession();
    brushed->setProtected(true);
    // idle() waits until the engine has run every queued command, so the sessions and status bits
    // below exist.
    ASSERT_TRUE(idle());
    EXPECT_EQ(m_model->activeRegion(), brushed);

    // Every patch's sub-session is expected to hang off this whole-image session.
    const DvSession* image = m_model->segmentation()->session();
    for (GmRegion* patch : {static_cast<GmRegion*>(rect), static_cast<GmRegion*>(poly), static_cast<GmRegion*>(brushed)}) {
        SCOPED_TRACE(patch->metaObject()->className());
        const DvSession* session = patch->segmentation().session();
        ASSERT_NE(session, nullptr);
        EXPECT_EQ(session->parent, image);
        // Without an analysis of its own the sub-session is also the analysis session.
        EXPECT_EQ(patch->segmentation().analysisSession(), session);
        EXPECT_FALSE(patch->hasOwnSegmentation());
        expectOutlineBorders(patch);
    }

    const QImage protectedMask = maskOf(brushed);
    // A non-trivial area, so the exact match below cannot pass on an almost empty mask.
    ASSERT_GT(testsupport::setPixels(protectedMask), 200);
    // The match runs both ways: protected pixels lie only inside the brushed patch's mask, and
    // every pixel of that mask is protected.
    for (int y = 0; y < workingSize().height(); ++y)
        for (int x = 0; x < workingSize().width(); ++x)
            ASSERT_EQ((statusAt(x, y) & kProtected) != 0, protectedMask.pixelIndex(x, y) == 1) << x << "," << y;

    // Unprotected, the bits go; a later protection of the rectangle covers it alone.
    brushed->setProtected(false);
    // Matching the rectangle's mask exactly also proves that the brushed patch's bits were
    // cleared, since the two patches' areas differ.
    rect->setProtected(true);
    ASSERT_TRUE(idle());
    const QImage rectMask = maskOf(rect);
    for (int y = 0; y < workingSize().height(); ++y)
        for (int x = 0; x < workingSize().width(); ++x)
            ASSERT_EQ((statusAt(x, y) & kProtected) != 0, rectMask.pixelIndex(x, y) == 1) << x << "," << y;
}

TEST_F(PatchEngineTest, AForcedEdgeLaysItsBitAlongItsLineAndReachesTheCutOutHalved)
{
    open();
    analyse();
    markCatAndWall();
    // Image coordinates. At divisor 2 the line runs from working (75, 50) to (150, 90.5), about 85
    // working pixels long.
    const QPointF a(150, 100);
    const QPointF b(300, 181);
    const int undoMarked = m_model->undoCount();
    auto* edge = new ForcedEdge(a, 6);
    edge->polygon().appendPoint(b);
    edge->submitToEngine();
    ASSERT_TRUE(idle());
    // Laying an edge is no step on the undo stack.
    EXPECT_EQ(m_model->undoCount(), undoMarked);

    // Bit 16 on the line (within a working pixel) and nowhere away from it.
    const QLineF line(a / 2, b / 2);
    int onLine = 0;
    for (int y = 0; y < workingSize().height(); ++y)
        for (int x = 0; x < workingSize().width(); ++x) {
            if (!(statusAt(x, y) & kForcedEdge))
                continue;
            const QPointF centre(x + 0.5, y + 0.5);
            // Projects the pixel centre onto the segment, with the projection parameter clamped to
            // 0..1, so pixels past either end are measured to that end point.
            const QPointF along = line.p1() + (line.p2() - line.p1())
                * qBound(0.0, QPointF::dotProduct(centre - line.p1(), line.p2() - line.p1()) / (line.length() * line.length()), 1.0);
            ASSERT_LE(QLineF(centre, along).length(), 1.6) << x << "," << y;
            ++onLine;
        }
    // At least 70 of the roughly 85 pixels along the line must carry the bit.
    EXPECT_GE(onLine, 70);
    // Samples 21 evenly spaced points from end to end; each needs the bit in its 3x3
    // neighbourhood, so the line has no gaps.
    for (int i = 0; i <= 20; ++i) {
        const QPointF p = line.pointAt(i / 20.0);
        bool found = false;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                found |= (statusAt(int(p.x()) + dx, int(p.y()) + dy) & kForcedEdge) != 0;
        EXPECT_TRUE(found) << p.x() << "," << p.y();
    }

    std::vector<DvForcedEdge> edges;
    std::vector<std::vector<DvOutlinePoint>> points;
    // Captures the edge records while the cut-out command starts, copying each edge's point array
    // into vectors the test owns.
    QObject::connect(m_thread.get(), &DravikThread::commandStarted, m_thread.get(), [&](DravikCommand* command) {
        if (auto* cut = dynamic_cast<DvCmdGenerateMask*>(command)) {
            edges = cut->edgeRecords();
            for (const DvForcedEdge& e : edges)
                points.emplace_back(e.points, e.points + e.count);
        }
    });
    m_model->generateMaskSlot();
    ASSERT_TRUE(idle());
    const int undoCut = m_model->undoCount();
    ASSERT_EQ(edges.size(), 1u);
    EXPECT_FLOAT_EQ(edges[0].width, 6.0f);
    ASSERT_EQ(points[0].size(), 2u);
    // The points arrive halved into working pixels, (150, 100) becoming (75, 50) and (300, 181)
    // becoming (150, 90.5), while the width stays at 6.
    EXPECT_FLOAT_EQ(points[0][0].column, 75.0f);
    EXPECT_FLOAT_EQ(points[0][0].row, 50.0f);
    EXPECT_FLOAT_EQ(points[0][1].column, 150.0f);
    EXPECT_FLOAT_EQ(points[0][1].row, 90.5f);

    // Deleted and sent again, no edge is left in the engine.
    m_model->deleteForcedEdge(edge);
    // Resubmitting sends only the edges that remain, now none, so every forced-edge bit must be
    // cleared.
    m_model->resubmitForcedEdges();
    ASSERT_TRUE(idle());
    for (int y = 0; y < workingSize().height(); ++y)
        for (int x = 0; x < workingSize().width(); ++x)
            ASSERT_EQ(statusAt(x, y) & kForcedEdge, 0) << x << "," << y;
    // Neither is clearing them.
    EXPECT_EQ(m_model->undoCount(), undoCut);
}

TEST_F(PatchEngineTest, AStrokeInsideAPatchWithItsOwnAnalysisIsUndoneWhole)
{
    open();
    analyse();
    markCatAndWall();
    GmRegion* patch = rectPatch({200, 100, 200, 150});
    // Ticking the patch's segmentation asks for its own analysis; submitToEngine runs it and
    // activate makes the patch the target of the strokes.
    patch->segmentation().setChecked(true);
    patch->submitToEngine();
    patch->activate();
    ASSERT_TRUE(idle());
    // The patch's analysis ran in a sub-session of its own, beside the borrowing one.
    const DvSession* session = patch->segmentation().session();
    const DvSession* analysis = patch->segmentation().analysisSession();
    ASSERT_NE(session, nullptr);
    ASSERT_NE(analysis, nullptr);
    EXPECT_NE(analysis, session);
    EXPECT_TRUE(analysis->analysed);
    EXPECT_TRUE(patch->hasOwnSegmentation());

    const QByteArray before = statusBytes();
    const int undoBefore = m_model->undoCount();
    auto keep = stroke({260, 200}, {340, 210}, 6);
    submit(new DvCmdSelect(m_model, keep.get(), 1, kKeep, 1, 0));
    const QByteArray after = statusBytes();
    ASSERT_NE(after, before);
    // Only inside the patch.
    const QImage mask = maskOf(patch);
    const int width = workingSize().width();
    // statusBytes is read as one byte per working pixel, row after row, so index i is pixel (i %
    // width, i / width).
    for (int i = 0; i < before.size(); ++i) {
        if (before[i] != after[i]) {
            ASSERT_EQ(mask.pixelIndex(i % width, i / width), 1) << i % width << "," << i / width;
        }
    }
    // The stroke, although confined to a sub-session, adds exactly one undo step, and a single
    // undo restores every byte.
    EXPECT_EQ(m_model->undoCount(), undoBefore + 1);

    submit(new DvCmdUndo(m_model));
    EXPECT_EQ(statusBytes(), before);
    EXPECT_EQ(m_model->undoCount(), undoBefore);
}

TEST_F(PatchEngineTest, AStrokeInsideTheActivePatchBlendsAsWideAsThePatchsOwnWidth)
{
    open();
    analyse();
    // A Complex Hair patch over the cat, active while the strokes are made.
    GmRegion* patch = rectPatch({150, 100, 200, 150});
    // isChoices selects Complex Hair blending for this patch.
    patch->blending().options().isChoices = true;
    patch->beginSubSession();
    ASSERT_TRUE(idle());
    m_model->setActiveRegion(patch, 0);
    std::vector<int> bands;
    // Two rounds swap the widths. In the first the patch has 0 and the image 1.5; in the second
    // the patch has 1.5 and the image 0. Only the patch's own width should produce a band.
    for (const float width : {0.0f, 1.5f}) {
        patch->blending().options().autoBlendWidth = width;
        m_model->blending()->options().autoBlendWidth = 1.5f - width;
        auto keep = stroke({200, 150}, {240, 160}, 9);
        submit(new DvCmdSelect(m_model, keep.get(), 1, kKeep, 0, 0));
        auto drop = stroke({200, 180}, {240, 190}, 9);
        submit(new DvCmdSelect(m_model, drop.get(), 1, kDelete, 1, 0));
        int band = 0;
        // Pixels whose bit 8 is set are counted as the blend band.
        for (const char s : statusBytes())
            band += (uchar(s) & 8) != 0;
        bands.push_back(band);
        // Two undos remove both strokes, so the second round starts from the same statuses as the
        // first.
        submit(new DvCmdUndo(m_model));
        submit(new DvCmdUndo(m_model));
    }
    EXPECT_EQ(bands[0], 0) << "the image's width does not reach into the active patch";
    EXPECT_GT(bands[1], 0);
}

TEST_F(PatchEngineTest, AStrokeInAPatchThatWantsItsOwnAnalysisWaitsForIt)
{
    open();
    analyse();
    QStringList tips;
    // Collects tip texts. The hook is reset before the checks so it does not outlive this test.
    CommandHooks::setTipHook([&](const QString& text, bool) { tips.append(text); });
    GmRegion* patch = rectPatch({200, 100, 200, 150});
    patch->beginSubSession();
    ASSERT_TRUE(idle());
    // The own analysis is requested but never applied, so the stroke below must be refused and the
    // user pointed to Apply.
    patch->segmentation().setChecked(true);
    const QByteArray before = statusBytes();
    auto keep = stroke({260, 200}, {340, 210}, 6);
    submit(new DvCmdSelect(m_model, keep.get(), 1, kKeep, 1, 0));
    CommandHooks::setTipHook(nullptr);
    EXPECT_EQ(tips, QStringList{"Use the <b>Apply</b> button to analyze the patch"});
    EXPECT_EQ(statusBytes(), before);
}

TEST_F(PatchEngineTest, AutoFillInsideAPatchChangesOnlyThePatchAsOneStep)
{
    open();
    analyse();
    markCatAndWall();
    GmRegion* patch = rectPatch({180, 100, 200, 150});
    patch->beginSubSession();
    ASSERT_TRUE(idle());
    const QByteArray before = statusBytes();
    const int undoBefore = m_model->undoCount();
    m_model->autoFillWithKeepSlot();
    ASSERT_TRUE(idle());
    const QByteArray after = statusBytes();
    // The engine fills the sub-session's rectangle: the patch's mask and its rim.
    const QRect area = patch->filledMask()->maskRect();
    const int width = workingSize().width();
    int changed = 0;
    for (int i = 0; i < before.size(); ++i)
        if (before[i] != after[i]) {
            ASSERT_TRUE(area.contains(i % width, i / width)) << i % width << "," << i / width;
            ++changed;
        }
    // Enough pixels change to show that the fill actually ran inside the patch.
    EXPECT_GT(changed, 100);
    EXPECT_EQ(m_model->undoCount(), undoBefore + 1);
    submit(new DvCmdUndo(m_model));
    EXPECT_EQ(statusBytes(), before);
}

TEST_F(PatchEngineTest, APreviewChangesOnlyThePatchAndItsSnapshotMarksItDecidedWhileItHolds)
{
    open();
    analyse();
    markCatAndWall();
    // Across the wall's Delete stroke and into the picture.
    GmRegion* patch = rectPatch({4, 100, 120, 80});
    patch->beginSubSession();
    ASSERT_TRUE(idle());
    // Reverting first gives a cut-out free of any earlier preview to compare against.
    m_model->revertMask();
    const QByteArray before = outputBytes();
    QList<const GmRegion*> available;
    QObject::connect(m_model, &GmModel::patchPreviewAvailable, m_thread.get(),
                     [&](const GmRegion* region) { available.append(region); });

    // A mask command built with a patch renders that patch's preview and announces it through
    // patchPreviewAvailable.
    submit(new DvCmdGenerateMask(m_model, patch));
    ASSERT_EQ(available, QList<const GmRegion*>{patch});
    const QByteArray after = outputBytes();
    ASSERT_NE(after, before);
    const DvImageDesc pixels = m_model->output()->fullResolutionPixels();
    const int pixelBytes = pixels.pixelType == DvPixelRgba8 ? 4 : 8;
    // The mask rectangle is in working pixels; doubling its corner and size at divisor 2 gives the
    // area in full-resolution output pixels.
    const QRect inside(patch->filledMask()->maskRect().topLeft() * 2, patch->filledMask()->maskRect().size() * 2);
    for (int i = 0; i < before.size(); ++i)
        if (before[i] != after[i]) {
            // The byte index divided by the bytes per pixel gives the pixel index, because
            // outputBytes packs rows without padding.
            const int p = i / pixelBytes;
            ASSERT_TRUE(inside.contains(p % pixels.width, p / pixels.width)) << p % pixels.width << "," << p / pixels.width;
        }

    // The snapshot holds the classes inside the patch and the blending the preview ran with.
    const PixelState* state = patch->shape()->pixelState();
    ASSERT_TRUE(state->isSaved());
    // The snapshot is keyed by the blending options' map, so any later change to the patch's
    // blending no longer matches it.
    EXPECT_EQ(state->key(), QVariant(patch->blending().options().toMap()));
    EXPECT_FALSE(state->statusChanged(status()));
    // Saved statuses are relative to the snapshot's offset. Working pixel (10, 70) is image (20,
    // 140), which lies on the wall's Delete stroke and inside the patch.
    EXPECT_EQ(state->savedStatus().pixelIndex(10 - state->offset().x(), 70 - state->offset().y()), kDelete);
    // Taking the snapshot alone sets no decided bit anywhere.
    for (int y = 0; y < workingSize().height(); ++y)
        for (int x = 0; x < workingSize().width(); ++x)
            ASSERT_EQ(statusAt(x, y) & kDecided, 0);

    // While the preview holds, the patch is marked decided, exactly over its mask.
    const QImage mask = maskOf(patch);
    m_model->statusArray()->markPatchDecided(patch);
    for (int y = 0; y < workingSize().height(); ++y)
        for (int x = 0; x < workingSize().width(); ++x)
            ASSERT_EQ((statusAt(x, y) & kDecided) != 0, mask.pixelIndex(x, y) == 1) << x << "," << y;
    // Clears the decided bit directly in the engine's status image so the next check starts from
    // none.
    DvImage* record = m_model->statusArray()->engineStatusImage();
    for (int y = 0; y < record->height; ++y)
        for (int x = 0; x < record->width; ++x)
            record->data[std::size_t(y) * record->stride + x] &= uchar(~kDecided);

    // Not once its blending changed.
    patch->blending().options().blendRatio = 0.9f;
    m_model->statusArray()->markPatchDecided(patch);
    for (int y = 0; y < workingSize().height(); ++y)
        for (int x = 0; x < workingSize().width(); ++x)
            ASSERT_EQ(statusAt(x, y) & kDecided, 0);

    // A whole-image cut-out with the preview holding leaves no mark behind.
    patch->blending().options().blendRatio = 0.2f;
    m_model->generateMaskSlot();
    ASSERT_TRUE(idle());
    for (int y = 0; y < workingSize().height(); ++y)
        for (int x = 0; x < workingSize().width(); ++x)
            ASSERT_EQ(statusAt(x, y) & kDecided, 0);

    // Reverting the mask forgets the preview.
    m_model->revertMask();
    EXPECT_FALSE(state->isSaved());
    EXPECT_EQ(outputBytes(), before);
}

TEST_F(PatchEngineTest, AComplexHairPatchWithoutKeepIsCutOutAsIfAbsentAndTheUserIsToldWhichPatch)
{
    // Records warnings instead of showing them.
    testsupport::ScriptedPrompt prompts;
    QStringList tips;
    CommandHooks::setTipHook([&](const QString& text, bool) { tips.append(text); });
    open();
    analyse();
    markCatAndWall();
    // On the wall, Delete only: no colour of the cat to sample there.
    GmRegion* patch = rectPatch({8, 60, 30, 160});
    patch->beginSubSession();
    ASSERT_TRUE(idle());
    submit(new DvCmdSelect(m_model, patch, kKeep | 8 | 1, kDelete));
    m_model->generateMaskSlot();
    ASSERT_TRUE(idle());
    // This cut-out, made without Complex Hair, is the reference the patch must not change.
    const QByteArray without = outputBytes();
    ASSERT_TRUE(prompts.messages().isEmpty());

    // With Complex Hair on and only Delete inside, the patch cannot be solved. The whole-image
    // cut-out is expected to match the reference and to warn once.
    patch->blending().options().isChoices = true;
    m_model->revertMask();
    m_model->generateMaskSlot();
    ASSERT_TRUE(idle());
    EXPECT_TRUE(outputBytes() == without) << "the patch changed the cut-out";
    // The warning arrives after the command finishes, so the test waits for it for up to ten
    // seconds.
    ASSERT_TRUE(waitUntil([&] { return !prompts.messages().isEmpty(); }, 10000));
    ASSERT_EQ(prompts.messages().size(), 1);
    const Prompt::Message told = prompts.messages().first();
    EXPECT_EQ(told.kind, Prompt::Warning);
    // The patch is named by its image rectangle: x 8, y 60, 30 by 160 pixels.
    EXPECT_TRUE(told.text.contains("the patch at 8, 60 (30 x 160 pixels)")) << told.text.toStdString();
    EXPECT_TRUE(told.text.contains("needs both Keep and Delete within it")) << told.text.toStdString();

    // Its preview says so too, and keeps no result of its own for later cut-outs.
    submit(new DvCmdGenerateMask(m_model, patch));
    EXPECT_FALSE(patch->shape()->pixelState()->isSaved());
    EXPECT_TRUE(waitUntil([&] { return prompts.messages().size() == 2; }, 10000));

    // A test render over it says so in the tip window, without a message in the drag's way.
    submit(new DvCmdGenerateMask(m_model, QRect(0, 20, 40, 100)));
    QCoreApplication::processEvents();
    CommandHooks::setTipHook(nullptr);
    EXPECT_EQ(prompts.messages().size(), 2);
    ASSERT_EQ(tips.size(), 1);
    EXPECT_TRUE(tips.first().contains("the patch at 8, 60 (30 x 160 pixels)"));
}

TEST_F(PatchEngineTest, DeletingAPatchEndsItsSubSessionAndDeletesIt)
{
    open();
    QPointer<GmRegion> patch = rectPatch({60, 40, 140, 120});
    patch->beginSubSession();
    ASSERT_TRUE(idle());
    DvSession* session = patch->segmentation().session();
    ASSERT_NE(session, nullptr);
    int count = 0;
    // A valid session answers DvOk; the same call on the ended session below must answer
    // DvBadSession.
    ASSERT_EQ(DvNumAvailableUndo(session, &count), DvOk);

    m_model->deleteRegion(patch);
    // The patch leaves the model's list at once; the object is checked as gone only after the
    // engine is idle.
    EXPECT_TRUE(m_model->patches().isEmpty());
    ASSERT_TRUE(idle());
    EXPECT_TRUE(patch.isNull());
    EXPECT_EQ(DvNumAvailableUndo(session, &count), DvBadSession);
}

TEST_F(PatchEngineTest, APatchWhollyOutsideTheImageIsDeletedWhenItsSubSessionCannotBegin)
{
    open();
    testsupport::LogCapture log;
    // Built from a map: the rectangle tool would keep it inside the image.
    QVariantMap map{{"type", RectRegion::Type}, {"GmRegion", QVariantMap()},
                    {"rectangle_", QVariantMap{{"rect_", QRectF(-300, -300, 50, 50)}, {"corner1_", QPointF(-300, -300)}}}};
    // The rectangle at (-300, -300), 50 by 50, lies wholly outside the image, so the engine finds
    // no selection for it.
    QPointer<GmRegion> patch = createArrowTargetFromVariant(map)->asRegion();
    m_model->addRegion(patch);
    patch->beginSubSession();
    ASSERT_TRUE(idle());
    EXPECT_TRUE(log.lines().join('\n').contains("DvCmdBeginSubSession::prepare: No DvSelection!"));
    EXPECT_TRUE(m_model->patches().isEmpty());
    EXPECT_TRUE(patch.isNull());
}

TEST_F(PatchEngineTest, ChangingResolutionBeginsThePatchesAgainAtTheNewDivisor)
{
    open();
    GmRegion* patch = rectPatch({60, 40, 140, 120});
    patch->beginSubSession();
    auto painted = stroke({100, 220}, {300, 262}, 12);
    QPointer<GmRegion> brushed = new BrushRegion(*painted);
    brushed->beginSubSession();
    ASSERT_TRUE(idle());
    // The patches must survive the change, keep their order and be begun again with sessions at
    // the new divisor.
    m_model->changeResolution(1);
    ASSERT_TRUE(idle());
    ASSERT_EQ(m_model->patches(), (QList<GmRegion*>{patch, brushed.data()}));
    ASSERT_NE(patch->segmentation().session(), nullptr);
    // At divisor 1 the rectangle covers 60..200 by 40..160, that is 140 by 120 pixels. Its mask
    // rectangle is one pixel larger on each side: 59 = 60 - 1 and 142 = 140 + 2.
    EXPECT_EQ(patch->filledMask()->maskRect(), QRect(59, 39, 142, 122));
    expectOutlineBorders(patch);
}

TEST_F(PatchEngineTest, ChangingResolutionKeepsABrushedPatchOverTheImagePixelsItCovers)
{
    open();
    testsupport::ScriptedPrompt prompts;
    auto painted = stroke({100, 220}, {300, 262}, 12);
    QPointer<GmRegion> brushed = new BrushRegion(*painted);
    brushed->beginSubSession();
    ASSERT_TRUE(idle());
    const int width = m_model->source()->width();
    const int height = m_model->source()->height();
    // The image pixels in the patch, a row after another.
    const auto covered = [&] {
        const QImage mask = maskOf(brushed);
        const int d = m_model->resolution();
        std::vector<bool> inside;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                inside.push_back(mask.pixelIndex(x / d, y / d) == 1);
        return inside;
    };
    const auto at = [width](const std::vector<bool>& pixels, int x, int y) {
        return bool(pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)]);
    };
    const std::vector<bool> before = covered();

    // Going coarser must keep the patch without any message to the user.
    m_model->changeResolution(4);
    ASSERT_TRUE(idle());
    EXPECT_TRUE(prompts.messages().isEmpty());
    ASSERT_FALSE(brushed.isNull());
    ASSERT_EQ(m_model->patches(), QList<GmRegion*>{brushed.data()});
    ASSERT_NE(brushed->segmentation().session(), nullptr);
    expectOutlineBorders(brushed);
    // Every brushed pixel stays inside, and each working pixel of the patch holds one.
    const std::vector<bool> coarse = covered();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            ASSERT_TRUE(!at(before, x, y) || at(coarse, x, y)) << x << "," << y;
    const QImage mask = maskOf(brushed);
    // At divisor 4 each working pixel stands for a 4x4 block of image pixels. It is inside exactly
    // when its block held a brushed pixel; qMin clips the last blocks at the image's right and
    // bottom edges.
    for (int y = 0; y < mask.height(); ++y)
        for (int x = 0; x < mask.width(); ++x) {
            bool holds = false;
            for (int iy = 4 * y; iy < qMin(4 * y + 4, height); ++iy)
                for (int ix = 4 * x; ix < qMin(4 * x + 4, width); ++ix)
                    holds = holds || at(before, ix, iy);
            ASSERT_EQ(mask.pixelIndex(x, y) == 1, holds) << x << "," << y;
        }

    // Back to a finer divisor: the same image pixels.
    m_model->changeResolution(2);
    ASSERT_TRUE(idle());
    ASSERT_FALSE(brushed.isNull());
    EXPECT_TRUE(covered() == coarse);
    expectOutlineBorders(brushed);
}

TEST_F(PatchEngineTest, TheHighlightKeepsToTheActivePatch)
{
    open();
    GmRegion* patch = rectPatch({60, 40, 140, 120});
    patch->beginSubSession();
    ASSERT_TRUE(idle());
    GmStatusArray* array = m_model->statusArray();
    // Asks for a highlight of all 256 entries, which would light every pixel if nothing limited
    // it.
    array->highlightChanged(std::vector<bool>(256, true), Ht::colour::Red, 0xff);
    // The highlight is computed in the background; the wait ends when it stops running.
    ASSERT_TRUE(waitUntil([&] { return !array->isHighlightRunning(); }));
    const QImage& highlight = *array->highlightImage();
    const QImage mask = maskOf(patch);
    for (int y = 0; y < highlight.height(); ++y)
        for (int x = 0; x < highlight.width(); ++x)
            ASSERT_EQ(highlight.pixelIndex(x, y) == 1, mask.pixelIndex(x, y) == 1) << x << "," << y;
}

} // namespace
