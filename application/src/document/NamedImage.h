#pragma once
// An image together with the address it came from (a dropped file or web address, or none
// for an image carried by the drop itself), and what its reader found its colours to mean.
// Passed by value in signals.

#include "document/SourceImageFiles.h"

#include <QImage>
#include <QMetaType>
#include <QString>
#include <QUrl>

class NamedImage : public QImage {
public:
    NamedImage() = default;
    // The colours are those the picture's colour space describes, when Qt could read it.
    NamedImage(const QImage& image, const QUrl& url);
    // The colours as the reader of the picture's file found them.
    NamedImage(const QImage& image, const QUrl& url, const sourceimagefiles::ColourDescription& colours);
    virtual ~NamedImage() = default;
    NamedImage(const NamedImage&) = default;
    NamedImage& operator=(const NamedImage&) = default;

    const QUrl& url() const { return m_url; }
    void setUrl(const QUrl& url) { m_url = url; }
    // The last component of the address's path; empty without an address.
    virtual QString name() const;
    // Not yet checked: the image made of the picture keeps what can be used of them.
    const sourceimagefiles::ColourDescription& colours() const { return m_colours; }

private:
    QUrl m_url;
    sourceimagefiles::ColourDescription m_colours;
};

Q_DECLARE_METATYPE(NamedImage)
