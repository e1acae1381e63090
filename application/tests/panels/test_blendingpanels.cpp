// The edge-blending widgets and the patch panel's parts that need no engine: width and ratio
// positions against the record, the kept settings of the "Edge Blending" panel, the complex
// blending types and their speed warning, the palette and smoothness sliders, the override
// colours, and the two panels' answers to the sub-window framework.

#include "document/BlendingStuff.h"
#include "document/EDOs.h"
#include "document/GmAction.h"
#include "document/GmColor.h"
#include "document/GmModel.h"
#include "document/KsAppPreferences.h"
#include "document/KsSourceImage.h"
#include "document/SegmentationStuff.h"
#include "engine/DravikCommand.h"
#include "panels/CommonBlendOptsWidget.h"
#include "panels/EdgeDetectionOptions.h"
#include "panels/ImageBlendingWindow.h"
#include "panels/RegionBlendOptsWidget.h"
#include "panels/RegionalProperties.h"
#include "tools/PipetteTool.h"

#include "ModelFixture.h"
#include "ScriptedPrompt.h"
#include "SettingsOnDisk.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

// Renders the icon at 16x16 in one fixed format so that two icons can be compared pixel by pixel.
QImage iconImage(const QIcon& icon)
{
    return icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
}

class BlendingPanelTest : public testsupport::ModelFixture {
protected:
    // The panels are destroyed before the fixture's own teardown. Destroying the image window is
    // also when it writes its kept settings, as the persistence tests rely on.
    void TearDown() override
    {
        m_window.reset();
        m_patchPanel.reset();
        ModelFixture::TearDown();
    }

    BlendingOptions& image() { return m_model->blending()->options(); }
    // Each call builds a new window and destroys any previous one, so a second call both saves the
    // first window's settings and reads them back.
    CommonBlendOptsWidget& imageWidget()
    {
        m_window = std::make_unique<ImageBlendingWindow>(nullptr);
        return *m_window->blendOptions();
    }
    RegionalProperties& patchPanel()
    {
        m_patchPanel = std::make_unique<RegionalProperties>(nullptr);
        return *m_patchPanel;
    }
    // A small image the model announces (the widgets only look at whether there is one).
    void announceImage()
    {
        // A 4x4 image with a 16-byte row stride, 4 bytes per pixel. m_pixels is declared before
        // m_image, so the image is destroyed before the pixels it views.
        m_image = std::make_unique<KsSourceImage>(
            KsSourceImage::View8{4, 4, reinterpret_cast<std::uint8_t*>(m_pixels.data()), 16}, QStringLiteral("grey"));
        emit m_model->tellImageChanged(m_image.get());
    }

    std::unique_ptr<ImageBlendingWindow> m_window;
    std::unique_ptr<RegionalProperties> m_patchPanel;
    std::vector<std::uint32_t> m_pixels = std::vector<std::uint32_t>(16, 0xff808080u);
    std::unique_ptr<KsSourceImage> m_image;
};

TEST_F(BlendingPanelTest, StoredWidthsSnapToTheNearestChoiceAndAreWrittenBack)
{
    CommonBlendOptsWidget& widget = imageWidget();
    struct Case {
        float stored;
        const char* shown;
        float written;
    };
    // The four choices are None 0, Thin 0.15, Medium 0.75 and Thick 1.5, and a stored value snaps
    // to the nearest one. For example, 0.5 is 0.25 from Medium but 0.35 from Thin; 2.0 goes to
    // Thick, and -3 to None.
    for (const Case& c : {Case{0.5f, "Medium", 0.75f}, Case{2.0f, "Thick", 1.5f}, Case{0.0f, "None", 0.0f},
                          Case{0.2f, "Thin", 0.15f}, Case{-3.0f, "None", 0.0f}}) {
        SCOPED_TRACE(c.stored);
        image().autoBlendWidth = c.stored;
        widget.showSettings(&image());
        EXPECT_EQ(widget.widthCombo()->currentText(), QString::fromLatin1(c.shown));
        EXPECT_FLOAT_EQ(image().autoBlendWidth, c.written);
    }

    // A choice edits the image's record; an index that is no choice changes nothing.
    widget.setAutoBlueWidthToChoice(3);
    EXPECT_FLOAT_EQ(image().autoBlendWidth, 1.5f);
    widget.autoBlueWidthChangedSlot(1);
    EXPECT_FLOAT_EQ(image().autoBlendWidth, 0.15f);
    // Indices 4 and -1 name no choice, so the record keeps Thin.
    widget.autoBlueWidthChangedSlot(4);
    widget.autoBlueWidthChangedSlot(-1);
    EXPECT_FLOAT_EQ(image().autoBlendWidth, 0.15f);
}

