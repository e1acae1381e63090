// The colour workspace panel: its form, the axis choosers and rulers, the bucket buttons, the
// edge strips that start a drag outside the display, the hand-over of a selection to the engine
// on a real photograph, when the panel shows and hides, and the Color Sampler tool.

#include "colour/AxisWidget.h"
#include "colour/CWSMouseEventFilter.h"
#include "colour/ColourDisplay.h"
#include "colour/ColourWorkspace.h"
#include "colour/ColourWorkspaceSelectTool.h"
#include "document/GmAction.h"
#include "document/GmModel.h"
#include "document/GmStatusArray.h"
#include "document/KsAppPreferences.h"
#include "document/KsSourceImage.h"
#include "document/NamedImage.h"
#include "document/RectRegion.h"
#include "document/Rectangle.h"
#include "engine/DvCmdSelect.h"
#include "panels/ToolOptions.h"
#include "tools/NoTool.h"

#include "EngineDocument.h"
#include "ModelImage.h"
#include "PopupMenuCloser.h"
#include "RecordingTool.h"
#include "Wait.h"
#include "WidgetInput.h"

#include <QAction>
#include <QCheckBox>
#include <QMouseEvent>
#include <QSet>
#include <QSlider>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>
#include <new>

using testsupport::PopupMenuCloser;
using testsupport::RecordingTool;
using testsupport::waitUntil;

namespace {

// Looks up a child widget of the panel by its object name. A missing child records a non-fatal
// failure that carries the name and returns null, so the test goes on and reports every missing
// name in one run.
template <typename T>
T* child(QWidget* panel, const char* name)
{
    T* found = panel->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Renders the icon's Normal/On state at 64 pixels and converts it to ARGB32. Two icons can then be
// compared pixel by pixel, whatever format each pixmap was stored in.
QImage pixmapImage(const QIcon& icon)
{
    return icon.pixmap(64, QIcon::Normal, QIcon::On).toImage().convertToFormat(QImage::Format_ARGB32);
}

// A panel on its own, with the preferences the display reads its colours from.
class PanelTest : public ::testing::Test {
protected:
    // The preferences are made before the panel and destroyed after it, so the display never runs
    // without them.
    void SetUp() override
    {
        m_preferences = std::make_unique<KsAppPreferences>();
        m_panel = std::make_unique<ColourWorkspace>(nullptr, QString(), nullptr);
    }
    void TearDown() override
    {
        m_panel.reset();
        // Drops the model singleton that GmModel::instance() hands out, so no regions or state
        // carry over into the next test.
        GmModel::destroy();
        m_preferences.reset();
    }
    // Shown as a window big enough for the strips around the display.
    void showPanel()
    {
        m_panel->resize(520, 340);
        // Marks the panel as wanted by the user before showing it. Without this the panel's own
        // visibility rules could keep it hidden.
        m_panel->setUserVisible(true);
        ASSERT_TRUE(testsupport::showForInput(m_panel.get()));
    }
    ColourDisplay* display() const { return m_panel->colourDisplay(); }

    std::unique_ptr<KsAppPreferences> m_preferences;
    std::unique_ptr<ColourWorkspace> m_panel;
};

} // namespace

// ---- Form ---------------------------------------------------------------------------------

TEST_F(PanelTest, TheFormHasItsNamesTextsAndTips)
{
    // Pairs each object name with its exact tooltip. The comparison is exact, so the trailing
    // space in the "toUnassigned_" tip is part of what is expected.
    const struct {
        const char* name;
        const char* tip;
    } tips[] = {
        {"toKeep_", "Add Keep Mask to selected colors"},
        {"toDrop_", "Add Delete Mask to selected colors"},
        {"toBlend_", "Add Blend Mask to selected colors"},
        {"toUnassigned_", "Remove mask(s) from selected colors "},
        {"horizontalAxis_", "Current horizontal axis type"},
        {"horizontalAxisChooser_", "Change horizontal axis type"},
        {"verticalAxisChooser_", "Change vertical axis type"},
        {"colourDisplay_", "Click+Drag to select colors"},
        {"histogramMode_", "Show histogram mode"},
        {"colourMapMode_", "Show 2D color map"},
        {"colourBits_", "Set Color Workspace resolution"},
        {"viewUnassigned_", "Show unassigned colors"},
        {"viewKeep_", "Show Keep colors"},
        {"viewDrop_", "Show Delete colors"},
        {"viewBlend_", "Show Blend colors"},
    };
    for (const auto& tip : tips) {
        QWidget* widget = child<QWidget>(m_panel.get(), tip.name);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->toolTip(), QString::fromLatin1(tip.tip)) << tip.name;
        // Tool buttons in the form show only their icons, so any button found among the names must
        // have empty text.
        if (auto* button = qobject_cast<QToolButton*>(widget)) {
            EXPECT_TRUE(button->text().isEmpty()) << tip.name;
        }
    }
    EXPECT_EQ(child<QLabel>(m_panel.get(), "resolutionLabel_")->text(), "Resolution:");
    EXPECT_EQ(child<QLabel>(m_panel.get(), "coarseLabel_")->text(), "Coarse");
    EXPECT_EQ(child<QLabel>(m_panel.get(), "fineLabel")->text(), "Fine");
    EXPECT_EQ(child<QLabel>(m_panel.get(), "viewLabel_")->text(), "Views:");
    auto* autoBlend = child<QCheckBox>(m_panel.get(), "autoBlend");
    EXPECT_EQ(autoBlend->text(), "Add blend mask automatically");
    EXPECT_FALSE(autoBlend->isChecked());
    // Only the presence of these separator frames is checked, not their look.
    for (const char* name : {"line_3", "line_4", "mainHDivider_", "vLine1", "vLine2", "colourDisplayFrame_"})
        EXPECT_NE(m_panel->findChild<QFrame*>(QString::fromLatin1(name)), nullptr) << name;
    EXPECT_EQ(m_panel->windowTitle(), "Color Workspace");
    EXPECT_EQ(m_panel->objectName(), "DockWidget: Color Workspace");
    EXPECT_TRUE(m_panel->hasDefaultSize());
    EXPECT_FALSE(m_panel->restoresVisibility());
    // The help text of the Keep bucket must point at the Color Workspace help page.
    EXPECT_TRUE(child<QToolButton>(m_panel.get(), "toKeep_")->whatsThis().contains(
        "4-Kestrine_Tools/Using_the_Color_Workspace.htm"));

