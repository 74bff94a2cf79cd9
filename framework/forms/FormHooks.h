#pragma once
// What later parts of the framework plug into the process form: the data export. An empty
// member means the feature is absent: no call is made and nothing changes.

#include <QList>
#include <QString>
#include <functional>

class QObject;
class QWidget;

namespace kv {

struct ExportHook {
    // kind 1: tab-separated text, 2: XML data packet; `form` is the process window.
    std::function<void(QWidget* form, int kind, const QString& fileName)> exportData;
};
ExportHook& exportHook();

} // namespace kv
