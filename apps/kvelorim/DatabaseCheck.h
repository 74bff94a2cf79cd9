#pragma once
// What a command may open: a KVelorim database, never another program's file. db init may
// create one (in a missing or empty file), demo may replace only a database that demo made.

#include <QString>

namespace kvcli {

enum class DatabaseUse {
    Existing, // every command that works on a database it expects to find, at this schema version
    Init,     // db init, db upgrade: create or upgrade
    Demo,     // demo: creates, or replaces one of its own with --force
};

// Throws ConfigError naming the file when the SQLite database of `server` is missing, empty,
// not SQLite, another program's, or not writable for this user; for PostgreSQL when the schema
// holds another program's tables, or (except for db init) none of KVelorim's. For Existing, also
// when the database has an older schema version (it names "kvelorim db upgrade").
void checkDatabase(const QString& server, DatabaseUse use);

// The schema version the database of `server` records (0: none, or not reached).
int recordedSchemaVersion(const QString& server);
// Whether the SQLite file was made by demo (it carries the demo's application id).
bool isDemoDatabase(const QString& path);
// Gives an SQLite file the demo's application id.
void markDemoDatabase(const QString& path);

} // namespace kvcli
