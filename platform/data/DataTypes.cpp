/*
 * Name lookup for data packets and parameter lists, and the text names of field types. Lookups
 * ignore case and scan from the front, so the first of two equal names wins. A missing name gives
 * -1 or null, except that byName() throws and setValue() adds the parameter.
 */
#include "platform/data/DataTypes.h"

#include "platform/text/Error.h"

namespace kv {

int DataPacket::indexOf(const QString& fieldName) const {
    for (qsizetype i = 0; i < fields.size(); ++i)
        if (fields[i].name.compare(fieldName, Qt::CaseInsensitive) == 0) return int(i);
    return -1;
}

// Does not look for an existing name. The reference points into the list, so do not keep it across
// another add.
Param& Params::add(const QString& name, FieldType type, const QVariant& value) {
    m_items.append(Param{name, type, value});
    return m_items.last();
}

Param* Params::find(const QString& name) {
    for (Param& p : m_items)
        if (p.name.compare(name, Qt::CaseInsensitive) == 0) return &p;
    return nullptr;
}

const Param* Params::find(const QString& name) const { return const_cast<Params*>(this)->find(name); }

Param& Params::byName(const QString& name) {
    if (Param* p = find(name)) return *p;
    throw Error(QStringLiteral("No se encontró el parámetro '%1'").arg(name));
}

// An existing parameter keeps its type and only its value changes; a new one gets type Unknown.
void Params::setValue(const QString& name, const QVariant& value) {
    if (Param* p = find(name)) p->value = value;
    else add(name, FieldType::Unknown, value);
}

// FixedString is the one type whose text differs from its enumerator. The last return serves
// values outside the enumeration.
QString fieldTypeName(FieldType type) {
    switch (type) {
    case FieldType::Unknown: return QStringLiteral("Unknown");
    case FieldType::String: return QStringLiteral("String");
    case FieldType::FixedString: return QStringLiteral("FixedChar");
    case FieldType::WideString: return QStringLiteral("WideString");
    case FieldType::Memo: return QStringLiteral("Memo");
    case FieldType::SmallInt: return QStringLiteral("SmallInt");
    case FieldType::Integer: return QStringLiteral("Integer");
    case FieldType::LargeInt: return QStringLiteral("LargeInt");
    case FieldType::Float: return QStringLiteral("Float");
    case FieldType::Date: return QStringLiteral("Date");
    case FieldType::DateTime: return QStringLiteral("DateTime");
    case FieldType::Boolean: return QStringLiteral("Boolean");
    case FieldType::Blob: return QStringLiteral("Blob");
    }
    return QStringLiteral("Unknown");
}

} // namespace kv
