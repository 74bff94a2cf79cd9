/*
 * Gives typed and text access to one column of a client dataset's current row. Reads go through
 * cell(), which picks the calculated values, the edit buffer or the record, and then convert by
 * the field's declared type. Writes turn the input into the storage type, mostly through coerce(),
 * and end in store(), which checks the dataset's state, lets onValidate refuse the value and then
 * notifies. The buffers, the cursor and the modified flag belong to the dataset and are shared by
 * its fields, so a field holds no value of its own. Null is an invalid QVariant throughout, and
 * empty text or an empty blob is stored as null.
 */
#include "platform/data/Field.h"

#include "platform/data/ClientDataSetImpl.h"
#include "platform/text/Error.h"
#include "platform/text/Text.h"

#include <cmath>
#include <limits>

namespace kv {

namespace {

bool isText(FieldType t) {
    return t == FieldType::String || t == FieldType::FixedString || t == FieldType::WideString ||
           t == FieldType::Memo;
}

// Days since 1899-12-30, the suite's numeric form of a date and time.
constexpr qint64 kEpochJulianDay = 2415019; // QDate(1899, 12, 30).toJulianDay()

// The whole part counts days and the fraction is the time of day, so 1899-12-31 12:00 gives 1.5.
double toDayNumber(const QDateTime& dt) {
    return double(dt.date().toJulianDay() - kEpochJulianDay) + dt.time().msecsSinceStartOfDay() / 86400000.0;
}

// Floor, not truncation, keeps the fraction positive before the epoch: -0.25 splits into day -1
// and 0.75, which is 1899-12-29 18:00, and toDayNumber turns that back into -0.25. Adding the
// milliseconds to midnight also lets a fraction that rounds up to a full day carry into the next
// date.
QDateTime fromDayNumber(double v) {
    const double days = std::floor(v);
    const qint64 ms = qRound64((v - days) * 86400000.0);
    return QDateTime(QDate::fromJulianDay(qint64(days) + kEpochJulianDay), QTime(0, 0)).addMSecs(ms);
}

QString boolText(bool b) {
    return b ? QStringLiteral("True") : QStringLiteral("False");
}

// Case and surrounding blanks are ignored, so the texts boolText writes can be read back. On
// failure the result is false and out keeps its earlier value.
bool parseBool(const QString& text, bool& out) {
    const QString s = trimmed(text).toLower();
    if (s == QLatin1String("true") || s == QLatin1String("t") || s == QLatin1String("1"))
        out = true;
    else if (s == QLatin1String("false") || s == QLatin1String("f") || s == QLatin1String("0"))
        out = false;
    else
        return false;
    return true;
}

// The whole trimmed text must be a decimal number within 64 bits; "12.5" fails. On failure out is
// set to 0, so callers have to test the result and not the number.
bool parseInteger(const QString& text, qint64& out) {
    bool ok = false;
    out = trimmed(text).toLongLong(&ok);
    return ok;
}

// parseDateTime has the first try, so its reading wins for a text that the ISO forms would also
// accept. A bare ISO date means midnight, and an invalid QDateTime tells the caller that no form
// matched.
QDateTime parseDateTimeText(const QString& text) {
    QDateTime dt = parseDateTime(text);
    if (dt.isValid()) return dt;
    const QString t = trimmed(text);
    dt = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (dt.isValid()) return dt;
    const QDate d = QDate::fromString(t, Qt::ISODate);
    return d.isValid() ? QDateTime(d, QTime(0, 0)) : QDateTime();
}

Error invalidText(const QString& text, const char* kind) {
    return Error(QStringLiteral("'%1' is not a valid %2").arg(text, QLatin1String(kind)));
}

// Covers integral types only. Bool, double and float are left out because coerce rounds or
// range-checks them in branches of their own.
bool isNumericType(int id) {
    switch (id) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

} // namespace

// Calculated, lookup and aggregate fields are not stored, which sends their values to the
// dataset's calc buffer instead of the record. The slot stays -1 until it is assigned, and store()
// refuses to write while it is negative.
Field::Field(ClientDataSet* dataSet, const FieldDef& def, int index)
    : m_dataSet(dataSet), m_def(def), m_index(index),
      m_stored(def.kind == FieldKind::Data || def.kind == FieldKind::InternalCalc) {}

// A width set explicitly wins if it is above 0. Otherwise short text types use their declared
// size, or 20 when that is 0, and the other types have fixed widths.
int Field::displayWidth() const {
    if (m_displayWidth > 0) return m_displayWidth;
    switch (m_def.type) {
    case FieldType::String:
    case FieldType::FixedString:
    case FieldType::WideString:
        return m_def.size > 0 ? m_def.size : 20;
    case FieldType::SmallInt:
        return 6;
    case FieldType::Integer:
        return 11;
    case FieldType::LargeInt:
        return 15;
    case FieldType::Float:
        return 10;
    case FieldType::Date:
        return 10;
    case FieldType::DateTime:
        return 18;
    case FieldType::Boolean:
        return 5;
    default:
        return 10;
    }
}

// ---- storage

const QVariant& Field::cell() const {
    // The order of the tests matters: a field that is not stored never looks at the record, and an
    // active edit buffer hides the record beneath it, so readers see the pending value during an
    // edit. With no current row the shared null is returned. The result is a reference into live
    // storage, so use it before anything changes the row or the buffers.
    const auto* d = m_dataSet->d.get();
    if (!m_stored)
        return qsizetype(m_slot) < d->calc.size() ? d->calc[qsizetype(m_slot)] : ClientDataSet::Impl::nullValue();
    if (d->useBuffer) return d->buffer[size_t(m_slot)];
    if (d->cur < 0 || m_slot < 0) return ClientDataSet::Impl::nullValue();
    return d->records[size_t(d->cur)].values[size_t(m_slot)];
}

// Expects a value already in storage form, since nothing is converted or range-checked here. The
// steps run in a fixed order: find the target, validate, mark the row modified, recalculate, then
// notify. Storing a value equal to the old one still goes through all of them.
void Field::store(QVariant&& value) {
    ClientDataSet& ds = *m_dataSet;
    auto* d = ds.d.get();
    if (ds.m_state == DataSetState::Inactive || m_slot < 0)
        throw Error(QStringLiteral("El conjunto de datos no está en edición ni en inserción"));
    QVariant* target = nullptr;
    if (d->inCalc) {
        // While calculated fields are computed only they (and internal-calculated ones) take values.
        if (m_def.kind == FieldKind::Data)
            throw Error(QStringLiteral("El campo '%1' no se puede modificar").arg(m_def.name));
        // Values that are not stored go to the calc buffer. An internal-calculated field goes to
        // the edit buffer if one is active and otherwise straight into the current record, because
        // calculation also runs for rows that are only being read.
        if (!m_stored)
            target = &d->calc[size_t(m_slot)];
        else if (d->useBuffer)
            target = &d->buffer[size_t(m_slot)];
        else if (d->cur >= 0)
            target = &d->records[size_t(d->cur)].values[size_t(m_slot)];
        else
            throw Error(QStringLiteral("El conjunto de datos no está en edición ni en inserción"));
    } else {
        // Outside calculation an active edit buffer is required, even for a calculated field. The
        // read-only flag is tested only on this path, so a calculation can still fill a read-only
        // field.
        if (!d->useBuffer) throw Error(QStringLiteral("El conjunto de datos no está en edición ni en inserción"));
        if (m_def.readOnly) throw Error(QStringLiteral("El campo '%1' no se puede modificar").arg(m_def.name));
        target = m_stored ? &d->buffer[size_t(m_slot)] : &d->calc[size_t(m_slot)];
    }
    if (onValidate) {
        // The new value is put in place before onValidate runs, so the handler reads it through
        // the field's ordinary accessors. If the handler throws, the old value goes back and the
        // exception continues to the caller, with no modified mark and no notification.
        QVariant old = std::move(*target);
        *target = std::move(value);
        try {
            onValidate(*this);
        } catch (...) {
            *target = std::move(old);
            throw;
        }
    } else {
        *target = std::move(value);
    }
    // Results of a calculation are derived from the row, so they neither mark it as modified nor
    // raise change events. Returning here also keeps a write made during calculation from starting
    // another one.
    if (d->inCalc) return;
    if (m_stored) d->modified = true;
    // Only a data field triggers recalculation. It comes before onChange and the dataset event so
    // that both can read calculated values that match the new data.
    if (m_def.kind == FieldKind::Data && d->hasCalc && ds.onCalcFields) d->calcFields();
    if (onChange) onChange(*this);
    ds.dataEvent(DataEvent::FieldChange, this);
}

// The declared field type selects the target form and the type id of the input selects the
// conversion. Blank text becomes null for numbers, dates and booleans, while a text field keeps
// blanks and turns only empty text into null. Input that does not fit throws and leaves the
// dataset untouched, because storing is a separate step.
QVariant Field::coerce(const QVariant& v) const {
    if (!v.isValid() || v.isNull()) return {};
    const int id = v.typeId();
    switch (m_def.type) {
    case FieldType::String:
    case FieldType::FixedString:
    case FieldType::WideString:
    case FieldType::Memo: {
        QString s;
        switch (id) {
        case QMetaType::QString:
            s = *static_cast<const QString*>(v.constData());
            break;
        case QMetaType::QDate:
            s = formatDate(v.toDate());
            break;
        case QMetaType::QDateTime:
            s = formatDateTime(v.toDateTime());
            break;
        case QMetaType::Double:
        case QMetaType::Float:
            s = formatFloat(v.toDouble());
            break;
        case QMetaType::Bool:
            s = boolText(v.toBool());
            break;
        case QMetaType::QByteArray:
            s = QString::fromUtf8(v.toByteArray());
            break;
        default:
            s = v.toString();
        }
        if (s.isEmpty()) return {};
        // Text that is too long is cut without an error: "ABCD" in a field of size 3 becomes
        // "ABC". Memo fields and fields of size 0 have no limit.
        if (m_def.type != FieldType::Memo && m_def.size > 0 && s.size() > m_def.size) s.truncate(m_def.size);
        return s;
    }
    case FieldType::SmallInt:
    case FieldType::Integer:
    case FieldType::LargeInt: {
        qint64 n = 0;
        if (isNumericType(id)) {
            n = v.toLongLong();
        } else if (id == QMetaType::Bool) {
            n = v.toBool() ? 1 : 0;
        } else if (id == QMetaType::Double || id == QMetaType::Float) {
            const double x = v.toDouble();
            // The bound lies just below the largest 64-bit integer, about 9.223e18, so the
            // rounding that follows cannot overflow. Infinities and NaN are refused here as well.
            // An accepted 2.5 is rounded to 3.
            if (!std::isfinite(x) || std::fabs(x) > 9.2e18) throw invalidText(v.toString(), "integer value");
            n = qRound64(x);
        } else if (id == QMetaType::QString || id == QMetaType::QByteArray) {
            const QString s = v.toString();
            if (trimmed(s).isEmpty()) return {};
            if (!parseInteger(s, n)) throw invalidText(s, "integer value");
        } else {
            throw Error(QStringLiteral("Valor no válido para el campo '%1'").arg(m_def.name));
        }
        // The limits follow the declared type, so 32768 is refused for SmallInt but fits Integer.
        // For LargeInt they span the full 64-bit range and the test below always passes.
        const qint64 lo = m_def.type == FieldType::SmallInt  ? -32768
                          : m_def.type == FieldType::Integer ? std::numeric_limits<int>::min()
                                                             : std::numeric_limits<qint64>::min();
        const qint64 hi = m_def.type == FieldType::SmallInt  ? 32767
                          : m_def.type == FieldType::Integer ? std::numeric_limits<int>::max()
                                                             : std::numeric_limits<qint64>::max();
        if (n < lo || n > hi)
            throw Error(
                QStringLiteral("%1 is not a valid value for field '%2'. The allowed range is %3 to %4")
                    .arg(n)
                    .arg(m_def.name)
                    .arg(lo)
                    .arg(hi));
        // The QVariant type matters as well as the number: isStoredForm recognises LargeInt only
        // as a qlonglong and the smaller types only as an int.
        if (m_def.type == FieldType::LargeInt) return QVariant(qlonglong(n));
        return QVariant(int(n));
    }
    case FieldType::Float: {
        double x = 0;
        if (isNumericType(id) || id == QMetaType::Double || id == QMetaType::Float) {
            x = v.toDouble();
        } else if (id == QMetaType::Bool) {
            x = v.toBool() ? 1 : 0;
        } else if (id == QMetaType::QDate || id == QMetaType::QDateTime) {
            // A date becomes its day number, the inverse of what a date field does with a double.
            x = toDayNumber(v.toDateTime());
        } else if (id == QMetaType::QString || id == QMetaType::QByteArray) {
            const QString s = v.toString();
            if (trimmed(s).isEmpty()) return {};
            if (!parseFloat(s, x)) throw invalidText(s, "floating point value");
        } else {
            throw Error(QStringLiteral("Valor no válido para el campo '%1'").arg(m_def.name));
        }
        return QVariant(x);
    }
    case FieldType::Date:
    case FieldType::DateTime: {
        // Every accepted input passes through a QDateTime. A Date field then keeps only the date,
        // so the double 1.5 is stored as 1899-12-31 there and with 12:00 in a DateTime field.
        // Integers are not taken as day numbers and throw.
        QDateTime dt;
        if (id == QMetaType::QDateTime)
            dt = v.toDateTime();
        else if (id == QMetaType::QDate)
            dt = QDateTime(v.toDate(), QTime(0, 0));
        else if (id == QMetaType::Double || id == QMetaType::Float)
            dt = fromDayNumber(v.toDouble());
        else if (id == QMetaType::QString || id == QMetaType::QByteArray) {
            const QString s = v.toString();
            if (trimmed(s).isEmpty()) return {};
            dt = parseDateTimeText(s);
            if (!dt.isValid()) throw invalidText(s, m_def.type == FieldType::Date ? "date" : "date and time");
        } else {
            throw Error(QStringLiteral("Valor no válido para el campo '%1'").arg(m_def.name));
        }
        // Text that cannot be read has already thrown, so what arrives here invalid is a date
        // value that was itself invalid, and it becomes null.
        if (!dt.isValid()) return {};
        if (m_def.type == FieldType::Date) return QVariant(dt.date());
        return QVariant(dt);
    }
    case FieldType::Boolean: {
        if (id == QMetaType::Bool) return QVariant(v.toBool());
        if (isNumericType(id) || id == QMetaType::Double) return QVariant(v.toDouble() != 0);
        if (id == QMetaType::QString || id == QMetaType::QByteArray) {
            const QString s = v.toString();
            if (trimmed(s).isEmpty()) return {};
            bool b = false;
            if (!parseBool(s, b)) throw invalidText(s, "boolean value");
            return QVariant(b);
        }
        throw Error(QStringLiteral("Valor no válido para el campo '%1'").arg(m_def.name));
    }
    case FieldType::Blob: {
        // Byte arrays are kept as they are; other values are stored as the UTF-8 bytes of their
        // text.
        QByteArray b = id == QMetaType::QByteArray ? v.toByteArray() : v.toString().toUtf8();
        if (b.isEmpty()) return {};
        return QVariant(b);
    }
    case FieldType::Unknown:
        return v;
    }
    return v;
}

// Must stay in step with coerce: answering true for a value that coerce would change lets it reach
// storage unconverted. Type ids are compared exactly and the contents are read in place, which
// avoids a conversion. An int in a LargeInt field is therefore refused, although coerce accepts
// it.
bool Field::isStoredForm(const QVariant& v) const {
    if (!v.isValid()) return true;
    const int id = v.typeId();
    if (isText(m_def.type)) { // a null of the type holds an empty text: refused below
        if (id != QMetaType::QString) return false;
        const QString& s = *static_cast<const QString*>(v.constData());
        return !s.isEmpty() && (m_def.type == FieldType::Memo || m_def.size <= 0 || s.size() <= m_def.size);
    }
    if (v.isNull()) return false; // a null of a type becomes the plain null
    switch (m_def.type) {
    case FieldType::String:
    case FieldType::FixedString:
    case FieldType::WideString:
    case FieldType::Memo: return false; // answered above
    case FieldType::SmallInt: {
        if (id != QMetaType::Int) return false;
        const int n = *static_cast<const int*>(v.constData());
        return n >= -32768 && n <= 32767;
    }
    case FieldType::Integer: return id == QMetaType::Int;
    case FieldType::LargeInt: return id == QMetaType::LongLong;
    case FieldType::Float: return id == QMetaType::Double;
    case FieldType::DateTime: return id == QMetaType::QDateTime && static_cast<const QDateTime*>(v.constData())->isValid();
    case FieldType::Boolean: return id == QMetaType::Bool;
    case FieldType::Blob: return id == QMetaType::QByteArray && !static_cast<const QByteArray*>(v.constData())->isEmpty();
    case FieldType::Unknown: return true;
    case FieldType::Date: return false; // a date goes through its local midnight: always converted
    }
    return false;
}

// ---- access

bool Field::isNull() const {
    return !cell().isValid();
}

QVariant Field::value() const {
    return cell();
}

void Field::setValue(const QVariant& value) {
    store(coerce(value));
}

// Reads the record and not the edit buffer, so an edit in progress does not affect the result. An
// inserted row has no server value and gives null, a modified row gives its saved original, and an
// unmodified row gives its current value.
QVariant Field::oldValue() const {
    const auto* d = m_dataSet->d.get();
    if (!m_stored || d->cur < 0 || m_slot < 0) return {};
    const detail::Record& r = d->records[size_t(d->cur)];
    if (r.status == detail::RowStatus::Inserted) return {};
    if (r.status == detail::RowStatus::Modified && r.original) return (*r.original)[size_t(m_slot)];
    return r.values[size_t(m_slot)];
}

QString Field::asString() const {
    return stringOf(cell());
}

// Blobs show a fixed placeholder here, whereas asString returns their bytes as Latin-1 text. Other
// types read the same in both.
QString Field::textOf(const QVariant& value) const {
    if (m_def.type == FieldType::Blob)
        return value.isValid() && !value.isNull() ? QStringLiteral("(BLOB)") : QString();
    return stringOf(value);
}

// Works on the value passed in and not on the current row, so textOf can format values from other
// rows. The field's type decides the format.
QString Field::stringOf(const QVariant& c) const {
    if (!c.isValid() || c.isNull()) return {};
    switch (m_def.type) {
    case FieldType::String:
    case FieldType::FixedString:
    case FieldType::WideString:
    case FieldType::Memo:
        if (c.typeId() == QMetaType::QString) return *static_cast<const QString*>(c.constData());
        return c.toString();
    case FieldType::SmallInt:
    case FieldType::Integer:
    case FieldType::LargeInt:
        return QString::number(c.toLongLong());
    case FieldType::Float:
        return formatFloat(c.toDouble());
    case FieldType::Date:
        return formatDate(c.toDate());
    case FieldType::DateTime:
        return formatDateTime(c.toDateTime());
    case FieldType::Boolean:
        return boolText(c.toBool());
    case FieldType::Blob:
        return QString::fromLatin1(c.toByteArray());
    case FieldType::Unknown:
        break;
    }
    return c.toString();
}

// Text fields skip coerce and apply its two rules here: empty becomes null, and text over the size
// is cut. A change to either rule has to be made in both places. Other types parse the text
// through coerce and may throw.
void Field::setAsString(const QString& v) {
    if (isText(m_def.type)) {
        if (v.isEmpty()) {
            store(QVariant());
            return;
        }
        if (m_def.type != FieldType::Memo && m_def.size > 0 && v.size() > m_def.size)
            store(QVariant(v.left(m_def.size)));
        else
            store(QVariant(v));
        return;
    }
    store(coerce(QVariant(v)));
}

qint64 Field::asLargeInt() const {
    const QVariant& c = cell();
    if (!c.isValid()) return 0;
    switch (m_def.type) {
    case FieldType::SmallInt:
    case FieldType::Integer:
    case FieldType::LargeInt:
        return c.toLongLong();
    case FieldType::Float:
        return qRound64(c.toDouble());
    case FieldType::Boolean:
        return c.toBool() ? 1 : 0;
    default: {
        qint64 n = 0;
        const QString s = asString();
        if (!parseInteger(s, n)) throw invalidText(s, "integer value");
        return n;
    }
    }
}

int Field::asInteger() const {
    return int(asLargeInt());
}

void Field::setAsInteger(int v) {
    // An int that already fits the type is stored directly. A SmallInt value out of range takes
    // the other path so that coerce raises its range error.
    if (m_def.type == FieldType::Integer || (m_def.type == FieldType::SmallInt && v >= -32768 && v <= 32767))
        store(QVariant(v));
    else
        store(coerce(QVariant(v)));
}

void Field::setAsLargeInt(qint64 v) {
    store(coerce(QVariant(qlonglong(v))));
}

// Null reads as 0. Dates give their day number, so a date field holding 1899-12-31 returns 1.
double Field::asFloat() const {
    const QVariant& c = cell();
    if (!c.isValid()) return 0;
    switch (m_def.type) {
    case FieldType::SmallInt:
    case FieldType::Integer:
    case FieldType::LargeInt:
    case FieldType::Float:
        return c.toDouble();
    case FieldType::Boolean:
        return c.toBool() ? 1 : 0;
    case FieldType::Date:
    case FieldType::DateTime:
        return toDayNumber(c.toDateTime());
    default: {
        double x = 0;
        const QString s = asString();
        if (!parseFloat(s, x)) throw invalidText(s, "floating point value");
        return x;
    }
    }
}

void Field::setAsFloat(double v) {
    store(coerce(QVariant(v)));
}

// Null gives an invalid QDateTime, not an error. A float is read as a day number, and text that
// cannot be parsed throws.
QDateTime Field::asDateTime() const {
    const QVariant& c = cell();
    if (!c.isValid()) return {};
    switch (m_def.type) {
    case FieldType::Date:
        return QDateTime(c.toDate(), QTime(0, 0));
    case FieldType::DateTime:
        return c.toDateTime();
    case FieldType::Float:
        return fromDayNumber(c.toDouble());
    default: {
        const QString s = asString();
        const QDateTime dt = parseDateTimeText(s);
        if (!dt.isValid()) throw invalidText(s, "date and time");
        return dt;
    }
    }
}

void Field::setAsDateTime(const QDateTime& v) {
    // An invalid date and time clears the field. A Date field never counts as already in stored
    // form, so its value goes through coerce and loses the time.
    QVariant value = v.isValid() ? QVariant(v) : QVariant();
    store(isStoredForm(value) ? std::move(value) : coerce(value)); // a date and time field takes it as it is
}

// Null reads as false and any number other than 0 as true. Text must be one of the words parseBool
// knows, otherwise this throws.
bool Field::asBoolean() const {
    const QVariant& c = cell();
    if (!c.isValid()) return false;
    switch (m_def.type) {
    case FieldType::Boolean:
        return c.toBool();
    case FieldType::SmallInt:
    case FieldType::Integer:
    case FieldType::LargeInt:
    case FieldType::Float:
        return c.toDouble() != 0;
    default: {
        bool b = false;
        const QString s = asString();
        if (!parseBool(s, b)) throw invalidText(s, "boolean value");
        return b;
    }
    }
}

void Field::setAsBoolean(bool v) {
    store(coerce(QVariant(v)));
}

// A blob returns its raw bytes; other types return their display text in UTF-8, not a binary form
// of the value.
QByteArray Field::asBytes() const {
    const QVariant& c = cell();
    if (!c.isValid()) return {};
    if (m_def.type == FieldType::Blob) return c.toByteArray();
    return asString().toUtf8();
}

void Field::setAsBytes(const QByteArray& v) {
    store(coerce(QVariant(v)));
}

QString Field::text() const {
    return textOf(cell());
}

void Field::setText(const QString& v) {
    setAsString(v);
}

} // namespace kv
