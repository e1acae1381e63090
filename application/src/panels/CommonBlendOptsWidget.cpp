/*
 * Edits a blend record's mask width and Feather/Smart ratio through a width combo and a
 * nine-position slider. buildControls makes the persistent controls. showSettings pushes a record
 * into them, with m_showing marking the slider moves it causes as not the user's. readSettings
 * pulls the values back. A slider move goes through blendRatioChangedBySliderSlot to
 * showAndStoreRatio. In image mode, showAndStoreRatio writes the image record and emits the
 * model's imageBlendRatioChanged under g_imageRatioGuard, and imageBlendRatioChangedSlot copies a
 * ratio to every tracking patch. Only image mode writes values to the settings, on a user's choice
 * or at exit.
 */
#include "panels/CommonBlendOptsWidget.h"

#include "document/BlendingStuff.h"
#include "document/GmModel.h"
#include "document/GmRegion.h"
#include "document/KsSourceImage.h"
#include "document/Texts.h"
#include "panels/Browser.h"
#include "panels/ImageBlendingWindow.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// The settings group under which both persistent controls keep their values.
const QString settingsGroup = QStringLiteral("BlendingOptions");

// Set while the image's widget announces a ratio: the patch widget's slider then follows it
// without counting as the user's move.
bool g_imageRatioGuard = false;

// The help paragraph appended to each What's This text.
QString learnMore()
{
    return learnMoreParagraph(Browser::helpRoot() + QStringLiteral("/4-Kestrine_Tools/Rendering_Options.htm"));
}

// The choice nearest to a width; the first of equal distances wins, and a width that is not a
// number gives Thin.
int nearestWidthChoice(const QVector<float>& choices, float width)
{
    // best starts above any real distance. Example: width 0.5 is 0.5, 0.35, 0.25 and 1.0 from the
    // four choices, so Medium (2) wins.
    float best = 9999.0f;
    int index = -1;
    for (int i = 0; i < choices.size(); ++i) {
        const float distance = std::fabs(choices[i] - width);
        if (distance < best) {
            best = distance;
            index = i;
        }
    }
    // A NaN width fails every < test and an empty list has no choices, so index stays -1 and falls
    // back to 1, Thin.
    return index < 0 ? 1 : index;
}

// The slider position of a ratio; one outside 0..1 (or not a number) lands on the nearest end.
int ratioPosition(float ratio)
{
    // Position 0 is ratio 1 and the last is ratio 0; adding 0.5 before truncation rounds to
    // nearest. Example: ratio 0.3 gives 8 * 0.7 + 0.5 = 6.1, position 6.
    float place = float(CommonBlendOptsWidget::ratioPositions - 1) * (1.0f - ratio) + 0.5f;
    // Written negated so that NaN, which compares false, also goes to 0, as does a ratio far
    // enough above 1 to make place negative.
    if (!(place >= 0.0f))
        place = 0.0f;
    // A ratio below 0 gives a place past the end and is capped at the last position.
    return std::min(int(place), CommonBlendOptsWidget::ratioPositions - 1);
}

} // namespace

// Width names and values pair by index, as do the nine ratio labels with slider positions.
CommonBlendOptsWidget::CommonBlendOptsWidget(bool persistable, bool imageMode, QWidget* parent)
    : BlendOptsWidget(persistable, parent),
      m_imageMode(imageMode),
      m_widthNames{tr("None"), tr("Thin"), tr("Medium"), tr("Thick")},
      m_widthValues{0.0f, 0.15f, 0.75f, 1.5f},
      m_ratioLabels{QStringLiteral("5:0"), QStringLiteral("4:1"), QStringLiteral("3:1"),
                    QStringLiteral("2:1"), QStringLiteral("1:1"), QStringLiteral("1:2"),
                    QStringLiteral("1:3"), QStringLiteral("1:4"), QStringLiteral("0:5")},
      m_widthName(tr("Blend Mask Width")),
      m_ratioName(tr("Intelligent Blending"))
{
    setEnabled(false);
    // Each image change enables or disables the widget and shows the image's record again.
    connect(GmModel::instance(), &GmModel::tellImageChanged, this, &CommonBlendOptsWidget::imageChangedSlot);
    ensureBuilt();
}

