// The brushes, the clean tool and the brush outline through the canvas over a photograph (or a
// two-colour image built here) opened through the model and the engine, at workspace divisors
// 1 and 2.

#include "canvas/GmZoomWidget.h"
#include "canvas/ImageView.h"
#include "canvas/KsWorkspace.h"
#include "document/GmAction.h"
#include "document/NamedImage.h"
#include "document/RectRegion.h"
#include "engine/CommandHooks.h"
#include "engine/DvCmdSetStatus.h"
#include "tools/BrushingTool.h"
#include "tools/CleanTool.h"
#include "tools/DeleteExactTool.h"
#include "tools/KeepExactTool.h"
#include "tools/KeepLocalTool.h"
#include "tools/NoTool.h"

#include "EngineDocument.h"
#include "ShownView.h"
#include "WidgetInput.h"

#include <QPainter>
#include <QScrollBar>
#include <QSlider>
#include <QUrl>

namespace {

// Widget pixels per image pixel in every BrushPhotoTest case; widgetPoint assumes SetUp has set
// the canvas to this zoom.
constexpr int zoom = 2;

// Fixture parameterised by the workspace divisor. It shows an ImageView, creates one of each tool
// the cases use and collects tip texts. TearDown destroys the tools before the view and the
// document.
class BrushPhotoTest : public testsupport::EngineDocument, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override
    {
        EngineDocument::SetUp();
        m_view = std::make_unique<ImageView>();
        m_noTool = std::make_unique<NoTool>();
        m_keep = std::make_unique<KeepExactTool>();
        m_delete = std::make_unique<DeleteExactTool>();
        m_clean = std::make_unique<CleanTool>();
        // Tips are collected into m_tips so the cases can check what the user was told; TearDown
        // clears the hook before the fixture it captures goes.
        CommandHooks::setTipHook([this](const QString& text, bool) { m_tips.append(text); });
        ASSERT_TRUE(testsupport::showWithViewport(*m_view, QSize(900, 700)));
        openDocument();
        // strokePixels rasterises with size 7 as well, so the two sizes must stay equal.
        BrushingTool::setBrushSize(7);
        canvas()->setZoom(true, zoom);
        testsupport::settle();
    }
    void TearDown() override
    {
        CommandHooks::setTipHook(nullptr);
        m_clean.reset();
        m_delete.reset();
        m_keep.reset();
        m_noTool.reset();
        m_view.reset();
        EngineDocument::TearDown();
    }
    // The document the cases work on.
    virtual void openDocument() { open(GetParam()); }

    GmZoomWidget* canvas() const { return m_view->canvas(); }
    QPoint widgetPoint(QPointF imagePoint) const
    {
        // E.g. image point (40, 40) at zoom 2 lies 80, 80 widget pixels from the image's top-left
        // corner in the canvas; toPoint rounds fractional results.
        return canvas()->imageRect().topLeft() + (imagePoint * zoom).toPoint();
    }
    // One press, one move straight to the end and one release, so the stroke is a single segment;
    // the engine must be idle before the case reads the status.
    void drag(QPointF from, QPointF to)
    {
        testsupport::mousePress(canvas(), widgetPoint(from));
        testsupport::mouseMove(canvas(), widgetPoint(to));
        testsupport::mouseRelease(canvas(), widgetPoint(to));
        ASSERT_TRUE(idle());
    }
    // The working pixels a stroke between the points covers.
    QImage strokePixels(QPointF from, QPointF to) const
    {
        // Rasterises the same segment at the same size 7 away from the canvas; the cases treat
        // pixel index 1 in the copy as covered.
        auto reference = stroke(from, to, 7);
        return *reference;
    }
    // Sets the mask class (the low four bits) of working pixels, keeping their other bits.
    static void setClass(QImage& status, const QRect& pixels, int maskClass)
    {
        // Bounds run inclusive of bottom() and right(). E.g. byte 0x31 with class 2 becomes 0x32.
        for (int y = pixels.top(); y <= pixels.bottom(); ++y)
            for (int x = pixels.left(); x <= pixels.right(); ++x) {
                uchar& byte = status.scanLine(y)[x];
                byte = uchar((byte & ~15) | maskClass);
            }
    }
    QByteArray classBytes() const
    {
        // One class byte per working pixel in row order, so snapshots compare classes while the
        // upper bits may change.
        QByteArray bytes = statusBytes();
        for (char& b : bytes)
            b = char(b & 15);
        return bytes;
    }
    // Row-order indexing: in a status 100 pixels wide, point (3, 2) is byte 203.
    int classAt(const QByteArray& classes, QPoint p) const { return classes.at(p.y() * status().width() + p.x()); }

