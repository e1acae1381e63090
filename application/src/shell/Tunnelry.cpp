#include "shell/Tunnelry.h"

#include "document/UserFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

#include <memory>
#include <vector>

namespace {

// Kept for the whole run, as callers may still hold an earlier reader.
std::vector<std::unique_ptr<Tunnelry>>& readers()
{
    static std::vector<std::unique_ptr<Tunnelry>> all;
    return all;
}

QString& inputPathValue()
{
    static QString path;
    return path;
}

QString& outputPathValue()
{
    static QString path;
    return path;
}

const QString kIdAttribute = QStringLiteral("id");
const QString kSrcAttribute = QStringLiteral("src");

// Walks the whole file before the document is built: the stream reader keeps its own stack, so
// no depth can exhaust ours, and it takes the file's bytes only in the encoding that the file
// declares, or UTF-8 (UTF-16 after a byte-order mark) when it declares none, where the
// document's parser would put replacement characters. False, with the reason, when the file
// nests too deep or is not well-formed in that encoding.
bool walkable(QIODevice& file, QString& reason, qint64& line, qint64& column)
{
    QXmlStreamReader reader(&file);
    // As the document is built: prefixes are plain parts of the names.
    reader.setNamespaceProcessing(false);
    int depth = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement && ++depth > Tunnelry::kMaximumDepth)
            reader.raiseError(QStringLiteral("elements nested deeper than %1").arg(Tunnelry::kMaximumDepth));
        else if (token == QXmlStreamReader::EndElement)
            --depth;
    }
    if (!reader.hasError())
        return true;
    reason = reader.errorString();
    line = reader.lineNumber();
    column = reader.columnNumber();
    return false;
}

} // namespace

Tunnelry::Tunnelry(const QString& path) : m_path(path), m_document(QStringLiteral("Tunnelry")) {}

Tunnelry* Tunnelry::create(const QString& path)
{
    readers().emplace_back(new Tunnelry(path));
    return readers().back().get();
}

Tunnelry* Tunnelry::current()
{
    return readers().empty() ? nullptr : readers().back().get();
}

QString Tunnelry::inputPath()
{
    return inputPathValue();
}

QString Tunnelry::outputPath()
{
    return outputPathValue();
}

bool Tunnelry::read()
{
    QFile file(m_path);
    if (!userfiles::mayOpen(m_path, "XML control file") || !file.open(QIODevice::ReadOnly))
        throw QStringLiteral("Unable to open XML control file: ") + m_path;
    QString reason;
    qint64 walkLine = 0;
    qint64 walkColumn = 0;
    if (!walkable(file, reason, walkLine, walkColumn) || !file.reset()) {
        if (reason.isEmpty())
            reason = file.errorString();
        qWarning("XML control file %s: %s at line %lld, column %lld", qUtf8Printable(m_path),
                 qUtf8Printable(reason), walkLine, walkColumn);
        return false;
    }
    QDomDocument document(QStringLiteral("Tunnelry"));
    QString error;
    int line = 0;
    int column = 0;
    if (!document.setContent(&file, &error, &line, &column)) {
        qWarning("XML control file %s: %s at line %d, column %d", qUtf8Printable(m_path),
                 qUtf8Printable(error), line, column);
        return false;
    }
    m_document = document;
    m_ids.clear();
    m_idsBuilt = false;
    // Joined with "/" even when the value is absolute, so that both images lie under the
    // control file's folder; a missing value leaves the folder itself, which no reader opens.
    const QString folder = QFileInfo(m_path).absolutePath() + QLatin1Char('/');
    inputPathValue() = folder + attribute(QStringLiteral("imageIn"), kSrcAttribute);
    outputPathValue() = folder + attribute(QStringLiteral("imageOut"), kSrcAttribute);
    return true;
}

void Tunnelry::buildIdMap(const QDomElement& root)
{
    // Depth first in document order, without recursion: a file may nest without limit.
    for (QDomElement element = root; !element.isNull();) {
        if (element.hasAttribute(kIdAttribute))
            m_ids.insert(element.attribute(kIdAttribute), element);
        QDomElement next = element.firstChildElement();
        while (next.isNull() && element != root) {
            next = element.nextSiblingElement();
            if (next.isNull())
                element = element.parentNode().toElement();
        }
        element = next;
    }
}

QDomElement Tunnelry::element(const QString& id)
{
    if (!m_idsBuilt) {
        buildIdMap(m_document.documentElement());
        m_idsBuilt = true;
    }
    // An unknown id is remembered as null, so it is never searched for again.
    return m_ids[id];
}

QString Tunnelry::attribute(const QString& id, const QString& name)
{
    const QDomElement found = element(id);
    return found.isNull() ? QString() : found.attribute(name);
}
