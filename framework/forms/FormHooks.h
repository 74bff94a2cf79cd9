#pragma once
// What later parts of the framework plug into the process form: the language service and
// translation, the data export and the record capture dialog. An empty member means the
// feature is absent: no call is made and nothing changes.

#include <QList>
#include <QString>
#include <functional>

class QObject;
class QWidget;

namespace kv {

struct LanguageHook {
    // Creates the window's shared language component (named by the caller); empty: a plain
    // component that only holds the document text in its "JsonText" property.
    std::function<QObject*(QObject* owner)> createComponent;
    // Asks the translation service at `url` for the document of `language` and `program`;
    // 0 with the document in `json`, anything else when there is none.
    std::function<int(const QString& url, int language, const QString& program, QString& json)> especificacion;
    // Applies the document held by `component` to a window or a data module.
    std::function<void(QObject* component, QObject* target)> translate;
};
LanguageHook& languageHook();

struct ExportHook {
    // kind 1: tab-separated text, 2: XML data packet; `form` is the process window.
    std::function<void(QWidget* form, int kind, const QString& fileName)> exportData;
};
ExportHook& exportHook();

} // namespace kv
