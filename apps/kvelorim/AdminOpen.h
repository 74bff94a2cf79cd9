#pragma once
// The administration API on the database that --server names, for the commands that change a
// site's settings (users, companies, services, mailboxes).
#include "Commands.h"

#include "appserver/Admin.h"

#include <memory>

namespace kvcli {

// A database that cannot be opened is a ConfigError (exit code 2) with the server's message.
std::unique_ptr<kv::server::Admin> openAdmin(const Context& c);

} // namespace kvcli
