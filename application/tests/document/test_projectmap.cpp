// The document's project map through a data stream and the real engine: a saved document with
// patches, a forced edge, settings and marks comes back equal in a fresh model, also over an
// open document; a map that cannot be used is refused and leaves the open document as it was.

#include "document/BrushRegion.h"
#include "document/DocumentWriter.h"
#include "document/ForcedEdge.h"
#include "document/GmColor.h"
#include "document/GmRegion.h"
#include "document/PixelState.h"
#include "document/PolyRegion.h"
#include "document/ProjectStreamCheck.h"
#include "document/RectRegion.h"
#include "engine/DvCmdSelect.h"

#include "EngineDocument.h"
#include "ExifBlock.h"
#include "LogCapture.h"
#include "ModelImage.h"
#include "PeakMemory.h"
#include "PngChunks.h"
#include "ScratchFiles.h"
#include "StreamRoundTrip.h"

#include <QBuffer>
#include <QColorSpace>
#include <QDataStream>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QVariantList>
#include <QVariantMap>

#include <tiffio.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>

using testsupport::throughStream;

namespace {

class ProjectMapTest : public testsupport::EngineDocument {
protected:
    // A document on the photograph at divisor 2 with marks, three patches, a forced edge and
    // settings changed from their defaults.
    void buildDocument(const char* photo = "chelsea.png")
    {
        open(2, photo);
        m_model->segmentation()->edos().width().setCurrent(5);
        analyse();
        m_model->blending()->options().autoBlendWidth = 0.5f;
        m_model->blending()->options().bgChecked = true;
        m_model->blending()->options().bgOverride()->setColor(QColor(10, 20, 30));
        auto keep = stroke({250, 150}, {330, 170}, 8);
        submit(new DvCmdSelect(m_model, keep.get(), 1, 2, 0, 0));
        auto drop = stroke({20, 40}, {20, 260}, 8);
        submit(new DvCmdSelect(m_model, drop.get(), 1, 4, 0, 0));

        auto* rect = new RectRegion(QPointF(60, 40));
        rect->rectangle().dragCornerTo({200, 160});
        rect->rectangle().endDrag();
        rect->blending().options().blendRatio = 0.45f;
        rect->blending().options().isChoices = true;
        rect->blending().options().choices1 = 0.3f;
        rect->blending().options().fgChecked = true;
        rect->blending().options().fgOverride()->setColor(QColor(200, 100, 50));
        rect->beginSubSession();
        rect->setProtected(true);
        auto* poly = new PolyRegion(QPointF(250, 50));
        poly->polygon().appendPoint({400, 60});
        poly->polygon().appendPoint({330, 200});
        poly->segmentation().setChecked(true);
        poly->segmentation().edos().sensitivity().setCurrent(70);
        poly->submitToEngine();
        auto painted = stroke({100, 220}, {300, 262}, 12);
        auto* brushed = new BrushRegion(*painted);
        brushed->beginSubSession();
        auto* edge = new ForcedEdge(QPointF(150, 100), 7);
        edge->polygon().appendPoint({300, 181});
        edge->polygon().appendPoint({320, 60});
        edge->submitToEngine();
        ASSERT_TRUE(idle());
    }

