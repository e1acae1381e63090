// Named colours and the preferences record: what reaches the settings store (and what must
// not), the scripted colour dialog, the change slots' signals, and the seven colours of the
// preferences across a restart.

#include "document/GmColor.h"
#include "document/KsAppPreferences.h"

#include "ScriptedPrompt.h"
#include "StreamRoundTrip.h"

#include <QAction>
#include <QByteArray>
#include <QColorDialog>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QPointer>
#include <QSettings>
#include <QToolButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

using testsupport::ScriptedPrompt;

namespace {

// Each case starts from an empty settings store and an all-white custom colour list of the dialog,
// which persist between cases otherwise.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QSettings().clear();
        for (int i = 0; i < QColorDialog::customCount(); ++i)
            QColorDialog::setCustomColor(i, QColor(Qt::white));
    }
    // The status hook is shared by every colour, so it is removed before the next case.
    void TearDown() override { GmColor::setStatusMessageHook(nullptr); }
};

// The colours a named colour announced, in order.
struct ChangeRecorder {
    // Connected through its own context object, so the recording stops when the recorder goes
    // away.
    explicit ChangeRecorder(GmColor& colour)
    {
        QObject::connect(&colour, &GmColor::colorChanged, &context,
                         [this](QColor color) { colours.append(color); });
    }
    QObject context;
    QList<QColor> colours;
};

// Samples the centre of the action's 32 × 32 icon, which is painted in the colour.
QColor iconColour(QAction* action)
{
    const QImage image = action->icon().pixmap(32, 32).toImage();
    return image.pixelColor(16, 16);
}

} // namespace

using GmColorTest = SettingsTest;
using PreferencesTest = SettingsTest;

// With persist set to 1 the colour reads its initial value from "Colors/<key name>" and writes
// changes back there.
TEST_F(GmColorTest, PersistentColourReadsItsKeyAndWritesItBack)
{
    {
        GmColor fresh("Keep Mask", "Keep Mask", Qt::green, 1);
        EXPECT_EQ(fresh.color(), QColor(Qt::green));
        fresh.setColor(QColor(1, 2, 3));
    }
    QSettings settings;
    EXPECT_EQ(settings.value("Colors/Keep Mask").value<QColor>(), QColor(1, 2, 3));

    GmColor again("Keep Mask", "Keep Mask", Qt::green, 1);
    EXPECT_EQ(again.color(), QColor(1, 2, 3));
    EXPECT_EQ(again.defaultColor(), QColor(Qt::green));
    // Reverting before any change keeps the stored colour.
    again.revertChangeSlot();
    EXPECT_EQ(again.color(), QColor(1, 2, 3));
}

TEST_F(GmColorTest, UnusableStoredColourFallsBackToTheDefault)
{
    // A value that cannot convert to a colour is ignored and the default is used.
    QSettings().setValue("Colors/Blend Mask", QStringLiteral("not a colour"));
    const GmColor colour("Blend Mask", "Blend Mask", Qt::blue, 1);
    EXPECT_EQ(colour.color(), QColor(Qt::blue));
}

