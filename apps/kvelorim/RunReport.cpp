#include "RunReport.h"
#include "Commands.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <QXmlStreamWriter>
#include <algorithm>

namespace kvcli {
namespace {

// XML 1.0 cannot carry most control characters, even escaped: they become U+FFFD.
QString xmlText(const QString& s) {
    QString out = s;
    for (QChar& ch : out) {
        const char16_t u = ch.unicode();
        if (u < 0x20 && u != '\t' && u != '\n' && u != '\r') ch = QChar(0xFFFD);
        if (u == 0xFFFE || u == 0xFFFF) ch = QChar(0xFFFD);
    }
    return out;
}

double percentile(const QList<double>& sorted, double q) {
    if (sorted.isEmpty()) return 0;
    const qsizetype i =
        std::min<qsizetype>(sorted.size() - 1, qsizetype(q * double(sorted.size() - 1) + 0.5));
    return sorted.at(i);
}

QString commit(QSaveFile& f, const QByteArray& bytes) {
    // A report holds whole responses: only its owner reads it, whatever the umask, from its
    // first byte (the mode is set on the file before anything is written to it).
    if (::fchmod(f.handle(), 0600) != 0)
        return QStringLiteral("No se pudo proteger el informe %1: %2").arg(f.fileName(), QString::fromLocal8Bit(std::strerror(errno)));
    if (f.write(bytes) != bytes.size() || !f.commit())
        return QStringLiteral("No se pudo escribir el informe %1: %2").arg(f.fileName(), f.errorString());
    return {};
}

} // namespace

RunSummary summarize(const QList<RowOutcome>& outcomes, double seconds, int expectations) {
    RunSummary s;
    s.expectations = expectations;
    s.rows = int(outcomes.size());
    s.seconds = seconds;
    QList<double> times;
    for (const RowOutcome& o : outcomes) {
        switch (o.state) {
        case RowOutcome::Sent:
            ++s.sent;
            (o.code == 0 ? s.ok : s.failed) += 1;
            s.missed += o.missed.isEmpty() ? 0 : 1;
            s.passed += o.failedRow() ? 0 : 1;
            times << o.ms;
            break;
        case RowOutcome::Refused:
            ++s.refused;
            break;
        case RowOutcome::Resumed:
            ++s.resumed;
            break;
        case RowOutcome::NotRun:
            ++s.notRun;
            break;
        case RowOutcome::Unknown:
            ++s.unknown;
            if (!o.earlier) {
                ++s.unknownNow;
                times << o.ms;
            }
            break;
        }
    }
    std::sort(times.begin(), times.end());
    s.p50 = percentile(times, 0.50);
    s.p95 = percentile(times, 0.95);
    s.max = times.isEmpty() ? 0 : times.last();
    return s;
}

void printSummary(QTextStream& out, const RunSummary& s) {
    out << "Filas: " << s.rows << "  enviadas: " << s.sent << " (0: " << s.ok << ", -1: " << s.failed
        << ")  rechazadas: " << s.refused << "  resultado desconocido: " << s.unknown << "  ya enviadas: " << s.resumed
        << "  sin enviar: " << s.notRun << "\n";
    if (s.expectations > 0)
        out << "Expectativas: " << s.expectations << "  filas que no las cumplen: " << s.missed << "\n";
    out << "Tiempo de llamada (ms): p50 " << QString::number(s.p50, 'f', 1) << "  p95 "
        << QString::number(s.p95, 'f', 1) << "  máx " << QString::number(s.max, 'f', 1) << "   total "
        << QString::number(s.seconds, 'f', 2) << " s\n";
}

void printSummaryJson(QTextStream& out, const QString& runId, const RunSummary& s, bool stopped) {
    printJson(out, {{QStringLiteral("format"), QStringLiteral("kvelorim-run-summary")},
                    {QStringLiteral("version"), 1},
                    {QStringLiteral("run"), runId},
                    {QStringLiteral("rows"), s.rows},
                    {QStringLiteral("sent"), s.sent},
                    {QStringLiteral("ok"), s.ok},
                    {QStringLiteral("failed"), s.failed},
                    {QStringLiteral("refused"), s.refused},
                    {QStringLiteral("unknown"), s.unknown},
                    {QStringLiteral("resumed"), s.resumed},
                    {QStringLiteral("notRun"), s.notRun},
                    {QStringLiteral("expectations"), s.expectations},
                    {QStringLiteral("missed"), s.missed},
                    {QStringLiteral("passed"), s.passed},
                    {QStringLiteral("callMs"), QJsonObject{{QStringLiteral("p50"), s.p50},
                                                           {QStringLiteral("p95"), s.p95},
                                                           {QStringLiteral("max"), s.max}}},
                    {QStringLiteral("seconds"), s.seconds},
                    {QStringLiteral("stopped"), stopped}});
}

QString writeJUnit(const QString& path, const QString& runId, const QString& endpoint,
                   const QList<kv::RunDataRow>& rows, const QList<RowOutcome>& outcomes,
                   const RunSummary& summary) {
    QByteArray xml;
    QXmlStreamWriter w(&xml);
    w.setAutoFormatting(true);
    w.writeStartDocument();
    const QString tests = QString::number(summary.rows);
    const QString failures = QString::number(summary.failures() + summary.unknown);
    const QString errors = QString::number(summary.refused);
    const QString skipped = QString::number(summary.resumed + summary.notRun);
    const QString time = QString::number(summary.seconds, 'f', 3);
    w.writeStartElement(QStringLiteral("testsuites"));
    w.writeAttribute(QStringLiteral("name"), QStringLiteral("kvelorim run"));
    w.writeAttribute(QStringLiteral("tests"), tests);
    w.writeAttribute(QStringLiteral("failures"), failures);
    w.writeAttribute(QStringLiteral("errors"), errors);
    w.writeAttribute(QStringLiteral("skipped"), skipped);
    w.writeAttribute(QStringLiteral("time"), time);
    w.writeStartElement(QStringLiteral("testsuite"));
    w.writeAttribute(QStringLiteral("name"), xmlText(endpoint));
    w.writeAttribute(QStringLiteral("tests"), tests);
    w.writeAttribute(QStringLiteral("failures"), failures);
    w.writeAttribute(QStringLiteral("errors"), errors);
    w.writeAttribute(QStringLiteral("skipped"), skipped);
    w.writeAttribute(QStringLiteral("time"), time);
    w.writeAttribute(QStringLiteral("timestamp"), QDateTime::currentDateTime().toString(Qt::ISODate));
    w.writeStartElement(QStringLiteral("properties"));
    w.writeStartElement(QStringLiteral("property"));
    w.writeAttribute(QStringLiteral("name"), QStringLiteral("corrida"));
    w.writeAttribute(QStringLiteral("value"), runId);
    w.writeEndElement();
    w.writeEndElement();
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const RowOutcome& o = outcomes.at(i);
        w.writeStartElement(QStringLiteral("testcase"));
        w.writeAttribute(QStringLiteral("name"),
                         xmlText(QStringLiteral("fila %1: %2").arg(rows.at(i).number).arg(rows.at(i).label)));
        w.writeAttribute(QStringLiteral("classname"), xmlText(QStringLiteral("kvelorim.run.") + endpoint));
        w.writeAttribute(QStringLiteral("time"), QString::number(o.ms / 1000.0, 'f', 3));
        const QString text = xmlText(o.text);
        const QString first = text.section(QStringLiteral("\r\n"), 0, 0).left(200);
        switch (o.state) {
        case RowOutcome::Sent:
            if (o.code != 0) {
                // The call's own verdict first; the expectations it missed too, after its text.
                w.writeStartElement(QStringLiteral("failure"));
                w.writeAttribute(QStringLiteral("message"), first);
                w.writeAttribute(QStringLiteral("type"), QStringLiteral("-1"));
                w.writeCharacters(text);
                if (!o.missed.isEmpty())
                    w.writeCharacters(QStringLiteral("\n\nExpectativas no cumplidas:\n") + xmlText(o.missed.join(QLatin1Char('\n'))));
                w.writeEndElement();
            } else if (!o.missed.isEmpty()) {
                w.writeStartElement(QStringLiteral("failure"));
                w.writeAttribute(QStringLiteral("message"), xmlText(o.missed.first()).left(200));
                w.writeAttribute(QStringLiteral("type"), QStringLiteral("expectativa"));
                w.writeCharacters(xmlText(o.missed.join(QLatin1Char('\n'))));
                w.writeEndElement();
            }
            break;
        case RowOutcome::Refused:
            w.writeStartElement(QStringLiteral("error"));
            w.writeAttribute(QStringLiteral("message"), first);
            w.writeAttribute(QStringLiteral("type"), QStringLiteral("rechazada"));
            w.writeCharacters(text);
            w.writeEndElement();
            break;
        case RowOutcome::Resumed:
            w.writeStartElement(QStringLiteral("skipped"));
            w.writeAttribute(QStringLiteral("message"),
                             QStringLiteral("ya enviada con resultado 0 en esta corrida"));
            w.writeEndElement();
            break;
        case RowOutcome::NotRun:
            w.writeStartElement(QStringLiteral("skipped"));
            w.writeAttribute(QStringLiteral("message"), QStringLiteral("sin enviar: la corrida se detuvo"));
            w.writeEndElement();
            break;
        case RowOutcome::Unknown:
            w.writeStartElement(QStringLiteral("failure"));
            w.writeAttribute(QStringLiteral("message"), first.isEmpty() ? QStringLiteral("resultado desconocido") : first);
            w.writeAttribute(QStringLiteral("type"), QStringLiteral("desconocido"));
            w.writeCharacters(text);
            w.writeEndElement();
            break;
        }
        if (!o.guid.isEmpty()) {
            w.writeTextElement(QStringLiteral("system-out"), QStringLiteral("Transaccion: ") + o.guid);
        }
        w.writeEndElement();
    }
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndDocument();
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return QStringLiteral("No se pudo escribir el informe %1: %2").arg(path, f.errorString());
    return commit(f, xml);
}