CommonBlendOptsWidget::~CommonBlendOptsWidget()
{
    // Whether the values are kept is decided by the preference as it is at exit.
    followPersistPreference();
}

void CommonBlendOptsWidget::followPersistPreference()
{
    // Read anew each call, so the flags follow the preference as it is now.
    const bool persist = isPersistable() && persistOptions();
    if (m_widthCombo)
        m_widthCombo->setPersist(persist);
    if (m_ratioSlider)
        m_ratioSlider->setPersist(persist);
}

void CommonBlendOptsWidget::writeValuesNow()
{
    // Only the image's values are kept in settings; patch mode, and a widget whose controls are
    // not built, write nothing.
    if (!m_imageMode || !m_widthCombo)
        return;
    followPersistPreference();
    m_widthCombo->writeNow();
    m_ratioSlider->writeNow();
}

float CommonBlendOptsWidget::ratioOfPosition(int position)
{
    // Inverse of ratioPosition: position 2 gives 1 - 2/8 = 0.75.
    return 1.0f - float(position) / float(ratioPositions - 1);
}

BlendingOptions* CommonBlendOptsWidget::recordInFocus() const
{
    // Image mode edits the image's record whatever patch has focus.
    return m_imageMode ? imageRecord() : BlendOptsWidget::recordInFocus();
}

void CommonBlendOptsWidget::buildControls(QVBoxLayout* layout)
{
    const bool persist = isPersistable() && persistOptions();
    const QString panelTitle = ImageBlendingWindow::title(true);

    // The width: the combo loads its text, then holds the four choices with that one selected.
    auto* widthLabel = new QLabel(m_widthName + QStringLiteral(": "));
    // Nothing stored, the normal width and ratio.
    const QString normalWidth =
        m_widthNames.value(nearestWidthChoice(m_widthValues, BlendingOptions::defaultAutoBlendWidth));
    m_widthCombo = new PersistentCombo(settingsGroup, QStringLiteral("Blend Mask Width"), normalWidth, persist);
    const QString loaded = m_widthCombo->currentText();
    // The item the combo was made with is the loaded text alone; it is dropped before the real
    // choices go in.
    m_widthCombo->removeItem(m_widthCombo->currentIndex());
    m_widthCombo->addItems(m_widthNames);
    const int loadedIndex = m_widthNames.indexOf(loaded);
    // A loaded text matching no name keeps index 0, None, which Qt selects when items enter an
    // empty combo.
    if (loadedIndex >= 0)
        m_widthCombo->setCurrentIndex(loadedIndex);
    m_widthCombo->setToolTip(tr("Thickness of automatically created blend mask"));
    m_widthCombo->setWhatsThis(
        QStringLiteral("<p><b>%1&mdash;%2</b></p>%3")
            .arg(panelTitle, m_widthName,
                 tr("<p>Use the drop down menu to select one of the following options:</p>"
                    "<ul><li><b>None</b>&mdash;no blend mask is created.</li>"
                    "<li><b>Thin</b>&mdash;a narrow blend mask, for sharp edges.</li>"
                    "<li><b>Medium</b>&mdash;a wider blend mask, for softer edges.</li>"
                    "<li><b>Thick</b>&mdash;the widest blend mask, for blurred or fine edges.</li></ul>"
                    "<p>Determines the thickness of the blend mask automatically created whenever a "
                    "masking operation results in a border between a Keep and a Delete mask.</p>"))
        + learnMore());
    {
        auto* row = new QHBoxLayout;
        row->addWidget(widthLabel);
        row->addWidget(m_widthCombo, 1);
        layout->addLayout(row);
    }
    // activated fires only on the user's pick, not on setCurrentIndex, so showing a record writes
    // no settings.
    connect(m_widthCombo, QOverload<int>::of(&QComboBox::activated), this,
            &CommonBlendOptsWidget::autoBlueWidthChangedSlot);
    // showSettings selects the combo's choice through this signal.
    connect(this, &CommonBlendOptsWidget::setAutoBlueWidth, m_widthCombo, &QComboBox::setCurrentIndex);

    // The Feather/Smart ratio.
    m_ratioGroup = new QGroupBox;
    m_ratioGroup->setToolTip(tr("Ratio of Feather and Smart blending across the edge"));
    m_ratioGroup->setWhatsThis(
        QStringLiteral("<p><b>%1&mdash;%2</b></p>").arg(panelTitle, m_ratioName)
        + tr("<p>%1 has two methods for blending the edges along the cut-out border:</p>"
             "<ul><li><b>Feather</b> fades the edge smoothly from the object into the background.</li>"
             "<li><b>Smart</b> separates the colors of the object from those of the background "
             "within the blend mask.</li></ul><p>The slider sets the ratio of the two.</p>")
              .arg(productName())
        + tr("<p>You can <b><i>localize your blending</i></b> using <b>Patches</b> and the settings in the "
             "Edge Blending tab of <b>Patch Properties</b>.</p>")
        + learnMore());
    auto* groupLayout = new QVBoxLayout(m_ratioGroup);
    m_lockBox = new QCheckBox(tr("Use setting from entire image"));
    // In image mode the box is made but never laid out, so its state is only set and read.
    if (!m_imageMode) {
        m_lockBox->setToolTip(tr("Lock Patch %1 to whole image Intelligent Blending").arg(m_ratioName));
        groupLayout->addWidget(m_lockBox);
        connect(m_lockBox, &QCheckBox::clicked, this, &CommonBlendOptsWidget::useBlendRatioFromImageSlot);
    }
    groupLayout->addSpacing(7);
    m_ratioSlider = new PersistentSlider(settingsGroup, QStringLiteral("Intelligent Blending"),
                                         ratioPosition(BlendingOptions::defaultBlendRatio), persist);
    m_ratioSlider->setOrientation(Qt::Horizontal);
    // Positions 0..8, matching m_ratioLabels by index.
    m_ratioSlider->setRange(0, ratioPositions - 1);
    m_ratioSlider->setSingleStep(1);
    {
        auto* row = new QHBoxLayout;
        row->addWidget(new QLabel(tr("Feather  ")));
        row->addWidget(m_ratioSlider, 1);
        row->addWidget(new QLabel(tr("  Smart")));
        groupLayout->addLayout(row);
    }
    layout->addWidget(m_ratioGroup);
    // valueChanged also fires during a drag and on setValue; the slot tells these apart by
    // m_showing and isSliderDown.
    connect(m_ratioSlider, &QSlider::valueChanged, this, &CommonBlendOptsWidget::blendRatioChangedBySliderSlot);
    // A drag is kept once, where it is let go.
    connect(m_ratioSlider, &QSlider::sliderReleased, this, &CommonBlendOptsWidget::writeValuesNow);
    // The title shows the position from the start.
    m_ratioGroup->setTitle(QStringLiteral("%1:    %2").arg(m_ratioName, m_ratioLabels.value(m_ratioSlider->value())));

    own(widthLabel);
    own(m_widthCombo);
    own(m_ratioGroup);
    own(m_lockBox);
}

