// Drops on the canvas of the running program: addresses of local files and of a scripted
// server on the loopback interface, images carried by the drop and plain text. The largest
// image becomes the document and the fallback tool becomes current. Each case runs in its own
// process.

#include "canvas/GmZoomWidget.h"
#include "document/GmModel.h"
#include "document/KsSourceImage.h"
#include "document/SourceImageFiles.h"
#include "shell/KsApp.h"
#include "shell/KsMainWindow.h"
#include "tools/ArrowTool.h"
#include "tools/GmTool.h"
#include "tools/NoTool.h"

#include "ExifBlock.h"
#include "HostileImages.h"
#include "HttpResponder.h"
#include "MainWindowRun.h"
#include "PeakMemory.h"
#include "ProgramRun.h"
#include "ScratchFiles.h"
#include "ScriptedPrompt.h"
#include "Wait.h"

#include <QBuffer>
#include <QColorSpace>
#include <QDir>
#include <QDropEvent>
#include <QImage>
#include <QMimeData>
#include <QProgressDialog>
#include <QPushButton>

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using testsupport::closeSoon;
using testsupport::engineIdle;
using testsupport::HttpResponder;
using testsupport::mainWindow;
using testsupport::ScriptedPrompt;
using testsupport::waitUntil;

namespace {

QUrl localPng(const QString& name, int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::red);
    const QString path = QDir(qEnvironmentVariable("KESTRINE_TEST_SCRATCH")).filePath(name);
    image.save(path, "PNG");
    return QUrl::fromLocalFile(path);
}

// Drops the data on the canvas as the window system would; true when the drop was accepted.
bool dropOnCanvas(QMimeData* data)
{
    GmZoomWidget* canvas = mainWindow()->imageView()->canvas();
    if (!canvas)
        return false;
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    drop.setAccepted(false);
    // Straight to the widget: the application holds back drops while no drag is running.
    static_cast<QObject*>(canvas)->event(&drop);
    return drop.isAccepted();
}

QSize documentSize()
{
    const KsSourceImage* source = GmModel::instance()->source();
    return source ? QSize(source->width(), source->height()) : QSize();
}

const QString kFruits = QStringLiteral(KESTRINE_TEST_DATA "/fruits.jpg");

// The 512 x 480 photo as a camera held on its side stores it: as taken, with orientation 6.
QByteArray sidewaysPhoto()
{
    return testsupport::spliceAfterSoi(testsupport::fileBytes(kFruits), testsupport::ExifBlock::orientationApp1(6));
}

// The document's top left pixel: the photo's bottom left one once it is turned upright.
QRgb documentCorner()
{
    const KsSourceImage* source = GmModel::instance()->source();
    return source && source->view8().data ? *reinterpret_cast<const QRgb*>(source->view8().data) : 0;
}

QRgb uprightCorner()
{
    const QImage stored = QImage(kFruits).convertToFormat(QImage::Format_ARGB32);
    return stored.pixel(0, stored.height() - 1);
}

// Runs the body in the program's window, then closes it.
void inWindow(const std::function<void()>& body)
{
    KsApp::setStartUpHook([body](QWidget* window) {
        body();
        closeSoon(window);
    });
    testsupport::runMain({"kestrine3"});
    KsApp::setStartUpHook(nullptr);
}

TEST(NetworkDrops, AWebImageLargerThanTheLocalOneBecomesTheDocument)
{
    ScriptedPrompt prompt;
    QSize opened;
    QString name;
    bool fallbackTool = false;
    QStringList requests;
    inWindow([&] {
        // A document worked on with the Select tool: the drop replaces it and starts over.
        ASSERT_TRUE(testsupport::openPhoto());
        ASSERT_TRUE(mainWindow()->arrowTool()->installSlot());
        HttpResponder server;
        server.servePng("/big.png", 64, 48);
        QMimeData data;
        data.setUrls({QUrl(server.url("/big.png")), localPng("small.png", 32, 24)});
        ASSERT_TRUE(dropOnCanvas(&data));
        ASSERT_TRUE(waitUntil([] { return documentSize() == QSize(64, 48); }));
        ASSERT_TRUE(engineIdle());
        opened = documentSize();
        name = GmModel::instance()->source()->fileName();
        // The fallback tool came back, and gave way to the first brush once the edges were
        // being found, as it does after every new image.
        fallbackTool = GmTool::currentTool() == mainWindow()->deleteLocalBrush();
        requests = server.requests();
    });
    EXPECT_EQ(opened, QSize(64, 48));
    EXPECT_EQ(name, QStringLiteral("big.png"));
    EXPECT_TRUE(fallbackTool);
    EXPECT_EQ(requests, (QStringList{"HEAD /big.png", "GET /big.png"}));
    EXPECT_TRUE(prompt.messages().isEmpty());
}

