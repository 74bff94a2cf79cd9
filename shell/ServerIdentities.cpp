/*
 * Keeps a fixed table that pairs class ids with program ids and searches it from the top in either
 * direction, so an unknown key gives an empty value. The text helpers work on ids outside the
 * table too.
 */
#include "shell/ServerIdentities.h"

#include "platform/text/Error.h"

#include <QRegularExpression>

namespace kv {

const QList<ServerIdentity>& knownServerIdentities() {
    static const QList<ServerIdentity> table = {
        {QUuid::fromString(QStringLiteral("{B2026824-899A-4943-9191-142A38FD3002}")),
         QStringLiteral("KVelorim.KVelorimDmr")},
        {QUuid::fromString(QStringLiteral("{C6813A22-9651-4318-8E2A-641F26B2FDBA}")),
         QStringLiteral("KVelorimBD.KVelorim")},
    };
    return table;
}

QString programIdFromClassId(const QUuid& classId) {
    for (const auto& s : knownServerIdentities())
        if (s.classId == classId) return s.programId;
    return {};
}

QUuid classIdFromProgramId(const QString& programId) {
    for (const auto& s : knownServerIdentities())
        if (s.programId.compare(programId, Qt::CaseInsensitive) == 0) return s.classId;
    return {};
}

// The last eight bytes are not compared: {00000000-0000-0000-0100-000000000000} counts as null.
bool guidIsNull(const QUuid& id) {
    return id.data1 == 0 && id.data2 == 0 && id.data3 == 0;
}

QString guidText(const QUuid& id) {
    if (guidIsNull(id)) return {};
    return id.toString(QUuid::WithBraces).toUpper();
}

QUuid parseGuid(const QString& text) {
    // QUuid::fromString also takes text without braces and answers bad text with a null id, so
    // this pattern is what enforces the braces and raises the error.
    static const QRegularExpression re(QStringLiteral(
        "^\\{[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\}$"));
    if (!re.match(text).hasMatch()) throw Error(QStringLiteral("'%1' is not a valid GUID value").arg(text));
    return QUuid::fromString(text);
}

} // namespace kv
