/*
 * Fetches one image by URL in two steps through a single network manager: a HEAD request whose
 * content type picks a decoder format, then a GET whose size is watched and aborted past the
 * limit. replyFinished receives both replies and routes them by m_state, which start and
 * headerReceived set before each request goes out. The complete body is decoded once, and every
 * outcome ends with finished.
 */
#include "shell/NetworkImageGetter.h"

#include "document/EncodedImage.h"
#include "shell/Klogger.h"

#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

// Shared by every getter; zero or less means the default limit applies.
qint64 g_sizeLimit = 0;

} // namespace

const qint64 NetworkImageGetter::defaultSizeLimit = qint64(512) * 1024 * 1024;

qint64 NetworkImageGetter::sizeLimit()
{
    // For example, after setSizeLimit(-5) this returns 536870912, the 512 MiB default.
    return g_sizeLimit > 0 ? g_sizeLimit : defaultSizeLimit;
}

void NetworkImageGetter::setSizeLimit(qint64 bytes)
{
    g_sizeLimit = bytes;
}

NetworkImageGetter::NetworkImageGetter(const QUrl& url, QObject* parent)
    : QObject(parent), m_url(url), m_manager(new QNetworkAccessManager(this))
{
    // Both the HEAD reply and the GET reply arrive through this one signal.
    connect(m_manager, &QNetworkAccessManager::finished, this, &NetworkImageGetter::replyFinished);
}

NetworkImageGetter::~NetworkImageGetter() = default;

void NetworkImageGetter::start()
{
    m_state = HeaderRequested;
    m_manager->head(QNetworkRequest(m_url));
}

void NetworkImageGetter::replyFinished(QNetworkReply* reply)
{
    // Deletion is deferred because the reply is still emitting its finished signal.
    reply->deleteLater();
    // A body that passed the limit in its last piece ends here too, before it is decoded.
    if (m_state == ImageRequested && (m_tooLarge || reply->bytesAvailable() > sizeLimit())) {
        logUndecodable(QStringLiteral("larger than %1 bytes").arg(sizeLimit()));
        emit finished();
        return;
    }
    // This comes after the size test because an aborted reply reports OperationCanceledError and
    // would otherwise end here without its size being logged.
    if (reply->error() != QNetworkReply::NoError) {
        emit finished();
        return;
    }
    switch (m_state) {
    case HeaderRequested:
        headerReceived(reply);
        return;
    case ImageRequested:
        imageBodyReceived(reply);
        return;
    default:
        emit finished();
    }
}

void NetworkImageGetter::headerReceived(QNetworkReply* reply)
{
    const QString contentType = reply->header(QNetworkRequest::ContentTypeHeader).toString();
    // Example: "text/html; charset=utf-8" has no "image", so it ends here without a GET.
    if (!contentType.contains(QLatin1String("image"))) {
        logUnsupported(contentType);
        emit finished();
        return;
    }
    // PNG and TIFF have readers of their own; Qt's reads the others.
    QList<QByteArray> formats{QByteArrayLiteral("png"), QByteArrayLiteral("tiff")};
    formats += QImageReader::supportedImageFormats();
    // The first substring hit wins: "image/jpeg" picks "jpeg", and png and tiff come first so
    // their own readers take them.
    for (const QByteArray& format : formats) {
        if (contentType.contains(QString::fromLatin1(format))) {
            m_format = format;
            // Set before the GET so that its reply is routed to imageBodyReceived.
            m_state = ImageRequested;
            QNetworkReply* body = m_manager->get(QNetworkRequest(m_url));
            // Watched at once, before control returns to the event loop that delivers the reply's
            // signals.
            watchSize(body);
            return;
        }
    }
    logUnsupported(contentType);
    emit finished();
}

void NetworkImageGetter::watchSize(QNetworkReply* reply)
{
    const auto check = [this, reply](qint64 bytes) {
        // m_tooLarge makes the abort happen once, and replyFinished reads it to log the cause.
        if (bytes > sizeLimit() && !m_tooLarge) {
            m_tooLarge = true;
            reply->abort();
        }
    };
    // The announced length stops a large transfer before its body arrives; the count of
    // bytes received stops one that announced none.
    connect(reply, &QNetworkReply::metaDataChanged, this, [reply, check] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid())
            check(length.toLongLong());
    });
    // total is -1 when the length is unknown, so qMax falls back to the bytes received.
    connect(reply, &QNetworkReply::downloadProgress, this,
            [check](qint64 received, qint64 total) { check(qMax(received, total)); });
}

void NetworkImageGetter::imageBodyReceived(QNetworkReply* reply)
{
    // The whole body is held here, and replyFinished has already refused one past the limit.
    const EncodedImage decoded = EncodedImage::read(reply->readAll(), m_format);
    m_image = decoded.image;
    if (decoded.shortage.isSet()) {
        logUndecodable(QStringLiteral("not enough memory"));
        emit notEnoughMemory(m_url.toDisplayString(), decoded.shortage);
    } else if (m_image.isNull()) {
        logUndecodable(decoded.reason);
        emit notReadable(m_url.toDisplayString(), decoded.reason);
    } else {
        emit imageReceived(NamedImage(m_image, m_url, decoded.colours));
    }
    emit finished();
}

void NetworkImageGetter::logUnsupported(const QString& contentType) const
{
    Klogger::stream() << "NetworkImageGetter: Failed to load image " << m_url.toString()
                      << " Unsupported content type: " << contentType << Klogger::endl;
}

void NetworkImageGetter::logUndecodable(const QString& reason) const
{
    QTextStream& line = Klogger::stream();
    line << "NetworkImageGetter: Failed to load image " << m_url.toString() << ", format: "
         << QString::fromLatin1(m_format);
    // An empty reason, as with the default argument, adds no parentheses.
    if (!reason.isEmpty())
        line << " (" << reason << ')';
    line << Klogger::endl;
}