// The document a drop opened: its size and its top left pixel.
struct Opened {
    QSize size;
    QRgb corner = 0;
};

// In the window: drops the address on the canvas and waits for the document it opens.
void dropAndWait(const QUrl& url, Opened& opened)
{
    QMimeData data;
    data.setUrls({url});
    ASSERT_TRUE(dropOnCanvas(&data));
    ASSERT_TRUE(waitUntil([] { return GmModel::instance()->source() != nullptr; }));
    ASSERT_TRUE(engineIdle());
    opened = {documentSize(), documentCorner()};
}

TEST(NetworkDrops, ADroppedPhotoOnItsSideOpensUpright)
{
    ScriptedPrompt prompt;
    const QString path = testsupport::writeScratchFile(QStringLiteral("sideways.jpg"), sidewaysPhoto());
    Opened opened;
    inWindow([&] { dropAndWait(QUrl::fromLocalFile(path), opened); });
    EXPECT_EQ(opened.size, QSize(480, 512));
    EXPECT_EQ(opened.corner, uprightCorner());
    EXPECT_TRUE(prompt.messages().isEmpty());
}

// The photo written by the program's own TIFF writer into the scratch folder; empty when it
// cannot be written.
QString tiffOf(const QImage& photo)
{
    const QString path = testsupport::scratchPath(QStringLiteral("photo.tif"));
    std::ofstream out(QFile::encodeName(path).toStdString(), std::ios::binary);
    sourceimagefiles::writeTiff(out, sourceimagefiles::Pixels8{photo.width(), photo.height(),
                                                               const_cast<std::uint8_t*>(photo.constBits()),
                                                               photo.bytesPerLine()});
    return out.flush() ? path : QString();
}

// Qt reads no TIFF on this system; a dropped one opens as the File menu opens it.
TEST(NetworkDrops, ADroppedTiffOpens)
{
    ScriptedPrompt prompt;
    const QImage photo = QImage(kFruits).convertToFormat(QImage::Format_ARGB32);
    const QString path = tiffOf(photo);
    ASSERT_FALSE(path.isEmpty());
    Opened opened;
    inWindow([&] { dropAndWait(QUrl::fromLocalFile(path), opened); });
    EXPECT_EQ(opened.size, photo.size());
    EXPECT_EQ(opened.corner, photo.pixel(0, 0));
    EXPECT_TRUE(prompt.messages().isEmpty());
}

// A damaged picture is named, with the reason, as when it is opened from the File menu; a
// dropped JPEG cut short is refused as it is there.
TEST(NetworkDrops, ADamagedDroppedPictureIsRefusedWithItsName)
{
    ScriptedPrompt prompt;
    const QByteArray png = testsupport::fileBytes(QStringLiteral(KESTRINE_TEST_DATA "/chelsea.png"));
    const QString cutPng = testsupport::writeScratchFile(QStringLiteral("cut.png"), png.left(png.size() / 2));
    const QByteArray jpeg = testsupport::fileBytes(kFruits);
    const QString cutJpeg = testsupport::writeScratchFile(QStringLiteral("cut.jpg"), jpeg.left(jpeg.size() / 2));
    bool noDocument = false;
    inWindow([&] {
        for (const QString& path : {cutPng, cutJpeg}) {
            QMimeData data;
            data.setUrls({QUrl::fromLocalFile(path)});
            ASSERT_TRUE(dropOnCanvas(&data));
        }
        ASSERT_TRUE(engineIdle());
        noDocument = GmModel::instance()->source() == nullptr;
    });
    EXPECT_TRUE(noDocument);
    ASSERT_EQ(prompt.messages().size(), 2);
    for (int i = 0; i < 2; ++i) {
        const QString begin = QStringLiteral("Sorry - could not open file ") + (i == 0 ? cutPng : cutJpeg) + QStringLiteral("\n\n");
        EXPECT_TRUE(prompt.messages()[i].text.startsWith(begin)) << prompt.messages()[i].text.toStdString();
    }
}

// In the window: drops the address and waits for the message the drop ends with; the peak of
// the memory grown meanwhile.
std::uint64_t dropAndWaitForMessage(const QUrl& url, const ScriptedPrompt& prompt)
{
    testsupport::PeakResidentGrowth peak;
    EXPECT_TRUE(peak.isReset());
    QMimeData data;
    data.setUrls({url});
    EXPECT_TRUE(dropOnCanvas(&data));
    EXPECT_TRUE(waitUntil([&prompt] { return !prompt.messages().isEmpty(); }));
    const std::uint64_t grown = peak.megabytes();
    EXPECT_TRUE(engineIdle());
    return grown;
}

