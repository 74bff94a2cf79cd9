#pragma once
// Administration of the service addresses (GN_WEBSE) and of users' languages (COD_LANG of
// GN_USUAR). Both decide which server every user's windows ask for texts, so client SQL may
// not change them; only these operations do. Errors are kv::Error with Spanish texts.

#include "appserver/Admin.h"

#include <QList>
#include <QString>

namespace kv::server {

struct ServiceAddress {
    QString type;        // TIP_SERV, up to 3 characters, stored upper-case
    QString url;         // WES_URLU
    QString description; // DES_SERV
};

// Only http and https addresses with a host, at most 255 characters; user information and
// queries are refused too, since messages and lists show the address.
void setService(Admin& admin, const QString& type, const QString& url, const QString& description = {});
QList<ServiceAddress> listServices(Admin& admin);
void removeService(Admin& admin, const QString& type); // throws when the type is not there
// Language code 0 (none) to 32767.
void setUserLanguage(Admin& admin, const QString& user, int language);
int userLanguage(Admin& admin, const QString& user);

} // namespace kv::server