QString writeJsonReport(const QString& path, const QString& runId, const QList<kv::RunDataRow>& rows,
                        const QList<RowOutcome>& outcomes, const QStringList& expectations) {
    QJsonArray list;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const RowOutcome& o = outcomes.at(i);
        static const char* const states[] = {"sin enviar", "enviada", "rechazada", "ya enviada",
                                             "resultado desconocido"};
        QJsonObject row{{"fila", rows.at(i).number},
                        {"estado", QString::fromUtf8(states[o.state])},
                        {"transaccion", o.guid.isEmpty() ? QJsonValue() : QJsonValue(o.guid)}};
        if (o.state == RowOutcome::Sent) {
            row.insert("resultado", o.code);
            row.insert("ms", o.ms);
            if (!expectations.isEmpty()) {
                row.insert("expectativas", o.missed.isEmpty() ? QStringLiteral("cumplidas") : QStringLiteral("no cumplidas"));
                if (!o.missed.isEmpty()) row.insert("no_cumplidas", QJsonArray::fromStringList(o.missed));
            }
        }
        if (o.state == RowOutcome::Resumed) row.insert("resultado", 0);
        if (o.state == RowOutcome::Unknown) {
            row.insert("resultado", QJsonValue());
            if (!o.earlier) row.insert("ms", o.ms);
        }
        if (o.state == RowOutcome::Sent || o.state == RowOutcome::Refused || o.state == RowOutcome::Unknown)
            row.insert("texto", o.text);
        list.append(row);
    }
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return QStringLiteral("No se pudo escribir el informe %1: %2").arg(path, f.errorString());
    QJsonObject root{{"corrida", runId}, {"filas", list}};
    if (!expectations.isEmpty()) root.insert("expectativas", QJsonArray::fromStringList(expectations));
    return commit(f, QJsonDocument(root).toJson());
}

} // namespace kvcli
