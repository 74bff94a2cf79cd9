#pragma once
// Functions every SQLite connection of the server has, so that the SQL clients write (query by
// example above all) selects the same rows as on PostgreSQL:
//   upper(x), lower(x)          Unicode case mapping character by character, as PostgreSQL's
//                               upper and lower do under a UTF-8 locale (SQLite's own map ASCII
//                               letters only);
//   date_trunc('milliseconds', x)  a stored date or date-time however it was written (a date
//                               alone, with or without seconds or fractions, 'T' or a blank) as
//                               the server writes it, "yyyy-MM-dd HH:mm:ss.zzz", so that texts
//                               compare as instants. PostgreSQL's own date_trunc does the same
//                               to a timestamp.

struct sqlite3;

namespace kv::server {

// Returns false when SQLite refused one of them (out of memory).
bool registerSqliteFunctions(sqlite3* handle);

} // namespace kv::server
