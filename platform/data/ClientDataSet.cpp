/*
 * Holds a table in memory with a cursor, one edit buffer and a log of changes, and exchanges it
 * with a server provider, a data packet or a saved image. Rows arrive through open() or
 * Impl::openWith() and stay as they are while an edit or insert works on the buffer, which post()
 * then writes into them. post() and internalDelete() also give the changed row a status, its
 * original values and a log number. beginApply() turns that log into a delta, and finishApply()
 * must follow with the server's answer, or abandonApply() without one. Rows are tracked by id,
 * since their indexes shift whenever one is inserted or erased.
 */
#include "platform/data/ClientDataSet.h"

#include "platform/data/ClientDataSetImpl.h"
#include "platform/data/DataImage.h"
#include "platform/data/DataSource.h"
#include "platform/data/XmlDataPacket.h"
#include "platform/text/Error.h"

#include <QFile>
#include <QSaveFile>
#include <algorithm>
#include <utility>

namespace kv {

using detail::DeletedRecord;
using detail::Record;
using detail::RecordSet;
using detail::RowStatus;
using detail::Values;

namespace {

// Values of these two kinds live in each record. Fields of other kinds share one row of values,
// calc, which is valid for the current record only.
bool isStoredKind(FieldKind k) {
    return k == FieldKind::Data || k == FieldKind::InternalCalc;
}

QString notEditingText() {
    return QStringLiteral("El conjunto de datos no está en edición ni en inserción");
}

// Restores a flag on scope exit.
struct FlagGuard {
    bool& flag;
    bool saved;
    // Members are initialised in declaration order, so saved reads the old value before the body
    // overwrites the flag.
    explicit FlagGuard(bool& f, bool v) : flag(f), saved(f) { flag = v; }
    ~FlagGuard() { flag = saved; }
};

// The stored values of a packet row: the row itself (shared) when every value already has its
// field's storage form, else each value converted by its field.
template <class FieldAt>
Values storedRow(const QVariantList& row, FieldAt fieldAt) {
    // The scan stops at the first value that needs converting. With five values of which the third
    // does, c ends at 2: values 0 and 1 are copied as they are, and 2 to 4 go through coerce,
    // which can throw.
    qsizetype c = 0;
    while (c < row.size() && fieldAt(c).isStoredForm(row[c])) ++c;
    if (c == row.size()) return row;
    Values out;
    out.reserve(row.size());
    for (qsizetype i = 0; i < c; ++i) out.append(row[i]);
    for (; c < row.size(); ++c) out.append(fieldAt(c).coerce(row[c]));
    return out;
}

} // namespace

// ------------------------------------------------------------------ Impl

void ClientDataSet::Impl::setState(DataSetState s) {
    // Controls hear of a state only when it really changes. calcFields() sets m_state directly
    // instead, so its short-lived state raises no event.
    if (q->m_state == s) return;
    q->m_state = s;
    q->dataEvent(DataEvent::UpdateState);
}

void ClientDataSet::Impl::checkActive() const {
    if (q->m_state == DataSetState::Inactive)
        throw Error(QStringLiteral("No se puede realizar esta operación con el conjunto de datos cerrado"));
}

// Builds the fields from the definitions, keeping the Field objects (and their handlers and
// display properties) of fields that keep their name.
void ClientDataSet::Impl::createFields() {
    // Fields whose name is not in the new definitions are destroyed when old goes out of scope, so
    // a caller holding Field pointers has to compare the version raised here before using them
    // again.
    std::vector<std::unique_ptr<Field>> old = std::move(q->m_fields);
    q->m_fields.clear();
    ++q->m_fieldsVersion;
    int slot = 0, calcSlot = 0;
    dataSlots.clear();
    for (qsizetype i = 0; i < q->m_fieldDefs.size(); ++i) {
        const FieldDef& def = q->m_fieldDefs[i];
        std::unique_ptr<Field> f;
        // A field already taken is a null pointer in old and is skipped, so a second definition
        // with the same name gets a new Field of its own.
        for (auto& o : old)
            if (o && o->fieldName().compare(def.name, Qt::CaseInsensitive) == 0) {
                f = std::move(o);
                break;
            }
        if (f)
            f->m_def = def;
        else
            f = std::make_unique<Field>(q, def, int(i));
        f->m_index = int(i);
        // Stored and unstored fields are numbered separately. Definitions Data, Calculated,
        // InternalCalc, Data give the stored slots 0, 1 and 2 and the calculated slot 0; dataSlots
        // becomes {0, 2} and storedCount 3.
        f->m_stored = isStoredKind(def.kind);
        if (f->m_stored) {
            f->m_slot = slot++;
            if (def.kind == FieldKind::Data) dataSlots.push_back(f->m_slot);
        } else {
            f->m_slot = calcSlot++;
        }
        q->m_fields.push_back(std::move(f));
    }
    storedCount = slot;
    calc = Values(calcSlot);
    hasCalc = calcSlot > 0;
}

FieldDefs ClientDataSet::Impl::storedDefs() const {
    FieldDefs out;
    for (const auto& f : q->m_fields)
        if (f->m_stored) out.append(f->def());
    return out;
}

FieldDefs ClientDataSet::Impl::dataDefs() const {
    // Follows the order of m_fields, as dataSlots does, so column j of a delta is slot
    // dataSlots[j] of a record. finishApply() relies on this when it copies server rows back.
    FieldDefs out;
    for (const auto& f : q->m_fields)
        if (f->kind() == FieldKind::Data) out.append(f->def());
    return out;
}

// The data fields come from a packet or an image; calculated and lookup definitions the
// dataset already had are kept after them.
void ClientDataSet::Impl::useDataDefs(const FieldDefs& defs) {
    FieldDefs all = defs;
    for (const FieldDef& d : q->m_fieldDefs) {
        if (isStoredKind(d.kind)) continue;
        // An incoming field wins over a calculated or lookup one of the same name. Stored
        // definitions the dataset had and the new list lacks are dropped.
        bool present = false;
        for (const FieldDef& a : all)
            present = present || a.name.compare(d.name, Qt::CaseInsensitive) == 0;
        if (!present) all.append(d);
    }
    q->m_fieldDefs = all;
    // The same fields as now, definition for definition (a dataset opened again): they stay,
    // and so do the Field pointers callers keep while fieldsVersion() stays the same.
    const bool same = q->m_fields.size() == size_t(all.size()) && [&] {
        for (qsizetype i = 0; i < all.size(); ++i)
            if (q->m_fields[size_t(i)]->def() != all[i]) return false;
        return true;
    }();
    if (same) {
        // The calculated values still belong to a row of the previous contents.
        std::fill(calc.begin(), calc.end(), QVariant());
        return;
    }
    createFields();
}

void ClientDataSet::Impl::install(RecordSet&& rs) {
    useDataDefs(rs.fields);
    // The counts differ when the incoming list holds a field of an unstored kind. Record values
    // would then no longer line up with the slots, so the check comes before the records are taken
    // over.
    if (storedCount != rs.fields.size())
        throw Error(QStringLiteral("Datos no válidos: la lista de campos no coincide"));
    records = std::move(rs.records);
    deleted = std::move(rs.deleted);
    nextId = 1;
    nextSeq = 1;
    // Live and deleted rows draw ids from one sequence, so an id names a single row. nextSeq ends
    // one above the highest log number loaded: with numbers 0, 3 and a delete at 5 it becomes 6,
    // and new changes sort after the loaded ones.
    for (Record& r : records) {
        r.id = nextId++;
        nextSeq = std::max(nextSeq, r.logSeq + 1);
    }
    for (DeletedRecord& dr : deleted) {
        dr.id = nextId++;
        nextSeq = std::max(nextSeq, dr.logSeq + 1);
    }
}

void ClientDataSet::Impl::resetPosition() {
    // An empty dataset has no current index and is at both ends at once, so a loop that tests eof
    // before its first step does nothing.
    cur = records.empty() ? -1 : 0;
    bof = true;
    eof = records.empty();
}

void ClientDataSet::Impl::calcFields() {
    if (!hasCalc) return;
    // Clearing comes before the early return, so values of the previous row never remain when
    // there is no handler or no row. The buffer counts as a row too: a first insert into an empty
    // dataset has cur at -1.
    std::fill(calc.begin(), calc.end(), QVariant());
    if (!q->onCalcFields || (cur < 0 && !useBuffer)) return;
    const DataSetState saved = q->m_state;
    q->m_state = DataSetState::CalcFields;
    FlagGuard guard(inCalc, true);
    try {
        q->onCalcFields(*q);
    } catch (...) {
        q->m_state = saved;
        throw;
    }
    q->m_state = saved;
}

// For places where a second exception would do harm: a destructor, or a catch block about to
// rethrow the first one.
void ClientDataSet::Impl::calcFieldsQuietly() noexcept {
    try {
        calcFields();
    } catch (...) {
    }
}

void ClientDataSet::Impl::discardBuffer() {
    useBuffer = false;
    buffer.clear();
    modified = false;
}

int ClientDataSet::Impl::indexOfId(qint64 id, int hint) const {
    // The hint is the index the row had when the log was listed. The id is checked before it is
    // believed, so rows erased since then cost only a search.
    if (hint >= 0 && size_t(hint) < records.size() && records[size_t(hint)].id == id) return hint;
    for (size_t i = 0; i < records.size(); ++i)
        if (records[i].id == id) return int(i);
    return -1;
}

void ClientDataSet::Impl::restoreCurrent(qint64 id) {
    // An id of 0 stands for no record. When the row is gone the cursor stays near its old place:
    // index 4 with three rows left becomes 2. With rows present, bof and eof are left for the
    // caller to set.
    const int i = id ? indexOfId(id) : -1;
    if (i >= 0)
        cur = i;
    else
        cur = std::min(std::max(cur, 0), int(records.size()) - 1);
    if (records.empty()) {
        cur = -1;
        bof = eof = true;
    }
}

void ClientDataSet::Impl::openWith(RecordSet&& rs) {
    // The close comes before install(), so when install() refuses the data the dataset stays
    // closed.
    q->close();
    fire(q->beforeOpen);
    install(std::move(rs));
    resetPosition();
    setState(DataSetState::Browse);
    calcFields();
    fire(q->afterOpen);
    if (!records.empty()) fire(q->afterScroll);
}

std::vector<ClientDataSet::Impl::LogEntry> ClientDataSet::Impl::logEntries() const {
    std::vector<LogEntry> out;
    // Records are listed before deletes, so an insert 1, a delete 2 and a modification 3 come out
    // as 1, 3, 2 and need the sort below. The server gets the changes in the order they were made,
    // and each entry carries its index as a hint.
    for (size_t i = 0; i < records.size(); ++i)
        if (records[i].status != RowStatus::Unmodified)
            out.push_back({records[i].logSeq, false, records[i].id, int(i)});
    for (size_t i = 0; i < deleted.size(); ++i)
        out.push_back({deleted[i].logSeq, true, deleted[i].id, int(i)});
    const auto bySeq = [](const LogEntry& a, const LogEntry& b) { return a.seq < b.seq; };
    // Rows appended in order and no deletes (a request's rows) are in log order already.
    if (!std::is_sorted(out.begin(), out.end(), bySeq)) std::stable_sort(out.begin(), out.end(), bySeq);
    return out;
}

int ClientDataSet::Impl::recordIndexOf(const LogEntry& e) const {
    return e.deleted ? -1 : indexOfId(e.id, e.hint);
}

int ClientDataSet::Impl::deletedIndexOf(const LogEntry& e) const {
    if (!e.deleted) return -1;
    if (e.hint >= 0 && size_t(e.hint) < deleted.size() && deleted[size_t(e.hint)].id == e.id) return e.hint;
    for (size_t i = 0; i < deleted.size(); ++i)
        if (deleted[i].id == e.id) return int(i);
    return -1;
}

static QVariantList project(const Values& v, const std::vector<int>& slots) {
    // Every stored field is a data field (no internal-calculated ones): the row shares the
    // record's values instead of copying them.
    if (qsizetype(slots.size()) == v.size() && (slots.empty() || slots.back() == int(slots.size()) - 1)) return v;
    // Internal-calculated values are left out: with slots {0, 2} and three stored values, values 0
    // and 2 are copied.
    QVariantList out;
    out.reserve(qsizetype(slots.size()));
    for (int s : slots)
        out.append(v[size_t(s)]);
    return out;
}

DeltaRow ClientDataSet::Impl::deltaRow(const LogEntry& e) const {
    // The entry must still exist, since its index is used without a check: delta() and
    // beginApply() list the log just before, and finishApply() looks the row up first. Only a
    // modification fills changed, with one flag per data field.
    DeltaRow row;
    if (e.deleted) {
        row.kind = UpdateKind::Delete;
        row.oldValues = project(deleted[size_t(deletedIndexOf(e))].original, dataSlots);
        return row;
    }
    const Record& r = records[size_t(recordIndexOf(e))];
    row.newValues = project(r.values, dataSlots);
    if (r.status == RowStatus::Inserted) {
        row.kind = UpdateKind::Insert;
    } else {
        row.kind = UpdateKind::Modify;
        row.oldValues = project(*r.original, dataSlots);
        for (qsizetype i = 0; i < row.newValues.size(); ++i)
            row.changed.append(row.newValues[i] != row.oldValues[i]);
    }
    return row;
}

void ClientDataSet::Impl::merge(const LogEntry& e) {
    // Accepts the change as the new baseline. Forgetting the original values means that a later
    // revert can no longer undo it.
    if (e.deleted) {
        const int i = deletedIndexOf(e);
        if (i >= 0) deleted.erase(deleted.begin() + i);
        return;
    }
    const int i = recordIndexOf(e);
    if (i < 0) return;
    Record& r = records[size_t(i)];
    r.status = RowStatus::Unmodified;
    r.original.reset();
    r.logSeq = 0;
}

void ClientDataSet::Impl::revert(const LogEntry& e) {
    if (e.deleted) {
        const int i = deletedIndexOf(e);
        if (i < 0) return;
        DeletedRecord dr = std::move(deleted[size_t(i)]);
        deleted.erase(deleted.begin() + i);
        Record r;
        r.values = std::move(dr.original);
        r.id = dr.id;
        // The position is the index at the time of the delete, so deletes must be undone newest
        // first. From A B C, deleting A and then B stores position 0 twice; undoing B and then A
        // gives A B C again, while the other order would give B A C.
        const size_t pos = std::min(size_t(std::max(dr.position, 0)), records.size());
        records.insert(records.begin() + qsizetype(pos), std::move(r));
        return;
    }
    const int i = recordIndexOf(e);
    if (i < 0) return;
    Record& r = records[size_t(i)];
    if (r.status == RowStatus::Inserted) {
        // The server has no such row, so undoing the insert leaves nothing behind. The cursor is
        // not adjusted here; callers use restoreCurrent() afterwards.
        records.erase(records.begin() + i);
    } else if (r.status == RowStatus::Modified) {
        r.values = std::move(*r.original);
        r.original.reset();
        r.status = RowStatus::Unmodified;
        r.logSeq = 0;
    }
}

// A modified row whose values are back to the original ones is no change any more.
void ClientDataSet::Impl::normalize(Record& r) {
    if (r.status == RowStatus::Modified && r.original && *r.original == r.values) {
        r.original.reset();
        r.status = RowStatus::Unmodified;
        r.logSeq = 0;
    }
}

// ------------------------------------------------------------------ ClientDataSet

ClientDataSet::ClientDataSet(QObject* owner) : QObject(owner), d(std::make_unique<Impl>(this)) {}

ClientDataSet::~ClientDataSet() {
    // Works on a copy, because detachDataSource() changes m_dataSources.
    const QList<DataSource*> sources = m_dataSources;
    for (DataSource* ds : sources)
        ds->setDataSet(nullptr);
}

void ClientDataSet::createDataSet() {
    if (m_fieldDefs.isEmpty())
        throw Error(QStringLiteral("No se puede crear un conjunto de datos sin definiciones de campos"));
    close();
    d->fire(beforeOpen);
    d->createFields();
    d->records.clear();
    d->deleted.clear();
    d->resetPosition();
    d->setState(DataSetState::Browse);
    d->fire(afterOpen);
}

// An exact match anywhere in the list wins over an earlier one that differs in case: with fields
// "cod" and "COD", a search for "COD" gives the second. The answer is null when nothing matches,
// where fieldByName() throws.
Field* ClientDataSet::findField(const QString& name) const {
    // Names are nearly always given as defined: the exact comparison first is a size check and
    // a memory compare, the case-insensitive one folds every character.
    for (const auto& f : m_fields)
        if (f->fieldName() == name) return f.get();
    for (const auto& f : m_fields)
        if (f->fieldName().compare(name, Qt::CaseInsensitive) == 0) return f.get();
    return nullptr;
}

Field* ClientDataSet::fieldByName(const QString& name) const {
    if (Field* f = findField(name)) return f;
    throw Error(QStringLiteral("No se encontró el campo '%1'").arg(name));
}

void ClientDataSet::open() {
    // Opening an open dataset does nothing and fires no events; fresh rows need a close() first.
    // Without a server and provider, the field definitions alone give an empty dataset, and
    // without those it throws.
    if (active()) return;
    d->fire(beforeOpen);
    d->records.clear();
    d->deleted.clear();
    // A row of the wrong length or a value that cannot be converted throws halfway through the
    // loop. The state is still Inactive then, and this guard removes the rows already read, so a
    // closed dataset holds none.
    struct ClearOnFailure {
        Impl* d;
        bool done = false;
        ~ClearOnFailure() {
            if (!done) d->records.clear();
        }
    } guard{d.get()};
    if (m_remoteServer && !m_providerName.isEmpty()) {
        const DataPacket p = m_remoteServer->open(m_providerName, m_commandText, m_params);
        // The fields must exist before the rows are read. The packet's fields come first in
        // m_fields, so a column number is also the index of the field that converts it.
        d->useDataDefs(p.fields);
        for (qsizetype r = 0; r < p.rows.size(); ++r) {
            const QVariantList& row = p.rows[r];
            if (row.size() != p.fields.size())
                throw Error(QStringLiteral("Paquete de datos no válido: la fila %1 tiene %2 valores para %3 campos")
                                .arg(r + 1)
                                .arg(row.size())
                                .arg(p.fields.size()));
            Record rec;
            rec.values = storedRow(row, [&](qsizetype c) -> const Field& { return *m_fields[size_t(c)]; });
            // Ids go on from nextId instead of starting again, so a bookmark of the rows shown
            // just before does not match one of the new rows.
            rec.id = d->nextId++;
            d->records.push_back(std::move(rec));
        }
    } else if (!m_fieldDefs.isEmpty()) {
        d->createFields();
    } else {
        throw Error(QStringLiteral("Falta el proveedor o el paquete de datos"));
    }
    guard.done = true;
    d->resetPosition();
    d->setState(DataSetState::Browse);
    d->calcFields();
    d->fire(afterOpen);
    if (!d->records.empty()) d->fire(afterScroll);
}

void ClientDataSet::close() {
    if (!active()) return;
    // The handler still sees the rows and an open edit; after it the buffer is dropped without a
    // post. The fields stay, so Field pointers outlive the close.
    d->fire(beforeClose);
    d->discardBuffer();
    d->records.clear();
    d->deleted.clear();
    d->cur = -1;
    d->bof = d->eof = true;
    std::fill(d->calc.begin(), d->calc.end(), QVariant());
    d->setState(DataSetState::Inactive);
    d->fire(afterClose);
}

void ClientDataSet::setCommandText(const QString& text) {
    // Only stored here: the next open, execute or apply sends it, and rows already loaded stay as
    // they are.
    m_commandText = text;
}

int ClientDataSet::execute() {
    if (!m_remoteServer) throw Error(QStringLiteral("Falta el servidor remoto"));
    return m_remoteServer->execute(m_providerName, m_commandText, m_params);
}

// ---- navigation

void ClientDataSet::first() {
    d->checkActive();
    // The buffer belongs to the current row, so an open edit is posted or cancelled before the
    // cursor leaves it. If that post throws, the cursor does not move.
    checkBrowseMode();
    d->fire(beforeScroll);
    d->resetPosition();
    d->calcFields();
    dataEvent(DataEvent::DataSetChange);
    d->fire(afterScroll);
}

void ClientDataSet::last() {
    d->checkActive();
    checkBrowseMode();
    d->fire(beforeScroll);
    // With no records this gives -1, the same "no row" index that resetPosition() sets.
    d->cur = int(d->records.size()) - 1;
    d->eof = true;
    d->bof = d->records.empty();
    d->calcFields();
    dataEvent(DataEvent::DataSetChange);
    d->fire(afterScroll);
}

int ClientDataSet::moveBy(int distance) {
    d->checkActive();
    checkBrowseMode();
    d->fire(beforeScroll);
    int moved = 0;
    const int n = int(d->records.size());
    // The end flag is set only by a step that falls short. From index 3 of five rows, moveBy(3)
    // reaches index 4, returns 1 and sets eof. On the last row, next() moves 0 and sets eof, so a
    // loop of next() until eof handles the last row too. Going back, bof works the same way.
    if (distance > 0 && !d->eof) {
        const int target = std::min(d->cur + distance, n - 1);
        moved = target - d->cur;
        d->cur = target;
        d->bof = false;
        if (moved < distance) d->eof = true;
    } else if (distance < 0 && !d->bof) {
        const int target = std::max(d->cur + distance, 0);
        moved = target - d->cur;
        d->cur = target;
        d->eof = false;
        if (moved > distance) d->bof = true;
    }
    if (moved != 0) {
        d->calcFields();
        dataEvent(DataEvent::DataSetScroll);
    }
    d->fire(afterScroll);
    return moved;
}

void ClientDataSet::next() {
    moveBy(1);
}
void ClientDataSet::prior() {
    moveBy(-1);
}
bool ClientDataSet::eof() const {
    return d->eof;
}
bool ClientDataSet::bof() const {
    return d->bof;
}

int ClientDataSet::recNo() const {
    // Numbers are 1-based. A row being inserted is not in records yet, so its number is the place
    // post() will give it; an empty dataset in browse state answers 0.
    if (m_state == DataSetState::Insert) return d->insertPos + 1;
    return d->cur + 1;
}

void ClientDataSet::setRecNo(int recNo) {
    d->checkActive();
    checkBrowseMode();
    // The clamp needs an upper bound of at least 1. With ten rows, 99 goes to the last and 0 to
    // the first.
    if (d->records.empty()) return;
    const int target = std::clamp(recNo, 1, int(d->records.size())) - 1;
    d->fire(beforeScroll);
    d->cur = target;
    d->bof = d->eof = false;
    d->calcFields();
    dataEvent(DataEvent::DataSetScroll);
    d->fire(afterScroll);
}

int ClientDataSet::recordCount() const {
    return int(d->records.size());
}

QVariant ClientDataSet::valueAt(int index, const Field* field) const {
    if (!field || field->dataSet() != this || index < 0 || index >= int(d->records.size()) ||
        field->m_slot < 0)
        return {};
    // While the current row is being edited its stored values are out of date, so the field is
    // asked and answers from the buffer. Calculated values exist for the current row alone; for
    // other rows they come back empty.
    if (index == d->cur && (d->useBuffer || !field->m_stored)) return field->value();
    if (!field->m_stored) return {};
    return std::as_const(d->records)[size_t(index)].values[size_t(field->m_slot)]; // a read: no copy of shared values
}

QVariant ClientDataSet::storedValueAt(int index, const Field* field) const {
    // Unlike valueAt(), this leaves the buffer aside: during an edit it still gives the value last
    // posted. Fields that are not stored give an empty value.
    if (!field || field->dataSet() != this || !field->m_stored || field->m_slot < 0 || index < 0 ||
        index >= int(d->records.size()))
        return {};
    return std::as_const(d->records)[size_t(index)].values[size_t(field->m_slot)];
}

bool ClientDataSet::locate(const QString& keyFields, const QVariantList& values, LocateOptions options) {
    d->checkActive();
    // Names are separated by semicolons and trimmed, so "A; B" needs exactly two values. These
    // checks run before checkBrowseMode(), so a wrong call does not post an open edit.
    const QStringList names = keyFields.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    std::vector<Field*> keys;
    for (const QString& n : names)
        keys.push_back(fieldByName(n.trimmed()));
    if (keys.empty() || qsizetype(keys.size()) != values.size())
        throw Error(QStringLiteral("La búsqueda necesita un valor por cada campo clave"));
    checkBrowseMode();

    // Prepare the search values once: text for text fields, storage values otherwise.
    const Qt::CaseSensitivity cs = options.caseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive;
    struct Key {
        int slot;
        bool stored;
        bool text;
        QString s;
        QVariant v;
        // Set when the value cannot be converted to the field's type, such as letters for a
        // number. No row can hold it, so the search answers false instead of throwing.
        bool impossible = false;
    };
    std::vector<Key> prepared;
    for (size_t i = 0; i < keys.size(); ++i) {
        Field* f = keys[i];
        Key k{f->m_slot, f->m_stored, false, {}, {}};
        const FieldType t = f->dataType();
        k.text = t == FieldType::String || t == FieldType::FixedString || t == FieldType::WideString ||
                 t == FieldType::Memo;
        const QVariant& raw = values[qsizetype(i)];
        if (k.text) {
            k.s = raw.isValid() && !raw.isNull() ? raw.toString() : QString();
        } else {
            try {
                k.v = f->coerce(raw);
            } catch (const Error&) {
                k.impossible = true;
            }
        }
        prepared.push_back(std::move(k));
    }
    auto matches = [&](const Values& row) {
        for (const Key& k : prepared) {
            // Calculated fields have no value in the records, so a key on one finds nothing.
            if (k.impossible || !k.stored) return false;
            const QVariant& c = row[size_t(k.slot)];
            if (k.text) {
                // An empty search text matches a cell without a value. With partialKey it matches
                // any cell, since an empty text is a prefix of every text.
                if (k.s.isEmpty()) {
                    if (c.isValid() && !options.partialKey) return false;
                    continue;
                }
                if (!c.isValid()) return false;
                // Reads the text in place to save a copy per row. This needs a text field's valid
                // value to be a QString inside the QVariant, which is why rows enter only in
                // storage form.
                const QString& cell = *static_cast<const QString*>(c.constData());
                if (options.partialKey ? !cell.startsWith(k.s, cs) : cell.compare(k.s, cs) != 0) return false;
            } else {
                // Two missing values match each other; a missing and a present one do not.
                if (c.isValid() != k.v.isValid()) return false;
                if (c.isValid() && !(c == k.v)) return false;
            }
        }
        return true;
    };
    int found = -1;
    for (size_t i = 0; i < d->records.size() && found < 0; ++i)
        if (matches(d->records[i].values)) found = int(i);
    // Found on the current record: the cursor does not move, so no scroll events.
    if (found >= 0 && found == d->cur) {
        d->bof = d->eof = false;
        return true;
    }
    d->fire(beforeScroll);
    // A failed search has fired beforeScroll but not afterScroll, and leaves the cursor where it
    // was.
    if (found < 0) return false;
    d->cur = found;
    d->bof = d->eof = false;
    d->calcFields();
    dataEvent(DataEvent::DataSetChange);
    d->fire(afterScroll);
    return true;
}

Bookmark ClientDataSet::bookmark() const {
    // The bookmark is the record's id, so it stays good while other rows come and go, and ends
    // when its own row is removed or the dataset is reloaded.
    return d->currentId();
}

bool ClientDataSet::bookmarkValid(Bookmark b) const {
    return b > 0 && d->indexOfId(b) >= 0;
}

void ClientDataSet::gotoBookmark(Bookmark b) {
    d->checkActive();
    checkBrowseMode();
    const int i = b > 0 ? d->indexOfId(b) : -1;
    if (i < 0) throw Error(QStringLiteral("No se encontró el registro"));
    d->fire(beforeScroll);
    d->cur = i;
    d->bof = d->eof = false;
    d->calcFields();
    dataEvent(DataEvent::DataSetChange);
    d->fire(afterScroll);
}

// ---- editing

void ClientDataSet::append() {
    beginInsert(true);
}

void ClientDataSet::insert() {
    beginInsert(false);
}

void ClientDataSet::beginInsert(bool atEnd) {
    d->checkActive();
    checkBrowseMode();
    d->fire(beforeInsert);
    d->fire(beforeScroll);
    // append() goes after the last row and insert() before the current one, or to 0 when there is
    // none. Only the target is noted: cur keeps its row until post(), so a cancel returns to it.
    d->insertPos = atEnd ? int(d->records.size()) : std::max(d->cur, 0);
    d->buffer = Values(d->storedCount);
    d->useBuffer = true;
    d->modified = false;
    d->setState(DataSetState::Insert);
    // A failing handler must not leave a half-made insert open, so the buffer and the state go
    // back before the exception continues.
    try {
        d->calcFields();
        d->fire(onNewRecord);
    } catch (...) {
        d->discardBuffer();
        d->setState(DataSetState::Browse);
        d->calcFieldsQuietly();
        dataEvent(DataEvent::DataSetChange);
        throw;
    }
    // Defaults set by onNewRecord do not count as changes, so checkBrowseMode() cancels a new row
    // nobody touched instead of posting it.
    d->modified = false;
    dataEvent(DataEvent::DataSetChange);
    d->fire(afterInsert);
    d->fire(afterScroll);
}

void ClientDataSet::sendPendingApply() {
    // A change handed out to the server must reach it before its row changes again: an empty
    // batch sends what a server holds back.
    if (d->applyPending && m_remoteServer) m_remoteServer->applyBatch({});
}

void ClientDataSet::edit() {
    d->checkActive();
    if (d->editing()) return;
    // Has to run before the row is copied into the buffer, since the server's answer may still
    // alter the row or remove it.
    sendPendingApply();
    if (d->records.empty()) {
        insert();
        return;
    }
    checkBrowseMode();
    d->fire(beforeEdit);
    // The record keeps its posted values until post(), so cancelling needs no more than dropping
    // this copy.
    d->buffer = d->records[size_t(d->cur)].values;
    d->useBuffer = true;
    d->modified = false;
    d->setState(DataSetState::Edit);
    try {
        d->calcFields();
    } catch (...) {
        d->discardBuffer();
        d->setState(DataSetState::Browse);
        throw;
    }
    dataEvent(DataEvent::RecordChange);
    d->fire(afterEdit);
}

void ClientDataSet::post() {
    d->checkActive();
    if (!d->editing()) throw Error(notEditingText());
    // Lets the controls write what they still show into the buffer. Doing so can end the edit,
    // hence the second test of the state.
    dataEvent(DataEvent::UpdateRecord);
    if (!d->editing()) throw Error(notEditingText());
    dataEvent(DataEvent::CheckBrowseMode);
    d->fire(beforePost);
    if (!d->editing()) return; // the handler posted or cancelled the record itself
    // A throw here, or in beforePost, leaves the edit open with its buffer intact, so the missing
    // value can be filled in and the record posted again. Required fields that are read-only are
    // not checked.
    for (const auto& f : m_fields) {
        if (f->kind() != FieldKind::Data || !f->required() || f->readOnly()) continue;
        if (!d->buffer[size_t(f->m_slot)].isValid())
            throw Error(QStringLiteral("El campo '%1' debe tener un valor").arg(f->displayLabel()));
    }
    if (m_state == DataSetState::Insert) {
        Record r;
        r.values = std::move(d->buffer);
        r.id = d->nextId++;
        // With logging off the row counts as if it came from the server: it stays out of the delta
        // and cannot be undone.
        if (m_logChanges) {
            r.status = RowStatus::Inserted;
            r.logSeq = d->nextSeq++;
        }
        // Event handlers can change the number of rows between the start of the insert and this
        // point, so the place is limited to the current end.
        const size_t pos = std::min(size_t(d->insertPos), d->records.size());
        d->records.insert(d->records.begin() + qsizetype(pos), std::move(r));
        d->cur = int(pos);
    } else {
        Record& r = d->records[size_t(d->cur)];
        // The original is kept on the first change only, and a row inserted here has none. For a
        // value going 5, 7, 9 the delta says 5 to 9 under the first log number; posting 5 again
        // makes normalize() take the row out of the log.
        if (m_logChanges && r.status == RowStatus::Unmodified) {
            if (r.values != d->buffer) {
                r.original = std::make_unique<Values>(std::move(r.values));
                r.status = RowStatus::Modified;
                r.logSeq = d->nextSeq++;
            }
        }
        r.values = std::move(d->buffer);
        d->normalize(r);
    }
    d->discardBuffer();
    d->bof = d->eof = false;
    d->setState(DataSetState::Browse);
    d->calcFields();
    dataEvent(DataEvent::DataSetChange);
    d->fire(afterPost);
}

void ClientDataSet::cancel() {
    // Harmless when nothing is being edited, so callers need not test first. A cancelled insert
    // returns to the row that was current, because cur never moved.
    if (!active() || !d->editing()) return;
    dataEvent(DataEvent::CheckBrowseMode);
    d->fire(beforeCancel);
    d->discardBuffer();
    d->setState(DataSetState::Browse);
    d->calcFields();
    dataEvent(DataEvent::DataSetChange);
    d->fire(afterCancel);
}

void ClientDataSet::deleteRecord() {
    d->checkActive();
    // The new row is not in the records yet, so cancelling the insert is the whole delete.
    if (m_state == DataSetState::Insert) {
        cancel();
        return;
    }
    if (d->records.empty()) throw Error(QStringLiteral("No se puede realizar esta operación con el conjunto de datos vacío"));
    sendPendingApply();
    dataEvent(DataEvent::CheckBrowseMode);
    d->fire(beforeDelete);
    d->fire(beforeScroll);
    if (d->editing()) {
        d->discardBuffer();
        d->setState(DataSetState::Browse);
    }
    internalDelete();
    // After the erase cur already points at the row that followed, and this confirms it, or sets
    // -1 when the last row is gone.
    d->restoreCurrent(d->currentId());
    d->bof = d->eof = d->records.empty();
    d->calcFields();
    dataEvent(DataEvent::DataSetChange);
    d->fire(afterDelete);
    d->fire(afterScroll);
}

void ClientDataSet::internalDelete() {
    if (d->cur < 0 || d->cur >= int(d->records.size())) return;
    Record& r = d->records[size_t(d->cur)];
    // A row inserted here and never applied disappears without a log entry. For a modified row the
    // original values are logged, since those are what the server holds, and the modification is
    // replaced by a single delete.
    if (m_logChanges && r.status != RowStatus::Inserted) {
        DeletedRecord dr;
        dr.original = r.status == RowStatus::Modified ? std::move(*r.original) : std::move(r.values);
        dr.id = r.id;
        dr.logSeq = d->nextSeq++;
        dr.position = d->cur;
        d->deleted.push_back(std::move(dr));
    }
    d->records.erase(d->records.begin() + d->cur);
    // The cursor stays on the row that moved up into the gap; after deleting the last row it steps
    // back one, to -1 when none is left.
    if (d->cur >= int(d->records.size())) d->cur = int(d->records.size()) - 1;
}

void ClientDataSet::appendRecord(const QVariantList& values) {
    append();
    qsizetype i = 0;
    for (const auto& f : m_fields) {
        // Each field takes up one place in values, but only data fields use theirs. With data
        // fields A and C around a calculated B, the values 1, 2, 3 set A to 1 and C to 3 and
        // ignore the 2. Surplus values are dropped, and missing ones leave what onNewRecord set.
        if (i >= values.size()) break;
        if (f->kind() == FieldKind::Data) f->setValue(values[i]);
        ++i;
    }
    post();
}

// Appends rows that repeat the model except in the given columns, which fill() supplies one row at
// a time. It does not go through beginInsert() and post(), so the insert, scroll and post handlers
// do not run, and the controls are told once at the end.
void ClientDataSet::appendCopies(int model, const std::vector<Field*>& columns, int count,
                                 const std::function<void(int, QVariant*)>& fill) {
    d->checkActive();
    checkBrowseMode();
    if (count <= 0) return;
    if (model < 0 || model >= int(d->records.size())) throw Error(QStringLiteral("No se encontró el registro"));
    for (const Field* f : columns) {
        if (!f || f->dataSet() != this)
            throw Error(QStringLiteral("No se encontró el campo '%1'").arg(f ? f->fieldName() : QString()));
        if (!f->m_stored || f->m_slot < 0 || f->readOnly())
            throw Error(QStringLiteral("El campo '%1' no se puede modificar").arg(f->fieldName()));
    }
    // Shared with the model, so the copies start from values that stay put while records grow.
    const Values base = d->records[size_t(model)].values;
    // Post's check of a required value: the fields not set here keep the model's, checked once.
    std::vector<int> columnAt(size_t(d->storedCount), -1); // per slot: its index in columns, or -1
    // Marks the fields that get a value of their own in each row, which the check below leaves to
    // the loop.
    for (size_t k = 0; k < columns.size(); ++k) columnAt[size_t(columns[k]->m_slot)] = int(k);
    for (const auto& f : m_fields) {
        if (f->kind() != FieldKind::Data || !f->required() || f->readOnly() || columnAt[size_t(f->m_slot)] >= 0) continue;
        if (!base[f->m_slot].isValid())
            throw Error(QStringLiteral("El campo '%1' debe tener un valor").arg(f->displayLabel()));
    }
    std::vector<QVariant> cells(columns.size());
    d->records.reserve(d->records.size() + size_t(count));
    // The cursor and the controls follow the records appended, also when a row fails.
    const size_t before = d->records.size();
    auto finish = [&](bool quietly) {
        // With no row appended the cursor and the controls stay untouched, as when the first row
        // already fails.
        if (d->records.size() == before) return;
        d->cur = int(d->records.size()) - 1;
        d->bof = d->eof = false;
        if (quietly)
            d->calcFieldsQuietly();
        else
            d->calcFields();
        dataEvent(DataEvent::DataSetChange);
    };
    try {
        for (int row = 0; row < count; ++row) {
            // A cell that fill() leaves alone ends up empty, not with the model's value. It also
            // clears what the previous row moved out of.
            for (QVariant& c : cells) c = QVariant();
            fill(row, cells.data());
            for (size_t k = 0; k < columns.size(); ++k) {
                const Field& f = *columns[k];
                QVariant& v = cells[k];
                // The row's values are converted and checked before its record is made, so a
                // refused row uses up no id or log number. The rows appended before it stay.
                if (!f.isStoredForm(v)) v = f.coerce(v);
                if (f.kind() == FieldKind::Data && f.required() && !v.isValid())
                    throw Error(QStringLiteral("El campo '%1' debe tener un valor").arg(f.displayLabel()));
            }
            // The model's values copied in one pass, the own ones moved in over them.
            Record r;
            r.values = base;
            QVariant* out = r.values.data(); // detaches
            for (size_t k = 0; k < columns.size(); ++k) out[columns[k]->m_slot] = std::move(cells[k]);
            r.id = d->nextId++;
            if (m_logChanges) {
                r.status = RowStatus::Inserted;
                r.logSeq = d->nextSeq++;
            }
            d->records.push_back(std::move(r));
        }
    } catch (...) {
        finish(true);
        throw;
    }
    finish(false);
}

void ClientDataSet::checkBrowseMode() {
    d->checkActive();
    dataEvent(DataEvent::CheckBrowseMode);
    if (!d->editing()) return;
    // The controls may still hold typed text. Writing it to the buffer can set modified, so the
    // choice between post and cancel has to come after this event.
    dataEvent(DataEvent::UpdateRecord);
    if (!d->editing()) return;
    if (d->modified)
        post();
    else
        cancel();
}

bool ClientDataSet::modified() const {
    return d->modified;
}

// ---- controls

void ClientDataSet::disableControls() {
    // Calls nest. Only the outermost one notes the state, so that the last enableControls() can
    // tell whether it changed meanwhile.
    if (m_disableCount++ == 0) d->disableState = m_state;
}

void ClientDataSet::enableControls() {
    // An enable without a matching disable is ignored. Events sent while disabled are dropped, not
    // queued; one full refresh makes up for them, provided the dataset was open both before and
    // after.
    if (m_disableCount == 0) return;
    if (--m_disableCount > 0) return;
    if (d->disableState != m_state) dataEvent(DataEvent::UpdateState);
    if (d->disableState != DataSetState::Inactive && m_state != DataSetState::Inactive)
        dataEvent(DataEvent::DataSetChange);
}

void ClientDataSet::attachDataSource(DataSource* ds) {
    // A source is listed once, so that it gets an event only once.
    if (ds && !m_dataSources.contains(ds)) m_dataSources.append(ds);
}

void ClientDataSet::detachDataSource(DataSource* ds) {
    m_dataSources.removeAll(ds);
}

void ClientDataSet::dataEvent(DataEvent event, Field* field) {
    if (m_dataSources.isEmpty() || m_disableCount > 0) return;
    // A source may attach or detach others while it handles the event. The loop runs over a copy,
    // and the contains() test skips those detached meanwhile, whose pointers may no longer be
    // valid.
    const QList<DataSource*> sources = m_dataSources;
    for (DataSource* ds : sources)
        if (m_dataSources.contains(ds)) ds->notify(event, field);
}

// ---- change log

int ClientDataSet::changeCount() const {
    // Counts rows, not edits: three posts to one row are one change, and a row inserted and then
    // deleted is none.
    int n = int(d->deleted.size());
    for (const Record& r : d->records)
        n += r.status != RowStatus::Unmodified;
    return n;
}

void ClientDataSet::cancelUpdates() {
    sendPendingApply(); // what was handed out is no longer this dataset's to undo
    if (!active()) return;
    // An open edit goes first, because its buffer belongs to a row that may be about to change or
    // disappear.
    cancel();
    const qint64 id = d->currentId();
    auto entries = d->logEntries();
    std::reverse(entries.begin(), entries.end()); // deleted rows go back in reverse order
    for (const auto& e : entries)
        d->revert(e);
    d->restoreCurrent(id);
    d->bof = d->eof = d->records.empty();
    d->calcFields();
    dataEvent(DataEvent::DataSetChange);
}

void ClientDataSet::mergeChangeLog() {
    // Takes the present rows as the baseline without asking the server. Nothing can be undone or
    // applied afterwards until there are new changes.
    for (Record& r : d->records) {
        r.status = RowStatus::Unmodified;
        r.original.reset();
        r.logSeq = 0;
    }
    d->deleted.clear();
}

Delta ClientDataSet::delta() const {
    // A view of the log as it stands: an open edit is not posted and so not included, and nothing
    // is marked as pending.
    Delta out;
    out.fields = d->dataDefs();
    for (const auto& e : d->logEntries())
        out.rows.append(d->deltaRow(e));
    return out;
}

int ClientDataSet::applyUpdates(int maxErrors) {
    sendPendingApply();
    // Runs begin, send and finish in one go. If the call throws, the log is left as it was and the
    // changes can be applied again. The result is the number of errors; 0 also means there was
    // nothing to send.
    std::optional<WriteStep> step = beginApply(maxErrors);
    if (!step) return 0;
    ApplyResult result;
    try {
        result = m_remoteServer->applyUpdates(step->provider, step->commandText, step->params, step->delta,
                                              step->maxErrors);
    } catch (...) {
        abandonApply();
        throw;
    }
    return finishApply(result);
}

std::optional<WriteStep> ClientDataSet::beginApply(int maxErrors) {
    d->checkActive();
    // Posts an open edit first, so its values belong to this delta. A caller that gets a step must
    // end with finishApply() or abandonApply(); until then another beginApply() throws.
    checkBrowseMode();
    if (d->applyPending) throw Error(QStringLiteral("Los cambios de %1 ya se están aplicando").arg(objectName()));
    auto entries = d->logEntries();
    if (entries.empty()) return std::nullopt;
    if (!m_remoteServer) throw Error(QStringLiteral("Falta el servidor remoto"));
    Delta dl;
    dl.fields = d->dataDefs();
    dl.rows.reserve(qsizetype(entries.size()));
    for (const auto& e : entries)
        dl.rows.append(d->deltaRow(e));
    // Entries and delta rows have the same order, so the row number in a server error is also an
    // index into this list.
    d->pendingEntries = std::move(entries);
    d->pendingFields = dl.fields;
    d->applyPending = true;
    return WriteStep::apply(m_providerName, m_commandText, m_params, std::move(dl), maxErrors);
}

void ClientDataSet::abandonApply() {
    // Forgets only that the changes were handed out. The log keeps them, so a later apply sends
    // them again.
    d->pendingEntries.clear();
    d->pendingFields.clear();
    d->applyPending = false;
}

bool ClientDataSet::applyPending() const { return d->applyPending; }

int ClientDataSet::finishApply(const ApplyResult& result) {
    if (!d->applyPending) return 0;
    // The rows were closed while the answer was on its way, so there is nothing left to merge it
    // into.
    if (!active()) {
        abandonApply();
        return 0;
    }
    const std::vector<Impl::LogEntry> entries = std::move(d->pendingEntries);
    struct Fields {
        FieldDefs fields;
    } dl{std::move(d->pendingFields)};
    // The pending mark is cleared before any handler runs, so a handler that edits this dataset
    // does not trigger another send.
    abandonApply();

    const qint64 currentId = d->currentId();
    // Runs on each way out from here, including Abort and an exception from a handler. It puts the
    // cursor back by id, since merging and reverting can shift rows, but leaves an edit opened by
    // a handler alone.
    struct Resync {
        ClientDataSet* q;
        qint64 id;
        ~Resync() {
            if (q->d->editing()) return;
            q->d->restoreCurrent(id);
            q->d->calcFieldsQuietly();
            q->dataEvent(DataEvent::DataSetChange);
        }
    } resync{this, currentId};

    std::vector<bool> failed(entries.size(), false);
    for (const ApplyError& e : result.errors)
        if (e.row >= 0 && size_t(e.row) < entries.size()) failed[size_t(e.row)] = true;
    // When the server did not commit, no row is merged and the whole log stays for another try.
    // Merging comes before the handlers, so they see only the refused rows as changes.
    if (result.committed)
        for (size_t i = 0; i < entries.size(); ++i)
            if (!failed[i]) d->merge(entries[i]);

    if (onReconcileError) {
        for (const ApplyError& e : result.errors) {
            if (e.row < 0 || size_t(e.row) >= entries.size()) continue;
            const Impl::LogEntry& entry = entries[size_t(e.row)];
            const int ri = d->recordIndexOf(entry);
            const int di = d->deletedIndexOf(entry);
            // A handler called for an earlier error may have removed this change already.
            if (ri < 0 && di < 0) continue;
            const DeltaRow row = d->deltaRow(entry);

            // The failed row, alone, in a dataset of the delta's fields.
            ClientDataSet rds;
            rds.setObjectName(objectName());
            rds.m_fieldDefs = dl.fields;
            rds.createDataSet();
            {
                // The copy gets the status and original values of the refused row, so the handler
                // can read both old and new values from it. A deleted row is shown with its old
                // values.
                Record r;
                r.values.reserve(size_t(rds.d->storedCount));
                const QVariantList& shown = row.kind == UpdateKind::Delete ? row.oldValues : row.newValues;
                for (const QVariant& v : shown)
                    r.values.push_back(v);
                if (row.kind == UpdateKind::Modify) {
                    r.original = std::make_unique<Values>();
                    for (const QVariant& v : row.oldValues)
                        r.original->push_back(v);
                    r.status = RowStatus::Modified;
                } else if (row.kind == UpdateKind::Insert) {
                    r.status = RowStatus::Inserted;
                }
                r.logSeq = 1;
                r.id = rds.d->nextId++;
                rds.d->records.push_back(std::move(r));
                rds.d->resetPosition();
            }
            ReconcileAction action = ReconcileAction::Skip;
            onReconcileError(rds, ReconcileError{e.message, e.serverRow}, row.kind, action);
            // A correction typed into the copy sits in its buffer until posted, and Correct below
            // reads the record.
            if (rds.d->editing()) rds.post();

            // The server's row is usable only with one value per data field; otherwise Merge does
            // nothing and Refresh only undoes the change.
            const bool serverRowValid = e.serverRow.size() == dl.fields.size();
            // Looked up again because the handler may have changed this dataset.
            const int ri2 = d->recordIndexOf(entry);
            switch (action) {
            case ReconcileAction::Skip:
                break;
            case ReconcileAction::Abort:
                // The remaining errors are not shown to the handler. Rows merged above stay
                // merged, and the rest remain in the log.
                return int(result.errors.size());
            case ReconcileAction::Merge:
                if (!serverRowValid) break;
                if (ri2 >= 0) {
                    Record& r = d->records[size_t(ri2)];
                    if (r.status == RowStatus::Modified) {
                        for (size_t j = 0; j < d->dataSlots.size(); ++j) {
                            const size_t s = size_t(d->dataSlots[j]);
                            const QVariant& sv = e.serverRow[qsizetype(j)];
                            // Keeps the user's changes on top of the server's row. With originals
                            // A=1, B=2, the user's A=5 and a server row of 1, 9, the row becomes
                            // 5, 9 with originals 1, 9, so the next apply sends A alone as
                            // changed.
                            if (!row.changed.value(qsizetype(j))) r.values[s] = sv;
                            (*r.original)[s] = sv;
                        }
                        d->normalize(r);
                    }
                } else if (const int di2 = d->deletedIndexOf(entry); di2 >= 0) {
                    // The delete stays in the log, now with the server's present values as its old
                    // ones.
                    for (size_t j = 0; j < d->dataSlots.size(); ++j)
                        d->deleted[size_t(di2)].original[size_t(d->dataSlots[j])] = e.serverRow[qsizetype(j)];
                }
                break;
            case ReconcileAction::Correct:
                if (ri2 >= 0 && !rds.d->records.empty()) {
                    Record& r = d->records[size_t(ri2)];
                    const Values& fixed = rds.d->records.front().values;
                    // The row takes the corrected values and stays in the log for the next apply,
                    // unless they equal the original ones.
                    for (size_t j = 0; j < d->dataSlots.size() && j < size_t(fixed.size()); ++j)
                        r.values[size_t(d->dataSlots[j])] = fixed[j];
                    d->normalize(r);
                }
                break;
            case ReconcileAction::Cancel:
                d->revert(entry);
                break;
            case ReconcileAction::Refresh: {
                const bool wasInsert = row.kind == UpdateKind::Insert;
                // Reverting an insert would erase the row, so when the server sent its own version
                // the row is kept as unmodified instead. A modified or deleted row is first
                // reverted; a deleted one returns under its old id, which is how it is found below
                // to receive the server's values.
                if (wasInsert && serverRowValid && ri2 >= 0)
                    d->merge(entry);
                else
                    d->revert(entry);
                if (serverRowValid) {
                    const int i = d->indexOfId(entry.id);
                    if (i >= 0) {
                        Record& r = d->records[size_t(i)];
                        for (size_t j = 0; j < d->dataSlots.size(); ++j)
                            r.values[size_t(d->dataSlots[j])] = e.serverRow[qsizetype(j)];
                    }
                }
                break;
            }
            }
        }
    }
    return int(result.errors.size());
}

// ---- data and images

DataPacket ClientDataSet::data() const {
    DataPacket p;
    // Carries the stored values without their change status, so a dataset filled from this packet
    // starts with an empty log. An edit not yet posted is not included.
    p.fields = d->storedDefs();
    p.rows.reserve(qsizetype(d->records.size()));
    for (const Record& r : d->records)
        p.rows.append(r.values);
    return p;
}

void ClientDataSet::setData(const DataPacket& packet) {
    RecordSet rs;
    rs.fields = packet.fields;
    // Convert through temporary fields so values get their storage types.
    std::vector<std::unique_ptr<Field>> conv;
    for (qsizetype i = 0; i < packet.fields.size(); ++i)
        conv.push_back(std::make_unique<Field>(this, packet.fields[i], int(i)));
    for (qsizetype r = 0; r < packet.rows.size(); ++r) {
        const QVariantList& row = packet.rows[r];
        if (row.size() != packet.fields.size())
            throw Error(QStringLiteral("Paquete de datos no válido: la fila %1 tiene %2 valores para %3 campos")
                            .arg(r + 1)
                            .arg(row.size())
                            .arg(packet.fields.size()));
        Record rec;
        rec.values = storedRow(row, [&](qsizetype c) -> const Field& { return *conv[size_t(c)]; });
        rs.records.push_back(std::move(rec));
    }
    d->openWith(std::move(rs));
}

void ClientDataSet::emptyDataSet() {
    d->checkActive();
    // The rows are dropped without being logged as deletes, so a later apply does not remove them
    // on the server.
    cancel();
    d->records.clear();
    d->deleted.clear();
    d->resetPosition();
    d->calcFields();
    dataEvent(DataEvent::DataSetChange);
}

QByteArray ClientDataSet::saveToBytes() const {
    d->checkActive();
    // Saves the deleted rows and the change status along with the data, so pending changes are
    // still there after loading. An open edit is not part of it.
    return DataImage::save(d->storedDefs(), d->records, d->deleted);
}

void ClientDataSet::loadFromBytes(const QByteArray& b) {
    d->openWith(DataImage::load(b));
}

QByteArray ClientDataSet::saveToXml() const {
    d->checkActive();
    return XmlDataPacket::save(d->storedDefs(), d->records, d->deleted);
}

void ClientDataSet::loadFromXml(const QByteArray& xml) {
    d->openWith(XmlDataPacket::load(xml));
}

void ClientDataSet::saveToFile(const QString& path, bool xml) const {
    const QByteArray bytes = xml ? saveToXml() : saveToBytes();
    // The text goes to a temporary file that replaces the target only on commit, so a failed write
    // leaves the existing file as it was.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        throw Error(QStringLiteral("No se puede escribir el archivo '%1': %2").arg(path, f.errorString()));
}

void ClientDataSet::loadFromFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("No se puede abrir el archivo '%1': %2").arg(path, f.errorString()));
    const QByteArray bytes = f.readAll();
    // The content decides the format, not the file's extension; whatever is not recognised as an
    // image is read as XML.
    if (DataImage::isImage(bytes))
        loadFromBytes(bytes);
    else
        loadFromXml(bytes);
}

void ClientDataSet::beginLoad() {
    d->loading = true;
}

void ClientDataSet::endLoad() {
    // The flag is cleared first, so loaded() already sees the dataset as no longer loading. It is
    // a plain flag, not a count: with nested calls the first endLoad() ends the loading.
    d->loading = false;
    loaded();
}

bool ClientDataSet::isLoading() const {
    return d->loading;
}

} // namespace kv
