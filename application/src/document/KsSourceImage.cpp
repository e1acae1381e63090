/*
 * Holds the picture the document works on, in one of three master forms. These are an owned ARGB32
 * QImage, a 16-bit RGBA buffer (owned or a caller's) with an 8-bit copy derived from it, or an
 * 8-bit buffer (owned or a caller's) that a QImage only wraps. Each constructor fills the master
 * and calls init(), which builds the 8-bit view, the display image and its pixmap and raises
 * m_pixelRevision. A failure at any stage clears m_valid, and m_lackedMemory records when memory
 * was the cause. Once m_pixmapDirty is set, updatePixmap() rebuilds the derived pixels, and
 * updateWorkingImage() scales a copy at the model's divisor. toVariant and captureVariant store
 * the image in a project map that the QVariant constructor reads back, and save() writes PNG or
 * TIFF through QSaveFile.
 */
#include "document/KsSourceImage.h"

#include "document/DeviceStreamBuffer.h"
#include "document/ExifOrientation.h"
#include "document/GmModel.h"
#include "document/ImageMemory.h"
#include "document/MemoryStreamBuffer.h"
#include "document/NamedImage.h"
#include "document/Prompt.h"
#include "document/QtImageFiles.h"
#include "document/SourceImageFiles.h"
#include "document/StoredPixels.h"
#include "document/Texts.h"
#include "document/UserFiles.h"

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QSaveFile>
#include <QVariantList>
#include <QVariantMap>

#include <climits>
#include <cmath>
#include <cstring>
#include <istream>
#include <new>
#include <ostream>

namespace files = sourceimagefiles;

