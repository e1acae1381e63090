/*
 * Keeps a brush stroke as a one-bit mask at working resolution and a path in image coordinates. It
 * paints into the mask as the pointer moves and tells the model which image-coordinate rectangles
 * to repaint. startStroke and addSegment paint through paintSegment and paintLine, and the
 * bounding reduced rectangle grows with what they reach. updateStroke only records a pending
 * segment, which draw() strokes over the mask until paintSegment, clearStroke or takeResampledMask
 * clears the flag. m_strokeRect holds the last painted or pending area, so its old extent can be
 * repainted when it moves; the mask, path, area and colour round-trip through a map.
 */
#include "document/Brushing.h"

#include "document/GmModel.h"
#include "document/PixelState.h"
#include "document/ResolutionMapping.h"

#include <QBitmap>
#include <QDataStream>
#include <QPainter>
#include <QPainterPathStroker>
#include <QVariantMap>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Map keys shared by the map constructor and toVariant; a key changed on one side stops maps
// written with the other from being read.
const QString kBitmapKey = QStringLiteral("Bitmap");
const QString kPathKey = QStringLiteral("path_");
const QString kBoundingKey = QStringLiteral("boundingReducedRect_");
const QString kColourKey = QStringLiteral("color_");

// Project maps are written with QDataStream, which needs the path's stream operators.
void registerPathType()
{
    // A function-local static is initialised once, thread-safely, so the registration runs on the
    // first call only; both constructors call this before any path goes into or comes out of a
    // variant.
    static const bool registered = [] {
        qRegisterMetaType<QPainterPath>("QPainterPath");
        qRegisterMetaTypeStreamOperators<QPainterPath>("QPainterPath");
        return true;
    }();
    Q_UNUSED(registered);
}

// A cleared one-bit mask of the working image's size, or a null image when the working rectangle
// is empty or the allocation fails; painting and setColours test isNull and then do nothing.
QImage emptyWorkingMask()
{
    const QRect working = workingImageRect();
    if (working.isEmpty())
        return QImage();
    QImage mask(working.size(), QImage::Format_Mono);
    if (mask.isNull()) {
        qWarning("Brushing: out of memory for a %dx%d stroke mask", working.width(), working.height());
        return mask;
    }
    // Every bit to index 0, which setColours makes transparent.
    mask.fill(0);
    return mask;
}

double divisorOf(const GmModel* model)
{
    return model ? model->resolution() : 1.0;
}

// Scales position and size alike, e.g. (2, 3, 4, 5) by 2 gives (4, 6, 8, 10); turns
// working-coordinate areas into image coordinates for rectDirty.
QRectF scaledBy(const QRectF& r, double d)
{
    return QRectF(r.x() * d, r.y() * d, r.width() * d, r.height() * d);
}

// Far below a pixel, far above the rasteriser's precision.
constexpr double tieBreak = 1.0 / 64.0;

// Strictly positive width and height, so a null, zero-width or inverted rectangle never triggers a
// repaint.
bool hasArea(const QRectF& r)
{
    return r.width() > 0 && r.height() > 0;
}

} // namespace

// With an empty working rectangle the mask stays null and every later paint is skipped.
Brushing::Brushing(const QColor& colour) : QImage(emptyWorkingMask()), m_colour(colour)
{
    registerPathType();
    setColours();
}