    std::unique_ptr<ImageView> m_view;
    std::unique_ptr<NoTool> m_noTool;
    std::unique_ptr<KeepExactTool> m_keep;
    std::unique_ptr<DeleteExactTool> m_delete;
    std::unique_ptr<CleanTool> m_clean;
    QStringList m_tips;
};

// A 400 x 300 image, pure red on the left half and pure blue on the right.
class RedBlueBrushTest : public BrushPhotoTest {
protected:
    // KeepLocalTool is created after the base set-up has opened the document, and destroyed before
    // the base tear-down.
    void SetUp() override
    {
        BrushPhotoTest::SetUp();
        m_keepLocal = std::make_unique<KeepLocalTool>();
    }
    void TearDown() override
    {
        m_keepLocal.reset();
        BrushPhotoTest::TearDown();
    }
    void openDocument() override
    {
        // Filled blue, then the left 200 columns are painted red, so x 0 to 199 is red and 200 to
        // 399 blue.
        QImage image(400, 300, QImage::Format_ARGB32);
        image.fill(QColor(0, 0, 255));
        QPainter(&image).fillRect(0, 0, 200, 300, QColor(255, 0, 0));
        // The divisor parameter goes with the source, as open does for the photograph.
        openSource(new KsSourceImage(NamedImage(image, QUrl())), GetParam());
    }

    std::unique_ptr<KeepLocalTool> m_keepLocal;
};

// The thinnest brushes on the photograph at divisor 1, through the canvas at a zoom (widget
// pixels per image pixel): 1 (100 %) and 8 (800 %).
class ThinBrushTest : public testsupport::EngineDocument, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override
    {
        EngineDocument::SetUp();
        m_view = std::make_unique<ImageView>();
        m_noTool = std::make_unique<NoTool>();
        m_keep = std::make_unique<KeepExactTool>();
        ASSERT_TRUE(testsupport::showWithViewport(*m_view, QSize(900, 700)));
        // Divisor 1 lets widgetPixel map image pixels straight to working pixels.
        open(1);
        m_view->canvas()->setZoom(true, GetParam());
        testsupport::settle();
        ASSERT_TRUE(m_keep->installSlot());
    }
    void TearDown() override
    {
        m_keep.reset();
        m_noTool.reset();
        m_view.reset();
        EngineDocument::TearDown();
    }
    // The widget pixel that shows the image pixel, `within` widget pixels into it.
    QPoint widgetPixel(QPoint imagePixel, QPoint within = QPoint()) const
    {
        // E.g. at zoom 8, image pixel (20, 20) with within (7, 7) lies 167, 167 widget pixels from
        // the image's corner.
        return m_view->canvas()->imageRect().topLeft() + imagePixel * GetParam() + within;
    }
    // The places within one image pixel that the pointer can take at this zoom: its corner, the
    // far corner, one between.
    QList<QPoint> placesWithinAPixel() const
    {
        // At zoom 8 the places are (0, 0), (7, 7) and (3, 5); at zoom 1 all three are (0, 0), so
        // the same pixel is hit three times.
        const int last = GetParam() - 1;
        return {QPoint(0, 0), QPoint(last, last), QPoint(last / 2, last - last / 3)};
    }
    QList<QPoint> keepPixels() const
    {
        // Every working pixel of class 2 (Keep), in row order.
        QList<QPoint> marked;
        for (int y = 0; y < status().height(); ++y)
            for (int x = 0; x < status().width(); ++x)
                if ((statusAt(x, y) & 15) == 2)
                    marked.append(QPoint(x, y));
        return marked;
    }

    std::unique_ptr<ImageView> m_view;
    std::unique_ptr<NoTool> m_noTool;
    std::unique_ptr<KeepExactTool> m_keep;
};

} // namespace

