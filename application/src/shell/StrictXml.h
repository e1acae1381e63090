#pragma once
// An XML file that comes from outside the program (a control file, the distributor file), read
// one way: its bytes are decoded once, strictly, in the encoding it declares, and the document
// is built from that text by the stream reader that also screens it. Decoding: UTF-8 when the
// file declares no encoding; UTF-16 or UTF-32 after its byte-order mark, or without one when the
// declaration names it; any other declared encoding as declared. A byte that is no character of
// the encoding refuses the file, as do elements nested too deep (the document is freed by
// recursion) and entity references that nest or expand past small limits.

#include <QByteArray>
#include <QDomDocument>
#include <QString>

namespace strictxml {

struct Limits {
    // Elements inside elements.
    int elementDepth = 256;
    // Entities whose values refer to entities, counting the one referred to from the document.
    int entityNesting = 8;
    // Characters that one entity expands into.
    int entityLength = 4096;
    // Characters that all entity references of the document expand into together.
    int expandedTotal = 65536;
};

// Why a file was refused; line and column where the reader could tell (else 0).
struct Refusal {
    QString reason;
    qint64 line = 0;
    qint64 column = 0;
};

// The text of the file, decoded strictly in its encoding; false and the reason when a byte is
// no character of it, or the encoding is unknown, missing where it is needed, or contradicts
// the byte-order mark.
bool decode(const QByteArray& bytes, QString& text, Refusal& refusal);

// Decodes the file and builds its document; false, the document left as it was, and the
// reason when the file is refused or is not well-formed.
bool read(const QByteArray& bytes, QDomDocument& document, Refusal& refusal, const Limits& limits = Limits());

} // namespace strictxml
