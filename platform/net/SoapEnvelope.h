#pragma once
// SOAP 1.1 envelopes, document/literal: writing a wrapper element with its assigned members,
// reading the first element of a body (or its Fault) by namespace and local name. Members a
// reader does not know are skipped; members absent read as their empty value. A document
// type declaration is refused (SOAP 1.1 forbids it), so no entity is ever expanded.

#include "platform/net/SoapTypes.h"

#include <QByteArray>
#include <functional>

namespace kv::soap {

struct Envelope {
    bool soap = false;  // the text was a SOAP envelope with a body
    bool fault = false; // the body held a Fault
    QString faultCode;
    QString faultString;
    QString ns, name; // the body's first element
    Record value;     // its members, when its type was known
    // Why the text is not a usable reply, said plainly: what is missing or malformed (no
    // Envelope, no Body, broken XML at a line and column, a known member that came in another
    // namespace, SOAP-encoded multiRef references). Empty when nothing is wrong.
    QString problem;
};

using TypeLookup = std::function<const RecordType*(const QString& ns, const QString& name)>;

// UTF-8 text of an envelope whose body holds `value` as the element `wrapper`.
QByteArray writeEnvelope(const RecordType& wrapper, const Record& value);
QByteArray writeFault(const QString& code, const QString& text);

// Reads an envelope. soap=false for text that is not a SOAP envelope (an HTML page, broken
// XML). Throws kv::Error for a document type declaration or a value that does not fit its
// member's kind.
Envelope readEnvelope(const QByteArray& xml, const TypeLookup& typeOf);
// The same over text already decoded (its XML declaration's encoding is not read again).
Envelope readEnvelope(const QString& xml, const TypeLookup& typeOf);

} // namespace kv::soap
