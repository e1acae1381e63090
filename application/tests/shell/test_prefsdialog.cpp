// The Workspace Settings dialog: its pages as the preferences stand, what OK and Cancel do to
// the options, the colours and the settings file, the remembered tab, and the colours' buttons,
// which the dialog only borrows. exec() runs for real; a zero-delay timer acts in the dialog and
// closes it.

#include "document/GmColor.h"
#include "document/KsAppPreferences.h"
#include "shell/KsAppPrefsDialog.h"

#include "ScriptedPrompt.h"
#include "SettingsOnDisk.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using testsupport::ScriptedPrompt;

namespace {

// Searches every descendant of root, not only its direct children. It returns the first widget of
// type T whose text() matches exactly, in findChildren order. It returns nullptr when none
// matches, so callers assert before dereferencing.
template <typename T>
T* findByText(QWidget* root, const QString& text)
{
    for (T* widget : root->findChildren<T*>()) {
        if (widget->text() == text)
            return widget;
    }
    return nullptr;
}

// Works like findByText, but matches the group box's title, because QGroupBox shows its caption
// through title() rather than text().
QGroupBox* findGroup(QWidget* root, const QString& title)
{
    for (QGroupBox* box : root->findChildren<QGroupBox*>()) {
        if (box->title() == title)
            return box;
    }
    return nullptr;
}

// Every key and value in the settings store.
QVariantMap settingsSnapshot()
{
    // A default-constructed QSettings opens the application's own store. Comparing two snapshots
    // therefore shows whether anything at all was written between them.
    QSettings settings;
    QVariantMap all;
    for (const QString& key : settings.allKeys())
        all.insert(key, settings.value(key));
    return all;
}

// Each test gets an empty settings store and a fresh preferences object, with its colours and
// their buttons.
class PrefsDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The store is cleared before the preferences are built, so they start from an empty
        // store. The tests' expectations of Use Defaults, pressure on and the General tab rely on
        // that.
        QSettings().clear();
        preferences = std::make_unique<KsAppPreferences>();
    }

    GmColor* colour(int index) const { return preferences->colors().at(index); }
    // The same button comes back on every call, across dialogs, as the last test checks. The
    // dialog only places it in its grid.
    static QToolButton* buttonOf(GmColor* colour) { return colour->toolButton(nullptr); }

    // Runs the dialog: `during` acts while it is open, then the given button closes it.
    static int run(KsAppPrefsDialog& dialog, QDialogButtonBox::StandardButton closeWith,
                   const std::function<void()>& during = {})
    {
        bool acted = false;
        // The dialog is the timer's context, so the lambda never runs once the dialog is gone.
        // With zero delay it fires on the first pass of exec()'s own event loop.
        QTimer::singleShot(0, &dialog, [&] {
            acted = true;
            if (during)
                during();
            // Clicking the button box's standard button goes through the same accept or reject
            // path as a user's click. That is what makes exec() return.
            dialog.findChild<QDialogButtonBox*>()->button(closeWith)->click();
        });
        const int result = dialog.exec();
        // This fails the test if exec() returned without the timer ever firing, so `during` never
        // ran.
        EXPECT_TRUE(acted);
        return result;
    }

    // The tests reset this pointer to destroy the preferences. That writes the options out and
    // deletes the colour buttons.
    std::unique_ptr<KsAppPreferences> preferences;
};

// The colours each named colour announced, per colour.
struct Announcements {
    // `seen` holds one list per colour, in the order of the colours list. Each connection records
    // its colour's index i, so seen[i] collects every colour that colour i announces.
    explicit Announcements(const QList<GmColor*>& colours) : seen(colours.size())
    {
        for (int i = 0; i < colours.size(); ++i)
            QObject::connect(colours.at(i), &GmColor::colorChanged, &context,
                             [this, i](QColor c) { seen[i].append(c); });
    }
    // The connections use this object as their context. When the struct is destroyed they are
    // dropped, and no lambda can reach it afterwards.
    QObject context;
    QVector<QList<QColor>> seen;
};

} // namespace

