#pragma once
// The data file of a run: one consumption per row. CSV with a header line (RFC 4180: fields in
// double quotes may hold commas, quotes written twice and line breaks; CR LF or LF; UTF-8 with
// or without a byte-order mark) or JSON Lines (one object per line).
//
// A column names a top-level element or header of the request, or an array cell as
// ARRAY[n].COL (n from 1, CSV); in JSON Lines an array is a member holding a list of objects.
// A row that cannot be read is kept with its reason, so the run reports it and goes on.

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace kv {

struct RunDataRow {
    int number = 0;        // from 1, in file order (the header is not a row)
    int line = 0;          // line of the file where the row starts
    QString label;         // the first column's value, for reports
    QString problem;       // non-empty: the row cannot be used (nothing of it is sent)
    QStringList sets;      // NAME=VALUE, as `consume --set` takes them
    QStringList arrayRows; // ARRAY:COL=VAL,COL=VAL (',' and '\' escaped with '\'), as `--row`
};

// The rows of a data file one at a time, in file order, so that a run of any length holds only
// the rows in flight. Throws kv::Error (constructor) when the file cannot be read or a CSV file
// has no header; a row that cannot be used comes with its problem, as RunData gives it.
class RunDataReader {
public:
    // CSV unless the name ends in .jsonl / .ndjson or `jsonLines` is set; "-" is standard input,
    // JSON Lines when it starts with an object.
    explicit RunDataReader(const QString& path, bool jsonLines = false);
    RunDataReader(const QByteArray& text, bool jsonLines);
    ~RunDataReader();
    RunDataReader(const RunDataReader&) = delete;
    RunDataReader& operator=(const RunDataReader&) = delete;
    std::optional<RunDataRow> next();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

class RunData {
public:
    // Reads the file ("-": standard input); CSV unless the name ends in .jsonl / .ndjson or
    // `jsonLines` is set. Standard input is JSON Lines when its first line starts with "{".
    // Throws kv::Error when the file cannot be read or a CSV file has no header.
    static QList<RunDataRow> read(const QString& path, bool jsonLines = false);
    static QList<RunDataRow> parseCsv(const QByteArray& text);
    static QList<RunDataRow> parseJsonLines(const QByteArray& text);
};

} // namespace kv