Brushing::Brushing(const QVariant& map)
{
    registerPathType();
    const QVariantMap m = map.toMap();
    // A missing key gives an empty path, a null rectangle and an invalid colour.
    m_path = m.value(kPathKey).value<QPainterPath>();
    m_boundingReducedRect = m.value(kBoundingKey).toRectF();
    m_colour = m.value(kColourKey).value<QColor>();
    const QBitmap bitmap = m.value(kBitmapKey).value<QBitmap>();
    // A map with no bitmap, or a null one, gets a fresh cleared mask of the working size.
    QImage mask = bitmap.isNull() ? emptyWorkingMask() : bitmap.toImage().convertToFormat(QImage::Format_Mono);
    if (!bitmap.isNull() && !mask.isNull()) {
        // The map holds the mask inverted: a set (dark) bitmap pixel is outside the stroke.
        const bool indexZeroIsLight = mask.colorCount() < 2 || qGray(mask.color(0)) >= qGray(mask.color(1));
        // With index 0 light the indices follow the written convention, so the set bits are the
        // outside and inverting turns them into 0 and the stroke into 1; with index 0 dark the
        // stroke's light pixels are already index 1. A table of fewer than two colours is taken as
        // light-first.
        if (indexZeroIsLight)
            mask.invertPixels();
    }
    // Only the bit values matter here: setColours replaces the table next.
    QImage::operator=(mask);
    setColours();
}

// Copies all seven members; the QImage base is implicitly shared, so the mask bits are duplicated
// only when one of the copies paints.
Brushing::Brushing(const Brushing& other)
    : QImage(other),
      Shape(other),
      m_path(other.m_path),
      m_boundingReducedRect(other.m_boundingReducedRect),
      m_strokeRect(other.m_strokeRect),
      m_colour(other.m_colour),
      m_pending(other.m_pending),
      m_pendingEnd(other.m_pendingEnd),
      m_pendingSize(other.m_pendingSize)
{
}

Brushing::~Brushing()
{
    // Late destruction (after the model) must not build a new model.
    GmModel* model = GmModel::existingInstance();
    if (!model)
        return;
    // draw() shows both the painted area and a pending segment, so both are repainted as the
    // stroke goes.
    QRectF area = m_boundingReducedRect;
    if (m_pending)
        area = area.united(m_strokeRect);
    if (hasArea(area))
        emit model->rectDirty(scaledBy(area, divisorOf(model)), DirtyHintHandles);
}

void Brushing::setColours()
{
    // Has to follow every assignment of the image, since each brings in another table.
    if (!isNull())
        setColorTable({qRgba(0, 0, 0, 0), m_colour.rgba()});
}

QVariant Brushing::toVariant() const
{
    QVariantMap m;
    // The stored bitmap holds the mask inverted, a stroke pixel as a clear bit; the map
    // constructor undoes it.
    QImage inverted = isNull() ? QImage() : convertToFormat(QImage::Format_Mono);
    if (!inverted.isNull()) {
        inverted.invertPixels();
        // The bitmap convention (colour 0 white, colour 1 black), so that the bits go in as they are.
        inverted.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    }
    // A null mask becomes a null bitmap, which reads back as a cleared working-size mask.
    m.insert(kBitmapKey, QVariant::fromValue(QBitmap::fromImage(inverted)));
    m.insert(kPathKey, QVariant::fromValue(m_path));
    m.insert(kBoundingKey, m_boundingReducedRect);
    m.insert(kColourKey, m_colour);
    return m;
}

QRectF Brushing::strokeArea(const QPointF& from, const QPointF& to, double width)
{
    // The unit squares of the end pixels are added, e.g. an end at (3.7, 2.2) adds (3, 2, 1, 1),
    // so even a pen thinner than a pixel yields an area over the pixel paintLine sets.
    return growRect(QRectF(from, to).normalized(), width / 2.0)
        .united(QRectF(std::floor(from.x()), std::floor(from.y()), 1, 1))
        .united(QRectF(std::floor(to.x()), std::floor(to.y()), 1, 1));
}

