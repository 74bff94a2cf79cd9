#pragma once
// The language start-up without windows: the user's language and the service address read
// through the application server, then the document for a program, from memory, from the
// service or, when the service cannot be reached, from the user's disk copy.

#include "framework/language/LanguageCache.h"
#include "platform/data/AppServer.h"
#include "platform/net/HttpClient.h"

#include <QString>

namespace kv::language {

struct LanguageLookup {
    int language = 0; // COD_LANG of the user (0 when none)
    QString address;  // the first non-blank WES_URLU of the "EML" service, trimmed
};

// Reads both through the provider "DtsPTemporal". Errors of the queries reach the caller.
LanguageLookup lookupLanguage(kv::AppServer& server, const QString& user);

enum class DocumentSource { None, Service, Memory, Cache };

struct LanguageDocument {
    QString text;                              // empty: the windows stay in Spanish
    DocumentSource source = DocumentSource::None;
    QString detail;                            // why there is none, or where it came from
    int exitCode = -1;                         // the service's, when it answered
};

// The document of `program` for a lookup: nothing for language 0 or no address (and no call).
LanguageDocument fetchLanguageDocument(const LanguageLookup& lookup, const QString& program,
                                       const DocumentCache& cache = DocumentCache());
HttpSettings languageHttpSettings();

} // namespace kv::language
