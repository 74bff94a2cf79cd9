#pragma once
// Internal storage of a client dataset: the rows with their change-log state. Shared by the
// dataset and by the binary image and XML packet codecs; not part of the public interface.

#include "platform/data/DataTypes.h"

#include <QVariantList>
#include <memory>
#include <vector>

namespace kv::detail {

// One value per stored field, in stored-field order. Implicitly shared, so that the rows of a
// change delta share the values of the records they come from.
using Values = QVariantList;

enum class RowStatus : quint8 { Unmodified = 0, Inserted = 1, Modified = 2 };

struct Record {
    Values values;
    std::unique_ptr<Values> original; // the server's values of a Modified row
    qint64 id = 0;                    // bookmark; unique within the dataset
    quint32 logSeq = 0;               // order in which the row entered the change log
    RowStatus status = RowStatus::Unmodified;

    Record() = default;
    Record(Record&&) noexcept = default;
    Record& operator=(Record&&) noexcept = default;
};

// A row deleted from the server's data, kept until the change log is applied or cancelled.
struct DeletedRecord {
    Values original;
    qint64 id = 0;
    quint32 logSeq = 0;
    int position = 0; // index it had when it was deleted (to put it back on cancel)
};

struct RecordSet {
    FieldDefs fields; // stored fields only (data and internal-calculated)
    std::vector<Record> records;
    std::vector<DeletedRecord> deleted;
};

} // namespace kv::detail