void CommonBlendOptsWidget::showSettings(BlendingOptions* options)
{
    if (!options || !m_widthCombo)
        return;

    // A stored width that is not a choice is snapped to the nearest.
    const int index = nearestWidthChoice(m_widthValues, options->autoBlendWidth);
    emit setAutoBlueWidth(index);
    options->autoBlendWidth = m_widthValues[index];

    const int position = ratioPosition(options->blendRatio);

    // Saved and restored rather than cleared, so a showSettings reached again through the signals
    // below hands the outer record back.
    BlendingOptions* outer = m_showing;
    m_showing = options;
    // With m_showing set, the slider's valueChanged stores into this record and leaves the lock
    // and the settings alone.
    m_ratioSlider->setValue(position);
    m_lockBox->setChecked(options->isPatchBlendRatioTrackingImage);
    // Called directly because setValue emits nothing when the position is unchanged, yet the title
    // and record must still follow.
    showAndStoreRatio(position, options);
    m_showing = outer;
}

void CommonBlendOptsWidget::readSettings(BlendingOptions* options)
{
    if (!options || !m_widthCombo)
        return;
    // An index of -1 (an empty combo) leaves the record's width as it was.
    const int index = m_widthCombo->currentIndex();
    if (index >= 0 && index < m_widthValues.size())
        options->autoBlendWidth = m_widthValues[index];
    // The ratio comes back quantized to a slider position: a stored 0.3 shows at position 6 and
    // reads back as 0.25.
    options->blendRatio = ratioOfPosition(m_ratioSlider->value());
    options->isPatchBlendRatioTrackingImage = m_lockBox->isChecked();
}

