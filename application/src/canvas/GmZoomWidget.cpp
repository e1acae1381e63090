/*
 * A zoomable canvas that draws the model's source image, its working image or its cut-out output,
 * scaled and centred inside the widget, and passes mouse input to the current tool in image
 * coordinates. m_zoom and axisScale map between widget and image coordinates through m_imageRect,
 * which recomputeImageRect centres within sizeHint after each resize. Model signals connected in
 * the constructor repaint dirty rectangles, show or clear a patch preview, and refit the image
 * when it changes. paintEvent translates and scales the painter once, then layers the image, the
 * overlays of the chosen view and the brush outline, and finally a wash in widget coordinates.
 * File-scope hooks and statics (background brush, drop sink, menu actions, tablet pressure, wash
 * action) are shared by every instance, and a held left press is tracked so that a synthetic
 * release can end a stroke before the model waits for the engine.
 */
#include "canvas/GmZoomWidget.h"

#include "canvas/TabFilter.h"
#include "document/ArrowTarget.h"
#include "document/Brushing.h"
#include "document/ForcedEdge.h"
#include "document/GmAction.h"
#include "document/GmBrushing.h"
#include "document/GmColor.h"
#include "document/GmModel.h"
#include "document/GmRegion.h"
#include "document/GmStatusArray.h"
#include "document/KsAppPreferences.h"
#include "document/KsSourceImage.h"
#include "document/PixelState.h"
#include "document/Prompt.h"
#include "document/Rectangle.h"
#include "document/SegmentationStuff.h"
#include "document/Shape.h"
#include "engine/CommandHooks.h"
#include "panels/ViewOptions.h"
#include "tools/BrushingTool.h"
#include "tools/GmTool.h"

#include <QApplication>
#include <QBitmap>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QSettings>
#include <QTabletEvent>
#include <QTransform>

#include <algorithm>
#include <cmath>

namespace {

// QSettings key under which the background colour is kept as an integer RGB value; the constructor
// reads it and the destructor writes it.
const QString backgroundColourKey = QStringLiteral("GmZoomWidget/backgroundColour_");

// Installed through the static setters and shared by every widget in the process; an empty hook
// makes each caller use its own fallback (white brush, no highlight, ignored drop, no extra menu
// actions, default ShowActions).
GmZoomWidget::BackgroundBrushHook g_backgroundBrushHook;
GmZoomWidget::ColourHighlightShownHook g_colourHighlightShownHook;
GmZoomWidget::DropSinkHook g_dropSinkHook;
GmZoomWidget::ImageMenuActionsHook g_imageMenuActionsHook;
GmZoomWidget::ShowActionsHook g_showActionsHook;

// Last pen pressure seen by tabletEvent; full pressure until a pen reports otherwise.
double g_tabletPressure = 1.0;
// Set when a non-zero pressure differs from the last one; only clearTabletPressureInEffect resets
// it.
bool g_tabletPressureInEffect = false;

// Held as a QPointer, so a deleted action reads as null and washAction builds a new one.
QPointer<QAction> g_washAction;
// Brightness of the wash tint, moved by g_washStep on every paint and kept between 0 and 255.
int g_washIntensity = 255;
int g_washStep = 15;

// Values of m_viewMode; with NoView, paintEvent returns without painting.
enum ViewMode { NoView = -1, SourceView = 0, WorkspaceView = 1, CutoutView = 2 };

// What shows behind the cut-out. A two-tone backdrop paints only its dark squares, in the
// swatch's colour; its light squares are white, not whatever lay there before.
void fillBackground(QPainter& painter, const QRectF& area)
{
    const QBrush brush = GmZoomWidget::backgroundBrush();
    if (brush.style() == Qt::TexturePattern)
        painter.fillRect(area, Qt::white);
    painter.fillRect(area, brush);
}

// The pixels of an image smaller by the divisor that cover an area in image coordinates,
// within the image.
QRect coveringPixels(const QRectF& area, int divisor, const QSize& size)
{
    // Floor the start and ceil the end so that partly covered pixels at both edges count; area
    // left 10.5, right 30.2 with divisor 4 gives pixels 2 to 8, width 6.
    const int left = int(std::floor(area.left() / divisor));
    const int top = int(std::floor(area.top() / divisor));
    const int right = int(std::ceil(area.right() / divisor));
    const int bottom = int(std::ceil(area.bottom() / divisor));
    // Intersecting with the picture's bounds drops pixels past its edge; an area wholly outside
    // gives an empty rect, which drawCovering skips.
    return QRect(left, top, right - left, bottom - top) & QRect(QPoint(0, 0), size);
}

// Maps pixels of the smaller picture back to image coordinates: (2, 0, 6, 1) with divisor 4
// becomes (8, 0, 24, 4).
QRectF scaledBy(const QRect& r, int divisor)
{
    return QRectF(double(r.x()) * divisor, double(r.y()) * divisor, double(r.width()) * divisor,
                  double(r.height()) * divisor);
}

// Draw the part of a picture, smaller than the image by the divisor, that covers the area: the
// painter scales those pixels, nothing else of the picture is touched.
void drawCovering(QPainter& painter, const QPixmap& picture, int divisor, const QRectF& area)
{
    // The target rect is in image coordinates; the painter's translation and scale set in
    // paintEvent carry it to the widget.
    const QRect pixels = coveringPixels(area, divisor, picture.size());
    if (!pixels.isEmpty())
        painter.drawPixmap(scaledBy(pixels, divisor), picture, QRectF(pixels));
}

// The same for a QImage, used for the status and highlight images of the working size.
void drawCovering(QPainter& painter, const QImage& picture, int divisor, const QRectF& area)
{
    const QRect pixels = coveringPixels(area, divisor, picture.size());
    if (!pixels.isEmpty())
        painter.drawImage(scaledBy(pixels, divisor), picture, QRectF(pixels));
}

// A cosmetic pen stays one device pixel wide whatever the painter's scale, so outlines keep their
// width at every zoom.
QPen cosmeticPen(const QColor& colour)
{
    QPen pen(colour);
    pen.setCosmetic(true);
    return pen;
}

// Uses the fallback when there are no preferences or they hold no colour at that index.
QColor namedColour(KsAppPreferences::ColorIndex index, const QColor& fallback)
{
    const KsAppPreferences* preferences = KsAppPreferences::instance();
    const GmColor* colour = preferences ? preferences->color(index) : nullptr;
    return colour ? colour->color() : fallback;
}

} // namespace

