/*
 * Builds a two-tab dialog whose widgets start from the preferences record. The colours tab places
 * each colour's own tool button next to its description. exec() runs the modal loop and then
 * either writes the options and commits the colours or reverts the colours. The destructor records
 * the current tab and detaches the borrowed buttons before Qt deletes the pages.
 */
#include "shell/KsAppPrefsDialog.h"

#include "document/GmColor.h"
#include "document/KsAppPreferences.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The tab that was current when the dialog last closed, for this run only.
int g_lastTabIndex = 0;

// Called by exec() only after a confirmed OK, once the options have been saved.
void commitColors(const KsAppPreferences& preferences)
{
    for (GmColor* color : preferences.colors())
        color->commitChangeSlot();
}

// Used both on Cancel and when the dialog was destroyed during exec(), so live colour edits never
// outlast an unconfirmed dialog.
void revertColors(const KsAppPreferences& preferences)
{
    for (GmColor* color : preferences.colors())
        color->revertChangeSlot();
}

} // namespace

KsAppPrefsDialog::KsAppPrefsDialog(QWidget* parent)
    : QDialog(parent),
      m_preferences(KsAppPreferences::instance())
{
    setWindowTitle(tr("Workspace Settings"));

    m_tabs = new QTabWidget(this);
    m_tabs->addTab(createGeneralPage(), tr("General"));
    m_tabs->addTab(createColorsPage(), tr("Colors"));
    // g_lastTabIndex is written by the destructor, so a dialog reopened later in this run starts
    // on the tab last used.
    m_tabs->setCurrentIndex(g_lastTabIndex);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel,
                                         Qt::Horizontal, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
    layout->addWidget(buttons);
}

KsAppPrefsDialog::~KsAppPrefsDialog()
{
    // Recorded here rather than in exec(), so the tab is remembered however the dialog ends.
    g_lastTabIndex = m_tabs->currentIndex();
    // The buttons belong to their colours and serve the next dialog too.
    for (const QPointer<QToolButton>& button : qAsConst(m_colorButtons)) {
        if (!button)
            continue;
        // Unparenting keeps the group box's deletion from destroying a button its colour still
        // uses. A button whose colour already deleted it reads as null and is skipped.
        m_colorGrid->removeWidget(button);
        button->setParent(nullptr);
    }
}

QWidget* KsAppPrefsDialog::createGeneralPage()
{
    auto* page = new QWidget;

    auto* startUp = new QGroupBox(tr("Start Up"), page);
    m_useDefaults = new QRadioButton(tr("Use Defaults"), startUp);
    m_restoreLastSession = new QRadioButton(tr("Restore from Last Session"), startUp);
    // With no preferences record, persist is false, so "Use Defaults" starts checked.
    const bool persist = m_preferences && m_preferences->persistOptions();
    (persist ? m_restoreLastSession : m_useDefaults)->setChecked(true);
    auto* choices = new QVBoxLayout;
    choices->addWidget(m_useDefaults);
    choices->addWidget(m_restoreLastSession);
    auto* icon = new QLabel(startUp);
    icon->setPixmap(QMessageBox::standardIcon(QMessageBox::Information));
    icon->setAlignment(Qt::AlignTop);
    auto* note = new QLabel(tr("These apply to options found on the 'Edge Finding' and 'Edge "
                               "Blending' windows, and the 'Workspace Resolution'"),
                            startUp);
    note->setWordWrap(true);
    auto* startUpLayout = new QHBoxLayout(startUp);
    startUpLayout->addLayout(choices);
    startUpLayout->addWidget(icon);
    startUpLayout->addWidget(note, 1);

    auto* options = new QGroupBox(tr("Options"), page);
    m_tabletPressure = new QCheckBox(tr("Wacom Pen pressure controls Brush Size"), options);
    m_tabletPressure->setChecked(m_preferences && m_preferences->useTabletPressure());
    auto* optionsLayout = new QVBoxLayout(options);
    optionsLayout->addWidget(m_tabletPressure);

    auto* layout = new QVBoxLayout(page);
    layout->addWidget(startUp);
    layout->addWidget(options);
    layout->addStretch();
    return page;
}

QWidget* KsAppPrefsDialog::createColorsPage()
{
    auto* page = new QWidget;
    auto* box = new QGroupBox(page);
    m_colorGrid = new QGridLayout(box);
    auto* restoreDefaults = new QPushButton(tr("Restore Defaults"), page);

    const QList<GmColor*> colors = m_preferences ? m_preferences->colors() : QList<GmColor*>();
    for (int i = 0; i < colors.size(); ++i) {
        GmColor* color = colors.at(i);
        const int row = i / 2;
        // Two colours per row, each using two columns: button, then label. For example, i = 3
        // gives row 1, column 2, with its label in column 3.
        const int column = 2 * (i % 2);
        QToolButton* button = color->toolButton(box);
        m_colorButtons.append(button);
        m_colorGrid->addWidget(button, row, column, Qt::AlignLeft);
        auto* label = new QLabel(color->description(), box);
        label->setToolTip(color->description());
        m_colorGrid->addWidget(label, row, column + 1, Qt::AlignLeft);
        // One click reaches every colour's restoreDefaultSlot, so all listed colours reset
        // together.
        connect(restoreDefaults, &QPushButton::clicked, color, &GmColor::restoreDefaultSlot);
    }

    auto* restoreRow = new QHBoxLayout;
    restoreRow->addStretch();
    restoreRow->addWidget(restoreDefaults);

    auto* layout = new QVBoxLayout(page);
    layout->addWidget(box);
    layout->addLayout(restoreRow);
    layout->addStretch();
    return page;
}

int KsAppPrefsDialog::exec()
{
    // Kept in a local because member access is not possible if the dialog is deleted inside the
    // nested loop.
    KsAppPreferences* preferences = m_preferences;
    // The guard turns null if a parent closing deletes the dialog while QDialog::exec() is still
    // running.
    QPointer<KsAppPrefsDialog> alive(this);
    const int result = QDialog::exec();
    if (!preferences)
        return result;
    // The widgets are gone along with the dialog, so the options cannot be read; only the colours
    // are taken back.
    if (!alive) {
        // Gone while open (its parent closed): nothing was confirmed.
        revertColors(*preferences);
        return result;
    }
    if (result == QDialog::Accepted) {
        // Only the "Restore from Last Session" button is read; "Use Defaults" is simply its
        // unchecked alternative.
        preferences->setPersistOptions(m_restoreLastSession->isChecked());
        preferences->setUseTabletPressure(m_tabletPressure->isChecked());
        preferences->save();
        commitColors(*preferences);
    } else {
        revertColors(*preferences);
    }
    return result;
}
