/*
 * Resolves member and operation names by linear search in the description tables, and keeps a
 * record's values under the member's `name` whichever of its two names the caller uses. Reading an
 * unassigned member falls back to its kind's empty value, while set() refuses unknown names.
 * Services are found through a process-wide map guarded by one mutex.
 */
#include "platform/net/SoapTypes.h"

#include "platform/text/Error.h"

#include <QDateTime>
#include <QMap>
#include <QMutex>

namespace kv::soap {

// The first match in table order wins, so one member's `clientName` can hide a later member's
// `name`.
const Member* RecordType::member(const QString& n) const {
    for (const Member& m : members)
        if (m.name == n || (!m.clientName.isEmpty() && m.clientName == n)) return &m;
    return nullptr;
}

QVariant emptyValue(Kind kind) {
    switch (kind) {
    case Kind::Text:
    case Kind::Enum: return QString();
    case Kind::Int: return 0;
    case Kind::Long: return qlonglong(0);
    case Kind::Double: return 0.0;
    case Kind::Boolean: return false;
    case Kind::DateTime: return QDateTime();
    case Kind::Bytes: return QByteArray();
    case Kind::Record: return QVariant::fromValue(Record());
    case Kind::AnyArray: return QVariantList();
    }
    return {};
}

QVariant Record::value(const QString& member) const {
    const Member* m = m_type ? m_type->member(member) : nullptr;
    // A record without a type looks up the raw name, but set() refuses to fill such a record, so
    // the result is an invalid QVariant.
    if (auto it = m_values.constFind(m ? m->name : member); it != m_values.constEnd()) return it.value();
    return m ? emptyValue(m->kind) : QVariant();
}

bool Record::assigned(const QString& member) const {
    const Member* m = m_type ? m_type->member(member) : nullptr;
    return m_values.contains(m ? m->name : member);
}

Record Record::record(const QString& member) const { return value(member).value<Record>(); }

Record& Record::set(const QString& member, const QVariant& v) {
    const Member* m = m_type ? m_type->member(member) : nullptr;
    if (!m) throw Error(QStringLiteral("El registro %1 no tiene el miembro %2").arg(m_type ? m_type->name : QString(), member));
    // The match is case-sensitive, and an empty string passes only if the table lists it.
    if (m->kind == Kind::Enum && !m->enumNames.contains(v.toString()))
        throw Error(QStringLiteral("\"%1\" no es un valor de %2 (%3)").arg(v.toString(), m->name, m->enumNames.join(QStringLiteral(", "))));
    m_values.insert(m->name, v);
    return *this;
}

Record& Record::setRecord(const QString& member, const Record& v) { return set(member, QVariant::fromValue(v)); }

const Operation* Service::operation(const QString& n) const {
    for (const Operation& op : operations)
        if (op.name == n) return &op;
    return nullptr;
}

const Operation& Service::requireOperation(const QString& n) const {
    if (const Operation* op = operation(n)) return *op;
    throw Error(QStringLiteral("El servicio %1 no tiene la operación %2").arg(name, n));
}

namespace {
// Function-local statics are built on first use, so a service can register during another source
// file's static initialisation.
QMutex& registryMutex() {
    static QMutex m;
    return m;
}
QMap<QString, const Service*>& registry() {
    static QMap<QString, const Service*> r;
    return r;
}
} // namespace

void registerService(const Service* service) {
    QMutexLocker lock(&registryMutex());
    // Only the pointer is stored, so the service must outlive its lookups.
    registry().insert(service->name, service);
}

const Service* registeredService(const QString& name) {
    QMutexLocker lock(&registryMutex());
    return registry().value(name);
}

QStringList registeredServices() {
    QMutexLocker lock(&registryMutex());
    return registry().keys();
}

} // namespace kv::soap
