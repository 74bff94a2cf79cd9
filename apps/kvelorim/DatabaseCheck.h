#pragma once
// What a command may open: a KVelorim database, never another program's file. db init may
// create one (in a missing or empty file), demo may replace only a database that demo made.

#include <QString>

namespace kvcli {

enum class DatabaseUse {
    Existing, // every command that works on a database it expects to find
    Init,     // db init: creates or upgrades
    Demo,     // demo: creates, or replaces one of its own with --force
};

// Throws ConfigError naming the file when the SQLite database of `server` is missing, empty,
// not SQLite, another program's, or not writable for this user; for PostgreSQL when the schema
// holds another program's tables, or (except for db init) none of KVelorim's.
void checkDatabase(const QString& server, DatabaseUse use);

// Whether the SQLite file was made by demo (it carries the demo's application id).
bool isDemoDatabase(const QString& path);
// Gives an SQLite file the demo's application id.
void markDemoDatabase(const QString& path);

} // namespace kvcli