// A dropped PNG is read as the File menu reads it: a chunk claiming 2 GB in a file of a few
// bytes is refused, by name, without the memory it claims.
TEST(NetworkDrops, ADroppedPngClaimingGigabytesIsRefusedWithoutTakingThem)
{
    ScriptedPrompt prompt;
    const QString path = testsupport::writeScratchFile(QStringLiteral("claim.png"), testsupport::chunkClaimingTwoGigabytes());
    bool noDocument = false;
    std::uint64_t grown = 0;
    inWindow([&] {
        grown = dropAndWaitForMessage(QUrl::fromLocalFile(path), prompt);
        noDocument = GmModel::instance()->source() == nullptr;
    });
    EXPECT_TRUE(noDocument);
    EXPECT_LT(grown, 100u);
    ASSERT_EQ(prompt.messages().size(), 1);
    EXPECT_TRUE(prompt.messages()[0].text.startsWith(QStringLiteral("Sorry - could not open file ") + path))
        << prompt.messages()[0].text.toStdString();
}

// A photo of 6000 x 4000 pixels in a JPEG of a few hundred kilobytes; decoded, its pixels take
// 96 MB.
QByteArray largeJpeg()
{
    QImage photo(6000, 4000, QImage::Format_RGB32);
    photo.fill(QColor(40, 120, 60));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    photo.save(&buffer, "JPEG");
    return bytes;
}

const QString kNotEnoughMemory = QStringLiteral("Sorry - not enough memory to open file ");

// A dropped picture of a kind Qt reads is weighed from its header, as one opened from the File
// menu: a JPEG whose pixels do not fit in the memory available is refused before it is
// decoded, by name and size, without the memory its pixels would take.
TEST(NetworkDrops, ADroppedJpegThatDoesNotFitIsRefusedBeforeItIsDecoded)
{
    ScriptedPrompt prompt;
    const QString path = testsupport::writeScratchFile(QStringLiteral("large.jpg"), largeJpeg());
    bool noDocument = false;
    std::uint64_t grown = ~std::uint64_t(0);
    inWindow([&] {
        testsupport::ReportedMemory little(qint64(64) << 20);
        grown = dropAndWaitForMessage(QUrl::fromLocalFile(path), prompt);
        noDocument = GmModel::instance()->source() == nullptr;
    });
    EXPECT_TRUE(noDocument);
    EXPECT_LT(grown, 48u);
    ASSERT_EQ(prompt.messages().size(), 1);
    EXPECT_TRUE(prompt.messages()[0].text.startsWith(kNotEnoughMemory + path
                                                     + QStringLiteral("\n\nThe image has 6000 x 4000 pixels: ")))
        << prompt.messages()[0].text.toStdString();
}

// A fetched PNG is read by the program's own reader, as a dropped file is: a chunk claiming 2 GB
// in a body of a few bytes costs nothing, and the picture, which has no pixels, is not opened;
// the message names the address and the reader's reason.
TEST(NetworkDrops, AFetchedPngClaimingGigabytesIsRefusedWithoutTakingThem)
{
    ScriptedPrompt prompt;
    bool noDocument = false;
    std::uint64_t grown = ~std::uint64_t(0);
    QString address;
    inWindow([&] {
        HttpResponder server;
        HttpResponder::Answer claim;
        claim.contentType = "image/png";
        claim.body = testsupport::chunkClaimingTwoGigabytes();
        server.answer(QStringLiteral("/claim.png"), claim);
        address = server.url(QStringLiteral("/claim.png"));
        grown = dropAndWaitForMessage(QUrl(address), prompt);
        noDocument = GmModel::instance()->source() == nullptr;
    });
    EXPECT_TRUE(noDocument);
    EXPECT_LT(grown, 100u);
    ASSERT_EQ(prompt.messages().size(), 1);
    EXPECT_EQ(prompt.messages()[0].text, QStringLiteral("Sorry - could not open file ") + address
                                             + QStringLiteral("\n\nThe file ends early or cannot be read"));
}

