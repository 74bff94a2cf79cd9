/*
 * Turns CSV or JSON Lines, from a file, standard input or memory, into rows of NAME=VALUE and
 * ARRAY:COL=VAL texts. A constructor opens the device, settles the format and, for CSV, takes the
 * header, so faults of the source throw there. next() then pulls lines as needed: CSV lines go
 * through the splitter into a queue of ready records, JSON lines straight to a parser. Both paths
 * name array cells ARRAY[n].COL and meet in assign(). A fault within a row is written into its
 * problem and reading goes on.
 */
#include "engine/RunData.h"

#include "platform/text/Error.h"

#include <QBuffer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>

namespace kv {
namespace {

// Commas join the cells of a row text, so a comma or backslash inside a value gets a backslash
// before it: a,b\c becomes a\,b\\c.
QString escapedCell(const QString& v) {
    QString out;
    out.reserve(v.size());
    for (const QChar ch : v) {
        if (ch == QLatin1Char(',') || ch == QLatin1Char('\\')) out += QLatin1Char('\\');
        out += ch;
    }
    return out;
}

// Turns named values into --set and --row texts; ARRAY[n].COL cells become rows in order of n.
void assign(RunDataRow& row, const QList<QPair<QString, QString>>& values) {
    // The first group is greedy, so the last bracketed number followed by a dot counts:
    // A[1].B[2].C is row 2 of array A[1].B, column C.
    static const QRegularExpression cellName(QStringLiteral("^(.+)\\[(\\d+)\\]\\.(.+)$"));
    // The inner map sorts rows by number whatever the column order, so [10] comes after [2].
    // Numbers give order alone: cells for rows 1 and 3 come out as two consecutive row texts.
    QMap<QString, QMap<int, QStringList>> arrays; // array -> row number -> COL=VAL
    QStringList arrayOrder;
    for (const auto& [name, value] : values) {
        const QRegularExpressionMatch m = cellName.match(name);
        if (!m.hasMatch()) {
            row.sets << name + QLatin1Char('=') + value;
            continue;
        }
        const QString array = m.captured(1);
        // toInt() gives 0 for a number too large for int, so the test below refuses it as it does
        // [0].
        const int n = m.captured(2).toInt();
        if (n < 1) {
            row.problem =
                QStringLiteral("La columna %1: las filas de un arreglo se numeran desde 1").arg(name);
            return;
        }
        if (!arrayOrder.contains(array)) arrayOrder << array;
        arrays[array][n] << m.captured(3) + QLatin1Char('=') + escapedCell(value);
    }
    for (const QString& a : arrayOrder)
        for (const QStringList& cells : arrays.value(a))
            row.arrayRows << a + QLatin1Char(':') + cells.join(QLatin1Char(','));
}

// Splits CSV text into records of fields, with the line each starts on; an open quote at the
// end is reported as the record's problem. Fed in pieces that end at line breaks (a record may
// span several), so a file of any length is read one record at a time.
struct Record {
    QStringList fields;
    int line = 0;
    bool openQuote = false;
};

// A state machine whose state lasts between feed() calls, so a quoted field may run over several
// pieces. It looks one character ahead within the current piece: a doubled quote or a CR LF cut
// across two pieces would be misread. finish() must follow the last piece, or a record without a
// final line break is lost.
class CsvSplitter {
public:
    // The records `text` completes.
    void feed(const QString& text, QList<Record>& out) {
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar ch = text.at(i);
            if (quoted) {
                if (ch == QLatin1Char('"')) {
                    // Inside quotes two quotes stand for one and a single one closes: "a""b" gives
                    // a"b. Text after the closing quote joins the field, so "a"b gives ab.
                    if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) {
                        field += QLatin1Char('"');
                        ++i;
                    } else {
                        quoted = false;
                    }
                } else {
                    // Breaks inside quotes count too, so the line given for later records stays
                    // right.
                    if (ch == QLatin1Char('\n')) ++line;
                    field += ch;
                }
                continue;
            }
            // A quote opens a quoted field only as its first character; in 5"x it is plain data.
            if (ch == QLatin1Char('"') && !fieldStarted) {
                quoted = true;
                fieldStarted = true;
                // Makes a line holding just "" a record with one empty field instead of a blank
                // line.
                any = true;
            } else if (ch == QLatin1Char(',')) {
                endField();
                any = true;
            } else if (ch == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n')) {
                // A CR that no LF follows falls through to the last branch and is kept as data.
                continue; // the LF ends the record
            } else if (ch == QLatin1Char('\n')) {
                ++line;
                endRecord(line, out);
            } else {
                field += ch;
                fieldStarted = true;
            }
        }
    }
    // The record the end of the text leaves open, if any.
    void finish(QList<Record>& out) {
        if (quoted) rec.openQuote = true;
        if (quoted || any || !field.isEmpty()) endRecord(line, out);
        quoted = false;
    }

private:
    void endField() {
        rec.fields << field;
        field.clear();
        fieldStarted = false;
    }
    void endRecord(int nextLine, QList<Record>& out) {
        // Closes the last field, which no comma ends: a,b, gives three fields, the third empty.
        endField();
        // A line with nothing on it is no record.
        if (any || rec.fields.size() > 1 || !rec.fields.first().isEmpty()) out << rec;
        rec = Record{};
        rec.line = nextLine;
        any = false;
    }

