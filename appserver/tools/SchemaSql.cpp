// Writes the schema's statements, from an empty database to the newest version, as an SQL file
// for one backend: the reference copy installed in share/kvelorim/schema/. `kvelorim db init`
// remains the way to create a database (it also records the version and, on PostgreSQL, the
// client role's grants and row security).
//
//   kv_schema_sql sqlite|postgresql OUTPUT
#include "appserver/Schema.h"

#include <QFile>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "Uso: kv_schema_sql sqlite|postgresql SALIDA\n");
        return 2;
    }
    const QByteArray which(argv[1]);
    if (which != "sqlite" && which != "postgresql") {
        std::fprintf(stderr, "kv_schema_sql: motor desconocido: %s\n", argv[1]);
        return 2;
    }
    using kv::server::Backend;
    using kv::server::Schema;
    const Backend backend = which == "sqlite" ? Backend::SQLite : Backend::PostgreSQL;
    QFile out(QString::fromLocal8Bit(argv[2]));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "kv_schema_sql: no se puede escribir %s\n", argv[2]);
        return 2;
    }
    const int latest = Schema::latestVersion();
    QByteArray text = "-- Esquema de KVelorim, versión " + QByteArray::number(latest) + " (" + which +
                      ").\n-- Copia de referencia: la base se crea y se actualiza con \"kvelorim db init\" y "
                      "\"kvelorim db upgrade\".\n\n";
    for (const QString& statement : Schema::instance().migration(0, latest, backend))
        text += statement.toUtf8() + ";\n\n";
    return out.write(text) == text.size() && out.flush() ? 0 : 2;
}
