#include "document/GmColor.h"

#include "document/Prompt.h"

#include <QAction>
#include <QApplication>
#include <QColorDialog>
#include <QDataStream>
#include <QIcon>
#include <QSettings>
#include <QToolButton>

#include <climits>

namespace {

const QString colorsGroup = QStringLiteral("Colors/");
const QString numCustomColorsKey = QStringLiteral("Colors/NumCustomColors");
constexpr int iconSize = 32;

GmColor::StatusMessageHook& statusMessageHook()
{
    static GmColor::StatusMessageHook hook;
    return hook;
}

void showStatusMessage(const QString& message)
{
    if (const auto& hook = statusMessageHook())
        hook(message);
}

QString customColorKey(int index)
{
    return colorsGroup + QStringLiteral("CustomColor%1").arg(index);
}

// Whether a colour value, as the settings or a project gave it, was read whole: a value cut
// short leaves the colour's fields to whatever bytes followed it (the closing parenthesis of the
// settings file's entry) or to zero. Its fields are looked at as Qt writes them, not through
// QColor, whose spec may then hold a number that is no spec at all.
bool wholeColour(const QVariant& value)
{
    QByteArray bytes;
    {
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        stream.setVersion(QDataStream::Qt_4_0);
        stream << value;
    }
    // The type, then the colour model (QColor::Spec), the alpha, three components and a last
    // field, as the store and the projects keep them.
    constexpr int typeBytes = 4;
    if (bytes.size() != typeBytes + 11)
        return false;
    QDataStream fields(bytes.mid(typeBytes));
    fields.setVersion(QDataStream::Qt_4_0);
    qint8 spec = 0;
    quint16 alpha = 0, first = 0, second = 0, third = 0, last = 0;
    fields >> spec >> alpha >> first >> second >> third >> last;
    switch (spec) {
    case QColor::Rgb:
    case QColor::ExtendedRgb:
        return last == 0;
    case QColor::Hsv:
    case QColor::Hsl:
        // The hue in hundredths of a degree, or none for a grey.
        return last == 0 && (first < 36000 || first == USHRT_MAX);
    case QColor::Cmyk:
        // Its last field is the black.
        return true;
    default:
        return false;
    }
}

// A stored value that is not a usable colour, or was not read whole, gives the fallback.
QColor colorValue(const QVariant& value, const QColor& fallback)
{
    if (!value.isValid())
        return fallback;
    if (value.userType() == QMetaType::QColor && !wholeColour(value))
        return fallback;
    const QColor color = value.value<QColor>();
    return color.isValid() ? color : fallback;
}

// A colour kept in the settings; the fallback for none or one that is no colour. One that was
// cut short is taken out of the store, which would otherwise write back what it read of it
// whenever it writes its file.
QColor storedColor(QSettings& settings, const QString& key, const QColor& fallback)
{
    const QVariant value = settings.value(key);
    if (value.userType() == QMetaType::QColor && !wholeColour(value)) {
        settings.remove(key);
        return fallback;
    }
    return colorValue(value, fallback);
}

void loadCustomColors(QSettings& settings)
{
    bool ok = false;
    const int stored = settings.value(numCustomColorsKey).toInt(&ok);
    const int count = ok ? qBound(0, stored, QColorDialog::customCount()) : 0;
    for (int i = 0; i < count; ++i) {
        const QColor color = storedColor(settings, customColorKey(i), QColor());
        if (color.isValid())
            QColorDialog::setCustomColor(i, color);
    }
}

void storeCustomColors(QSettings& settings)
{
    const int count = QColorDialog::customCount();
    settings.setValue(numCustomColorsKey, count);
    for (int i = 0; i < count; ++i)
        settings.setValue(customColorKey(i), QColorDialog::customColor(i));
}

} // namespace

GmColor::GmColor(const QString& keyName, const QString& description, const QColor& defaultColor,
                 int persist, QObject* parent)
    : QObject(parent),
      m_color(defaultColor),
      m_defaultColor(defaultColor),
      m_savedColor(defaultColor),
      m_keyName(keyName),
      m_description(description),
      m_persist(persist)
{
    if (persists()) {
        QSettings settings;
        m_color = storedColor(settings, settingsKey(), m_defaultColor);
        m_savedColor = m_color;
    }
}

