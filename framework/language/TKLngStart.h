#pragma once
// The language start-up and translation of a window, for the process window to call (and,
// until it exists, the launcher):
//
//   kv::language::startLanguage(connection, gStCodiUsua, gStNombProg, &window);
//   kv::language::translateAll(&window, {&dataModule});

#include "framework/language/LanguageStart.h"
#include "framework/language/TKLngDefi.h"

#include <QList>
#include <QObject>

namespace kv::language {

// The shared language component KLngDefiMorvex of `form`, created and registered when the
// form has none.
TKLngDefi& sharedLanguage(QObject* form);

// Reads the user's language and the service address, fetches the document for `program` and,
// with a form, stores it in the form's shared component and in every component of the form
// whose class is exactly TKLngDefi. Errors of the two lookup queries reach the caller; the
// service's are kept in the result's detail.
LanguageDocument startLanguage(kv::AppServer& connection, const QString& user, const QString& program,
                               QObject* form = nullptr);

// Translates the form, then each data module, with the form's shared component and then with
// each TKLngDefi the form owns. A refused document or a failed translation is logged and
// ignored: the texts stay as they were.
void translateAll(QObject* form, const QList<QObject*>& dataModules);

} // namespace kv::language
