#pragma once
// Programs that hold secrets in memory (database passwords, session tokens, API tokens, the
// user's password) leave no core dump and no memory others of the same account can attach to:
// PR_SET_DUMPABLE 0 and RLIMIT_CORE 0, unless KVELORIM_ALLOW_CORE_DUMPS=1 says the site wants
// core dumps (to report a crash). Called first thing in main.

namespace kv {

void keepSecretsOutOfCoreDumps();

} // namespace kv
