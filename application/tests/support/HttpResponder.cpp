/*
 * Serves scripted HTTP answers on the loopback address. The constructor accepts each connection
 * and hands its arriving bytes to readRequest, which waits for the end of the request head, logs
 * the request, and picks the scripted answer that answer() stored in m_answers, or a 404 page.
 * After the answer's delay, respond writes the head and either the body or, through stream, filler
 * fed as the connection drains. Tests read back what arrived through requests() and count(), which
 * share m_requests.
 */
#include "HttpResponder.h"

#include <QBuffer>
#include <QColor>
#include <QHostAddress>
#include <QImage>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <memory>
#include <random>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

HttpResponder::HttpResponder(quint16 port) : m_server(new QTcpServer(this))
{
    // Port 0 lets the system choose; whether listening began is left for isListening to report.
    m_server->listen(QHostAddress::LocalHost, port);
    connect(m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server->nextPendingConnection()) {
            // Parented to the responder so that open sockets go with it; a closed one deletes
            // itself.
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequest(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

HttpResponder::~HttpResponder() = default;

quint16 HttpResponder::freePort()
{
    // Below the kernel's range for outgoing connections: between this call and the listen, the
    // many loopback connections of tests running beside this one could otherwise take the port
    // as their own end.
    int low = 32768;
    // Only a range start above 2048 is taken, so at least 1024 ports stay to pick from: with
    // "32768 60999" the pick is in 1024..32767.
    if (FILE* range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        int first = 0;
        if (std::fscanf(range, "%d", &first) == 1 && first > 2048)
            low = first;
        std::fclose(range);
    }
    std::random_device seed;
    std::mt19937 pick(seed());
    std::uniform_int_distribution<int> ports(1024, low - 1);
    // Up to 200 random loopback ports are tried; the socket is closed after a successful bind, so
    // the port is free only as of this check. 0 means no socket could be made or no port bound.
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return 0;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(quint16(ports(pick)));
        const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        close(fd);
        if (bound)
            return ntohs(address.sin_port);
    }
    return 0;
}

bool HttpResponder::isListening() const
{
    return m_server->isListening();
}

quint16 HttpResponder::port() const
{
    return m_server->serverPort();
}

QString HttpResponder::root() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

QString HttpResponder::url(const QString& path) const
{
    return root() + path;
}

void HttpResponder::answer(const QString& path, const Answer& answer, const QByteArray& method)
{
    // An empty method scripts HEAD and GET alike.
    if (method.isEmpty()) {
        m_answers.insert(QStringLiteral("HEAD ") + path, answer);
        m_answers.insert(QStringLiteral("GET ") + path, answer);
    } else {
        m_answers.insert(QString::fromLatin1(method) + QLatin1Char(' ') + path, answer);
    }
}

QByteArray HttpResponder::pngBytes(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(QColor(40, 120, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

void HttpResponder::servePng(const QString& path, int width, int height)
{
    Answer png;
    png.contentType = "image/png";
    png.body = pngBytes(width, height);
    answer(path, png);
}

int HttpResponder::count(const QByteArray& method, const QString& path) const
{
    int n = 0;
    for (const QString& request : m_requests) {
        // Requests are kept as "METHOD target", so the path is compared with the whole target,
        // query included; an empty path counts every request of the method.
        const int blank = request.indexOf(QLatin1Char(' '));
        if (request.left(blank).toLatin1() == method && (path.isEmpty() || request.mid(blank + 1) == path))
            ++n;
    }
    return n;
}

void HttpResponder::readRequest(QTcpSocket* socket)
{
    // Bytes arrive in pieces, gathered on the socket until the blank line ending the head; the
    // "answered" mark keeps later bytes on the same connection from drawing a second answer.
    QByteArray received = socket->property("received").toByteArray() + socket->readAll();
    socket->setProperty("received", received);
    if (!received.contains("\r\n\r\n") || socket->property("answered").toBool())
        return;
    socket->setProperty("answered", true);
    // A request line such as "GET /a?b=1 HTTP/1.1" splits into method and target; value() yields
    // empty for a missing part.
    const QList<QByteArray> line = received.left(received.indexOf("\r\n")).split(' ');
    const QByteArray method = line.value(0);
    const QString target = QString::fromLatin1(line.value(1));
    m_requests.append(QString::fromLatin1(method) + QLatin1Char(' ') + target);

    const QString path = QUrl(target).path();
    Answer found;
    found.status = 404;
    found.reason = "Not Found";
    found.contentType = "text/html";
    found.body = "<html><body>Not found</body></html>";
    // The exact target is looked up first, then the path alone: "GET /img?x=1" takes an answer
    // scripted for "/img?x=1" before one for "/img".
    for (const QString& key : {QString::fromLatin1(method) + QLatin1Char(' ') + target,
                               QString::fromLatin1(method) + QLatin1Char(' ') + path}) {
        if (m_answers.contains(key)) {
            found = m_answers.value(key);
            break;
        }
    }
    // The socket may be deleted during the delay once the client disconnects; then nothing is
    // sent.
    QPointer<QTcpSocket> guarded(socket);
    QTimer::singleShot(found.delay, this, [this, guarded, method, found] {
        if (guarded)
            respond(guarded, method, found);
    });
}

void HttpResponder::respond(QTcpSocket* socket, const QByteArray& method, const Answer& answer)
{
    if (answer.drop) {
        socket->abort();
        return;
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + answer.reason + "\r\n";
    if (!answer.contentType.isEmpty())
        head += "Content-Type: " + answer.contentType + "\r\n";
    if (!answer.withoutLength) {
        // An announced length wins over a streamed one, which wins over the body's size.
        const qint64 length = answer.announcedLength >= 0   ? answer.announcedLength
                              : answer.streamedLength >= 0 ? answer.streamedLength
                                                           : answer.body.size();
        head += "Content-Length: " + QByteArray::number(length) + "\r\n";
    }
    head += "Connection: close\r\n\r\n";
    // Bytes are counted from the head on, so streamedBytesSent includes it; HEAD gets the head
    // alone.
    if (answer.streamedLength >= 0 && method != "HEAD") {
        connect(socket, &QTcpSocket::bytesWritten, this, [this](qint64 bytes) { m_streamedSent += bytes; });
        socket->write(head);
        stream(socket, answer.streamedLength);
        return;
    }
    socket->write(head);
    if (method != "HEAD")
        socket->write(answer.body);
    // A length announced but never sent keeps the connection until the client gives up.
    if (answer.announcedLength < 0 || method == "HEAD")
        socket->disconnectFromHost();
}

void HttpResponder::stream(QTcpSocket* socket, qint64 length)
{
    const qint64 piece = 64 * 1024;
    const QByteArray filler(int(piece), 'x');
    // Shared so that every call of the lambda from bytesWritten sees one remaining count.
    auto remaining = std::make_shared<qint64>(length);
    const auto more = [socket, remaining, filler, piece] {
        // A few pieces ahead of the connection at most.
        while (*remaining > 0 && socket->bytesToWrite() < 4 * piece) {
            const qint64 now = qMin(*remaining, piece);
            socket->write(filler.constData(), now);
            *remaining -= now;
        }
        // The connection closes only once all filler is written out, so the client sees the whole
        // body.
        if (*remaining == 0 && socket->bytesToWrite() == 0)
            socket->disconnectFromHost();
    };
    connect(socket, &QTcpSocket::bytesWritten, socket, more);
    // Starts the writing; later rounds come from bytesWritten.
    more();
}

} // namespace testsupport
