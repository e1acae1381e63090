/*
 * Reads both options from QSettings once, at construction, and builds the seven named colours from
 * a table of names and default colours, with translated labels. It then registers itself as the
 * process-wide instance. The destructor saves the options again, and it unregisters only if it is
 * still the registered instance.
 */
#include "document/KsAppPreferences.h"

#include "document/GmColor.h"

#include <QCoreApplication>

namespace {

// Set by the constructor and cleared by the destructor of the instance it names; instance()
// returns it as it stands.
KsAppPreferences* g_instance = nullptr;

// A stored value of another type is converted; one that cannot be reads false.
bool readBool(const QSettings& settings, const QString& key, bool fallback)
{
    // The fallback is used only when the key is absent; a stored value of any type is examined
    // below.
    const QVariant value = settings.value(key, fallback);
    // Only the strings "true" and "1" read true, trimmed and in any case; " Yes " or "on" read
    // false.
    if (value.canConvert<bool>()) {
        if (value.type() == QVariant::String) {
            const QString text = value.toString().trimmed().toLower();
            if (text == QLatin1String("true") || text == QLatin1String("1"))
                return true;
            return false;
        }
        return value.toBool();
    }
    return false;
}

// The name is both the colour's stored, untranslated name and the source of its translated label.
struct NamedColor {
    const char* name;
    Qt::GlobalColor defaultColor;
};

// In ColorIndex order.
const NamedColor namedColors[KsAppPreferences::ColorCount] = {
    {QT_TRANSLATE_NOOP("KsAppPreferences", "Keep Mask"), Qt::green},
    {QT_TRANSLATE_NOOP("KsAppPreferences", "Delete Mask"), Qt::red},
    {QT_TRANSLATE_NOOP("KsAppPreferences", "Blend Mask"), Qt::blue},
    {QT_TRANSLATE_NOOP("KsAppPreferences", "Patch Protection"), Qt::white},
    {QT_TRANSLATE_NOOP("KsAppPreferences", "Patch or Forced Edge"), Qt::darkYellow},
    {QT_TRANSLATE_NOOP("KsAppPreferences", "Active Patch or Forced Edge"), Qt::yellow},
    {QT_TRANSLATE_NOOP("KsAppPreferences", "Color Workspace Highlight"), Qt::yellow},
};

} // namespace

KsAppPreferences::KsAppPreferences()
    : m_persistOptionsKey(QStringLiteral("Preferences/PersistOptions")),
      m_useTabletPressureKey(QStringLiteral("Preferences/UseTabletPressure"))
{
    m_persistOptions = readBool(m_settings, m_persistOptionsKey, false);
    m_useTabletPressure = readBool(m_settings, m_useTabletPressureKey, true);
    for (const NamedColor& named : namedColors) {
        // The preferences own each colour through m_colors, and m_colorList hands out the same
        // colours as raw pointers in ColorIndex order.
        m_colors.push_back(std::make_unique<GmColor>(
            QString::fromLatin1(named.name),
            QCoreApplication::translate("KsAppPreferences", named.name),
            QColor(named.defaultColor), 1));
        m_colorList.append(m_colors.back().get());
    }
    // Registered only once the colours exist, so instance() hands out preferences that have all of
    // them.
    g_instance = this;
}

KsAppPreferences::~KsAppPreferences()
{
    // Saved before unregistering and before the colours go.
    save();
    // A later instance may have replaced the registration; this one then leaves that registration
    // alone.
    if (g_instance == this)
        g_instance = nullptr;
    // Each colour writes itself to the settings as it goes.
    m_colorList.clear();
    m_colors.clear();
}

void KsAppPreferences::save()
{
    m_settings.setValue(m_persistOptionsKey, m_persistOptions);
    m_settings.setValue(m_useTabletPressureKey, m_useTabletPressure);
    m_settings.sync();
}

KsAppPreferences* KsAppPreferences::instance()
{
    return g_instance;
}

GmColor* KsAppPreferences::color(ColorIndex index) const
{
    // An index outside 0..ColorCount-1 gives null rather than reaching at().
    return index >= 0 && index < ColorCount ? m_colorList.at(index) : nullptr;
}