    // The document as the tests compare it: every map but the brushed patch's bitmap, which is
    // compared by its pixels.
    struct Picture {
        int resolution = 0;
        QByteArray status;
        QImage source;
        QImage output;
        QList<int> edos;  // current and applied of the image's four options
        bool checked = false;
        QVariant blendage;
        QList<QVariant> targets;
        QImage strokeMask;
    };
    Picture picture()
    {
        Picture p;
        p.resolution = m_model->resolution();
        p.status = statusBytes();
        p.source = m_model->source()->qImage().copy();
        p.output = m_model->output()->qImage().copy();
        const EDOs& edos = m_model->segmentation()->edos();
        for (const GmValue<int>* value : {&edos.sensitivity(), &edos.width(), &edos.texture(), &edos.contrast()})
            p.edos << value->current() << value->applied();
        p.checked = m_model->segmentation()->isChecked();
        p.blendage = m_model->blending()->toVariant();
        for (ArrowTarget* target : m_model->arrowTargets()) {
            QVariant map;
            target->toVariant(map);
            if (auto* brushed = dynamic_cast<BrushRegion*>(target)) {
                p.strokeMask = QImage(brushed->brushing()).convertToFormat(QImage::Format_Indexed8);
                QVariantMap without = map.toMap();
                QVariantMap shape = without.value("brushing_").toMap();
                shape.remove("Bitmap");
                without.insert("brushing_", shape);
                map = without;
            }
            p.targets.append(map);
        }
        return p;
    }
    // Closes the document and loads the project's bytes into a fresh model, as Load Project does
    // in a new run.
    void reloadFrom(const QByteArray& bytes)
    {
        QDataStream in(bytes);
        in.setVersion(QDataStream::Qt_5_15);
        QVariant map;
        in >> map;
        reloadFrom(map);
    }
    void reloadFrom(const QVariant& map)
    {
        m_model->closeImage();
        ASSERT_TRUE(idle());
        GmModel::destroy();
        m_model = GmModel::instance();
        ASSERT_TRUE(m_model->loadFromVariant(map));
        ASSERT_TRUE(idle());
    }
    static QByteArray streamed(const QVariant& value)
    {
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << value;
        return bytes;
    }
    static void expectEqual(const Picture& a, const Picture& b)
    {
        EXPECT_EQ(a.resolution, b.resolution);
        EXPECT_EQ(a.status, b.status);
        EXPECT_EQ(a.source, b.source);
        EXPECT_EQ(a.output, b.output);
        EXPECT_EQ(a.edos, b.edos);
        EXPECT_EQ(a.checked, b.checked);
        EXPECT_EQ(a.blendage, b.blendage);
        ASSERT_EQ(a.targets.size(), b.targets.size());
        // Compared as stored: a path in a variant compares equal only to itself.
        for (int i = 0; i < a.targets.size(); ++i)
            EXPECT_EQ(streamed(a.targets[i]), streamed(b.targets[i])) << i;
        EXPECT_EQ(testsupport::differingPixels(a.strokeMask, b.strokeMask), 0);
        EXPECT_GT(testsupport::setPixels(b.strokeMask), 100);
    }

    // The open document is exactly as it was and nothing was sent to the engine.
    void expectUntouched(const QVariant& map)
    {
        const KsSourceImage* source = m_model->source();
        const QList<ArrowTarget*> targets = m_model->arrowTargets();
        const Picture before = picture();
        const int submitted = m_thread->changeCounter();
        testsupport::LogCapture log;
        EXPECT_FALSE(m_model->loadFromVariant(map));
        EXPECT_TRUE(log.lines().join('\n').contains("the project is not loaded"));
        EXPECT_EQ(m_thread->changeCounter(), submitted);
        EXPECT_TRUE(m_thread->isQueueEmpty());
        EXPECT_FALSE(m_thread->isBusy());
        EXPECT_EQ(m_model->source(), source);
        EXPECT_EQ(m_model->arrowTargets(), targets);
        expectEqual(before, picture());
    }
};

TEST_F(ProjectMapTest, ASavedDocumentComesBackEqualInAFreshModel)
{
    buildDocument();
    const Picture saved = picture();
    ASSERT_EQ(saved.targets.size(), 4);
    // The protection and the forced edge are part of the saved statuses.
    EXPECT_TRUE(saved.status.contains(char(2 | 32)) || saved.status.contains(char(1 | 32)));
    ASSERT_NO_FATAL_FAILURE(reloadFrom(throughStream(m_model->saveToVariant())));

    expectEqual(saved, picture());
    EXPECT_EQ(m_model->loadState(), 2);
    EXPECT_FALSE(m_model->isUnmodified());
    ASSERT_EQ(m_model->patches().size(), 3);
    for (GmRegion* patch : m_model->patches())
        EXPECT_NE(patch->segmentation().session(), nullptr) << patch->metaObject()->className();
    EXPECT_TRUE(m_model->patches().first()->isProtected());
    // The poly patch was analysed on its own again.
    EXPECT_TRUE(m_model->patches()[1]->hasOwnSegmentation());
    EXPECT_EQ(m_model->segmentation()->edos().width().applied(), 5);
    EXPECT_EQ(m_model->forcedEdges().first()->width(), 7);
}

// The check made before a project is read takes every value a document holds, to the last
// byte: the source's pixels as PNG bytes (from a PNG file) or as a picture (from a JPEG).
TEST_F(ProjectMapTest, ASavedDocumentPassesTheStreamCheckWhole)
{
    for (const char* photo : {"chelsea.png", "fruits.jpg"}) {
        buildDocument(photo);
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_5_15);
        out << QVariant(m_model->saveToVariant());
        EXPECT_EQ(ProjectStreamCheck::valueLength(bytes.constData(), bytes.size()), bytes.size()) << photo;
        m_model->closeImage();
        ASSERT_TRUE(idle());
    }
}

