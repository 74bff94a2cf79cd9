#pragma once
// QVariant and the data types of kv::AppServer to and from their wire form. Every value
// comes back with the type it went with (a QDate stays a date, a typed null keeps its type);
// a value of a type the wire does not carry, and a malformed message, are refused with
// kv::Error and a text that says what was wrong.

#include "kvelorim/appserver/v1/appserver.pb.h"
#include "platform/data/DataTypes.h"

#include <QVariant>

namespace kv::net {

namespace pb = ::kvelorim::appserver::v1;

void toWire(const QVariant& v, pb::Value* out);
QVariant fromWire(const pb::Value& v);

void toWire(const QVariantList& list, pb::ValueList* out);
QVariantList fromWire(const pb::ValueList& list);

void toWire(const FieldDef& f, pb::FieldDef* out);
FieldDef fromWire(const pb::FieldDef& f);

void toWire(const Params& params, google::protobuf::RepeatedPtrField<pb::Param>* out);
Params fromWire(const google::protobuf::RepeatedPtrField<pb::Param>& params);

void toWire(const DeltaRow& row, pb::DeltaRow* out);
DeltaRow fromWire(const pb::DeltaRow& row, qsizetype fieldCount);

void toWire(const ApplyResult& r, pb::ApplyResult* out);
ApplyResult fromWire(const pb::ApplyResult& r);

// Rows and field definitions of a packet, in chunks of at most `maxChunkBytes` encoded bytes
// each (a larger single row goes alone); the fields come in the first chunk.
template <typename Sink> void packetChunks(const DataPacket& p, qsizetype maxChunkBytes, Sink&& sink);

// Appends a chunk to a packet; a row whose width differs from the fields is refused.
void appendChunk(const pb::PacketChunk& chunk, DataPacket& p);

QVariantList rowFromWire(const google::protobuf::RepeatedPtrField<pb::Value>& values);

template <typename Sink> void packetChunks(const DataPacket& p, qsizetype maxChunkBytes, Sink&& sink) {
    pb::PacketChunk chunk;
    for (const FieldDef& f : p.fields) toWire(f, chunk.add_fields());
    qsizetype bytes = qsizetype(chunk.ByteSizeLong());
    for (const QVariantList& row : p.rows) {
        pb::Row r;
        for (const QVariant& v : row) toWire(v, r.add_values());
        const qsizetype size = qsizetype(r.ByteSizeLong()) + 8;
        if (chunk.rows_size() > 0 && bytes + size > maxChunkBytes) {
            sink(chunk);
            chunk.Clear();
            bytes = 0;
        }
        *chunk.add_rows() = std::move(r);
        bytes += size;
    }
    sink(chunk);
}

} // namespace kv::net
