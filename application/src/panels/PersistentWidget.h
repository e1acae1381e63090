#pragma once
// A standard input widget that remembers its value in the application settings. The value is
// loaded once, when the widget is built, and written back when it is destroyed while persist is
// on, and whenever the owner writes it at once (a value the user applied or chose, which a run
// ended by a signal or a crash must not lose). An owner whose controls show values that are not
// yet the user's (edge finding before Apply) has only the values it keeps written, at once and
// at destruction alike, so that a run ended by a signal leaves what a normal exit leaves. The
// loaded value is only a starting point:
// owners then set the real range (a stored value outside it is clamped) or refill a combo box
// and select the stored text again.
//
// Instantiated for (QComboBox, QString), (QSlider, int), (QSpinBox, int), (QRadioButton, bool)
// and (QCheckBox, bool). No meta-object of its own: signals and slots are the widget's.

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QCheckBox>
#include <QComboBox>
#include <QRadioButton>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QString>
#include <QVariant>

namespace persistent {

// group + "/" + name with every blank and dash removed from the whole key.
QString settingsKey(const QString& group, const QString& name);

// A stored value as the control's type; one that does not convert reads 0, false or "".
void fromSetting(const QVariant& stored, int& value);
void fromSetting(const QVariant& stored, bool& value);
void fromSetting(const QVariant& stored, QString& value);

// The combo box's text: its current text, and a text put in as the first item (no item data).
QString comboText(const QComboBox& combo);
void insertComboText(QComboBox& combo, const QString& text);

// A loaded value put into the control, and the control's value as it is stored.
void apply(QComboBox& combo, const QString& value);
void apply(QAbstractSlider& slider, int value);
void apply(QSpinBox& spin, int value);
void apply(QAbstractButton& button, bool value);
QVariant current(const QComboBox& combo);
QVariant current(const QAbstractSlider& slider);
QVariant current(const QSpinBox& spin);
QVariant current(const QAbstractButton& button);

} // namespace persistent

template <typename W, typename T>
class PersistentWidget : public W {
public:
    PersistentWidget(const QString& group, const QString& name, const T& defaultValue,
                     bool persist)
        : W(nullptr),
          m_persist(persist),
          m_name(name),
          m_key(persistent::settingsKey(group, name))
    {
        T value{};
        m_stored = m_settings.contains(m_key);
        persistent::fromSetting(m_settings.value(m_key, QVariant::fromValue(defaultValue)), value);
        persistent::apply(static_cast<W&>(*this), value);
        this->setObjectName(m_key);
    }

    ~PersistentWidget() override
    {
        const QVariant value = valueToWrite();
        if (m_persist && value.isValid())
            m_settings.setValue(m_key, value);
    }

    PersistentWidget(const PersistentWidget&) = delete;
    PersistentWidget& operator=(const PersistentWidget&) = delete;

    // Whether the value is written when the widget is destroyed; owners may change it until then.
    bool persist() const { return m_persist; }
    void setPersist(bool persist) { m_persist = persist; }
    // With persist on, writes the value now (the kept one, when only kept values are written)
    // and syncs the settings file.
    void writeNow()
    {
        const QVariant value = valueToWrite();
        if (!m_persist || !value.isValid())
            return;
        m_settings.setValue(m_key, value);
        m_settings.sync();
    }
    // From now on only a value kept with keep() is written, never the one shown.
    void setWritesOnlyKept() { m_writesOnlyKept = true; }
    // The value shown becomes the one kept: written now while persist is on (and the file
    // synced), and at destruction when persist is on then.
    void keep()
    {
        m_kept = persistent::current(static_cast<const W&>(*this));
        writeNow();
    }
    // Whether the settings held a value for the control when it was built.
    bool wasStored() const { return m_stored; }
    const QString& name() const { return m_name; }
    const QString& key() const { return m_key; }

private:
    // Nothing (an invalid value) while only kept values are written and none was kept.
    QVariant valueToWrite() const
    {
        return m_writesOnlyKept ? m_kept : persistent::current(static_cast<const W&>(*this));
    }

    bool m_persist;
    bool m_stored = false;
    bool m_writesOnlyKept = false;
    QVariant m_kept;
    QSettings m_settings;
    QString m_name;
    QString m_key;
};