TEST_F(PrefsDialogTest, GeneralPageShowsTheOptionsAsTheyStand)
{
    KsAppPrefsDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), "Workspace Settings");
    auto* tabs = dialog.findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(0), "General");
    EXPECT_EQ(tabs->tabText(1), "Colors");
    // The store was cleared in SetUp, so no tab is remembered and the dialog opens on General.
    EXPECT_EQ(tabs->currentIndex(), 0);

    QGroupBox* startUp = findGroup(&dialog, "Start Up");
    ASSERT_NE(startUp, nullptr);
    auto* useDefaults = findByText<QRadioButton>(startUp, "Use Defaults");
    auto* restore = findByText<QRadioButton>(startUp, "Restore from Last Session");
    ASSERT_TRUE(useDefaults && restore);
    EXPECT_TRUE(useDefaults->isChecked());
    EXPECT_FALSE(restore->isChecked());
    auto* note = findByText<QLabel>(startUp, "These apply to options found on the 'Edge Finding' "
                                             "and 'Edge Blending' windows, and the 'Workspace "
                                             "Resolution'");
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->wordWrap());

    QGroupBox* options = findGroup(&dialog, "Options");
    ASSERT_NE(options, nullptr);
    auto* pressure = findByText<QCheckBox>(options, "Wacom Pen pressure controls Brush Size");
    ASSERT_NE(pressure, nullptr);
    EXPECT_TRUE(pressure->isChecked());

    // The buttons: OK and Cancel, side by side.
    auto* box = dialog.findChild<QDialogButtonBox*>();
    EXPECT_EQ(box->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    EXPECT_EQ(box->orientation(), Qt::Horizontal);

    // These changes come after the first dialog was built. A second dialog shows them, so each
    // dialog reads the options when it is built.
    preferences->setPersistOptions(true);
    preferences->setUseTabletPressure(false);
    KsAppPrefsDialog again;
    EXPECT_TRUE(findByText<QRadioButton>(&again, "Restore from Last Session")->isChecked());
    EXPECT_FALSE(findByText<QRadioButton>(&again, "Use Defaults")->isChecked());
    EXPECT_FALSE(findByText<QCheckBox>(&again, "Wacom Pen pressure controls Brush Size")->isChecked());
}

TEST_F(PrefsDialogTest, ColorsPageLaysTheSevenColoursOutTwoPerRow)
{
    KsAppPrefsDialog dialog;
    QPushButton* restoreDefaults = findByText<QPushButton>(&dialog, "Restore Defaults");
    ASSERT_NE(restoreDefaults, nullptr);
    QToolButton* first = buttonOf(colour(0));
    ASSERT_NE(first, nullptr);
    // The grid is found through the first colour button's parent widget. The loop below then
    // checks that every button sits in that same layout.
    auto* grid = qobject_cast<QGridLayout*>(first->parentWidget()->layout());
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->rowCount(), 4);
    EXPECT_EQ(grid->columnCount(), 4);

    for (int i = 0; i < KsAppPreferences::ColorCount; ++i) {
        // Each colour takes a button column and a label column. For example i = 5 gives row 2 with
        // the button at column 2 and the label at 3, and i = 6 gives row 3, column 0.
        const int row = i / 2;
        const int column = 2 * (i % 2);
        QLayoutItem* buttonItem = grid->itemAtPosition(row, column);
        QLayoutItem* labelItem = grid->itemAtPosition(row, column + 1);
        ASSERT_TRUE(buttonItem && labelItem) << i;
        EXPECT_EQ(buttonItem->widget(), buttonOf(colour(i))) << i;
        EXPECT_EQ(buttonItem->alignment(), Qt::AlignLeft) << i;
        auto* label = qobject_cast<QLabel*>(labelItem->widget());
        ASSERT_NE(label, nullptr) << i;
        EXPECT_EQ(label->text(), colour(i)->description()) << i;
        EXPECT_EQ(label->toolTip(), colour(i)->description()) << i;
        EXPECT_EQ(labelItem->alignment(), Qt::AlignLeft) << i;
    }
    // Seven colours leave the second pair of row 3 empty.
    EXPECT_EQ(grid->itemAtPosition(3, 2), nullptr);
    EXPECT_EQ(colour(6)->description(), "Color Workspace Highlight");
}

