#include "engine/RunData.h"

#include "platform/text/Error.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>

namespace kv {
namespace {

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
    static const QRegularExpression cellName(QStringLiteral("^(.+)\\[(\\d+)\\]\\.(.+)$"));
    QMap<QString, QMap<int, QStringList>> arrays; // array -> row number -> COL=VAL
    QStringList arrayOrder;
    for (const auto& [name, value] : values) {
        const QRegularExpressionMatch m = cellName.match(name);
        if (!m.hasMatch()) {
            row.sets << name + QLatin1Char('=') + value;
            continue;
        }
        const QString array = m.captured(1);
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
// end is reported as the record's problem.
struct Record {
    QStringList fields;
    int line = 0;
    bool openQuote = false;
};

QList<Record> csvRecords(const QString& text) {
    QList<Record> out;
    Record rec;
    QString field;
    bool quoted = false, fieldStarted = false, any = false;
    int line = 1;
    rec.line = 1;
    const auto endField = [&] {
        rec.fields << field;
        field.clear();
        fieldStarted = false;
    };
    const auto endRecord = [&](int nextLine) {
        endField();
        // A line with nothing on it is no record.
        if (any || rec.fields.size() > 1 || !rec.fields.first().isEmpty()) out << rec;
        rec = Record{};
        rec.line = nextLine;
        any = false;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text.at(i);
        if (quoted) {
            if (ch == QLatin1Char('"')) {
                if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) {
                    field += QLatin1Char('"');
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                if (ch == QLatin1Char('\n')) ++line;
                field += ch;
            }
            continue;
        }
        if (ch == QLatin1Char('"') && !fieldStarted) {
            quoted = true;
            fieldStarted = true;
            any = true;
        } else if (ch == QLatin1Char(',')) {
            endField();
            any = true;
        } else if (ch == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n')) {
            continue; // the LF ends the record
        } else if (ch == QLatin1Char('\n')) {
            ++line;
            endRecord(line);
        } else {
            field += ch;
            fieldStarted = true;
        }
    }
    if (quoted) rec.openQuote = true;
    if (quoted || any || !field.isEmpty()) endRecord(line);
    return out;
}

QString withoutBom(const QByteArray& text) {
    QString s = QString::fromUtf8(text);
    if (s.startsWith(QChar(0xFEFF))) s.remove(0, 1);
    return s;
}

} // namespace

QList<RunDataRow> RunData::read(const QString& path, bool jsonLines) {
    QFile f;
    const bool standardInput = path == QLatin1String("-");
    if (standardInput ? !f.open(stdin, QIODevice::ReadOnly) : (f.setFileName(path), !f.open(QIODevice::ReadOnly)))
        throw Error(QStringLiteral("No se pudo leer %1: %2")
                        .arg(standardInput ? QStringLiteral("la entrada estándar") : path, f.errorString()));
    const QByteArray text = f.readAll();
    if (standardInput) {
        // No name to tell the format by: JSON Lines when the first line starts an object.
        const QString start = withoutBom(text).trimmed();
        return jsonLines || start.startsWith(QLatin1Char('{')) ? parseJsonLines(text) : parseCsv(text);
    }
    const QString lower = path.toLower();
    if (jsonLines || lower.endsWith(QLatin1String(".jsonl")) || lower.endsWith(QLatin1String(".ndjson")))
        return parseJsonLines(text);
    return parseCsv(text);
}

QList<RunDataRow> RunData::parseCsv(const QByteArray& bytes) {
    const QList<Record> records = csvRecords(withoutBom(bytes));
    if (records.isEmpty()) throw Error(QStringLiteral("El archivo de datos no tiene la línea de encabezado"));
    const QStringList header = records.first().fields;
    for (const QString& h : header)
        if (h.trimmed().isEmpty())
            throw Error(QStringLiteral("El encabezado del archivo de datos tiene una columna sin nombre"));
    if (records.first().openQuote)
        throw Error(QStringLiteral("El encabezado del archivo de datos abre comillas sin cerrarlas"));
    QList<RunDataRow> rows;
    rows.reserve(records.size() - 1);
    for (qsizetype r = 1; r < records.size(); ++r) {
        const Record& rec = records.at(r);
        RunDataRow row;
        row.number = int(r);
        row.line = rec.line;
        row.label = rec.fields.value(0);
        if (rec.openQuote) {
            row.problem = QStringLiteral("La fila %1 (línea %2) abre comillas sin cerrarlas")
                              .arg(row.number)
                              .arg(rec.line);
        } else if (rec.fields.size() != header.size()) {
            row.problem = QStringLiteral("La fila %1 (línea %2) tiene %3 campos y el encabezado %4")
                              .arg(row.number)
                              .arg(rec.line)
                              .arg(rec.fields.size())
                              .arg(header.size());
        } else {
            QList<QPair<QString, QString>> values;
            for (qsizetype c = 0; c < header.size(); ++c)
                values.append({header.at(c).trimmed(), rec.fields.at(c)});
            assign(row, values);
        }
        rows << row;
    }
    return rows;
}

QList<RunDataRow> RunData::parseJsonLines(const QByteArray& bytes) {
    QList<RunDataRow> rows;
    const QStringList lines = withoutBom(bytes).split(QLatin1Char('\n'));
    int number = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString text = lines.at(i).trimmed();
        if (text.isEmpty()) continue;
        RunDataRow row;
        row.number = ++number;
        row.line = int(i + 1);
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject()) {
            row.problem =
                QStringLiteral("La fila %1 (línea %2) no es un objeto JSON: %3")
                    .arg(row.number)
                    .arg(row.line)
                    .arg(error.error != QJsonParseError::NoError ? error.errorString()
                                                                 : QStringLiteral("se esperaba {...}"));
            rows << row;
            continue;
        }
        QList<QPair<QString, QString>> values;
        const auto scalar = [](const QJsonValue& v) {
            if (v.isString()) return v.toString();
            if (v.isBool()) return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
            if (v.isNull()) return QString();
            return v.toVariant().toString();
        };
        const QJsonObject o = doc.object();
        for (auto it = o.begin(); it != o.end() && row.problem.isEmpty(); ++it) {
            if (row.label.isEmpty() && !it.value().isArray() && !it.value().isObject())
                row.label = scalar(it.value());
            if (it.value().isArray()) {
                const QJsonArray a = it.value().toArray();
                for (qsizetype n = 0; n < a.size(); ++n) {
                    if (!a.at(n).isObject()) {
                        row.problem = QStringLiteral("La fila %1: %2 debe ser una lista de objetos")
                                          .arg(row.number)
                                          .arg(it.key());
                        break;
                    }
                    const QJsonObject cells = a.at(n).toObject();
                    for (auto c = cells.begin(); c != cells.end(); ++c)
                        values.append({QStringLiteral("%1[%2].%3").arg(it.key()).arg(n + 1).arg(c.key()),
                                       scalar(c.value())});
                }
            } else if (it.value().isObject()) {
                row.problem =
                    QStringLiteral("La fila %1: %2 es un objeto; solo se admiten valores y listas de objetos")
                        .arg(row.number)
                        .arg(it.key());
            } else {
                values.append({it.key(), scalar(it.value())});
            }
        }
        if (row.problem.isEmpty()) assign(row, values);
        rows << row;
    }
    return rows;
}

} // namespace kv