// A document taken for the project's writer, its pictures compressed in bands on several
// threads, is written as Qt's stream writes the map (byte for byte outside the pictures, and the
// same bytes on one thread as on eight), passes the stream check whole and comes back equal in
// a fresh model: a JPEG's picture (kept as decoded) as well as a PNG file's 16-bit pixels.
TEST_F(ProjectMapTest, ADocumentWrittenOnSeveralThreadsComesBackEqual)
{
    const auto written = [](const QVariant& document, int threads) {
        DocumentWriter writer(document);
        EXPECT_TRUE(writer.encodePictures(nullptr, nullptr, nullptr, threads));
        return testsupport::encoded([&writer](QDataStream& out) { EXPECT_TRUE(writer.write(out)); });
    };
    for (const char* photo : {"chelsea.png", "fruits.jpg"}) {
        SCOPED_TRACE(photo);
        buildDocument(photo);
        const Picture saved = picture();
        const QVariantMap captured = m_model->captureDocument();
        const QByteArray bytes = written(captured, 8);
        EXPECT_TRUE(written(captured, 1) == bytes);
        EXPECT_EQ(ProjectStreamCheck::valueLength(bytes.constData(), bytes.size()), bytes.size());
        QVariantMap withoutPictures = captured;
        for (const char* key : {"segImg_", "blendImg_", "statusArray_"})
            withoutPictures.remove(QString::fromLatin1(key));
        EXPECT_TRUE(written(withoutPictures, 8)
                    == testsupport::encoded([&](QDataStream& out) { out << QVariant(withoutPictures); }));

        ASSERT_NO_FATAL_FAILURE(reloadFrom(bytes));
        expectEqual(saved, picture());
        m_model->closeImage();
        ASSERT_TRUE(idle());
    }
}

// An Adobe RGB profile as another program writes one: its header names a maker that a
// profile made again from the colours would not.
QByteArray adobeRgbProfile()
{
    QByteArray profile = QColorSpace(QColorSpace::AdobeRgb).iccProfile();
    profile.replace(48, 4, "kSt3");  // device manufacturer
    return profile;
}

// The photograph as an 8-bit RGB TIFF carrying the profile.
bool writeTaggedTiff(const QString& path, const QImage& photo, const QByteArray& profile)
{
    TIFF* tiff = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tiff)
        return false;
    const QImage rgb = photo.convertToFormat(QImage::Format_RGB888);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, std::uint32_t(rgb.width()));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, std::uint32_t(rgb.height()));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ICCPROFILE, std::uint32_t(profile.size()), profile.constData());
    bool written = true;
    for (int y = 0; y < rgb.height(); ++y)
        written = written && TIFFWriteScanline(tiff, const_cast<uchar*>(rgb.constScanLine(y)), std::uint32_t(y), 0) >= 0;
    TIFFClose(tiff);
    return written;
}