// A fetched picture is weighed from its header before it is decoded: one that does not fit in
// the memory available is refused with its address and size.
TEST(NetworkDrops, AFetchedPictureThatDoesNotFitIsRefusedBeforeItIsDecoded)
{
    ScriptedPrompt prompt;
    bool noDocument = false;
    std::uint64_t grown = ~std::uint64_t(0);
    QString address;
    inWindow([&] {
        HttpResponder server;
        HttpResponder::Answer photo;
        photo.contentType = "image/jpeg";
        photo.body = largeJpeg();
        server.answer(QStringLiteral("/large.jpg"), photo);
        address = server.url(QStringLiteral("/large.jpg"));
        testsupport::ReportedMemory little(qint64(64) << 20);
        grown = dropAndWaitForMessage(QUrl(address), prompt);
        noDocument = GmModel::instance()->source() == nullptr;
    });
    EXPECT_TRUE(noDocument);
    EXPECT_LT(grown, 48u);
    ASSERT_EQ(prompt.messages().size(), 1);
    EXPECT_TRUE(prompt.messages()[0].text.startsWith(kNotEnoughMemory + address
                                                     + QStringLiteral("\n\nThe image has 6000 x 4000 pixels: ")))
        << prompt.messages()[0].text.toStdString();
}

// A fetched TIFF is read by the program's own reader and opens, as a dropped one does.
TEST(NetworkDrops, AFetchedTiffOpens)
{
    ScriptedPrompt prompt;
    const QImage photo = QImage(kFruits).convertToFormat(QImage::Format_ARGB32);
    const QString path = tiffOf(photo);
    ASSERT_FALSE(path.isEmpty());
    Opened opened;
    inWindow([&] {
        HttpResponder server;
        HttpResponder::Answer answer;
        answer.contentType = "image/tiff";
        answer.body = testsupport::fileBytes(path);
        server.answer(QStringLiteral("/photo.tif"), answer);
        dropAndWait(QUrl(server.url(QStringLiteral("/photo.tif"))), opened);
    });
    EXPECT_EQ(opened.size, photo.size());
    EXPECT_EQ(opened.corner, photo.pixel(0, 0));
    EXPECT_TRUE(prompt.messages().isEmpty());
}

// What another program's drop carries: the picture as the bytes of its file (a JPEG unless
// told), which Qt decodes when the drop's image is asked for.
class ForeignPictureData : public QMimeData {
public:
    explicit ForeignPictureData(const QByteArray& bytes, const char* format = "jpeg")
        : m_bytes(bytes), m_format(format)
    {
    }
    QStringList formats() const override
    {
        return {QStringLiteral("image/") + QLatin1String(m_format), QStringLiteral("application/x-qt-image")};
    }
    bool hasFormat(const QString& format) const override { return formats().contains(format); }

protected:
    QVariant retrieveData(const QString& format, QVariant::Type) const override
    {
        if (format == formats().first())
            return m_bytes;
        if (format == QLatin1String("application/x-qt-image"))
            return QImage::fromData(m_bytes, m_format);
        return QVariant();
    }

private:
    QByteArray m_bytes;
    const char* m_format;
};

// A picture another program's drop carries is weighed from its header before it is decoded.
TEST(NetworkDrops, APictureAnotherProgramDropsIsWeighedBeforeItIsDecoded)
{
    ScriptedPrompt prompt;
    const QByteArray jpeg = largeJpeg();
    bool noDocument = false;
    std::uint64_t grown = ~std::uint64_t(0);
    inWindow([&] {
        testsupport::ReportedMemory little(qint64(64) << 20);
        testsupport::PeakResidentGrowth peak;
        ASSERT_TRUE(peak.isReset());
        ForeignPictureData data(jpeg);
        ASSERT_TRUE(dropOnCanvas(&data));
        grown = peak.megabytes();
        ASSERT_TRUE(engineIdle());
        noDocument = GmModel::instance()->source() == nullptr;
    });
    EXPECT_TRUE(noDocument);
    EXPECT_LT(grown, 48u);
    ASSERT_EQ(prompt.messages().size(), 1);
    EXPECT_TRUE(prompt.messages()[0].text.startsWith(kNotEnoughMemory
                                                     + QStringLiteral("(the dropped picture)\n\nThe image has 6000 x 4000 pixels: ")))
        << prompt.messages()[0].text.toStdString();
}

// A profile as another program writes one: Adobe RGB, its maker named in its header.
sourceimagefiles::ColourDescription adobeRgbColours()
{
    QByteArray profile = QColorSpace(QColorSpace::AdobeRgb).iccProfile();
    profile.replace(48, 4, "kSt3");
    sourceimagefiles::ColourDescription colours;
    colours.iccProfile.assign(profile.constBegin(), profile.constEnd());
    return colours;
}