// Keeps a stroke, then deletes across it with Keep protected. Each pixel must match the
// rasteriser: 2 inside the first stroke, 4 inside only the second, 1 elsewhere.
TEST_P(BrushPhotoTest, ExactStrokesMarkTheirRasterisedPixelsAndRespectProtection)
{
    ASSERT_TRUE(m_keep->installSlot());
    const QPointF a(40, 40), b(120, 64);
    drag(a, b);
    const QImage keepMask = strokePixels(a, b);
    int marked = 0;
    for (int y = 0; y < status().height(); ++y)
        for (int x = 0; x < status().width(); ++x) {
            const bool inStroke = keepMask.pixelIndex(x, y) == 1;
            ASSERT_EQ(statusAt(x, y) & 15, inStroke ? 2 : 1) << x << "," << y;
            marked += inStroke;
        }
    // More than 50 marked pixels keeps an empty stroke from passing trivially.
    EXPECT_GT(marked, 50);

    ASSERT_TRUE(m_delete->installSlot());
    // With protection on, the delete stroke leaves Keep pixels alone, which is why keepMask is
    // tested first in expected.
    m_delete->protectKeepBox()->setChecked(true);
    // The line at y 52 crosses the first stroke, which runs from y 40 to 64, so protection is
    // exercised.
    const QPointF c(40, 52), d(160, 52);
    drag(c, d);
    const QImage deleteMask = strokePixels(c, d);
    for (int y = 0; y < status().height(); ++y)
        for (int x = 0; x < status().width(); ++x) {
            const int expected = keepMask.pixelIndex(x, y) ? 2 : deleteMask.pixelIndex(x, y) ? 4 : 1;
            ASSERT_EQ(statusAt(x, y) & 15, expected) << x << "," << y;
        }
}

TEST_P(BrushPhotoTest, AStrokeOutsideTheImageOrAbandonedSubmitsNothing)
{
    ASSERT_TRUE(m_keep->installSlot());
    // The counter rises by one for each submitted change; a stroke entirely off the image must not
    // move it.
    const int before = m_thread->changeCounter();
    const QPointF outside(-30, -30);
    drag(outside, outside);
    EXPECT_EQ(m_thread->changeCounter(), before);

    testsupport::mousePress(canvas(), widgetPoint(QPointF(50, 50)));
    testsupport::mouseMove(canvas(), widgetPoint(QPointF(70, 50)));
    // Escape during the drag abandons the stroke, so the release that follows must submit nothing
    // and leave no brushing behind.
    m_keep->escapeKeyPressed();
    testsupport::mouseRelease(canvas(), widgetPoint(QPointF(70, 50)));
    ASSERT_TRUE(idle());
    EXPECT_EQ(m_thread->changeCounter(), before);
    EXPECT_EQ(m_keep->brushing(), nullptr);
    EXPECT_TRUE(m_model->brushings().isEmpty());
}

TEST_P(BrushPhotoTest, AStrokeOutsideTheActivePatchLeavesItActive)
{
    // A patch from (200, 200) to (260, 260), away from every stroke in this case.
    auto* patch = new RectRegion(QPointF(200, 200));
    patch->rectangle().dragCornerTo(QPointF(260, 260));
    patch->rectangle().endDrag();
    m_model->setActiveRegion(patch);
    ASSERT_TRUE(m_keep->installSlot());
    QList<GmRegion*> activeAtSubmission;
    // Records each change of the active region: the stroke is expected to clear the patch and then
    // restore it, giving {nullptr, patch}.
    QObject::connect(m_model, &GmModel::activeRegionChanged, [&](GmRegion* r) { activeAtSubmission.append(r); });
    const int before = m_thread->changeCounter();
    drag(QPointF(40, 40), QPointF(60, 40));
    EXPECT_EQ(m_thread->changeCounter(), before + 1);
    EXPECT_EQ(m_model->activeRegion(), patch);
    EXPECT_EQ(activeAtSubmission, (QList<GmRegion*>{nullptr, patch}));

    // Deactivated in the middle of a stroke (a tool shortcut): the patch comes back, and no
    // later stroke brings back a patch that is gone.
    testsupport::mousePress(canvas(), widgetPoint(QPointF(40, 80)));
    // Pressing the brush already deactivates the patch; switching tools in mid-stroke brings it
    // back.
    EXPECT_EQ(m_model->activeRegion(), nullptr);
    ASSERT_TRUE(m_delete->installSlot());
    EXPECT_EQ(m_model->activeRegion(), patch);
    testsupport::mouseRelease(canvas(), widgetPoint(QPointF(40, 80)));
    ASSERT_TRUE(idle());
    // The abandoned stroke submitted nothing.
    EXPECT_EQ(m_thread->changeCounter(), before + 1);

    ASSERT_TRUE(m_keep->installSlot());
    testsupport::mousePress(canvas(), widgetPoint(QPointF(40, 100)));
    // The patch is deleted in mid-stroke, so the release must not restore a region that is gone.
    m_model->deleteRegion(patch);
    ASSERT_TRUE(idle());
    testsupport::mouseRelease(canvas(), widgetPoint(QPointF(40, 100)));
    ASSERT_TRUE(idle());
    EXPECT_EQ(m_model->activeRegion(), nullptr);
}