QByteArray tiffProfile(const QString& path)
{
    TIFF* tiff = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tiff)
        return QByteArray();
    std::uint32_t length = 0;
    const void* data = nullptr;
    QByteArray profile;
    if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &length, &data) && data)
        profile = QByteArray(static_cast<const char*>(data), int(length));
    TIFFClose(tiff);
    return profile;
}

// The profile of a photograph in each of the three formats reaches its cut-out saved as PNG
// and as TIFF, byte for byte, also once the document has been through a project file.
TEST_F(ProjectMapTest, ACutoutCarriesTheColourProfileOfItsPhotoAlsoThroughAProject)
{
    const QByteArray profile = adobeRgbProfile();
    QImage photo(QStringLiteral(KESTRINE_TEST_DATA "/chelsea.png"));
    ASSERT_FALSE(photo.isNull());
    photo.setColorSpace(QColorSpace::fromIccProfile(profile));
    ASSERT_EQ(photo.colorSpace().iccProfile(), profile);
    const QString jpeg = testsupport::scratchPath(QStringLiteral("tagged.jpg"));
    const QString png = testsupport::scratchPath(QStringLiteral("tagged.png"));
    const QString tiff = testsupport::scratchPath(QStringLiteral("tagged.tif"));
    ASSERT_TRUE(photo.save(jpeg, "JPEG", 95));
    ASSERT_TRUE(photo.save(png, "PNG"));
    ASSERT_TRUE(writeTaggedTiff(tiff, photo, profile));
    ASSERT_EQ(QImage(jpeg).colorSpace().iccProfile(), profile);
    ASSERT_EQ(QImage(png).colorSpace().iccProfile(), profile);
    ASSERT_EQ(tiffProfile(tiff), profile);

    const auto expectCutoutsCarryTheProfile = [&](const char* when) {
        SCOPED_TRACE(when);
        KsSourceImage* cutout = m_model->output();
        ASSERT_TRUE(cutout);
        const QString pngCutout = testsupport::scratchPath(QStringLiteral("cutout.png"));
        const QString tiffCutout = testsupport::scratchPath(QStringLiteral("cutout.tif"));
        cutout->setFileName(pngCutout);
        cutout->setFileKind(KsSourceImage::FilePng);
        ASSERT_TRUE(cutout->save());
        cutout->setFileName(tiffCutout);
        cutout->setFileKind(KsSourceImage::FileTiff);
        ASSERT_TRUE(cutout->save());
        EXPECT_EQ(QImage(pngCutout).colorSpace().iccProfile(), profile);
        EXPECT_EQ(tiffProfile(tiffCutout), profile);
    };
    for (const QString& path : {jpeg, png, tiff}) {
        SCOPED_TRACE(path.toStdString());
        openSource(new KsSourceImage(path), 2);
        expectCutoutsCarryTheProfile("as opened");

        // Saved as Save Project writes a project, loaded as Load Project reads one.
        DocumentWriter writer(m_model->captureDocument());
        ASSERT_TRUE(writer.encodePictures());
        const QByteArray bytes = testsupport::encoded([&writer](QDataStream& out) { EXPECT_TRUE(writer.write(out)); });
        ASSERT_EQ(ProjectStreamCheck::valueLength(bytes.constData(), bytes.size()), bytes.size());
        ASSERT_NO_FATAL_FAILURE(reloadFrom(bytes));
        expectCutoutsCarryTheProfile("after a project");
        m_model->closeImage();
        ASSERT_TRUE(idle());
    }
}

// The photograph as a JPEG whose APP2 segments carry the profile in `count` parts, those
// numbered in `order` written in that order (a number may be left out).
QString jpegWithProfileParts(const QString& name, const QByteArray& profile, int count, const QList<int>& order)
{
    QImage photo(QStringLiteral(KESTRINE_TEST_DATA "/chelsea.png"));
    photo.setColorSpace(QColorSpace());
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    if (!photo.save(&buffer, "JPEG", 90))
        return QString();
    const int part = (profile.size() + count - 1) / count;
    QByteArray segments;
    for (int number : order) {
        const QByteArray data = QByteArray("ICC_PROFILE", 12) + char(number) + char(count)
                                + profile.mid((number - 1) * part, part);
        const int length = data.size() + 2;
        segments += QByteArray("\xff\xe2", 2) + char(length >> 8) + char(length & 0xff) + data;
    }
    return testsupport::writeScratchFile(name, testsupport::spliceAfterSoi(jpeg, segments));
}