    // The resolution slider runs from 4 to 8 colour bits and starts at 5, the same value the
    // display starts with. With tracking off, Qt emits valueChanged only when the handle is
    // released, not while it is dragged.
    auto* bits = child<QSlider>(m_panel.get(), "colourBits_");
    EXPECT_EQ(bits->minimum(), 4);
    EXPECT_EQ(bits->maximum(), 8);
    EXPECT_EQ(bits->pageStep(), 2);
    EXPECT_EQ(bits->value(), 5);
    EXPECT_FALSE(bits->hasTracking());
    EXPECT_EQ(display()->colourBits(), 5);

    // The defaults: Lightness along the horizontal axis and Hue along the vertical, on both the
    // display and the two rulers.
    EXPECT_EQ(display()->horizontalChannel(), Ht::colour::Lightness);
    EXPECT_EQ(display()->verticalChannel(), Ht::colour::Hue);
    EXPECT_EQ(m_panel->horizontalAxis()->orientation(), Qt::Horizontal);
    EXPECT_EQ(m_panel->horizontalAxis()->channel(), Ht::colour::Lightness);
    EXPECT_EQ(m_panel->verticalAxis()->orientation(), Qt::Vertical);
    EXPECT_EQ(m_panel->verticalAxis()->channel(), Ht::colour::Hue);
    EXPECT_EQ(m_panel->verticalAxis()->labels(),
              QStringList({"Hue", "Lightness", "Saturation", "Red", "Green", "Blue"}));
}

// Each eye button starts checked, and one click turns it off. The panel must offer a distinct off
// icon for every index, and the button must switch to that icon.
TEST_F(PanelTest, EyeButtonsShowAnOffIconWhenOff)
{
    const char* names[] = {"viewUnassigned_", "viewKeep_", "viewDrop_", "viewBlend_"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NE(pixmapImage(m_panel->viewOffIcon(i)), pixmapImage(m_panel->viewOnIcon(i))) << names[i];
        auto* eye = child<QToolButton>(m_panel.get(), names[i]);
        EXPECT_TRUE(eye->isChecked());
        eye->click();
        EXPECT_EQ(pixmapImage(eye->icon()), pixmapImage(m_panel->viewOffIcon(i))) << names[i];
    }
    // All four off: nothing is counted or highlighted.
    EXPECT_EQ(display()->statusesViewed(), 0);
    // Turning only the Keep eye back on makes statusesViewed 2. That is the same value as the Keep
    // bit that the photograph tests read from the status bytes.
    child<QToolButton>(m_panel.get(), "viewKeep_")->click();
    EXPECT_EQ(display()->statusesViewed(), 2);
    EXPECT_EQ(pixmapImage(child<QToolButton>(m_panel.get(), "viewKeep_")->icon()), pixmapImage(m_panel->viewOnIcon(1)));
}

// The panel is visible only on the Workspace tab. On the Source and CutOut tabs it hides, and its
// toggle action is disabled so it cannot be reopened there. Going back to Workspace shows it
// again, because it is still marked as user-visible.
TEST_F(PanelTest, OnlyTheWorkspaceTabShowsThePanel)
{
    m_panel->setUserVisible(true);
    m_panel->viewTabChangedSlot(ImageView::Workspace);
    EXPECT_TRUE(m_panel->isVisible());
    EXPECT_TRUE(m_panel->toggleViewAction()->isEnabled());
    for (int tab : {int(ImageView::Source), int(ImageView::CutOut)}) {
        m_panel->viewTabChangedSlot(tab);
        EXPECT_FALSE(m_panel->isVisible()) << tab;
        EXPECT_FALSE(m_panel->toggleViewAction()->isEnabled()) << tab;
    }
    m_panel->viewTabChangedSlot(ImageView::Workspace);
    EXPECT_TRUE(m_panel->isVisible());
}

