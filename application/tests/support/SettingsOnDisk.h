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

} // namespace testsupport
