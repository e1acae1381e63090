#include "shell/StrictXml.h"

#include <QHash>
#include <QRegularExpression>
#include <QTextCodec>
#include <QXmlStreamReader>

#include <algorithm>

namespace strictxml {

namespace {

enum Mib { Utf8 = 106, Utf16BE = 1013, Utf16LE = 1014, Utf16 = 1015, Utf32 = 1017, Utf32BE = 1018, Utf32LE = 1019 };

bool isUtf16(int mib)
{
    return mib == Utf16BE || mib == Utf16LE || mib == Utf16;
}

bool isUtf32(int mib)
{
    return mib == Utf32BE || mib == Utf32LE || mib == Utf32;
}

bool isUnicode(int mib)
{
    return mib == Utf8 || isUtf16(mib) || isUtf32(mib);
}

// What the first bytes say: a Unicode encoding with its byte-order mark, one without a mark
// (then the declaration must name it), or none (text whose declaration is plain ASCII).
struct Start {
    int mib = 0;
    int markLength = 0;
};

Start startOf(const QByteArray& bytes)
{
    const auto at = [&bytes](int i) { return i < bytes.size() ? uchar(bytes[i]) : 0x100; };
    const uchar b0 = uchar(at(0)), b1 = uchar(at(1)), b2 = uchar(at(2)), b3 = uchar(at(3));
    const bool four = bytes.size() >= 4;
    if (bytes.size() >= 3 && b0 == 0xEF && b1 == 0xBB && b2 == 0xBF)
        return {Utf8, 3};
    if (four && b0 == 0 && b1 == 0 && b2 == 0xFE && b3 == 0xFF)
        return {Utf32BE, 4};
    if (four && b0 == 0xFF && b1 == 0xFE && b2 == 0 && b3 == 0)
        return {Utf32LE, 4};
    if (bytes.size() >= 2 && b0 == 0xFE && b1 == 0xFF)
        return {Utf16BE, 2};
    if (bytes.size() >= 2 && b0 == 0xFF && b1 == 0xFE)
        return {Utf16LE, 2};
    if (four && b0 == 0 && b1 == 0 && b2 == 0 && b3 == '<')
        return {Utf32BE, 0};
    if (four && b0 == '<' && b1 == 0 && b2 == 0 && b3 == 0)
        return {Utf32LE, 0};
    if (four && b0 == 0 && b1 == '<' && b2 == 0 && b3 == '?')
        return {Utf16BE, 0};
    if (four && b0 == '<' && b1 == 0 && b2 == '?' && b3 == 0)
        return {Utf16LE, 0};
    return {};
}

// The encoding named by the XML declaration at the start of the text; empty when there is no
// declaration or it names none.
QString declaredEncoding(const QString& start)
{
    static const QRegularExpression declaration(QStringLiteral(
        "^<\\?xml[ \\t\\r\\n]+version[ \\t\\r\\n]*=[ \\t\\r\\n]*(?:\"[^\"]*\"|'[^']*')"
        "[ \\t\\r\\n]+encoding[ \\t\\r\\n]*=[ \\t\\r\\n]*(?:\"([^\"]*)\"|'([^']*)')"));
    const QRegularExpressionMatch match = declaration.match(start);
    if (!match.hasMatch())
        return QString();
    return match.captured(1).isNull() ? match.captured(2) : match.captured(1);
}

// The declaration of text that begins with ASCII: the bytes up to its "?>", or empty.
QByteArray asciiDeclaration(const QByteArray& bytes)
{
    if (!bytes.startsWith("<?xml"))
        return QByteArray();
    const int end = bytes.indexOf("?>");
    return end < 0 ? QByteArray() : bytes.left(end + 2);
}

qint64 lineOf(const QString& text, int index)
{
    return 1 + std::count(text.constBegin(), text.constBegin() + index, QLatin1Char('\n'));
}

// A character that a decoder gives for bytes that are no character of its encoding: the
// replacement character, a private-use character (where a table has no entry), or a C1
// control (where windows-1252 and its kin leave a byte undefined).
bool undefinedInLegacyEncoding(QChar character)
{
    const ushort c = character.unicode();
    // The high surrogates of planes 15 and 16, which are private use too.
    return c == 0xFFFD || (c >= 0xE000 && c <= 0xF8FF) || (c >= 0x80 && c <= 0x9F) || (c >= 0xDB80 && c <= 0xDBFF);
}

// The text encoded again, without a byte-order mark (Qt's UTF-16 and UTF-32 encoders add one
// unless told not to).
QByteArray encode(QTextCodec* codec, const QString& text)
{
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    return codec->fromUnicode(text.constData(), text.size(), &state);
}

// The first line whose bytes do not come back when its text is encoded again; 0 when the
// lines cannot be paired.
qint64 firstLineNotRoundTripped(QTextCodec* codec, const QByteArray& bytes, const QString& text)
{
    const QList<QByteArray> byteLines = bytes.split('\n');
    const QStringList textLines = text.split(QLatin1Char('\n'));
    if (byteLines.size() != textLines.size())
        return 0;
    for (int i = 0; i < byteLines.size(); ++i)
        if (encode(codec, textLines[i]) != byteLines[i])
            return i + 1;
    return 0;
}

bool decodeStrictly(QTextCodec* codec, const QByteArray& bytes, QString& text, Refusal& refusal)
{
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    text = codec->toUnicode(bytes.constData(), bytes.size(), &state);
    const QString name = QString::fromLatin1(codec->name());
    if (state.invalidChars > 0 || state.remainingChars > 0) {
        refusal.reason = QStringLiteral("bytes that are not characters of %1").arg(name);
        const int bad = text.indexOf(QChar(QChar::ReplacementCharacter));
        refusal.line = bad >= 0 ? lineOf(text, bad) : 0;
        return false;
    }
    // A surrogate without its pair is no character; the UTF-16 and UTF-32 decoders let it pass.
    const QChar* chars = text.constData();
    for (int i = 0; i < text.size(); ++i) {
        const bool high = chars[i].isHighSurrogate();
        const bool paired = high ? i + 1 < text.size() && chars[i + 1].isLowSurrogate() : !chars[i].isLowSurrogate();
        if (!paired) {
            refusal.reason = QStringLiteral("bytes that are not characters of %1").arg(name);
            refusal.line = lineOf(text, i);
            return false;
        }
        if (high)
            ++i;
    }
    if (!isUnicode(codec->mibEnum())) {
        for (int i = 0; i < text.size(); ++i) {
            if (undefinedInLegacyEncoding(text[i])) {
                refusal.reason = QStringLiteral("bytes that are not characters of %1").arg(name);
                refusal.line = lineOf(text, i);
                return false;
            }
        }
    }
    // Several decoders pass bytes they cannot decode without counting them; the text then does
    // not give the same bytes back.
    if (encode(codec, text) != bytes) {
        refusal.reason = QStringLiteral("bytes that are not characters of %1").arg(name);
        refusal.line = firstLineNotRoundTripped(codec, bytes, text);
        return false;
    }
    return true;
}

// The entities of the internal subset, for their nesting and length.
class Entities {
public:
    Entities(const QXmlStreamEntityDeclarations& declarations, const Limits& limits) : m_limits(limits)
    {
        // The first declaration of a name is the one that counts.
        for (const QXmlStreamEntityDeclaration& declaration : declarations)
            if (!m_values.contains(declaration.name().toString()))
                m_values.insert(declaration.name().toString(), declaration.value().toString());
    }