TEST_P(BrushPhotoTest, CleanClicksReadTheWorkingPixelAndStayOnTheImage)
{
    ASSERT_TRUE(m_clean->installSlot());
    const int before = m_thread->changeCounter();
    const int w = m_model->source()->width();
    const int h = m_model->source()->height();
    // x = width, y = height and x = -0.5 lie off the image, and a right click is ignored, so none
    // of the four may queue a change.
    m_clean->mousePressed(ImagePointF(w, 10), nullptr);
    m_clean->mousePressed(ImagePointF(10, h), nullptr);
    m_clean->mousePressed(ImagePointF(-0.5, 10), nullptr);
    testsupport::mouseClick(canvas(), widgetPoint(QPointF(30, 30)), Qt::RightButton);
    ASSERT_TRUE(idle());
    EXPECT_EQ(m_thread->changeCounter(), before) << "nothing queued";
    // The last pixel of the image reads the last working pixel.
    m_clean->mousePressed(ImagePointF(w - 0.01, h - 0.01), nullptr);
    ASSERT_TRUE(idle());
    EXPECT_EQ(m_thread->changeCounter(), before + 1);
}

TEST_P(BrushPhotoTest, CleanFillsOnlyUnassignedHolesOfTheClickedMaskOnceAnalysed)
{
    // A Keep square with a two-pixel Unassigned hole and a two-pixel Delete speck in it.
    const QPoint hole(30, 30), speck(48, 46);
    QImage marked = status().copy();
    // A 40 by 40 Keep square at (20, 20); the hole is then set back to 1 and the speck to 4 inside
    // it.
    setClass(marked, QRect(20, 20, 40, 40), 2);
    setClass(marked, QRect(hole, QSize(2, 1)), 1);
    setClass(marked, QRect(speck, QSize(1, 2)), 4);
    submit(new DvCmdSetStatus(m_model, marked));
    ASSERT_EQ(statusAt(hole.x(), hole.y()) & 15, 1);
    ASSERT_EQ(statusAt(speck.x(), speck.y()) & 15, 4);
    ASSERT_TRUE(m_clean->installSlot());
    const int d = GetParam();
    // Multiplying by d keeps the point at working pixel (25, 50) for either divisor, inside the
    // Keep square and away from the hole and the speck; e.g. at d 2 it is image point (51, 101).
    const QPointF onKeep((25 + 0.5) * d, (50 + 0.5) * d);

    // Without an analysis there is nothing to clean by: the user is told, nothing changes.
    QByteArray before = statusBytes();
    testsupport::mouseClick(canvas(), widgetPoint(onKeep));
    ASSERT_TRUE(idle());
    EXPECT_EQ(statusBytes(), before);
    // Exactly one tip, so the refused click was reported once.
    ASSERT_EQ(m_tips.size(), 1);
    EXPECT_TRUE(m_tips.first().startsWith(QStringLiteral("Brushing failed because no segmentation")));

    analyse();
    // Taken after analyse(), so only the clean click's changes are compared.
    before = classBytes();
    testsupport::mouseClick(canvas(), widgetPoint(onKeep));
    ASSERT_TRUE(idle());
    const QByteArray after = classBytes();
    const int w = status().width();
    for (int i = 0; i < after.size(); ++i) {
        const QPoint p(i % w, i / w);
        // Only the two hole pixels may change, and only to 2; every other pixel, the Delete speck
        // included, keeps its class.
        const bool inHole = p == hole || p == hole + QPoint(1, 0);
        ASSERT_EQ(int(after.at(i)), inHole ? 2 : int(before.at(i))) << p.x() << "," << p.y();
    }
    EXPECT_EQ(classAt(after, speck), 4);
    EXPECT_EQ(classAt(after, speck + QPoint(0, 1)), 4);
}