// The TabFilter is created with this widget as its parent and watches it from construction.
GmZoomWidget::GmZoomWidget() : QWidget(nullptr), m_tabFilter(new TabFilter(this))
{
    // Queued connections and signal spies carry points by the name the signals use.
    qRegisterMetaType<ImagePointF>("ImagePointF");
    setObjectName(QStringLiteral("GmZoomWidget"));
    // Fixed policy: setZoom sets the size through resize(sizeHint()), not the layout.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Every paint covers what it is given: nothing needs clearing first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    // Moves without a button pressed still reach handleMouse, so the brush outline follows the
    // pointer.
    setMouseTracking(true);
    setAcceptDrops(true);
    setBackgroundRole(QPalette::Window);
    m_tabFilter->watch(this);
    // Adding the shared wash action to the widget lets its shortcut act while this widget's window
    // is active.
    addAction(washAction());
    // paintWash reads the check state, so toggling repaints at once to show or remove the wash.
    connect(washAction(), &QAction::toggled, this, [this] { update(); });

    QSettings settings;
    const QVariant stored = settings.value(backgroundColourKey);
    bool ok = false;
    // A missing or non-integer setting gives ok false and a white background.
    const int rgb = stored.toInt(&ok);
    setBackgroundColour(ok ? QColor::fromRgb(QRgb(rgb)) : QColor(Qt::white));

    GmModel* model = GmModel::instance();
    connect(model, &GmModel::tellImageChanged, this, &GmZoomWidget::imageChangedSlot);
    connect(model, &GmModel::rectDirty, this, &GmZoomWidget::rectDirtySlot);
    connect(model, &GmModel::toolChanged, this, &GmZoomWidget::toolChangedSlot);
    connect(model, &GmModel::cursorChanged, this, &GmZoomWidget::cursorChangedSlot);
    connect(model, &GmModel::resolutionChanged, this, &GmZoomWidget::resolutionChangedSlot);
    connect(model, &GmModel::patchPreviewAvailable, this, &GmZoomWidget::patchPreviewAvailableSlot);
    connect(model, &GmModel::hintOpacityChanged, this, &GmZoomWidget::hintOpacityChangedSlot);
    connect(model, &GmModel::showOriginal, this, &GmZoomWidget::showOriginalSlot);
    connect(model, &GmModel::changeBackgroundColour, this, &GmZoomWidget::changeBackgroundColourSlot);
    // Before the engine wait, any left press still held is ended with a synthetic release (see
    // endHeldPressSlot).
    connect(model, &GmModel::aboutToWaitForEngine, this, &GmZoomWidget::endHeldPressSlot);
}

GmZoomWidget::~GmZoomWidget()
{
    QSettings settings;
    // Each widget writes on destruction, so the last one destroyed sets the stored colour.
    settings.setValue(backgroundColourKey, int(m_backgroundColour.rgb()));
}

// --- hooks and process-wide state ------------------------------------------------------------

void GmZoomWidget::setBackgroundBrushHook(BackgroundBrushHook hook)
{
    // Each setter replaces the one hook shared by every widget; an empty function brings back the
    // fallback.
    g_backgroundBrushHook = std::move(hook);
}

void GmZoomWidget::setColourHighlightShownHook(ColourHighlightShownHook hook)
{
    g_colourHighlightShownHook = std::move(hook);
}

void GmZoomWidget::setDropSinkHook(DropSinkHook hook)
{
    g_dropSinkHook = std::move(hook);
}

void GmZoomWidget::setImageMenuActionsHook(ImageMenuActionsHook hook)
{
    g_imageMenuActionsHook = std::move(hook);
}

void GmZoomWidget::setShowActionsHook(ShowActionsHook hook)
{
    g_showActionsHook = std::move(hook);
}

QBrush GmZoomWidget::backgroundBrush()
{
    // White when no hook is installed; fillBackground paints this brush behind the image.
    return g_backgroundBrushHook ? g_backgroundBrushHook() : QBrush(Qt::white);
}

double GmZoomWidget::tabletPressure()
{
    return g_tabletPressure;
}

bool GmZoomWidget::tabletPressureInEffect()
{
    return g_tabletPressureInEffect;
}

void GmZoomWidget::clearTabletPressureInEffect()
{
    // The only place the flag is cleared; tabletEvent only ever sets it.
    g_tabletPressureInEffect = false;
}

QAction* GmZoomWidget::washAction()
{
    // Built on first use and parented to the application object, so it outlives any one widget.
    if (!g_washAction) {
        g_washAction = new QAction(QStringLiteral("wash"), QCoreApplication::instance());
        g_washAction->setObjectName(QStringLiteral("wash"));
        g_washAction->setCheckable(true);
        g_washAction->setShortcut(QKeySequence(Qt::SHIFT + Qt::Key_F6));
    }
    return g_washAction;
}

const GmRegion* GmZoomWidget::previewPatch() const
{
    // Null when no patch preview is shown; clearPatchPreview resets it.
    return m_previewPatch.data();
}

// --- geometry and zoom -----------------------------------------------------------------------

ImagePointF GmZoomWidget::imagePoint(const QPointF& widgetPoint) const
{
    // Subtract the image's origin, then divide by the per-axis scale: zoom 2, image origin (100,
    // 50) and widget point (110, 60) give image point (5, 5).
    const QPointF scale = axisScale();
    const QPointF offset = widgetPoint - QPointF(m_imageRect.topLeft());
    return ImagePointF(offset.x() / scale.x(), offset.y() / scale.y());
}

QRect GmZoomWidget::widgetRect(const ImageRectF& rect, double margin) const
{
    // Normalising first lets a rectangle with negative width or height, as a drag can give, map
    // like its positive form.
    const QRectF r = rect.normalized();
    const QPointF scale = axisScale();
    // Example: rect (10, 10, 20, 20) at zoom 2 with margin 2 gives left and top 18, right and
    // bottom 62, a 44 by 44 rect before the shift by the image's origin.
    const double left = r.left() * scale.x() - margin;
    const double top = r.top() * scale.y() - margin;
    const double right = r.right() * scale.x() + margin;
    const double bottom = r.bottom() * scale.y() + margin;
    // Non-finite edges give an empty rect, which the callers skip or which repaints nothing.
    if (!std::isfinite(left) || !std::isfinite(top) || !std::isfinite(right) || !std::isfinite(bottom))
        return QRect();
    // Far outside the widget nothing is repainted; clamping keeps the conversion to int sound.
    const double limit = 1e9;
    const int l = int(std::floor(std::clamp(left, -limit, limit)));
    const int t = int(std::floor(std::clamp(top, -limit, limit)));
    const int rr = int(std::ceil(std::clamp(right, -limit, limit)));
    const int b = int(std::ceil(std::clamp(bottom, -limit, limit)));
    return QRect(l, t, rr - l, b - t).translated(m_imageRect.topLeft());
}