    // False and the reason when an entity nests or expands past the limits.
    bool check(QString& reason)
    {
        for (auto it = m_values.constBegin(); it != m_values.constEnd(); ++it)
            if (!measure(it.key(), 1, reason))
                return false;
        return true;
    }

    // The characters that the references in the text expand into, at most one past the limit.
    qint64 expandedBy(const QString& text) const
    {
        qint64 total = 0;
        for (const Reference& reference : referencesIn(text)) {
            total += m_lengths.value(reference.name, 0);
            if (total > m_limits.expandedTotal)
                break;
        }
        return total;
    }

private:
    struct Reference {
        QString name;
        int length; // of "&name;"
    };

    static bool predefined(const QString& name)
    {
        return name == QLatin1String("lt") || name == QLatin1String("gt") || name == QLatin1String("amp")
               || name == QLatin1String("apos") || name == QLatin1String("quot");
    }

    // General and parameter entity references; character references are not entities.
    static QVector<Reference> referencesIn(const QString& text)
    {
        static const QRegularExpression reference(QStringLiteral("[&%]([^&%;#\\s<>\"']+);"));
        QVector<Reference> found;
        QRegularExpressionMatchIterator it = reference.globalMatch(text);
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            if (!predefined(match.captured(1)))
                found.append({match.captured(1), match.capturedLength(0)});
        }
        return found;
    }

