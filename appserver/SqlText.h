#pragma once
// Reading the SQL texts that clients send: named parameters (":P_X"), statement count,
// the first table of a query and the tables a text names. The scanner skips string
// literals, quoted identifiers and comments, so that a colon or semicolon inside them
// means nothing. It knows only the common quoting forms and is no guard: what a client
// text may do is decided by the engine that runs it (see ClientSql.h).

#include <QString>
#include <QStringList>

namespace kv::server {

struct ParsedSql {
    QString positional;    // the text with every ":NAME" replaced by "?"
    QStringList names;     // the parameter names in order of appearance (repeats included)
    QList<qsizetype> marks; // position of each "?" in `positional`
    int statementCount = 0; // statements separated by ";" that hold anything but blanks
};

ParsedSql parseSql(const QString& sql);
// The same, kept per thread for the texts that come back call after call (a bounded number).
ParsedSql parseSqlKept(const QString& sql);

// The table named right after the first FROM (or after INSERT INTO / UPDATE / DELETE FROM),
// upper-cased, without schema or quotes; empty when there is none.
QString mainTableOf(const QString& sql);

// Every identifier-like word of the text outside literals and comments, upper-cased.
QStringList wordsOf(const QString& sql);

} // namespace kv::server