QSize GmZoomWidget::scaledImageSize() const
{
    const GmModel* model = GmModel::existingInstance();
    const KsSourceImage* source = model ? model->source() : nullptr;
    if (!source)
        return QSize(0, 0);
    // Each side is at least one widget pixel, so a very small zoom never makes an empty image
    // rect; int() truncates, so 1000 pixels at zoom 0.3333 give 333.
    return QSize(std::max(1, int(source->width() * m_zoom)), std::max(1, int(source->height() * m_zoom)));
}

QPointF GmZoomWidget::axisScale() const
{
    const GmModel* model = GmModel::existingInstance();
    const KsSourceImage* source = model ? model->source() : nullptr;
    // An axis whose side would fall under one widget pixel is scaled so that side spans exactly
    // one, matching scaledImageSize; a 4000 by 2 image at zoom 0.1 uses 0.1 across and 0.5 down.
    // With no image both axes use m_zoom.
    const auto along = [this](int side) { return side > 0 && side * m_zoom < 1.0 ? 1.0 / side : m_zoom; };
    return source ? QPointF(along(source->width()), along(source->height())) : QPointF(m_zoom, m_zoom);
}

QSize GmZoomWidget::sizeHint() const
{
    // Growing to at least the parent's size makes the widget fill the viewport, which leaves room
    // to centre a small image.
    const QSize scaled = scaledImageSize();
    const QWidget* parent = parentWidget();
    return parent ? scaled.expandedTo(parent->size()) : scaled;
}

void GmZoomWidget::recomputeImageRect()
{
    const GmModel* model = GmModel::existingInstance();
    if (!model || !model->source()) {
        m_imageRect = QRect();
        return;
    }
    const QSize hint = sizeHint();
    const QSize scaled = scaledImageSize().boundedTo(hint);
    // Any spare room is split evenly: a hint of 800 by 600 and an image of 400 by 300 put the
    // origin at (200, 150); with an odd difference the extra pixel is left on the right or bottom.
    const int left = hint.width() > scaled.width() ? (hint.width() - scaled.width()) / 2 : 0;
    const int top = hint.height() > scaled.height() ? (hint.height() - scaled.height()) / 2 : 0;
    m_imageRect = QRect(QPoint(left, top), scaled);
}

void GmZoomWidget::setZoom(bool absolute, double value)
{
    // The result is capped at maximumZoom; the test below rejects zero, negative and NaN values,
    // leaving the zoom unchanged.
    const double zoom = std::min(absolute ? value : m_zoom * value, maximumZoom);
    if (!(zoom > 0.0))
        return;
    m_zoom = zoom;
    // An explicit zoom stops the fit from following view resizes; fitImage turns it back on after
    // calling this.
    m_fitFollowsView = false;
    // In screen coordinates the pointer survives the change of the image's placement.
    if (m_pointer.known && !m_pointer.global) {
        m_pointer.pos = mapToGlobal(m_pointer.pos + m_imageRect.topLeft());
        m_pointer.global = true;
    }
    // When the size will not change, resize sends no resize event, so the image rect is recomputed
    // and repainted here instead.
    if (sizeHint() == size()) {
        recomputeImageRect();
        update();
    }
    emit zoomChanged(m_zoom);
    updateGeometry();
    // Otherwise resizeEvent recomputes the image rect for the new size.
    resize(sizeHint());
}

void GmZoomWidget::zoomToFit(const QSize& size)
{
    const GmModel* model = GmModel::existingInstance();
    const KsSourceImage* source = model ? model->source() : nullptr;
    if (!source || source->width() <= 0 || source->height() <= 0) {
        setZoom(true, 1.0);
        return;
    }
    const QSize image(source->width(), source->height());
    // Fitting keeps the aspect ratio and the zoom comes from the widths: a 4000 by 3000 image in
    // 800 by 800 fits as 800 by 600, zoom 0.2.
    const QSize fitted = image.scaled(size, Qt::KeepAspectRatio);
    double zoom = double(fitted.width()) / image.width();
    // An image far wider than high, or the reverse, has its thin side cut to nothing there:
    // the zoom at which its long side fits.
    if (!(zoom > 0.0))
        zoom = std::min(double(size.width()) / image.width(), double(size.height()) / image.height());
    // Nowhere to fit it: the image still takes its place at the zoom it has.
    setZoom(true, zoom > 0.0 ? zoom : m_zoom);
}

void GmZoomWidget::fitImage()
{
    const QWidget* parent = parentWidget();
    const QSize room = parent ? parent->size() : size();
    // Only the fitShare fraction of the parent's room on each side, rounded, is used for the fit.
    zoomToFit(QSize(int(std::lround(room.width() * fitShare)), int(std::lround(room.height() * fitShare))));
    // Set after zoomToFit, because setZoom clears it.
    m_fitFollowsView = true;
}

void GmZoomWidget::viewResized()
{
    // Refits only while the zoom last came from fitImage; any other zoom keeps its value through
    // resizes.
    if (m_fitFollowsView)
        fitImage();
}

void GmZoomWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The image stays centred in the new size.
    recomputeImageRect();
}

void GmZoomWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A change that arrived while the widget was hidden waits until it is shown to fit the image.
    if (m_imageChangePending) {
        m_imageChangePending = false;
        fitImage();
    }
}

void GmZoomWidget::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    update();
    // Moving the widget, as a scroll does, leaves a pointer stored in widget terms pointing at a
    // stale place; subtracting the move keeps its position on the screen.
    if (m_pointer.known && !m_pointer.global) {
        // The pointer has not moved on the screen: it now lies elsewhere in the widget.
        m_pointer.pos -= event->pos() - event->oldPos();
        updateBrushOutline();
    } else if (m_brushOutlineRect.isValid()) {
        updateBrushOutline();
    }
}

void GmZoomWidget::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    // An unknown pointer removes the outline, and updateBrushOutline then sets the brush cursor
    // for brush tools.
    m_pointer.known = false;
    updateBrushOutline();
}

namespace {

// Below this many widget pixels per working pixel the footprint would be a blur of dots.
constexpr double footprintScale = 5.0;
// Opacity, out of 255, of the tint that marks the footprint's pixels.
constexpr int footprintAlpha = 45;

// The cursor shown while the pointer is away from the canvas: four short strokes around the
// hot spot in the brush's colour.
QCursor brushCursor(const QColor& colour)
{
    QPixmap pixmap(32, 32);
    pixmap.fill(colour);
    // Mask pixels left at color0 are transparent, so of the pixmap filled with the colour only the
    // strokes drawn in color1 show.
    QBitmap mask(32, 32);
    mask.fill(Qt::color0);
    {
        QPainter painter(&mask);
        painter.setPen(Qt::color1);
        // The strokes stop short of the hot spot at (8, 8), leaving pixels 5 to 11 clear on both
        // axes so the point itself stays visible.
        painter.drawLine(8, 0, 8, 4);
        painter.drawLine(8, 12, 8, 16);
        painter.drawLine(0, 8, 4, 8);
        painter.drawLine(12, 8, 16, 8);
    }
    pixmap.setMask(mask);
    return QCursor(pixmap, 8, 8);
}

} // namespace