QRectF Brushing::paintLine(QImage& mono, const QPointF& from, const QPointF& to, double width)
{
    // Zero or negative width paints nothing, not even the end pixels.
    if (mono.isNull() || width <= 0)
        return QRectF();
    // Clipped to the image so the returned area, and the dirty rectangle made from it, stay inside
    // the mask.
    const QRectF area = strokeArea(from, to, width).intersected(QRectF(mono.rect()));
    if (!hasArea(area))
        return QRectF();
    // The pen's outline filled, not the pen itself: Qt draws a pen one pixel wide by another
    // rule (the point's nearest pixel corner), which would mark the neighbour of the pixel
    // under the point.
    QPainterPath shape;
    if (from == to) {
        // A dab is a circle whose diameter is the pen's width.
        shape.addEllipse(from, width / 2.0, width / 2.0);
    } else {
        QPainterPathStroker stroker;
        stroker.setWidth(width);
        stroker.setCapStyle(Qt::RoundCap);
        stroker.setJoinStyle(Qt::RoundJoin);
        QPainterPath line(from);
        line.lineTo(to);
        shape = stroker.createStroke(line);
    }
    // A pixel is painted when its centre lies inside. One whose centre lies on the edge, as
    // along a line one pixel wide on a pixel boundary, goes with the pixel under the line: the
    // shape is nudged that way by far less than a pixel.
    shape.translate(tieBreak, tieBreak);
    // On a one-bit image Qt picks the table entry nearest the brush colour: make that index 1.
    const QVector<QRgb> table = mono.colorTable();
    // Black at 0 and white at 1, so the white brush lands on index 1 whatever table the caller's
    // image held.
    mono.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    {
        // Scoped so the painter has finished before the caller's table is put back.
        QPainter painter(&mono);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 255, 255, 255));
        painter.drawPath(shape);
    }
    mono.setColorTable(table);
    // However thin the pen, each end marks the pixel it lies in.
    for (const QPointF& end : {from, to}) {
        // Floor, not truncation: an end at -0.5 gives pixel -1, which valid() rejects, where
        // truncation would mark pixel 0.
        const int x = int(std::floor(end.x()));
        const int y = int(std::floor(end.y()));
        if (mono.valid(x, y))
            mono.setPixel(x, y, 1);
    }
    // The reachable area rather than the bounds of the set pixels: callers unite it into the
    // painted area and repaint it.
    return area;
}

void Brushing::paintSegment(const QPointF& from, const QPointF& to, double size)
{
    GmModel* model = GmModel::instance();
    const double d = model->resolution();
    // A pending preview is dropped first and its area repainted, as the painted segment takes its
    // place.
    if (m_pending) {
        m_pending = false;
        if (hasArea(m_strokeRect))
            emit model->rectDirty(scaledBy(m_strokeRect, d), DirtyHintHandles);
    }
    // Image-coordinate points are divided into working coordinates; the size is already in working
    // pixels.
    const QRectF area = paintLine(*this, dividePointF(from, d), dividePointF(to, d), size);
    m_strokeRect = area;
    if (!hasArea(area))
        return;
    // The painted area only grows here; clearStroke empties it.
    m_boundingReducedRect = m_boundingReducedRect.isEmpty() ? area : m_boundingReducedRect.united(area);
    emit model->rectDirty(scaledBy(area, d), DirtyHintHandles);
}

void Brushing::startStroke(const QPointF& p, double size)
{
    // A new path replaces the old one, but pixels already in the mask stay set.
    m_path = QPainterPath(p);
    paintSegment(p, p, size);
}

void Brushing::addSegment(const QPointF& p, double size)
{
    // Without a path the point starts the stroke as a dab instead.
    if (m_path.elementCount() == 0) {
        startStroke(p, size);
        return;
    }
    // Each segment starts at the path's last point, so the calls build one polyline in image
    // coordinates.
    const QPointF from = m_path.currentPosition();
    m_path.lineTo(p);
    paintSegment(from, p, size);
}

QRectF Brushing::pendingArea() const
{
    const double d = GmModel::instance()->resolution();
    // Not clipped to the mask, unlike the area paintLine returns.
    return strokeArea(dividePointF(m_path.currentPosition(), d), dividePointF(m_pendingEnd, d), m_pendingSize);
}

