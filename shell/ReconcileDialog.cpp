/*
 * Hands out the installed reconcile dialog, or a shared static one that throws the row's message
 * when none is installed.
 */
#include "shell/ReconcileDialog.h"

#include "platform/text/Error.h"

namespace kv {

namespace {
class HeadlessReconcileDialog : public ReconcileDialog {
public:
    ReconcileAction show(ClientDataSet&, const ReconcileError& e, UpdateKind) override {
        throw DatabaseError(e.message);
    }
};
// Must be reset through install(nullptr) before the installed dialog is destroyed.
ReconcileDialog* g_installed = nullptr;
} // namespace

ReconcileDialog& ReconcileDialog::current() {
    static HeadlessReconcileDialog headless;
    return g_installed ? *g_installed : headless;
}

void ReconcileDialog::install(ReconcileDialog* dialog) {
    g_installed = dialog;
}

} // namespace kv
