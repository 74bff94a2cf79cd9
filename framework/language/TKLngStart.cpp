/*
 * Hands one fetched language document to the language components of a form, and later has them
 * translate the form and its data modules. The document must arrive first: a component without
 * text changes nothing, and one that has loaded its dictionaries ignores a new text.
 */
#include "framework/language/TKLngStart.h"

#include "platform/text/Error.h"
#include "platform/ui/Components.h"

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcLanguage)

namespace kv::language {
namespace {

const QString kShared = QStringLiteral("KLngDefiMorvex");

QList<TKLngDefi*> designedComponents(QObject* form) {
    QList<TKLngDefi*> out;
    // The shared component is left out by name because both callers handle it separately;
    // otherwise it would translate each target twice.
    for (QObject* c : kv::components(form))
        if (c->metaObject() == &TKLngDefi::staticMetaObject && c->objectName() != kShared)
            out << static_cast<TKLngDefi*>(c);
    return out;
}

} // namespace

TKLngDefi& sharedLanguage(QObject* form) {
    if (auto* found = kv::findComponent<TKLngDefi>(form, kShared)) return *found;
    return *kv::create<TKLngDefi>(form, kShared);
}

LanguageDocument startLanguage(kv::AppServer& connection, const QString& user, const QString& program, QObject* form) {
    const LanguageDocument doc = fetchLanguageDocument(lookupLanguage(connection, user), program);
    if (form && !doc.text.isEmpty()) {
        sharedLanguage(form).setJsonText(doc.text);
        for (TKLngDefi* designed : designedComponents(form)) designed->setJsonText(doc.text);
    }
    return doc;
}

void translateAll(QObject* form, const QList<QObject*>& dataModules) {
    if (!form) return;
    QList<TKLngDefi*> all{&sharedLanguage(form)};
    all += designedComponents(form);
    for (TKLngDefi* lng : all) {
        for (QObject* target : QList<QObject*>{form} + dataModules) {
            // The try sits inside the inner loop, so a target that fails does not keep the next
            // ones from being translated.
            try {
                lng->TraducirComponente(target);
            } catch (const kv::Error&) {
                // Logged once by the component; the texts stay in Spanish.
            } catch (const std::exception& e) {
                qCWarning(lcLanguage, "%s", e.what());
            }
        }
    }
}

} // namespace kv::language