void Brushing::updateStroke(const QPointF& p, double size)
{
    // Before startStroke there is no start point for a segment, so the call is ignored.
    if (m_path.elementCount() == 0)
        return;
    GmModel* model = GmModel::instance();
    // The previous pending area is repainted with the new one in a single rectDirty, so the old
    // preview line disappears as the end moves.
    const QRectF old = m_pending ? m_strokeRect : QRectF();
    // Nothing goes into the mask yet; draw() strokes this segment over it.
    m_pending = true;
    m_pendingEnd = p;
    m_pendingSize = size;
    m_strokeRect = pendingArea();
    const QRectF area = old.isEmpty() ? m_strokeRect : old.united(m_strokeRect);
    emit model->rectDirty(scaledBy(area, model->resolution()), DirtyHintHandles);
}

void Brushing::clearStroke()
{
    GmModel* model = GmModel::instance();
    // The area shown is gathered before the rectangles are emptied, so the repaint still covers
    // it.
    QRectF area = m_boundingReducedRect;
    if (m_pending)
        area = area.isEmpty() ? m_strokeRect : area.united(m_strokeRect);
    if (!isNull())
        fill(0);
    m_path = QPainterPath();
    m_boundingReducedRect = QRectF();
    m_strokeRect = QRectF();
    m_pending = false;
    if (hasArea(area))
        emit model->rectDirty(scaledBy(area, model->resolution()), DirtyHintHandles);
}

void Brushing::drawMask(QPainter* painter)
{
    if (isNull())
        return;
    // Index 1 takes the pen colour and keeps it in this mask's table afterwards.
    setColor(1, painter->pen().color().rgba());
    const double d = GmModel::instance()->resolution();
    // The working-size mask is stretched by the divisor, e.g. 500 × 400 at divisor 2 fills 1000 ×
    // 800 image pixels.
    painter->drawImage(QRectF(0, 0, width() * d, height() * d), *this);
}

void Brushing::setMaskImage(const QImage& mono)
{
    // Any format is reduced to one bit and the table reset to the stroke colours; the painted area
    // is left for setBoundingReducedRect.
    QImage::operator=(mono.convertToFormat(QImage::Format_Mono));
    setColours();
}

QImage Brushing::resampledMask(int fromDivisor, int toDivisor, const QSize& size) const
{
    // Allocated first, so a null mask or a divisor below 1 still yields a cleared mask of the
    // requested size.
    QImage mask(size, QImage::Format_Mono);
    if (mask.isNull()) {
        qWarning("Brushing: out of memory for a %dx%d stroke mask", size.width(), size.height());
        return mask;
    }
    mask.fill(0);
    mask.setColorTable({qRgba(0, 0, 0, 0), m_colour.rgba()});
    if (isNull() || fromDivisor < 1 || toDivisor < 1)
        return mask;
    const QImage source = format() == QImage::Format_Mono ? static_cast<const QImage&>(*this)
                                                          : convertToFormat(QImage::Format_Mono);
    // 64-bit so that x * to and limit * from cannot overflow.
    const qint64 from = fromDivisor;
    const qint64 to = toDivisor;
    const int sourceWidth = source.width();
    const int sourceHeight = source.height();
    // A pixel here covers the image pixels [x * to, (x + 1) * to); these lie in the source
    // pixels from x * to / from to ((x + 1) * to - 1) / from.
    const auto firstOf = [&](int x) { return qint64(x) * to / from; };
    // lastOf also stops at the source's last pixel; e.g. from 2, to 3 and x 1 give image pixels 3
    // to 5 and source pixels 3 / 2 = 1 to 5 / 2 = 2.
    const auto lastOf = [&](int x, int limit) { return qMin((qint64(x) + 1) * to - 1, limit * from - 1) / from; };
    // The column ranges are the same for every row, so they are worked out once.
    std::vector<int> firstColumn(std::size_t(qMax(size.width(), 0)));
    std::vector<int> lastColumn(firstColumn.size());
    for (int x = 0; x < size.width(); ++x) {
        firstColumn[std::size_t(x)] = int(firstOf(x));
        lastColumn[std::size_t(x)] = int(lastOf(x, sourceWidth));
    }
    std::vector<uchar> merged(std::size_t(source.bytesPerLine()));
    for (int y = 0; y < size.height(); ++y) {
        const qint64 top = firstOf(y);
        // Once a row starts below the source's bottom all later rows do too; they stay clear.
        if (top >= sourceHeight)
            break;
        const int bottom = int(lastOf(y, sourceHeight));
        // The source rows under this row in one: a bit is set when it is set in any of them.
        std::memcpy(merged.data(), source.constScanLine(int(top)), merged.size());
        for (int r = int(top) + 1; r <= bottom; ++r) {
            const uchar* row = source.constScanLine(r);
            for (std::size_t i = 0; i < merged.size(); ++i)
                merged[i] |= row[i];
        }
        uchar* out = mask.scanLine(y);
        for (int x = 0; x < size.width(); ++x) {
            const int last = lastColumn[std::size_t(x)];
            // A column past the source's right edge gets last below first and stays clear.
            for (int c = firstColumn[std::size_t(x)]; c <= last; ++c) {
                // Format_Mono stores the most significant bit first: pixel c is bit 7 - (c & 7) of
                // byte c >> 3.
                if (merged[std::size_t(c >> 3)] & (0x80 >> (c & 7))) {
                    // One set source pixel is enough; out starts cleared by fill(0).
                    out[x >> 3] |= uchar(0x80 >> (x & 7));
                    break;
                }
            }
        }
    }
    return mask;
}

