// The web requests on their own, against a scripted server on the loopback interface: the
// update and news request's suppression, page digest and failures, the image getter's header
// and body requests with the size limit, and the receiver that picks the largest candidate of
// a drop.

#include "shell/HttpRequest.h"
#include "shell/ImageReceiver.h"
#include "shell/NetworkImageGetter.h"

#include "HttpResponder.h"
#include "PeakMemory.h"
#include "RunLog.h"
#include "ScriptedPrompt.h"
#include "Wait.h"
#include "ScratchFiles.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QMimeData>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

using testsupport::flushDeferredDeletes;
using testsupport::HttpResponder;
using testsupport::runLogHas;
using testsupport::ScriptedPrompt;
using testsupport::waitDeleted;
using testsupport::waitUntil;

using testsupport::scratchPath;

namespace {

// Path that the news tests script and request; the update tests use "/version.htm" instead.
const QString newsPath = QStringLiteral("/news.htm");

// Lets a request that should not be sent have every chance to be.
void settle(int milliseconds = 300)
{
    // The condition never becomes true, so the wait can only end when its time runs out.
    waitUntil([] { return false; }, milliseconds);
}

// Writes a solid PNG of the given size to a scratch file and returns its file URL, so receiver
// tests can drop local images whose size is known; the default red is what the nested-loop test
// compares pixel (0, 0) against.
QUrl localPng(const QString& name, int width, int height, QColor colour = Qt::red)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(colour);
    const QString path = scratchPath(name);
    image.save(path, "PNG");
    return QUrl::fromLocalFile(path);
}

// Each test gets its own scripted server, and settings are cleared on both sides, so a suppression
// time or page digest stored by one test cannot change what the next one sends or offers.
class NetworkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every test talks to this server on the loopback interface, so nothing can run if it
        // failed to listen.
        ASSERT_TRUE(m_server.isListening());
        QSettings().clear();
    }
    void TearDown() override
    {
        QSettings().clear();
        // The size limit is set through a static call, so it is reset here rather than left at the
        // value a test chose.
        NetworkImageGetter::setSizeLimit(0);
        // Getters and receivers end through deleteLater, so pending deletions are run before the
        // next test starts.
        flushDeferredDeletes();
    }

    // "/slow.png", a 40 x 30 picture that comes after the delay.
    void serveSlowPng(int delay)
    {
        // The delay keeps the fetch pending long enough for a test to press Cancel first.
        HttpResponder::Answer slow;
        slow.contentType = "image/png";
        slow.body = HttpResponder::pngBytes(40, 30);
        slow.delay = delay;
        m_server.answer("/slow.png", slow);
    }

    // A news request whose receiver answers as told and records what it was offered.
    struct Offers {
        // Each offer appends one body and one flag in order, so the two lists always have the same
        // length.
        QStringList bodies;
        QList<bool> forced;
        // Returned from the slot as the receiver's answer; a declined page is not remembered and
        // is offered again.
        bool accept = true;
    };
    void listen(HttpRequest& request, Offers& offers)
    {
        // A direct connection makes the lambda run inside the emit, which is the only way its bool
        // return value can reach the request.
        QObject::connect(
            &request, &HttpRequest::response, &request,
            [&offers](const QString& body, bool forced) {
                offers.bodies.append(body);
                offers.forced.append(forced);
                return offers.accept;
            },
            Qt::DirectConnection);
    }
    bool finished(HttpRequest& request, int requests)
    {
        // Server counts are cumulative over the test, so callers pass 1, 2, 3 and so on; the
        // request must also be idle, because the server may have counted a request whose reply is
        // not yet processed.
        return waitUntil([&] { return m_server.count() >= requests && !request.isBusy(); }, 10000);
    }

    HttpResponder m_server;
};

// ---- Update and news requests -------------------------------------------------------------------

TEST_F(NetworkTest, ASuppressedRequestSendsOnlyWhenForced)
{
    // One day ahead in seconds since the epoch; the key is the "News" name from the constructor
    // followed by "SupressUntil".
    QSettings().setValue("NewsSupressUntil", quint64(QDateTime::currentSecsSinceEpoch() + 86400));
    m_server.answer(newsPath, HttpResponder::page("<html>news</html>"));
    HttpRequest request(m_server.url(newsPath), "News", true);
    // Unforced while suppressed: nothing may reach the server, and the request must not stay busy.
    request.kickOffTransfer();
    settle();
    EXPECT_EQ(m_server.count(), 0);
    EXPECT_FALSE(request.isBusy());
    // Forced, the same request is sent despite the suppression.
    request.kickOffTransfer(true);
    ASSERT_TRUE(finished(request, 1));
    EXPECT_EQ(m_server.requests(), QStringList{"GET " + newsPath});
    EXPECT_TRUE(runLogHas(QStringLiteral("News Current : ")));
}

