/*
 * Turns the outcomes of a run's rows into figures and into a JUnit or JSON report. Each outcome
 * can go to two collectors: RunTally::add counts it and bins its call time, and RunReport::add
 * writes it at once to a temporary file beside the target. RunTally::summary yields the totals,
 * which feed the two console printers and RunReport::finish; a JUnit head carries them and comes
 * before the rows. So finish belongs after the last add, with a summary of the same rows, or the
 * head and the cases disagree.
 */
#include "RunReport.h"
#include "Commands.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <QXmlStreamWriter>
#include <algorithm>
#include <cmath>

namespace kvcli {
namespace {

// XML 1.0 cannot carry most control characters, even escaped: they become U+FFFD.
QString xmlText(const QString& s) {
    // One unit replaces one unit, so the length does not change. Tab, line feed and carriage
    // return are the characters below 0x20 that XML does allow.
    QString out = s;
    for (QChar& ch : out) {
        const char16_t u = ch.unicode();
        if (u < 0x20 && u != '\t' && u != '\n' && u != '\r') ch = QChar(0xFFFD);
        if (u == 0xFFFE || u == 0xFFFF) ch = QChar(0xFFFD);
    }
    return out;
}

// Returns an empty string on success, otherwise the message to show. QSaveFile puts the new
// content in place only in its commit, so an early return leaves an existing report as it was.
QString commit(QSaveFile& f, const QByteArray& bytes) {
    // A report holds whole responses: only its owner reads it, whatever the umask, from its
    // first byte (the mode is set on the file before anything is written to it).
    if (::fchmod(f.handle(), 0600) != 0)
        return QStringLiteral("No se pudo proteger el informe %1: %2").arg(f.fileName(), QString::fromLocal8Bit(std::strerror(errno)));
    // QSaveFile remembers a failed write and then refuses to commit, so writes that finish did not
    // check still end up here. With no bytes to add, the first test compares 0 with 0.
    if (f.write(bytes) != bytes.size() || !f.commit())
        return QStringLiteral("No se pudo escribir el informe %1: %2").arg(f.fileName(), f.errorString());
    return {};
}

} // namespace

// The 2400 counters of 8 bytes take about 19 kB, whatever the number of rows.
RunTally::RunTally(int expectations) : m_bins(kBins, 0) { m_s.expectations = expectations; }

// Bin b starts at kLeastMs * 1.01^b, so the logarithm in base 1.01 gives the index: 1 ms is 1000
// times the least, and ln(1000) / ln(1.01) = 694.2 falls in bin 694. Zero and tiny times go to bin
// 0, which also keeps the logarithm away from 0. Times beyond the last bin, from about 6.5 hours,
// share that bin.
int RunTally::binOf(double ms) {
    if (ms <= kLeastMs) return 0;
    return std::min(kBins - 1, int(std::log(ms / kLeastMs) / std::log(kStep)));
}

void RunTally::time(double ms) {
    ++m_bins[size_t(binOf(ms))];
    m_s.max = std::max(m_s.max, ms);
    // The first time seeds the minimum, since the initial 0 would otherwise stay the least for
    // good; m_times must therefore be raised after this line.
    m_least = m_times == 0 ? ms : std::min(m_least, ms);
    ++m_times;
}

// Each row enters exactly one state's count, so rows equals sent + refused + resumed + notRun +
// unknown. Only calls made by this run get a time.
void RunTally::add(const RowOutcome& o) {
    RunSummary& s = m_s;
    ++s.rows;
    switch (o.state) {
    case RowOutcome::Sent:
        ++s.sent;
        (o.code == 0 ? s.ok : s.failed) += 1;
        // Missed expectations are counted beside ok and failed, not instead of them. A row that
        // ended 0 but missed one raises sent, ok and missed but not passed, so failures() still
        // includes it.
        s.missed += o.missed.isEmpty() ? 0 : 1;
        s.passed += o.failedRow() ? 0 : 1;
        time(o.ms);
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
        // A row left unknown by the earlier run was not called in this one, so it has no time to
        // add to the percentiles.
        if (!o.earlier) {
            ++s.unknownNow;
            time(o.ms);
        }
        break;
    }
}

// Finds the value at rank q by adding up the bins from the shortest times. The result is an
// estimate from the bin's middle, not a recorded time.
double RunTally::percentile(double q) const {
    if (m_times == 0) return 0;
    // The rank counts from 0 and is rounded to the nearest: with 10 times, q = 0.50 gives 0.5 * 9
    // + 0.5 = 5, the sixth shortest, and q = 0.95 gives 9, the longest.
    const qint64 rank = std::min<qint64>(m_times - 1, qint64(q * double(m_times - 1) + 0.5));
    qint64 seen = 0;
    for (int b = 0; b < kBins; ++b) {
        seen += m_bins[size_t(b)];
        // The first bin whose running total passes the rank holds that time; empty bins leave the
        // total as it was and cannot be chosen.
        if (seen > rank) {
            // The middle of the bin (each is 1% wide), within the times actually seen.
            const double mid = b == 0 ? kLeastMs : kLeastMs * std::pow(kStep, b + 0.5);
            // With a single call of 1 ms the middle of bin 694 is about 1.003, and the clamp
            // brings it back to 1. It also keeps a percentile from exceeding the maximum printed
            // beside it.
            return std::clamp(mid, m_least, m_s.max);
        }
    }
    return m_s.max;
}

// Works on a copy and leaves the tally as it is, so more rows can be added afterwards.
RunSummary RunTally::summary(double seconds) const {
    RunSummary s = m_s;
    s.seconds = seconds;
    s.p50 = percentile(0.50);
    s.p95 = percentile(0.95);
    return s;
}

RunSummary summarize(const QList<RowOutcome>& outcomes, double seconds, int expectations) {
    RunTally tally(expectations);
    for (const RowOutcome& o : outcomes) tally.add(o);
    return tally.summary(seconds);
}

void printSummary(QTextStream& out, const RunSummary& s) {
    out << "Filas: " << s.rows << "  enviadas: " << s.sent << " (0: " << s.ok << ", -1: " << s.failed
        << ")  rechazadas: " << s.refused << "  resultado desconocido: " << s.unknown << "  ya enviadas: " << s.resumed
        << "  sin enviar: " << s.notRun << "\n";
    // A run without expectations gets no line about them, rather than one full of zeros.
    if (s.expectations > 0)
        out << "Expectativas: " << s.expectations << "  filas que no las cumplen: " << s.missed << "\n";
    out << "Tiempo de llamada (ms): p50 " << QString::number(s.p50, 'f', 1) << "  p95 "
        << QString::number(s.p95, 'f', 1) << "  máx " << QString::number(s.max, 'f', 1) << "   total "
        << QString::number(s.seconds, 'f', 2) << " s\n";
}

void printSummaryJson(QTextStream& out, const QString& runId, const RunSummary& s, bool stopped) {
    // The keys are written even when their figure is 0, so a script need not test for their
    // presence.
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

namespace {

// Writes one complete testcase element. The child chosen for each state must agree with the totals
// in finish: failure for a failed or unknown row, error for a refused one, skipped for a resumed
// or unsent one.
void writeCase(QXmlStreamWriter& w, const QString& endpoint, const kv::RunDataRow& row, const RowOutcome& o) {
    w.writeStartElement(QStringLiteral("testcase"));
    w.writeAttribute(QStringLiteral("name"),
                     xmlText(QStringLiteral("fila %1: %2").arg(row.number).arg(row.label)));
    w.writeAttribute(QStringLiteral("classname"), xmlText(QStringLiteral("kvelorim.run.") + endpoint));
    // JUnit times are in seconds: 250 ms is written as 0.250.
    w.writeAttribute(QStringLiteral("time"), QString::number(o.ms / 1000.0, 'f', 3));
    const QString text = xmlText(o.text);
    // The message attribute takes only the text before the first CR LF, at most 200 units; the
    // element's body carries the text whole.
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
            // The call ended 0, so its text describes no failure: the message comes from the first
            // missed expectation instead.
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

QJsonObject jsonRow(const kv::RunDataRow& r, const RowOutcome& o, const QStringList& expectations) {
    // Indexed by RowOutcome::State, so the order must follow the enum: NotRun is 0 and Unknown is
    // 4. A new state needs its entry here.
    static const char* const states[] = {"sin enviar", "enviada", "rechazada", "ya enviada", "resultado desconocido"};
    QJsonObject row{{"fila", r.number},
                    {"estado", QString::fromUtf8(states[o.state])},
                    {"transaccion", o.guid.isEmpty() ? QJsonValue() : QJsonValue(o.guid)}};
    if (o.state == RowOutcome::Sent) {
        row.insert("resultado", o.code);
        row.insert("ms", o.ms);
        // Without expectations the key is left out, so that "cumplidas" appears only where
        // something was checked.
        if (!expectations.isEmpty()) {
            row.insert("expectativas", o.missed.isEmpty() ? QStringLiteral("cumplidas") : QStringLiteral("no cumplidas"));
            if (!o.missed.isEmpty()) row.insert("no_cumplidas", QJsonArray::fromStringList(o.missed));
        }
    }
    if (o.state == RowOutcome::Resumed) row.insert("resultado", 0);
    if (o.state == RowOutcome::Unknown) {
        // An explicit null tells an unknown result from a row that was never sent, which has no
        // "resultado" at all.
        row.insert("resultado", QJsonValue());
        if (!o.earlier) row.insert("ms", o.ms);
    }
    if (o.state == RowOutcome::Sent || o.state == RowOutcome::Refused || o.state == RowOutcome::Unknown)
        row.insert("texto", o.text);
    return row;
}

} // namespace

// The temporary file is opened in the report's own directory. If that fails, the message stays in
// m_problem, which turns add into a no-op and is what finish returns.
RunReport::RunReport(Format format, const QString& path, const QString& runId, const QString& endpoint,
                     const QStringList& expectations)
    : m_format(format), m_path(path), m_runId(runId), m_endpoint(endpoint), m_expectations(expectations),
      m_rows(QFileInfo(path).absolutePath() + QStringLiteral("/.kvelorim-informe-XXXXXX")) {
    if (!m_rows.open()) {
        m_problem = QStringLiteral("No se pudo escribir el informe %1: %2").arg(path, m_rows.errorString());
        return;
    }
    m_cases.setDevice(&m_rows);
    m_cases.setAutoFormatting(true);
}

// QTemporaryFile deletes its file when destroyed, so the collected rows go away even when finish
// was not called.
RunReport::~RunReport() = default;

void RunReport::add(const kv::RunDataRow& row, const RowOutcome& o) {
    if (!m_problem.isEmpty()) return;
    if (m_format == JUnit) {
        writeCase(m_cases, m_endpoint, row, o);
    } else {
        // The separator goes before each row but the first, so no comma is left hanging whenever
        // the rows stop.
        if (m_count > 0) m_rows.write(",\n");
        m_rows.write(QJsonDocument(jsonRow(row, o, m_expectations)).toJson(QJsonDocument::Compact));
    }
    ++m_count;
}

// Builds the report as head, rows and end in a QSaveFile. The existing report is replaced only by
// the commit at the end; a return before it drops the new content.
QString RunReport::finish(const RunSummary& summary) {
    if (!m_problem.isEmpty()) return m_problem;
    // Rows may still sit in the write buffer; flushing them first lets a full disk show before the
    // target is touched.
    if (!m_rows.flush() || m_rows.error() != QFileDevice::NoError)
        return QStringLiteral("No se pudo escribir el informe %1: %2").arg(m_path, m_rows.errorString());
    QSaveFile f(m_path);
    if (!f.open(QIODevice::WriteOnly))
        return QStringLiteral("No se pudo escribir el informe %1: %2").arg(m_path, f.errorString());
    // The head, which needs the totals, then the rows as they were written, then the end.
    QXmlStreamWriter w(&f);
    if (m_format == JUnit) {
        w.setAutoFormatting(true);
        const QString& endpoint = m_endpoint;
        const QString& runId = m_runId;
        w.writeStartDocument();
        const QString tests = QString::number(summary.rows);
        // These totals mirror the elements of writeCase. Of 10 rows, 6 sent with 5 passed, 1
        // unknown, 1 refused, 1 resumed and 1 not run give failures 1 + 1 = 2, errors 1 and
        // skipped 2.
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
        // Writing this child also closes the start tag of testsuite; once it has ended, raw rows
        // can follow directly on the device.
        w.writeStartElement(QStringLiteral("properties"));
        w.writeStartElement(QStringLiteral("property"));
        w.writeAttribute(QStringLiteral("name"), QStringLiteral("corrida"));
        w.writeAttribute(QStringLiteral("value"), runId);
        w.writeEndElement();
        w.writeEndElement();
    } else {
        QJsonObject head{{"corrida", m_runId}};
        if (!m_expectations.isEmpty()) head.insert("expectativas", QJsonArray::fromStringList(m_expectations));
        QByteArray open = QJsonDocument(head).toJson(QJsonDocument::Compact);
        // For example {"corrida":"r1"} loses its brace and continues with ,"filas":[ and the rows.
        // The comma is valid because "corrida" is always there.
        open.chop(1); // the closing brace: the rows go in before it
        f.write(open + ",\"filas\":[\n");
    }
    if (!m_rows.seek(0)) return QStringLiteral("No se pudo escribir el informe %1: %2").arg(m_path, m_rows.errorString());
    while (!m_rows.atEnd()) {
        // Copying at most 1 MiB at a time keeps memory use independent of the report's size.
        const QByteArray chunk = m_rows.read(1 << 20);
        if (chunk.isEmpty() || f.write(chunk) != chunk.size()) break;
    }
    if (m_format == JUnit) {
        f.write("\n");
        // The writer knows nothing of the rows copied past it, but still has testsuite and
        // testsuites open, and these two calls close them in that order.
        w.writeEndElement();
        w.writeEndElement();
        w.writeEndDocument();
    } else {
        f.write("\n]}\n");
    }
    return commit(f, QByteArray());
}

} // namespace kvcli