// The profile with its header's size set to its length.
QByteArray withSizeInHeader(QByteArray profile)
{
    const quint32 size = quint32(profile.size());
    for (int i = 0; i < 4; ++i)
        profile[i] = char(size >> (24 - 8 * i));
    return profile;
}

// The profiles of the PNG and the TIFF cut-out of the photo's image: the model's cut-out starts
// as a copy of it.
std::pair<QByteArray, QByteArray> cutoutProfiles(const QString& photo)
{
    const KsSourceImage source(photo);
    EXPECT_TRUE(source.isValid());
    KsSourceImage cutout(source);
    const QString png = testsupport::scratchPath(QStringLiteral("profile-cutout.png"));
    const QString tiff = testsupport::scratchPath(QStringLiteral("profile-cutout.tif"));
    cutout.setFileName(png);
    cutout.setFileKind(KsSourceImage::FilePng);
    EXPECT_TRUE(cutout.save());
    cutout.setFileName(tiff);
    cutout.setFileKind(KsSourceImage::FileTiff);
    EXPECT_TRUE(cutout.save());
    QByteArray pngProfile;
    for (const testsupport::PngChunk& chunk : testsupport::pngChunksAt(testsupport::fileBytes(png)))
        if (chunk.type == QLatin1String("iCCP"))
            pngProfile = QImage(png).colorSpace().iccProfile();
    return {pngProfile, tiffProfile(tiff)};
}

// Profiles no reader can use (parts of one missing, one cut short, one larger than any photo
// carries) are left out of the cut-out in both formats alike; the photo reads as sRGB.
TEST(CutoutProfiles, AProfileNoReaderCanUseIsLeftOutOfBothFormats)
{
    const QByteArray profile = adobeRgbProfile();
    ASSERT_GT(profile.size(), 300);
    QImage photo(QStringLiteral(KESTRINE_TEST_DATA "/chelsea.png"));
    ASSERT_FALSE(photo.isNull());
    const QString tiffCut = testsupport::scratchPath(QStringLiteral("cut.tif"));
    ASSERT_TRUE(writeTaggedTiff(tiffCut, photo, profile.left(300)));
    // Padding after the tags, the header's size saying so: whole, and more than any photo holds.
    const QString tiffLarge = testsupport::scratchPath(QStringLiteral("large.tif"));
    ASSERT_TRUE(writeTaggedTiff(tiffLarge, photo, withSizeInHeader(profile + QByteArray(8000000, '\0'))));
    const std::vector<std::pair<const char*, QString>> photos = {
        {"JPEG with parts 1 and 3 of 3", jpegWithProfileParts(QStringLiteral("parts13.jpg"), profile, 3, {1, 3})},
        {"JPEG with its profile cut short", jpegWithProfileParts(QStringLiteral("short.jpg"), profile.left(300), 1, {1})},
        {"TIFF with its profile cut short", tiffCut},
        {"TIFF with a profile of 8 MB", tiffLarge},
    };
    for (const auto& [what, path] : photos) {
        SCOPED_TRACE(what);
        ASSERT_FALSE(path.isEmpty());
        const auto [png, tiff] = cutoutProfiles(path);
        EXPECT_TRUE(png.isEmpty()) << png.size();
        EXPECT_TRUE(tiff.isEmpty()) << tiff.size();
    }
}