TEST_F(BlendingPanelTest, TheRatioShowsItsPositionAndTitleAndReadsBackInFloatingPoint)
{
    CommonBlendOptsWidget& widget = imageWidget();
    QSignalSpy announced(m_model, &GmModel::imageBlendRatioChanged);
    image().blendRatio = 0.2f;
    widget.showSettings(&image());
    // The slider has 9 positions, 0..8; a ratio r is shown at about (1 - r) * 8, so 0.2 lands on
    // 6. The record is then rewritten as 1 - 6/8 = 0.25.
    EXPECT_EQ(widget.ratioSlider()->value(), 6);
    EXPECT_EQ(widget.ratioGroup()->title(), QStringLiteral("Intelligent Blending:    1:3"));
    EXPECT_FLOAT_EQ(image().blendRatio, 0.25f) << "the record follows the position shown";
    ASSERT_FALSE(announced.isEmpty());
    EXPECT_FLOAT_EQ(announced.last().first().toFloat(), 0.25f);

    BlendingOptions read;
    widget.readSettings(&read);
    EXPECT_FLOAT_EQ(read.blendRatio, 0.25f);
    EXPECT_FLOAT_EQ(read.autoBlendWidth, 0.75f);

    // The binary setting jumps to an end: on gives ratio 1 (title 5:0), off gives ratio 0 at
    // position 8.
    widget.setBinaryBlendRatio(true);
    EXPECT_EQ(image().blendRatio, 1.0f);
    EXPECT_EQ(widget.ratioGroup()->title(), QStringLiteral("Intelligent Blending:    5:0"));
    widget.setBinaryBlendRatio(false);
    EXPECT_EQ(image().blendRatio, 0.0f);
    EXPECT_EQ(widget.ratioSlider()->value(), 8);
    // Already at the end: the record is still set.
    image().blendRatio = 0.5f;
    widget.setBinaryBlendRatio(false);
    EXPECT_EQ(image().blendRatio, 0.0f);

    // Ratios outside 0..1, as a damaged project may hold, land on the nearest end.
    for (float wild : {-4.0f, 7.0f, std::nanf("")}) {
        image().blendRatio = wild;
        widget.showSettings(&image());
        EXPECT_GE(widget.ratioSlider()->value(), 0);
        EXPECT_LE(widget.ratioSlider()->value(), 8);
        EXPECT_TRUE(image().blendRatio >= 0.0f && image().blendRatio <= 1.0f) << wild;
    }
}