// A PNG's own chunks instead of a profile: a gamma of 1.8 and wide-gamut chromaticities.
sourceimagefiles::ColourDescription chunkColours()
{
    sourceimagefiles::ColourDescription colours;
    colours.gamma = 55556;
    colours.hasChromaticities = true;
    colours.chromaticities = {31270, 32900, 64000, 33000, 21000, 71000, 15000, 6000};
    return colours;
}

// The photo as a file of the kind ("png", "tif" or "tif16"), describing its colours so.
QByteArray taggedPhoto(const char* kind, const sourceimagefiles::ColourDescription& colours)
{
    const QImage photo = QImage(kFruits).convertToFormat(QImage::Format_ARGB32);
    const sourceimagefiles::Pixels8 pixels{photo.width(), photo.height(), const_cast<std::uint8_t*>(photo.constBits()),
                                           photo.bytesPerLine()};
    // The TIFF writer seeks back over what it wrote: a file, not a string stream.
    const QString path = testsupport::scratchPath(QStringLiteral("tagged-photo"));
    {
        std::ofstream out(QFile::encodeName(path).toStdString(), std::ios::binary | std::ios::trunc);
        if (qstrcmp(kind, "png") == 0) {
            sourceimagefiles::writePng(out, pixels, colours);
        } else if (qstrcmp(kind, "tif") == 0) {
            sourceimagefiles::writeTiff(out, pixels, colours);
        } else {
            std::vector<std::uint16_t> wide(std::size_t(photo.width()) * photo.height() * 4);
            for (std::size_t i = 0; i < wide.size(); ++i)
                wide[i] = std::uint16_t(photo.constBits()[i] * 257);
            sourceimagefiles::writeTiff(out, {photo.width(), photo.height(), wide.data(), qint64(photo.width()) * 8},
                                        colours);
        }
    }
    return testsupport::fileBytes(path);
}

// In the window: what the open document's cut-out, written as PNG and as TIFF, says its
// colours mean when read again.
std::pair<sourceimagefiles::ColourDescription, sourceimagefiles::ColourDescription> cutoutColours()
{
    KsSourceImage* cutout = GmModel::instance()->output();
    if (!cutout)
        return {};
    const QString png = testsupport::scratchPath(QStringLiteral("cutout.png"));
    const QString tiff = testsupport::scratchPath(QStringLiteral("cutout.tif"));
    cutout->setFileName(png);
    cutout->setFileKind(KsSourceImage::FilePng);
    EXPECT_TRUE(cutout->save());
    cutout->setFileName(tiff);
    cutout->setFileKind(KsSourceImage::FileTiff);
    EXPECT_TRUE(cutout->save());
    return {KsSourceImage(png).colours(), KsSourceImage(tiff).colours()};
}

// A tagged photo dropped on the canvas as a file, fetched from a dropped web address or carried
// by another program's drop gives cut-outs that say what the photo says of its colours, as one
// opened from the File menu does: its profile in both formats (PNG and 8- and 16-bit TIFF
// photos), a PNG photo's gamma and chromaticities in a PNG cut-out.
TEST(NetworkDrops, ATaggedPhotoDroppedOrFetchedGivesCutoutsWithItsColours)
{
    ScriptedPrompt prompt;
    const sourceimagefiles::ColourDescription profile = adobeRgbColours();
    const sourceimagefiles::ColourDescription chunks = chunkColours();
    struct Way {
        const char* what;
        const char* kind;
        sourceimagefiles::ColourDescription colours;
        enum { File, Fetched, Carried } how;
    };
    const std::vector<Way> ways = {
        {"a PNG file", "png", profile, Way::File},
        {"a TIFF file", "tif", profile, Way::File},
        {"a 16-bit TIFF file", "tif16", profile, Way::File},
        {"a PNG file with gamma and chromaticities", "png", chunks, Way::File},
        {"a fetched PNG", "png", profile, Way::Fetched},
        {"a fetched TIFF", "tif", profile, Way::Fetched},
        {"a PNG another program carries", "png", profile, Way::Carried},
    };
    std::vector<std::pair<sourceimagefiles::ColourDescription, sourceimagefiles::ColourDescription>> found;
    inWindow([&] {
        HttpResponder server;
        int n = 0;
        for (const Way& way : ways) {
            const QByteArray bytes = taggedPhoto(way.kind, way.colours);
            const QString name = QStringLiteral("tagged%1.%2").arg(++n).arg(way.kind[0] == 'p' ? "png" : "tif");
            const KsSourceImage* before = GmModel::instance()->source();
            std::unique_ptr<QMimeData> data;
            if (way.how == Way::Carried) {
                data.reset(new ForeignPictureData(bytes, "png"));
            } else if (way.how == Way::Fetched) {
                HttpResponder::Answer answer;
                answer.contentType = way.kind[0] == 'p' ? "image/png" : "image/tiff";
                answer.body = bytes;
                server.answer(QLatin1Char('/') + name, answer);
                data.reset(new QMimeData);
                data->setUrls({QUrl(server.url(QLatin1Char('/') + name))});
            } else {
                data.reset(new QMimeData);
                data->setUrls({QUrl::fromLocalFile(testsupport::writeScratchFile(name, bytes))});
            }
            ASSERT_TRUE(dropOnCanvas(data.get())) << way.what;
            ASSERT_TRUE(waitUntil([before] {
                const KsSourceImage* now = GmModel::instance()->source();
                return now && now != before;
            })) << way.what;
            ASSERT_TRUE(engineIdle());
            found.push_back(cutoutColours());
        }
    });
    ASSERT_EQ(found.size(), ways.size());
    for (std::size_t i = 0; i < ways.size(); ++i) {
        SCOPED_TRACE(ways[i].what);
        const auto& [png, tiff] = found[i];
        const sourceimagefiles::ColourDescription& expected = ways[i].colours;
        EXPECT_EQ(png.iccProfile, expected.iccProfile);
        EXPECT_EQ(png.gamma, expected.gamma);
        EXPECT_EQ(png.hasChromaticities, expected.hasChromaticities);
        EXPECT_EQ(png.chromaticities, expected.chromaticities);
        // A TIFF carries a profile only.
        EXPECT_EQ(tiff.iccProfile, expected.iccProfile);
    }
    EXPECT_TRUE(prompt.messages().isEmpty());
}