bool GmZoomWidget::brushOutlineDue(QPoint* centre) const
{
    const GmTool* tool = GmTool::currentTool();
    const GmModel* model = GmModel::existingInstance();
    // Only brush tools in the workspace view with an image loaded get an outline.
    if (!tool || !tool->usesBrush() || m_viewMode != WorkspaceView || !model || !model->source())
        return false;
    // While the size slider is held, the outline sits at the requested preview point instead of
    // the pointer, so the new size can be judged there.
    if (m_brushPreviewShown && BrushingTool::sizeSliderDown()) {
        *centre = m_imageRect.topLeft() + m_brushPreview;
        return true;
    }
    if (!m_pointer.known)
        return false;
    *centre = m_pointer.global ? mapFromGlobal(m_pointer.pos) : m_imageRect.topLeft() + m_pointer.pos;
    return true;
}

QRect GmZoomWidget::brushOutlineArea(const QPoint& centre) const
{
    const GmModel* model = GmModel::existingInstance();
    const QPointF axes = axisScale();
    // Widget pixels per working pixel along the larger axis; zoom 2 with resolution 3 gives 6, and
    // a brush size of 10 then has a radius of 30.
    const double scale = std::max(axes.x(), axes.y()) * (model ? model->resolution() : 1);
    const double radius = BrushingTool::brushSize() * scale / 2.0;
    // The footprint reaches a working pixel beyond the radius, the marker 12 widget pixels.
    const int reach = int(std::ceil(std::max(radius + scale + 12.0, 8.0)));
    return QRect(centre - QPoint(reach, reach), centre + QPoint(reach, reach));
}

void GmZoomWidget::updateBrushOutline()
{
    const GmTool* tool = GmTool::currentTool();
    const QRect old = m_brushOutlineRect;
    QPoint centre;
    if (brushOutlineDue(&centre)) {
        const Qt::CursorShape shape = tool->cursor().shape();
        // A pixmap cursor such as brushCursor has a different shape, so the tool's own cursor
        // comes back once the pointer is over the canvas.
        if (cursor().shape() != shape)
            setCursor(QCursor(shape));
        const QRect area = brushOutlineArea(centre);
        // Overlapping old and new areas are merged into one update; disjoint ones are updated
        // separately so the space between is not repainted.
        if (!old.isValid() || old == area)
            update(area);
        else if (old.intersects(area))
            update(old.united(area));
        else {
            update(old);
            update(area);
        }
        m_brushOutlineRect = area;
    } else if (old.isValid()) {
        update(old);
        // An invalid rect marks that no outline is drawn; paintBrushOutline checks it.
        m_brushOutlineRect = QRect(-1, -1, -1, -1);
    }
    // With the pointer gone, a brush tool shows the four-stroke cursor in its outline colour.
    if (!m_pointer.known && tool && tool->usesBrush())
        setCursor(brushCursor(tool->outlineColour()));
}

void GmZoomWidget::showBrushPreviewAt(const QPoint& pos)
{
    // The position is relative to the image's origin, as brushOutlineDue adds
    // m_imageRect.topLeft(); handleMouse clears the flag on the next mouse event.
    m_brushPreview = pos;
    m_brushPreviewShown = true;
    updateBrushOutline();
}

const QImage& GmZoomWidget::brushFootprint(const ImagePointF& point, int diameter, QPoint* offset) const
{
    const GmModel* model = GmModel::existingInstance();
    const double divisor = model ? model->resolution() : 1;
    // Split the point in working pixels into a whole pixel and its phase within that pixel.
    const QPointF working = point / divisor;
    const QPointF whole(std::floor(working.x()), std::floor(working.y()));
    const QPointF phase = working - whole;
    // Room for the brush plus a margin, widened by about the square root of two: a diameter of 20
    // gives round(23 × 1.414) = 33.
    const int side = int(std::lround((diameter + 3) * 1.414));
    // The cached image only grows; a new one forces a redraw by resetting the remembered diameter.
    if (m_footprint.isNull() || m_footprint.width() < side) {
        m_footprint = QImage(side, side, QImage::Format_Mono);
        m_footprintDiameter = -1;
    }
    const int half = m_footprint.width() / 2;
    // The cached footprint is kept while the diameter and the phase stay the same.
    if (diameter != m_footprintDiameter || phase != m_footprintPhase) {
        // The stroke's own rasteriser, at the same position within a pixel: the same pixels.
        m_footprint.fill(0);
        const QPointF local = phase + QPointF(half, half);
        Brushing::paintLine(m_footprint, local, local, diameter);
        m_footprintDiameter = diameter;
        m_footprintPhase = phase;
    }
    *offset = QPoint(int(whole.x()) - half, int(whole.y()) - half);
    return m_footprint;
}

// --- model slots -----------------------------------------------------------------------------

void GmZoomWidget::imageChangedSlot()
{
    // A hidden widget keeps the change pending; showEvent does the fit.
    if (isVisible()) {
        m_imageChangePending = false;
        fitImage();
    } else {
        m_imageChangePending = true;
    }
}

void GmZoomWidget::rectDirtySlot(const ImageRectF& rect, DirtyHint hint, PatchPreviewWanted preview)
{
    if (preview == ClearPatchPreview)
        clearPatchPreview();
    // Outlines and handles are drawn beyond the rect itself, so 2 or 4.5 widget pixels are added
    // around it.
    const double margin = hint == DirtyHintOutline ? 2.0 : hint == DirtyHintHandles ? 4.5 : 0.0;
    const QRect area = widgetRect(rect, margin);
    // An empty area, such as the one widgetRect returns for non-finite edges, is not updated.
    if (!area.isEmpty())
        update(area);
}

void GmZoomWidget::toolChangedSlot(const GmTool* tool)
{
    setCursor(tool ? tool->cursor() : QCursor(Qt::ArrowCursor));
    // The whole widget is repainted because overlays such as arrow targets take their display
    // state from the tool.
    update();
}

void GmZoomWidget::cursorChangedSlot(const QCursor* cursor)
{
    // A null cursor leaves the current cursor but still refreshes the outline.
    if (cursor)
        setCursor(*cursor);
    updateBrushOutline();
}

