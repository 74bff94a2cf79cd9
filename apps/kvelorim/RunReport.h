#pragma once
// What `run` tells about its rows: the summary on the console and the reports for CI systems
// (JUnit XML, one test case per row) and for scripts (JSON, one object per row).

#include "engine/RunData.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>
#include <QTextStream>
#include <QXmlStreamWriter>
#include <vector>

namespace kvcli {

struct RowOutcome {
    // Unknown: the call went out (its start is on record) and how it ended is not on record, in
    // this run or in the run being resumed; the API may have taken it, so it is not sent again
    // unless asked (--resend-unknown).
    enum State { NotRun, Sent, Refused, Resumed, Unknown };
    State state = NotRun;
    bool earlier = false; // Unknown from the run being resumed (not sent by this one)
    int code = 1;  // of a sent row: 0 or -1; Resumed rows ended 0 before
    QString guid;  // the row's transaction
    QString text;  // the recorded result text, or why the row was refused
    double ms = 0; // call time of a sent row
    // The run's expectations this row's response missed ("TEXT: why"), a verdict beside `code`.
    QStringList missed;
    bool failedRow() const { return state == Sent && (code != 0 || !missed.isEmpty()); }
};

struct RunSummary {
    // sent: calls of this run whose outcome is on record (ok + failed); unknown: rows whose
    // outcome is not, sent by this run (unknownNow) or before.
    int rows = 0, sent = 0, ok = 0, failed = 0, refused = 0, resumed = 0, notRun = 0, unknown = 0, unknownNow = 0;
    int expectations = 0; // how many the run has
    int missed = 0;       // sent rows whose response missed one of them
    int passed = 0;       // sent rows that ended 0 and met every expectation
    double p50 = 0, p95 = 0, max = 0; // call times, ms
    double seconds = 0;
    bool allOk() const { return passed + resumed == rows; }
    int failures() const { return sent - passed; } // sent rows that ended -1 or missed an expectation
};

// The summary's figures gathered row by row: the counts, and the call times in bins 1% wide (the
// percentiles to within 1%, the maximum exact), so a run of any length keeps the same few
// kilobytes.
class RunTally {
public:
    explicit RunTally(int expectations = 0);
    void add(const RowOutcome& o);
    RunSummary summary(double seconds) const;

private:
    static constexpr double kLeastMs = 0.001, kStep = 1.01;
    static constexpr int kBins = 2400; // up to hours
    static int binOf(double ms);
    void time(double ms); // a call time of a row
    double percentile(double q) const;
    RunSummary m_s;
    std::vector<qint64> m_bins;
    qint64 m_times = 0;
    double m_least = 0;
};

RunSummary summarize(const QList<RowOutcome>& outcomes, double seconds, int expectations = 0);
void printSummary(QTextStream& out, const RunSummary& s);
// The summary as one JSON document (shape "kvelorim-run-summary" 1:
// resources/json-schema/run-summary.schema.json).
void printSummaryJson(QTextStream& out, const QString& runId, const RunSummary& s, bool stopped);

// A report written as the rows end, in file order: JUnit XML (one test case per row) or JSON
// (one object per row). The rows go to a file beside the report as they come; finish puts the
// whole report in its place at once (nothing is left there when it cannot).
class RunReport {
public:
    enum Format { JUnit, Json };
    RunReport(Format format, const QString& path, const QString& runId, const QString& endpoint,
              const QStringList& expectations);
    ~RunReport();
    RunReport(const RunReport&) = delete;
    RunReport& operator=(const RunReport&) = delete;
    void add(const kv::RunDataRow& row, const RowOutcome& o);
    // The problem (empty: written).
    QString finish(const RunSummary& summary);

private:
    Format m_format;
    QString m_path, m_runId, m_endpoint;
    QStringList m_expectations;
    QTemporaryFile m_rows;
    QXmlStreamWriter m_cases;
    qint64 m_count = 0;
    QString m_problem;
};

} // namespace kvcli
