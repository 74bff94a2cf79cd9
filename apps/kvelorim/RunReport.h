#pragma once
// What `run` tells about its rows: the summary on the console and the reports for CI systems
// (JUnit XML, one test case per row) and for scripts (JSON, one object per row).

#include "engine/RunData.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QTextStream>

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

RunSummary summarize(const QList<RowOutcome>& outcomes, double seconds, int expectations = 0);
void printSummary(QTextStream& out, const RunSummary& s);
// The summary as one JSON document (shape "kvelorim-run-summary" 1:
// resources/json-schema/run-summary.schema.json).
void printSummaryJson(QTextStream& out, const QString& runId, const RunSummary& s, bool stopped);
// Both write the whole file or nothing; the answer is the problem (empty: written).
QString writeJUnit(const QString& path, const QString& runId, const QString& endpoint,
                   const QList<kv::RunDataRow>& rows, const QList<RowOutcome>& outcomes,
                   const RunSummary& summary);
QString writeJsonReport(const QString& path, const QString& runId, const QList<kv::RunDataRow>& rows,
                        const QList<RowOutcome>& outcomes, const QStringList& expectations = {});

} // namespace kvcli