// A JPEG's profile parts are joined by their numbers, whatever their order in the file: the
// profile reaches both cut-outs byte for byte.
TEST(CutoutProfiles, AJpegsProfilePartsOutOfOrderAreJoinedByTheirNumbers)
{
    const QByteArray profile = adobeRgbProfile();
    for (const QList<int>& order : {QList<int>{1, 2, 3}, QList<int>{1, 3, 2}, QList<int>{3, 2, 1}}) {
        SCOPED_TRACE(testing::Message() << order[0] << order[1] << order[2]);
        const QString path = jpegWithProfileParts(QStringLiteral("parts.jpg"), profile, 3, order);
        ASSERT_FALSE(path.isEmpty());
        const auto [png, tiff] = cutoutProfiles(path);
        EXPECT_EQ(png, profile);
        EXPECT_EQ(tiff, profile);
    }
}

// The profile goes into a project once for each image the project describes (the photo and
// its cut-out), not again in their pictures; a project an earlier version wrote, which holds it
// in the pictures as well, still loads with it.
TEST_F(ProjectMapTest, AProjectKeepsAProfileOncePerImage)
{
    const QByteArray profile = adobeRgbProfile();
    const QString jpeg = jpegWithProfileParts(QStringLiteral("tagged.jpg"), profile, 1, {1});
    ASSERT_FALSE(jpeg.isEmpty());
    openSource(new KsSourceImage(jpeg), 2);
    ASSERT_EQ(QByteArray(reinterpret_cast<const char*>(m_model->source()->colours().iccProfile.data()),
                         int(m_model->source()->colours().iccProfile.size())),
              profile);

    DocumentWriter writer(m_model->captureDocument());
    ASSERT_TRUE(writer.encodePictures());
    const QByteArray bytes = testsupport::encoded([&writer](QDataStream& out) { EXPECT_TRUE(writer.write(out)); });
    EXPECT_EQ(bytes.count(profile), 2);
    const QList<QList<testsupport::PngChunk>> pictures = testsupport::pngFilesWithin(bytes);
    EXPECT_GE(pictures.size(), 2);
    for (const auto& picture : pictures)
        for (const testsupport::PngChunk& chunk : picture)
            EXPECT_NE(chunk.type, QStringLiteral("iCCP"));

    // As the pictures were written before: Qt's stream writes each with its colour space.
    QImage old = m_model->source()->qImage().copy();
    old.setColorSpace(QColorSpace::fromIccProfile(profile));
    QVariantMap earlier = m_model->saveToVariant();
    for (const char* key : {"segImg_", "blendImg_"}) {
        QVariantMap image = earlier.value(key).toMap();
        image.insert(QStringLiteral("imageImage_"), old);
        earlier.insert(key, image);
    }
    ASSERT_NO_FATAL_FAILURE(reloadFrom(streamed(earlier)));
    KsSourceImage* cutout = m_model->output();
    ASSERT_TRUE(cutout);
    const QString tiffCutout = testsupport::scratchPath(QStringLiteral("earlier.tif"));
    cutout->setFileName(tiffCutout);
    cutout->setFileKind(KsSourceImage::FileTiff);
    ASSERT_TRUE(cutout->save());
    EXPECT_EQ(tiffProfile(tiffCutout), profile);
    m_model->closeImage();
    ASSERT_TRUE(idle());
}

// What tells a saved project from the document holds the applied edge-finding values, as the
// file does; and a project loaded with a value not yet applied, which its session then applies,
// is the project it was when it opened.
TEST_F(ProjectMapTest, TheProjectRecordHoldsTheAppliedEdgeFindingValues)
{
    open();
    analyse();
    EDOs& edos = m_model->segmentation()->edos();
    const QVariantList saved = m_model->projectRecord();
    // Applied at 80 as the panel's Apply does, then moved back to 50 and left.
    edos.sensitivity().setCurrent(80);
    edos.storeAll();
    m_model->segmentation()->submitAnalysis(nullptr);
    ASSERT_TRUE(idle());
    edos.sensitivity().setCurrent(50);
    EXPECT_NE(m_model->projectRecord(), saved);

    const QVariant map = throughStream(m_model->saveToVariant());
    QVariantList opened;
    // Taken where Load Project takes it: as the loaded document's session opens.
    QObject::connect(m_model, &GmModel::tellImageChanged, m_thread.get(), [&](const KsSourceImage* image) {
        if (image)
            opened = m_model->projectRecord();
    });
    ASSERT_TRUE(m_model->loadFromVariant(map));
    ASSERT_TRUE(idle());
    ASSERT_FALSE(opened.isEmpty());
    EXPECT_EQ(m_model->segmentation()->edos().sensitivity().applied(), 50);
    EXPECT_EQ(m_model->projectRecord(), opened);
}

