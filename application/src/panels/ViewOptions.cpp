/*
 * Builds the strip of view controls: a show-edges check box, a mask-opacity slider with a
 * percentage label, and a workspace-resolution selector, all stored under one settings group. The
 * constructor restores the stored resolution into GmModel, or makes the selector follow the model,
 * and only then connects the selector, so setting it up never calls changeResolutionSlot. While
 * the edges are unavailable, the check box is forced off, and m_rememberedChecked keeps the user's
 * choice until it is enabled again or the strip is destroyed. The newest strip is stored in
 * g_viewOptions, which GmStatusArray reads through a lookup to reach the slider.
 */
#include "panels/ViewOptions.h"

#include "document/GmModel.h"
#include "document/GmStatusArray.h"
#include "document/KsAppPreferences.h"
#include "document/Texts.h"
#include "panels/Browser.h"
#include "panels/ImageEdgeFinder.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>

namespace {

// Cleared by the destructor only while it still points at the strip being destroyed, so destroying
// an older strip leaves a newer one reachable.
ViewOptions* g_viewOptions = nullptr;

// One settings group shared by the check box, the slider and the selector.
const QString settingsGroup = QStringLiteral("ViewOptions");

// With no preferences object yet, the resolution is treated as not persisted.
bool persistOptions()
{
    const KsAppPreferences* preferences = KsAppPreferences::instance();
    return preferences && preferences->persistOptions();
}

QString learnMore()
{
    // Appended to every What's This text in the strip.
    return learnMoreParagraph(Browser::helpRoot() + QStringLiteral("/4-Kestrine_Tools/Project_Window.htm"));
}

QFrame* separator()
{
    // Created without a parent; adding it to the layout reparents it to the strip.
    auto* line = new QFrame;
    line->setFrameStyle(QFrame::VLine | QFrame::Sunken);
    return line;
}

} // namespace

