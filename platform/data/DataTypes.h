#pragma once
// Plain values that cross between a client dataset and the application server: field
// definitions, data packets, parameters and the change delta of an apply.
//
// Values are QVariants: QString, int, qlonglong, double, QDate, QDateTime, bool, QByteArray;
// a null value is an invalid QVariant.

#include <QList>
#include <QString>
#include <QVariant>

namespace kv {

enum class FieldType {
    Unknown,
    String,      // 8-bit text of a fixed maximum size
    FixedString, // blank-padded text
    WideString,
    Memo,
    SmallInt,    // 16-bit
    Integer,     // 32-bit
    LargeInt,    // 64-bit
    Float,
    Date,
    DateTime,
    Boolean,
    Blob,
};

enum class FieldKind { Data, Calculated, Lookup, InternalCalc, Aggregate };

struct FieldDef {
    QString name;
    FieldType type = FieldType::String;
    int size = 0; // characters for text types, 0 otherwise
    bool required = false;
    bool readOnly = false;
    bool inKey = false; // part of the key the server resolves updates against
    FieldKind kind = FieldKind::Data;

    bool operator==(const FieldDef&) const = default;
};
using FieldDefs = QList<FieldDef>;

// Field definitions and rows: the result of a provider open, and the content of a dataset.
struct DataPacket {
    FieldDefs fields;
    QList<QVariantList> rows; // each row holds one value per field, in field order

    int indexOf(const QString& fieldName) const; // case-insensitive; -1 when absent
};

struct Param {
    QString name;
    FieldType type = FieldType::Unknown;
    QVariant value;

    bool isNull() const { return !value.isValid() || value.isNull(); }
};

// Parameters by name, in the order they were added. Names compare case-insensitively.
class Params {
public:
    Param& add(const QString& name, FieldType type = FieldType::Unknown, const QVariant& value = {});
    Param* find(const QString& name);
    const Param* find(const QString& name) const;
    Param& byName(const QString& name); // throws kv::Error "No se encontró el parámetro '<name>'"
    void setValue(const QString& name, const QVariant& value); // adds the parameter when missing
    void clear() { m_items.clear(); }
    qsizetype size() const { return m_items.size(); }
    bool isEmpty() const { return m_items.isEmpty(); }
    const QList<Param>& items() const { return m_items; }
    Param& operator[](qsizetype i) { return m_items[i]; }
    const Param& operator[](qsizetype i) const { return m_items[i]; }

private:
    QList<Param> m_items;
};

enum class UpdateKind { Modify, Insert, Delete };

// One changed row of a dataset's change log.
struct DeltaRow {
    UpdateKind kind = UpdateKind::Modify;
    QVariantList oldValues; // values as the server last gave them (Modify, Delete)
    QVariantList newValues; // values now (Modify, Insert)
    QList<bool> changed;    // Modify: which fields differ from oldValues
};

struct Delta {
    FieldDefs fields;
    QList<DeltaRow> rows;
};

struct ApplyError {
    int row = -1;            // index into Delta::rows
    QString message;         // the server's error text
    QVariantList serverRow;  // the row as the server holds it now, when known (empty otherwise)
};

// What an apply did. When `errors.size()` exceeds the allowed errors (maxErrors >= 0),
// nothing was stored (`committed` false); otherwise every row not listed in `errors` was stored.
struct ApplyResult {
    QList<ApplyError> errors;
    bool committed = true;
};

// How a reconcile handler resolves a row whose apply failed.
enum class ReconcileAction {
    Skip,    // keep the change in the log, go on with the next row
    Abort,   // keep the change in the log and stop reconciling
    Merge,   // take the server's values for fields this row did not change, keep in the log
    Correct, // keep the values the handler put into the row, to be applied again
    Cancel,  // undo this row's changes
    Refresh, // undo this row's changes and take the server's values
};

QString fieldTypeName(FieldType type);

} // namespace kv
