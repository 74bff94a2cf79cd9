#pragma once
// Private state of ClientDataSet, shared by the dataset and its fields. Not public.

#include "platform/data/ClientDataSet.h"
#include "platform/data/Record.h"

namespace kv {

struct ClientDataSet::Impl {
    explicit Impl(ClientDataSet* owner) : q(owner) {}

    ClientDataSet* q;
    std::vector<detail::Record> records;
    std::vector<detail::DeletedRecord> deleted;
    int cur = -1; // index of the current record; -1 when empty
    bool bof = true;
    bool eof = true;
    bool useBuffer = false; // edit or insert in progress: fields read and write `buffer`
    detail::Values buffer;
    detail::Values calc; // values of the non-stored fields for the current record
    int insertPos = 0;
    bool modified = false;
    bool inCalc = false;
    bool hasCalc = false;
    bool loading = false;
    int storedCount = 0;
    std::vector<int> dataSlots; // record slot of every data field, in field order (the delta's columns)
    // Definitions as the fields hold them now (required and read-only may have changed).
    FieldDefs storedDefs() const;
    FieldDefs dataDefs() const;
    qint64 nextId = 1;
    quint32 nextSeq = 1;
    DataSetState disableState = DataSetState::Inactive;

    static const QVariant& nullValue() {
        static const QVariant v;
        return v;
    }

    bool editing() const { return useBuffer; }
    void fire(const Event& e) {
        if (e) e(*q);
    }
    void setState(DataSetState s);
    void checkActive() const;
    void createFields();
    void useDataDefs(const FieldDefs& defs);
    void install(detail::RecordSet&& rs);
    void resetPosition();
    void calcFields();
    void calcFieldsQuietly() noexcept;
    void discardBuffer();
    qint64 currentId() const { return cur >= 0 && cur < int(records.size()) ? records[size_t(cur)].id : 0; }
    // Index of the record with `id`; `hint` is where it was last seen, checked first, so bulk
    // passes over the change log stay linear.
    int indexOfId(qint64 id, int hint = -1) const;
    void restoreCurrent(qint64 id);
    void openWith(detail::RecordSet&& rs);

    // Change log
    struct LogEntry {
        quint32 seq;
        bool deleted;
        qint64 id;
        int hint = -1; // index in records (or deleted) when the entry was listed
    };
    std::vector<LogEntry> logEntries() const;
    DeltaRow deltaRow(const LogEntry& e) const;
    int recordIndexOf(const LogEntry& e) const;
    int deletedIndexOf(const LogEntry& e) const;
    void merge(const LogEntry& e);
    void revert(const LogEntry& e);
    void normalize(detail::Record& r);

    // The changes a beginApply handed out, until finishApply.
    std::vector<LogEntry> pendingEntries;
    FieldDefs pendingFields;
    bool applyPending = false;
};

} // namespace kv