ViewOptions::ViewOptions(QWidget* parent)
    : QWidget(parent),
      m_layout(new QHBoxLayout(this)),
      m_resolutions{{QStringLiteral("1:1"), 1}, {QStringLiteral("1:2"), 2}, {QStringLiteral("1:4"), 4},
                    {QStringLiteral("1:8"), 8}}
{
    // Zero margins, so the strip takes only the room of its controls.
    m_layout->setSpacing(10);
    m_layout->setContentsMargins(0, 0, 0, 0);

    // Show edges.
    const QString showEdgesName = ImageEdgeFinder::showObjectEdgesText(false);
    // The stored key is the text for false and the label is the text for true, so the key does not
    // depend on the label.
    m_showEdges = new PersistentCheckBox(settingsGroup, showEdgesName, true, true);
    m_showEdges->setText(ImageEdgeFinder::showObjectEdgesText(true));
    m_showEdges->setToolTip(tr("Show edges found with current Edge Finding settings"));
    m_showEdges->setWhatsThis(
        tr("<p><b>%1</b> (F2)</p><p>Shows the edges of the objects found in the image.</p><p>Objects will be "
           "flood-filled to their edges when you use the %2. Check / uncheck the tick box to show / hide the "
           "<b>Object Edges</b>. Brushes work in the same manner independently of whether edges are being "
           "shown.</p><p><b><i>Consider:</i></b> Hiding the edges when working with lots of small "
           "objects.</p>%3")
            .arg(m_showEdges->text(), tr("<b>Local</b> and <b>Global Brushes</b>"), learnMore()));
    // Seeds the remembered state with the stored choice, so a disable and enable cycle before any
    // click restores it.
    m_rememberedChecked = m_showEdges->isChecked();
    m_layout->addWidget(m_showEdges);
    m_layout->addWidget(separator());

    // Mask opacity: the label first, sized for the widest percentage.
    m_opacitySlider = new PersistentSlider(settingsGroup, QStringLiteral("Mask Opacity"), 153, true);
    m_opacitySlider->setOrientation(Qt::Horizontal);
    // At the bottom of the range the label reads 26*100/255 = 10%, so the mask never becomes fully
    // transparent; the default 153 reads 60%.
    m_opacitySlider->setRange(26, 255);
    m_opacitySlider->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_opacityLabel = new QLabel;
    updateMaskLabel(m_opacitySlider->maximum());
    m_opacityLabel->setMinimumSize(m_opacityLabel->sizeHint());
    updateMaskLabel(m_opacitySlider->value());
    const QString opacityTip = tr("Adjust opacity of mask(s)");
    const QString opacityHelp =
        tr("<p><b>%1</b></p><p>Lower the opacity to allow more of the underlying image to show through the "
           "mask.</p><p><b><i>Consider:</i></b> Using a nearly opaque mask can help you spot unmasked "
           "areas.</p>")
            .arg(tr("Mask Opacity"))
        + learnMore();
    // Label and slider share one tip and one help text, so either one explains the control.
    for (QWidget* widget : {static_cast<QWidget*>(m_opacityLabel), static_cast<QWidget*>(m_opacitySlider)}) {
        widget->setToolTip(opacityTip);
        widget->setWhatsThis(opacityHelp);
    }
    m_layout->addWidget(m_opacityLabel);
    m_layout->addWidget(m_opacitySlider);
    m_layout->addWidget(separator());

    // Workspace resolution.
    auto* resolutionLabel = new QLabel(tr("Workspace Resolution"));
    // Nothing stored is no ratio: each image then takes its automatic resolution.
    m_resolution =
        new PersistentCombo(settingsGroup, QStringLiteral("Workspace Resolution"), QString(), persistOptions());
    const QString resolutionTip = tr("Workspace Resolution") + tr(" (Workspace:Source)");
    const QString resolutionHelp =
        QStringLiteral("<p><b>") + tr("Workspace Resolution") + QStringLiteral("</b></p>")
        + tr("<p>When loading the image into %1, the Workspace resolution (expressed as a ratio&mdash;workspace "
             "pixels : original image pixels) is set automatically to maintain good operational speeds.</p><p>")
              .arg(productName())
        + tr("This may be manually overridden.") + QLatin1Char(' ')
        + tr("A lower working resolution / higher ratio (e.g., 1:4) can speed up many operations, at a small "
             "cost to the accuracy of object finding.</p>")
        + tr("<p><b><i>Consider: </i></b>When loading a very large image, cancel the loading process "
             "immediately and manually adjust the Workspace Resolution. This saves time waiting for the image "
             "to load and then adjusting the resolution.</p>")
        + tr("<p><b><i>Note:</i></b> The final cut-out always retains the resolution of the original image. If "
             "you change the workspace resolution any existing <b>Masks</b> %1 will <b><i>be "
             "deleted</i></b>; <b>Patches</b> and <b>Forced Edges</b> are kept.</p>")
              .arg(tr("and the Undo history"))
        + learnMore();
    for (QWidget* widget : {static_cast<QWidget*>(resolutionLabel), static_cast<QWidget*>(m_resolution)}) {
        widget->setToolTip(resolutionTip);
        widget->setWhatsThis(resolutionHelp);
    }
    m_layout->addWidget(resolutionLabel);
    m_layout->addWidget(m_resolution);

    // The selector holds only the stored text: the ratios replace it.
    const QString stored = persistent::comboText(*m_resolution);
    // Only after the stored text has been read can the placeholder item be dropped.
    m_resolution->removeItem(0);
    // QMap iterates in key order: "1:1", "1:2", "1:4", "1:8", which here is also ascending
    // divisor.
    for (auto it = m_resolutions.cbegin(); it != m_resolutions.cend(); ++it)
        m_resolution->addItem(it.key());
    GmModel* model = GmModel::instance();
    // An empty or unknown stored text gives -1.
    const int storedIndex = m_resolution->findText(stored, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (!persistOptions() || storedIndex < 0) {
        // Without persistence or a usable stored ratio, the selector quietly shows the model's
        // current divisor; only the second argument is used.
        syncResolutionSlot(model->resolution(), model->resolution());
    } else {
        m_resolution->setCurrentIndex(storedIndex);
        model->setResolutionKept(true);
        // The stored ratio is applied to the model and marked as kept; the fallback 1 cannot be
        // reached, because currentText is a key of the map here.
        model->changeResolution(m_resolutions.value(m_resolution->currentText(), 1));
        emit modified();
    }
    // Connected only after the initial selection, so the restore above does not call
    // changeResolutionSlot a second time.
    connect(m_resolution, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int index) { changeResolutionSlot(m_resolution->itemText(index)); });
    m_resolution->setEnabled(true);

    // Qt calls these in connection order: modified, then showVectorEdges, then the write.
    connect(m_showEdges, &QCheckBox::clicked, this, &ViewOptions::modified);
    connect(m_showEdges, &QCheckBox::clicked, this, &ViewOptions::showVectorEdgesSlot);
    connect(m_showEdges, &QCheckBox::clicked, this, &ViewOptions::writeShowEdgesNow);
    connect(m_opacitySlider, &QSlider::valueChanged, this, &ViewOptions::updateMaskLabel);
    connect(m_opacitySlider, &QSlider::valueChanged, this, &ViewOptions::opacityChanged);
    // The user's choices are kept even if the run ends by a signal or a crash; a drag once,
    // where it is let go.
    connect(m_opacitySlider, &QSlider::valueChanged, this, [this] {
        // A drag changes the value at every step; only changes made without a held slider are
        // written here, and a drag is written once on release.
        if (!m_opacitySlider->isSliderDown())
            m_opacitySlider->writeNow();
    });
    connect(m_opacitySlider, &QSlider::sliderReleased, this, [this] { m_opacitySlider->writeNow(); });

    g_viewOptions = this;
    // The lambda captures nothing and reads the global at each call, so it returns null once the
    // strip is destroyed.
    GmStatusArray::setOpacitySliderLookup(
        []() -> QAbstractSlider* { return g_viewOptions ? g_viewOptions->m_opacitySlider : nullptr; });
}