void GmZoomWidget::viewTabChangedSlot(ImageView::ViewTab tab)
{
    // Any tab other than the three listed maps to NoView.
    const int mode = tab == ImageView::Source ? SourceView
                     : tab == ImageView::Workspace ? WorkspaceView
                     : tab == ImageView::CutOut ? CutoutView
                                                : NoView;
    // An unchanged mode returns without touching the cursor or repainting.
    if (mode == m_viewMode)
        return;
    m_viewMode = mode;
    const GmTool* tool = GmTool::currentTool();
    // The tool's cursor is used only when its usableViewTabs bits include this tab.
    setCursor(tool && (tool->usableViewTabs() & tab) ? tool->cursor() : QCursor(Qt::ArrowCursor));
    update();
}

void GmZoomWidget::resolutionChangedSlot(int, int) {}

void GmZoomWidget::patchPreviewAvailableSlot(const GmRegion* patch)
{
    // A null patch, a patch without a shape or pixel state, or one without a mask leaves any
    // current preview as it is.
    if (!patch)
        return;
    const PixelState* state = patch->shape() ? patch->shape()->pixelState() : nullptr;
    if (!state || !state->hasMask())
        return;
    m_previewPatch = const_cast<GmRegion*>(patch);
    // A copy with its own table: the mask's value 1 becomes a set bit of the bitmap, and the
    // patch's mask is left as it was.
    QImage mask = state->mask();
    // At least two table entries are needed for indices 0 and 1 to be set.
    mask.setColorCount(std::max(mask.colorCount(), 2));
    mask.setColor(0, qRgb(255, 255, 255));
    mask.setColor(1, qRgb(0, 0, 0));
    QRegion region(QBitmap::fromImage(mask.convertToFormat(QImage::Format_MonoLSB, Qt::ThresholdDither)));
    // The mask and its offset are in working pixels; the preview is kept in image pixels.
    const GmModel* model = GmModel::existingInstance();
    const int divisor = model ? model->resolution() : 1;
    // Example: with divisor 2, working pixel (3, 4) becomes the image square from (6, 8) to (8,
    // 10), and a mask offset of (10, 5) moves it by (20, 10).
    if (divisor > 1)
        region = QTransform::fromScale(divisor, divisor).map(region);
    region.translate(state->offset() * divisor);
    m_previewRegion = region;
    // Repaints the preview's bounds, mapped into widget coordinates.
    update(widgetRect(m_previewRegion.boundingRect()));
}

void GmZoomWidget::clearPatchPreview()
{
    GmModel* model = GmModel::existingInstance();
    // Without a model nothing is cleared.
    if (!model)
        return;
    if (m_previewPatch) {
        // Repaints the patch's bounds before the pointer to it is dropped.
        rectDirtySlot(m_previewPatch->shape()->boundingRect());
        m_previewPatch = nullptr;
        model->clearTestRenderRect();
    }
    // The region is repainted and emptied on its own, as it can remain after the patch pointer is
    // null.
    if (!m_previewRegion.isEmpty()) {
        update(widgetRect(m_previewRegion.boundingRect()));
        m_previewRegion = QRegion();
        model->clearTestRenderRect();
    }
}

void GmZoomWidget::hintOpacityChangedSlot()
{
    update();
}

void GmZoomWidget::showOriginalSlot()
{
    update();
}

void GmZoomWidget::changeBackgroundColourSlot()
{
    const QColor colour = Prompt::getColor(m_backgroundColour, this, QString());
    // An invalid colour leaves the background as it is.
    if (colour.isValid())
        setBackgroundColour(colour);
}

void GmZoomWidget::setBackgroundColour(const QColor& colour)
{
    // The same colour returns early, so no style sheet is set and nothing is repainted.
    if (colour == m_backgroundColour)
        return;
    m_backgroundColour = colour;
    setStyleSheet(QStringLiteral("background-color: ") + colour.name() + QStringLiteral(" ;"));
    update();
}

// --- input -----------------------------------------------------------------------------------

void GmZoomWidget::handleMouse(QMouseEvent* event)
{
    // The pointer is stored relative to the image's origin; any mouse event also ends the slider
    // preview.
    m_pointer.pos = event->pos() - m_imageRect.topLeft();
    m_pointer.known = true;
    m_pointer.global = false;
    m_brushPreviewShown = false;
    updateBrushOutline();

    const bool press = event->type() == QEvent::MouseButtonPress;
    const bool leftRelease = event->type() == QEvent::MouseButtonRelease && event->button() == Qt::LeftButton;
    // A new press or double-click starts fresh; a left release after endHeldPressSlot is
    // swallowed, since the tool already got the synthetic release.
    if (press || event->type() == QEvent::MouseButtonDblClick) {
        m_pressEnded = false;
    } else if (leftRelease && m_pressEnded) {
        // That press was ended already, when a wait took the input.
        m_pressEnded = false;
        return;
    }
    GmTool* tool = GmTool::currentTool();
    // Only a press beeps, so moves over an unusable tool stay silent.
    if (!tool || !tool->isAvailable() || !tool->isUsableInCurrentTab()) {
        if (press)
            QApplication::beep();
        return;
    }
    tool->trackButtons(event);
    // The held press is recorded before dispatch, so a wait that starts inside the tool's handler
    // can end the press at this position.
    followHeldPress(tool, event);
    if (press && tool->clearsPreviewOnPress())
        clearPatchPreview();
    // Widget coordinates to image coordinates, through the image's origin and the per-axis scale.
    const ImagePointF point = imagePoint(event->localPos());
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        tool->mousePressed(point, event);
        break;
    case QEvent::MouseMove:
        tool->mouseMoved(point, event);
        break;
    case QEvent::MouseButtonRelease:
        tool->mouseReleased(point, event);
        break;
    case QEvent::MouseButtonDblClick:
        tool->mouseDoubleClicked(point, event);
        break;
    default:
        break;
    }
}

void GmZoomWidget::followHeldPress(GmTool* tool, const QMouseEvent* event)
{
    // Records the last position of a left-button gesture for the tool that began it.
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        if (event->button() == Qt::LeftButton)
            m_heldPress.tool = tool;
        break;
    case QEvent::MouseMove:
        // Moves without the left button held are not recorded.
        if (!(event->buttons() & Qt::LeftButton))
            return;
        break;
    case QEvent::MouseButtonRelease:
        if (event->button() == Qt::LeftButton)
            m_heldPress.tool = nullptr;
        return;
    default:
        return;
    }
    // If the tool changed during the press, its positions are not recorded for the new tool.
    if (m_heldPress.tool != tool)
        return;
    m_heldPress.localPos = event->localPos();
    m_heldPress.windowPos = event->windowPos();
    m_heldPress.screenPos = event->screenPos();
    m_heldPress.modifiers = event->modifiers();
}