TEST_F(BlendingPanelTest, WithKeptOptionsAndNothingStoredThePanelWritesTheNormalValuesIntoTheImage)
{
    // With kept options on but no settings stored, building the window overwrites the image's
    // record with the normal values.
    m_preferences->setPersistOptions(true);
    image().autoBlendWidth = 1.5f;
    image().blendRatio = 0.9f;
    CommonBlendOptsWidget& widget = imageWidget();
    // Medium, and 1:3 for the normal ratio of 0.2.
    EXPECT_FLOAT_EQ(image().autoBlendWidth, 0.75f);
    // The normal ratio 0.2 shows at position 6, so the record holds 1 - 6/8 = 0.25.
    EXPECT_FLOAT_EQ(image().blendRatio, 1.0f - 6.0f / 8.0f);
    EXPECT_EQ(widget.ratioGroup()->title(), QStringLiteral("Intelligent Blending:    1:3"));
    EXPECT_FALSE(widget.isEnabled()) << "no image yet";

    widget.widthCombo()->setCurrentIndex(3);
    widget.ratioSlider()->setValue(3);
    // Destroying the window writes the settings: the width as its choice's text and the ratio as
    // its slider position.
    m_window.reset();
    QSettings settings;
    EXPECT_EQ(settings.value("BlendingOptions/BlendMaskWidth").toString(), QStringLiteral("Thick"));
    EXPECT_EQ(settings.value("BlendingOptions/IntelligentBlending").toInt(), 3);

    // The next run starts from them.
    imageWidget();
    EXPECT_FLOAT_EQ(image().autoBlendWidth, 1.5f);
    // Position 3 reads back as 1 - 3/8 = 0.625.
    EXPECT_FLOAT_EQ(image().blendRatio, 1.0f - 3.0f / 8.0f);
}

// The user's width and ratio are on disk as soon as they are chosen: a run ended by a signal or
// a crash starts the next one's panel from them.
TEST_F(BlendingPanelTest, AChosenWidthAndRatioAreOnDiskAtOnceAndStartTheNextRunsPanel)
{
    m_preferences->setPersistOptions(true);
    CommonBlendOptsWidget& widget = imageWidget();
    announceImage();
    widget.widthCombo()->setCurrentIndex(2);
    // Down from index 2 selects index 3, Thick; Right from position 2 moves to 3. Both changes go
    // through keyboard handling.
    QTest::keyClick(widget.widthCombo(), Qt::Key_Down);
    widget.ratioSlider()->setValue(2);
    QTest::keyClick(widget.ratioSlider(), Qt::Key_Right);
    ASSERT_EQ(widget.widthCombo()->currentText(), QStringLiteral("Thick"));
    ASSERT_EQ(widget.ratioSlider()->value(), 3);

    testsupport::keepOnlyWhatIsOnDisk();
    ImageBlendingWindow next(nullptr);
    EXPECT_EQ(next.blendOptions()->widthCombo()->currentText(), QStringLiteral("Thick"));
    EXPECT_EQ(next.blendOptions()->ratioSlider()->value(), 3);
}

TEST_F(BlendingPanelTest, KeptValuesAreWrittenOnlyWhenThePreferenceIsOnAtExit)
{
    QSettings settings;
    // The position is chosen while the preference is off; only its state when the window is
    // destroyed decides whether the value is written.
    imageWidget().ratioSlider()->setValue(5);
    m_preferences->setPersistOptions(true);
    m_window.reset();
    settings.sync();
    EXPECT_EQ(settings.value("BlendingOptions/IntelligentBlending").toInt(), 5)
        << "on at exit decides, though it was off when the panel was built";

    settings.clear();
    imageWidget();
    m_preferences->setPersistOptions(false);
    m_window.reset();
    settings.sync();
    EXPECT_FALSE(settings.contains("BlendingOptions/IntelligentBlending"));

    // The patch panel's widget never keeps anything.
    m_preferences->setPersistOptions(true);
    patchPanel().commonBlending()->ratioSlider()->setValue(2);
    m_patchPanel.reset();
    settings.sync();
    EXPECT_FALSE(settings.contains("BlendingOptions/IntelligentBlending"));
}

TEST_F(BlendingPanelTest, AWidthStoredInAnotherLanguageSelectsNone)
{
    // A stored text that matches none of the four choices falls back to None, with width 0.
    QSettings().setValue("BlendingOptions/BlendMaskWidth", QStringLiteral("Mittel"));
    m_preferences->setPersistOptions(true);
    CommonBlendOptsWidget& widget = imageWidget();
    EXPECT_EQ(widget.widthCombo()->count(), 4);
    EXPECT_EQ(widget.widthCombo()->currentText(), QStringLiteral("None"));
    EXPECT_EQ(image().autoBlendWidth, 0.0f);
}

