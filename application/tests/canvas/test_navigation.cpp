// Moving about the image: the navigator's thumbnail and box, its zoom box and slider, the hand
// and zoom tools, and all of them wired to a shown image view as the main window wires them.

#include "canvas/GmZoomWidget.h"
#include "canvas/ImageView.h"
#include "canvas/KsWorkspace.h"
#include "canvas/Navigator.h"
#include "document/BrushRegion.h"
#include "document/Brushing.h"
#include "document/GmAction.h"
#include "document/GmModel.h"
#include "document/KsSourceImage.h"
#include "document/Rectangle.h"
#include "panels/NavigatorWindow.h"
#include "panels/Slider.h"
#include "tools/NoTool.h"
#include "tools/PanTool.h"
#include "tools/ZoomTool.h"

#include "ModelImage.h"
#include "RecordingTool.h"
#include "ShownView.h"
#include "Wait.h"
#include "WidgetInput.h"
#include "thread_start_failure.h"

#include "dravik.h"

#include <QDoubleSpinBox>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using testsupport::ModelImage;
using testsupport::RecordingTool;

namespace {

// Builds one mouse event and delivers it straight to the widget with sendEvent, with no trip
// through the event loop, so the widget has handled it by the time this returns. The screen
// position comes from mapToGlobal, so the local and screen positions always describe the same
// point.
void send(QWidget* widget, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons,
          Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // The event lives on the stack. That is enough because sendEvent delivers it synchronously and
    // does not keep it.
    QMouseEvent event(type, pos, widget->mapToGlobal(pos), button, buttons, modifiers);
    QCoreApplication::sendEvent(widget, &event);
}

// The same, with an explicit screen position (the hand reads only that).
void sendAt(QWidget* widget, QEvent::Type type, QPoint global, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    const QPoint pos = widget->mapFromGlobal(global);
    QMouseEvent event(type, pos, global, button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

// Takes the first argument of each recorded requestZoomTo call as a double, in emission order. The
// assertions can then compare whole lists such as {0.0625, 1.0, 16.0}, and a missing or extra
// request shows up as a size mismatch.
QList<double> zoomRequests(const QSignalSpy& spy)
{
    QList<double> zooms;
    for (const QList<QVariant>& call : spy)
        zooms.append(call.at(0).toDouble());
    return zooms;
}

// A tool that outlines targets in its own way, to see the stand-ins forward the question.
class OutliningTool : public RecordingTool {
public:
    // Passes nullptr as the second RecordingTool argument. The tool only needs a name to show in
    // the tool switching below.
    explicit OutliningTool(const QString& name) : RecordingTool(name, nullptr) {}
    // Always answers 1. Any tool that reports 1 must therefore be forwarding the question to this
    // tool, while a tool with nothing beneath it answers 3 in the cases below.
    int arrowTargetDisplayState(ArrowTarget*) const override { return 1; }
};

// Accepts any strongly red pixel, not one exact colour value, so the outline checks still hold if
// the grabbed image's pixels are not pure red.
bool isRed(QRgb pixel)
{
    return qRed(pixel) > 200 && qGreen(pixel) < 60 && qBlue(pixel) < 60;
}

} // namespace

// --- the zoom box and slider -------------------------------------------------------------------

TEST(NavigatorZoom, SliderEndsAndMiddleAskForTheirZoomAndTheBoxFollowsQuietly)
{
    // A null parent gives a top-level window that is never shown. The zoom controls and their
    // signals work without it being on screen.
    NavigatorWindow window(nullptr);
    // The box holds percentages while requestZoomTo carries factors. The range 6.25 to 1600
    // percent corresponds to the factors 0.0625 to 16 that the slider's ends ask for below.
    EXPECT_DOUBLE_EQ(window.zoomBox()->minimum(), 6.25);
    EXPECT_DOUBLE_EQ(window.zoomBox()->maximum(), 1600.0);
    EXPECT_EQ(window.zoomBox()->value(), 100.0);
    QSignalSpy requests(&window, &NavigatorWindow::requestZoomTo);
    QSignalSpy sliderChanges(&window, &NavigatorWindow::zoomSliderChange);

    QSlider* slider = window.zoomSlider()->slider();
    // The slider runs from -25 to 25. Its two ends and its middle ask for exactly 1/16, 1 and 16
    // times. Each setValue is a real change, so each one produces a request.
    slider->setValue(-25);
    slider->setValue(0);
    slider->setValue(25);
    const QList<double> zooms = zoomRequests(requests);
    ASSERT_EQ(zooms.size(), 3);
    EXPECT_DOUBLE_EQ(zooms[0], 0.0625);
    EXPECT_DOUBLE_EQ(zooms[1], 1.0);
    EXPECT_DOUBLE_EQ(zooms[2], 16.0);
    // After the last request the box shows 1600, which is 16 times as a percentage.
    EXPECT_DOUBLE_EQ(window.zoomBox()->value(), 1600.0);
    // The box was set with its signals blocked: no echo back to the slider.
    EXPECT_EQ(sliderChanges.count(), 0);
}

TEST(NavigatorZoom, ABoxValuePutsTheSliderAtItsNearestPosition)
{
    NavigatorWindow window(nullptr);
    QSignalSpy requests(&window, &NavigatorWindow::requestZoomTo);
    QSignalSpy sliderChanges(&window, &NavigatorWindow::zoomSliderChange);
    // 150 percent lies between two slider positions. Position 4 is the nearest one, so the slider
    // moves there and reports 4 once. The request still carries the exact 1.5 typed in the box,
    // not the zoom of position 4.
    window.zoomBox()->setValue(150.0);
    EXPECT_EQ(window.zoomSlider()->slider()->value(), 4);
    ASSERT_EQ(sliderChanges.count(), 1);
    EXPECT_EQ(sliderChanges.at(0).at(0).toInt(), 4);
    // One request: the slider moved quietly and did not ask for its own (rounded) zoom.
    EXPECT_EQ(zoomRequests(requests), QList<double>{1.5});
    EXPECT_DOUBLE_EQ(window.zoomBox()->value(), 150.0);
}

TEST(NavigatorZoom, ZoomingInStopsAtTheLimitAndTheEnabledSignalsFireOnlyOnAFlip)
{
    NavigatorWindow window(nullptr);
    QSignalSpy inEnabled(&window, &NavigatorWindow::zoomInEnabled);
    QSignalSpy outEnabled(&window, &NavigatorWindow::zoomOutEnabled);
    QSignalSpy requests(&window, &NavigatorWindow::requestZoomTo);
    // 1500 is still below the limit, so zooming in stays enabled and no enabled signal fires. The
    // request from this setValue is then cleared, so only the zoom-in requests are counted.
    window.zoomBox()->setValue(1500.0);
    EXPECT_EQ(inEnabled.count(), 0);
    requests.clear();

    // One step in from 1500 would be 1875, but it is clamped to 1600, and the request asks for
    // factor 16.
    window.zoomInSlot();
    EXPECT_DOUBLE_EQ(window.zoomBox()->value(), 1600.0);
    EXPECT_EQ(zoomRequests(requests), QList<double>{16.0});
    // Already at the limit: no further request, and the only zoomInEnabled emission so far carries
    // false.
    window.zoomInSlot();
    EXPECT_EQ(requests.count(), 1);
    ASSERT_EQ(inEnabled.count(), 1);
    EXPECT_FALSE(inEnabled.at(0).at(0).toBool());

    // One step out from 1600 is 1280, a factor of 0.8. Leaving the limit flips zoom-in back on, so
    // a second emission carries true.
    window.zoomOutSlot();
    EXPECT_DOUBLE_EQ(window.zoomBox()->value(), 1280.0);
    ASSERT_EQ(inEnabled.count(), 2);
    EXPECT_TRUE(inEnabled.at(1).at(0).toBool());

    // From 7, one step out would be 5.6. It is clamped to the 6.25 floor, and the next step out
    // disables zooming out with a single false.
    window.zoomBox()->setValue(7.0);
    window.zoomOutSlot();
    EXPECT_DOUBLE_EQ(window.zoomBox()->value(), 6.25);
    window.zoomOutSlot();
    ASSERT_EQ(outEnabled.count(), 1);
    EXPECT_FALSE(outEnabled.at(0).at(0).toBool());
}

TEST(NavigatorZoom, EachNudgeButtonShowsAndDoesWhatItsTipSays)
{
    NavigatorWindow window(nullptr);
    Slider* slider = window.zoomSlider();
    // The slider widget offers its nudge buttons on either side. Both must exist before their tips
    // and icons are compared.
    QToolButton* down = slider->nudgeDownButton();
    QToolButton* up = slider->nudgeUpButton();
    ASSERT_NE(down, nullptr);
    ASSERT_NE(up, nullptr);
    EXPECT_EQ(down->toolTip(), QStringLiteral("Zoom Out (Ctrl+-)"));
    EXPECT_EQ(up->toolTip(), QStringLiteral("Zoom In (Ctrl++)"));
    EXPECT_EQ(slider->slider()->toolTip(), QStringLiteral("Zoom Slider"));
    // Both icons are rendered at the same size. Each resource image is converted to the icon's
    // pixel format so that the comparison checks pixels and not storage format.
    const QSize size = up->iconSize();
    EXPECT_EQ(down->icon().pixmap(size).toImage(),
              QPixmap(QStringLiteral(":images/nav_zoom_out.png")).toImage().convertToFormat(
                  down->icon().pixmap(size).toImage().format()));
    EXPECT_EQ(up->icon().pixmap(size).toImage(),
              QPixmap(QStringLiteral(":images/nav_zoom_in.png")).toImage().convertToFormat(
                  up->icon().pixmap(size).toImage().format()));

    // The buttons step the zoom by the same factors as zoomOutSlot and zoomInSlot: 100 times 0.8
    // gives 80, then 80 times 1.25 gives 100, and 100 times 1.25 gives 125.
    down->click();
    EXPECT_DOUBLE_EQ(window.zoomBox()->value(), 80.0);
    up->click();
    up->click();
    EXPECT_DOUBLE_EQ(window.zoomBox()->value(), 125.0);
}

TEST(NavigatorZoom, TheViewsReportSetsBoxAndSliderQuietlyAndTheBox)
{
    NavigatorWindow window(nullptr);
    QSignalSpy requests(&window, &NavigatorWindow::requestZoomTo);
    QSignalSpy sliderChanges(&window, &NavigatorWindow::zoomSliderChange);
    QSignalSpy inEnabled(&window, &NavigatorWindow::zoomInEnabled);
    // The view's report moves the navigator's box and sets zoom box and slider, but it asks for no
    // zoom back: requests stays at 0. The slider still reports its new position 25 once, and
    // reaching 1600 flips zoom-in off once.
    window.setRectSlot(GRectF(10, 20, 30, 40), 16.0);
    EXPECT_EQ(window.navigator()->viewRect(), QRectF(10, 20, 30, 40));
    EXPECT_DOUBLE_EQ(window.zoomBox()->value(), 1600.0);
    EXPECT_EQ(window.zoomSlider()->slider()->value(), 25);
    EXPECT_EQ(requests.count(), 0);
    ASSERT_EQ(sliderChanges.count(), 1);
    EXPECT_EQ(sliderChanges.at(0).at(0).toInt(), 25);
    EXPECT_EQ(inEnabled.count(), 1);

    // The same zoom again moves only the box.
    window.setRectSlot(GRectF(0, 0, 30, 40), 16.0);
    // An unchanged zoom leaves the slider where it was, so neither the slider signal nor the
    // enabled signal fires again.
    EXPECT_EQ(sliderChanges.count(), 1);
    EXPECT_EQ(inEnabled.count(), 1);
}

// --- the thumbnail -----------------------------------------------------------------------------

TEST(NavigatorThumbnail, SizeHintFollowsTheImagesAspectAndIsAtLeastEighty)
{
    // With no image loaded the hint falls back to the 80 by 80 minimum.
    Navigator empty;
    EXPECT_EQ(empty.sizeHint(), QSize(80, 80));

    // The ModelImage stays alive for the whole test. It is what updateImage reads the image from.
    ModelImage image(400, 300, 1);
    Navigator navigator;
    navigator.resize(200, 100);
    navigator.updateImage();
    // The hint keeps the width at its floor of 80 and derives the height from the current width
    // and the image's aspect: 200 times 300 / 400 gives 150.
    EXPECT_EQ(navigator.sizeHint(), QSize(80, 150));
    // At width 80 the derived height is 80 times 0.75, which is 60. That is below the floor, so
    // the hint stays 80 by 80.
    navigator.resize(80, 100);
    EXPECT_EQ(navigator.sizeHint(), QSize(80, 80));
    EXPECT_EQ(navigator.minimumSize(), QSize(80, 80));
}

TEST(NavigatorThumbnail, TheRedBoxIsTheImageBorderUntilTheViewReportsARectangle)
{
    ModelImage image(400, 300, 1);
    Navigator navigator;
    navigator.resize(240, 150);
    navigator.updateImage();
    // The scale is the smaller of 240 / 400 = 0.6 and 150 / 300 = 0.5. The thumbnail is 200 by
    // 150, centred across 240 pixels, which leaves an offset of 20 on the left.
    EXPECT_DOUBLE_EQ(navigator.scale(), 0.5);
    EXPECT_EQ(navigator.offset(), QPoint(20, 0));

    QImage shot = navigator.grab().toImage();
    // With no rectangle reported yet, the red box traces the whole thumbnail: columns 20 and 219
    // (20 + 200 - 1), rows 0 and 149. The middle of the image stays unpainted.
    EXPECT_TRUE(isRed(shot.pixel(20, 75)));
    EXPECT_TRUE(isRed(shot.pixel(219, 75)));
    EXPECT_TRUE(isRed(shot.pixel(120, 0)));
    EXPECT_TRUE(isRed(shot.pixel(120, 149)));
    EXPECT_FALSE(isRed(shot.pixel(120, 75)));

    // The image rectangle (100, 100, 100, 60) at scale 0.5 and offset 20 becomes widget columns 70
    // to 119 and rows 50 to 79. Those are the edges sampled next, and the old border at column 20
    // is no longer red.
    navigator.setViewRect(QRectF(100, 100, 100, 60));
    shot = navigator.grab().toImage();
    EXPECT_FALSE(isRed(shot.pixel(20, 75)));
    EXPECT_TRUE(isRed(shot.pixel(70, 60)));
    EXPECT_TRUE(isRed(shot.pixel(119, 60)));
    EXPECT_TRUE(isRed(shot.pixel(90, 50)));
    EXPECT_TRUE(isRed(shot.pixel(90, 79)));
}

TEST(NavigatorThumbnail, TheThumbnailIsMadeOncePerImageAndSize)
{
    ModelImage image(400, 300, 1);
    Navigator navigator;
    navigator.resize(240, 150);
    navigator.updateImage();
    navigator.grab();
    // cacheKey changes whenever a new pixmap is made. Keeping the first key shows that the later
    // grabs and the new view rectangle reuse the same thumbnail.
    const qint64 first = navigator.thumbnail().cacheKey();
    EXPECT_EQ(navigator.thumbnail().size(), QSize(200, 150));
    navigator.grab();
    navigator.setViewRect(QRectF(10, 10, 50, 50));
    navigator.grab();
    EXPECT_EQ(navigator.thumbnail().cacheKey(), first);

    // A new size forces a new thumbnail: scale min(120 / 400, 150 / 300) = 0.3 gives 120 by 90.
    navigator.resize(120, 150);
    navigator.grab();
    EXPECT_NE(navigator.thumbnail().cacheKey(), first);
    EXPECT_EQ(navigator.thumbnail().size(), QSize(120, 90));
}

// Scaling a large image down must not wait on threads of its own: with none to be had (the
// system refuses to start one), the thumbnail is made all the same and shows the image.
TEST(NavigatorThumbnail, TheThumbnailOfALargeImageIsMadeWhenNoThreadCanBeStarted)
{
    ModelImage image(2400, 1800, 1);
    Navigator navigator;
    navigator.resize(240, 180);
    // Thread starts fail only around updateImage. They are restored straight after, before any
    // further work, so later code can start threads again.
    testsupport::failThreadStart(0);
    navigator.updateImage();
    testsupport::stopFailingThreadStarts();
    const QImage thumbnail = navigator.thumbnail().toImage();
    // 2400 by 1800 at scale 0.1 fills the 240 by 180 widget exactly.
    ASSERT_EQ(thumbnail.size(), QSize(240, 180));
    EXPECT_EQ(thumbnail.pixel(120, 90), 0xff808080u);
}

TEST(NavigatorThumbnail, AClickBesideTheBoxCentresThereAndADragInsideMovesTheBox)
{
    ModelImage image(400, 300, 1);
    Navigator navigator;
    navigator.resize(230, 130);
    navigator.updateImage();
    // Here the height limits the scale, 130 / 300. The 400 pixel width then spans about 173
    // pixels, so it is centred with an offset of 28.
    const double s = navigator.scale();
    EXPECT_DOUBLE_EQ(s, 130.0 / 300.0);
    EXPECT_EQ(navigator.offset(), QPoint(28, 0));
    navigator.setViewRect(QRectF(100, 100, 80, 60));
    QSignalSpy centres(&navigator, &Navigator::rectCenterChanged);
    QSignalSpy moves(&navigator, &Navigator::rectChanged);

    // The box covers widget columns about 71 to 106 and rows 43 to 69, so (150, 100) lies beside
    // it. The press asks for a centre at ((150 - 28) / s, 100 / s), rounded to (282, 231).
    send(&navigator, QEvent::MouseButtonPress, QPoint(150, 100), Qt::LeftButton, Qt::LeftButton);
    ASSERT_EQ(centres.count(), 1);
    EXPECT_EQ(centres.at(0).at(0).toPoint(),
              QPoint(int(std::lround((150 - 28) / s)), int(std::lround(100 / s))));
    // The grabbing hand shows only while the button is held. The release at this spot shows the
    // point cursor.
    EXPECT_EQ(navigator.cursor(), *navigator.grabHandCursor());
    send(&navigator, QEvent::MouseButtonRelease, QPoint(150, 100), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(navigator.cursor(), *navigator.pointCursor());

    // (80, 60) lies inside the box, so this press starts a box drag and asks for no new centre.
    send(&navigator, QEvent::MouseButtonPress, QPoint(80, 60), Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(centres.count(), 1);
    // The move of (10, 6) widget pixels becomes image units by dividing by the scale. The box
    // keeps its 80 by 60 size and only its corner moves.
    send(&navigator, QEvent::MouseMove, QPoint(90, 66), Qt::NoButton, Qt::LeftButton);
    ASSERT_EQ(moves.count(), 1);
    const QRectF moved = moves.at(0).at(0).toRectF();
    EXPECT_DOUBLE_EQ(moved.x(), 100 + 10 / s);
    EXPECT_DOUBLE_EQ(moved.y(), 100 + 6 / s);
    EXPECT_EQ(moved.size(), QSizeF(80, 60));
    send(&navigator, QEvent::MouseButtonRelease, QPoint(90, 66), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(navigator.cursor(), *navigator.openHandCursor());
}

TEST(NavigatorThumbnail, WhileTheWholeImageIsShownADragAsksNothingOfTheView)
{
    ModelImage image(400, 300, 1);
    Navigator navigator;
    navigator.resize(240, 150);
    navigator.updateImage();
    QSignalSpy moves(&navigator, &Navigator::rectChanged);
    // No setViewRect call was made, so the box is still the whole image and neither move may emit
    // rectChanged.
    send(&navigator, QEvent::MouseButtonPress, QPoint(100, 70), Qt::LeftButton, Qt::LeftButton);
    send(&navigator, QEvent::MouseMove, QPoint(110, 80), Qt::NoButton, Qt::LeftButton);
    send(&navigator, QEvent::MouseMove, QPoint(120, 90), Qt::NoButton, Qt::LeftButton);
    // An empty rectangle would read as a point to zoom in on, once per move.
    EXPECT_EQ(moves.count(), 0);
}

TEST(NavigatorThumbnail, ABrushedPatchIsRedrawnAsItsOutlineOnceTheOutlineIsSet)
{
    ModelImage image(400, 300, 1);
    // A stroke 40 wide from (180, 150) to (220, 150) paints a green patch around the image point
    // (200, 150).
    Brushing stroke(QColor(Qt::green));
    stroke.startStroke(QPointF(180, 150), 40);
    stroke.addSegment(QPointF(220, 150), 40);
    std::unique_ptr<BrushRegion> patch(new BrushRegion(stroke));
    // The unique_ptr keeps ownership of the region. The model is given only the raw pointer, and
    // the pointer stays valid until the test ends.
    GmModel::instance()->setActiveRegion(patch.get(), 0);
    Navigator navigator;
    navigator.resize(240, 150);
    navigator.updateImage();
    // The window must really be on screen, because the shown lambda reads the screen's copy of it
    // and not a fresh repaint.
    ASSERT_TRUE(testsupport::showForInput(&navigator));
    // What the window shows once the pending paints are done, without painting it again.
    const auto shown = [&navigator](QPoint p) {
        // Posted paint requests are delivered first, so the grab reflects every update already
        // asked for.
        QCoreApplication::sendPostedEvents();
        return navigator.screen()->grabWindow(navigator.winId()).toImage().pixel(p);
    };
    // Thumbnail pixels are indexed from the thumbnail's own corner, so the widget point is shifted
    // back by the offset.
    const auto thumbnail = [&navigator](QPoint p) { return navigator.thumbnail().toImage().pixel(p - navigator.offset()); };
    ASSERT_DOUBLE_EQ(navigator.scale(), 0.5);
    // At scale 0.5 and offset 20, centre is image point (200, 150), inside the patch. onRing is
    // image point (150, 150), on the left edge of the outline set below.
    const QPoint centre(20 + 100, 75), onRing(20 + 75, 75);
    // The stroke's pixels, before the engine has outlined the patch.
    ASSERT_NE(shown(centre), thumbnail(centre));

    // The outline is closed by repeating its first corner, so four corners take five points.
    std::vector<DvOutlinePoint> ring = {{150.0f, 120.0f}, {250.0f, 120.0f}, {250.0f, 180.0f}, {150.0f, 180.0f},
                                        {150.0f, 120.0f}};
    DvOutline outline{ring.data(), int(ring.size()), 0};
    // The session is zero-initialised and given only the one outline. Once setOutline has it, the
    // patch's interior shows the plain thumbnail and only its ring differs.
    DvSession session{};
    session.outlines = &outline;
    session.outlineCount = 1;
    patch->setOutline(&session);
    EXPECT_EQ(shown(centre), thumbnail(centre));
    EXPECT_NE(shown(onRing), thumbnail(onRing));
}

TEST(NavigatorThumbnail, WithoutAnImageTheMouseDoesNothing)
{
    Navigator navigator;
    navigator.resize(100, 100);
    navigator.updateImage();
    QSignalSpy centres(&navigator, &Navigator::rectCenterChanged);
    // Without an image nothing on the thumbnail can be clicked: no centre is asked for and the
    // cursor stays the plain arrow.
    send(&navigator, QEvent::MouseButtonPress, QPoint(50, 50), Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(centres.count(), 0);
    EXPECT_EQ(navigator.cursor().shape(), Qt::ArrowCursor);
}

// --- the tools on their own --------------------------------------------------------------------

TEST(NavigationTools, BothWorkInEveryTabAndLeavePreviewAndHighlightAlone)
{
    ModelImage image(200, 150, 1);
    PanTool pan;
    ZoomTool zoom;
    // Both tools are checked through the base class, so the answers come from their overrides as
    // any caller would see them.
    for (GmTool* tool : {static_cast<GmTool*>(&pan), static_cast<GmTool*>(&zoom)}) {
        // Both tools report the same usable-tabs value, and both report Workspace as their home
        // tab.
        EXPECT_EQ(int(tool->usableViewTabs()), 7);
        EXPECT_EQ(tool->homeViewTab(), ImageView::Workspace);
        EXPECT_FALSE(tool->clearsPreviewOnPress());
        EXPECT_FALSE(tool->clearsColourHighlight());
        EXPECT_FALSE(tool->usesBrush());
        EXPECT_TRUE(tool->isAvailable());
    }
    EXPECT_EQ(pan.name(), QStringLiteral("Hand Tool"));
    EXPECT_EQ(zoom.name(), QStringLiteral("Zoom Tool"));
    EXPECT_EQ(pan.action()->shortcut(), QKeySequence(QStringLiteral("H")));
    EXPECT_EQ(zoom.action()->shortcut(), QKeySequence(QStringLiteral("Z")));
    EXPECT_TRUE(pan.action()->whatsThis().contains(QStringLiteral("temporarily switch to the <b>Hand Tool</b>")));
    EXPECT_TRUE(zoom.action()->whatsThis().contains(QStringLiteral("Marquee (Box) Zoom")));
}

TEST(NavigationTools, AHandPickedFromTheZoomStandsInForTheToolBeforeIt)
{
    ModelImage image(200, 150, 1);
    NoTool none;
    OutliningTool keep(QStringLiteral("Keep Tool"));
    PanTool pan;
    ZoomTool zoom;
    // With no tool beneath it, the hand gives its own answer, 3.
    EXPECT_EQ(pan.arrowTargetDisplayState(nullptr), 3);

    // Keep is picked first, then the zoom tool. The zoom tool stands in for keep and forwards the
    // question, so it answers keep's 1.
    keep.action()->trigger();
    zoom.action()->trigger();
    EXPECT_EQ(zoom.underlyingTool(), &keep);
    EXPECT_EQ(zoom.arrowTargetDisplayState(nullptr), 1);
    // The hand picked from the zoom tool skips past it and stands in for keep, the tool the zoom
    // tool itself stood in for.
    pan.action()->trigger();
    EXPECT_EQ(pan.underlyingTool(), &keep);
    EXPECT_EQ(pan.arrowTargetDisplayState(nullptr), 1);
    // Picked again, it still stands in for the same tool.
    pan.action()->trigger();
    EXPECT_EQ(pan.underlyingTool(), &keep);
}

TEST(NavigationTools, NeitherEverStandsInForItself)
{
    ModelImage image(200, 150, 1);
    NoTool none;
    PanTool pan;
    ZoomTool zoom;
    // The zoom tool first, standing in for nothing; the hand from it stands in for the zoom
    // tool, and the zoom tool picked from that hand would find itself.
    zoom.action()->trigger();
    // The zoom tool was picked first, so nothing lies beneath it.
    EXPECT_EQ(zoom.underlyingTool(), nullptr);
    pan.action()->trigger();
    EXPECT_EQ(pan.underlyingTool(), &zoom);
    // Picked from the hand, the zoom tool would reach itself through the hand, so it stands in for
    // nothing again.
    zoom.action()->trigger();
    EXPECT_EQ(zoom.underlyingTool(), nullptr);
    pan.action()->trigger();
    EXPECT_EQ(pan.underlyingTool(), &zoom);
    // Forwarding would recurse without end if either stood in for itself.
    EXPECT_EQ(zoom.arrowTargetDisplayState(nullptr), 3);
    EXPECT_EQ(pan.arrowTargetDisplayState(nullptr), 3);

    // Picked twice after none, the zoom tool stays over none and does not end up over itself.
    none.action()->trigger();
    zoom.action()->trigger();
    zoom.action()->trigger();
    EXPECT_EQ(zoom.underlyingTool(), &none);
}

TEST(NavigationTools, TheZoomOptionsAskForActualPixelsAndFitScreen)
{
    ModelImage image(200, 150, 1);
    ZoomTool zoom;
    QSignalSpy actual(&zoom, &ZoomTool::actualPixelsSignal);
    QSignalSpy fit(&zoom, &ZoomTool::fitScreenSignal);
    // The buttons are found by object name. A renamed button leaves the pointer null and fails the
    // assertion below.
    auto* actualButton = zoom.optionsWidget()->findChild<QPushButton*>(QStringLiteral("actualPixels"));
    auto* fitButton = zoom.optionsWidget()->findChild<QPushButton*>(QStringLiteral("fitScreen"));
    ASSERT_NE(actualButton, nullptr);
    ASSERT_NE(fitButton, nullptr);
    EXPECT_EQ(actualButton->text(), QStringLiteral("Actual Pixels"));
    EXPECT_EQ(fitButton->text(), QStringLiteral("Fit Screen"));
    actualButton->click();
    EXPECT_EQ(actual.count(), 1);
    EXPECT_EQ(fit.count(), 0);
    fitButton->click();
    EXPECT_EQ(fit.count(), 1);
}

TEST(NavigationTools, TheHandSharesTheEmptyOptionsPage)
{
    ModelImage image(200, 150, 1);
    // The first hand is held in a unique_ptr only so that it can be deleted before the second one
    // is checked.
    auto first = std::make_unique<PanTool>();
    PanTool second;
    ASSERT_NE(first->optionsWidget(), nullptr);
    EXPECT_EQ(first->optionsWidget(), second.optionsWidget());
    first.reset();
    // The page outlives the first hand.
    EXPECT_NE(second.optionsWidget(), nullptr);
}

TEST(NavigationTools, TheZoomCursorFollowsAltAndTheLimits)
{
    ModelImage image(200, 150, 1);
    ZoomTool zoom;
    zoom.action()->trigger();
    QList<const QCursor*> cursors;
    // The connection records each cursor the model is told about, so a single emission per change
    // can be counted.
    QObject::connect(GmModel::instance(), &GmModel::cursorChanged, &zoom,
                     [&cursors](const QCursor* cursor) { cursors.append(cursor); });
    EXPECT_EQ(zoom.currentCursor(), zoom.zoomInCursor());

    QKeyEvent altDown(QEvent::KeyPress, Qt::Key_Alt, Qt::NoModifier);
    // Pressing Alt switches to the zoom-out cursor and announces it once through the model.
    zoom.keyEvent(&altDown);
    EXPECT_EQ(zoom.currentCursor(), zoom.zoomOutCursor());
    ASSERT_EQ(cursors.count(), 1);
    EXPECT_EQ(cursors.at(0), zoom.zoomOutCursor());
    // On release the event still carries AltModifier, yet the cursor returns to zoom in, because
    // the key released is Alt.
    QKeyEvent altUp(QEvent::KeyRelease, Qt::Key_Alt, Qt::AltModifier);
    zoom.keyEvent(&altUp);
    EXPECT_EQ(zoom.currentCursor(), zoom.zoomInCursor());

    // With zoom-in disabled, the cursor after Alt is pressed and released is the unavailable one.
    // Enabling zoom-in again restores the zoom-in cursor at once.
    zoom.zoomInEnabledSlot(false);
    zoom.keyEvent(&altDown);
    zoom.keyEvent(&altUp);
    EXPECT_EQ(zoom.currentCursor(), zoom.unavailableCursor());
    zoom.zoomInEnabledSlot(true);
    EXPECT_EQ(zoom.currentCursor(), zoom.zoomInCursor());

    // Alt has no say once a rectangle is being dragged.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10), QPointF(10, 10), QPointF(10, 10), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QMouseEvent move(QEvent::MouseMove, QPointF(20, 20), QPointF(20, 20), QPointF(20, 20), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QMouseEvent altMove(QEvent::MouseMove, QPointF(30, 30), QPointF(30, 30), QPointF(30, 30), Qt::NoButton,
                        Qt::LeftButton, Qt::AltModifier);
    // trackButtons runs before each handler, so the tool knows which button is held when the press
    // and the moves arrive.
    zoom.trackButtons(&press);
    zoom.mousePressed(QPointF(10, 10), &press);
    zoom.trackButtons(&move);
    zoom.mouseMoved(QPointF(20, 20), &move);
    // The first move after the press creates the model's zoom rectangle.
    ASSERT_NE(GmModel::instance()->zoomRect(), nullptr);
    zoom.trackButtons(&altMove);
    // This move carries Alt, but the cursor stays zoom-in and the free corner still follows the
    // pointer to (30, 30).
    zoom.mouseMoved(QPointF(30, 30), &altMove);
    EXPECT_EQ(zoom.currentCursor(), zoom.zoomInCursor());
    EXPECT_EQ(GmModel::instance()->zoomRect()->freeCorner(), QPointF(30, 30));

    // Escape during the drag drops the rectangle and the drag.
    zoom.escapeKeyPressed();
    EXPECT_EQ(GmModel::instance()->zoomRect(), nullptr);
    // Escape also resets the held buttons to none, while the zoom tool stays the current tool.
    EXPECT_EQ(zoom.buttonState(), 0);
    EXPECT_EQ(GmTool::currentTool(), &zoom);
}

TEST(NavigationTools, LeavingTheZoomToolDropsItsRectangle)
{
    ModelImage image(200, 150, 1);
    NoTool none;
    ZoomTool zoom;
    zoom.action()->trigger();
    // The rectangle is begun on the model directly, with no mouse events, so only switching tools
    // can be what removes it.
    GmModel::instance()->beginZoomRect(QPointF(5, 5));
    none.action()->trigger();
    EXPECT_EQ(GmModel::instance()->zoomRect(), nullptr);
}

// --- wired to a shown view of a photograph -----------------------------------------------------

namespace {

// A real window showing the test photo, with the navigator, hand, zoom tool and view connected as
// the main window connects them. Screen coordinates are fixed so that positions can be worked out
// exactly.
class WiredNavigation : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Registering GRectF lets its values be stored in QVariant when they travel through
        // signals and spies.
        qRegisterMetaType<GRectF>("GRectF");
        m_source = std::make_unique<KsSourceImage>(QString::fromUtf8(KESTRINE_TEST_DATA) + "/coffee.png");
        ASSERT_TRUE(m_source->isValid());
        // The model is handed a raw pointer. m_source must therefore outlive the model's use of
        // it, which TearDown ensures by clearing the source before resetting m_source.
        GmModelTestAccess::setSource(m_source.get());
        m_view = std::make_unique<ImageView>();
        ASSERT_TRUE(testsupport::showWithViewport(*m_view, QSize(800, 600)));
        // Screen position (50, 50) is the viewport's top-left.
        const QPoint shift = QPoint(50, 50) - viewport()->mapToGlobal(QPoint(0, 0));
        m_view->move(m_view->pos() + shift);
        // The window system may apply the move later, so the wait lasts up to 5000 ms before the
        // position is relied on.
        ASSERT_TRUE(testsupport::waitUntil([this] { return viewport()->mapToGlobal(QPoint(0, 0)) == QPoint(50, 50); },
                                           5000));

        m_window = std::make_unique<NavigatorWindow>(nullptr);
        m_window->setObjectName(QStringLiteral("navigatorWindow_"));
        // A fixed navigator size keeps its scale and offset the same from run to run.
        m_window->navigator()->resize(200, 150);
        // The NoTool is created first, alongside the hand and the zoom tool. TearDown destroys all
        // three before the window and the view.
        m_none = std::make_unique<NoTool>();
        m_pan = std::make_unique<PanTool>();
        m_zoom = std::make_unique<ZoomTool>();

        // As the main window wires them.
        GmModel* model = GmModel::instance();
        Navigator* navigator = m_window->navigator();
        QObject::connect(model, &GmModel::tellImageChanged, navigator, &Navigator::updateImage);
        // The navigator asks the view to move or centre, and the view reports its rectangle back
        // to the navigator window. That report is what keeps the box, zoom box and slider in step
        // with the view.
        QObject::connect(navigator, &Navigator::rectChanged, m_view.get(), &ImageView::moveImageViewportToSlot);
        QObject::connect(navigator, &Navigator::rectCenterChanged, m_view.get(), &ImageView::centreViewportOnSlot);
        QObject::connect(m_view.get(), &ImageView::sayViewportRectChanged, m_window.get(),
                         &NavigatorWindow::setRectSlot);
        QObject::connect(m_window.get(), &NavigatorWindow::requestZoomTo, m_view.get(), &ImageView::zoomToSlot);
        QObject::connect(m_pan.get(), &PanTool::tellPan, m_view.get(), &ImageView::panImageViewportSlot);
        QObject::connect(m_zoom.get(), &ZoomTool::zoomToRectSignal, m_view.get(),
                         &ImageView::minCheckedMoveImageViewportToSlot);
        QObject::connect(m_zoom.get(), &ZoomTool::actualPixelsSignal, m_view.get(), &ImageView::zoomTo100PercentSlot);
        QObject::connect(m_zoom.get(), &ZoomTool::fitScreenSignal, m_view.get(), &ImageView::fitImageOnScreenSlot);
        QObject::connect(m_zoom.get(), &ZoomTool::zoomInSignal, m_view.get(), &ImageView::zoomInSlot);
        QObject::connect(m_zoom.get(), &ZoomTool::zoomOutSignal, m_view.get(), &ImageView::zoomOutSlot);
        // The enabled signals reach the zoom tool, so its unavailable cursor follows the
        // navigator's limits.
        QObject::connect(m_window.get(), &NavigatorWindow::zoomInEnabled, m_zoom.get(), &ZoomTool::zoomInEnabledSlot);
        QObject::connect(m_window.get(), &NavigatorWindow::zoomOutEnabled, m_zoom.get(),
                         &ZoomTool::zoomOutEnabledSlot);

        // Announcing the image makes the navigator build its thumbnail before any test runs.
        emit model->tellImageChanged(m_source.get());
        zoomTo(1.0);
    }
    void TearDown() override
    {
        // Tools, window and view go first, while the model and source they may refer to still
        // exist. Then the source is cleared from the model, the model is destroyed, and only then
        // is the source freed.
        m_zoom.reset();
        m_pan.reset();
        m_none.reset();
        m_window.reset();
        m_view.reset();
        GmModelTestAccess::setSource(nullptr);
        GmModel::destroy();
        m_source.reset();
    }

    GmZoomWidget* canvas() const { return m_view->canvas(); }
    QWidget* viewport() const { return m_view->workspace()->viewport(); }
    QScrollBar* h() const { return m_view->workspace()->horizontalScrollBar(); }
    QScrollBar* v() const { return m_view->workspace()->verticalScrollBar(); }
    // ASSERT inside a helper stops only this helper. The zoom is compared exactly after settle, so
    // a zoom that did not apply shows up here.
    void zoomTo(double zoom)
    {
        m_view->zoomToSlot(zoom);
        testsupport::settle();
        ASSERT_DOUBLE_EQ(canvas()->zoom(), zoom);
    }
    // Where an image point lies in the canvas.
    QPoint onCanvas(QPointF imagePoint) const
    {
        const double z = canvas()->zoom();
        return QPoint(int(std::lround(imagePoint.x() * z)), int(std::lround(imagePoint.y() * z)))
               + canvas()->imageRect().topLeft();
    }
    void drag(QPointF from, QPointF to)
    {
        // The drag is sent as press, a move to the midpoint, a move to the end and a release, so
        // the tool sees motion before the release and the zoom rectangle exists. Settling
        // afterwards lets the view apply whatever the drag asked for.
        testsupport::mousePress(canvas(), onCanvas(from));
        testsupport::mouseMove(canvas(), onCanvas((from + to) / 2));
        testsupport::mouseMove(canvas(), onCanvas(to));
        testsupport::mouseRelease(canvas(), onCanvas(to));
        testsupport::settle();
    }

    std::unique_ptr<KsSourceImage> m_source;
    std::unique_ptr<ImageView> m_view;
    std::unique_ptr<NavigatorWindow> m_window;
    std::unique_ptr<NoTool> m_none;
    std::unique_ptr<PanTool> m_pan;
    std::unique_ptr<ZoomTool> m_zoom;
};

} // namespace

TEST_F(WiredNavigation, TheNavigatorSliderZoomsTheCanvas)
{
    // The slider reaches the canvas through requestZoomTo and zoomToSlot. Position 25 gives 16
    // times and position 0 gives 1 times.
    m_window->zoomSlider()->slider()->setValue(25);
    testsupport::settle();
    EXPECT_DOUBLE_EQ(canvas()->zoom(), 16.0);
    m_window->zoomSlider()->slider()->setValue(0);
    testsupport::settle();
    EXPECT_DOUBLE_EQ(canvas()->zoom(), 1.0);
}

TEST_F(WiredNavigation, AZoomTypedInTheBoxAppliesOnceEnteredAboutTheViewsCentre)
{
    zoomTo(6.0);
    // The photo's bottom right corner.
    h()->setValue(h()->maximum());
    v()->setValue(v()->maximum());
    testsupport::settle();
    const QPointF centre = m_view->workspace()->displayedImageRect().center();

    QDoubleSpinBox* box = m_window->zoomBox();
    box->selectAll();
    QTest::keyClicks(box, QStringLiteral("800"));
    testsupport::settle();
    EXPECT_DOUBLE_EQ(canvas()->zoom(), 6.0) << "typed, not yet entered";
    // Return applies the typed 800 percent as factor 8. The image point at the view's centre stays
    // within one pixel.
    QTest::keyClick(box, Qt::Key_Return);
    testsupport::settle();
    EXPECT_DOUBLE_EQ(canvas()->zoom(), 8.0);
    const QPointF after = m_view->workspace()->displayedImageRect().center();
    EXPECT_NEAR(after.x(), centre.x(), 1.0);
    EXPECT_NEAR(after.y(), centre.y(), 1.0);
}

TEST_F(WiredNavigation, ANavigatorClickCentresTheViewThereAndTheBoxFollows)
{
    zoomTo(4.0);
    Navigator* navigator = m_window->navigator();
    const QRectF before = navigator->viewRect();
    ASSERT_FALSE(before.isEmpty());
    const double s = navigator->scale();
    // The press lands on image point (450, 300) scaled into the thumbnail, truncated to whole
    // widget pixels. wanted undoes that truncation, so the expected centre matches what was
    // actually clicked.
    const QPoint press = navigator->offset() + QPoint(int(450 * s), int(300 * s));
    send(navigator, QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
    send(navigator, QEvent::MouseButtonRelease, press, Qt::LeftButton, Qt::NoButton);
    testsupport::settle();

    const QPointF wanted((press.x() - navigator->offset().x()) / s, (press.y() - navigator->offset().y()) / s);
    const GRectF shown = m_view->workspace()->displayedImageRect();
    EXPECT_NEAR(shown.center().x(), std::lround(wanted.x()), 1.0);
    EXPECT_NEAR(shown.center().y(), std::lround(wanted.y()), 1.0);
    // The box equals the view's own rectangle, so the view has reported back through setRectSlot
    // after centring.
    EXPECT_EQ(navigator->viewRect(), shown);
    EXPECT_NE(navigator->viewRect(), before);

    // Dragging the box moves the view with it.
    const QPoint inside = navigator->widgetRect(navigator->viewRect()).center();
    send(navigator, QEvent::MouseButtonPress, inside, Qt::LeftButton, Qt::LeftButton);
    send(navigator, QEvent::MouseMove, inside - QPoint(20, 10), Qt::NoButton, Qt::LeftButton);
    send(navigator, QEvent::MouseButtonRelease, inside - QPoint(20, 10), Qt::LeftButton, Qt::NoButton);
    testsupport::settle();
    const GRectF dragged = m_view->workspace()->displayedImageRect();
    EXPECT_NEAR(dragged.x(), shown.x() - 20 / s, 1.0);
    EXPECT_NEAR(dragged.y(), shown.y() - 10 / s, 1.0);
    EXPECT_DOUBLE_EQ(canvas()->zoom(), 4.0);
}

TEST_F(WiredNavigation, AHandDragPansByThePointersMovementUnderTheGrabbingHand)
{
    zoomTo(2.0);
    h()->setValue(200);
    v()->setValue(150);
    // Picking the hand sets its open-hand cursor on the canvas before any press.
    m_pan->action()->trigger();
    EXPECT_EQ(canvas()->cursor(), *m_pan->openHandCursor());
    QSignalSpy pans(m_pan.get(), &PanTool::tellPan);

    sendAt(canvas(), QEvent::MouseButtonPress, QPoint(100, 100), Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(canvas()->cursor(), *m_pan->grabHandCursor());
    // The pan is the last screen position minus the new one: (100, 100) minus (90, 95) gives (10,
    // 5), and the scroll bars go from 200 and 150 to 210 and 155.
    sendAt(canvas(), QEvent::MouseMove, QPoint(90, 95), Qt::NoButton, Qt::LeftButton);
    ASSERT_EQ(pans.count(), 1);
    EXPECT_EQ(pans.at(0).at(0).toPoint(), QPoint(10, 5));
    EXPECT_EQ(h()->value(), 210);
    EXPECT_EQ(v()->value(), 155);
    EXPECT_EQ(canvas()->cursor(), *m_pan->grabHandCursor());

    // The release pans too: (90, 95) minus (85, 95) gives (5, 0), and the horizontal bar reaches
    // 215. The open hand then returns.
    sendAt(canvas(), QEvent::MouseButtonRelease, QPoint(85, 95), Qt::LeftButton, Qt::NoButton);
    ASSERT_EQ(pans.count(), 2);
    EXPECT_EQ(pans.at(1).at(0).toPoint(), QPoint(5, 0));
    EXPECT_EQ(h()->value(), 215);
    EXPECT_EQ(v()->value(), 155);
    EXPECT_EQ(canvas()->cursor(), *m_pan->openHandCursor());
}

TEST_F(WiredNavigation, SpacePressedDuringADragPansFromThePointersPosition)
{
    zoomTo(2.0);
    h()->setValue(200);
    v()->setValue(150);
    RecordingTool keep(QStringLiteral("Keep Tool"), nullptr);
    keep.action()->trigger();
    // A real press on the kept tool starts the drag. The pointer is then moved to (320, 310)
    // before the hand is picked, the way a space key would pick it during the drag.
    testsupport::mousePress(canvas(), canvas()->mapFromGlobal(QPoint(300, 300)));
    QCursor::setPos(QPoint(320, 310));
    testsupport::settle();
    m_pan->action()->trigger();
    EXPECT_EQ(m_pan->underlyingTool(), &keep);
    QSignalSpy pans(m_pan.get(), &PanTool::tellPan);
    // The first pan is measured from where the pointer was when the hand took over, not from the
    // press: (320, 310) minus (310, 300) gives (10, 10).
    sendAt(canvas(), QEvent::MouseMove, QPoint(310, 300), Qt::NoButton, Qt::LeftButton);
    ASSERT_EQ(pans.count(), 1);
    EXPECT_EQ(pans.at(0).at(0).toPoint(), QPoint(10, 10));
    // The release ends the press that is still held, so the drag is closed out.
    testsupport::mouseRelease(canvas(), canvas()->mapFromGlobal(QPoint(310, 300)));
}

TEST_F(WiredNavigation, AZoomDragFitsTheRectangleAndClicksZoomInOrWithAltOut)
{
    m_zoom->action()->trigger();
    QSignalSpy rects(m_zoom.get(), &ZoomTool::zoomToRectSignal);
    // The rectangle is reported in image coordinates as dragged, and the model's rectangle is gone
    // once the drag ends.
    drag(QPointF(100, 100), QPointF(300, 200));
    ASSERT_EQ(rects.count(), 1);
    EXPECT_EQ(rects.at(0).at(0).toRectF(), QRectF(100, 100, 200, 100));
    EXPECT_EQ(GmModel::instance()->zoomRect(), nullptr);
    // 200 by 100 image pixels into 800 by 600: the width just fits.
    EXPECT_DOUBLE_EQ(canvas()->zoom(), 4.0);
    const GRectF shown = m_view->workspace()->displayedImageRect();
    EXPECT_NEAR(shown.left(), 100.0, 0.5);
    EXPECT_NEAR(shown.right(), 300.0, 0.5);
    EXPECT_TRUE(shown.contains(QRectF(100.5, 100.5, 199, 99)));

    // Plain clicks step the zoom by 1.25: 4 goes to 5. With Alt they step back by the same factor,
    // 5 to 4. Neither click sends a rectangle.
    testsupport::mouseClick(canvas(), onCanvas(QPointF(200, 150)));
    testsupport::settle();
    EXPECT_DOUBLE_EQ(canvas()->zoom(), 5.0);
    testsupport::mouseClick(canvas(), onCanvas(QPointF(200, 150)), Qt::LeftButton, Qt::AltModifier);
    testsupport::settle();
    EXPECT_DOUBLE_EQ(canvas()->zoom(), 4.0);
    EXPECT_EQ(rects.count(), 1);
}

TEST_F(WiredNavigation, AtTheLargestZoomTheZoomToolShowsUnavailableAndAsksNothing)
{
    m_zoom->action()->trigger();
    zoomTo(16.0);
    EXPECT_FALSE(m_zoom->zoomInPossible());
    QSignalSpy ins(m_zoom.get(), &ZoomTool::zoomInSignal);
    QSignalSpy rects(m_zoom.get(), &ZoomTool::zoomToRectSignal);
    // The viewport's centre, (400, 300) in an 800 by 600 viewport, is converted to canvas
    // coordinates so the click lands on the image.
    const QPoint spot = canvas()->mapFrom(viewport(), QPoint(400, 300));
    testsupport::mouseClick(canvas(), spot);
    testsupport::settle();
    EXPECT_EQ(m_zoom->currentCursor(), m_zoom->unavailableCursor());
    EXPECT_EQ(canvas()->cursor(), *m_zoom->unavailableCursor());
    EXPECT_EQ(ins.count(), 0);
    EXPECT_EQ(rects.count(), 0);
    EXPECT_DOUBLE_EQ(canvas()->zoom(), 16.0);

    // Back below the limit the zoom-in cursor returns.
    m_view->zoomOutSlot();
    testsupport::settle();
    EXPECT_TRUE(m_zoom->zoomInPossible());
    EXPECT_EQ(m_zoom->currentCursor(), m_zoom->zoomInCursor());
}

TEST_F(WiredNavigation, AZeroWidthDragStillAsksANegativeOneDoesNot)
{
    m_zoom->action()->trigger();
    QSignalSpy rects(m_zoom.get(), &ZoomTool::zoomToRectSignal);
    // A rectangle with zero width is still sent. At zoom 1 it spans under 5 widget pixels, so the
    // view treats it as a click, and 1 times 1.25 gives 1.25.
    drag(QPointF(100, 100), QPointF(100, 200));
    ASSERT_EQ(rects.count(), 1);
    EXPECT_EQ(rects.at(0).at(0).toRectF(), QRectF(100, 100, 0, 100));
    EXPECT_EQ(GmModel::instance()->zoomRect(), nullptr);
    // Under 5 widget pixels wide: the view counts it as a click.
    EXPECT_DOUBLE_EQ(canvas()->zoom(), 1.25);

    const double zoom = canvas()->zoom();
    // Dragging up and to the left would give a negative rectangle. It is never sent, the model's
    // rectangle is still cleared, and the zoom stays where it was.
    drag(QPointF(300, 300), QPointF(200, 200));
    EXPECT_EQ(rects.count(), 1);
    EXPECT_EQ(GmModel::instance()->zoomRect(), nullptr);
    EXPECT_DOUBLE_EQ(canvas()->zoom(), zoom);
}