    Record rec{{}, 1, false};
    QString field;
    bool quoted = false, fieldStarted = false, any = false;
    int line = 1;
};

// One row of a JSON Lines file: the line `text` (trimmed, not empty), row `number`, line `line`.
RunDataRow jsonLineRow(const QString& text, int number, int line) {
    RunDataRow row;
    row.number = number;
    row.line = line;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        row.problem = QStringLiteral("La fila %1 (línea %2) no es un objeto JSON: %3")
                          .arg(row.number)
                          .arg(row.line)
                          .arg(error.error != QJsonParseError::NoError ? error.errorString()
                                                                       : QStringLiteral("se esperaba {...}"));
        return row;
    }
    QList<QPair<QString, QString>> values;
    // Text form of a plain value: booleans as true or false, null as an empty text, so {"a":null}
    // gives a=.
    const auto scalar = [](const QJsonValue& v) {
        if (v.isString()) return v.toString();
        if (v.isBool()) return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        if (v.isNull()) return QString();
        return v.toVariant().toString();
    };
    const QJsonObject o = doc.object();
    // QJsonObject iterates by key, not in the order of the line, so {"b":"x","a":"y"} gets the
    // label y. The loop stops at the first problem.
    for (auto it = o.begin(); it != o.end() && row.problem.isEmpty(); ++it) {
        if (row.label.isEmpty() && !it.value().isArray() && !it.value().isObject()) row.label = scalar(it.value());
        if (it.value().isArray()) {
            const QJsonArray a = it.value().toArray();
            for (qsizetype n = 0; n < a.size(); ++n) {
                if (!a.at(n).isObject()) {
                    row.problem = QStringLiteral("La fila %1: %2 debe ser una lista de objetos").arg(row.number).arg(it.key());
                    break;
                }
                const QJsonObject cells = a.at(n).toObject();
                // Cells take the name a CSV heading would have, counted from 1, for assign() to
                // regroup: {"items":[{"a":"x"}]} gives items[1].a, then items:a=x. An empty list
                // gives no rows.
                for (auto c = cells.begin(); c != cells.end(); ++c)
                    values.append({QStringLiteral("%1[%2].%3").arg(it.key()).arg(n + 1).arg(c.key()), scalar(c.value())});
            }
        } else if (it.value().isObject()) {
            row.problem = QStringLiteral("La fila %1: %2 es un objeto; solo se admiten valores y listas de objetos")
                              .arg(row.number)
                              .arg(it.key());
        } else {
            values.append({it.key(), scalar(it.value())});
        }
    }
    if (row.problem.isEmpty()) assign(row, values);
    return row;
}

} // namespace

struct RunDataReader::Impl {
    QFile file;
    QBuffer buffer;
    QIODevice* in = nullptr;
    bool jsonLines = false;
    bool first = true; // the byte-order mark comes off the first line
    int lineNumber = 0; // JSON Lines: lines read
    int number = 0;     // rows handed out
    CsvSplitter csv;
    QStringList header;
    QList<Record> ready; // CSV records read and not handed out yet
    bool atEnd = false;