TEST_F(NetworkTest, AKickWhileAReplyIsInFlightSendsNothing)
{
    HttpResponder::Answer slow = HttpResponder::page("<html>news</html>");
    // The 400 ms delay keeps the reply in flight while the extra kicks arrive.
    slow.delay = 400;
    m_server.answer(newsPath, slow);
    HttpRequest request(m_server.url(newsPath), "News", true);
    Offers offers;
    listen(request, offers);
    request.kickOffTransfer();
    // Waits until the first request has reached the server, so the next two kicks land while its
    // reply is still pending.
    ASSERT_TRUE(waitUntil([&] { return m_server.count() == 1; }));
    request.kickOffTransfer();
    request.kickOffTransfer(true);
    ASSERT_TRUE(finished(request, 1));
    // Gives a late second request time to arrive before the count is checked.
    settle();
    EXPECT_EQ(m_server.count(), 1);
    EXPECT_EQ(offers.bodies.size(), 1);
}

TEST_F(NetworkTest, AnAcceptedPageIsNotOfferedAgainUnlessForced)
{
    // Text precedes "<html>" and follows "</html>", to show that only the marked span counts.
    const QByteArray first = "<!DOCTYPE x><html><p>Version 9 is out</p></html>\ntrailer 1";
    m_server.answer(newsPath, HttpResponder::page(first));
    HttpRequest request(m_server.url(newsPath), "News", true);
    Offers offers;
    listen(request, offers);

    request.kickOffTransfer();
    ASSERT_TRUE(finished(request, 1));
    ASSERT_EQ(offers.bodies, QStringList{QString::fromUtf8(first)});
    EXPECT_EQ(offers.forced, QList<bool>{false});
    // The digest is the MD5 of the span from "<html>" through "</html>" only: the doctype prefix
    // and the "\ntrailer 1" line are not part of it.
    const QByteArray digest =
        QCryptographicHash::hash("<html><p>Version 9 is out</p></html>", QCryptographicHash::Md5);
    EXPECT_EQ(QSettings().value("NewsCache").toByteArray(), digest);

    // Only the text outside the markers differs: the same page.
    m_server.answer(newsPath, HttpResponder::page("preamble <html><p>Version 9 is out</p></html> trailer 2"));
    // The span is the same, so the digest matches the stored one and no offer is made, even though
    // the request reaches the server.
    request.kickOffTransfer();
    ASSERT_TRUE(finished(request, 2));
    EXPECT_EQ(offers.bodies.size(), 1);

    // Forcing offers even an unchanged page, and the flag arrives as true.
    request.kickOffTransfer(true);
    ASSERT_TRUE(finished(request, 3));
    ASSERT_EQ(offers.bodies.size(), 2);
    EXPECT_EQ(offers.forced.last(), true);

    // Changed text inside the span gives a new digest, so an unforced kick offers it again.
    m_server.answer(newsPath, HttpResponder::page("<html><p>Version 10 is out</p></html>"));
    request.kickOffTransfer();
    ASSERT_TRUE(finished(request, 4));
    EXPECT_EQ(offers.bodies.size(), 3);
}

TEST_F(NetworkTest, ADeclinedPageIsOfferedAgainAndAPageWithoutItsEndAlways)
{
    HttpRequest request(m_server.url(newsPath), "News", true);
    Offers offers;
    // The slot declines, so no digest is stored and the same page is offered on the next kick.
    offers.accept = false;
    listen(request, offers);
    m_server.answer(newsPath, HttpResponder::page("<html><p>news</p></html>"));
    request.kickOffTransfer();
    ASSERT_TRUE(finished(request, 1));
    request.kickOffTransfer();
    ASSERT_TRUE(finished(request, 2));
    EXPECT_EQ(offers.bodies.size(), 2);
    EXPECT_FALSE(QSettings().contains("NewsCache"));

    offers.accept = true;
    // No closing "</html>": the page is offered each time, and NewsCache reads back empty, so no
    // digest can match the next copy.
    m_server.answer(newsPath, HttpResponder::page("<html><p>cut short"));
    request.kickOffTransfer();
    ASSERT_TRUE(finished(request, 3));
    request.kickOffTransfer();
    ASSERT_TRUE(finished(request, 4));
    EXPECT_EQ(offers.bodies.size(), 4);
    EXPECT_TRUE(QSettings().value("NewsCache").toByteArray().isEmpty());
}