namespace {

// These keys name the map that toVariant and captureVariant write and that the QVariant
// constructor and storedLayout read back.
const QString kValidKey = QStringLiteral("valid_");
const QString kFileNameKey = QStringLiteral("filename_");
const QString kFormatKey = QStringLiteral("format_");
const QString kMasterKey = QStringLiteral("imageMaster_");
const QString kImageKey = QStringLiteral("imageImage_");
// What the colours mean; absent for an image whose file said nothing (and in older projects).
const QString kColoursKey = QStringLiteral("colours_");
// These keys live inside the colours_ map, and coloursToVariant writes each one only when the
// description has that part.
const QString kIccProfileKey = QStringLiteral("iccProfile_");
const QString kIccNameKey = QStringLiteral("iccName_");
const QString kSrgbIntentKey = QStringLiteral("srgbIntent_");
const QString kGammaKey = QStringLiteral("gamma_");
const QString kChromaticitiesKey = QStringLiteral("chromaticities_");

// Qt 5 images hold at most 2 GiB; the 8-bit form of every source image must fit in one.
bool fitsQImage(qint64 width, qint64 height)
{
    // Width x 32 bits plus 31 must fit in an int, which caps the width at 67,108,863, and the
    // whole image at 4 bytes a pixel must fit as well. For example, 30000 x 17000 takes
    // 2,040,000,000 bytes and fits, while 30000 x 18000 takes 2,160,000,000 and does not.
    return width > 0 && height > 0 && width <= (INT_MAX - 31) / 32 && width * 4 * height <= INT_MAX;
}

std::string localPath(const QString& fileName)
{
    // QFile::encodeName gives the path in the local 8-bit encoding, which the std::string file
    // readers take.
    return QFile::encodeName(fileName).toStdString();
}

// A reader's reason as a paragraph of the open message: in its own words, begun as a sentence.
QString reasonParagraph(const QString& reason)
{
    // An empty reason adds nothing. Otherwise "file is truncated" becomes two line breaks followed
    // by "File is truncated".
    if (reason.isEmpty())
        return QString();
    return QStringLiteral("\n\n") + reason.at(0).toUpper() + reason.mid(1);
}

// Hands a view's size, pixel pointer and stride to the file readers and writers; the pixels
// themselves stay where they are.
files::Pixels8 pixels(const KsSourceImage::View8& v)
{
    return {v.width, v.height, v.data, v.bytesPerLine};
}

files::Pixels16 pixels(const KsSourceImage::View16& v)
{
    return {v.width, v.height, v.data, v.bytesPerLine};
}

bool hasGui()
{
    // A QCoreApplication that is not a QGuiApplication, such as a tool run with no display, makes
    // this false, and pixmaps are then not made.
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

QVariant coloursToVariant(const files::ColourDescription& colours)
{
    QVariantMap map;
    // The profile's name is stored only beside a profile. An srgbIntent below 0 and a gamma of 0
    // mean absent and are left out.
    if (!colours.iccProfile.empty()) {
        map.insert(kIccProfileKey, QByteArray(reinterpret_cast<const char*>(colours.iccProfile.data()),
                                              int(colours.iccProfile.size())));
        map.insert(kIccNameKey, QString::fromLatin1(colours.iccName.c_str()));
    }
    if (colours.srgbIntent >= 0)
        map.insert(kSrgbIntentKey, colours.srgbIntent);
    if (colours.gamma > 0)
        map.insert(kGammaKey, int(colours.gamma));
    if (colours.hasChromaticities) {
        QVariantList values;
        for (std::uint32_t value : colours.chromaticities)
            values.append(int(value));
        map.insert(kChromaticitiesKey, values);
    }
    return map;
}

// The values as stored; setColours leaves out what is unusable, as it does of a file's. The
// pixels are read all the same.
files::ColourDescription coloursFromVariant(const QVariant& variant)
{
    files::ColourDescription colours;
    const QVariantMap map = variant.toMap();
    const QByteArray profile = map.value(kIccProfileKey).toByteArray();
    colours.iccProfile.assign(profile.constBegin(), profile.constEnd());
    colours.iccName = map.value(kIccNameKey).toString().toLatin1().toStdString();
    bool ok = false;
    // A key absent from the map gives an invalid QVariant, whose toInt sets ok to false, so the
    // field keeps its default.
    const int intent = map.value(kSrgbIntentKey).toInt(&ok);
    if (ok && intent >= 0)
        colours.srgbIntent = intent;
    const int gamma = map.value(kGammaKey).toInt(&ok);
    if (ok && gamma > 0)
        colours.gamma = std::uint32_t(gamma);
    const QVariantList values = map.value(kChromaticitiesKey).toList();
    // Chromaticities count only when the stored list has exactly as many entries as the array. A
    // single entry that is not a non-negative integer zeroes them all and marks them absent, so a
    // partly read set is not kept.
    if (values.size() == int(colours.chromaticities.size())) {
        colours.hasChromaticities = true;
        for (int i = 0; i < values.size(); ++i) {
            const int value = values[i].toInt(&ok);
            colours.hasChromaticities = colours.hasChromaticities && ok && value >= 0;
            colours.chromaticities[std::size_t(i)] = ok && value >= 0 ? std::uint32_t(value) : 0;
        }
        if (!colours.hasChromaticities)
            colours.chromaticities = {};
    }
    return colours;
}

// Asked for without an exception and thrown here: a build with the address sanitizer then
// hands a shortage back as the release build does, instead of ending the program.
template <typename T>
std::unique_ptr<T[]> pixelBuffer(std::size_t count)
{
    T* block = new (std::nothrow) T[count];
    if (!block)
        throw std::bad_alloc();
    return std::unique_ptr<T[]>(block);
}

template <typename Sample>
void copyRows(const Sample* from, qint64 fromBytesPerLine, Sample* to, qint64 toBytesPerLine, int width, int height)
{
    // Copies only width x 4 samples a row, so each side may pad its rows differently. For example,
    // a 10-pixel 16-bit row moves 80 bytes whatever either stride is.
    const std::size_t rowBytes = std::size_t(width) * 4 * sizeof(Sample);
    for (int y = 0; y < height; ++y)
        std::memcpy(reinterpret_cast<char*>(to) + y * toBytesPerLine,
                    reinterpret_cast<const char*>(from) + y * fromBytesPerLine, rowBytes);
}

} // namespace

// --- construction ---------------------------------------------------------------------------

KsSourceImage::KsSourceImage(const NamedImage& image) : m_fileName(image.name())
{
    m_master = MasterDisplayImage;
    m_format = Samples8;
    // Straight ARGB32 whatever came in: the engine reads 32-bit pixels with straight alpha.
    m_display = image.convertToFormat(QImage::Format_ARGB32);
    // A failed conversion, or a size a QImage cannot hold, leaves the image invalid and empty, and
    // no message is shown here.
    if (m_display.isNull() || !fitsQImage(m_display.width(), m_display.height())) {
        m_valid = false;
        m_display = QImage();
        return;
    }
    // The colours pass through usableColours before init() builds the display image.
    setColours(image.colours());
    init();
}

KsSourceImage::KsSourceImage(const QString& fileName) : m_fileName(fileName)
{
    // Starts invalid and in the 16-bit form that readOwnFormat fills; each path below that
    // succeeds sets m_valid and calls init().
    m_valid = false;
    m_master = Master16Bit;
    m_format = Samples16;
    QString refusal;
    // A refusal from userfiles::mayOpen ends here, with its reason as the message's paragraph.
    if (!userfiles::mayOpen(fileName, "Image", &refusal)) {
        warnCannotOpen(fileName, reasonParagraph(refusal));
        return;
    }
    bool tooLarge = false;
    QString reason;
    // PNG and TIFF are read first, into a 16-bit master. True means the pixels are in, but init()
    // may still fail while building the 8-bit copy and the pixmap.
    if (readOwnFormat(fileName, tooLarge, reason)) {
        m_valid = true;
        init();
        if (m_valid)
            return;
        // Memory ran out in init(). The size is taken before dropPixels clears the views, and the
        // image is weighed as an owned 16-bit one.
        if (m_lackedMemory) {
            const qint64 width = m_view16.width;
            const qint64 height = m_view16.height;
            // Given back before the user reads the message.
            dropPixels();
            imagememory::tell(fileName, imagememory::allocationFailed(
                                            width, height, imagememory::toOpen(width, height, imagememory::Held::Own16Bit)));
            return;
        }
    }
    // tooLarge means readOwnFormat has already shown a message (too large, does not fit, or an
    // allocation failed), so none is added here.
    if (tooLarge)
        return;

    // Qt's reader is for the other formats: a PNG or TIFF that ours refused, read again by
    // Qt's, would cost again whatever it made ours refuse it.
    const std::string path = localPath(fileName);
    const bool ownFormat = files::looksLikePng(path) || files::looksLikeTiff(path);
    // Other formats are weighed by qtImageFileFits before Qt decodes them. A refusal there sets
    // m_lackedMemory and ends with no further message from this constructor.
    if (!ownFormat && !qtImageFileFits(fileName)) {
        m_lackedMemory = true;
        return;
    }
    QString qtReason;
    QImage image;
    files::ColourDescription colours;
    // A PNG or TIFF that our reader refused leaves image null, so it goes straight to the open
    // message with our reader's reason.
    if (!ownFormat)
        image = readQtImageFile(fileName, &qtReason, &colours);
    if (!image.isNull()) {
        // The EXIF orientation is applied before the size check, so a turned image is weighed by
        // its turned width and height.
        applyExifOrientation(fileName, image);
        if (!fitsQImage(image.width(), image.height())) {
            warnCannotOpen(fileName, tr("\n\nThe image is too large: %1 x %2 pixels.").arg(image.width()).arg(image.height()));
            return;
        }
        // The image becomes an owned 8-bit master. Its m_fileKind of FileNone makes save() refuse
        // to write it back.
        m_display = image.convertToFormat(QImage::Format_ARGB32);
        if (!m_display.isNull()) {
            setColours(colours);
            m_master = MasterDisplayImage;
            m_format = Samples8;
            m_fileKind = FileNone;
            m_valid = true;
            init();
            if (m_valid)
                return;
        }
        // Qt answers an image it cannot allocate with a null one.
        if (m_display.isNull() || m_lackedMemory) {
            m_lackedMemory = true;
            m_display = QImage();
            // The image is weighed as an owned 8-bit image, the form it would have taken.
            imagememory::tell(fileName, imagememory::allocationFailed(
                                            image.width(), image.height(),
                                            imagememory::toOpen(image.width(), image.height(), imagememory::Held::Own8Bit)));
            return;
        }
    }
    m_display = QImage();
    // Our reader's reason wins; Qt's reason is used, and logged, only when ours gave none.
    if (reason.isEmpty() && !qtReason.isEmpty()) {
        reason = qtReason;
        qWarning("KsSourceImage: cannot read %s: %s", qUtf8Printable(fileName), qUtf8Printable(reason));
    }
    warnCannotOpen(fileName, reasonParagraph(reason)
                                 + tr("\n\nIf you have Adobe Photoshop you could try loading the file into it, "
                                      "and applying the %1 filter there.").arg(productName()));
}

KsSourceImage::KsSourceImage(const View8& view, const QString& name) : m_fileName(name)
{
    m_master = Master8BitBuffer;
    m_format = Samples8;
    // The pixels stay the caller's: no buffer is allocated for them here, and init() wraps them in
    // the display image, so they must outlive this object.
    m_borrowed = 1;
    // A stride below width x 4 bytes would make rows overlap; for example, 100 pixels need at
    // least 400 bytes a line.
    if (!view.data || !fitsQImage(view.width, view.height) || view.bytesPerLine < qint64(view.width) * 4) {
        qWarning("KsSourceImage: unusable 8-bit pixels for %s", qUtf8Printable(name));
        m_valid = false;
        return;
    }
    m_view8 = view;
    init();
}

KsSourceImage::KsSourceImage(const View16& view, const QString& name) : m_fileName(name)
{
    m_master = Master16Bit;
    // A caller's 16-bit pixels are taken as Samples16Half, which convertTo8 and convertFormat read
    // with their half conversions. init() allocates an owned 8-bit copy beside them.
    m_format = Samples16Half;
    m_borrowed = 1;
    // Each pixel needs at least 8 bytes, for four 16-bit samples.
    if (!view.data || !fitsQImage(view.width, view.height) || view.bytesPerLine < qint64(view.width) * 8) {
        qWarning("KsSourceImage: unusable 16-bit pixels for %s", qUtf8Printable(name));
        m_valid = false;
        return;
    }
    m_view16 = view;
    init();
}

KsSourceImage::KsSourceImage(const KsSourceImage& other) : QObject()
{
    // A full copy: copyPixelsFrom allocates pixels of its own in the same master form and runs
    // init().
    copyPixelsFrom(other);
}

KsSourceImage::KsSourceImage(const KsSourceImage& other, FullRange)
    : m_fileName(other.m_fileName), m_fileKind(other.m_fileKind), m_colours(other.m_colours)
{
    m_master = other.m_master;
    // Only a valid 16-bit master with pixels can be copied this way. The copy gets owned
    // full-range samples in tight rows.
    m_format = Samples16;
    if (!other.m_valid || other.m_master != Master16Bit || !other.m_view16.data) {
        m_valid = false;
        return;
    }
    try {
        // An allocation failure leaves the copy invalid, for the caller to check with isValid();
        // no message is shown.
        allocate16(other.m_view16.width, other.m_view16.height);
    } catch (const std::bad_alloc&) {
        m_valid = false;
        return;
    }
    // convertFormat reads other's half samples, writes full-range ones into the new buffer, and
    // sets m_format to Samples16.
    if (other.m_format == Samples16Half) {
        m_format = Samples16Half;
        convertFormat(Samples16, &other);
    } else {
        // Samples already full range are copied row by row, from other's stride to the new tight
        // one.
        copyRows(other.m_view16.data, other.m_view16.bytesPerLine, m_view16.data, m_view16.bytesPerLine,
                 m_view16.width, m_view16.height);
    }
    init();
}

KsSourceImage::KsSourceImage(const KsSourceImage& other, int)
    : m_fileName(other.m_fileName), m_fileKind(other.m_fileKind), m_colours(other.m_colours)
{
    m_master = other.m_master;
    m_format = other.m_format;
    // A second object over the same pixels. Nothing is copied and nothing here owns them, so other
    // must keep them alive while this object is used.
    m_borrowed = 1;
    m_valid = other.m_valid;
    if (!m_valid)
        return;
    switch (m_master) {
    case MasterDisplayImage:
        // A QImage built over external bits does not own them. The const_cast is needed because
        // the constructor that allows writing takes non-const data.
        m_display = QImage(const_cast<uchar*>(other.m_display.constBits()), other.m_display.width(),
                           other.m_display.height(), other.m_display.bytesPerLine(), other.m_display.format());
        break;
    case Master16Bit:
        // Shares the 16-bit master; init() then gives this object its own 8-bit copy and display
        // image.
        m_view16 = other.m_view16;
        break;
    default:
        m_view8 = other.m_view8;
        break;
    }
    init();
}

KsSourceImage::KsSourceImage(const QVariant& variant)
{
    const QVariantMap map = variant.toMap();
    m_fileName = map.value(kFileNameKey).toString();
    m_valid = map.value(kValidKey).toBool();
    // Maps without these keys hold a display image in 8-bit form.
    m_master = map.contains(kMasterKey) ? map.value(kMasterKey).toInt() : MasterDisplayImage;
    m_format = map.contains(kFormatKey) ? map.value(kFormatKey).toInt() : Samples8;
    // An image stored as invalid is read back invalid, with no pixels and no warning.
    if (!m_valid)
        return;
    setColours(coloursFromVariant(map.value(kColoursKey)));
    // A format outside Samples8..Samples16Half makes the map unreadable.
    bool ok = m_format >= Samples8 && m_format <= Samples16Half;
    if (ok) {
        switch (m_master) {
        case MasterDisplayImage: {
            const QImage stored = map.value(kImageKey).value<QImage>();
            m_display = stored.convertToFormat(QImage::Format_ARGB32);
            // A null result from a stored image that was not null means the conversion could not
            // be allocated.
            m_lackedMemory = m_display.isNull() && !stored.isNull();
            ok = !m_display.isNull() && fitsQImage(m_display.width(), m_display.height());
            break;
        }
        case Master16Bit:
        case Master8BitBuffer:
            // 16-bit and 8-bit buffers are stored as PNG bytes, and loadPngBlob allocates the
            // master of the kind named.
            ok = loadPngBlob(map.value(kImageKey).toByteArray(), m_master);
            break;
        default:
            ok = false;
            break;
        }
    }
    // Any failure leaves an invalid, empty image and a warning. m_lackedMemory tells the caller
    // whether memory was the cause.
    if (!ok) {
        qWarning("KsSourceImage: the stored image of %s cannot be read", qUtf8Printable(m_fileName));
        m_valid = false;
        m_display = QImage();
        return;
    }
    init();
}

KsSourceImage::~KsSourceImage() = default;

void KsSourceImage::setColours(const files::ColourDescription& colours)
{
    m_colours = files::usableColours(colours);
}

void KsSourceImage::copyPixelsFrom(const KsSourceImage& other)
{
    // Name, kind and colours are copied even when other is invalid, so an invalid copy still names
    // its file.
    m_fileName = other.m_fileName;
    m_fileKind = other.m_fileKind;
    m_colours = other.m_colours;
    m_master = other.m_master;
    m_format = other.m_format;
    m_valid = other.m_valid;
    if (!m_valid)
        return;
    try {
        switch (m_master) {
        case MasterDisplayImage:
            // Qt answers a copy it cannot allocate with a null image rather than an exception;
            // that case is checked after the try.
            m_display = other.m_display.copy();
            break;
        case Master16Bit:
            // The new buffers have tight rows, so any padding in the source stride is left out of
            // the copy.
            allocate16(other.m_view16.width, other.m_view16.height);
            copyRows(other.m_view16.data, other.m_view16.bytesPerLine, m_view16.data, m_view16.bytesPerLine,
                     m_view16.width, m_view16.height);
            break;
        default:
            allocate8(other.m_view8.width, other.m_view8.height);
            copyRows(other.m_view8.data, other.m_view8.bytesPerLine, m_view8.data, m_view8.bytesPerLine,
                     m_view8.width, m_view8.height);
            break;
        }
    } catch (const std::bad_alloc&) {
        qWarning("KsSourceImage: out of memory copying %s", qUtf8Printable(m_fileName));
        m_valid = false;
        m_lackedMemory = true;
        return;
    }
    // Qt answers a copy it cannot allocate with a null image.
    if (m_master == MasterDisplayImage && m_display.isNull()) {
        m_valid = false;
        // Memory is blamed only when there was an image that was not null to copy.
        m_lackedMemory = !other.m_display.isNull();
        return;
    }
    init();
}

bool KsSourceImage::readOwnFormat(const QString& fileName, bool& tooLarge, QString& reason)
{
    const std::string path = localPath(fileName);
    int kind = FileNone;
    files::Dimensions size;
    try {
        // looksLikePng and looksLikeTiff pick the reader. A file that is neither returns false
        // with no reason and tooLarge unset, so the caller tries Qt's reader.
        if (files::looksLikePng(path))
            kind = FilePng;
        else if (files::looksLikeTiff(path))
            kind = FileTiff;
        else
            return false;
        // Only the header is read at this point, so the size is checked before any pixel is
        // allocated.
        size = kind == FilePng ? files::pngDimensions(path) : files::tiffDimensions(path);
        // An oversized image gets its own message and sets tooLarge, so the caller adds none.
        if (!fitsQImage(size.width, size.height)) {
            tooLarge = true;
            qWarning("KsSourceImage: %s is too large: %lld x %lld pixels", qUtf8Printable(fileName),
                     static_cast<long long>(size.width), static_cast<long long>(size.height));
            warnCannotOpen(fileName, tr("\n\nThe image is too large: %1 x %2 pixels.").arg(size.width).arg(size.height));
            return false;
        }
        // imagememory::fits weighs the open against the memory available, and tells the user
        // itself when the image does not fit.
        if (!imagememory::fits(fileName, size.width, size.height,
                               imagememory::toOpen(size.width, size.height, imagememory::Held::Own16Bit))) {
            tooLarge = true;
            m_lackedMemory = true;
            return false;
        }
        // The casts stay in range because fitsQImage has bounded both sides.
        allocate16(int(size.width), int(size.height));
        files::ColourDescription colours;
        if (kind == FilePng)
            files::readPng(path, pixels(m_view16), &colours);
        else
            files::readTiff(path, pixels(m_view16), &colours);
        setColours(colours);
    } catch (const std::bad_alloc&) {
        // The 16-bit buffer may already exist when the reader runs out, so it is given back before
        // the user is told.
        dropPixels();
        tooLarge = true;
        m_lackedMemory = true;
        imagememory::tell(fileName, imagememory::allocationFailed(
                                        size.width, size.height,
                                        imagememory::toOpen(size.width, size.height, imagememory::Held::Own16Bit)));
        return false;
    } catch (const std::exception& e) {
        // Any other reader error keeps its text as the reason for the caller's open message.
        // tooLarge stays false, so that message is shown.
        qWarning("KsSourceImage: cannot read %s as %s: %s", qUtf8Printable(fileName),
                 kind == FilePng ? "PNG" : "TIFF", e.what());
        reason = QString::fromLocal8Bit(e.what());
        m_buffer16.reset();
        m_view16 = View16();
        return false;
    }
    // m_fileKind is set only on success, and save() writes back only the PNG and TIFF kinds.
    m_fileKind = kind;
    return true;
}

void KsSourceImage::dropPixels()
{
    // Releases every pixel store and resets the views, so none of them points into a freed buffer.
    m_display = QImage();
    m_displayPixmap = QPixmap();
    m_buffer16.reset();
    m_buffer8.reset();
    m_view16 = View16();
    m_view8 = View8();
}

bool KsSourceImage::loadPngBlob(const QByteArray& bytes, int kind)
{
    try {
        // Two readers run over the same bytes: the first reads only the header to check the size,
        // and the second starts again from the first byte for the pixels.
        MemoryStreamBuffer header(bytes);
        std::istream headerStream(&header);
        const files::Dimensions size = files::pngDimensions(headerStream);
        if (!fitsQImage(size.width, size.height))
            return false;
        MemoryStreamBuffer body(bytes);
        std::istream bodyStream(&body);
        if (kind == Master16Bit) {
            allocate16(int(size.width), int(size.height));
            files::readPng(bodyStream, pixels(m_view16));
        } else {
            allocate8(int(size.width), int(size.height));
            files::readPng(bodyStream, pixels(m_view8));
        }
        return true;
    } catch (const std::exception& e) {
        qWarning("KsSourceImage: stored PNG unreadable: %s", e.what());
        // Only an allocation failure counts as lacking memory; an unreadable blob does not.
        m_lackedMemory = dynamic_cast<const std::bad_alloc*>(&e) != nullptr;
        m_buffer16.reset();
        m_buffer8.reset();
        m_view16 = View16();
        m_view8 = View8();
        return false;
    }
}

bool KsSourceImage::storedLayout(const QVariant& variant, QSize& size, int& masterKind)
{
    // Reports a stored image's size and master kind. For buffer masters only the PNG header is
    // read, not the pixels.
    const QVariantMap map = variant.toMap();
    if (!map.value(kValidKey).toBool())
        return false;
    masterKind = map.contains(kMasterKey) ? map.value(kMasterKey).toInt() : MasterDisplayImage;
    switch (masterKind) {
    case MasterDisplayImage: {
        const QImage image = map.value(kImageKey).value<QImage>();
        size = image.size();
        // A null or oversized image counts as not stored, though size is still set.
        return !image.isNull() && fitsQImage(image.width(), image.height());
    }
    case Master16Bit:
    case Master8BitBuffer:
        try {
            MemoryStreamBuffer header(map.value(kImageKey).toByteArray());
            std::istream headerStream(&header);
            const files::Dimensions dimensions = files::pngDimensions(headerStream);
            if (!fitsQImage(dimensions.width, dimensions.height))
                return false;
            size = QSize(int(dimensions.width), int(dimensions.height));
            return true;
        } catch (const std::exception& e) {
            qWarning("KsSourceImage: stored PNG unreadable: %s", e.what());
            return false;
        }
    default:
        return false;
    }
}

void KsSourceImage::allocate16(int width, int height)
{
    // Four samples a pixel in tight rows. For example, 1000 x 500 takes 2,000,000 samples, which
    // is 4,000,000 bytes at 8,000 bytes a line.
    m_buffer16 = pixelBuffer<std::uint16_t>(std::size_t(width) * std::size_t(height) * 4);
    m_view16 = {width, height, m_buffer16.get(), qint64(width) * 8};
}

void KsSourceImage::allocate8(int width, int height)
{
    // One 32-bit word a pixel keeps every pixel and row 4-byte aligned for ARGB32. For example,
    // 1000 x 500 takes 2,000,000 bytes at 4,000 a line.
    m_buffer8 = pixelBuffer<std::uint32_t>(std::size_t(width) * std::size_t(height));
    m_view8 = {width, height, reinterpret_cast<std::uint8_t*>(m_buffer8.get()), qint64(width) * 4};
}

void KsSourceImage::init()
{
    try {
        switch (m_master) {
        case MasterDisplayImage:
            // bits() gives this image pixels of its own, which the engine may write into.
            m_view8 = {m_display.width(), m_display.height(), m_display.bits(), qint64(m_display.bytesPerLine())};
            break;
        case Master16Bit:
            // The 8-bit copy is allocated anew here, replacing any earlier one, and filled from
            // the master in its sample format.
            allocate8(m_view16.width, m_view16.height);
            convertTo8(m_view16, m_view8, m_format);
            // m_display only wraps m_buffer8. The QImage does not own that buffer, so the buffer
            // must outlive it.
            m_display = QImage(m_view8.data, m_view8.width, m_view8.height, m_view8.bytesPerLine, QImage::Format_ARGB32);
            break;
        case Master8BitBuffer:
            // The display image wraps the 8-bit buffer, whether owned or a caller's, without
            // copying it.
            m_display = QImage(m_view8.data, m_view8.width, m_view8.height, m_view8.bytesPerLine, QImage::Format_ARGB32);
            break;
        default:
            m_valid = false;
            return;
        }
    } catch (const std::bad_alloc&) {
        qWarning("KsSourceImage: out of memory building the display image of %s", qUtf8Printable(m_fileName));
        m_valid = false;
        m_lackedMemory = true;
        m_display = QImage();
        return;
    }
    // A null display image or missing 8-bit pixels leave the image invalid, without a memory flag.
    if (m_display.isNull() || !m_view8.data) {
        m_valid = false;
        return;
    }
    // A new revision makes updateWorkingImage refresh any working image made from older pixels.
    ++m_pixelRevision;
    refreshPixmaps();
    // Qt answers a pixmap it cannot allocate with a null one; the image would show as nothing.
    if (hasGui() && m_displayPixmap.isNull()) {
        qWarning("KsSourceImage: out of memory for the display pixmap of %s", qUtf8Printable(m_fileName));
        m_valid = false;
        m_lackedMemory = true;
        return;
    }
    m_pixmapDirty = false;
    qWarning("%s", qUtf8Printable(QStringLiteral("KsSourceImage::init ") + m_fileName
                                  + QStringLiteral(", (width, height) = (") + QString::number(m_view8.width)
                                  + QStringLiteral(", ") + QString::number(m_view8.height) + QStringLiteral(")")));
}

void KsSourceImage::warnCannotOpen(const QString& fileName, const QString& detail) const
{
    Prompt::warning(nullptr, productName(), tr("Sorry - could not open file %1").arg(fileName) + detail);
}

// --- derived images -------------------------------------------------------------------------

void KsSourceImage::convertTo8(const View16& from, const View8& to, int sampleFormat)
{
    // samples counts four channels a pixel, and rows step by each view's own stride.
    const int samples = from.width * 4;
    const bool half = sampleFormat == Samples16Half;
    for (int y = 0; y < from.height; ++y) {
        const std::uint16_t* s = reinterpret_cast<const std::uint16_t*>(
            reinterpret_cast<const char*>(from.data) + y * from.bytesPerLine);
        std::uint8_t* d = to.data + y * to.bytesPerLine;
        if (half) {
            for (int i = 0; i < samples; ++i)
                d[i] = half16To8(s[i]);
        } else {
            for (int i = 0; i < samples; ++i)
                d[i] = full16To8(s[i]);
        }
    }
}

void KsSourceImage::refreshPixmaps()
{
    // Pixmaps need the GUI; without one (tools, benchmarks) the images alone are kept.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;
    m_displayPixmap = QPixmap::fromImage(m_display);
    // At divisor 1 the working pixmap is the display pixmap itself; a scaled one is refreshed by
    // updateWorkingImage.
    if (m_workingDivisor == 1)
        m_workingPixmap = m_displayPixmap;
}

void KsSourceImage::updatePixmap()
{
    // Rebuilds only pixels marked as changed by m_pixmapDirty, and only for a valid image.
    if (!m_pixmapDirty || !m_valid)
        return;
    // Kinds 0 and 2 share the pixels the engine writes, so their pixmap goes stale as well.
    if (m_master == Master16Bit)
        convertTo8(m_view16, m_view8, m_format);
    ++m_pixelRevision;
    refreshPixmaps();
    m_pixmapDirty = false;
}

QImage KsSourceImage::qImage()
{
    // The derived pixels and pixmap are brought up to date before the image is handed out.
    updatePixmap();
    return m_display;
}

const QPixmap& KsSourceImage::pixmap()
{
    updatePixmap();
    return m_displayPixmap;
}

void KsSourceImage::scaleInto(QImage& working) const
{
    // The image library's scaler is tried first; DvOk means working now holds the scaled pixels.
    const DvResult result = DvScaleImage(imageDescriptor(working), imageDescriptor(m_display));
    if (result == DvOk)
        return;
    qWarning("KsSourceImage::updateWorkingImage: DvScaleImage returned %d for %s; scaled by Qt instead",
             result, qUtf8Printable(m_fileName));
    // Qt's smooth scaling to exactly the working size, converted to the working format so the rows
    // match.
    const QImage scaled = m_display.scaled(working.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                              .convertToFormat(working.format());
    // Taking the smaller stride keeps each row copy inside both images.
    const qint64 rowBytes = qMin(scaled.bytesPerLine(), working.bytesPerLine());
    // constBits() with a cast writes into the buffer working already has. bits() would detach a
    // shared image onto new pixels and leave views of the old ones stale.
    uchar* to = const_cast<uchar*>(working.constBits());
    for (int y = 0; y < working.height(); ++y)
        std::memcpy(to + y * qint64(working.bytesPerLine()), scaled.constScanLine(y), std::size_t(rowBytes));
}

void KsSourceImage::updateWorkingImage()
{
    updatePixmap();
    if (!m_valid)
        return;
    // The model's resolution is a divisor: 2 halves each side.
    const int divisor = GmModel::instance()->resolution();
    // The working image is reused while the divisor and the display pixels are both unchanged.
    // m_workingFrom catches a display image rebuilt over a new buffer.
    if (divisor == m_workingDivisor && m_workingFrom == m_display.constBits()) {
        // Same pixels at the same divisor: keep the image the engine may be reading, refreshed
        // in place when the pixels behind it changed.
        if (m_workingRevision != m_pixelRevision && divisor > 1) {
            scaleInto(m_workingImage);
            if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
                m_workingPixmap = QPixmap::fromImage(m_workingImage);
        }
        m_workingRevision = m_pixelRevision;
        return;
    }
    m_workingDivisor = divisor;
    m_workingFrom = m_display.constBits();
    m_workingRevision = m_pixelRevision;
    if (divisor == 1) {
        // At divisor 1 the working image, pixmap and view are the display ones, shared rather than
        // copied.
        m_workingImage = m_display;
        m_workingPixmap = m_displayPixmap;
        m_workingView = m_view8;
        return;
    }
    const double scale = 1.0 / divisor;
    // The size is rounded up so no source pixel is dropped; for example, 1001 x 750 at divisor 2
    // gives 501 x 375.
    const int width = int(std::ceil(m_display.width() * scale));
    const int height = int(std::ceil(m_display.height() * scale));
    QImage working(width, height, m_display.format());
    // Qt answers a failed allocation with a null image. Everything working is cleared, and a
    // divisor of 0 makes the next call with a divisor of 1 or more build it again.
    if (working.isNull()) {
        qWarning("KsSourceImage: out of memory for the working image of %s", qUtf8Printable(m_fileName));
        m_workingImage = QImage();
        m_workingPixmap = QPixmap();
        m_workingView = View8();
        m_workingDivisor = 0;
        return;
    }
    scaleInto(working);
    m_workingImage = working;
    // constBits() avoids a detach, so the view points at the buffer m_workingImage holds, which
    // scaleInto later refreshes in place.
    m_workingView = {width, height, const_cast<uchar*>(m_workingImage.constBits()), qint64(m_workingImage.bytesPerLine())};
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        m_workingPixmap = QPixmap::fromImage(m_workingImage);
}

void KsSourceImage::convertFormat(int target, const KsSourceImage* source)
{
    // With no source, the conversion runs in place on this image's own samples.
    const KsSourceImage* from = source ? source : this;
    // Only half to full conversion exists; any other request does nothing.
    if (from->m_format != Samples16Half || target != Samples16)
        return;
    const View16& s = from->m_view16;
    // Both sides need pixels of the same size; otherwise nothing changes.
    if (!s.data || !m_view16.data || s.width != m_view16.width || s.height != m_view16.height)
        return;
    const int samples = s.width * 4;
    for (int y = 0; y < s.height; ++y) {
        const std::uint16_t* in = reinterpret_cast<const std::uint16_t*>(
            reinterpret_cast<const char*>(s.data) + y * s.bytesPerLine);
        std::uint16_t* out = reinterpret_cast<std::uint16_t*>(
            reinterpret_cast<char*>(m_view16.data) + y * m_view16.bytesPerLine);
        for (int i = 0; i < samples; ++i)
            out[i] = half16ToFull(in[i]);
    }
    // The 8-bit pixels and pixmaps are now stale, and the next updatePixmap rebuilds them from the
    // full-range samples.
    m_pixmapDirty = true;
    m_format = Samples16;
}

DvImageDesc KsSourceImage::fullResolutionPixels()
{
    // updatePixmap runs first, so the derived pixels and pixmaps agree with the master before it
    // is handed out.
    updatePixmap();
    // An invalid image gives a zeroed descriptor with null pixels.
    DvImageDesc desc{};
    if (!m_valid)
        return desc;
    if (m_master == MasterDisplayImage || m_master == Master8BitBuffer) {
        desc = {m_view8.width, m_view8.height, unsigned(m_view8.bytesPerLine), DvPixelRgba8, m_view8.data};
    } else if (m_master == Master16Bit) {
        // The 16-bit master is handed out with its sample format, half or full.
        desc = {m_view16.width, m_view16.height, unsigned(m_view16.bytesPerLine),
                m_format == Samples16Half ? DvPixelRgba16H : DvPixelRgba16, m_view16.data};
    }
    return desc;
}

DvImageDesc KsSourceImage::imageDescriptor(const QImage& image)
{
    // Any other QImage format gives type -1, which names no pixel type.
    int type = -1;
    switch (image.format()) {
    case QImage::Format_Indexed8: type = DvPixelStatus; break;
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32: type = DvPixelRgba8; break;
    default: break;
    }
    return {image.width(), image.height(), unsigned(image.bytesPerLine()), type,
            const_cast<uchar*>(image.constBits())};
}

quint32 KsSourceImage::checksum() const
{
    if (!m_valid)
        return 0;
    const bool wide = m_master == Master16Bit;
    // 16-bit masters are checked on their 16-bit pixels, and the others on their 8-bit ones.
    const char* first = wide ? reinterpret_cast<const char*>(m_view16.data) : reinterpret_cast<const char*>(m_view8.data);
    const int width = wide ? m_view16.width : m_view8.width;
    const int height = wide ? m_view16.height : m_view8.height;
    if (!first || width <= 0)
        return 0;
    // qChecksum covers the first width bytes of the first row, then width and height are folded
    // in. For example, a 100 x 50 8-bit image checks its first 25 pixels, XOR 100 XOR 50.
    return quint32(qChecksum(first, uint(width))) ^ quint32(width) ^ quint32(height);
}

// --- project map and files --------------------------------------------------------------------

QVariant KsSourceImage::toVariant() const
{
    QVariantMap map;
    map.insert(kValidKey, m_valid);
    map.insert(kFileNameKey, m_fileName);
    map.insert(kFormatKey, m_format);
    map.insert(kMasterKey, m_master);
    // Colours are stored only when there are any, so the key stays absent for files that said
    // nothing.
    if (!m_colours.isEmpty())
        map.insert(kColoursKey, coloursToVariant(m_colours));
    if (m_valid) {
        if (m_master == MasterDisplayImage) {
            // A display master goes in as a QImage, which QVariant holds implicitly shared.
            map.insert(kImageKey, m_display);
        } else {
            // Buffer masters are encoded as PNG in memory at their own depth, and the QVariant
            // constructor reads them back with loadPngBlob.
            QByteArray bytes;
            try {
                QBuffer device(&bytes);
                device.open(QIODevice::WriteOnly);
                DeviceStreamBuffer buffer(device);
                std::ostream out(&buffer);
                if (m_master == Master16Bit)
                    files::writePng(out, pixels(m_view16));
                else
                    files::writePng(out, pixels(m_view8));
            } catch (const std::exception& e) {
                qWarning("KsSourceImage: cannot store %s: %s", qUtf8Printable(m_fileName), e.what());
                // A failed encoding stores empty bytes under the key, along with a warning.
                bytes.clear();
            }
            map.insert(kImageKey, bytes);
        }
    }
    return map;
}

QVariant KsSourceImage::captureVariant(PixelsTaken how) const
{
    // Works like toVariant, but keeps the pixels raw, copied or shared as how asks. An invalid
    // QVariant means a copy could not be allocated or there were no pixels.
    QVariantMap map;
    map.insert(kValidKey, m_valid);
    map.insert(kFileNameKey, m_fileName);
    map.insert(kFormatKey, m_format);
    map.insert(kMasterKey, m_master);
    if (!m_colours.isEmpty())
        map.insert(kColoursKey, coloursToVariant(m_colours));
    if (!m_valid)
        return map;
    if (m_master == MasterDisplayImage) {
        // A shared image points at the same data. A copy that came out null while the display
        // image is not null means the allocation failed.
        const QImage taken = how == CopyPixels ? m_display.copy() : m_display;
        if (taken.isNull() != m_display.isNull())
            return QVariant();
        map.insert(kImageKey, taken);
        return map;
    }
    const bool wide = m_master == Master16Bit;
    StoredPixels stored;
    stored.depth = wide ? 16 : 8;
    stored.width = wide ? m_view16.width : m_view8.width;
    stored.height = wide ? m_view16.height : m_view8.height;
    stored.bytesPerLine = wide ? m_view16.bytesPerLine : m_view8.bytesPerLine;
    stored.data = wide ? reinterpret_cast<const uchar*>(m_view16.data) : m_view8.data;
    if (!stored.data)
        return QVariant();
    if (how == CopyPixels) {
        try {
            // The copy is packed into tight rows; for example, width 1000 at 16 bits takes 8,000
            // bytes a row whatever the stride.
            const qint64 rowBytes = qint64(stored.width) * 4 * (wide ? 2 : 1);
            std::shared_ptr<uchar[]> copy = pixelBuffer<uchar>(std::size_t(rowBytes) * std::size_t(stored.height));
            for (int y = 0; y < stored.height; ++y)
                std::memcpy(copy.get() + qint64(y) * rowBytes, stored.data + qint64(y) * stored.bytesPerLine,
                            std::size_t(rowBytes));
            stored.data = copy.get();
            stored.bytesPerLine = rowBytes;
            // keeper owns the copied block, so the block lives as long as the stored pixels do.
            stored.keeper = std::move(copy);
        } catch (const std::bad_alloc&) {
            return QVariant();
        }
    } else if (wide) {
        // keeper shares this image's own buffer. For pixels a caller lent, that buffer member is
        // empty and keeps nothing alive.
        stored.keeper = m_buffer16;
    } else {
        stored.keeper = m_buffer8;
    }
    map.insert(kImageKey, QVariant::fromValue(stored));
    return map;
}

bool KsSourceImage::save(QString* reason)
{
    const auto fail = [reason](const QString& why) {
        if (reason)
            *reason = why;
        return false;
    };
    if (!m_valid)
        return fail(tr("There is no image to save.", "[ks3]"));
    // Half samples are saved through a full-range copy, so the file gets full-range 16-bit
    // samples.
    if (m_format == Samples16Half) {
        KsSourceImage copy(*this, FullRange{});
        if (!copy.isValid()) {
            qWarning("No image present to save.");
            return fail(tr("There is no image to save.", "[ks3]"));
        }
        copy.m_fileName = m_fileName;
        copy.m_fileKind = m_fileKind;
        return copy.save(reason);
    }
    // Only an image read by our own PNG or TIFF reader has a file kind to write back; any other
    // image is refused with the transparency reason.
    if (m_fileKind != FilePng && m_fileKind != FileTiff)
        return fail(tr("Only PNG and TIFF files can keep the transparency of a cut-out.", "[ks3]"));
    const bool wide = m_format == Samples16;
    // The format, not the master, picks 16-bit or 8-bit output, and that side must have pixels.
    if (wide ? !m_view16.data : (m_format != Samples8 || !m_view8.data))
        return fail(tr("There is no image to save.", "[ks3]"));
    if (!wide)
        updatePixmap();

    // QSaveFile writes beside the file a link finally names and replaces that file, keeping
    // its permissions: the link stays, the earlier file stays whole until the new one is.
    QSaveFile file(m_fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning("KsSourceImage::save: cannot write beside %s: %s", qUtf8Printable(m_fileName),
                 qUtf8Printable(file.errorString()));
        return fail(file.errorString());
    }
    QString why;
    bool written = false;
    try {
        DeviceStreamBuffer buffer(file);
        std::ostream out(&buffer);
        if (m_fileKind == FilePng) {
            if (wide)
                files::writePng(out, pixels(m_view16), m_colours);
            else
                files::writePng(out, pixels(m_view8), m_colours);
        } else {
            if (wide)
                files::writeTiff(out, pixels(m_view16), m_colours);
            else
                files::writeTiff(out, pixels(m_view8), m_colours);
        }
        out.flush();
        // Both the stream's state and the buffer's own failure flag must be clear for the write to
        // count.
        written = out && !buffer.failed();
    } catch (const std::exception& e) {
        // The device's own reason (a full disk), when it has one, says more than the writer's.
        why = QString::fromLocal8Bit(e.what());
    }
    // commit is given whether everything was written and the reason so far; false from it means
    // the file was not saved.
    if (!userfiles::commit(file, written, &why)) {
        qWarning("KsSourceImage::save: cannot write %s: %s", qUtf8Printable(m_fileName), qUtf8Printable(why));
        return fail(why);
    }
    return true;
}