    // The next line of the file as text (with its line break), or false at the end.
    bool nextLine(QString& line) {
        if (in->atEnd()) return false;
        // Decoding by line works because the LF byte does not occur inside a multi-byte UTF-8
        // character. A CR before it stays, for the splitter or trimmed() to drop.
        line = QString::fromUtf8(in->readLine());
        if (first && line.startsWith(QChar(0xFEFF))) line.remove(0, 1);
        first = false;
        return true;
    }
    // The next CSV record, or false at the end.
    bool nextRecord(Record& out) {
        QString line;
        // One line may complete no record (a blank line, an open quote), so lines are fed until a
        // record is ready or the input ends.
        while (ready.isEmpty() && !atEnd) {
            if (nextLine(line)) {
                csv.feed(line, ready);
            } else {
                csv.finish(ready);
                atEnd = true;
            }
        }
        if (ready.isEmpty()) return false;
        out = ready.takeFirst();
        return true;
    }
    // Needs in and jsonLines set. The header does not advance number, so the first data row is 1;
    // blank lines before the header are skipped.
    void start() {
        if (jsonLines) return;
        Record head;
        if (!nextRecord(head)) throw Error(QStringLiteral("El archivo de datos no tiene la línea de encabezado"));
        for (const QString& h : std::as_const(head.fields))
            if (h.trimmed().isEmpty())
                throw Error(QStringLiteral("El encabezado del archivo de datos tiene una columna sin nombre"));
        if (head.openQuote) throw Error(QStringLiteral("El encabezado del archivo de datos abre comillas sin cerrarlas"));
        header = head.fields;
    }
};

RunDataReader::RunDataReader(const QString& path, bool jsonLines) : d(std::make_unique<Impl>()) {
    const bool standardInput = path == QLatin1String("-");
    QFile& f = d->file;
    if (standardInput ? !f.open(stdin, QIODevice::ReadOnly) : (f.setFileName(path), !f.open(QIODevice::ReadOnly)))
        throw Error(QStringLiteral("No se pudo leer %1: %2")
                        .arg(standardInput ? QStringLiteral("la entrada estándar") : path, f.errorString()));
    d->in = &f;
    if (standardInput) {
        // No name to tell the format by: JSON Lines when the first thing in it starts an object.
        QByteArray start = f.peek(4096);
        // peek() does not consume, so the mark goes from this copy alone and nextLine() still
        // reads from the first byte.
        if (start.startsWith("\xEF\xBB\xBF")) start.remove(0, 3);
        d->jsonLines = jsonLines || start.trimmed().startsWith('{');
    } else {
        const QString lower = path.toLower();
        d->jsonLines = jsonLines || lower.endsWith(QLatin1String(".jsonl")) || lower.endsWith(QLatin1String(".ndjson"));
    }
    d->start();
}

RunDataReader::RunDataReader(const QByteArray& text, bool jsonLines) : d(std::make_unique<Impl>()) {
    // setData() has no effect on an open buffer, so it comes first.
    d->buffer.setData(text);
    d->buffer.open(QIODevice::ReadOnly);
    d->in = &d->buffer;
    d->jsonLines = jsonLines;
    d->start();
}

RunDataReader::~RunDataReader() = default;

std::optional<RunDataRow> RunDataReader::next() {
    if (d->jsonLines) {
        QString line;
        while (d->nextLine(line)) {
            ++d->lineNumber;
            const QString text = line.trimmed();
            if (text.isEmpty()) continue;
            return jsonLineRow(text, ++d->number, d->lineNumber);
        }
        return std::nullopt;
    }
    Record rec;
    if (!d->nextRecord(rec)) return std::nullopt;
    RunDataRow row;
    row.number = ++d->number;
    row.line = rec.line;
    row.label = rec.fields.value(0);
    const QStringList& header = d->header;
    // Tested first because an open quote swallows later commas and lines, which makes the field
    // count meaningless.
    if (rec.openQuote) {
        row.problem = QStringLiteral("La fila %1 (línea %2) abre comillas sin cerrarlas").arg(row.number).arg(rec.line);
    } else if (rec.fields.size() != header.size()) {
        row.problem = QStringLiteral("La fila %1 (línea %2) tiene %3 campos y el encabezado %4")
                          .arg(row.number)
                          .arg(rec.line)
                          .arg(rec.fields.size())
                          .arg(header.size());
    } else {
        QList<QPair<QString, QString>> values;
        // The sizes match here, so at(c) is in range. Names are trimmed, values are kept as
        // written.
        for (qsizetype c = 0; c < header.size(); ++c) values.append({header.at(c).trimmed(), rec.fields.at(c)});
        assign(row, values);
    }
    return row;
}

namespace {
QList<RunDataRow> all(RunDataReader& reader) {
    QList<RunDataRow> rows;
    while (std::optional<RunDataRow> r = reader.next()) rows << std::move(*r);
    return rows;
}
} // namespace

QList<RunDataRow> RunData::read(const QString& path, bool jsonLines) {
    RunDataReader reader(path, jsonLines);
    return all(reader);
}

QList<RunDataRow> RunData::parseCsv(const QByteArray& text) {
    RunDataReader reader(text, false);
    return all(reader);
}

QList<RunDataRow> RunData::parseJsonLines(const QByteArray& text) {
    RunDataReader reader(text, true);
    return all(reader);
}

} // namespace kv