TEST_F(NetworkTest, ANon200AnswerIsLoggedAndNotOffered)
{
    m_server.answer(newsPath, HttpResponder::page("<html>gone</html>", 404, "Not Found"));
    HttpRequest request(m_server.url(newsPath), "News", true);
    Offers offers;
    listen(request, offers);
    // The spy shows the status code is emitted even though the body is not offered.
    QSignalSpy codes(&request, &HttpRequest::httpStatusCode);
    request.kickOffTransfer();
    ASSERT_TRUE(finished(request, 1));
    ASSERT_EQ(codes.size(), 1);
    EXPECT_EQ(codes.at(0).at(0).toInt(), 404);
    EXPECT_TRUE(offers.bodies.isEmpty());
    // reason() holds the phrase from the status line.
    EXPECT_EQ(request.reason(), QStringLiteral("Not Found"));
    EXPECT_TRUE(runLogHas(QStringLiteral("Http request for %1 return no error but non-200 status code 404 - Not Found")
                              .arg(m_server.url(newsPath))));
}

TEST_F(NetworkTest, ADroppedConnectionIsLoggedAndTheNextKickSendsAgain)
{
    HttpResponder::Answer drop;
    // The server closes the connection without answering, so no status code is ever emitted.
    drop.drop = true;
    m_server.answer(newsPath, drop);
    HttpRequest request(m_server.url(newsPath), "News", true);
    Offers offers;
    listen(request, offers);
    QSignalSpy codes(&request, &HttpRequest::httpStatusCode);
    request.kickOffTransfer();
    ASSERT_TRUE(finished(request, 1));
    EXPECT_TRUE(codes.isEmpty());
    EXPECT_TRUE(offers.bodies.isEmpty());
    EXPECT_TRUE(runLogHas(QStringLiteral("Error getting URL: %1. ").arg(m_server.url(newsPath))));

    m_server.answer(newsPath, HttpResponder::page("<html>back</html>"));
    // A failed transfer leaves the request idle, so the next kick sends again.
    request.kickOffTransfer();
    ASSERT_TRUE(finished(request, 2));
    EXPECT_EQ(offers.bodies.size(), 1);
}

TEST_F(NetworkTest, SupressStoresNowPlusTheDays)
{
    HttpRequest request(m_server.url(newsPath), "Update", false);
    // The stored time is bracketed between now plus one day (86400 s) taken before the call and
    // now plus one day taken after it, since the clock may tick during the call.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    request.supress(1);
    const qint64 stored = qint64(QSettings().value("UpdateSupressUntil").toULongLong());
    EXPECT_GE(stored, before + 86400);
    EXPECT_LE(stored, QDateTime::currentSecsSinceEpoch() + 86400);
    EXPECT_TRUE(request.isSuppressed());
}

// A version page of 64 MiB that names no length: it is abandoned as it arrives, so the program
// never holds it (the sender could not even send it all), and the check fails with a log line.
TEST_F(NetworkTest, AnEndlessReplyIsAbandonedAsItArrivesAndTheCheckFails)
{
    // 64 << 20 is 67108864 bytes; sent with no length header, so only a running count of the bytes
    // received can stop it.
    const qint64 length = qint64(64) << 20;
    HttpResponder::Answer endless;
    endless.contentType = "text/html";
    endless.streamedLength = length;
    endless.withoutLength = true;
    m_server.answer("/version.htm", endless);
    HttpRequest request(m_server.url("/version.htm"), "Update", false);
    Offers offers;
    listen(request, offers);
    QSignalSpy codes(&request, &HttpRequest::httpStatusCode);
    // Peak memory growth is measured from here; isReset confirms the baseline was taken.
    const testsupport::PeakResidentGrowth growth;
    ASSERT_TRUE(growth.isReset());
    request.kickOffTransfer();
    ASSERT_TRUE(finished(request, 1));
    // Growth under 24 MB against a 64 MiB stream shows the body was never held whole.
    EXPECT_LT(growth.megabytes(), 24u);
    settle();
    // After settling, the server has still not sent the whole stream, so the connection was closed
    // early rather than read to the end.
    EXPECT_LT(m_server.streamedBytesSent(), length);
    EXPECT_TRUE(offers.bodies.isEmpty());
    EXPECT_TRUE(codes.isEmpty());
    // Nothing of the abandoned reply is left in body().
    EXPECT_TRUE(request.body().isEmpty());
    EXPECT_TRUE(runLogHas(QStringLiteral("Error getting URL: %1. The reply is longer than 1048576 bytes")
                              .arg(m_server.url("/version.htm"))));

    // The next check asks again.
    m_server.answer("/version.htm", HttpResponder::page("<html>uptodate</html>"));
    // A failed check does not suppress the next one.
    request.kickOffTransfer();
    ASSERT_TRUE(finished(request, 2));
    ASSERT_EQ(offers.bodies.size(), 1);
    EXPECT_EQ(offers.bodies[0], QStringLiteral("<html>uptodate</html>"));
}