// A JPEG cut short, fetched from a web address or carried by another program's drop, is read as
// the File menu reads it: refused, not opened with its lower part grey.
TEST(NetworkDrops, AJpegCutShortFromTheWebOrAnotherProgramIsNotOpened)
{
    ScriptedPrompt prompt;
    const QByteArray jpeg = testsupport::fileBytes(kFruits);
    const QByteArray cut = jpeg.left(jpeg.size() / 2);
    const KsSourceImage* fetched = nullptr;
    const KsSourceImage* carried = nullptr;
    inWindow([&] {
        HttpResponder server;
        HttpResponder::Answer answer;
        answer.contentType = "image/jpeg";
        answer.body = cut;
        server.answer(QStringLiteral("/cut.jpg"), answer);
        QMimeData address;
        address.setUrls({QUrl(server.url(QStringLiteral("/cut.jpg")))});
        ASSERT_TRUE(dropOnCanvas(&address));
        ASSERT_TRUE(waitUntil([&prompt] { return !prompt.messages().isEmpty() || GmModel::instance()->source(); }));
        ASSERT_TRUE(engineIdle());
        fetched = GmModel::instance()->source();
        ForeignPictureData picture(cut);
        ASSERT_TRUE(dropOnCanvas(&picture));
        ASSERT_TRUE(engineIdle());
        carried = GmModel::instance()->source();
    });
    EXPECT_EQ(fetched, nullptr);
    EXPECT_EQ(carried, nullptr);
    EXPECT_EQ(prompt.messages().size(), 2);
}

// A picture that cannot be read, fetched from a web address or carried by another program's
// drop, is named in the message (by its address, or as the dropped picture) with the reader's
// reason, as a dropped file is.
TEST(NetworkDrops, AnUnreadablePictureFromTheWebOrAnotherProgramIsNamedWithTheReason)
{
    ScriptedPrompt prompt;
    const QByteArray png = testsupport::fileBytes(QStringLiteral(KESTRINE_TEST_DATA "/chelsea.png"));
    const QByteArray cut = png.left(png.size() / 2);
    QString address;
    inWindow([&] {
        HttpResponder server;
        HttpResponder::Answer answer;
        answer.contentType = "image/png";
        answer.body = cut;
        server.answer(QStringLiteral("/cut.png"), answer);
        address = server.url(QStringLiteral("/cut.png"));
        dropAndWaitForMessage(QUrl(address), prompt);
        ForeignPictureData picture(cut, "png");
        ASSERT_TRUE(dropOnCanvas(&picture));
        ASSERT_TRUE(engineIdle());
    });
    const QString reason = QStringLiteral("\n\nThe file ends early or cannot be read");
    ASSERT_EQ(prompt.messages().size(), 2);
    EXPECT_EQ(prompt.messages()[0].text, QStringLiteral("Sorry - could not open file ") + address + reason);
    EXPECT_EQ(prompt.messages()[1].text, QStringLiteral("Sorry - could not open file (the dropped picture)") + reason);
}