    // The entity reached through level - 1 references: false and the reason when it nests past
    // the limit or expands past it. Its depth and length are remembered.
    bool measure(const QString& name, int level, QString& reason)
    {
        if (!m_values.contains(name))
            return true;
        if (m_depths.contains(name) ? level - 1 + m_depths.value(name) > m_limits.entityNesting
                                    : level > m_limits.entityNesting) {
            reason = QStringLiteral("entity references nested more than %1 deep").arg(m_limits.entityNesting);
            return false;
        }
        if (m_depths.contains(name))
            return true;
        if (m_open.contains(name)) {
            reason = QStringLiteral("entity '%1' refers to itself").arg(name);
            return false;
        }
        m_open.insert(name, true);
        const QString value = m_values.value(name);
        qint64 length = value.size();
        int below = 0;
        for (const Reference& reference : referencesIn(value)) {
            if (!measure(reference.name, level + 1, reason))
                return false;
            below = std::max(below, m_depths.value(reference.name, 0));
            length += m_lengths.value(reference.name, 0) - reference.length;
            length = std::min<qint64>(length, qint64(m_limits.entityLength) + 1);
        }
        m_open.remove(name);
        if (length > m_limits.entityLength) {
            reason = QStringLiteral("entity '%1' expands past %2 characters").arg(name).arg(m_limits.entityLength);
            return false;
        }
        m_depths.insert(name, below + 1);
        m_lengths.insert(name, std::max<qint64>(length, 0));
        return true;
    }

    const Limits& m_limits;
    QHash<QString, QString> m_values;
    QHash<QString, int> m_depths;
    QHash<QString, qint64> m_lengths;
    QHash<QString, bool> m_open;
};

void configure(QXmlStreamReader& reader, const Limits& limits)
{
    // Prefixes are plain parts of the names, as in any document built without namespaces.
    reader.setNamespaceProcessing(false);
    reader.setEntityExpansionLimit(limits.entityLength);
}

// The whole text once through the reader before anything is built from it.
bool screen(const QString& text, const QString& declared, const Limits& limits, Refusal& refusal)
{
    QXmlStreamReader reader(text);
    configure(reader, limits);
    int depth = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartDocument:
            // The declaration as the reader reads it names what the text was decoded from.
            if (reader.documentEncoding().compare(declared, Qt::CaseInsensitive) != 0)
                reader.raiseError(QStringLiteral("the declared encoding could not be read"));
            break;
        case QXmlStreamReader::DTD: {
            Entities entities(reader.entityDeclarations(), limits);
            QString reason;
            if (!entities.check(reason))
                reader.raiseError(reason);
            else if (entities.expandedBy(text.mid(int(reader.characterOffset()))) > limits.expandedTotal)
                reader.raiseError(QStringLiteral("entity references expand past %1 characters").arg(limits.expandedTotal));
            break;
        }
        case QXmlStreamReader::StartElement:
            if (++depth > limits.elementDepth)
                reader.raiseError(QStringLiteral("elements nested deeper than %1").arg(limits.elementDepth));
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        default:
            break;
        }
    }
    if (!reader.hasError())
        return true;
    refusal.reason = reader.errorString();
    refusal.line = reader.lineNumber();
    refusal.column = reader.columnNumber();
    return false;
}

