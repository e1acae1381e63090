#pragma once
// The program's settings file as it stands on disk, read apart from this process's settings
// cache (which also holds values not yet written out): what a run ended now by a signal or a
// crash would find when it next starts.

#include "ScratchFiles.h"

#include <QSettings>
#include <QVariantMap>

namespace testsupport {

// Every key and value of the file; empty when there is none.
inline QVariantMap settingsOnDisk()
{
    // A fresh name each time: a name read before could be answered from the cache.
    static int reads = 0;
    const QString copy = scratchPath(QStringLiteral("settings-on-disk-%1.conf").arg(++reads));
    if (!QFile::copy(QSettings().fileName(), copy))
        return QVariantMap();
    const QSettings onDisk(copy, QSettings::IniFormat);
    QVariantMap all;
    for (const QString& key : onDisk.allKeys())
        all.insert(key, onDisk.value(key));
    return all;
}

// Leaves the settings as a run ended now by a signal or a crash would leave them for the next:
// what is on disk, and nothing of what this process holds but has not written out.
inline void keepOnlyWhatIsOnDisk()
{
    const QVariantMap onDisk = settingsOnDisk();
    QSettings settings;
    settings.clear();
    for (auto it = onDisk.cbegin(); it != onDisk.cend(); ++it)
        settings.setValue(it.key(), it.value());
}

} // namespace testsupport
