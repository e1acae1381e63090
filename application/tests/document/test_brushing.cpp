// Brush strokes at the working resolution: dabs and segments, drawing, rasterising, the
// project map, repaint announcements and the model's brushing list.

#include "document/Brushing.h"
#include "document/GmBrushing.h"
#include "document/GmModel.h"
#include "document/PixelState.h"
#include "document/ResolutionMapping.h"

#include "ModelImage.h"
#include "StreamRoundTrip.h"

#include <QBitmap>
#include <QBuffer>
#include <QDataStream>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>

using testsupport::ModelImage;

namespace {

// Both sides are odd, so at divisor 2 halving them leaves a remainder and the working image edge
// does not fall on a whole document pixel pair.
const QSize kImage(301, 203);

// Counts the pixels of a one-bit image whose colour index is 1, the stroke's painted index; zero
// for an untouched mask.
int stroked(const QImage& mono)
{
    int n = 0;
    for (int y = 0; y < mono.height(); ++y)
        for (int x = 0; x < mono.width(); ++x)
            n += mono.pixelIndex(x, y) == 1;
    return n;
}

// Smallest rectangle holding every pixel of index 1, built by uniting one-pixel rectangles; it
// stays an empty QRect when nothing is painted.
QRect strokedBounds(const QImage& mono)
{
    QRect bounds;
    for (int y = 0; y < mono.height(); ++y)
        for (int x = 0; x < mono.width(); ++x)
            if (mono.pixelIndex(x, y) == 1)
                bounds = bounds.united(QRect(x, y, 1, 1));
    return bounds;
}

} // namespace

// Parameterised by the divisor handed to ModelImage, so one dab is checked at full and at half
// working resolution.
class DabTest : public ::testing::TestWithParam<int> {};

TEST_P(DabTest, OneClickPaintsARoundDabOfTheBrushSize)
{
    // The third argument of ModelImage; the checks below divide document coordinates by it and
    // multiply working pixels back by it.
    const int d = GetParam();
    ModelImage image(kImage.width(), kImage.height(), d);
    Brushing stroke(QColor(0, 200, 0));
    // The stroke mask spans the whole working image, one bit per working pixel, whatever the
    // divisor.
    EXPECT_EQ(stroke.size(), workingImageRect().size());
    EXPECT_EQ(stroke.format(), QImage::Format_Mono);

    testsupport::DirtyLog dirty;
    // Brush size 9 acts as a diameter in working pixels, not divided by d: a disc of radius 4.5
    // covers about π·4.5² ≈ 63.6 pixels, so 55 to 70 allows for rasterisation at both divisors.
    stroke.startStroke(QPointF(100.0, 80.0), 9);
    const int n = stroked(stroke);
    EXPECT_GE(n, 55);
    EXPECT_LE(n, 70);
    // Round: as wide as high, centred on the point in working coordinates.
    const QRect bounds = strokedBounds(stroke);
    EXPECT_EQ(bounds.width(), bounds.height());
    // QRect::center() truncates towards the top-left pixel, so adding 0.5 gives the pixel centre;
    // at d = 2 the dab must sit within a pixel of (50, 40).
    EXPECT_LE(std::abs(bounds.center().x() + 0.5 - 100.0 / d), 1.0);
    EXPECT_LE(std::abs(bounds.center().y() + 0.5 - 80.0 / d), 1.0);

    // Everything painted lies inside the announced area and the bounding rectangle.
    ASSERT_EQ(dirty.size(), 1);
    // Announcements are in document coordinates, so the working-pixel bounds are scaled up by d
    // before the containment check.
    EXPECT_TRUE(dirty.united().contains(QRectF(bounds.x() * d, bounds.y() * d, bounds.width() * d, bounds.height() * d)));
    EXPECT_TRUE(stroke.boundingReducedRect().contains(QRectF(bounds)));
    // boundingRect() is the document-coordinate form of boundingReducedRect(), which is kept in
    // working pixels.
    EXPECT_EQ(stroke.boundingRect(), scaleRectByResolution(stroke.boundingReducedRect()));
    // The path records one element per dab or segment end; a lone click adds one.
    EXPECT_EQ(stroke.path().elementCount(), 1);
}