TEST_F(BlendingPanelTest, TheWidgetsAreUsableOnlyWithAnImage)
{
    CommonBlendOptsWidget& widget = imageWidget();
    RegionalProperties& panel = patchPanel();
    EXPECT_FALSE(widget.isEnabled());
    EXPECT_FALSE(panel.commonBlending()->isEnabled());
    announceImage();
    EXPECT_TRUE(widget.isEnabled());
    EXPECT_TRUE(panel.commonBlending()->isEnabled());
    // Announcing no image disables the widget again.
    emit m_model->tellImageChanged(nullptr);
    EXPECT_FALSE(widget.isEnabled());
}

TEST_F(BlendingPanelTest, TheComplexTypesExcludeEachOtherAndTheRatio)
{
    testsupport::ScriptedPrompt prompt;
    RegionalProperties& panel = patchPanel();
    announceImage();
    RegionBlendOptsWidget& region = *panel.patchBlending();
    QGroupBox* ratio = panel.commonBlending()->ratioGroup();
    ASSERT_TRUE(ratio->isEnabled());

    // Space on the checkable group toggles it; here Complex Edge is switched on, which disables
    // the ratio.
    QTest::keyClick(region.edgeGroup(), Qt::Key_Space);
    ASSERT_TRUE(image().isMembrane);
    EXPECT_FALSE(ratio->isEnabled());
    // Both override flags go on in the record.
    EXPECT_TRUE(image().fgChecked);
    EXPECT_TRUE(image().bgChecked);

    // Checking Complex Hair unchecks Complex Edge, so at most one complex type is on at a time.
    QTest::keyClick(region.hairGroup(), Qt::Key_Space);
    EXPECT_TRUE(image().isChoices);
    EXPECT_FALSE(image().isMembrane);
    EXPECT_FALSE(region.edgeGroup()->isChecked());
    EXPECT_TRUE(region.hairGroup()->isChecked());
    EXPECT_FALSE(ratio->isEnabled());

    // With neither complex type on, the ratio becomes usable again.
    QTest::keyClick(region.hairGroup(), Qt::Key_Space);
    EXPECT_FALSE(image().isChoices);
    EXPECT_TRUE(ratio->isEnabled());

    region.showSettings(&image());
    EXPECT_TRUE(region.foregroundBox()->isChecked());
    EXPECT_TRUE(region.backgroundBox()->isChecked());
}

TEST_F(BlendingPanelTest, TheOverrideBoxesShowWhatComplexEdgeBlendingSetsAtOnce)
{
    RegionBlendOptsWidget& region = *patchPanel().patchBlending();
    announceImage();
    region.showSettings(&image());
    // Two clicks, on then off; both the record's flags and the boxes must follow each click at
    // once.
    for (const bool on : {true, false}) {
        QTest::keyClick(region.edgeGroup(), Qt::Key_Space);
        ASSERT_EQ(image().isMembrane, on);
        EXPECT_EQ(image().fgChecked, on);
        EXPECT_EQ(image().bgChecked, on);
        EXPECT_EQ(region.foregroundBox()->isChecked(), on);
        EXPECT_EQ(region.backgroundBox()->isChecked(), on);
    }
}

