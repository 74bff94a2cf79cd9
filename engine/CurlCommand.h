#pragma once
// A recorded transaction as one `curl` command line for a POSIX shell: the POST to the
// endpoint's address with the headers, body and TLS minimum the engine used, so a person can
// repeat the call outside the module.
//
// The body is the JSON text the caller gave when one was kept with the call, else it is rebuilt
// from the stored request rows exactly as the engine builds it (the JSON layout, the form
// encoding). Secrets (values of the names kv::isSecretName picks: Authorization, tokens,
// passwords, keys) are written as shell variables ("$KVELORIM_TOKEN", "$KVELORIM_PASSWORD", ...) unless includeSecrets is set;
// the notes say which variables the command expects. Every piece is single-quoted, so nothing in
// a stored value can run in the shell; the body goes with --data-raw, so a body that starts with
// "@" is sent as it is instead of naming a local file to read.

#include "platform/net/HttpClient.h"
#include "platform/text/SecretNames.h"

#include <QString>
#include <QStringList>

namespace kv {

class AppServer;

struct CurlCommandOptions {
    bool includeSecrets = false;
    HttpSettings http = HttpSettings::fromEnvironment(); // user agent and CA bundle of the engine
};

struct CurlCommandText {
    QString command;   // one command; a body with line breaks keeps them inside its quotes
    QStringList notes; // Spanish texts for the person: the variables it expects, what it cannot repeat
};

// The command for the transaction `guid` of `company`, read through `server` (GN_DTAPI,
// GN_CIAPI, GN_DRAPI, GN_RSAPI). Throws kv::Error when the transaction does not exist.
CurlCommandText curlCommandForTransaction(AppServer& server, int company, const QString& guid,
                                          const CurlCommandOptions& options = {});

// text quoted for a POSIX shell: inside single quotes, each ' as '\''.
QString shellQuote(const QString& text);
// The shell variable that stands for the secret value of `name` ("Authorization" ->
// KVELORIM_TOKEN, "password" -> KVELORIM_PASSWORD).
QString secretVariable(const QString& name);

} // namespace kv