TEST(NetworkDrops, AFetchedPhotoOnItsSideOpensUpright)
{
    ScriptedPrompt prompt;
    Opened opened;
    inWindow([&] {
        HttpResponder server;
        HttpResponder::Answer photo;
        photo.contentType = "image/jpeg";
        photo.body = sidewaysPhoto();
        server.answer(QStringLiteral("/sideways.jpg"), photo);
        dropAndWait(QUrl(server.url(QStringLiteral("/sideways.jpg"))), opened);
    });
    EXPECT_EQ(opened.size, QSize(480, 512));
    EXPECT_EQ(opened.corner, uprightCorner());
    EXPECT_TRUE(prompt.messages().isEmpty());
}

TEST(NetworkDrops, OfTwoLocalImagesOfOneSizeTheFirstIsOpened)
{
    ScriptedPrompt prompt;
    QString name;
    inWindow([&] {
        QMimeData data;
        data.setUrls({localPng("first.png", 30, 20), localPng("second.png", 20, 30)});
        ASSERT_TRUE(dropOnCanvas(&data));
        ASSERT_TRUE(waitUntil([] { return GmModel::instance()->source() != nullptr; }));
        ASSERT_TRUE(engineIdle());
        name = GmModel::instance()->source()->fileName();
    });
    EXPECT_EQ(name, QStringLiteral("first.png"));
}

TEST(NetworkDrops, AnImageSearchResultFetchesOnlyTheImageItNames)
{
    ScriptedPrompt prompt;
    QStringList requests;
    QSize opened;
    inWindow([&] {
        HttpResponder server;
        server.servePng("/big.png", 64, 48);
        QMimeData data;
        data.setUrls({QUrl(QStringLiteral("http://search.example/?imgurl=%1&x=1").arg(server.url("/big.png")))});
        ASSERT_TRUE(dropOnCanvas(&data));
        ASSERT_TRUE(waitUntil([] { return documentSize() == QSize(64, 48); }));
        ASSERT_TRUE(engineIdle());
        opened = documentSize();
        requests = server.requests();
    });
    EXPECT_EQ(opened, QSize(64, 48));
    EXPECT_EQ(requests, (QStringList{"HEAD /big.png", "GET /big.png"}));
}

TEST(NetworkDrops, ASecureAddressAloneSendsNothingAndWarnsOnce)
{
    ScriptedPrompt prompt;
    int requests = -1;
    inWindow([&] {
        HttpResponder server;
        QMimeData data;
        data.setUrls({QUrl(QStringLiteral("https://127.0.0.1:%1/big.png").arg(server.port()))});
        ASSERT_TRUE(dropOnCanvas(&data));
        waitUntil([] { return false; }, 300);
        requests = server.count();
    });
    EXPECT_EQ(requests, 0);
    ASSERT_EQ(prompt.messages().size(), 1);
    EXPECT_EQ(prompt.messages()[0].title, QStringLiteral("Image dropped"));
    EXPECT_EQ(prompt.messages()[0].text, QStringLiteral("Image could not be opened"));
}

// An address whose image comes slowly, dropped on a document with unsaved marks and canceled
// before anything came: the fetch stops (no image request follows), nothing replaces the
// document and no question comes, so a habitual Discard has nothing to lose.
TEST(NetworkDrops, CancelBeforeAnythingCameStopsTheFetchAndKeepsTheDocument)
{
    ScriptedPrompt prompt;
    // The warning's OK, then a Discard for a question that must not come.
    prompt.answer(QMessageBox::Ok);
    prompt.answer(QMessageBox::Discard);
    bool canceled = false;
    bool stayed = false;
    int imageRequests = -1;
    inWindow([&] {
        ASSERT_TRUE(testsupport::openPhoto());
        testsupport::keepStroke();
        const KsSourceImage* before = GmModel::instance()->source();
        HttpResponder server;
        HttpResponder::Answer slow;
        slow.contentType = "image/png";
        slow.body = HttpResponder::pngBytes(64, 48);
        slow.delay = 1000;
        server.answer("/slow.png", slow);
        QMimeData data;
        data.setUrls({QUrl(server.url("/slow.png"))});
        ASSERT_TRUE(dropOnCanvas(&data));
        QProgressDialog* progress = nullptr;
        for (QProgressDialog* dialog : mainWindow()->findChildren<QProgressDialog*>())
            if (dialog->labelText() == QStringLiteral("Loading images from the Internet"))
                progress = dialog;
        ASSERT_NE(progress, nullptr);
        QPushButton* cancel = progress->findChild<QPushButton*>();
        ASSERT_NE(cancel, nullptr);
        cancel->click();
        canceled = true;
        // Time for the header and the image to come had the fetch gone on.
        waitUntil([&] { return GmModel::instance()->source() != before || prompt.messages().size() > 1; }, 5000);
        engineIdle();
        stayed = GmModel::instance()->source() == before;
        imageRequests = server.count("GET");
        mainWindow()->setPromptOnDiscard(false);
    });
    EXPECT_TRUE(canceled);
    EXPECT_TRUE(stayed);
    EXPECT_EQ(imageRequests, 0);
    ASSERT_EQ(prompt.messages().size(), 1) << prompt.messages().last().text.toStdString();
    EXPECT_EQ(prompt.messages()[0].title, QStringLiteral("Image dropped"));
    EXPECT_EQ(prompt.messages()[0].text, QStringLiteral("Image could not be opened"));
}

