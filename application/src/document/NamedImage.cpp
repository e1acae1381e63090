/*
 * Builds a NamedImage from a picture and its address, taking its colours either from the caller or
 * from the ICC profile bytes of the picture's Qt colour space.
 */
#include "document/NamedImage.h"

#include <QColorSpace>

NamedImage::NamedImage(const QImage& image, const QUrl& url) : QImage(image), m_url(url)
{
    // Qt keeps the bytes of a profile it cannot read, too.
    const QColorSpace space = image.colorSpace();
    // An invalid colour space leaves the colours default-constructed.
    if (space.isValid()) {
        const QByteArray profile = space.iccProfile();
        m_colours.iccProfile.assign(profile.constBegin(), profile.constEnd());
    }
}

NamedImage::NamedImage(const QImage& image, const QUrl& url, const sourceimagefiles::ColourDescription& colours)
    : QImage(image), m_url(url), m_colours(colours)
{
}

QString NamedImage::name() const
{
    // A path ending in a slash gives an empty name too.
    return m_url.fileName();
}