void CommonBlendOptsWidget::setWidthOf(BlendingOptions* options, int index)
{
    if (options && index >= 0 && index < m_widthValues.size())
        options->autoBlendWidth = m_widthValues[index];
}

void CommonBlendOptsWidget::setAutoBlueWidthToChoice(int index)
{
    // Unlike the user's pick below, this writes nothing to the settings.
    setWidthOf(recordInFocus(), index);
}

void CommonBlendOptsWidget::autoBlueWidthChangedSlot(int index)
{
    setWidthOf(recordInFocus(), index);
    // The user's choice: kept even if the run ends by a signal or a crash.
    writeValuesNow();
}

void CommonBlendOptsWidget::setBinaryBlendRatio(bool featherOnly)
{
    // Position 0 is ratio 1, Feather only. When the slider is already there, setValue would emit
    // nothing, so the slot is called directly and the record still takes the ratio and, in patch
    // mode, is unlocked.
    const int position = featherOnly ? 0 : ratioPositions - 1;
    // The slider goes along so that it shows what the record holds.
    if (m_ratioSlider->value() != position)
        m_ratioSlider->setValue(position);
    else
        blendRatioChangedBySliderSlot(position);
}

void CommonBlendOptsWidget::showAndStoreRatio(int position, BlendingOptions* options)
{
    m_ratioGroup->setTitle(QStringLiteral("%1:    %2").arg(m_ratioName, m_ratioLabels.value(position)));
    const float ratio = ratioOfPosition(position);
    // Image mode writes the image record whatever options was passed.
    if (m_imageMode) {
        imageRecord()->blendRatio = ratio;
        // Saved and restored, not cleared, so the guard stays set until the outermost announcement
        // returns; patch widgets that move their slider in answer then do not unlock their patch.
        const bool outer = g_imageRatioGuard;
        g_imageRatioGuard = true;
        emit GmModel::instance()->imageBlendRatioChanged(ratio);
        g_imageRatioGuard = outer;
    } else if (options) {
        options->blendRatio = ratio;
    }
}

void CommonBlendOptsWidget::blendRatioChangedBySliderSlot(int position)
{
    // Keeps the label lookup and the ratio within positions 0..8.
    if (position < 0 || position >= ratioPositions)
        return;
    // While showSettings runs the shown record takes the ratio; otherwise the record in focus
    // does.
    BlendingOptions* options = m_showing ? m_showing : recordInFocus();
    showAndStoreRatio(position, options);
    // Written at once for a click or key move but not mid-drag, where sliderReleased writes it
    // instead.
    if (!m_showing && !m_ratioSlider->isSliderDown())
        writeValuesNow();
    if (!m_imageMode && !m_showing && !g_imageRatioGuard) {
        // The user set this patch's own ratio: it stops following the image, or a later
        // change there would overwrite it.
        m_lockBox->setChecked(false);
        if (options)
            options->isPatchBlendRatioTrackingImage = false;
    }
}

void CommonBlendOptsWidget::useBlendRatioFromImageSlot(bool on)
{
    BlendingOptions* options = recordInFocus();
    // Locking copies the image's current ratio at once; showSettings then moves the slider with
    // m_showing set, so the lock is not undone.
    if (on)
        options->blendRatio = imageRecord()->blendRatio;
    options->isPatchBlendRatioTrackingImage = on;
    showSettings(options);
}

void CommonBlendOptsWidget::imageBlendRatioChangedSlot(float ratio)
{
    for (GmRegion* patch : GmModel::instance()->patches()) {
        BlendingOptions& options = patch->blending().options();
        if (options.isPatchBlendRatioTrackingImage)
            options.blendRatio = ratio;
    }
    // Shown again so that a tracking patch in focus shows the new ratio; m_showing keeps that move
    // from unlocking it.
    showSettings(recordInFocus());
}

void CommonBlendOptsWidget::enableStandardBlendingSlot(bool on)
{
    // Only the ratio group is greyed; the width combo stays usable.
    m_ratioGroup->setEnabled(on);
}

void CommonBlendOptsWidget::imageChangedSlot(const KsSourceImage* image)
{
    // No image disables the whole widget; the image record is still shown.
    setEnabled(image != nullptr);
    showSettings(imageRecord());
}