// A news page that announces more than the limit ends before its body is taken.
TEST_F(NetworkTest, AReplyAnnouncedLongerThanTheLimitIsAbandonedAtItsHeader)
{
    HttpResponder::Answer announced = HttpResponder::page("<html>news</html>");
    // Only the header announces one byte over the limit; the body sent is short, so the request
    // can end only by checking the header.
    announced.announcedLength = HttpRequest::bodyLimit + 1;
    m_server.answer(newsPath, announced);
    HttpRequest request(m_server.url(newsPath), "News", true);
    Offers offers;
    listen(request, offers);
    request.kickOffTransfer();
    // The server never sends the rest: only the abandon ends the request.
    ASSERT_TRUE(finished(request, 1));
    EXPECT_TRUE(offers.bodies.isEmpty());
    EXPECT_TRUE(runLogHas(QStringLiteral("Error getting URL: %1. The reply is longer than 1048576 bytes")
                              .arg(m_server.url(newsPath))));
}

// A page of exactly the limit is still a page.
TEST_F(NetworkTest, APageOfTheLimitIsOffered)
{
    // The 6 bytes of "<html>", plus the limit minus 13 filler bytes, plus the 7 bytes of "</html>"
    // come to exactly the limit.
    const QByteArray page = "<html>" + QByteArray(int(HttpRequest::bodyLimit) - 13, 'n') + "</html>";
    ASSERT_EQ(page.size(), HttpRequest::bodyLimit);
    HttpResponder::Answer whole = HttpResponder::page(page);
    // Without a length header the limit is applied to counted bytes, and a page of exactly the
    // limit must still pass, so only a reply longer than the limit is refused.
    whole.withoutLength = true;
    m_server.answer(newsPath, whole);
    HttpRequest request(m_server.url(newsPath), "News", true);
    Offers offers;
    listen(request, offers);
    request.kickOffTransfer();
    ASSERT_TRUE(finished(request, 1));
    ASSERT_EQ(offers.bodies.size(), 1);
    EXPECT_EQ(offers.bodies[0].size(), page.size());
}

// ---- Image getter -------------------------------------------------------------------------------

struct GetterRun {
    // The getter is created on the heap and deletes itself on finished; the QPointer turns null
    // then, which is what done() waits for.
    explicit GetterRun(const QUrl& url) : getter(new NetworkImageGetter(url))
    {
        // The getter is the connection context, so these slots drop out when it is deleted.
        QObject::connect(getter, &NetworkImageGetter::imageReceived, getter,
                         [this](const NamedImage& image) { images.append(image); });
        QObject::connect(getter, &NetworkImageGetter::finished, getter, [this] { ++finishes; });
        QObject::connect(getter, &NetworkImageGetter::finished, getter, &QObject::deleteLater);
        getter->start();
    }
    bool done() { return waitDeleted(getter, 10000); }

    QPointer<NetworkImageGetter> getter;
    QList<NamedImage> images;
    int finishes = 0;
};

TEST_F(NetworkTest, AnHtmlHeaderEndsTheGetterWithoutAnImageRequest)
{
    // The HEAD reply's text/html content type stops the getter before any GET is sent.
    m_server.answer("/page.htm", HttpResponder::page("<html></html>"));
    GetterRun run(QUrl(m_server.url("/page.htm")));
    ASSERT_TRUE(run.done());
    EXPECT_EQ(m_server.requests(), QStringList{"HEAD /page.htm"});
    EXPECT_TRUE(run.images.isEmpty());
    EXPECT_EQ(run.finishes, 1);
    EXPECT_TRUE(runLogHas(QStringLiteral("NetworkImageGetter: Failed to load image %1 Unsupported content type: text/html")
                              .arg(m_server.url("/page.htm"))));
}