GmColor::GmColor(const QVariantMap& map, QObject* parent)
    : QObject(parent),
      m_keyName(map.value(QStringLiteral("keyname_")).toString()),
      m_description(map.value(QStringLiteral("desc_")).toString()),
      m_persist(map.value(QStringLiteral("persist_")).toInt())
{
    m_defaultColor = colorValue(map.value(QStringLiteral("default_")), QColor(Qt::black));
    m_color = colorValue(map.value(QStringLiteral("qColor_")), m_defaultColor);
    m_savedColor = m_color;
}

GmColor::~GmColor()
{
    writeToSettings();
    delete m_toolButton.data();
}

QVariantMap GmColor::toVariantMap() const
{
    QVariantMap map;
    map.insert(QStringLiteral("qColor_"), m_color);
    map.insert(QStringLiteral("default_"), m_defaultColor);
    map.insert(QStringLiteral("keyname_"), m_keyName);
    map.insert(QStringLiteral("desc_"), m_description);
    map.insert(QStringLiteral("persist_"), m_persist);
    return map;
}

void GmColor::setColor(const QColor& color)
{
    m_color = color;
    updateIcon();
}

QAction* GmColor::action()
{
    if (!m_action) {
        m_action = new QAction(QIcon(iconPixmap()), tr("Change %1 color").arg(m_description), this);
        connect(m_action, &QAction::triggered, this, &GmColor::changeColorSlot);
    }
    return m_action;
}

QToolButton* GmColor::toolButton(QWidget* parent)
{
    if (!m_toolButton) {
        m_toolButton = new QToolButton(parent);
        m_toolButton->setDefaultAction(action());
        m_toolButton->setToolTip(action()->toolTip());
        m_toolButton->setFocusPolicy(Qt::StrongFocus);
    } else if (parent && m_toolButton->parentWidget() != parent) {
        m_toolButton->setParent(parent);
    }
    return m_toolButton;
}

void GmColor::updateIcon()
{
    if (m_action)
        m_action->setIcon(QIcon(iconPixmap()));
}

void GmColor::setStatusMessageHook(StatusMessageHook hook)
{
    statusMessageHook() = std::move(hook);
}

void GmColor::restoreDefaultSlot()
{
    m_color = m_defaultColor;
    updateIcon();
    emit colorChanged(m_color);
}

void GmColor::revertChangeSlot()
{
    m_color = m_savedColor;
    updateIcon();
    emit colorChanged(m_color);
}

void GmColor::commitChangeSlot()
{
    m_savedColor = m_color;
    // A committed colour is the user's choice: it must not wait for the destructor, which a run
    // ended by a signal or a crash never reaches.
    writeToSettings();
}

void GmColor::changeColorSlot()
{
    QSettings settings;
    loadCustomColors(settings);

    const QString title = tr("Select %1 color").arg(m_description);
    showStatusMessage(title);
    const QColor chosen = Prompt::getColor(m_color, QApplication::activeWindow(), title);
    showStatusMessage(QString());

    // The dialog's custom colours are the user's even when the choice was cancelled.
    storeCustomColors(settings);

    if (chosen.isValid()) {
        m_color = chosen;
        updateIcon();
        emit colorChanged(m_color);
    }
}

bool GmColor::persists() const
{
    // A colour without a key name has nowhere to live in the settings.
    return m_persist == 1 && !m_keyName.isEmpty();
}

void GmColor::writeToSettings() const
{
    if (!persists())
        return;
    // The store is synced when this object goes.
    QSettings settings;
    settings.setValue(settingsKey(), m_color);
}

QString GmColor::settingsKey() const
{
    return colorsGroup + m_keyName;
}

QPixmap GmColor::iconPixmap() const
{
    QPixmap pixmap(iconSize, iconSize);
    pixmap.fill(m_color);
    return pixmap;
}