TEST_P(BrushPhotoTest, CleanReadsTheWorkingPixelThePointFallsIn)
{
    // Four 30-pixel quadrants meeting at working pixel corner (50, 50): Delete, Keep / Keep,
    // Blend, each with a two-pixel Unassigned hole in its middle. Only the clicked class's hole
    // is filled, which tells the class the click read.
    const int d = GetParam();
    QImage marked = status().copy();
    const QRect quadrant(0, 0, 30, 30);
    const struct {
        QPoint corner;
        int maskClass;
    } parts[] = {{{20, 20}, 4}, {{50, 20}, 2}, {{20, 50}, 2}, {{50, 50}, 8}};
    for (const auto& part : parts) {
        setClass(marked, quadrant.translated(part.corner), part.maskClass);
        setClass(marked, QRect(part.corner + QPoint(14, 15), QSize(2, 1)), 1);
    }
    submit(new DvCmdSetStatus(m_model, marked));
    analyse();
    ASSERT_TRUE(m_clean->installSlot());
    const auto filledHoles = [&](QPointF imagePoint) {
        const QByteArray before = classBytes();
        // Half an image pixel before the corner: rounding would land in the Blend quadrant.
        m_clean->mousePressed(ImagePointF(imagePoint), nullptr);
        EXPECT_TRUE(idle());
        const QByteArray after = classBytes();
        QList<int> filled;
        for (const auto& part : parts) {
            const QPoint hole = part.corner + QPoint(14, 15);
            // A hole counts as filled only when it was 1 before and now carries its quadrant's
            // class, so holes filled by an earlier click are not counted again.
            if (classAt(before, hole) == 1 && classAt(after, hole) == part.maskClass)
                filled.append(part.maskClass);
        }
        return filled;
    };
    // E.g. 99.5 at d 2 and 49.5 at d 1: just inside the top-left Delete quadrant.
    const double justBefore = 50 * d - 0.5;
    EXPECT_EQ(filledHoles(QPointF(justBefore, justBefore)), QList<int>{4});
    // Exactly at the corner the Blend quadrant (8) is read.
    EXPECT_EQ(filledHoles(QPointF(50 * d, 50 * d)), QList<int>{8});

    // The same through the canvas, a widget pixel before the corner.
    const QByteArray before = classBytes();
    // Image point (50d, 35d): the left edge of the top-right Keep quadrant, in the row of its
    // hole.
    const QPoint widgetCorner = widgetPoint(QPointF(50 * d, 20 * d + 15 * d));
    // One widget pixel to the left lies in the Delete quadrant.
    testsupport::mouseClick(canvas(), widgetCorner - QPoint(1, 0));
    ASSERT_TRUE(idle());
    EXPECT_EQ(classBytes(), before) << "the Delete hole is filled already";
    testsupport::mouseClick(canvas(), widgetCorner);
    ASSERT_TRUE(idle());
    // One click fills both Keep holes, including the one in the other Keep quadrant.
    EXPECT_EQ(classAt(classBytes(), QPoint(64, 35)), 2);
    EXPECT_EQ(classAt(classBytes(), QPoint(34, 65)), 2) << "every Keep hole";
}

