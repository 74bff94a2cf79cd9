#pragma once
// The application servers this module knows, by class id and program id: the lookups the
// connection makes when one of the two is set.

#include <QList>
#include <QString>
#include <QUuid>

namespace kv {

struct ServerIdentity {
    QUuid classId;
    QString programId;
};

// The network application server and the in-process local bridge.
const QList<ServerIdentity>& knownServerIdentities();

// Empty when the class id is unknown.
QString programIdFromClassId(const QUuid& classId);
// Null when the program id is unknown; program ids compare case-insensitively.
QUuid classIdFromProgramId(const QString& programId);

// A class id in registry form: braces around 8-4-4-4-12 upper-case hexadecimal digits, or
// empty when the id is null (its first three groups all zero).
QString guidText(const QUuid& id);
bool guidIsNull(const QUuid& id);
// Parses a class id; throws kv::Error "'<text>' is not a valid GUID value" when malformed.
QUuid parseGuid(const QString& text);

} // namespace kv