// ---- Axes ---------------------------------------------------------------------------------

TEST(ColourWorkspaceAxes, ThePartnerRuleKeepsTwoDifferentChannelsOfOneFamily)
{
    // Channels up to Saturation form one family and the rest form the other. These are the two
    // groups the partner rule keeps within.
    const auto family = [](int c) { return c <= Ht::colour::Saturation ? 0 : 1; };
    // Indexed by the chosen channel: the partner used when the other axis does not fit. For
    // example, when Red is chosen and the other axis shows Hue, Hue is in the other family, so the
    // partner is Green. The axis test below shows exactly this.
    const int defaults[] = {Ht::colour::Lightness, Ht::colour::Hue, Ht::colour::Hue,
                            Ht::colour::Green,     Ht::colour::Red, Ht::colour::Red};
    // Checks all 36 pairs. The partner always differs from the chosen channel and shares its
    // family. An existing partner that already fits is kept; otherwise the default from the table
    // is used.
    for (int chosen = 0; chosen < 6; ++chosen) {
        for (int other = 0; other < 6; ++other) {
            const int partner = ColourWorkspace::partnerChannel(chosen, other);
            EXPECT_NE(partner, chosen) << chosen << " " << other;
            EXPECT_EQ(family(partner), family(chosen)) << chosen << " " << other;
            if (other != chosen && family(other) == family(chosen)) {
                EXPECT_EQ(partner, other) << "a fitting partner stays: " << chosen << " " << other;
            } else {
                EXPECT_EQ(partner, defaults[chosen]) << chosen << " " << other;
            }
        }
    }
}

TEST_F(PanelTest, AxisChoosersSetBothAxesOrChangeNothing)
{
    showPanel();
    auto* horizontal = child<QToolButton>(m_panel.get(), "horizontalAxisChooser_");
    auto* vertical = child<QToolButton>(m_panel.get(), "verticalAxisChooser_");

    // A channel of the other family moves the other axis to its default partner.
    {
        // Opens the horizontal chooser's menu and lets the closer pick the "Red" entry. The menu
        // is handled asynchronously, so the results are awaited below.
        PopupMenuCloser closer(QStringLiteral("Red"));
        testsupport::mouseClick(horizontal, horizontal->rect().center());
        ASSERT_TRUE(waitUntil([&] { return closer.opened(); }));
        EXPECT_EQ(closer.itemTexts(), QStringList({"Hue", "Lightness", "Saturation", "Red", "Green", "Blue"}));
    }
    ASSERT_TRUE(waitUntil([&] { return display()->horizontalChannel() == Ht::colour::Red; }));
    EXPECT_EQ(display()->verticalChannel(), Ht::colour::Green);
    EXPECT_EQ(m_panel->horizontalAxis()->channel(), Ht::colour::Red);
    EXPECT_EQ(m_panel->verticalAxis()->channel(), Ht::colour::Green);
    // The chooser button must not stay pressed once its menu has closed.
    EXPECT_FALSE(horizontal->isDown());

    // A fitting partner stays.
    {
        PopupMenuCloser closer(QStringLiteral("Blue"));
        testsupport::mouseClick(vertical, vertical->rect().center());
        ASSERT_TRUE(waitUntil([&] { return closer.opened(); }));
    }
    ASSERT_TRUE(waitUntil([&] { return display()->verticalChannel() == Ht::colour::Blue; }));
    EXPECT_EQ(display()->horizontalChannel(), Ht::colour::Red);

    // The current channel, or a dismissed menu, keeps the selection and releases the chooser.
    display()->colourPicked(QColor(200, 10, 10), Qt::NoModifier);
    ASSERT_FALSE(display()->isSelectionEmpty());
    // Picking Blue, which the vertical axis already shows, and dismissing the menu with an empty
    // choice both leave the channels and the selection as they were.
    for (const QString& choice : {QStringLiteral("Blue"), QString()}) {
        PopupMenuCloser closer(choice);
        testsupport::mouseClick(vertical, vertical->rect().center());
        ASSERT_TRUE(waitUntil([&] { return closer.opened(); }));
        ASSERT_TRUE(waitUntil([&] { return !vertical->isDown(); }));
        EXPECT_EQ(display()->horizontalChannel(), Ht::colour::Red);
        EXPECT_EQ(display()->verticalChannel(), Ht::colour::Blue);
        EXPECT_FALSE(display()->isSelectionEmpty()) << qPrintable(choice);
    }
}

