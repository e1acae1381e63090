// The view options strip: the opacity label and the status colours that read the slider, the
// resolution selector against the model in both directions and its help, the show-edges box and what is
// kept in the settings.

#include "document/GmModel.h"
#include "document/GmStatusArray.h"
#include "document/KsAppPreferences.h"
#include "panels/ViewOptions.h"

#include "ModelFixture.h"
#include "SettingsOnDisk.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QTextDocumentFragment>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Adds a strip built on demand to the model fixture, whose m_model and m_preferences are what the
// strip is checked against.
class ViewOptionsTest : public testsupport::ModelFixture {
protected:
    // The strip is destroyed first, so it is gone before the fixture's own teardown runs; several
    // tests reset it earlier themselves to see what its destruction writes.
    void TearDown() override
    {
        m_strip.reset();
        ModelFixture::TearDown();
    }

    // Each call builds a fresh strip, and the reset destroys any earlier one.
    ViewOptions& strip()
    {
        m_strip = std::make_unique<ViewOptions>();
        return *m_strip;
    }
    // Needs strip() to have been called first; it reads the ratio text the selector shows.
    QString selected() const { return m_strip->resolutionSelector()->currentText(); }

    std::unique_ptr<ViewOptions> m_strip;
};

TEST_F(ViewOptionsTest, TheLabelShowsTheOpacityAsATruncatedPercentage)
{
    ViewOptions& options = strip();
    QSlider* slider = options.opacitySlider();
    EXPECT_EQ(slider->minimum(), 26);
    EXPECT_EQ(slider->maximum(), 255);
    EXPECT_EQ(slider->value(), 153);
    // The default 153 is 60% of 255; at 26 the label reads 10% because 26 / 255 = 10.2 is
    // truncated, and 255 gives 100%.
    EXPECT_EQ(options.opacityLabel()->text(), QStringLiteral("Mask Opacity: 60%"));
    QSignalSpy changed(&options, &ViewOptions::opacityChanged);
    slider->setValue(26);
    EXPECT_EQ(options.opacityLabel()->text(), QStringLiteral("Mask Opacity: 10%"));
    slider->setValue(255);
    EXPECT_EQ(options.opacityLabel()->text(), QStringLiteral("Mask Opacity: 100%"));
    // Each of the two setValue calls emits opacityChanged once with the raw slider value, not the
    // percentage.
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed.at(1).at(0).toInt(), 255);
    // Room for the widest text from the start.
    EXPECT_GE(options.opacityLabel()->minimumWidth(), options.opacityLabel()->sizeHint().width());
}

TEST_F(ViewOptionsTest, TheStatusColoursReadTheLatestStripsSlider)
{
    ViewOptions& options = strip();
    // The newest strip registers itself as the instance the status colours read.
    EXPECT_EQ(ViewOptions::instance(), &options);
    options.opacitySlider()->setValue(26);
    // With saturation 0, the slider's two ends give the scaled colour an alpha of 0 and of 1.
    EXPECT_NEAR(GmStatusArray::saturationScaledColour(Qt::red, 0.0).alphaF(), 0.0, 1e-3);
    options.opacitySlider()->setValue(255);
    EXPECT_NEAR(GmStatusArray::saturationScaledColour(Qt::red, 0.0).alphaF(), 1.0, 1e-3);
    // Destroying the strip clears the instance.
    m_strip.reset();
    EXPECT_EQ(ViewOptions::instance(), nullptr);
    // Without a strip the middle opacity.
    EXPECT_NEAR(GmStatusArray::saturationScaledColour(Qt::red, 0.0).alphaF(), 0.5, 1e-3);
}

TEST_F(ViewOptionsTest, ChoosingARatioChangesTheModelsResolution)
{
    ViewOptions& options = strip();
    QComboBox* selector = options.resolutionSelector();
    // Four ratios, 1:1 first and 1:8 last, with 1:1 selected for a fresh model.
    ASSERT_EQ(selector->count(), 4);
    EXPECT_EQ(selector->itemText(0), QStringLiteral("1:1"));
    EXPECT_EQ(selector->itemText(3), QStringLiteral("1:8"));
    EXPECT_TRUE(selector->isEnabled());
    EXPECT_EQ(selected(), QStringLiteral("1:1"));

    QSignalSpy modified(&options, &ViewOptions::modified);
    // A user's choice sets the model's divisor from the ratio, so 1:2 gives 2, and emits modified
    // once.
    selector->setCurrentIndex(selector->findText(QStringLiteral("1:2")));
    EXPECT_EQ(m_model->resolution(), 2);
    EXPECT_EQ(modified.count(), 1);
}