TEST_F(PrefsDialogTest, ReopensOnTheTabLastShown)
{
    {
        KsAppPrefsDialog dialog;
        dialog.findChild<QTabWidget*>()->setCurrentIndex(1);
        // The first dialog was cancelled, yet the next one opens on Colors, so the tab is
        // remembered even without OK.
        run(dialog, QDialogButtonBox::Cancel);
    }
    {
        KsAppPrefsDialog dialog;
        EXPECT_EQ(dialog.findChild<QTabWidget*>()->currentIndex(), 1);
        // This dialog is never run. The third dialog still opens on General, so the change of tab
        // is kept without exec().
        dialog.findChild<QTabWidget*>()->setCurrentIndex(0);
    }
    KsAppPrefsDialog dialog;
    EXPECT_EQ(dialog.findChild<QTabWidget*>()->currentIndex(), 0);
}

TEST_F(PrefsDialogTest, OkSetsBothOptionsCancelLeavesThemAndWritesNothing)
{
    const QVariantMap before = settingsSnapshot();
    // The factory takes the dialog by reference, because the lambda `run` calls needs a dialog
    // that already exists.
    const auto flipBoth = [](KsAppPrefsDialog& dialog) {
        return [&dialog] {
            findByText<QRadioButton>(&dialog, "Restore from Last Session")->click();
            findByText<QCheckBox>(&dialog, "Wacom Pen pressure controls Brush Size")->click();
        };
    };
    {
        KsAppPrefsDialog dialog;
        EXPECT_EQ(run(dialog, QDialogButtonBox::Cancel, flipBoth(dialog)), QDialog::Rejected);
    }
    EXPECT_FALSE(preferences->persistOptions());
    EXPECT_TRUE(preferences->useTabletPressure());
    // Cancel leaves the whole store byte for byte as it was, not just these two keys.
    EXPECT_EQ(settingsSnapshot(), before);
    {
        KsAppPrefsDialog dialog;
        EXPECT_EQ(run(dialog, QDialogButtonBox::Ok, flipBoth(dialog)), QDialog::Accepted);
    }
    EXPECT_TRUE(preferences->persistOptions());
    EXPECT_FALSE(preferences->useTabletPressure());
    {
        // And back: "Use Defaults" clears the option again.
        KsAppPrefsDialog dialog;
        run(dialog, QDialogButtonBox::Ok,
            [&] { findByText<QRadioButton>(&dialog, "Use Defaults")->click(); });
    }
    // Only the radio button was clicked, so tablet pressure keeps the false that the previous OK
    // set.
    EXPECT_FALSE(preferences->persistOptions());
    EXPECT_FALSE(preferences->useTabletPressure());

    // The record writes them again when it goes.
    preferences.reset();
    // The preferences object was destroyed just above, and the store now holds false for both
    // options.
    QSettings settings;
    EXPECT_EQ(settings.value("Preferences/PersistOptions").toBool(), false);
    EXPECT_EQ(settings.value("Preferences/UseTabletPressure").toBool(), false);
}

TEST_F(PrefsDialogTest, OkWritesTheConfirmedChoicesToDiskAtOnce)
{
    ScriptedPrompt prompt;
    // This answer is used by the colour request that the Keep Mask button's click makes.
    prompt.answerColor(QColor(255, 0, 255));
    KsAppPrefsDialog dialog;
    run(dialog, QDialogButtonBox::Ok, [&] {
        findByText<QRadioButton>(&dialog, "Restore from Last Session")->click();
        // Clicking the button asks the prompt for a colour. The prompt answers with the magenta
        // queued above, and the colour takes it at once.
        buttonOf(colour(KsAppPreferences::KeepMaskColor))->click();
    });

    // The preferences are still alive: a run ended now by a signal keeps the choices.
    const QVariantMap onDisk = testsupport::settingsOnDisk();
    EXPECT_EQ(onDisk.value("Preferences/PersistOptions").toBool(), true);
    EXPECT_EQ(onDisk.value("Colors/Keep Mask").value<QColor>(), QColor(255, 0, 255));
}

