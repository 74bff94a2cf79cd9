#pragma once
// A field of a client dataset: typed and text access to the current record's value.

#include "platform/data/DataTypes.h"

#include <QByteArray>
#include <QDateTime>
#include <functional>

namespace kv {

class ClientDataSet;

class Field {
public:
    Field(ClientDataSet* dataSet, const FieldDef& def, int index);

    ClientDataSet* dataSet() const { return m_dataSet; }
    const QString& fieldName() const { return m_def.name; }
    FieldType dataType() const { return m_def.type; }
    FieldKind kind() const { return m_def.kind; }
    int size() const { return m_def.size; }
    int index() const { return m_index; } // position among the dataset's fields
    const FieldDef& def() const { return m_def; }

    bool required() const { return m_def.required; }
    void setRequired(bool v) { m_def.required = v; }
    bool readOnly() const { return m_def.readOnly; }
    void setReadOnly(bool v) { m_def.readOnly = v; }
    bool visible() const { return m_visible; }
    void setVisible(bool v) { m_visible = v; }
    QString displayLabel() const { return m_displayLabel.isEmpty() ? m_def.name : m_displayLabel; }
    void setDisplayLabel(const QString& v) { m_displayLabel = v; }
    int displayWidth() const; // characters; defaults from type and size
    void setDisplayWidth(int v) { m_displayWidth = v; }
    int tag() const { return m_tag; }
    void setTag(int v) { m_tag = v; }

    // Value of the current record; null is an invalid QVariant. Empty text (and an empty blob)
    // is stored as null, so a required text field refuses "".
    // Writing needs the dataset in edit or insert state (or
    // the field to be calculated while calc fields run); it validates, stores and notifies.
    bool isNull() const;
    QVariant value() const;
    void setValue(const QVariant& value);
    void clear() { setValue(QVariant()); }
    // The value the record had before the changes of the log (the server's value).
    QVariant oldValue() const;

    QString asString() const;
    void setAsString(const QString& v);
    int asInteger() const;
    void setAsInteger(int v);
    qint64 asLargeInt() const;
    void setAsLargeInt(qint64 v);
    double asFloat() const;
    void setAsFloat(double v);
    QDateTime asDateTime() const;
    void setAsDateTime(const QDateTime& v);
    bool asBoolean() const;
    void setAsBoolean(bool v);
    QByteArray asBytes() const;
    void setAsBytes(const QByteArray& v);

    // Display and edit text, in the process's date and number formats.
    QString text() const;
    // The display text of a value of this field's type (as text() shows it), e.g. of a value
    // read with ClientDataSet::valueAt().
    QString textOf(const QVariant& value) const;
    void setText(const QString& v); // throws kv::Error "'<text>' is not a valid <kind>"

    // Events of the field.
    std::function<void(Field&)> onValidate; // before a new value is stored; throw to refuse it
    std::function<void(Field&)> onChange;   // after a new value was stored

    // True for the kinds whose values live in the records (data and internal-calculated);
    // calculated, lookup and aggregate values exist only for the current record.
    bool isStored() const { return m_stored; }
    // Converts a value to this field's storage type (text cut to size, empty text null).
    // Throws kv::Error when the value does not fit the type.
    QVariant coerce(const QVariant& value) const;
    // True when coerce would give back `value` as it is: already of the storage type and in
    // range (so rows in that form are taken without converting them).
    bool isStoredForm(const QVariant& value) const;

private:
    friend class ClientDataSet;
    void store(QVariant&& value);
    const QVariant& cell() const;
    QString stringOf(const QVariant& value) const;

    ClientDataSet* m_dataSet;
    FieldDef m_def;
    int m_index;
    bool m_visible = true;
    QString m_displayLabel;
    int m_displayWidth = 0;
    int m_tag = 0;
    int m_slot = -1; // index into the record (stored) or the calculated buffer
    bool m_stored = true;
};

} // namespace kv