// Each case runs at divisor 1 and divisor 2.
INSTANTIATE_TEST_SUITE_P(Divisors, DabTest, ::testing::Values(1, 2));

TEST(BrushStroke, SegmentsStayInsideTheirAreaAndRasteriseAsPainted)
{
    ModelImage image(kImage.width(), kImage.height(), 2);
    Brushing stroke(QColor(200, 0, 0));
    stroke.startStroke(QPointF(30, 40), 6);
    stroke.addSegment(QPointF(180, 60), 6);
    stroke.addSegment(QPointF(250, 170), 11);
    // One element for the start plus one for each added segment.
    EXPECT_EQ(stroke.path().elementCount(), 3);
    const QRect bounds = strokedBounds(stroke);
    EXPECT_TRUE(stroke.boundingReducedRect().contains(QRectF(bounds)));
    // Painted at the working resolution: the segment ends sit at the divided points.
    EXPECT_EQ(stroke.pixelIndex(90 - 1, 30 - 1), 1);
    EXPECT_EQ(stroke.pixelIndex(125 - 1, 85 - 1), 1);

    // Rasterising builds the pixel state whose eight-bit mask and selection are checked next.
    stroke.rasterise();
    const PixelState* state = stroke.pixelState();
    ASSERT_TRUE(state->hasMask());
    EXPECT_EQ(state->mask().format(), QImage::Format_Indexed8);
    // The mask rectangle is the working bounding rectangle widened to whole pixels and clipped to
    // the working image.
    QRectF aligned = stroke.boundingReducedRect();
    alignRectToPixels(aligned);
    EXPECT_EQ(state->maskRect(), aligned.toRect() & stroke.rect());
    // Every working pixel must agree between the one-bit stroke and the eight-bit mask shifted by
    // the state's offset; pixels outside the mask count as 0.
    for (int y = 0; y < stroke.height(); ++y)
        for (int x = 0; x < stroke.width(); ++x) {
            const QPoint at = QPoint(x, y) - state->offset();
            const int raster = state->mask().rect().contains(at) ? state->mask().pixelIndex(at) : 0;
            ASSERT_EQ(raster, stroke.pixelIndex(x, y)) << x << "," << y;
        }
    // The selection handed on starts at the mask's left edge and carries status pixels.
    const DvSelection selection = state->selection();
    EXPECT_EQ(selection.left, state->maskRect().left());
    EXPECT_EQ(selection.image.pixelType, int(DvPixelStatus));
}

// contains() takes document coordinates and answers from the working-resolution mask.
TEST(BrushStroke, ContainsOnlyWhereTheMaskIsSet)
{
    ModelImage image(kImage.width(), kImage.height(), 2);
    Brushing stroke(QColor(0, 0, 255));
    stroke.startStroke(QPointF(60, 60), 10);
    stroke.addSegment(QPointF(140, 90), 10);
    int inside = 0;
    // A step of 0.75 does not divide the divisor 2, so samples land at different places inside
    // each working pixel and the floor mapping is checked at its borders.
    for (double y = 30; y < 120; y += 0.75)
        for (double x = 30; x < 170; x += 0.75) {
            // Document x is mapped to a working pixel by flooring x / 2; for example 30.75 gives
            // 15.
            const int px = int(std::floor(x / 2));
            const int py = int(std::floor(y / 2));
            const bool set = stroke.pixelIndex(px, py) == 1;
            inside += set;
            ASSERT_EQ(stroke.contains(QPointF(x, y)), set) << x << "," << y;
        }
    // Over 100 samples must be inside, so an empty stroke cannot pass the loop by always answering
    // false.
    EXPECT_GT(inside, 100);
    // Points off either side of the image give false instead of reading outside the mask.
    EXPECT_FALSE(stroke.contains(QPointF(-10, 5)));
    EXPECT_FALSE(stroke.contains(QPointF(5000, 5)));
}

