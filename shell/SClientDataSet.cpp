/*
 * Sends pending changes to the server right after a post or delete while AutoApply is on, and
 * keeps the SQL lines in step with the command text. The base class records the change first, then
 * ApplyChanges sends it. Refused rows reach the reconcile handler, whose answer finishApply may
 * turn into a return to edit mode.
 */
#include "shell/SClientDataSet.h"

#include "platform/text/Error.h"
#include "shell/ReconcileDialog.h"

SClientDataSet::SClientDataSet(QObject* owner) : kv::ClientDataSet(owner) {
    onReconcileError = [this](kv::ClientDataSet& ds, const kv::ReconcileError& e, kv::UpdateKind kind,
                              kv::ReconcileAction& action) { BrixoReconcileError(ds, e, kind, action); };
}

SClientDataSet::~SClientDataSet() = default;

QString SClientDataSet::linesText(const QStringList& lines) {
    return lines.join(QStringLiteral("\r\n"));
}

QStringList SClientDataSet::textLines(const QString& text) {
    if (text.isEmpty()) return {};
    QString t = text;
    // CR LF goes first, or it would count as two breaks. "a\r\nb\r\n" becomes "a\nb\n", splits
    // into "a", "b" and an empty piece, and the last is dropped.
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = t.split(QLatin1Char('\n'));
    if (lines.size() > 1 && lines.constLast().isEmpty()) lines.removeLast();
    return lines;
}

// ---- command text and lines, kept in step without loops

void SClientDataSet::setCommandText(const QString& text) {
    kv::ClientDataSet::setCommandText(text);
    close();
    // Lines that already give this text stay as they are. After addSQL("a") and addSQL("") the
    // text is "a\r\n"; splitting it again would lose the empty second line.
    if (linesText(FSQL) != text) FSQL = textLines(text);
}

void SClientDataSet::setSQL(const QStringList& lines) {
    if (linesText(lines) == linesText(FSQL)) return;
    close();
    FSQL = lines;
    const QString text = linesText(FSQL);
    // Calls the base class directly, since the override would close again and compare the lines
    // just stored.
    if (commandText() != text) kv::ClientDataSet::setCommandText(text);
}

void SClientDataSet::clearSQL() {
    FSQL.clear();
    setCommandText(linesText(FSQL));
}

void SClientDataSet::addSQL(const QString& line) {
    FSQL.append(line);
    setCommandText(linesText(FSQL));
}

void SClientDataSet::loaded() {
    kv::ClientDataSet::loaded();
    // When a stored definition holds both and they differ, the command text wins.
    if (!commandText().isEmpty() && commandText() != linesText(FSQL)) FSQL = textLines(commandText());
}

// ---- apply after every post and delete

void SClientDataSet::post() {
    kv::ClientDataSet::post();
    ApplyChanges();
}

void SClientDataSet::internalDelete() {
    kv::ClientDataSet::internalDelete();
    ApplyChanges();
}

void SClientDataSet::ApplyChanges() {
    if (!FAutoApply || changeCount() <= 0) return;
    try {
        applyUpdates(-1);
    } catch (const kv::Error& e) {
        throw kv::Error(objectName() + QStringLiteral(": ") + e.message());
    }
}

int SClientDataSet::finishApply(const kv::ApplyResult& result) {
    // Cleared before the base class runs the handlers, so only a request made during this apply
    // counts.
    m_editAfterApply = false;
    int failed = 0;
    try {
        failed = kv::ClientDataSet::finishApply(result);
    } catch (...) {
        m_editAfterApply = false;
        throw;
    }
    if (m_editAfterApply) {
        m_editAfterApply = false;
        // The reconcile may have left the dataset closed, empty or in another state; edit mode is
        // entered only from browsing an existing row.
        if (active() && state() == kv::DataSetState::Browse && !isEmpty()) edit();
    }
    return failed;
}

// ---- reconcile

void SClientDataSet::BrixoReconcileError(kv::ClientDataSet& dataSet, const kv::ReconcileError& e,
                                         kv::UpdateKind kind, kv::ReconcileAction& action) {
    action = kv::ReconcileDialog::current().show(dataSet, e, kind);
    // Back into edit mode so the user can correct the row; done when the apply has ended,
    // since the change log is still being walked here.
    if (action != kv::ReconcileAction::Cancel) m_editAfterApply = true;
}

void SClientDataSet::MorvexReconcileError(kv::ClientDataSet&, const kv::ReconcileError& e, kv::UpdateKind,
                                          kv::ReconcileAction&) {
    throw kv::DatabaseError(e.message);
}