TEST_F(PrefsDialogTest, CancelRestoresChangedColoursAndAnnouncesEveryColour)
{
    Announcements announced(preferences->colors());
    ScriptedPrompt prompt;
    // Answers are used in order: the first goes to colour 1's click, the second to colour 4's.
    prompt.answerColor(QColor(10, 20, 30));
    prompt.answerColor(QColor(40, 50, 60));
    KsAppPrefsDialog dialog;

    run(dialog, QDialogButtonBox::Cancel, [&] {
        buttonOf(colour(1))->click();
        buttonOf(colour(4))->click();
        // A change shows at once.
        EXPECT_EQ(colour(1)->color(), QColor(10, 20, 30));
        EXPECT_EQ(colour(4)->color(), QColor(40, 50, 60));
    });

    EXPECT_EQ(prompt.colorRequests(), 2);
    // These are the colours held before the dialog, which Cancel brings back.
    EXPECT_EQ(colour(1)->color(), QColor(Qt::red));
    EXPECT_EQ(colour(4)->color(), QColor(Qt::darkYellow));
    for (int i = 0; i < KsAppPreferences::ColorCount; ++i) {
        const QList<QColor>& seen = announced.seen.at(i);
        ASSERT_FALSE(seen.isEmpty()) << i;
        EXPECT_EQ(seen.last(), colour(i)->color()) << i;
        // Cancel announces every colour, changed or not. For example colour 1 sees (10,20,30) and
        // then red, two entries, while colour 0 sees only its unchanged colour, one entry.
        EXPECT_EQ(seen.size(), (i == 1 || i == 4) ? 2 : 1) << i;
    }
}

TEST_F(PrefsDialogTest, RestoreDefaultsThenCancelBringsBackTheCommittedColours)
{
    const QList<GmColor*> colours = preferences->colors();
    for (int i = 0; i < colours.size(); ++i) {
        // Each value is committed so that Cancel reverts to it rather than to the default. With i
        // up to 6, the red channel tops out at 180, within 0..255.
        colours.at(i)->setColor(QColor(i * 30, 7, 9));
        colours.at(i)->commitChangeSlot();
    }
    // The announcements are counted only from here, so the setup's own changes are not in them.
    Announcements announced(colours);
    KsAppPrefsDialog dialog;

    run(dialog, QDialogButtonBox::Cancel, [&] {
        findByText<QPushButton>(&dialog, "Restore Defaults")->click();
        for (GmColor* c : colours)
            EXPECT_EQ(c->color(), c->defaultColor()) << c->keyName().toStdString();
    });

    for (int i = 0; i < colours.size(); ++i) {
        EXPECT_EQ(colours.at(i)->color(), QColor(i * 30, 7, 9)) << i;
        // Once for the defaults, once for the way back.
        EXPECT_EQ(announced.seen.at(i).size(), 2) << i;
    }
}

TEST_F(PrefsDialogTest, ColourButtonsOutliveTheDialogAndServeTheNextOne)
{
    // QPointer turns null when the button is deleted. This is how the test sees whether the dialog
    // or the preferences own it.
    QPointer<QToolButton> button;
    {
        KsAppPrefsDialog dialog;
        button = buttonOf(colour(2));
        run(dialog, QDialogButtonBox::Ok);
    }
    ASSERT_FALSE(button.isNull());
    // After the dialog is gone the button is parentless and hidden, but it is still alive.
    EXPECT_EQ(button->parentWidget(), nullptr);
    EXPECT_FALSE(button->isVisible());

    ScriptedPrompt prompt;
    prompt.answerColor(QColor(0, 200, 100));
    {
        KsAppPrefsDialog dialog;
        EXPECT_EQ(buttonOf(colour(2)), button.data());
        // The second dialog takes the same button into its own window.
        EXPECT_EQ(button->window(), &dialog);
        run(dialog, QDialogButtonBox::Ok, [&] {
            auto* tabs = dialog.findChild<QTabWidget*>();
            // The button lives on the Colors page, so it is visible only once that tab is current.
            tabs->setCurrentIndex(1);
            EXPECT_TRUE(button->isVisible());
            button->click();
        });
    }
    EXPECT_EQ(prompt.colorRequests(), 1);
    EXPECT_EQ(colour(2)->color(), QColor(0, 200, 100));
    // OK committed it: a later revert keeps it.
    colour(2)->revertChangeSlot();
    EXPECT_EQ(colour(2)->color(), QColor(0, 200, 100));
    ASSERT_FALSE(button.isNull());

    // They go with their colours.
    preferences.reset();
    // Destroying the preferences deletes the button with its colour.
    EXPECT_TRUE(button.isNull());
}