TEST_F(PanelTest, TheVerticalRulerNamesFrequencyInHistogramMode)
{
    AxisWidget* vertical = m_panel->verticalAxis();
    AxisWidget* horizontal = m_panel->horizontalAxis();
    // In histogram mode the vertical ruler counts pixels, so its label names the channel inside
    // "Frequency (...)". In colour map mode it names only the channel.
    EXPECT_EQ(vertical->labelText(), "Frequency (Hue)");
    EXPECT_EQ(horizontal->labelText(), "Lightness");
    child<QToolButton>(m_panel.get(), "colourMapMode_")->click();
    EXPECT_EQ(display()->mode(), ColourDisplay::ColourMapMode);
    EXPECT_EQ(vertical->labelText(), "Hue");
    child<QToolButton>(m_panel.get(), "histogramMode_")->click();
    EXPECT_EQ(vertical->labelText(), "Frequency (Hue)");
    horizontal->setChannel(Ht::colour::NonRGB);
    EXPECT_EQ(horizontal->labelText(), "Non RGB");
    // A channel number with no name gives an empty label rather than a failure.
    vertical->setChannel(7);
    EXPECT_EQ(vertical->labelText(), "");

    // Outside the panel there is no prefix.
    AxisWidget loose;
    loose.setOrientation(Qt::Vertical);
    loose.setChannel(Ht::colour::Saturation);
    EXPECT_EQ(loose.labelText(), "Saturation");
}

TEST(ColourWorkspaceAxes, TheSizeHintFitsTheLabelsAndStaysUntilReset)
{
    AxisWidget horizontal;
    // With no labels the hint is 11 by 1 for a horizontal ruler, and the vertical ruler's hint is
    // the same size transposed.
    EXPECT_EQ(horizontal.sizeHint(), QSize(11, 1));
    AxisWidget vertical;
    vertical.setOrientation(Qt::Vertical);
    EXPECT_EQ(vertical.sizeHint(), QSize(1, 11));

    horizontal.setLabels({QStringLiteral("A much longer label than before")});
    // The first hint is cached, so new labels do not change it until resetCachedHint is called.
    EXPECT_EQ(horizontal.sizeHint(), QSize(11, 1)) << "cached";
    horizontal.resetCachedHint();
    const QSize fitted = horizontal.sizeHint();
    EXPECT_GT(fitted.width(), 11);
    // The fitted width is the label's bounding width plus 10 pixels of margin. The vertical ruler,
    // given the same label, gets the same hint with width and height swapped.
    EXPECT_EQ(fitted.width(), QFontMetrics(horizontal.font()).boundingRect("A much longer label than before").width() + 10);

    vertical.setLabels({QStringLiteral("A much longer label than before")});
    vertical.resetCachedHint();
    EXPECT_EQ(vertical.sizeHint(), fitted.transposed());
}

// ---- Buckets and strips -------------------------------------------------------------------

TEST_F(PanelTest, BucketsStartEnabledAndFollowEachHighlight)
{
    const char* names[] = {"toKeep_", "toDrop_", "toBlend_", "toUnassigned_"};
    for (const char* name : names)
        EXPECT_TRUE(child<QToolButton>(m_panel.get(), name)->isEnabled()) << name;
    // The bucket buttons follow the highlight: clearing it disables all four, and a new pick
    // enables them again.
    display()->unHighlight();
    for (const char* name : names)
        EXPECT_FALSE(child<QToolButton>(m_panel.get(), name)->isEnabled()) << name;
    display()->colourPicked(QColor(10, 200, 10), Qt::NoModifier);
    for (const char* name : names)
        EXPECT_TRUE(child<QToolButton>(m_panel.get(), name)->isEnabled()) << name;
    child<QToolButton>(m_panel.get(), "colourMapMode_")->click();
    display()->colourPicked(QColor(10, 200, 10), Qt::NoModifier);
    EXPECT_TRUE(child<QToolButton>(m_panel.get(), "toKeep_")->isEnabled());
    // In the map, an Alt pick of the colour that was just picked leaves nothing highlighted, so
    // the buckets turn off again.
    display()->colourPicked(QColor(10, 200, 10), Qt::AltModifier);
    EXPECT_FALSE(child<QToolButton>(m_panel.get(), "toKeep_")->isEnabled());
}

TEST_F(PanelTest, EdgeStripsAreTwentyPixelsAndTopAndBottomOnlyInTheMap)
{
    showPanel();
    const CWSMouseEventFilter* filter = m_panel->mouseFilter();
    // Hit tests use global coordinates, so the display's origin is mapped to global coordinates
    // first.
    const QPoint o = display()->mapToGlobal(QPoint(0, 0));
    const int w = display()->width();
    const int h = display()->height();
    ASSERT_GT(w, 40);
    ASSERT_GT(h, 40);
    const int midY = o.y() + h / 2;
    const int midX = o.x() + w / 2;
    // Results are 0 for the top strip, 1 for the right, 2 for the bottom, 3 for the left and 4 for
    // none. Each strip covers 20 pixels and includes the display's own edge pixel. For example,
    // o.x-19 and o.x give 3, while o.x-20 and the interior point o.x+1 give 4. The corner point
    // above the left edge lies in no strip in either mode.
    const auto strips = [&] {
        return std::vector<int>{filter->hitTest({o.x() - 19, midY}), filter->hitTest({o.x(), midY}),
                                filter->hitTest({o.x() - 20, midY}), filter->hitTest({o.x() + 1, midY}),
                                filter->hitTest({o.x() + w, midY}),  filter->hitTest({o.x() + w + 19, midY}),
                                filter->hitTest({o.x() + w + 20, midY}), filter->hitTest({o.x() - 5, o.y() - 1}),
                                filter->hitTest({midX, o.y() - 19}), filter->hitTest({midX, o.y()}),
                                filter->hitTest({midX, o.y() - 20}), filter->hitTest({midX, o.y() + h}),
                                filter->hitTest({midX, o.y() + h + 19}), filter->hitTest({midX, o.y() + h + 20})};
    };
    EXPECT_EQ(strips(), std::vector<int>({3, 3, 4, 4, 1, 1, 4, 4, 4, 4, 4, 4, 4, 4}));
    child<QToolButton>(m_panel.get(), "colourMapMode_")->click();
    // The top and bottom strips exist only in colour map mode; in histogram mode those points give
    // 4.
    EXPECT_EQ(strips(), std::vector<int>({3, 3, 4, 4, 1, 1, 4, 4, 0, 0, 4, 2, 2, 4}));
}