// Entries of the settings file as a file cut short mid-value leaves them: the closing parenthesis
// of the entry then stands where the colour's data ran out. Cut before its spec, in its last field,
// and a custom colour of the dialog cut the same way.
TEST_F(GmColorTest, AColourCutShortInTheSettingsGivesTheDefaultAndIsNotWrittenBack)
{
    const QString file = QSettings().fileName();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
    {
        QFile raw(file);
        ASSERT_TRUE(raw.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Written raw so the settings store parses these exact entries on its next read.
        raw.write("[Colors]\n"
                  "Delete%20Mask=@Variant(\\0\\0\\0\\x43)\n"
                  "Keep%20Mask=@Variant(\\0\\0\\0\\x43\\x1\\xff\\xff\\0\\0\\xff\\xff\\0\\0\\0)\n"
                  "NumCustomColors=1\n"
                  "CustomColor0=@Variant(\\0\\0\\0\\x43)\n");
    }
    // Returns the file's current bytes, or empty bytes if it cannot be opened.
    const auto onDisk = [&file] {
        QFile raw(file);
        return raw.open(QIODevice::ReadOnly) ? raw.readAll() : QByteArray();
    };
    {
        GmColor deleteMask("Delete Mask", "Delete Mask", Qt::red, 1);
        EXPECT_EQ(deleteMask.color(), QColor(Qt::red));
        GmColor keepMask("Keep Mask", "Keep Mask", Qt::green, 1);
        EXPECT_EQ(keepMask.color(), QColor(Qt::green));
        ScriptedPrompt prompt;
        // Cancelling keeps the colour; the custom colour entry that failed to read leaves the
        // white set at start-up in place.
        prompt.cancelColor();
        deleteMask.changeColorSlot();
        EXPECT_EQ(QColorDialog::customColor(0), QColor(Qt::white));
        // The store writes its whole file when anything is written: none of them goes back.
        QSettings().setValue(QStringLiteral("Other"), 1);
        QSettings().sync();
        const QByteArray text = onDisk();
        EXPECT_FALSE(text.contains("Delete%20Mask=")) << text.constData();
        EXPECT_FALSE(text.contains("Keep%20Mask=")) << text.constData();
        EXPECT_FALSE(text.contains("@Variant(\\0\\0\\0\\x43)")) << text.constData();
    }
    // What the colours leave behind reads back whole, the defaults.
    EXPECT_EQ(GmColor("Delete Mask", "Delete Mask", Qt::blue, 1).color(), QColor(Qt::red));
    EXPECT_EQ(GmColor("Keep Mask", "Keep Mask", Qt::blue, 1).color(), QColor(Qt::green));
}

TEST_F(GmColorTest, NotPersistedColourNeverTouchesTheSettings)
{
    QSettings().setValue("Colors/Other", QColor(Qt::cyan));
    {
        // With persist 0 the stored cyan is neither read at construction nor overwritten by any
        // change, restore or destruction.
        GmColor colour("Other", "Other", Qt::red, 0);
        EXPECT_EQ(colour.color(), QColor(Qt::red));
        colour.setColor(Qt::magenta);
        colour.restoreDefaultSlot();
        colour.setColor(Qt::gray);
    }
    QSettings settings;
    EXPECT_EQ(settings.allKeys(), QStringList{"Colors/Other"});
    EXPECT_EQ(settings.value("Colors/Other").value<QColor>(), QColor(Qt::cyan));
}

TEST_F(GmColorTest, CancelledDialogKeepsTheColourButStoresTheCustomColours)
{
    QSettings settings;
    // Only the first four custom colours are taken from the store, so index 3 is read and index 5
    // is not.
    settings.setValue("Colors/NumCustomColors", 4);
    settings.setValue("Colors/CustomColor3", QColor(9, 8, 7));
    settings.setValue("Colors/CustomColor5", QColor(1, 1, 1));  // beyond the stored count

    GmColor colour("Keep Mask", "Keep Mask", Qt::green, 0);
    ChangeRecorder changed(colour);
    ScriptedPrompt prompt;
    prompt.cancelColor();
    // The scripted prompt answers the dialog with a cancel; the request count below shows the
    // dialog was asked for once.
    colour.changeColorSlot();

    EXPECT_EQ(prompt.colorRequests(), 1);
    EXPECT_EQ(colour.color(), QColor(Qt::green));
    EXPECT_EQ(changed.colours.size(), 0);
    // The stored custom colours were offered to the dialog, and its list written back whole.
    EXPECT_EQ(QColorDialog::customColor(3), QColor(9, 8, 7));
    EXPECT_EQ(QColorDialog::customColor(5), QColor(Qt::white));
    const int count = QColorDialog::customCount();
    // The dialog's whole custom list is written back with its current count, whatever count was
    // stored before.
    EXPECT_EQ(settings.value("Colors/NumCustomColors").toInt(), count);
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(settings.value(QStringLiteral("Colors/CustomColor%1").arg(i)).value<QColor>(),
                  QColorDialog::customColor(i))
            << i;
    // A persist-0 colour writes no value of its own even after the dialog.
    EXPECT_FALSE(settings.contains("Colors/Keep Mask"));
}

TEST_F(GmColorTest, ChosenColourIsTakenAndAnnouncedOnce)
{
    GmColor colour("Delete Mask", "Delete Mask", Qt::red, 0);
    QAction* action = colour.action();
    ChangeRecorder changed(colour);
    QStringList status;
    // The hook receives the status text; it is cleared in TearDown.
    GmColor::setStatusMessageHook([&status](const QString& text) { status.append(text); });
    ScriptedPrompt prompt;
    prompt.answerColor(QColor(0, 128, 255));

    // Triggering the action runs the change slot, which opens the colour dialog.
    action->trigger();

    EXPECT_EQ(prompt.colorRequests(), 1);
    EXPECT_EQ(colour.color(), QColor(0, 128, 255));
    ASSERT_EQ(changed.colours.size(), 1);
    EXPECT_EQ(changed.colours.at(0), QColor(0, 128, 255));
    EXPECT_EQ(iconColour(action), QColor(0, 128, 255));
    // Shown while the dialog is open, cleared afterwards.
    EXPECT_EQ(status, (QStringList{"Select Delete Mask color", QString()}));
}

TEST_F(GmColorTest, RestoreAndRevertAnnounceCommitDoesNot)
{
    GmColor colour("Blend Mask", "Blend Mask", Qt::blue, 0);
    QAction* action = colour.action();
    ChangeRecorder changed(colour);

    // Committing records the saved colour silently; only later changes back to a different colour
    // are announced.
    colour.setColor(Qt::cyan);
    colour.commitChangeSlot();
    EXPECT_EQ(changed.colours.size(), 0);
    EXPECT_EQ(colour.savedColor(), QColor(Qt::cyan));

    colour.setColor(Qt::magenta);
    // Reverting returns to the committed colour, announces it and repaints the action's icon.
    colour.revertChangeSlot();
    EXPECT_EQ(colour.color(), QColor(Qt::cyan));
    ASSERT_EQ(changed.colours.size(), 1);
    EXPECT_EQ(changed.colours.at(0), QColor(Qt::cyan));
    EXPECT_EQ(iconColour(action), QColor(Qt::cyan));

    // Restoring the default announces it and repaints the icon, but leaves the committed colour as
    // it was.
    colour.restoreDefaultSlot();
    EXPECT_EQ(colour.color(), QColor(Qt::blue));
    ASSERT_EQ(changed.colours.size(), 2);
    EXPECT_EQ(changed.colours.at(1), QColor(Qt::blue));
    EXPECT_EQ(iconColour(action), QColor(Qt::blue));
    // Restoring the default does not commit it.
    EXPECT_EQ(colour.savedColor(), QColor(Qt::cyan));
}

TEST_F(GmColorTest, ActionAndToolButton)
{
    GmColor colour("Keep Mask", "Keep Mask", Qt::green, 0);
    QAction* action = colour.action();
    // The action is made once and the same one is returned each time.
    EXPECT_EQ(action, colour.action());
    EXPECT_EQ(action->text(), "Change Keep Mask color");
    const QList<QSize> sizes = action->icon().availableSizes();
    // The icon is provided only at 32 × 32.
    EXPECT_EQ(sizes, QList<QSize>{QSize(32, 32)});
    EXPECT_EQ(iconColour(action), QColor(Qt::green));

    auto dialog = std::make_unique<QWidget>();
    QPointer<QToolButton> button = colour.toolButton(dialog.get());
    EXPECT_EQ(button->defaultAction(), action);
    EXPECT_EQ(button->toolTip(), action->toolTip());
    // Asked again for the same parent, the colour returns the button it already has.
    EXPECT_EQ(colour.toolButton(dialog.get()), button.data());

    // A dialog hands the button back before it goes; the colour keeps it for the next one.
    button->setParent(nullptr);
    dialog.reset();
    ASSERT_FALSE(button.isNull());
    auto nextDialog = std::make_unique<QWidget>();
    EXPECT_EQ(colour.toolButton(nextDialog.get()), button.data());
    EXPECT_EQ(button->parentWidget(), nextDialog.get());
    button->setParent(nullptr);
}

TEST_F(GmColorTest, ToolButtonGoesWithTheColour)
{
    QPointer<QToolButton> button;
    {
        GmColor colour("Keep Mask", "Keep Mask", Qt::green, 0);
        // Made without a parent, the button is still owned by the colour and goes with it.
        button = colour.toolButton(nullptr);
        ASSERT_FALSE(button.isNull());
    }
    EXPECT_TRUE(button.isNull());
}

TEST_F(GmColorTest, MapKeysAndRoundTripWithoutTheSettings)
{
    GmColor colour("Patch Protection", "Patch Protection", Qt::white, 1);
    colour.setColor(QColor(5, 6, 7, 8));
    const QVariantMap map = colour.toVariantMap();
    // QVariantMap orders its keys, so these five come in alphabetical order.
    EXPECT_EQ(map.keys(), (QStringList{"default_", "desc_", "keyname_", "persist_", "qColor_"}));
    EXPECT_EQ(map.value("persist_"), QVariant(1));

    // Through a QDataStream and back, as a project file stores it.
    const QVariant streamed = testsupport::throughStream(map);

    // The map, not a stored colour, decides.
    QSettings().setValue("Colors/Patch Protection", QColor(Qt::black));
    // Built from a map, the colour takes its value from the map even though its persist field is 1
    // and the store holds black.
    const GmColor read(streamed.toMap());
    EXPECT_EQ(read.color(), QColor(5, 6, 7, 8));
    EXPECT_EQ(read.defaultColor(), QColor(Qt::white));
    EXPECT_EQ(read.keyName(), "Patch Protection");
    EXPECT_EQ(read.description(), "Patch Protection");
    EXPECT_EQ(read.persist(), 1);
    EXPECT_EQ(read.toVariantMap(), map);
}

TEST_F(PreferencesTest, SevenColoursInOrderWithTheirDefaults)
{
    // Constructing the record makes it the one returned by instance().
    const KsAppPreferences preferences;
    EXPECT_EQ(KsAppPreferences::instance(), &preferences);
    const QList<GmColor*>& colours = preferences.colors();
    const QStringList names = {"Keep Mask",
                               "Delete Mask",
                               "Blend Mask",
                               "Patch Protection",
                               "Patch or Forced Edge",
                               "Active Patch or Forced Edge",
                               "Color Workspace Highlight"};
    // Qt::yellow is the default of both the active edge and the highlight colours.
    const QList<QColor> defaults = {Qt::green, Qt::red,    Qt::blue,  Qt::white,
                                    Qt::darkYellow, Qt::yellow, Qt::yellow};
    ASSERT_EQ(colours.size(), 7);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(colours.at(i)->keyName(), names.at(i));
        EXPECT_EQ(colours.at(i)->description(), names.at(i));
        EXPECT_EQ(colours.at(i)->color(), defaults.at(i));
        EXPECT_EQ(colours.at(i)->defaultColor(), defaults.at(i));
        EXPECT_EQ(colours.at(i)->persist(), 1);
        // ColorIndex values 0 to 6 follow the same order as the list.
        EXPECT_EQ(preferences.color(KsAppPreferences::ColorIndex(i)), colours.at(i));
    }
    EXPECT_EQ(preferences.color(KsAppPreferences::ColorWorkspaceHighlightColor)->keyName(),
              "Color Workspace Highlight");
    // Without a stored value, options are not persisted and tablet pressure is used.
    EXPECT_FALSE(preferences.persistOptions());
    EXPECT_TRUE(preferences.useTabletPressure());
}

