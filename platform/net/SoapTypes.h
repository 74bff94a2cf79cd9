#pragma once
// The SOAP layer's description of a service: record types with their members in element
// order, operations with their request and response wrappers, and record values that know
// which members were assigned. Services describe themselves as tables of these; the client
// (SoapClient.h) writes and reads envelopes from them.

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace kv::soap {

inline const QString kEnvelopeNs = QStringLiteral("http://schemas.xmlsoap.org/soap/envelope/");
inline const QString kXsiNs = QStringLiteral("http://www.w3.org/2001/XMLSchema-instance");
inline const QString kXsdNs = QStringLiteral("http://www.w3.org/2001/XMLSchema");
// The .NET defaults: the service namespace when none is declared, the data-contract base,
// and the namespace of serialized arrays.
inline const QString kTempuriNs = QStringLiteral("http://tempuri.org/");
inline const QString kDataContractBase = QStringLiteral("http://schemas.datacontract.org/2004/07/");
inline const QString kArraysNs = QStringLiteral("http://schemas.microsoft.com/2003/10/Serialization/Arrays");

enum class Kind {
    Text,     // QString
    Int,      // 32-bit, int
    Long,     // 64-bit, qlonglong
    Double,   // double
    Boolean,  // bool
    DateTime, // QDateTime
    Bytes,    // QByteArray, written in base64
    Enum,     // QString, one of the member's names
    Record,   // kv::soap::Record
    AnyArray, // QVariantList of typed scalars (anyType items in the arrays namespace)
};

struct RecordType;

struct Member {
    QString name;
    Kind kind = Kind::Text;
    QString ns; // the element's namespace; empty: unqualified
    const RecordType* record = nullptr; // Kind::Record
    QStringList enumNames;              // Kind::Enum
    QString clientName = {};            // the name the client holds it under, when not `name`
};

struct RecordType {
    QString name; // external type name
    QString ns;   // namespace of the type and of its members
    QList<Member> members;
    const Member* member(const QString& name) const;
};

// A record value: members by name, each present only once assigned. A member read without
// having been assigned gives its kind's empty value ("", 0, false, no record, no items).
class Record {
public:
    Record() = default;
    explicit Record(const RecordType* type) : m_type(type) {}
    const RecordType* type() const { return m_type; }
    bool isNull() const { return !m_type; }

    bool assigned(const QString& member) const;
    QVariant value(const QString& member) const;
    QString text(const QString& member) const { return value(member).toString(); }
    Record record(const QString& member) const;
    Record& set(const QString& member, const QVariant& value); // throws kv::Error for an unknown member
    Record& setRecord(const QString& member, const Record& value);
    void unset(const QString& member) { m_values.remove(m_type && m_type->member(member) ? m_type->member(member)->name : member); }

private:
    const RecordType* m_type = nullptr;
    QHash<QString, QVariant> m_values;
};

struct Operation {
    QString name;
    QString action;     // SOAPAction, sent quoted
    RecordType request;  // element named after the operation, in its namespace
    RecordType response; // element named after the operation plus "Response"
    bool sendsSecrets = false; // only over https or to this machine
};

struct Service {
    QString name;
    QString ns;           // service namespace
    QString interfaceId;  // the interface identifier, in registry form
    QList<Operation> operations;
    const Operation* operation(const QString& name) const;
    // The operation, or kv::Error "El servicio <name> no tiene la operación <operation>".
    const Operation& requireOperation(const QString& name) const;
};

// The empty value of a member of this kind.
QVariant emptyValue(Kind kind);

// Services known to the module, by name; registering again replaces (harmless).
void registerService(const Service* service);
const Service* registeredService(const QString& name);
QStringList registeredServices();

} // namespace kv::soap

Q_DECLARE_METATYPE(kv::soap::Record)