TEST_F(PanelTest, AStripDragMayLeaveTheDisplayAndCommitsOutside)
{
    showPanel();
    // The filter watches the panel's content widget, so presses, moves and releases are sent
    // there, in that widget's coordinates.
    QWidget* content = m_panel->widget();
    const QPoint o = display()->mapTo(content, QPoint(0, 0));
    const int w = display()->width();
    const int h = display()->height();

    // From the left strip, out past the right edge: every bin up to 255.
    const QPoint start(o.x() - 8, o.y() + h / 2);
    testsupport::mousePress(content, start);
    EXPECT_TRUE(m_panel->mouseFilter()->isDragging());
    testsupport::mouseMove(content, QPoint(o.x() + w / 2, o.y() + h / 2));
    testsupport::mouseMove(content, QPoint(o.x() + w + 60, o.y() + h + 40));
    testsupport::mouseRelease(content, QPoint(o.x() + w + 60, o.y() + h + 40));
    EXPECT_FALSE(m_panel->mouseFilter()->isDragging());
    EXPECT_TRUE(display()->selectedBins().all()) << display()->selectedBins().count();

    // In the map, from the bottom strip up past the top: every cell, committed on release.
    child<QToolButton>(m_panel.get(), "colourMapMode_")->click();
    // The press lands 6 pixels below the display, in the bottom strip, which exists only in map
    // mode. The release is 50 pixels above the top edge.
    const QPoint bottom(o.x() + w / 3, o.y() + h + 6);
    testsupport::mousePress(content, bottom);
    EXPECT_TRUE(m_panel->mouseFilter()->isDragging());
    testsupport::mouseMove(content, QPoint(o.x() + w / 3, o.y() + h / 2));
    testsupport::mouseMove(content, QPoint(o.x() + w / 3, o.y() - 50));
    testsupport::mouseRelease(content, QPoint(o.x() + w / 3, o.y() - 50));
    const QImage& mask = display()->selectedMask();
    // A pixel index of 1 marks a selected cell. Opposite corners and the middle of the bottom row
    // are all selected, so the selection spans both axes although the pointer kept a single x.
    EXPECT_EQ(mask.pixelIndex(0, 255), 1);
    EXPECT_EQ(mask.pixelIndex(255, 0), 1);
    EXPECT_EQ(mask.pixelIndex(128, 255), 1);
}

TEST_F(PanelTest, ANewPatchWhereADeletedOneWasStillRefreshesTheDisplay)
{
    // Raw storage lets a second patch be built at the exact address of the destroyed first one.
    alignas(RectRegion) unsigned char storage[sizeof(RectRegion)];
    // Grabbing paints the display and clears any pending rebuild. The slot is then called by name
    // through the meta-object system, and the lambda reports whether the slot asked for a new
    // render.
    const auto refreshed = [this](GmRegion* patch) {
        display()->grab();  // paints, which clears the pending rebuild
        EXPECT_FALSE(display()->isRenderNeeded());
        EXPECT_TRUE(QMetaObject::invokeMethod(m_panel.get(), "regionChanged", Q_ARG(GmRegion*, patch)));
        return display()->isRenderNeeded();
    };
    auto* first = new (storage) RectRegion(QPointF(10, 10));
    EXPECT_TRUE(refreshed(first));
    EXPECT_FALSE(refreshed(first)) << "the same patch, unchanged";
    first->~RectRegion();
    auto* second = new (storage) RectRegion(QPointF(30, 30));
    ASSERT_EQ(static_cast<void*>(second), static_cast<void*>(first));
    // The new patch has the same address and a change count of 0, so neither value alone tells it
    // apart from the first patch. The panel must still refresh.
    EXPECT_EQ(second->changeCount(), 0);
    EXPECT_TRUE(refreshed(second)) << "a new patch at the old address";
    second->~RectRegion();
    // Going from a patch to no patch refreshes the display once; a second null does not.
    EXPECT_TRUE(refreshed(nullptr)) << "no patch after one";
    EXPECT_FALSE(refreshed(nullptr));
}

// ---- End to end on a photograph -----------------------------------------------------------