TEST_F(PreferencesTest, OptionsAndColoursSurviveARestart)
{
    {
        KsAppPreferences preferences;
        preferences.setPersistOptions(true);
        preferences.setUseTabletPressure(false);
        // Only the delete mask colour is changed; the others keep their defaults.
        preferences.color(KsAppPreferences::DeleteMaskColor)->setColor(QColor(1, 2, 3));
    }
    // Destroying the record clears the instance.
    EXPECT_EQ(KsAppPreferences::instance(), nullptr);
    QSettings settings;
    EXPECT_TRUE(settings.contains("Preferences/PersistOptions"));
    EXPECT_TRUE(settings.contains("Preferences/UseTabletPressure"));
    // Unchanged colours are written too, as the keep mask entry shows.
    EXPECT_TRUE(settings.contains("Colors/Keep Mask"));

    const KsAppPreferences again;
    EXPECT_TRUE(again.persistOptions());
    EXPECT_FALSE(again.useTabletPressure());
    EXPECT_EQ(again.color(KsAppPreferences::DeleteMaskColor)->color(), QColor(1, 2, 3));
    EXPECT_EQ(again.color(KsAppPreferences::KeepMaskColor)->color(), QColor(Qt::green));
}

TEST_F(PreferencesTest, UnconvertibleTabletPressureReadsFalse)
{
    // A string that is not a boolean word, a list and a map all read as false rather than falling
    // back to the default of true.
    for (const QVariant& stored : {QVariant(QStringLiteral("perhaps")),
                                   QVariant(QStringList{"a", "b"}), QVariant(QVariantMap())}) {
        QSettings().setValue("Preferences/UseTabletPressure", stored);
        const KsAppPreferences preferences;
        EXPECT_FALSE(preferences.useTabletPressure()) << stored.toString().toStdString();
    }
    // The string "true" converts and reads as true.
    QSettings().setValue("Preferences/UseTabletPressure", QStringLiteral("true"));
    const KsAppPreferences preferences;
    EXPECT_TRUE(preferences.useTabletPressure());
}