TEST_F(NetworkTest, APngHeaderLeadsToAGetDecodedAsPng)
{
    m_server.servePng("/big.png", 30, 20);
    GetterRun run(QUrl(m_server.url("/big.png")));
    QByteArray format;
    // The format is read inside the signal, because after done() the getter is deleted and its
    // format can no longer be asked for.
    QObject::connect(run.getter, &NetworkImageGetter::imageReceived, run.getter,
                     [&] { format = run.getter->format(); });
    ASSERT_TRUE(run.done());
    // The header request always comes first, then the body request.
    EXPECT_EQ(m_server.requests(), (QStringList{"HEAD /big.png", "GET /big.png"}));
    EXPECT_EQ(format, QByteArray("png"));
    ASSERT_EQ(run.images.size(), 1);
    EXPECT_EQ(run.images[0].size(), QSize(30, 20));
    EXPECT_EQ(run.images[0].url(), QUrl(m_server.url("/big.png")));
    // The name is the last segment of the URL's path.
    EXPECT_EQ(run.images[0].name(), QStringLiteral("big.png"));
    EXPECT_EQ(run.finishes, 1);
}

TEST_F(NetworkTest, AnUndecodableBodyIsLoggedWithItsFormat)
{
    HttpResponder::Answer broken;
    broken.contentType = "image/png";
    // The content type says PNG but the bytes are not a PNG, so decoding fails and the log names
    // the format taken from the header.
    broken.body = "not a png";
    m_server.answer("/broken.png", broken);
    GetterRun run(QUrl(m_server.url("/broken.png")));
    ASSERT_TRUE(run.done());
    EXPECT_TRUE(run.images.isEmpty());
    EXPECT_TRUE(runLogHas(QStringLiteral("NetworkImageGetter: Failed to load image %1, format: png")
                              .arg(m_server.url("/broken.png"))));
}

TEST_F(NetworkTest, ABodyAnnouncedOverTheLimitIsAbortedAtOnce)
{
    HttpResponder::Answer huge;
    huge.contentType = "image/png";
    huge.body = HttpResponder::pngBytes(4, 4);
    // One byte over the default limit is announced, but only a 4 x 4 PNG is sent, so the getter
    // can end only by aborting at the header.
    huge.announcedLength = NetworkImageGetter::defaultSizeLimit + 1;
    m_server.answer("/huge.png", huge);
    GetterRun run(QUrl(m_server.url("/huge.png")));
    // The server never sends the rest: only the abort ends the getter.
    ASSERT_TRUE(run.done());
    EXPECT_TRUE(run.images.isEmpty());
    // Exactly one GET is sent; the abort does not lead to a retry.
    EXPECT_EQ(m_server.count("GET"), 1);
    EXPECT_TRUE(runLogHas(QStringLiteral("NetworkImageGetter: Failed to load image %1, format: png (larger than %2 bytes)")
                              .arg(m_server.url("/huge.png"))
                              .arg(NetworkImageGetter::defaultSizeLimit)));
}

TEST_F(NetworkTest, ABodyWithoutLengthThatPassesTheLimitIsAborted)
{
    // With a 1000-byte limit, a 200 x 200 PNG plus 4000 filler bytes is well over it, and with no
    // length header the bytes must be counted as they arrive.
    NetworkImageGetter::setSizeLimit(1000);
    HttpResponder::Answer unannounced;
    unannounced.contentType = "image/png";
    unannounced.body = HttpResponder::pngBytes(200, 200) + QByteArray(4000, 'x');
    unannounced.withoutLength = true;
    m_server.answer("/long.png", unannounced);
    GetterRun run(QUrl(m_server.url("/long.png")));
    ASSERT_TRUE(run.done());
    EXPECT_TRUE(run.images.isEmpty());
    EXPECT_TRUE(runLogHas(QStringLiteral("NetworkImageGetter: Failed to load image %1, format: png (larger than 1000 bytes)")
                              .arg(m_server.url("/long.png"))));
}

// ---- Receiver -----------------------------------------------------------------------------------

void clickCancel(QProgressDialog* dialog)
{
    // ASSERT in a void helper returns only from the helper, so the calling test goes on after a
    // failure here.
    ASSERT_NE(dialog, nullptr);
    // The first push button among the dialog's children is clicked as its Cancel button.
    QPushButton* cancel = dialog->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    cancel->click();
}

