#include "framework/notes/TKNotas.h"

#include "platform/data/ClientDataSet.h"
#include "shell/SDCOMConnection.h"

TKNotas::TKNotas(QWidget* parent) : kv::SpeedButton(parent) {}

bool TKNotas::ExistenNotas() {
    return false;
}