// The name the declaration gives, when the text carries one.
QString declarationOf(const QString& text)
{
    return declaredEncoding(text.left(text.indexOf(QLatin1String("?>")) + 2));
}

} // namespace

bool decode(const QByteArray& bytes, QString& text, Refusal& refusal)
{
    refusal = Refusal();
    const Start start = startOf(bytes);
    const QByteArray body = bytes.mid(start.markLength);
    if (start.mib != 0) {
        QTextCodec* codec = QTextCodec::codecForMib(start.mib);
        if (!codec || !decodeStrictly(codec, body, text, refusal))
            return false;
        const QString declared = declarationOf(text);
        if (declared.isEmpty()) {
            if (start.markLength > 0)
                return true;
            refusal.reason = QStringLiteral("%1 without a byte-order mark must declare its encoding")
                                 .arg(QString::fromLatin1(codec->name()));
            return false;
        }
        // The declaration may name the family ("UTF-16") or the byte order that the start shows.
        QTextCodec* named = QTextCodec::codecForName(declared.toLatin1());
        const int mib = named ? named->mibEnum() : 0;
        const bool agrees = mib == start.mib || (isUtf16(start.mib) && mib == Utf16)
                            || (isUtf32(start.mib) && mib == Utf32);
        if (!agrees) {
            refusal.reason = QStringLiteral("declares the encoding %1 but is %2")
                                 .arg(declared, QString::fromLatin1(codec->name()));
            return false;
        }
        return true;
    }
    if (bytes.left(4).contains('\0')) {
        refusal.reason = QStringLiteral("UTF-16 or UTF-32 without a byte-order mark must declare its encoding");
        return false;
    }
    const QByteArray declarationBytes = asciiDeclaration(bytes);
    const QString declared = declaredEncoding(QString::fromLatin1(declarationBytes));
    QTextCodec* codec = QTextCodec::codecForMib(Utf8);
    if (!declared.isEmpty()) {
        codec = QTextCodec::codecForName(declared.toLatin1());
        if (!codec) {
            refusal.reason = QStringLiteral("the encoding %1 is not supported").arg(declared);
            return false;
        }
        // The declaration must read the same in the encoding it names (it does in any that
        // extends ASCII, never in UTF-16 or UTF-32, whose files start otherwise).
        if (isUtf16(codec->mibEnum()) || isUtf32(codec->mibEnum())
            || codec->toUnicode(declarationBytes) != QString::fromLatin1(declarationBytes)) {
            refusal.reason = QStringLiteral("declares the encoding %1 but does not start as text in it").arg(declared);
            return false;
        }
    }
    return decodeStrictly(codec, bytes, text, refusal);
}

bool read(const QByteArray& bytes, QDomDocument& document, Refusal& refusal, const Limits& limits)
{
    QString text;
    if (!decode(bytes, text, refusal) || !screen(text, declarationOf(text), limits, refusal))
        return false;
    // The document from the same text, read by the same reader as it was screened.
    QXmlStreamReader reader(text);
    configure(reader, limits);
    QDomDocument built;
    QString message;
    int line = 0;
    int column = 0;
    if (!built.setContent(&reader, false, &message, &line, &column)) {
        refusal.reason = message;
        refusal.line = line;
        refusal.column = column;
        return false;
    }
    document = built;
    return true;
}

} // namespace strictxml
