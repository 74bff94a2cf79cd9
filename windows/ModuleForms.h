#pragma once
// The module's windows as the entry points create and free them: the API data module, the
// catalogue window and the record capture dialog, owned by the application object.

#include <QObject>
#include <functional>

class TDtmVelorim;
class TFrmVelorim;

namespace kv {

// Makes the record capture dialog (owner: the application object); empty: none is made.
std::function<QObject*(QObject* owner)>& capturaFactory();

// The objects of the running start (null when none).
TDtmVelorim* moduleDataModule();
TFrmVelorim* moduleWindow();
QObject* moduleCaptura();

} // namespace kv