TEST_F(BlendingPanelTest, TheSpeedWarningShowsUntilItsBoxIsTicked)
{
    testsupport::ScriptedPrompt prompt;
    RegionBlendOptsWidget& region = *patchPanel().patchBlending();
    // The key is "BlendingOptions/" followed by the type's title and "SpeedWarning".
    const QString key = QStringLiteral("BlendingOptions/Complex Hair BlendingSpeedWarning");
    EXPECT_EQ(RegionBlendOptsWidget::speedWarningKey(QStringLiteral("Complex Hair Blending")), key);

    region.choicesClickedSlot(true);
    ASSERT_EQ(prompt.messages().size(), 1);
    const Prompt::Message& shown = prompt.messages().first();
    EXPECT_EQ(shown.kind, Prompt::Information);
    EXPECT_EQ(shown.title, QStringLiteral("Complex Hair Blending"));
    EXPECT_EQ(shown.checkBoxText, QStringLiteral("Don't tell me again."));
    EXPECT_TRUE(shown.text.startsWith(
        QStringLiteral("<p>Complex Hair Blending is much slower than the other types of blending.</p>")));
    // Left unticked, the setting stays true, so the warning will show again.
    EXPECT_TRUE(QSettings().value(key).toBool());

    // Off, then on again: shown again; this time ticked.
    region.choicesClickedSlot(false);
    EXPECT_EQ(prompt.messages().size(), 1) << "only switching on warns";
    prompt.tick(true);
    region.choicesClickedSlot(true);
    EXPECT_EQ(prompt.messages().size(), 2);
    // Ticking stores false, and from then on switching Complex Hair on again stays silent.
    EXPECT_FALSE(QSettings().value(key, true).toBool());

    region.choicesClickedSlot(true);
    region.membraneClickedSlot(true);
    EXPECT_EQ(prompt.messages().size(), 2) << "never again, and Complex Edge never warns";
}

TEST_F(BlendingPanelTest, SlidersShowTheirPositionAndStoreFractionsOfNinetyNine)
{
    RegionBlendOptsWidget& region = *patchPanel().patchBlending();
    region.keepPaletteSlider()->setValue(50);
    // A slider position v is stored as v / 99, so 50 becomes 50/99 and 99 becomes exactly 1.
    EXPECT_FLOAT_EQ(image().choices1, 50.0f / 99.0f);
    EXPECT_EQ(region.keepPaletteLabel()->text(), QStringLiteral("Keep Mask Color Palette Size:    50"));
    region.deletePaletteSlider()->setValue(99);
    EXPECT_EQ(image().choices2, 1.0f);
    region.smoothnessSlider()->setValue(0);
    EXPECT_EQ(image().membrane1, 0.0f);
    EXPECT_EQ(region.smoothnessLabel()->text(), QStringLiteral("Edge Smoothness:    0"));

    BlendingOptions other;
    other.choices1 = 0.25f;
    other.choices2 = 0.0f;
    other.membrane1 = 0.8f;
    region.showSettings(&other);
    EXPECT_EQ(region.keepPaletteSlider()->value(), 25);
    EXPECT_EQ(region.deletePaletteSlider()->value(), 0);
    // Values are shown at the nearest position: 0.25 * 99 = 24.75 gives 25 and 0.8 * 99 = 79.2
    // gives 79.
    EXPECT_EQ(region.smoothnessSlider()->value(), 79);
    EXPECT_EQ(region.deletePaletteLabel()->text(), QStringLiteral("Delete Mask Color Palette Size:    0"));
    EXPECT_FLOAT_EQ(image().choices2, 1.0f) << "showing another record leaves the image's alone";

    BlendingOptions read;
    region.readSettings(&read);
    EXPECT_FLOAT_EQ(read.choices1, 25.0f / 99.0f);
    EXPECT_FLOAT_EQ(read.membrane1, 79.0f / 99.0f);
}