namespace {

// A panel on an engine-backed document. It counts every DvCmdSelect command the engine thread
// starts. The panel is the connection's context object, so the counter stops being connected when
// the panel is reset in TearDown, before the document is torn down.
class PanelOnPhotoTest : public testsupport::EngineDocument {
protected:
    void SetUp() override
    {
        EngineDocument::SetUp();
        m_panel = std::make_unique<ColourWorkspace>(nullptr, QString(), nullptr);
        QObject::connect(m_thread.get(), &DravikThread::commandStarted, m_panel.get(), [this](DravikCommand* command) {
            if (qobject_cast<DvCmdSelect*>(command))
                ++m_selects;
        });
    }
    void TearDown() override
    {
        m_panel.reset();
        EngineDocument::TearDown();
    }
    void showPanel()
    {
        m_panel->resize(520, 340);
        m_panel->setUserVisible(true);
        ASSERT_TRUE(testsupport::showForInput(m_panel.get()));
    }
    ColourDisplay* display() const { return m_panel->colourDisplay(); }
    // A histogram drag over part of the display; waits for the highlight to be computed.
    void dragHistogram(double from, double to)
    {
        const int w = display()->width();
        const int y = display()->height() / 2;
        testsupport::mousePress(display(), QPoint(int(w * from), y));
        testsupport::mouseMove(display(), QPoint(int(w * to), y));
        testsupport::mouseRelease(display(), QPoint(int(w * to), y));
        ASSERT_TRUE(waitUntil([this] { return !m_model->statusArray()->isHighlightRunning(); }));
    }
    void click(const char* name) { m_panel->findChild<QToolButton*>(QString::fromLatin1(name))->click(); }
    // Counts the status bytes that have the given bit set. The tests read Keep as 2, Delete as 4
    // and Blend as 8.
    int countWithBit(quint8 bit) const
    {
        const QByteArray bytes = statusBytes();
        return int(std::count_if(bytes.begin(), bytes.end(), [bit](char b) { return (quint8(b) & bit) != 0; }));
    }

    std::unique_ptr<ColourWorkspace> m_panel;
    int m_selects = 0;
};

} // namespace

TEST_F(PanelOnPhotoTest, AHistogramDragAndTheKeepBucketGiveExactlyTheHighlightedPixelsKeep)
{
    open(2);
    analyse();
    showPanel();
    const int undoBefore = m_model->undoCount();
    dragHistogram(0.35, 0.6);
    ASSERT_FALSE(display()->isSelectionEmpty());
    // The highlight is copied before the bucket is clicked, because assigning the selection clears
    // it.
    const QImage highlight = m_model->statusArray()->highlightImage()->copy();
    ASSERT_EQ(highlight.size(), status().size()) << "the highlight has the working size";
    EXPECT_EQ(countWithBit(2), 0);

    click("toKeep_");
    EXPECT_TRUE(display()->isSelectionEmpty()) << "the selection goes once it is assigned";
    ASSERT_TRUE(idle());
    // One bucket click gives exactly one select command and exactly one undo step.
    EXPECT_EQ(m_selects, 1);
    EXPECT_EQ(m_model->undoCount(), undoBefore + 1);
    int highlighted = 0;
    int mismatches = 0;
    // Every highlighted pixel must have the Keep bit after the command, and no other pixel may
    // have it.
    for (int y = 0; y < highlight.height(); ++y)
        for (int x = 0; x < highlight.width(); ++x) {
            const bool lit = highlight.pixelIndex(x, y) != 0;
            highlighted += lit;
            mismatches += lit != ((statusAt(x, y) & 2) != 0);
        }
    // More than 1000 lit pixels keeps the zero-mismatch check from passing on an empty highlight.
    EXPECT_GT(highlighted, 1000);
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(countWithBit(8), 0) << "no Blend without Delete and the box";
    EXPECT_TRUE(m_model->brushings().isEmpty()) << "the stroke goes with its command";
}

TEST_F(PanelOnPhotoTest, OnlyACheckedBoxAddsBlendAutomatically)
{
    open(2);
    analyse();
    showPanel();
    // A Delete region on the left of the histogram first, so that the later Keep regions sit next
    // to deleted colours.
    dragHistogram(0.0, 0.3);
    click("toDrop_");
    ASSERT_TRUE(idle());
    ASSERT_GT(countWithBit(4), 0);

    dragHistogram(0.6, 0.75);
    click("toKeep_");
    ASSERT_TRUE(idle());
    EXPECT_EQ(countWithBit(8), 0) << "unchecked: Keep beside Delete adds no Blend";

    // The auto-blend slot is called by name, and it must tick the checkbox as well.
    QMetaObject::invokeMethod(m_panel.get(), "setAutoBlend", Q_ARG(bool, true));
    EXPECT_TRUE(m_panel->findChild<QCheckBox*>("autoBlend")->isChecked());
    dragHistogram(0.75, 1.0);
    click("toKeep_");
    ASSERT_TRUE(idle());
    EXPECT_GT(countWithBit(8), 0) << "checked: the engine completes the mask with Blend";
    // Three bucket clicks in total, one for Delete and two for Keep, each gave one select command.
    EXPECT_EQ(m_selects, 3);
}

