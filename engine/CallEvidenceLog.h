#pragma once
// The recorded evidence of the calls of a transaction, as text for people: `kvelorim log
// --show` prints it and the request window's Response page shows it under the response.

#include <QString>

namespace kv {

class AppServer;

// One block per call in the order they ran; empty when the transaction has no evidence.
QString callEvidenceText(AppServer& server, int company, const QString& guid);

} // namespace kv
