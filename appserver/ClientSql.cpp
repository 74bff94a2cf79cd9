#include "appserver/ClientSql.h"

#include "appserver/Schema.h"
#include "appserver/SqlText.h"
#include "platform/text/Error.h"

#include <QStringList>

namespace kv::server {
namespace {

const QStringList kSecret = {QStringLiteral("GN_UCLAV"), QStringLiteral("KV_SESION"), QStringLiteral("KV_PETIC")};
const QStringList kGrantTables = {QStringLiteral("GN_UCLAV"), QStringLiteral("GN_USUAR"), QStringLiteral("GN_UEMPR"),
                                  QStringLiteral("GN_UGAPI"), QStringLiteral("GN_SESIO"), QStringLiteral("KV_SESION"),
                                  QStringLiteral("KV_PETIC"),
                                  QString::fromLatin1(kSchemaVersionTable)};

void checkOneStatement(const QString& sql) {
    const ParsedSql p = parseSql(sql);
    if (p.statementCount == 0) throw DatabaseError(QStringLiteral("La sentencia SQL está vacía"));
    if (p.statementCount > 1)
        throw DatabaseError(QStringLiteral("Solo se permite una sentencia SQL por llamada"));
}

QString firstWord(const QStringList& words) { return words.isEmpty() ? QString() : words.first(); }

} // namespace

void checkClientQuery(const QString& sql) {
    checkOneStatement(sql);
    const QStringList words = wordsOf(sql);
    const QString first = firstWord(words);
    if (first != QLatin1String("SELECT") && first != QLatin1String("WITH") && first != QLatin1String("VALUES"))
        throw DatabaseError(QStringLiteral("Solo se permiten consultas (SELECT) al abrir un conjunto de datos"));
    for (const QString& w : words)
        if (kSecret.contains(w)) throw DatabaseError(QStringLiteral("La tabla %1 no es accesible").arg(w));
}

void checkClientCommand(const QString& sql) {
    checkOneStatement(sql);
    const QStringList words = wordsOf(sql);
    const QString first = firstWord(words);
    static const QStringList allowed = {QStringLiteral("INSERT"), QStringLiteral("UPDATE"), QStringLiteral("DELETE"),
                                        QStringLiteral("SELECT"), QStringLiteral("WITH")};
    if (!allowed.contains(first))
        throw DatabaseError(QStringLiteral("Solo se permiten sentencias INSERT, UPDATE, DELETE o SELECT"));
    for (const QString& w : words)
        if (kGrantTables.contains(w))
            throw DatabaseError(QStringLiteral("La tabla %1 solo se modifica con la administración del servidor").arg(w));
}

void checkWritableTable(const QString& table) {
    if (kGrantTables.contains(table.toUpper()))
        throw DatabaseError(QStringLiteral("La tabla %1 solo se modifica con la administración del servidor").arg(table));
}

} // namespace kv::server