void Brushing::takeResampledMask(const QImage& mask, int fromDivisor, int toDivisor)
{
    QImage::operator=(mask);
    setColours();
    m_pending = false;
    m_strokeRect = QRectF();
    if (m_boundingReducedRect.isEmpty() || fromDivisor < 1 || toDivisor < 1)
        return;
    // Working coordinates are image coordinates over the divisor, so the area scales by from / to,
    // e.g. from 2 to 4 takes (10, 10, 20, 20) to (5, 5, 10, 10).
    m_boundingReducedRect = scaledBy(m_boundingReducedRect, double(fromDivisor) / toDivisor);
    alignRectToPixels(m_boundingReducedRect);
}

QRectF Brushing::boundingRect() const
{
    return scaleRectByResolution(m_boundingReducedRect);
}

bool Brushing::contains(const QPointF& p) const
{
    const QPointF w = toWorkspacePoint(p);
    const int x = int(std::floor(w.x()));
    const int y = int(std::floor(w.y()));
    // A point outside the mask gives false.
    return valid(x, y) && pixelIndex(x, y) == 1;
}

void Brushing::draw(QPainter* painter, int mode, const QRectF& exposed, double handleLength)
{
    Q_UNUSED(handleLength);
    // In every mode but DrawPlain an outline, once there is one, is drawn in place of the mask.
    if (mode != DrawPlain && !outlinePieces().empty()) {
        drawOutlines(painter, exposed);
        return;
    }
    const double d = GmModel::instance()->resolution();
    QColor colour = m_colour;
    // An opaque stroke colour takes the pen's alpha; a translucent one keeps its own.
    if (colour.alpha() == 255)
        colour.setAlpha(painter->pen().color().alpha());
    QRectF area = m_boundingReducedRect;
    // The exposed image rectangle goes into working coordinates and grows by a pixel, so that
    // pixels it only partly covers are still drawn.
    if (!exposed.isNull()) {
        const QRectF exposedWorking(dividePointF(exposed.topLeft(), d), dividePointF(exposed.bottomRight(), d));
        area = area.intersected(growRect(exposedWorking, 1.0));
    }
    alignRectToPixels(area);
    // Clipped to the mask so copy() reads only inside it.
    const QRect part = area.toRect() & rect();
    if (!part.isEmpty()) {
        QImage piece = copy(part);
        // The piece gets its own table, leaving the mask's as it was.
        piece.setColorTable({qRgba(0, 0, 0, 0), colour.rgba()});
        painter->drawImage(QRectF(part.x() * d, part.y() * d, part.width() * d, part.height() * d), piece);
    }
    if (m_pending) {
        painter->save();
        // Scaled so the pen width counts in working pixels; the preview uses Qt's pen, not
        // paintLine, so its pixels can differ slightly from the ones addSegment then paints.
        painter->scale(d, d);
        painter->setPen(QPen(colour, m_pendingSize, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const QPointF a = dividePointF(m_path.currentPosition(), d);
        const QPointF b = dividePointF(m_pendingEnd, d);
        if (a == b)
            painter->drawPoint(a);
        else
            painter->drawLine(a, b);
        painter->restore();
    }
}

void Brushing::rasterise()
{
    QRectF area = m_boundingReducedRect;
    alignRectToPixels(area);
    // The working image rectangle clips as well, unless it is empty.
    QRect clip = rect();
    const QRect working = workingImageRect();
    if (!working.isEmpty())
        clip &= working;
    const QRect part = area.toRect() & clip;
    if (part.isEmpty() || isNull()) {
        // An empty area or a null mask hands the pixel state a null mask.
        pixelState()->setMask(QImage());
        return;
    }
    QImage mask = copy(part).convertToFormat(QImage::Format_Indexed8);
    // White at 0 and black at 1, so the stroke's pixels are black; the offset keeps the piece at
    // its place in the mask.
    mask.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    mask.setOffset(part.topLeft());
    pixelState()->setMask(mask);
}

void Brushing::setOutlinePolygons(const DvSession* session)
{
    Shape::setOutlinePolygons(session);
    if (outlinePieces().empty())
        return;
    // The outline's bounds are taken into working coordinates and added, so draw() and the
    // repaints also cover an outline that reaches past the brushed pixels.
    const QRectF outline = unscaleRectByResolution(outlineBounds());
    m_boundingReducedRect = m_boundingReducedRect.isEmpty() ? outline : m_boundingReducedRect.united(outline);
}

ShapeHit Brushing::hitTest(const QPointF& p) const
{
    ShapeHit hit;
    hit.point = p;
    const double t = handleHalfSize();
    const QRectF bounds = boundingRect();
    // Beyond the grown bounds the point misses at once, with the hit left at its default kind.
    if (!growRect(bounds, t).contains(p))
        return hit;
    // Without an outline yet, the stroke's area, within the tolerance as the outline is.
    if (outlinePieces().empty()) {
        hit.kind = ShapeHit::Whole;
        hit.cursorShape = Qt::ArrowCursor;
        return hit;
    }
    for (const ShapeOutline& piece : outlinePieces()) {
        // A piece's bounds run along its outermost segments: a click just outside them is near.
        if (!growRect(piece.bounds, t).contains(p))
            continue;
        const QPolygonF& poly = piece.polygon;
        for (int i = 0; i < poly.size(); ++i) {
            const QPointF& a = poly[i];
            // Each vertex pairs with the one before it and the first with the last, so every
            // polygon is taken as closed.
            const QPointF& b = poly[i == 0 ? poly.size() - 1 : i - 1];
            if (ks::squaredDistanceToSegment(p, a, b) <= t * t) {
                hit.kind = ShapeHit::Segment;
                hit.cursorShape = Qt::ArrowCursor;
                return hit;
            }
        }
    }
    return hit;
}

// A stroke is not dragged: both drag calls do nothing and endDrag returns false.
void Brushing::beginDrag(ShapeHit&, const QPointF&) {}

void Brushing::dragTo(ShapeHit&, const QPointF&) {}

bool Brushing::endDrag()
{
    return false;
}