ViewOptions::~ViewOptions()
{
    // The resolution is kept only when the preference asks for it at exit.
    m_resolution->setPersist(persistOptions());
    // While the edges are unavailable the box shows them off; the user's own choice is kept.
    if (m_showEdges && m_showEdges->testAttribute(Qt::WA_ForceDisabled)) {
        // Restored with signals blocked, so the box holds the user's choice, not the forced-off
        // state, when it is deleted next.
        const QSignalBlocker quiet(m_showEdges.data());
        m_showEdges->setChecked(m_rememberedChecked);
    }
    // Deleted here, after the restore, ahead of the other children; the QPointer then reads null.
    delete m_showEdges.data();
    if (g_viewOptions == this)
        g_viewOptions = nullptr;
}

ViewOptions* ViewOptions::instance()
{
    return g_viewOptions;
}

void ViewOptions::syncResolutionSlot(int, int divisor)
{
    // A divisor with no entry falls back to index 0 ("1:1"); for example, 4 selects "1:4" at index
    // 2, and 3 selects index 0.
    int index = 0;
    for (int i = 0; i < m_resolution->count(); ++i) {
        if (m_resolutions.value(m_resolution->itemText(i)) == divisor) {
            index = i;
            break;
        }
    }
    // Blocks currentIndexChanged, so the model's own change is not sent back through
    // changeResolutionSlot.
    const QSignalBlocker quiet(m_resolution);
    m_resolution->setCurrentIndex(index);
}

void ViewOptions::setShowVectorEdges(bool on)
{
    if (m_showEdges)
        m_showEdges->setChecked(on);
    // setChecked does not emit clicked, so the write is made here; nothing is written while the
    // box is force-disabled.
    writeShowEdgesNow();
}

void ViewOptions::writeShowEdgesNow()
{
    // While the edges are unavailable the box shows them off, which is no choice of the user's.
    if (m_showEdges && !m_showEdges->testAttribute(Qt::WA_ForceDisabled))
        m_showEdges->writeNow();
}

void ViewOptions::setShowVectorEdgesEnabled(bool enabled)
{
    // The box's own state: a disabled window around it does not count.
    if (!m_showEdges || !m_showEdges->testAttribute(Qt::WA_ForceDisabled) == enabled)
        return;
    if (!enabled) {
        // Remembered before unchecking; none of these setChecked calls emit clicked, so nothing is
        // written.
        m_rememberedChecked = m_showEdges->isChecked();
        m_showEdges->setChecked(false);
    } else {
        m_showEdges->setChecked(m_rememberedChecked);
    }
    // setEnabled(false) sets WA_ForceDisabled on the box, which the other methods test.
    m_showEdges->setEnabled(enabled);
}

void ViewOptions::preferencesConfirmedSlot()
{
    m_resolution->setPersist(persistOptions());
    // Written at once when persistence is on.
    m_resolution->writeNow();
}

void ViewOptions::changeResolutionSlot(const QString& text)
{
    const auto it = m_resolutions.constFind(text);
    // Texts that are not ratios are ignored.
    if (it == m_resolutions.constEnd())
        return;
    GmModel* model = GmModel::instance();
    model->changeResolution(*it);
    // Refused, the model keeps its resolution and the selector has snapped back to it.
    if (model->resolution() == *it) {
        model->setResolutionKept(true);
        m_resolution->setPersist(persistOptions());
        m_resolution->writeNow();
    }
    // Emitted whether or not the model accepted the change.
    emit modified();
}

void ViewOptions::showVectorEdgesSlot(bool on)
{
    emit showVectorEdges(on);
}

void ViewOptions::updateMaskLabel(int value)
{
    const int maximum = m_opacitySlider->maximum();
    // Integer division truncates, so 200 out of 255 reads 78%; a zero maximum shows 0% instead of
    // dividing.
    const int percent = maximum > 0 ? value * 100 / maximum : 0;
    m_opacityLabel->setText(QStringLiteral("%1: %2%").arg(tr("Mask Opacity")).arg(percent));
}