// A patch drawn as the rectangle tool draws it: the display then counts only the colours
// inside it, also when a second patch is drawn over the other colour.
TEST_F(PanelOnPhotoTest, APatchJustDrawnShowsOnlyTheColoursInsideIt)
{
    // The left half, x below 100, is red and the right half is blue. The display table therefore
    // holds exactly those two colours until a patch narrows it.
    QImage picture(200, 100, QImage::Format_ARGB32);
    picture.fill(qRgb(200, 30, 30));
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 100; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(30, 30, 200));
    // The source image is given an empty URL.
    openSource(new KsSourceImage(NamedImage(picture, QUrl())), 1);
    showPanel();
    const auto shownColours = [this] {
        // The paint rebuilds the table if a rebuild is pending. The set then collects the colour
        // of each cell whose count is not zero.
        display()->grab();  // paints, rebuilding the table when asked to
        QSet<QRgb> colours;
        const ColourMapRenderer& table = display()->renderer();
        for (int h = 0; h < table.binCount(); ++h)
            for (int v = 0; v < table.binCount(); ++v)
                if (table.cell(h, v).count != 0)
                    colours.insert(table.cellColour(h, v));
        return colours;
    };
    // Drags out a rectangle patch, starts its sub-session, and waits for the engine until the
    // patch becomes the model's active region.
    const auto drawPatch = [this](QPointF from, QPointF to) {
        auto* patch = new RectRegion(from);
        patch->rectangle().dragCornerTo(to);
        patch->beginSubSession();
        ASSERT_TRUE(idle());
        ASSERT_EQ(m_model->activeRegion(), patch);
    };
    ASSERT_EQ(shownColours(), QSet<QRgb>({qRgb(200, 30, 30), qRgb(30, 30, 200)}));

    // This patch lies wholly in the red half, so only red is counted.
    drawPatch({10, 10}, {60, 60});
    EXPECT_EQ(shownColours(), QSet<QRgb>({qRgb(200, 30, 30)}));
    // The second patch lies wholly in the blue half. Only blue remains, so the first patch's
    // colours are no longer counted.
    drawPatch({120, 20}, {180, 80});
    EXPECT_EQ(shownColours(), QSet<QRgb>({qRgb(30, 30, 200)}));
}

TEST_F(PanelOnPhotoTest, ABucketWithoutAnImageOrHighlightDoesNothing)
{
    // With no image opened and nothing highlighted, a bucket click starts no select command and
    // leaves no brushings.
    click("toKeep_");
    EXPECT_TRUE(idle());
    EXPECT_EQ(m_selects, 0);
    EXPECT_TRUE(m_model->brushings().isEmpty());
}

// ---- Visibility and the Color Sampler -----------------------------------------------------

namespace {

class SamplerTest : public PanelTest {
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        // All three tools share one ToolOptions strip. NoTool is used as the fallback tool,
        // "Other" as an ordinary tool, and the sampler is tied to the panel.
        m_none = std::make_unique<NoTool>(nullptr, nullptr, &m_options);
        RecordingTool::Options inStrip;
        inStrip.toolOptions = &m_options;
        m_other = std::make_unique<RecordingTool>(QStringLiteral("Other"), nullptr, inStrip);
        m_sampler = std::make_unique<ColourWorkspaceSelectTool>(m_panel.get(), nullptr, nullptr, &m_options);
    }
    void TearDown() override
    {
        // Tools are reset in the reverse order of their creation, and all before the panel and
        // model are torn down by the base fixture.
        m_sampler.reset();
        m_other.reset();
        m_none.reset();
        PanelTest::TearDown();
    }
    ToolOptions m_options;
    std::unique_ptr<NoTool> m_none;
    std::unique_ptr<RecordingTool> m_other;
    std::unique_ptr<ColourWorkspaceSelectTool> m_sampler;
};

using testsupport::ModelImage;

} // namespace

TEST_F(SamplerTest, ThePanelShowsForAPatchUnlessClosedAndForTheSampler)
{
    // A model image must exist for the tools to be installed. It lives for the whole test.
    ModelImage image(200, 150, 1);
    m_other->setEnabledSlot();
    m_sampler->setEnabledSlot();
    // "Other" is installed first, so it becomes the tool the sampler later remembers as previous.
    ASSERT_TRUE(m_other->installSlot());
    EXPECT_FALSE(m_panel->isVisible());

    GmModel* model = GmModel::instance();
    auto* patch = new RectRegion(QPointF(10, 10));
    patch->rectangle().dragCornerTo(QPointF(60, 50));
    model->addRegion(patch);
    model->setActiveRegion(patch);
    model->emitActiveRegionReady();
    EXPECT_TRUE(m_panel->isVisible()) << "a patch became active";

    // After the user closes the panel, the active region is set to null and then back to the patch
    // so that it is announced again. Even so, the panel stays hidden.
    m_panel->close();
    model->setActiveRegion(nullptr);
    model->setActiveRegion(patch);
    model->emitActiveRegionReady();
    EXPECT_FALSE(m_panel->isVisible()) << "the user closed it";

    // Installing the sampler shows the panel even though the user closed it, and it records
    // "Other" as the previous tool.
    ASSERT_TRUE(m_sampler->installSlot());
    EXPECT_TRUE(m_panel->isVisible()) << "the sampler wants it";
    EXPECT_EQ(m_sampler->previousTool(), m_other.get());

    // Hiding the panel gives the previous tool back.
    m_panel->viewTabChangedSlot(ImageView::Source);
    EXPECT_FALSE(m_panel->isVisible());
    EXPECT_EQ(GmTool::currentTool(), m_other.get());
}