struct ReceiverRun {
    // Same pattern as GetterRun: the receiver deletes itself on finished, and every image handed
    // on is collected in order; the drop data lives on the test's stack and outlives the receiver,
    // because done() is waited on.
    explicit ReceiverRun(QMimeData* data) : receiver(new ImageReceiver(data))
    {
        QObject::connect(receiver, &ImageReceiver::bestImage, receiver,
                         [this](const NamedImage& image) { handedOn.append(image); });
        QObject::connect(receiver, &ImageReceiver::finished, receiver, &QObject::deleteLater);
        receiver->start();
    }
    bool done() { return waitDeleted(receiver, 10000); }

    QPointer<ImageReceiver> receiver;
    QList<NamedImage> handedOn;
};

TEST_F(NetworkTest, TheLargestLocalImageWinsAndTheFirstAmongEquals)
{
    // Collects the prompts the receiver would show, so tests can count warnings.
    ScriptedPrompt prompt;
    QMimeData data;
    const QUrl small = localPng("small.png", 10, 10);
    // The local files are 10 x 10, 12 x 10 and 12 x 10: the 12 x 10 file listed first must win
    // over its blue twin listed after it.
    const QUrl large = localPng("large.png", 12, 10);
    const QUrl twin = localPng("twin.png", 12, 10, Qt::blue);
    data.setUrls({small, large, twin});
    ReceiverRun run(&data);
    ASSERT_TRUE(run.done());
    ASSERT_EQ(run.handedOn.size(), 1);
    EXPECT_EQ(run.handedOn[0].url(), large);
    EXPECT_TRUE(prompt.messages().isEmpty());
    // A drop of local files only makes no network request.
    EXPECT_EQ(m_server.count(), 0);
}

TEST_F(NetworkTest, AnAddressInTheQueryIsFetchedInsteadOfThePage)
{
    ScriptedPrompt prompt;
    m_server.servePng("/big.png", 40, 30);
    QMimeData data;
    // The imgurl query parameter holds the real image address; the search host itself is never
    // asked, as the request list below shows.
    data.setUrls({QUrl(QStringLiteral("http://search.example/?imgurl=%1&x=1").arg(m_server.url("/big.png")))});
    ReceiverRun run(&data);
    // The getter exists as soon as the receiver is built, before start() has done any work.
    EXPECT_EQ(run.receiver->getterCount(), 1);
    ASSERT_TRUE(run.done());
    EXPECT_EQ(m_server.requests(), (QStringList{"HEAD /big.png", "GET /big.png"}));
    ASSERT_EQ(run.handedOn.size(), 1);
    EXPECT_EQ(run.handedOn[0].size(), QSize(40, 30));
}

TEST_F(NetworkTest, AnHttpsAddressAloneIsIgnoredWithOneWarning)
{
    ScriptedPrompt prompt;
    QMimeData data;
    // An https address on the loopback port: no request reaches the server, and a single warning
    // is shown.
    data.setUrls({QUrl(QStringLiteral("https://127.0.0.1:%1/big.png").arg(m_server.port()))});
    ReceiverRun run(&data);
    ASSERT_TRUE(run.done());
    settle();
    EXPECT_EQ(m_server.count(), 0);
    EXPECT_TRUE(run.handedOn.isEmpty());
    ASSERT_EQ(prompt.messages().size(), 1);
    EXPECT_EQ(prompt.messages()[0].title, QStringLiteral("Image dropped"));
    EXPECT_EQ(prompt.messages()[0].text, QStringLiteral("Image could not be opened"));
    EXPECT_EQ(prompt.messages()[0].kind, Prompt::Warning);
}

TEST_F(NetworkTest, AnImageAndAnAddressSearchForALargerOne)
{
    ScriptedPrompt prompt;
    m_server.servePng("/big.png", 40, 30);
    QMimeData data;
    QImage carried(20, 20, QImage::Format_RGB32);
    carried.fill(Qt::green);
    // A 20 x 20 image carried in the drop, together with an address, opens the dialog searching
    // for something larger.
    data.setImageData(carried);
    data.setUrls({QUrl(m_server.url("/big.png"))});
    ReceiverRun run(&data);
    ASSERT_NE(run.receiver->progressDialog(), nullptr);
    EXPECT_EQ(run.receiver->progressDialog()->labelText(), QStringLiteral("Searching for larger image"));
    // One address to fetch, so the dialog's maximum is 1.
    EXPECT_EQ(run.receiver->progressDialog()->maximum(), 1);
    ASSERT_TRUE(run.done());
    ASSERT_EQ(run.handedOn.size(), 1);
    // The fetched 40 x 30 picture beats the carried 20 x 20 one.
    EXPECT_EQ(run.handedOn[0].size(), QSize(40, 30));
}

