#pragma once
// The seam for the standard reconcile-error dialog: show the failed row of an apply and
// return the action the user chose. The dialog's cancel yields Abort. Without a window
// layer (the command line, the server side, tests that script nothing) the headless
// dialog answers Abort, as a user who closes the dialog would.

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