void GmZoomWidget::endHeldPressSlot()
{
    GmTool* tool = m_heldPress.tool;
    // Nothing is synthesised when there is no held press, the tool is no longer current, or it
    // reports a button state of 0.
    if (!tool || tool != GmTool::currentTool() || tool->buttonState() == 0) {
        m_heldPress.tool = nullptr;
        return;
    }
    QMouseEvent release(QEvent::MouseButtonRelease, m_heldPress.localPos, m_heldPress.windowPos,
                        m_heldPress.screenPos, Qt::LeftButton, Qt::NoButton, m_heldPress.modifiers);
    // The synthetic release goes through the normal path at the last recorded position and
    // modifiers.
    handleMouse(&release);
    m_heldPress.tool = nullptr;
    // Set only after handleMouse returns, so the synthetic release itself is not swallowed; the
    // real release that follows is.
    m_pressEnded = true;
}

void GmZoomWidget::mousePressEvent(QMouseEvent* event)
{
    handleMouse(event);
}

void GmZoomWidget::mouseMoveEvent(QMouseEvent* event)
{
    handleMouse(event);
}

void GmZoomWidget::mouseReleaseEvent(QMouseEvent* event)
{
    handleMouse(event);
}

void GmZoomWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    handleMouse(event);
}

void GmZoomWidget::tabletEvent(QTabletEvent* event)
{
    const KsAppPreferences* preferences = KsAppPreferences::instance();
    // Without preferences, pressure is used.
    const bool wanted = preferences ? preferences->useTabletPressure() : true;
    const GmTool* tool = GmTool::currentTool();
    // Only a pen's pressure, and only for brush tools, is recorded.
    if (wanted && tool && tool->usesBrush() && event->pointerType() == QTabletEvent::Pen) {
        const double pressure = event->pressure();
        if (pressure != g_tabletPressure) {
            g_tabletPressure = pressure;
            // A zero pressure, as when the pen lifts, updates the value without marking pressure
            // as in effect.
            if (pressure != 0.0)
                g_tabletPressureInEffect = true;
        }
    }
    // The mouse events made from the pen event carry the stroke.
    event->ignore();
}

void GmZoomWidget::contextMenuEvent(QContextMenuEvent* event)
{
    GmModel* model = GmModel::existingInstance();
    // Only the workspace view with an image has a context menu; elsewhere the event is left
    // unaccepted.
    if (!model || !model->source() || m_viewMode != WorkspaceView)
        return;
    event->accept();
    // Emitted before the menu opens, so a target under the click is active before a command is
    // chosen.
    emit activateArrowTargetAt(imagePoint(event->pos()));
    const ShowActions show = g_showActionsHook ? g_showActionsHook() : ShowActions();
    // Without a parent the menu keeps the application's look, not the canvas's background.
    QMenu menu;
    // Three menus: one for an active patch, one for an active forced edge, otherwise the image
    // menu from the hook.
    if (model->activeRegion()) {
        menu.addAction(model->autoFillPatchWithKeepAction());
        menu.addAction(model->autoFillPatchWithDeleteAction());
        menu.addAction(model->previewPatchAction());
        menu.addSeparator();
        menu.addAction(model->deletePatchAction());
        menu.addAction(model->clearMaskInPatchAction());
        menu.addAction(model->protectPatchAction());
        if (show.patchProperties || show.colourWorkspace)
            menu.addSeparator();
        if (show.patchProperties)
            menu.addAction(show.patchProperties);
        if (show.colourWorkspace)
            menu.addAction(show.colourWorkspace);
        // exec blocks until the menu closes and its command has run.
        menu.exec(event->globalPos());
        // The menu's command may have deleted the patch, or made another one active.
        GmModel* after = GmModel::existingInstance();
        if (after && after->activeRegion())
            after->emitActiveRegionReady();
        return;
    }
    if (model->activeForcedEdge()) {
        menu.addAction(model->deleteForcedEdgeAction());
        menu.exec(event->globalPos());
        return;
    }
    const QList<QAction*> actions = g_imageMenuActionsHook ? g_imageMenuActionsHook() : QList<QAction*>();
    for (QAction* action : actions) {
        // Null actions from the hook are skipped.
        if (action)
            menu.addAction(action);
    }
    if (show.colourWorkspace) {
        menu.addSeparator();
        menu.addAction(show.colourWorkspace);
    }
    // An empty menu is not shown, though the event stays accepted.
    if (!menu.isEmpty())
        menu.exec(event->globalPos());
}

void GmZoomWidget::dragEnterEvent(QDragEnterEvent* event)
{
    const QMimeData* data = event->mimeData();
    // URLs, images and text are accepted; the main window is raised so the drop target can be
    // seen.
    if (data && (data->hasUrls() || data->hasImage() || data->hasText())) {
        event->acceptProposedAction();
        if (QWidget* window = CommandHooks::mainWindow())
            window->raise();
    }
}

void GmZoomWidget::dragMoveEvent(QDragMoveEvent* event)
{
    // Every move is accepted; the choice is made at enter and at drop.
    event->accept();
}

void GmZoomWidget::dropEvent(QDropEvent* event)
{
    // Without a sink hook the drop is refused.
    if (g_dropSinkHook)
        g_dropSinkHook(event);
    else
        event->ignore();
}

// --- painting --------------------------------------------------------------------------------

void GmZoomWidget::paintEvent(QPaintEvent* event)
{
    if (m_viewMode == NoView)
        return;
    QPainter painter(this);
    const QRegion& region = event->region();
    const QBrush window = palette().brush(QPalette::Window);
    GmModel* model = GmModel::existingInstance();
    // Without an image the whole exposed region takes the window brush, with the wash on top.
    if (!model || !model->source() || m_imageRect.isNull()) {
        for (const QRect& r : region)
            painter.fillRect(r, window);
        paintWash(painter, region);
        return;
    }
    // Only the part outside the image rect is filled here; the image layer covers the rest.
    for (const QRect& r : region.subtracted(m_imageRect))
        painter.fillRect(r, window);

    painter.save();
    painter.translate(m_imageRect.topLeft());
    const QPointF scale = axisScale();
    painter.scale(scale.x(), scale.y());
    // Example: zoom 2, image origin (100, 50) and exposed rect (120, 60, 40, 20) give the
    // image-space rect (10, 5, 20, 10).
    const QRect exposedWidget = event->rect().translated(-m_imageRect.topLeft());
    const QRectF exposed(exposedWidget.x() / scale.x(), exposedWidget.y() / scale.y(),
                         exposedWidget.width() / scale.x(), exposedWidget.height() / scale.y());
    paintImageLayer(painter, model, exposed);
    // The cut-out view shows only arrow targets in their editing state and the zoom rectangle; in
    // the workspace each later layer is drawn over the earlier ones.
    if (m_viewMode == CutoutView) {
        paintArrowTargets(painter, model, exposed);
        paintZoomRect(painter, model, exposed);
    } else if (m_viewMode == WorkspaceView) {
        paintOverlays(painter, model, exposed);
        paintPatchPreview(painter, model, exposed);
        paintArrowTargets(painter, model, exposed);
        paintForcedEdges(painter, model, exposed);
        paintBrushings(painter, model, exposed);
        paintBrushOutline(painter, model);
        paintZoomRect(painter, model, exposed);
        paintPreviewRect(painter, model, exposed);
    }
    // Restored before the wash, so the wash covers the region in widget coordinates.
    painter.restore();
    paintWash(painter, region);
}