TEST_F(NetworkTest, DroppedTextWithoutAHostIsNoWebAddress)
{
    ScriptedPrompt prompt;
    QImage carried(20, 20, QImage::Format_RGB32);
    carried.fill(Qt::green);
    // Neither text has a host, so no getter and no dialog are made, and the carried image is
    // handed on as it is.
    for (const QString& text : {QStringLiteral("cat"), QStringLiteral("photo.jpg")}) {
        QMimeData data;
        data.setImageData(carried);
        data.setText(text);
        ReceiverRun run(&data);
        EXPECT_EQ(run.receiver->getterCount(), 0) << text.toStdString();
        EXPECT_EQ(run.receiver->progressDialog(), nullptr) << text.toStdString();
        ASSERT_TRUE(run.done());
        ASSERT_EQ(run.handedOn.size(), 1);
        EXPECT_EQ(run.handedOn[0].size(), QSize(20, 20));
    }
    // A web address given as text is still fetched.
    m_server.servePng("/big.png", 40, 30);
    QMimeData data;
    data.setImageData(carried);
    // Text that is a web address with a host is fetched like a URL.
    data.setText(m_server.url("/big.png"));
    ReceiverRun run(&data);
    EXPECT_EQ(run.receiver->getterCount(), 1);
    ASSERT_TRUE(run.done());
    ASSERT_EQ(run.handedOn.size(), 1);
    EXPECT_EQ(run.handedOn[0].size(), QSize(40, 30));
    EXPECT_TRUE(prompt.messages().isEmpty());
}

TEST_F(NetworkTest, CancelHandsOnTheBestSoFarOnceAndTheReceiverOutlivesItsGetters)
{
    ScriptedPrompt prompt;
    // The 600 ms delay keeps the slow picture pending when Cancel is clicked.
    serveSlowPng(600);
    QMimeData data;
    data.setUrls({localPng("small.png", 10, 10), QUrl(m_server.url("/slow.png"))});
    ReceiverRun run(&data);
    ASSERT_NE(run.receiver->progressDialog(), nullptr);
    EXPECT_EQ(run.receiver->progressDialog()->labelText(), QStringLiteral("Searching for larger image"));
    clickCancel(run.receiver->progressDialog());
    // Cancel hands on the best image found so far, the 10 x 10 local file, at once.
    ASSERT_EQ(run.handedOn.size(), 1);
    EXPECT_EQ(run.handedOn[0].size(), QSize(10, 10));
    flushDeferredDeletes();
    // Even after pending deletions run, the receiver is still alive, since its getter is still
    // fetching.
    EXPECT_FALSE(run.receiver.isNull());
    ASSERT_TRUE(run.done());
    EXPECT_EQ(m_server.count("GET", "/slow.png"), 1);
    // When the slow fetch ends, the receiver goes without handing on a second image.
    EXPECT_EQ(run.handedOn.size(), 1);
    EXPECT_TRUE(prompt.messages().isEmpty());
}