// A FIFO named like a picture. Should the drop open it, a writer waiting on the other end hands
// it a picture, so that the mistake shows as a new document rather than as a program held for
// good.
TEST(NetworkDrops, ADroppedFifoIsRefusedAndTheDocumentKept)
{
    ScriptedPrompt prompt;
    const QString fifo = QDir(qEnvironmentVariable("KESTRINE_TEST_SCRATCH")).filePath(QStringLiteral("pipe.png"));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QByteArray picture;
    {
        QBuffer buffer(&picture);
        QImage image(64, 48, QImage::Format_ARGB32);
        image.fill(Qt::blue);
        ASSERT_TRUE(image.save(&buffer, "PNG"));
    }
    // Small enough for the pipe's buffer, so that the writer never waits for the bytes to go.
    ASSERT_LT(picture.size(), PIPE_BUF);
    std::thread writer([&fifo, &picture] {
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        ssize_t ignored = ::write(fd, picture.constData(), std::size_t(picture.size()));
        (void)ignored;
        ::close(fd);
    });

    bool accepted = false;
    QString before;
    QString after;
    inWindow([&] {
        ASSERT_TRUE(testsupport::openPhoto());
        before = GmModel::instance()->source()->fileName();
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(fifo)});
        accepted = dropOnCanvas(&data);
        ASSERT_TRUE(engineIdle());
        after = GmModel::instance()->source()->fileName();
    });
    // The writer waits for a reader while the drop left the FIFO alone: this one lets it end.
    const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer.join();
    if (reader >= 0)
        ::close(reader);

    EXPECT_TRUE(accepted);
    EXPECT_EQ(after, before);
    ASSERT_EQ(prompt.messages().size(), 1);
    EXPECT_EQ(prompt.messages()[0].text, QStringLiteral("Sorry - could not open file ") + fifo
                                             + QStringLiteral("\n\nIt is no regular file (a FIFO, a device or a socket)"));
}

// A dropped file that no reader recognises is named with the reason, as File > Open names it.
TEST(NetworkDrops, ADroppedFileNoReaderRecognisesIsNamedWithTheReason)
{
    ScriptedPrompt prompt;
    const QString text = testsupport::writeScratchFile(QStringLiteral("text.jpg"), "a caption, not a picture\n");
    bool noDocument = false;
    inWindow([&] {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(text)});
        ASSERT_TRUE(dropOnCanvas(&data));
        ASSERT_TRUE(engineIdle());
        noDocument = GmModel::instance()->source() == nullptr;
    });
    EXPECT_TRUE(noDocument);
    ASSERT_EQ(prompt.messages().size(), 1);
    EXPECT_TRUE(prompt.messages()[0].text.startsWith(QStringLiteral("Sorry - could not open file ") + text
                                                     + QStringLiteral("\n\nUnsupported image format")))
        << prompt.messages()[0].text.toStdString();
}

TEST(NetworkDrops, TextAloneIsAcceptedAndLoadsNothing)
{
    ScriptedPrompt prompt;
    bool accepted = false;
    bool noDocument = false;
    inWindow([&] {
        QMimeData data;
        data.setText(QStringLiteral("a caption, not an address"));
        accepted = dropOnCanvas(&data);
        waitUntil([] { return false; }, 200);
        noDocument = GmModel::instance()->source() == nullptr;
    });
    EXPECT_TRUE(accepted);
    EXPECT_TRUE(noDocument);
    EXPECT_TRUE(prompt.messages().isEmpty());
}

} // namespace