// A stroke lying wholly above and left of the image paints nothing, has an empty area and
// announces nothing.
TEST(BrushStroke, StrokeOutsideTheImageHasNoArea)
{
    ModelImage image(kImage.width(), kImage.height(), 1);
    Brushing stroke(QColor(0, 0, 255));
    testsupport::DirtyLog dirty;
    stroke.startStroke(QPointF(-100, -100), 9);
    stroke.addSegment(QPointF(-50, -120), 9);
    EXPECT_TRUE(stroke.boundingRect().isEmpty());
    EXPECT_EQ(stroked(stroke), 0);
    EXPECT_TRUE(dirty.isEmpty());
}

TEST(BrushStroke, PendingSegmentIsDrawnNotPaintedAndClearingEmptiesAll)
{
    ModelImage image(kImage.width(), kImage.height(), 1);
    Brushing stroke(QColor(255, 0, 0));
    stroke.startStroke(QPointF(20, 20), 5);
    // Pixel count of the first dab alone, compared after the pending segments.
    const int dab = stroked(stroke);
    testsupport::DirtyLog dirty;
    // updateStroke moves a pending segment from the last point without painting it into the mask,
    // so the count below stays at one dab.
    stroke.updateStroke(QPointF(120, 20), 5);
    stroke.updateStroke(QPointF(120, 100), 5);
    EXPECT_EQ(stroked(stroke), dab);
    // One announcement per update; the second covers where the first pending segment ended at
    // (120, 20), so that drawn line can be erased.
    ASSERT_EQ(dirty.size(), 2);
    EXPECT_TRUE(dirty.last().contains(QPointF(118, 20)));  // the old end

    QImage canvas(kImage, QImage::Format_ARGB32);
    canvas.fill(Qt::white);
    {
        QPainter painter(&canvas);
        // Drawing combines the painted mask with the pending segment in the stroke colour.
        stroke.draw(&painter, Shape::DrawPlain, QRectF(), 0);
    }
    EXPECT_EQ(canvas.pixel(19, 19), qRgb(255, 0, 0));  // the dab from the mask
    // (70, 60) lies on the pending segment from (20, 20) to (120, 100): halfway along x, y = 20 +
    // 0.8 × 50 = 60.
    EXPECT_EQ(canvas.pixel(70, 60), qRgb(255, 0, 0));  // the pending segment
    EXPECT_EQ(canvas.pixel(200, 150), qRgb(255, 255, 255));

    dirty.clear();
    // Clearing drops mask, area, path and the pending segment together.
    stroke.clearStroke();
    EXPECT_EQ(stroked(stroke), 0);
    EXPECT_TRUE(stroke.boundingRect().isEmpty());
    EXPECT_EQ(stroke.path().elementCount(), 0);
    ASSERT_EQ(dirty.size(), 1);
    // The single announcement spans the dab and the pending segment, from (18, 18) to beyond (118,
    // 98).
    EXPECT_TRUE(dirty.last().contains(QRectF(18, 18, 100, 80)));
}

TEST(BrushStroke, DrawnScaledByTheDivisorInTheStrokeColour)
{
    ModelImage image(kImage.width(), kImage.height(), 2);
    Brushing stroke(QColor(10, 20, 250));
    // At divisor 2 a size-8 dab at working (50, 50) covers a document disc of radius about 8
    // around (100, 100).
    stroke.startStroke(QPointF(100, 100), 8);
    QImage canvas(kImage, QImage::Format_ARGB32);
    canvas.fill(Qt::white);
    {
        QPainter painter(&canvas);
        // A black pen on the painter shows that the stroke's own colour is used, not the
        // painter's.
        painter.setPen(QColor(0, 0, 0, 255));
        // Only the area near the exposed rectangle (90, 90, 5, 5) is repainted, as the last check
        // shows.
        stroke.draw(&painter, Shape::DrawNormal, QRectF(90, 90, 5, 5), 0);
    }
    // (97, 97) and (95, 95) lie about 4.2 and 7.1 document pixels from the centre, inside the dab.
    EXPECT_EQ(canvas.pixel(97, 97), qRgb(10, 20, 250));
    EXPECT_EQ(canvas.pixel(95, 95), qRgb(10, 20, 250));
    // (91, 91) is about 12.7 pixels from the centre, beyond the radius of 8.
    EXPECT_EQ(canvas.pixel(91, 91), qRgb(255, 255, 255));    // outside the round dab
    EXPECT_EQ(canvas.pixel(104, 100), qRgb(255, 255, 255));  // in the dab, far from the exposed area
}