TEST_F(PanelOnPhotoTest, TheSamplerPicksTheWorkingPixelWithTheLeftButtonOnly)
{
    open(2);
    ToolOptions options;
    ColourWorkspaceSelectTool sampler(m_panel.get(), nullptr, nullptr, &options);
    // Creating a sampler for the panel registers it as the panel's select tool.
    EXPECT_EQ(m_panel->selectTool(), &sampler);
    QList<QPair<QColor, Qt::KeyboardModifiers>> picks;
    QObject::connect(&sampler, &ColourWorkspaceSelectTool::colourPicked, m_panel.get(),
                     [&picks](const QColor& colour, Qt::KeyboardModifiers modifiers) { picks.append({colour, modifiers}); });
    const QImage& working = m_model->source()->workingImage();
    ASSERT_FALSE(working.isNull());

    // With this document the pick reads the working image at half the point's coordinates,
    // truncated: 101.7 gives 50 and 50.2 gives 25. The modifiers travel with the picked colour.
    const QPointF point(101.7, 50.2);
    QMouseEvent left(QEvent::MouseButtonPress, point, point, Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier);
    sampler.mousePressed(point, &left);
    ASSERT_EQ(picks.count(), 1);
    EXPECT_EQ(picks[0].first, QColor::fromRgba(working.pixel(50, 25)));
    EXPECT_EQ(picks[0].second, Qt::ShiftModifier);
    EXPECT_NE(picks[0].first, QColor::fromRgba(working.pixel(101, 50))) << "not the image pixel";
    EXPECT_FALSE(display()->isSelectionEmpty()) << "the pick reaches the display";

    // A right-button press picks nothing.
    QMouseEvent right(QEvent::MouseButtonPress, point, point, Qt::RightButton, Qt::RightButton, Qt::NoModifier);
    sampler.mousePressed(point, &right);
    EXPECT_EQ(picks.count(), 1);
}

TEST_F(SamplerTest, EscapeClearsTheSelectionFirstThenDoesTheCommonAction)
{
    ModelImage image(200, 150, 1);
    m_sampler->setEnabledSlot();
    ASSERT_TRUE(m_sampler->installSlot());
    display()->colourPicked(QColor(30, 60, 90), Qt::NoModifier);
    ASSERT_FALSE(display()->isSelectionEmpty());
    // The first Escape only empties the selection. The next Escape falls back to the common
    // action, which installs NoTool.
    m_sampler->escapeKeyPressed();
    EXPECT_TRUE(display()->isSelectionEmpty());
    EXPECT_EQ(GmTool::currentTool(), m_sampler.get()) << "the first Escape only clears";
    m_sampler->escapeKeyPressed();
    EXPECT_EQ(GmTool::currentTool(), m_none.get()) << "then the common Escape: the fallback tool";
}

TEST_F(SamplerTest, TheResolutionSlidersMoveTogetherAndTheCursorPointsAtItsTip)
{
    QSlider* own = m_sampler->resolutionSlider();
    auto* panelSlider = child<QSlider>(m_panel.get(), "colourBits_");
    EXPECT_EQ(own->minimum(), 4);
    EXPECT_EQ(own->maximum(), 8);
    EXPECT_EQ(own->value(), 5);
    // The sampler's slider and the panel's slider mirror each other in both directions, and the
    // display's colour bits follow.
    own->setValue(7);
    EXPECT_EQ(panelSlider->value(), 7);
    EXPECT_EQ(display()->colourBits(), 7);
    panelSlider->setValue(4);
    EXPECT_EQ(own->value(), 4);

    const QCursor cursor = m_sampler->cursor();
    EXPECT_EQ(cursor.shape(), Qt::BitmapCursor);
    // The hotspot at x 0, y 31 puts the click point on the cursor's tip.
    EXPECT_EQ(cursor.hotSpot(), QPoint(0, 31));
    EXPECT_EQ(m_sampler->displayName(), "Color Sampler");
    EXPECT_FALSE(m_sampler->action()->icon().isNull());
    // The sampler can be used on the Workspace tab only.
    EXPECT_TRUE(m_sampler->usableViewTabs() == ImageView::ViewTabs(ImageView::Workspace));
}

TEST_F(SamplerTest, AClickInTheDisplayMakesTheSamplerCurrent)
{
    ModelImage image(200, 150, 1);
    m_other->setEnabledSlot();
    m_sampler->setEnabledSlot();
    ASSERT_TRUE(m_other->installSlot());
    showPanel();
    // A click in the middle of the display replaces "Other" with the sampler as the current tool.
    testsupport::mouseClick(display(), QPoint(display()->width() / 2, display()->height() / 2));
    EXPECT_EQ(GmTool::currentTool(), m_sampler.get());
}
