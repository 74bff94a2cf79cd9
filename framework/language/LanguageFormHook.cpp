/*
 * Connects the language classes to the form hook by registering three services and filling in its
 * three callbacks, which create a component, fetch a document and translate a target. The
 * callbacks run only when the hook's user calls them.
 */
#include "framework/language/LanguageFormHook.h"

#include "framework/forms/FormHooks.h"
#include "framework/language/LanguageStart.h"
#include "framework/language/QORIDClientLibrary.h"
#include "framework/language/SHTTPRIOServiceManager.h"
#include "framework/language/SMTOMServiceManager.h"
#include "framework/language/TKLngDefi.h"
#include "platform/text/Error.h"

namespace kv::language {

void installLanguageHook() {
    qorid::registerService();
    mtom::registerService();
    httprio::registerService();
    LanguageHook& hook = languageHook();
    hook.createComponent = [](QObject* owner) -> QObject* { return new TKLngDefi(owner); };
    hook.especificacion = [](const QString& url, int language, const QString& program, QString& json) {
        const LanguageDocument doc = fetchLanguageDocument(LanguageLookup{language, url.trimmed()}, program);
        json = doc.text;
        // The code is 1 when there is no text, whatever the cause; the detail and source are
        // dropped here.
        return doc.text.isEmpty() ? 1 : 0;
    };
    hook.translate = [](QObject* component, QObject* target) {
        auto* lng = qobject_cast<TKLngDefi*>(component);
        // An object of another class is left alone without an error.
        if (!lng) return;
        try {
            lng->TraducirComponente(target);
        } catch (const kv::Error&) {
            // A refused document is logged once by the component; the texts stay as they were.
        }
    };
}

} // namespace kv::language