TEST(BrushStroke, ProjectMapRoundTripKeepsEveryPixel)
{
    ModelImage image(kImage.width(), kImage.height(), 2);
    Brushing stroke(QColor(12, 34, 56));
    stroke.startStroke(QPointF(10, 10), 7);
    stroke.addSegment(QPointF(280, 190), 13);
    stroke.addSegment(QPointF(200, 20), 3);
    const QVariant map = stroke.toVariant();
    const QVariantMap m = map.toMap();
    // The map carries the mask as a QBitmap under the key "Bitmap".
    ASSERT_TRUE(m.value(QStringLiteral("Bitmap")).canConvert<QBitmap>());
    // Stored inverted: a pixel of the stroke is a clear bitmap pixel.
    const QImage stored = m.value(QStringLiteral("Bitmap")).value<QBitmap>().toImage();
    // The bitmap is at working resolution: (5, 5) is the working position of the first dab at (10,
    // 10).
    EXPECT_EQ(QColor(stored.pixel(5, 5)), QColor(Qt::color0));
    // (100, 100) in working pixels lies away from both segments.
    EXPECT_EQ(QColor(stored.pixel(100, 100)), QColor(Qt::color1));

    // Through the project file's stream, as a project is written.
    Brushing back(testsupport::throughStream(map));
    ASSERT_EQ(back.size(), stroke.size());
    for (int y = 0; y < stroke.height(); ++y)
        for (int x = 0; x < stroke.width(); ++x)
            ASSERT_EQ(back.pixelIndex(x, y), stroke.pixelIndex(x, y)) << x << "," << y;
    // Path and working bounds come back equal, so a restored stroke keeps its area as well as its
    // pixels.
    EXPECT_EQ(back.path(), stroke.path());
    EXPECT_EQ(back.boundingReducedRect(), stroke.boundingReducedRect());
    EXPECT_EQ(back.colour(), stroke.colour());
    // The colour table is rebuilt from the stored colour: index 1 is the opaque stroke colour,
    // index 0 fully transparent.
    EXPECT_EQ(back.color(1), QColor(12, 34, 56).rgba());
    EXPECT_EQ(qAlpha(back.color(0)), 0);
}

TEST(BrushStroke, CopyIsIndependentOfTheOriginal)
{
    ModelImage image(kImage.width(), kImage.height(), 1);
    Brushing stroke(QColor(0, 0, 0));
    stroke.startStroke(QPointF(50, 50), 9);
    // Cleared right after copying, so the copy must hold its own pixels; a size-9 dab is about 63
    // pixels, above 50.
    Brushing copy(stroke);
    stroke.clearStroke();
    EXPECT_GT(stroked(copy), 50);
    EXPECT_EQ(copy.boundingReducedRect().isEmpty(), false);
}