TEST_F(ViewOptionsTest, TheResolutionHelpRunsNoSentenceIntoTheNext)
{
    const QString help = strip().resolutionSelector()->whatsThis();
    // The help is HTML; as plain text, any full stop that runs straight into the next paragraph's
    // capital is caught by the regular expression.
    const QString text = QTextDocumentFragment::fromHtml(help).toPlainText();
    ASSERT_TRUE(text.contains(QStringLiteral("overridden")));
    EXPECT_FALSE(text.contains(QRegularExpression(QStringLiteral("[.!?][A-Z]")))) << text.toStdString();
}

TEST_F(ViewOptionsTest, AChangeAnnouncedByTheModelIsShownAndNotSentBack)
{
    ViewOptions& options = strip();
    // The test wires the model's announcement to the strip itself.
    QObject::connect(m_model, &GmModel::resolutionChanged, &options, &ViewOptions::syncResolutionSlot);
    QSignalSpy modified(&options, &ViewOptions::modified);
    QSignalSpy announced(m_model, &GmModel::resolutionChanged);

    // For this pixel count the model picks divisor 4 and announces it once; the strip shows 1:4
    // and emits no modified, since the change came from the model.
    m_model->chooseResolutionForPixelCount(16000001);
    ASSERT_EQ(m_model->resolution(), 4);
    EXPECT_EQ(selected(), QStringLiteral("1:4"));
    EXPECT_EQ(announced.count(), 1);
    EXPECT_EQ(modified.count(), 0);

    // A "No" to the model's question announces the old divisor again: the selector snaps back.
    options.resolutionSelector()->setCurrentIndex(1);
    // Moving the selector to index 1 set the model to 2; the model then announces 4 again and the
    // selector moves back to 1:4.
    emit m_model->resolutionChanged(4, 4);
    EXPECT_EQ(selected(), QStringLiteral("1:4"));

    // The second argument is the divisor to show: 3 is not a listed ratio, so the selector falls
    // back to 1:1, while 8 selects 1:8.
    options.syncResolutionSlot(4, 3);
    EXPECT_EQ(selected(), QStringLiteral("1:1"));
    options.syncResolutionSlot(1, 8);
    EXPECT_EQ(selected(), QStringLiteral("1:8"));
    EXPECT_EQ(m_model->resolution(), 2) << "set by the one choice above, never by a sync";
}

TEST_F(ViewOptionsTest, DisablingTheShowEdgesBoxUnchecksItAndEnablingRestoresIt)
{
    ViewOptions& options = strip();
    QCheckBox* box = options.showEdgesBox();
    // The box starts checked.
    ASSERT_TRUE(box->isChecked());
    QSignalSpy shown(&options, &ViewOptions::showVectorEdges);

    // Turning the box off unchecks it as well.
    options.setShowVectorEdgesEnabled(false);
    EXPECT_FALSE(box->isChecked());
    EXPECT_FALSE(box->isEnabled());
    // A second call changes nothing, even after the box was checked meanwhile.
    options.setShowVectorEdges(true);
    options.setShowVectorEdgesEnabled(false);
    EXPECT_TRUE(box->isChecked());
    options.setShowVectorEdges(false);

    // Re-enabling restores the check from before the first disable, not the box's state at the
    // second one.
    options.setShowVectorEdgesEnabled(true);
    EXPECT_TRUE(box->isChecked());
    EXPECT_TRUE(box->isEnabled());
    // Changes made by code emit nothing here.
    EXPECT_EQ(shown.count(), 0) << "only the user's clicks are relayed";

    // A disabled strip does not make the box count as disabled.
    options.setEnabled(false);
    options.setShowVectorEdgesEnabled(false);
    options.setEnabled(true);
    // The strip's own disable and enable leave the box's separate disabled state in place.
    EXPECT_FALSE(box->isEnabled());
    EXPECT_FALSE(box->isChecked());
    options.setShowVectorEdgesEnabled(true);

    QSignalSpy modified(&options, &ViewOptions::modified);
    // A user's click emits showVectorEdges with the new unchecked state and emits modified once.
    box->click();
    ASSERT_EQ(shown.count(), 1);
    EXPECT_FALSE(shown.at(0).at(0).toBool());
    EXPECT_EQ(modified.count(), 1);
}