TEST_P(BrushPhotoTest, TheOutlineIsTheDabFootprintAndFollowsThePointer)
{
    ASSERT_TRUE(m_keep->installSlot());
    BrushingTool::setBrushSize(9);
    // The footprint is the stroke rasteriser's dab, wherever the point lies within a pixel.
    for (const QPointF p : {QPointF(50, 50), QPointF(50.3, 61.7), QPointF(0.2, 0.9), QPointF(99.5, 40.25)}) {
        Brushing dab(QColor(Qt::green));
        dab.startStroke(p, 9);
        QPoint offset;
        // offset maps dab pixel (x, y) to footprint pixel (x, y) - offset; pixels outside the
        // footprint count as unset.
        const QImage& footprint = canvas()->brushFootprint(p, 9, &offset);
        int set = 0;
        for (int y = 0; y < dab.height(); ++y)
            for (int x = 0; x < dab.width(); ++x) {
                const QPoint local = QPoint(x, y) - offset;
                const int drawn = footprint.rect().contains(local) ? footprint.pixelIndex(local) : 0;
                ASSERT_EQ(drawn, dab.pixelIndex(x, y)) << p.x() << "," << p.y() << " at " << x << "," << y;
                set += drawn;
            }
        // More than 10 set pixels keeps two empty images from matching trivially.
        EXPECT_GT(set, 10);
    }

    // Records what the canvas repaints, so the second move's repaint can be checked.
    testsupport::PaintRecorder recorder(canvas());
    testsupport::mouseMove(canvas(), widgetPoint(QPointF(60, 60)));
    const QRect first = canvas()->brushOutlineRect();
    ASSERT_TRUE(first.isValid());
    EXPECT_TRUE(first.contains(widgetPoint(QPointF(60, 60))));
    testsupport::settle();
    recorder.clear();
    testsupport::mouseMove(canvas(), widgetPoint(QPointF(62, 60)));
    const QRect second = canvas()->brushOutlineRect();
    testsupport::settle();
    // Both outline rectangles must be repainted in full, the old one to erase it and the new one
    // to draw it, and nothing may be painted outside their union.
    EXPECT_TRUE((QRegion(first.united(second)) - recorder.painted()).isEmpty());
    EXPECT_EQ(recorder.painted().boundingRect(), first.united(second)) << "only the outline's areas";

    // The outline disappears in the source view; back in the workspace, the clean tool shows none
    // either.
    m_view->sourceAction()->trigger();
    testsupport::mouseMove(canvas(), widgetPoint(QPointF(64, 60)));
    EXPECT_FALSE(canvas()->brushOutlineRect().isValid()) << "Workspace only";
    m_view->workspaceAction()->trigger();
    ASSERT_TRUE(m_clean->installSlot());
    testsupport::mouseMove(canvas(), widgetPoint(QPointF(66, 60)));
    EXPECT_FALSE(canvas()->brushOutlineRect().isValid()) << "brushes only";
}

TEST_P(BrushPhotoTest, DraggingTheSizeSliderShowsTheOutlineAtTheViewCentre)
{
    ASSERT_TRUE(m_keep->installSlot());
    // A Leave event takes the pointer off the canvas, so any outline shown now comes from the
    // slider alone.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(canvas(), &leave);
    EXPECT_FALSE(canvas()->brushOutlineRect().isValid());
    QSlider* slider = BrushingTool::sizeSlider();
    slider->setSliderDown(true);
    slider->setValue(40);
    const QRect outline = canvas()->brushOutlineRect();
    ASSERT_TRUE(outline.isValid());
    KsWorkspace* workspace = m_view->workspace();
    // The viewport centre in the workspace's scrolled coordinates is each scroll bar's value plus
    // half its page; the outline may be off by up to 2 pixels.
    const QPoint centre(workspace->horizontalScrollBar()->value() + workspace->horizontalScrollBar()->pageStep() / 2,
                        workspace->verticalScrollBar()->value() + workspace->verticalScrollBar()->pageStep() / 2);
    EXPECT_LE((outline.center() - centre).manhattanLength(), 2);
    slider->setSliderDown(false);
    // Once the slider is released, refreshing the outline with the pointer still away hides it
    // again.
    canvas()->updateBrushOutline();
    EXPECT_FALSE(canvas()->brushOutlineRect().isValid());
}