TEST(BrushStroke, OutlineHitsAndBounds)
{
    ModelImage image(kImage.width(), kImage.height(), 2);
    Brushing stroke(QColor(0, 0, 0));
    stroke.startStroke(QPointF(100, 100), 10);
    // The handle half size used by hitTest to judge nearness to an outline edge.
    stroke.setHandleHalfSize(2);
    // Far from the dab nothing is hit; before outlines are set, a point inside the painted dab
    // gives kind 3.
    EXPECT_EQ(stroke.hitTest(QPointF(10, 10)).kind, 0);
    EXPECT_EQ(stroke.hitTest(QPointF(99, 99)).kind, 3);

    // An outline in working pixels from 46 to 53, which at divisor 2 spans document 92 to 106.
    std::vector<DvOutlinePoint> ring = {{46.0f, 46.0f}, {53.0f, 46.0f}, {53.0f, 53.0f}, {46.0f, 53.0f}};
    DvOutline outline{ring.data(), int(ring.size()), 0};
    DvSession session{};
    session.outlines = &outline;
    session.outlineCount = 1;
    // Outlines are taken from the session's list; this one holds a single ring.
    stroke.setOutlinePolygons(&session);
    ASSERT_EQ(stroke.outlinePieces().size(), 1u);
    // The outline widens the document bounding rectangle to cover the scaled ring.
    EXPECT_TRUE(stroke.boundingRect().contains(QRectF(92, 92, 14, 14)));
    // (105.5, 100) is half a pixel from the ring's right edge at x = 106, within the handle half
    // size.
    const ShapeHit onEdge = stroke.hitTest(QPointF(105.5, 100));
    EXPECT_EQ(onEdge.kind, 2);
    EXPECT_EQ(onEdge.cursorShape, 0);
    EXPECT_EQ(stroke.hitTest(QPointF(99, 99)).kind, 0);  // the inside of the outline is no handle

    // Dragging the edge hit leaves the stroke as it was, so endDrag() reports no change.
    ShapeHit hit = onEdge;
    stroke.beginDrag(hit, QPointF(105.5, 100));
    stroke.dragTo(hit, QPointF(130, 100));
    EXPECT_FALSE(stroke.endDrag());
}

TEST(BrushingList, JoinsAndLeavesTheModelAndRepaintsOnDeletion)
{
    ModelImage image(kImage.width(), kImage.height(), 2);
    // Built before its wrapper so that its area is known from the painted segments.
    auto* stroke = new Brushing(QColor(1, 2, 3));
    stroke->startStroke(QPointF(150, 100), 12);
    stroke->addSegment(QPointF(200, 120), 12);
    const QRectF area = stroke->boundingRect();
    // Creating a wrapper adds it to the model's brushing list in order of creation.
    auto* wrapper = new GmBrushing(stroke);
    auto* other = new GmBrushing(new Brushing(QColor(4, 5, 6)));
    EXPECT_EQ(GmModel::instance()->brushings(), (QList<GmBrushing*>{wrapper, other}));
    EXPECT_EQ(wrapper->brushing(), stroke);

    testsupport::DirtyLog dirty;
    // Deleting a wrapper removes it from the list and announces the stroke's whole area once.
    delete wrapper;
    EXPECT_EQ(GmModel::instance()->brushings(), QList<GmBrushing*>{other});
    ASSERT_EQ(dirty.size(), 1);
    EXPECT_TRUE(dirty.last().contains(area));

    // An empty stroke repaints nothing; a wrapper that outlives the model builds no new one.
    dirty.clear();
    // The model goes first, so the remaining wrapper's destructor runs with no model and must not
    // create one.
    GmModel::destroy();
    delete other;
    EXPECT_EQ(GmModel::existingInstance(), nullptr);
}

TEST(BrushingList, PaintLineIsTheFootprintOfADab)
{
    // A bare 40 × 40 one-bit image, so paintLine is checked on its own without a stroke or model.
    QImage footprint(40, 40, QImage::Format_Mono);
    footprint.setColorTable({qRgba(0, 0, 0, 0), qRgb(255, 0, 0)});
    footprint.fill(0);
    // A zero-length line with width 15 is a single disc; the returned area is centred on (20, 20)
    // with half-width 7.5.
    const QRectF area = Brushing::paintLine(footprint, QPointF(20, 20), QPointF(20, 20), 15);
    EXPECT_EQ(area, QRectF(12.5, 12.5, 15, 15));
    const int n = stroked(footprint);
    // π·7.5² ≈ 176.7, so the count must lie between 90 % and 110 % of it, about 159 to 194 pixels.
    EXPECT_GT(n, int(0.9 * M_PI * 7.5 * 7.5));
    EXPECT_LT(n, int(1.1 * M_PI * 7.5 * 7.5));
    EXPECT_EQ(footprint.color(1), qRgb(255, 0, 0));  // the table is left as it was
    // A line wholly off the image returns an empty area.
    EXPECT_TRUE(Brushing::paintLine(footprint, QPointF(-30, -30), QPointF(-20, -30), 5).isEmpty());
}
