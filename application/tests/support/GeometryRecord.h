#pragma once
// What QWidget::saveGeometry records of an unframed window (as offscreen windows are) with this
// inside, on a screen of the given width: a window's place as kept on a screen of another size.

#include <QByteArray>
#include <QDataStream>
#include <QRect>

namespace testsupport {

inline QByteArray geometryRecord(const QRect& inside, int screenWidth)
{
    QByteArray record;
    QDataStream stream(&record, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_4_0);
    stream << quint32(0x1D9D0CB) << quint16(3) << quint16(0) << inside << inside << qint32(0) << quint8(0)
           << quint8(0) << qint32(screenWidth) << inside;
    return record;
}

} // namespace testsupport
