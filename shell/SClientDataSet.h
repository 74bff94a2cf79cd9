#pragma once
// The suite's remote client dataset: applies its changes after every post and delete,
// keeps its SQL lines and command text in step, and reports apply failures by name.

#include "platform/data/ClientDataSet.h"

#include <QStringList>

class SClientDataSet : public kv::ClientDataSet {
    Q_OBJECT
    // The stored (published) properties, settable by name from a stored definition.
    Q_PROPERTY(bool AutoApply READ AutoApply WRITE setAutoApply)
    Q_PROPERTY(QString SMainTable READ SMainTable WRITE setSMainTable)
    Q_PROPERTY(QStringList SQL READ SQL WRITE setSQL)
    Q_PROPERTY(int Company READ Company WRITE setCompany)
    Q_PROPERTY(QString Criteria READ Criteria WRITE setCriteria)
    Q_PROPERTY(QString SortCriteria READ SortCriteria WRITE setSortCriteria)
    Q_PROPERTY(bool SAuditFields READ SAuditFields WRITE setSAuditFields)
    Q_PROPERTY(bool DebugMode READ DebugMode WRITE setDebugMode)
public:
    explicit SClientDataSet(QObject* owner = nullptr);
    ~SClientDataSet() override;

    bool AutoApply() const { return FAutoApply; }
    void setAutoApply(bool v) { FAutoApply = v; }
    const QString& SMainTable() const { return FSMainTable; }
    void setSMainTable(const QString& v) { FSMainTable = v; }

    // The command text as lines; kept equal to commandText() in both directions.
    const QStringList& SQL() const { return FSQL; }
    void setSQL(const QStringList& lines);
    // Edits of the lines in place (the lines' change notification): each call makes the
    // lines' text the command text.
    void clearSQL();
    void addSQL(const QString& line);

    // Accepted from stored definitions and ignored: they always read 0 / empty.
    int Company() const { return FCompany; }
    void setCompany(int) {}
    const QString& Criteria() const { return FCriteria; }
    void setCriteria(const QString&) {}
    const QString& SortCriteria() const { return FSortCriteria; }
    void setSortCriteria(const QString&) {}

    const QString& CriteriaCR() const { return FCriteriaCR; }
    void setCriteriaCR(const QString& v) { FCriteriaCR = v; }
    const QString& SUser() const { return FSUser; }
    void setSUser(const QString& v) { FSUser = v; }
    bool SAuditFields() const { return FSAuditFields; }
    void setSAuditFields(bool v) { FSAuditFields = v; }
    bool DebugMode() const { return FDebugMode; }
    void setDebugMode(bool v) { FDebugMode = v; }

    void setCommandText(const QString& text) override;
    void post() override;
    // Merges and reconciles what the provider answered; when the reconcile handler asked for
    // it, the dataset is put back into edit mode once the apply has finished.
    int finishApply(const kv::ApplyResult& result) override;

    // The lines' text: the lines joined with CR LF (no break after the last one).
    static QString linesText(const QStringList& lines);
    // Splits a text at CR LF, LF or CR; a final line break adds no empty line.
    static QStringList textLines(const QString& text);

    // Applies pending changes when AutoApply is on; a failure becomes
    // "<component name>: <message>".
    void ApplyChanges();

    // Reconcile handlers. The default shows the reconcile dialog for the failed row;
    // MorvexReconcileError ends the apply with a database error.
    void BrixoReconcileError(kv::ClientDataSet& dataSet, const kv::ReconcileError& e, kv::UpdateKind kind,
                             kv::ReconcileAction& action);
    void MorvexReconcileError(kv::ClientDataSet& dataSet, const kv::ReconcileError& e, kv::UpdateKind kind,
                              kv::ReconcileAction& action);

protected:
    void internalDelete() override;
    void loaded() override;

private:
    bool FAutoApply = true;
    QString FSMainTable;
    QStringList FSQL;
    int FCompany = 0;
    QString FCriteria;
    QString FCriteriaCR;
    QString FSUser;
    QString FSortCriteria;
    bool FSAuditFields = false;
    bool FDebugMode = false;
    bool m_editAfterApply = false;
};
