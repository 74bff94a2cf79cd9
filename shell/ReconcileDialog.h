#pragma once
// The seam for the standard reconcile-error dialog: show the failed row of an apply and
// return the action the user chose (the dialog's cancel yields Abort). The window layer
// installs the real dialog. Without one (the command line, the server side) nobody can be
// asked, and a refused row must not pass unnoticed: the headless dialog raises
// kv::DatabaseError with the row's message, so the apply fails as
// "<dataset name>: <message>" and the change log keeps the row.

#include "platform/data/ClientDataSet.h"

#include <functional>

namespace kv {

class ReconcileDialog {
public:
    virtual ~ReconcileDialog() = default;
    virtual ReconcileAction show(ClientDataSet& dataSet, const ReconcileError& error, UpdateKind kind) = 0;

    // The dialog in use; the headless one unless another was installed.
    static ReconcileDialog& current();
    // Installs a dialog (not owned; nullptr restores the headless one).
    static void install(ReconcileDialog* dialog);
};

// Answers each call with a function: what tests use to script the user.
class ScriptedReconcileDialog : public ReconcileDialog {
public:
    using Answer = std::function<ReconcileAction(ClientDataSet&, const ReconcileError&, UpdateKind)>;
    explicit ScriptedReconcileDialog(Answer answer) : m_answer(std::move(answer)) {}
    ReconcileAction show(ClientDataSet& ds, const ReconcileError& e, UpdateKind k) override {
        ++shown;
        return m_answer(ds, e, k);
    }
    int shown = 0;

private:
    Answer m_answer;
};

} // namespace kv