void GmZoomWidget::paintBrushings(QPainter& painter, GmModel* model, const QRectF& exposed)
{
    if (model->brushings().isEmpty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    // The strokes in progress, half transparent over the marks they will change.
    painter.setPen(QColor(0, 0, 0, 128));
    for (GmBrushing* brushing : model->brushings()) {
        if (brushing && brushing->brushing())
            brushing->brushing()->draw(&painter, Shape::DrawPlain, exposed, 5.0 / m_zoom);
    }
    painter.restore();
}

void GmZoomWidget::paintBrushOutline(QPainter& painter, GmModel* model)
{
    QPoint centre;
    // Needs both a recorded outline rect and an outline still due now.
    if (!m_brushOutlineRect.isValid() || !brushOutlineDue(&centre))
        return;
    const GmTool* tool = GmTool::currentTool();
    const int divisor = model->resolution();
    // Widget pixels per working pixel at the plain zoom, compared with footprintScale.
    const double scale = m_zoom * divisor;
    const int diameter = BrushingTool::brushSize();
    const ImagePointF point = imagePoint(centre);
    const KsSourceImage* source = model->source();
    QColor colour = tool->outlineColour();
    painter.save();
    // The outline is cut off at the image's edge.
    painter.setClipRect(QRectF(0, 0, source->width(), source->height()), Qt::IntersectClip);
    if (scale >= footprintScale) {
        QPoint offset;
        QImage& footprint = const_cast<QImage&>(brushFootprint(point, diameter, &offset));
        const int half = footprint.width() / 2;
        const int reach = diameter / 2 + 2;
        // Only the middle that the brush can set is drawn: diameter 20 in a 33-pixel footprint
        // gives half 16, reach 12, the part (4, 4, 25, 25).
        const QRect part = QRect(half - reach, half - reach, 2 * reach + 1, 2 * reach + 1) & footprint.rect();
        QColor tint = colour;
        tint.setAlpha(footprintAlpha);
        // The cached image gets a transparent index 0 and the tinted index 1 each time, which is
        // why the const reference is cast away.
        footprint.setColorTable({qRgba(0, 0, 0, 0), tint.rgba()});
        painter.setRenderHint(QPainter::Antialiasing, false);
        // Working pixels times the divisor give image coordinates, so each footprint pixel covers
        // a divisor-sized square of image pixels.
        painter.drawImage(QRectF((offset.x() + part.x()) * double(divisor), (offset.y() + part.y()) * double(divisor),
                                 part.width() * double(divisor), part.height() * double(divisor)),
                          footprint, part);
    }
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(Qt::NoBrush);
    // One widget pixel, along the axis drawn larger where the image is too thin for its zoom.
    const QPointF axes = axisScale();
    // One widget pixel in image units along the larger scale.
    const double u = 1.0 / std::max(axes.x(), axes.y());
    // Radius in image pixels.
    const double radius = diameter * divisor / 2.0;
    const GmRegion* patch = model->activeRegion();
    colour.setAlpha(255);
    if (patch && patch->shape() && patch->shape()->contains(point)) {
        // Inside the active patch: a square, so that the brush reads as working in the patch.
        const double h = std::max(radius, 4.0 * u);
        const auto square = [&point](double half) {
            return QRectF(point.x() - half, point.y() - half, 2 * half, 2 * half);
        };
        painter.setPen(cosmeticPen(Qt::white));
        painter.drawRect(square(h + 4.0 * u));
        if (h > 4.0 * u)
            painter.drawRect(square(h - 4.0 * u));
        painter.setPen(cosmeticPen(colour));
        painter.drawRect(square(h));
    } else {
        painter.setPen(cosmeticPen(Qt::white));
        // Sixteen white ticks every 22.5 degrees from the brush's edge, alternately 8 and 4 widget
        // pixels long.
        for (int k = 0; k < 16; ++k) {
            const double angle = k * M_PI / 8.0;
            const QPointF direction(std::cos(angle), std::sin(angle));
            const double length = (k % 2 == 0 ? 8.0 : 4.0) * u;
            painter.drawLine(point + direction * radius, point + direction * (radius + length));
        }
    }
    painter.restore();
}

void GmZoomWidget::paintImageLayer(QPainter& painter, GmModel* model, const QRectF& exposed)
{
    KsSourceImage* source = model->source();
    const QRectF image(0, 0, source->width(), source->height());
    const QRectF area = exposed & image;
    if (area.isEmpty())
        return;
    // The exposed area grown to whole image pixels, so the background under partly shown pixels is
    // filled.
    const QRectF pixels = scaledBy(coveringPixels(area, 1, image.size().toSize()), 1);
    painter.save();
    // The last working pixel may reach past the image's edge.
    painter.setClipRect(image, Qt::IntersectClip);
    switch (m_viewMode) {
    case SourceView:
        drawCovering(painter, source->pixmap(), 1, area);
        break;
    case WorkspaceView:
        // Filled in image coordinates, a pattern stays with the image as it is zoomed and
        // scrolled.
        fillBackground(painter, pixels);
        // The working image is smaller than the source by the resolution, and drawCovering scales
        // it back up.
        drawCovering(painter, source->workingPixmap(), model->resolution(), area);
        break;
    case CutoutView:
        fillBackground(painter, pixels);
        // Without an output only the background shows.
        if (KsSourceImage* output = model->output())
            drawCovering(painter, output->pixmap(), 1, area);
        break;
    default:
        break;
    }
    painter.restore();
}

void GmZoomWidget::paintOverlays(QPainter& painter, GmModel* model, const QRectF& exposed)
{
    KsSourceImage* source = model->source();
    const QRectF image(0, 0, source->width(), source->height());
    const QRectF area = exposed & image;
    if (area.isEmpty())
        return;
    const int divisor = model->resolution();
    const QSize workingSize = source->workingImage().size();
    const GmStatusArray* status = model->statusArray();
    painter.save();
    painter.setClipRect(image, Qt::IntersectClip);
    // During a change of resolution the status image may still have the old divisor's size.
    if (const QImage* statusImage = status->statusImage()) {
        if (statusImage->size() == workingSize)
            drawCovering(painter, *statusImage, divisor, area);
    }
    // The highlight is drawn only when the hook exists and reports it shown.
    if (g_colourHighlightShownHook && g_colourHighlightShownHook()) {
        if (const QImage* highlight = status->highlightImage()) {
            if (highlight->size() == workingSize)
                drawCovering(painter, *highlight, divisor, area);
        }
    }
    painter.restore();

    const ViewOptions* options = ViewOptions::instance();
    const QCheckBox* showEdges = options ? options->showEdgesBox() : nullptr;
    if (showEdges && showEdges->isChecked()) {
        // The edges the brushes follow: a patch's own analysis only while it is switched on.
        const GmRegion* patch = model->activeRegion();
        // The patch's own segmentation is used only when its box is checked and it has one;
        // otherwise the model's.
        const bool patchOwn = patch && patch->segmentation().isChecked() && patch->hasOwnSegmentation();
        const SegmentationStuff* segmentation = patchOwn ? &patch->segmentation() : model->segmentation();
        if (const Shape* edges = segmentation ? segmentation->edgeOutline() : nullptr) {
            painter.save();
            painter.setRenderHint(QPainter::Antialiasing, false);
            painter.setPen(cosmeticPen(Qt::blue));
            painter.setBrush(Qt::NoBrush);
            edges->drawOutlines(&painter, exposed);
            painter.restore();
        }
    }
}

void GmZoomWidget::paintPatchPreview(QPainter& painter, GmModel* model, const QRectF& exposed)
{
    // A preview needs the model's test render rect, a region and the patch itself.
    if (!model->testRenderRect() || m_previewRegion.isEmpty() || !m_previewPatch)
        return;
    const QRectF bounds = m_previewPatch->shape()->boundingRect();
    if (!bounds.intersects(exposed))
        return;
    KsSourceImage* output = model->output();
    const QRectF area = exposed & QRectF(m_previewRegion.boundingRect());
    if (!output || area.isEmpty())
        return;
    painter.save();
    // Clipping to the region shows the output only inside the patch's mask.
    painter.setClipRegion(m_previewRegion, Qt::IntersectClip);
    painter.setPen(cosmeticPen(Qt::white));
    fillBackground(painter, area);
    drawCovering(painter, output->pixmap(), 1, area);
    painter.restore();
}

void GmZoomWidget::paintArrowTargets(QPainter& painter, GmModel* model, const QRectF& exposed)
{
    const QList<ArrowTarget*> targets = model->arrowTargets();
    if (targets.isEmpty())
        return;
    const GmTool* tool = GmTool::currentTool();
    const double handleLength = 5.0 / m_zoom;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(Qt::NoBrush);
    for (ArrowTarget* target : targets) {
        // Without a tool, targets draw in the normal state.
        const int state = tool ? tool->arrowTargetDisplayState(target) : Shape::DrawNormal;
        // Outside the workspace only targets in their editing state are drawn.
        if (m_viewMode != WorkspaceView && state != Shape::DrawEditing)
            continue;
        painter.setPen(cosmeticPen(target->outlineColour()));
        target->shape()->draw(&painter, state, exposed, handleLength);
    }
    painter.restore();
}

void GmZoomWidget::paintForcedEdges(QPainter& painter, GmModel* model, const QRectF& exposed)
{
    const QList<ForcedEdge*>& edges = model->forcedEdges();
    if (exposed.isEmpty() || edges.isEmpty())
        return;
    QColor colour = namedColour(KsAppPreferences::PatchOrForcedEdgeColor, Qt::darkYellow);
    const QImage* status = model->statusArray()->statusImage();
    // The opacity follows the alpha of the status image's first colour, never below 30, or 128
    // without a status table.
    colour.setAlpha(status && status->colorCount() > 0 ? std::max(30, qAlpha(status->color(0))) : 128);
    painter.save();
    painter.setBrush(Qt::NoBrush);
    for (ForcedEdge* edge : edges) {
        const QPolygonF& line = edge->polygon().vertices();
        const double width = edge->width();
        // Lines are skipped when their bounds, grown by the width, miss the exposed area.
        if (line.isEmpty() || !line.boundingRect().adjusted(-width, -width, width, width).intersects(exposed))
            continue;
        // The band the cut-out blends across: the line at its feather width, in image pixels.
        QPen pen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        // A width of zero or less draws a one-pixel hairline.
        pen.setCosmetic(width <= 0);
        painter.setPen(pen);
        // A single vertex is drawn as a point.
        if (line.size() == 1)
            painter.drawPoint(line.first());
        else
            painter.drawPolyline(line);
    }
    painter.restore();
}

void GmZoomWidget::paintZoomRect(QPainter& painter, GmModel* model, const QRectF& exposed)
{
    const ks::Rectangle* band = model->zoomRect();
    if (!band)
        return;
    const QRectF r = band->rect().normalized();
    // Grown by one image pixel so that the antialiased edge is included in the test.
    if (!r.adjusted(-1, -1, 1, 1).intersects(exposed))
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(cosmeticPen(Qt::white));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(r);
    painter.restore();
}

void GmZoomWidget::paintPreviewRect(QPainter& painter, GmModel* model, const QRectF& exposed)
{
    const ks::Rectangle* band = model->testRenderRect();
    // While a patch preview is shown it takes the place of this rectangle.
    if (!band || (m_previewPatch && !m_previewRegion.isEmpty()))
        return;
    const QRectF bounds = band->rect().normalized();
    if (!bounds.adjusted(-1, -1, 1, 1).intersects(exposed))
        return;
    painter.save();
    painter.setPen(cosmeticPen(Qt::white));
    const QRectF area = bounds & exposed;
    KsSourceImage* output = model->output();
    if (!area.isEmpty() && output) {
        painter.save();
        // The output is shown inside the rectangle's bounds over the background, then framed in
        // white.
        painter.setClipRect(bounds, Qt::IntersectClip);
        fillBackground(painter, area);
        drawCovering(painter, output->pixmap(), 1, area);
        painter.restore();
    }
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(bounds);
    painter.restore();
}

void GmZoomWidget::paintWash(QPainter& painter, const QRegion& region)
{
    if (!g_washAction || !g_washAction->isChecked())
        return;
    // The wash is drawn in widget coordinates, whatever transform the painter had.
    painter.resetTransform();
    // Every paint moves the intensity, so the wash pulses only as repaints come; from 255 with
    // step 15 it clamps at 255, turns to −15, and falls 240, 225 … 0 before rising again.
    g_washIntensity += g_washStep;
    if (g_washIntensity >= 255) {
        g_washIntensity = 255;
        g_washStep = -std::abs(g_washStep);
    } else if (g_washIntensity <= 0) {
        g_washIntensity = 0;
        g_washStep = std::abs(g_washStep);
    }
    // A translucent tint with equal red and green and no blue, over each rect of the region.
    const QColor tint(g_washIntensity, g_washIntensity, 0, 70);
    for (const QRect& r : region)
        painter.fillRect(r, tint);
}
