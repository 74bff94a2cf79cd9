#pragma once
// QVariant and the data types of kv::AppServer to and from their wire form. Every value
// comes back with the type it went with (a QDate stays a date, a typed null keeps its type);
// a value of a type the wire does not carry, and a malformed message, are refused with
// kv::Error and a text that says what was wrong.

#include "kvelorim/appserver/v1/appserver.pb.h"
#include "platform/data/AppServer.h"
#include "platform/data/DataTypes.h"

#include <QVariant>
#include <functional>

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
// each (a larger single row goes alone); the fields come in the first chunk. The sink takes
// each chunk and an upper bound of its size.
void packetChunks(const DataPacket& p, qsizetype maxChunkBytes,
                  const std::function<void(const pb::PacketChunk&, qsizetype)>& sink);

// Appends a chunk to a packet; a row whose width differs from the fields is refused.
void appendChunk(const pb::PacketChunk& chunk, DataPacket& p);

// A batch of writes in chunks of about `maxChunkBytes` each; the first carries `requestId`.
std::vector<pb::BatchChunk> batchChunks(const QList<WriteStep>& steps, const std::string& requestId,
                                        size_t maxChunkBytes = 1024 * 1024);
// Adds a chunk's steps and rows to `steps`; rows without an apply step to follow are refused.
void appendBatchChunk(const pb::BatchChunk& chunk, QList<WriteStep>& steps);

void toWire(const QList<WriteStepResult>& results, pb::BatchReply* out);
QList<WriteStepResult> fromWire(const pb::BatchReply& reply);

QVariantList rowFromWire(const google::protobuf::RepeatedPtrField<pb::Value>& values);

} // namespace kv::net