TEST_F(BlendingPanelTest, OverrideColoursFollowThePipetteAndTheColourDialogOfTheShownRecord)
{
    testsupport::ScriptedPrompt prompt;
    RegionBlendOptsWidget& region = *patchPanel().patchBlending();
    EXPECT_EQ(region.foregroundPipette()->objectName(), QStringLiteral("Foreground Picker"));
    EXPECT_EQ(region.backgroundPipette()->action()->toolTip(), QStringLiteral("Pick the background override color"));

    // A picked colour sets the override's colour, ticks its box and sets its flag in the record.
    emit region.foregroundPipette()->pipetteToolColourSelected(QColor(10, 200, 30));
    EXPECT_EQ(image().fgOverride()->color(), QColor(10, 200, 30));
    EXPECT_TRUE(region.foregroundBox()->isChecked());
    EXPECT_TRUE(image().fgChecked);
    EXPECT_EQ(iconImage(region.foregroundAction()->icon()), iconImage(image().fgOverride()->action()->icon()));

    // The edit action opens the shown colour's dialog; a choice there ticks the box.
    prompt.answerColor(QColor(0, 0, 255));
    region.backgroundAction()->trigger();
    EXPECT_EQ(prompt.colorRequests(), 1);
    EXPECT_EQ(image().bgOverride()->color(), QColor(0, 0, 255));
    EXPECT_TRUE(region.backgroundBox()->isChecked());
    EXPECT_TRUE(image().bgChecked);

    // Another record shown: the image's colour no longer reaches the panel.
    BlendingOptions other;
    region.showSettings(&other);
    EXPECT_FALSE(region.backgroundBox()->isChecked());
    // With no answer scripted, the dialog counts as cancelled. The colour signal that follows must
    // not reach the panel, which now shows another record.
    image().bgOverride()->changeColorSlot();  // cancelled: nothing changes
    emit image().bgOverride()->colorChanged(Qt::red);
    EXPECT_FALSE(region.backgroundBox()->isChecked());
    // A change edits the record in focus (the image's: no patch is active).
    other.bgChecked = true;
    region.backgroundBox()->setChecked(true);
    region.backgroundBox()->setChecked(false);
    EXPECT_FALSE(image().bgChecked);
    EXPECT_TRUE(other.bgChecked);
}

TEST_F(BlendingPanelTest, VectorEdgesAreAvailableBelowTheFinestSensitivity)
{
    // Vector edges are useful for sensitivities 1 to 99 and not at 100.
    EXPECT_FALSE(EDOs::vectorEdgesUseful(100));
    EXPECT_TRUE(EDOs::vectorEdgesUseful(99));
    EXPECT_TRUE(EDOs::vectorEdgesUseful(1));

    RegionalProperties& panel = patchPanel();
    SegmentationStuff* record = panel.edgeOptions()->record();
    ASSERT_NE(record, nullptr);
    record->edos().sensitivity().setCurrent(100);
    EXPECT_FALSE(panel.vectorEdgesAvailable());
    record->edos().sensitivity().setCurrent(99);
    EXPECT_TRUE(panel.vectorEdgesAvailable());
    // Without a bound record, vector edges are unavailable.
    panel.edgeOptions()->bindRecord(nullptr);
    EXPECT_FALSE(panel.vectorEdgesAvailable());
}

TEST_F(BlendingPanelTest, ThePanelsAnswerTheSubWindowFramework)
{
    ImageBlendingWindow blending(nullptr);
    EXPECT_EQ(blending.objectName(), QStringLiteral("DockWidget: Edge Blending"));
    EXPECT_EQ(blending.windowTitle(), QStringLiteral("Edge Blending"));
    EXPECT_FALSE(blending.hasDefaultSize());
    EXPECT_EQ(blending.usableViewTabs(), GmSubWindow::AllViewTabs);
    EXPECT_TRUE(blending.restoresVisibility());
    EXPECT_EQ(blending.widget(), blending.blendOptions());
    EXPECT_TRUE(blending.blendOptions()->isImageMode());
    EXPECT_TRUE(blending.blendOptions()->isPersistable());

    RegionalProperties& panel = patchPanel();
    EXPECT_EQ(panel.objectName(), QStringLiteral("DockWidget: Patch Properties"));
    EXPECT_EQ(panel.usableViewTabs(), 2);
    EXPECT_FALSE(panel.restoresVisibility());
    EXPECT_TRUE(panel.hasDefaultSize());
    EXPECT_FALSE(panel.isResizable());
    EXPECT_FALSE(panel.commonBlending()->isImageMode());
    EXPECT_FALSE(panel.commonBlending()->isPersistable());
    EXPECT_EQ(panel.pages()->currentIndex(), int(RegionalProperties::NoPatchPage));

    // A saved "visible" never shows it.
    panel.restoreState(QByteArray(1, '\1'));
    EXPECT_FALSE(panel.isUserVisible());
}

} // namespace
