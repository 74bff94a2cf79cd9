#pragma once
// Administration of an application-server database: create or upgrade the schema, add
// companies and users, block users, and grant the companies and API groups a user may use.
// Every operation throws kv::Error with a clear Spanish message.

#include "appserver/Database.h"

#include <QString>

namespace kv::server {

class Admin {
public:
    // Opens (creating and migrating when needed) the database a server text names:
    // a file path, "sqlite:PATH" or a "postgresql://" URI.
    explicit Admin(const QString& serverText);
    explicit Admin(const ServerLocation& spec);

    void initDatabase(); // creates or upgrades the schema (opening already does)
    int schemaVersion();

    void addCompany(int code, const QString& name);
    void addUser(const QString& code, const QString& name, const QString& password, int iterations = 0);
    void setPassword(const QString& code, const QString& password, int iterations = 0);
    void blockUser(const QString& code);
    void unblockUser(const QString& code);
    // The company the user may enter, with the user-type letter (C, D or A) and the
    // permission characters of the company/type text.
    void grantAccess(const QString& user, int company, const QString& typeLetter, const QString& perms);
    // An API group of the company that the user may use.
    void grantGroup(const QString& user, int company, int group);
    // The user's mailbox (address and log-in name) and its password, which alert mail uses.
    void setMailbox(const QString& user, const QString& address, const QString& password);

    Database& database() { return m_db; }

    static constexpr const char* kAdminUser = "ADMIN";

private:
    QString existingUser(const QString& code); // the stored code; throws when missing
    void requireCompany(int code);
    void setBlocked(const QString& code, bool blocked);

    Database m_db;
};

} // namespace kv::server