TEST_F(ProjectMapTest, LoadingOverAnOpenDocumentReplacesIt)
{
    buildDocument();
    const Picture saved = picture();
    const QVariant map = throughStream(m_model->saveToVariant());
    m_model->closeImage();
    ASSERT_TRUE(idle());
    open(1, "coffee.png");
    auto* other = new RectRegion(QPointF(5, 5));
    other->rectangle().dragCornerTo({50, 50});
    other->beginSubSession();
    ASSERT_TRUE(idle());
    QPointer<GmRegion> replaced = other;

    QList<std::pair<int, int>> resolutions;
    QObject::connect(m_model, &GmModel::resolutionChanged, m_thread.get(),
                     [&](int from, int to) { resolutions.append({from, to}); });
    ASSERT_TRUE(m_model->loadFromVariant(map));
    ASSERT_TRUE(idle());
    EXPECT_TRUE(replaced.isNull());
    expectEqual(saved, picture());
    EXPECT_EQ(resolutions, (QList<std::pair<int, int>>{{1, 2}}));
}

TEST_F(ProjectMapTest, AMapWithoutItsSourceImageIsRefusedAndChangesNothing)
{
    buildDocument();
    QVariantMap map = m_model->saveToVariant();
    map.remove("segImg_");
    expectUntouched(map);
}

TEST_F(ProjectMapTest, CorruptImageBytesAreRefusedAndChangeNothing)
{
    buildDocument();
    QVariantMap map = m_model->saveToVariant();
    QVariantMap source = map.value("segImg_").toMap();
    ASSERT_TRUE(source.contains("imageImage_"));
    const QVariant stored = source.value("imageImage_");
    if (stored.type() == QVariant::ByteArray) {
        QByteArray bytes = stored.toByteArray();
        bytes.truncate(bytes.size() / 2);
        bytes[bytes.size() / 2] = char(~bytes[bytes.size() / 2]);
        source.insert("imageImage_", bytes);
    } else {
        source.insert("imageImage_", QByteArray("not a picture"));
    }
    map.insert("segImg_", source);
    expectUntouched(throughStream(map));

    // The cut-out's bytes just the same.
    map = m_model->saveToVariant();
    QVariantMap output = map.value("blendImg_").toMap();
    output.insert("imageImage_", QByteArray("\x89PNG garbage"));
    map.insert("blendImg_", output);
    expectUntouched(throughStream(map));
}

TEST_F(ProjectMapTest, UnusableStatusesResolutionsAndShapesAreRefused)
{
    buildDocument();
    const QVariantMap good = m_model->saveToVariant();

    QVariantMap map = good;
    QImage small(10, 10, QImage::Format_Indexed8);
    small.fill(1);
    map.insert("statusArray_", small);
    expectUntouched(map);

    map = good;
    map.insert("statusArray_", QImage(226, 150, QImage::Format_ARGB32));
    expectUntouched(map);

    for (const QVariant& resolution : {QVariant(3), QVariant(0), QVariant(16), QVariant()}) {
        map = good;
        if (resolution.isValid())
            map.insert("resolution_", resolution);
        else
            map.remove("resolution_");
        expectUntouched(map);
    }

    map = good;
    QVariantList targets = map.value("arrowTargetList").toList();
    QVariantMap rect = targets.first().toMap();
    QVariantMap shape = rect.value("rectangle_").toMap();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    shape.insert("rect_", QRectF(nan, 10, 20, 20));
    rect.insert("rectangle_", shape);
    targets[0] = rect;
    map.insert("arrowTargetList", targets);
    expectUntouched(map);

    expectUntouched(QVariant(QStringLiteral("not a document")));

    // An object of an unknown kind is left out; the rest loads.
    map = good;
    targets = map.value("arrowTargetList").toList();
    targets.append(QVariantMap{{"type", 9}});
    map.insert("arrowTargetList", targets);
    testsupport::LogCapture log;
    ASSERT_TRUE(m_model->loadFromVariant(map));
    ASSERT_TRUE(idle());
    EXPECT_EQ(m_model->arrowTargets().size(), 4);
}

