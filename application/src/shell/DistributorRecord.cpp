/*
 * Reads a distributor customisation from one folder: a logo image, capped in size and scaled as it
 * is read, and an XML file read up to a byte cap through strictxml. Reader pulls each field from
 * the root element and appends one error line per fault to a shared string. The fields reach the
 * record only when no error line was written at all; otherwise the errors are logged. The record
 * is loaded lazily on first access from the folder set by setDistributorFolder, or from the
 * application directory, and is cached. setDistributorFolder drops the cache.
 */
#include "shell/DistributorRecord.h"

#include "shell/Klogger.h"
#include "shell/StrictXml.h"

#include <QCoreApplication>
#include <QDir>
#include <QDomDocument>
#include <QDomElement>
#include <QFile>
#include <QImageReader>

#include <memory>

namespace {

// Null until first access, and again after setDistributorFolder.
std::unique_ptr<DistributorRecord> g_record;
// Empty means the application directory.
QString g_folder;

// Wider than the About box shows it; it is read at this width.
constexpr int kLogoWidth = 200;

// Reads the document's fields into the record, appending one line per fault to errors.
class Reader {
public:
    // Keeps a reference to the error string, so that string must outlive the Reader, as
    // record.errors does in load.
    Reader(const QDomElement& root, QString& errors) : m_root(root), m_errors(errors) {}

    QString attribute(const QDomElement& element, const QString& name)
    {
        // A missing attribute and an over-long one both give an empty value with an error line.
        if (!element.hasAttribute(name)) {
            m_errors += QStringLiteral("Error: Expected attribute '%1' to be defined for tag '%2'\n")
                            .arg(name, element.tagName());
            return QString();
        }
        return capped(element.attribute(name), DistributorRecord::maximumNameLength,
                      QStringLiteral("Value of attribute '%1' of tag '%2'").arg(name, element.tagName()));
    }

    // Null (and an error line) when the root has no such child.
    QDomElement child(const QString& name)
    {
        // Only the first direct child of the root with that name is read; any later duplicates are
        // ignored.
        const QDomElement element = m_root.firstChildElement(name);
        if (element.isNull())
            m_errors += QStringLiteral("Error: Could not find element '%1', child of '%2'\n")
                            .arg(name, m_root.tagName());
        return element;
    }

    bool flag(const QString& name)
    {
        const QDomElement element = child(name);
        if (element.isNull())
            return false;
        const QString enabled = QStringLiteral("enabled");
        if (!element.hasAttribute(enabled)) {
            // Called only to add the missing-attribute error line.
            attribute(element, enabled);
            return false;
        }
        const QString value = element.attribute(enabled);
        // Only "1" and "0" are accepted; for example, "true" gives false with an error line.
        if (value == QLatin1String("1"))
            return true;
        if (value != QLatin1String("0"))
            m_errors += QStringLiteral("Error: Invalid value '%1' for attribute '%2' of element '%3'\n")
                            .arg(value, enabled, element.tagName());
        return false;
    }

    QString text(const QString& name)
    {
        const QDomElement element = child(name);
        // The element's text is capped like attributes, but at maximumTextLength.
        return element.isNull() ? QString()
                                : capped(element.text(), DistributorRecord::maximumTextLength,
                                         QStringLiteral("Text of element '%1'").arg(name));
    }

    QString childAttribute(const QString& name, const QString& attributeName)
    {
        const QDomElement element = child(name);
        return element.isNull() ? QString() : attribute(element, attributeName);
    }

private:
    // The value, or nothing and an error line when it is longer than the cap.
    QString capped(const QString& value, int cap, const QString& what)
    {
        // Lengths are counted in QString units; a value exactly at the cap passes.
        if (value.size() <= cap)
            return value;
        m_errors += QStringLiteral("Error: %1 is longer than %2 characters\n").arg(what).arg(cap);
        return QString();
    }

    QDomElement m_root;
    QString& m_errors;
};

} // namespace