TEST_P(RedBlueBrushTest, AKeepLocalStrokeInTheRedHalfMarksKeepThereAndNothingInTheBlue)
{
    analyse();
    ASSERT_TRUE(m_keepLocal->installSlot());
    const QPointF a(60, 150), b(140, 170);
    drag(a, b);
    const QImage underStroke = strokePixels(a, b);
    // Columns from half the status width onwards are blue.
    const int half = status().width() / 2;
    int keep = 0;
    for (int y = 0; y < status().height(); ++y)
        for (int x = 0; x < status().width(); ++x) {
            const int maskClass = statusAt(x, y) & 15;
            // Blue pixels must stay 1 and red pixels under the stroke must become 2; other red
            // pixels are only counted.
            if (x >= half) {
                ASSERT_EQ(maskClass, 1) << x << "," << y;
            } else if (underStroke.pixelIndex(x, y)) {
                ASSERT_EQ(maskClass, 2) << x << "," << y;
            }
            keep += maskClass == 2;
        }
    EXPECT_GT(keep, 50);
}

// Each suite runs at divisors 1 and 2, with the names "Divisor1" and "Divisor2".
INSTANTIATE_TEST_SUITE_P(Divisors, RedBlueBrushTest, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) { return "Divisor" + std::to_string(info.param); });
INSTANTIATE_TEST_SUITE_P(Divisors, BrushPhotoTest, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) { return "Divisor" + std::to_string(info.param); });

TEST_P(ThinBrushTest, ADabOfOneOrTwoPixelsMarksThePixelUnderThePointer)
{
    // Each in sight in the viewport at 800 % too.
    const QPoint first(20, 20), step(8, 6);
    // Starts one step back so that the six clicks land on (20, 20), (28, 26), (36, 32), (44, 38),
    // (52, 44) and (60, 50).
    QPoint pixel = first - step;
    for (int size : {1, 2}) {
        BrushingTool::setBrushSize(size);
        for (const QPoint within : placesWithinAPixel()) {
            pixel += step;
            testsupport::mouseClick(m_view->canvas(), widgetPixel(pixel, within));
            ASSERT_TRUE(idle());
            EXPECT_EQ(statusAt(pixel.x(), pixel.y()) & 15, 2)
                << "size " << size << ", pixel " << pixel.x() << "," << pixel.y() << ", " << within.x() << ","
                << within.y() << " into it";
        }
    }
    // Nothing beyond the brush's reach round each of them.
    for (const QPoint marked : keepPixels()) {
        bool near = false;
        // Walks the same six clicked pixels; a Keep pixel passes only within one pixel of one of
        // them, which allows for a size-2 dab reaching a neighbour.
        for (QPoint clicked = first; clicked.x() <= pixel.x(); clicked += step)
            near = near || (std::abs(marked.x() - clicked.x()) <= 1 && std::abs(marked.y() - clicked.y()) <= 1);
        EXPECT_TRUE(near) << marked.x() << "," << marked.y();
    }
}

TEST_P(ThinBrushTest, AOnePixelStrokeMarksItsOwnRow)
{
    BrushingTool::setBrushSize(1);
    const int row = 60;
    for (const QPoint within : placesWithinAPixel()) {
        // Each place within the pixels draws the same stroke along row 60 from x 20 to 80, moving
        // every 10 pixels; the marks build up across the three runs.
        testsupport::mousePress(m_view->canvas(), widgetPixel(QPoint(20, row), within));
        for (int x = 30; x <= 80; x += 10)
            testsupport::mouseMove(m_view->canvas(), widgetPixel(QPoint(x, row), within));
        testsupport::mouseRelease(m_view->canvas(), widgetPixel(QPoint(80, row), within));
        ASSERT_TRUE(idle());
        const QList<QPoint> marked = keepPixels();
        // No pixel in another row may be marked, wherever within the pixels the pointer lies.
        for (const QPoint pixel : marked)
            ASSERT_EQ(pixel.y(), row) << pixel.x() << "," << pixel.y() << " with the pointer " << within.x() << ","
                                      << within.y() << " into the row's pixels";
        // Every pixel from 20 to 80 must be marked, so the segments between moves leave no gaps.
        for (int x = 20; x <= 80; ++x)
            ASSERT_TRUE(marked.contains(QPoint(x, row))) << x;
    }
}

// Zooms 1 and 8, with the names "Zoom1" and "Zoom8".
INSTANTIATE_TEST_SUITE_P(Zooms, ThinBrushTest, ::testing::Values(1, 8),
                         [](const ::testing::TestParamInfo<int>& info) { return "Zoom" + std::to_string(info.param); });
