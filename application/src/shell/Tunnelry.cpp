#include "shell/Tunnelry.h"

#include "document/UserFiles.h"
#include "shell/StrictXml.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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

// The first control character in the value, or a null character.
QChar controlCharacterIn(const QString& value)
{
    for (const QChar c : value)
        if (c.category() == QChar::Other_Control)
            return c;
    return QChar();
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
    // Read once and decoded once: the document is built from the text that was checked.
    const QByteArray bytes = file.readAll();
    strictxml::Refusal refusal;
    strictxml::Limits limits;
    limits.elementDepth = kMaximumDepth;
    QDomDocument document(QStringLiteral("Tunnelry"));
    if (file.error() != QFileDevice::NoError) {
        refusal.reason = file.errorString();
    } else if (strictxml::read(bytes, document, refusal, limits)) {
        const QDomDocument earlier = m_document;
        const QHash<QString, QDomElement> earlierIds = m_ids;
        const bool earlierIdsBuilt = m_idsBuilt;
        m_document = document;
        m_ids.clear();
        m_idsBuilt = false;
        const QString input = attribute(QStringLiteral("imageIn"), kSrcAttribute);
        const QString output = attribute(QStringLiteral("imageOut"), kSrcAttribute);
        // A line break or tab in a name would name a file that no caller means.
        for (const QString& name : {input, output}) {
            const QChar control = controlCharacterIn(name);
            if (!control.isNull()) {
                qWarning("XML control file %s: the image name \"%s\" holds the control character U+%04X",
                         qUtf8Printable(m_path), qUtf8Printable(name), unsigned(control.unicode()));
                m_document = earlier;
                m_ids = earlierIds;
                m_idsBuilt = earlierIdsBuilt;
                return false;
            }
        }
        // Joined with "/" even when the value is absolute, so that both images lie under the
        // control file's folder; a missing value leaves the folder itself, which no reader opens.
        const QString folder = QFileInfo(m_path).absolutePath() + QLatin1Char('/');
        inputPathValue() = folder + input;
        outputPathValue() = folder + output;
        return true;
    }
    // Where the reason has a place, the log names it.
    QString place;
    if (refusal.line > 0)
        place = QStringLiteral(" at line %1").arg(refusal.line);
    if (refusal.line > 0 && refusal.column > 0)
        place += QStringLiteral(", column %1").arg(refusal.column);
    qWarning("XML control file %s: %s%s", qUtf8Printable(m_path), qUtf8Printable(refusal.reason), qUtf8Printable(place));
    return false;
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