TEST_F(ViewOptionsTest, TheValuesAreKeptAndTheResolutionOnlyWithThePreference)
{
    QSettings settings;
    {
        ViewOptions& options = strip();
        // Without the persist preference, index 2 is not written when the strip is destroyed, but
        // the opacity 153 and the checked box are.
        options.resolutionSelector()->setCurrentIndex(2);
        m_strip.reset();
    }
    // Reloads, so the values the destroyed strip wrote can be seen.
    settings.sync();
    EXPECT_EQ(settings.value("ViewOptions/MaskOpacity").toInt(), 153);
    EXPECT_EQ(settings.value("ViewOptions/ShowObjectEdges").toBool(), true);
    EXPECT_FALSE(settings.contains("ViewOptions/WorkspaceResolution"));

    {
        ViewOptions& options = strip();
        options.opacitySlider()->setValue(200);
        options.showEdgesBox()->click();
        // The preference is turned on before the choice, and that is what keeps the resolution:
        // 1:8, at index 3.
        m_preferences->setPersistOptions(true);
        options.resolutionSelector()->setCurrentIndex(3);
        m_strip.reset();
    }
    settings.sync();
    EXPECT_EQ(settings.value("ViewOptions/MaskOpacity").toInt(), 200);
    EXPECT_EQ(settings.value("ViewOptions/ShowObjectEdges").toBool(), false);
    EXPECT_EQ(settings.value("ViewOptions/WorkspaceResolution").toString(), QStringLiteral("1:8"));
}

// What the user chooses is on disk at once: a run ended by a signal or a crash starts the next
// one's strip from it.
TEST_F(ViewOptionsTest, TheUsersChoicesAreOnDiskAtOnceAndStartTheNextRunsStrip)
{
    m_preferences->setPersistOptions(true);
    ViewOptions& options = strip();
    options.opacitySlider()->setValue(200);
    options.showEdgesBox()->click();
    options.resolutionSelector()->setCurrentIndex(options.resolutionSelector()->findText(QStringLiteral("1:4")));

    // A second strip is then built while the first still exists, and it has to start from the
    // stored values.
    testsupport::keepOnlyWhatIsOnDisk();
    ViewOptions next;
    EXPECT_EQ(next.opacitySlider()->value(), 200);
    EXPECT_FALSE(next.showEdgesBox()->isChecked());
    EXPECT_EQ(next.resolutionSelector()->currentText(), QStringLiteral("1:4"));
}

TEST_F(ViewOptionsTest, EdgesUnavailableAtExitKeepTheUsersChoice)
{
    QSettings settings;
    {
        ViewOptions& options = strip();
        options.setShowVectorEdgesEnabled(true);
        ASSERT_TRUE(options.showEdgesBox()->isChecked());
        // Closing the image turns the edges off on the way out.
        options.setShowVectorEdgesEnabled(false);
        m_strip.reset();
    }
    settings.sync();
    // The stored value is the user's true, not the false forced by disabling the box on the way
    // out.
    EXPECT_EQ(settings.value("ViewOptions/ShowObjectEdges").toBool(), true);
}

TEST_F(ViewOptionsTest, WithThePreferenceTheStoredResolutionIsAppliedAtConstruction)
{
    QSettings().setValue("ViewOptions/WorkspaceResolution", QStringLiteral("1:4"));
    m_preferences->setPersistOptions(true);
    QSignalSpy announced(m_model, &GmModel::resolutionChanged);
    // With the preference, construction applies the stored ratio to the model, which announces
    // once with 4 as its second argument.
    strip();
    EXPECT_EQ(m_model->resolution(), 4);
    EXPECT_EQ(selected(), QStringLiteral("1:4"));
    ASSERT_EQ(announced.count(), 1);
    EXPECT_EQ(announced.at(0).at(1).toInt(), 4);
}

TEST_F(ViewOptionsTest, AStoredTextThatIsNoRatioLeavesTheFirstEntry)
{
    // 1:3 is not one of the four ratios.
    QSettings().setValue("ViewOptions/WorkspaceResolution", QStringLiteral("1:3"));
    m_preferences->setPersistOptions(true);
    strip();
    EXPECT_EQ(selected(), QStringLiteral("1:1"));
    EXPECT_EQ(m_model->resolution(), 1);
    // No entry is added for the unknown text.
    EXPECT_EQ(m_strip->resolutionSelector()->count(), 4);
}

TEST_F(ViewOptionsTest, WithoutThePreferenceTheModelsResolutionIsShown)
{
    QSettings().setValue("ViewOptions/WorkspaceResolution", QStringLiteral("1:4"));
    // Without the preference the stored 1:4 is ignored, and the strip shows the model's own
    // divisor.
    m_model->changeResolution(8);
    strip();
    EXPECT_EQ(selected(), QStringLiteral("1:8"));
    EXPECT_EQ(m_model->resolution(), 8);
}

} // namespace
