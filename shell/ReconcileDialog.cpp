#include "shell/ReconcileDialog.h"

namespace kv {

namespace {
class HeadlessReconcileDialog : public ReconcileDialog {
public:
    ReconcileAction show(ClientDataSet&, const ReconcileError&, UpdateKind) override {
        return ReconcileAction::Abort;
    }
};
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