// The logo as the About box shows it, read only when its size is sensible: at most 200 pixels
// wide, scaled as it is read. Null without a readable one.
QImage DistributorRecord::loadLogo(const QString& path)
{
    QImageReader reader(path);
    // The size is read from the image header before any decoding.
    const QSize size = reader.size();
    if (!reader.canRead())
        return QImage();
    // An invalid size, or a side above maximumLogoSide, rejects the logo.
    if (!size.isValid() || size.width() > maximumLogoSide || size.height() > maximumLogoSide) {
        Klogger::stream() << "Distributor logo " << path << " is not used: " << size.width() << " x "
                          << size.height() << " pixels, more than " << maximumLogoSide << " on a side"
                          << Klogger::endl;
        return QImage();
    }
    if (size.width() > kLogoWidth)
        reader.setScaledSize(QSize(kLogoWidth, qMax(1, qRound(size.height() * double(kLogoWidth) / size.width()))));
    return reader.read();
}

DistributorRecord DistributorRecord::load(const QString& folder)
{
    DistributorRecord record;
    const QDir dir(folder);
    // Absolute, cleaned paths, kept in the record and used in log lines.
    record.logoPath = QDir::cleanPath(dir.absoluteFilePath(QStringLiteral("distributor.png")));
    record.filePath = QDir::cleanPath(dir.absoluteFilePath(QStringLiteral("distributor.xml")));
    // The logo is read even when the XML file is absent or faulty.
    record.logo = loadLogo(record.logoPath);

    QFile file(record.filePath);
    // A file that cannot be opened adds no error line; the record keeps its defaults.
    if (!file.open(QIODevice::ReadOnly))
        return record;

    // Collects the fields apart from the record, so a partly read file never reaches it.
    DistributorRecord scratch;
    // Read no further than the cap, whatever size the file claims.
    const QByteArray bytes = file.read(maximumFileSize + 1);
    QDomDocument document(QStringLiteral("Customisation"));
    strictxml::Refusal refusal;
    // Only the first of these faults is reported.
    if (bytes.size() > maximumFileSize) {
        record.errors += QStringLiteral("Error: the file is larger than %1 bytes\n").arg(maximumFileSize);
    } else if (file.error() != QFileDevice::NoError) {
        record.errors += QStringLiteral("Error: %1\n").arg(file.errorString());
    } else if (!strictxml::read(bytes, document, refusal)) {
        record.errors += QStringLiteral("Error: line %1, col %2: %3\n").arg(refusal.line).arg(refusal.column).arg(refusal.reason);
    } else {
        const QDomElement root = document.documentElement();
        Reader reader(root, record.errors);
        scratch.id = reader.attribute(root, QStringLiteral("id"));
        scratch.homePage = reader.flag(QStringLiteral("HomePage"));
        scratch.latestNews = reader.flag(QStringLiteral("LatestNews"));
        scratch.checkForUpdates = reader.flag(QStringLiteral("CheckForUpdates"));
        scratch.aboutBoxText = reader.text(QStringLiteral("AboutBoxText"));
        scratch.supportEmail = reader.childAttribute(QStringLiteral("Email"), QStringLiteral("support"));
    }

    // An error line from any stage, including every Reader call, blocks all of the fields.
    if (record.errors.isEmpty()) {
        record.id = scratch.id;
        record.aboutBoxText = scratch.aboutBoxText;
        record.homePage = scratch.homePage;
        record.latestNews = scratch.latestNews;
        record.checkForUpdates = scratch.checkForUpdates;
        record.supportEmail = scratch.supportEmail;
    } else {
        // Nothing of a faulty file is applied: a half-read one could, say, switch the update
        // check off by accident.
        record.valid = false;
        QString errors = record.errors;
        // Drops the final newline before logging.
        errors.chop(1);
        Klogger::stream() << "ERRORS found in " << record.filePath << '\n' << errors << Klogger::endl;
    }
    return record;
}

const DistributorRecord& distributorRecord()
{
    // A loaded record is reused on later calls, even one with errors, until the folder is set
    // again.
    if (!g_record) {
        const QString folder = g_folder.isEmpty() ? QCoreApplication::applicationDirPath() : g_folder;
        g_record = std::make_unique<DistributorRecord>(DistributorRecord::load(folder));
    }
    return *g_record;
}

void setDistributorFolder(const QString& folder)
{
    // The next distributorRecord call reloads from the new folder.
    g_record.reset();
    g_folder = folder;
}

QString distributorId()
{
    return distributorRecord().id;
}

QString distributorAboutText()
{
    return distributorRecord().aboutBoxText;
}

QPixmap distributorLogo()
{
    const QImage& logo = distributorRecord().logo;
    // A null logo gives a null pixmap without a conversion.
    return logo.isNull() ? QPixmap() : QPixmap::fromImage(logo);
}