// A picture whose PNG file takes more than a gigabyte (pixels of little redundancy, as a large
// scan's) goes into the project's stream whole and reads back as it was, through the check the
// loading makes first; no buffer holds the file meanwhile, so memory grows by not much more
// than the compressed pixels. Some seconds of work, too slow under the address sanitizer.
TEST(ProjectMapPictures, APictureWhoseFileExceedsAGigabyteIsWrittenWholeAndReadsBack)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a gigabyte of pixels takes too long under the address sanitizer";
#endif
    constexpr int width = 16384;
    constexpr int height = 16500;
    QImage image(width, height, QImage::Format_ARGB32);
    ASSERT_FALSE(image.isNull());
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<std::uint64_t*>(image.scanLine(y));
        for (int x = 0; x < width / 2; ++x) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            row[x] = state;
        }
    }
    // Where a document keeps its source image's pixels.
    const QVariantMap document{{QStringLiteral("segImg_"), QVariantMap{{QStringLiteral("imageImage_"), image}}}};
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QFile file(folder.filePath(QStringLiteral("large.okrp")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    std::uint64_t growth = 0;
    {
        testsupport::PeakResidentGrowth peak;
        ASSERT_TRUE(peak.isReset());
        DocumentWriter writer{QVariant(document)};
        ASSERT_TRUE(writer.encodePictures());
        QDataStream out(&file);
        out.setVersion(QDataStream::Qt_5_15);
        ASSERT_TRUE(writer.write(out));
        growth = peak.megabytes();
    }
    file.close();
    const qint64 size = file.size();
    EXPECT_GT(size, INT_MAX / 2);
    const std::uint64_t pixelMegabytes = std::uint64_t(image.sizeInBytes()) >> 20;
    EXPECT_LT(growth, pixelMegabytes + pixelMegabytes / 4) << "of " << pixelMegabytes << " MB of pixels";

    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const uchar* bytes = file.map(0, size);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(ProjectStreamCheck::valueLength(reinterpret_cast<const char*>(bytes), size), size);
    file.unmap(const_cast<uchar*>(bytes));
    QDataStream in(&file);
    in.setVersion(QDataStream::Qt_5_15);
    QVariant back;
    in >> back;
    EXPECT_EQ(in.status(), QDataStream::Ok);
    EXPECT_EQ(file.pos(), size);
    const QImage read =
        back.toMap().value(QStringLiteral("segImg_")).toMap().value(QStringLiteral("imageImage_")).value<QImage>();
    EXPECT_TRUE(read == image);
}

TEST(ProjectMapStatus, TheSavedStatusesAreTheBytesWhateverTheirColours)
{
    testsupport::ModelImage image(40, 30, 1);
    QImage status(40, 30, QImage::Format_Indexed8);
    // A table of greys only: picture writers store such images as grey pictures.
    QVector<QRgb> greys(256, qRgb(128, 128, 128));
    status.setColorTable(greys);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            status.scanLine(y)[x] = uchar((x * 7 + y * 13) % 256);
    GmModel* model = GmModel::instance();
    model->statusArray()->setPendingStatusImage(status);
    const QVariantMap map = throughStream(model->saveToVariant()).toMap();
    const QImage stored = map.value("statusArray_").value<QImage>();
    ASSERT_EQ(stored.size(), status.size());
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            ASSERT_EQ(stored.constScanLine(y)[x], status.constScanLine(y)[x]) << x << "," << y;
    EXPECT_EQ(map.value("resolution_").toInt(), 1);
    EXPECT_TRUE(map.value("arrowTargetList").toList().isEmpty());
}

} // namespace