TEST_F(NetworkTest, TheLastFetchEndingWhileTheImageIsTakenLeavesTheReceiverUntilItIsTaken)
{
    ScriptedPrompt prompt;
    serveSlowPng(300);
    QMimeData data;
    data.setUrls({localPng("small.png", 10, 10), QUrl(m_server.url("/slow.png"))});
    auto* receiver = new ImageReceiver(&data);
    QPointer<ImageReceiver> watched(receiver);
    QPointer<QProgressDialog> dialog;
    bool keptWhileAsking = false;
    QSize taken;
    QRgb pixel = 0;
    // As the main window does: it asks about unsaved changes, in a nested loop, before it
    // reads the image; the last fetch ends meanwhile.
    QObject::connect(receiver, &ImageReceiver::bestImage, receiver, [&](const NamedImage& image) {
        QEventLoop question;
        QElapsedTimer sinceAnswer;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &question, [&] {
            // The clock starts once the server has seen the slow GET.
            if (!sinceAnswer.isValid() && m_server.count("GET", "/slow.png") == 1)
                sinceAnswer.start();
            // The loop ends early if the receiver is deleted, or 1.5 s after the GET was seen.
            if (watched.isNull() || (sinceAnswer.isValid() && sinceAnswer.elapsed() > 1500))
                question.quit();
        });
        poll.start(20);
        question.exec();
        // Both the receiver and its dialog must still exist after the nested loop has run.
        keptWhileAsking = !watched.isNull() && !dialog.isNull();
        taken = image.size();
        // Reading a pixel shows the image data is still usable while the slot holds it; red is the
        // default colour from localPng.
        pixel = image.pixel(0, 0);
    });
    QObject::connect(receiver, &ImageReceiver::finished, receiver, &QObject::deleteLater);
    receiver->start();
    dialog = receiver->progressDialog();
    // The results are checked right after the click, so the slot ran inside it.
    clickCancel(dialog);
    EXPECT_TRUE(keptWhileAsking);
    EXPECT_EQ(taken, QSize(10, 10));
    EXPECT_EQ(pixel, QColor(Qt::red).rgba());
    EXPECT_EQ(m_server.count("GET", "/slow.png"), 1);
    // Once the image is taken the receiver goes, with its dialog.
    ASSERT_TRUE(waitDeleted(watched, 10000));
    EXPECT_TRUE(dialog.isNull());
}

TEST_F(NetworkTest, CancelWithNothingFoundWarnsOnlyOnce)
{
    ScriptedPrompt prompt;
    HttpResponder::Answer slow = HttpResponder::page("<html></html>");
    slow.delay = 300;
    m_server.answer("/page.htm", slow);
    QMimeData data;
    data.setUrls({QUrl(m_server.url("/page.htm"))});
    ReceiverRun run(&data);
    // With no carried or local image, the dialog is labelled for loading rather than searching.
    EXPECT_EQ(run.receiver->progressDialog()->labelText(), QStringLiteral("Loading images from the Internet"));
    clickCancel(run.receiver->progressDialog());
    ASSERT_TRUE(run.done());
    // Cancel and the later HTML failure together still lead to one warning only.
    EXPECT_EQ(prompt.messages().size(), 1);
}

TEST_F(NetworkTest, AnOversizedFetchEndsTheDropWithTheWarning)
{
    ScriptedPrompt prompt;
    HttpResponder::Answer huge;
    huge.contentType = "image/png";
    // Twice the limit is announced and no body is given; the drop ends with the single warning and
    // nothing is handed on.
    huge.announcedLength = NetworkImageGetter::defaultSizeLimit * 2;
    m_server.answer("/huge.png", huge);
    QMimeData data;
    data.setUrls({QUrl(m_server.url("/huge.png"))});
    ReceiverRun run(&data);
    ASSERT_TRUE(run.done());
    EXPECT_TRUE(run.handedOn.isEmpty());
    ASSERT_EQ(prompt.messages().size(), 1);
    EXPECT_EQ(prompt.messages()[0].text, QStringLiteral("Image could not be opened"));
}

TEST_F(NetworkTest, OnlyDropsWithAddressesImagesOrTextAreAccepted)
{
    ScriptedPrompt prompt;
    QMimeData text;
    text.setText(QStringLiteral("just some words"));
    // Text without a web address is still accepted as a copy when it is dropped.
    QDropEvent textDrop(QPointF(1, 1), Qt::CopyAction | Qt::MoveAction, &text, Qt::LeftButton, Qt::NoModifier);
    textDrop.setAccepted(false);
    ImageReceiver::receiveMimeData(&textDrop);
    EXPECT_TRUE(textDrop.isAccepted());
    EXPECT_EQ(textDrop.dropAction(), Qt::CopyAction);

    QMimeData other;
    other.setData(QStringLiteral("application/x-other"), "bytes");
    QDropEvent otherDrop(QPointF(1, 1), Qt::CopyAction, &other, Qt::LeftButton, Qt::NoModifier);
    otherDrop.setAccepted(false);
    // Data in an unknown format is left unaccepted.
    ImageReceiver::receiveMimeData(&otherDrop);
    EXPECT_FALSE(otherDrop.isAccepted());

    // After settling, neither drop has shown a prompt or made a request.
    settle(100);
    flushDeferredDeletes();
    EXPECT_TRUE(prompt.messages().isEmpty());
    EXPECT_EQ(m_server.count(), 0);
}

} // namespace
