#pragma once
// The session start without windows: binds the connection from the session values,
// connects, logs in, reads the login reply and enters the first company. The process
// window runs it when it is shown; the command line runs it to work headless. It reads the
// host values of SessionValues.h and writes the values it derives there.
//
// Failures raise kv::Error with the system's texts ("Tipo de Usuario Inválido",
// "Error al iniciar sesión: " + the server's text, the connection error). Outcomes that the
// process window shows as a message (blocked user, no companies, no access) come back in the
// result, with the message texts and whether the application is to terminate.

#include "shell/SessionValues.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <functional>

class SDCOMConnection;
class SClientDataSet;

namespace kv {

struct SessionCompany {
    QString code; // as the server listed it
    QString name;
};

struct SessionStartResult {
    enum class Outcome {
        Started,     // logged in, companies read, first company entered
        NoUser,      // no user code: message, the application terminates
        Blocked,     // the server blocked the user: message, the application terminates
        NoCompanies, // the user may enter no company: message, the window stays without data
        NoCompany,   // the company list was empty: message, the application terminates
    };
    Outcome outcome = Outcome::Started;
    bool terminate = false; // the application is to end (also set when access is refused)
    QStringList messages;   // the texts the window shows, in order

    QVariantList reply;              // the login reply as the server sent it
    QString engine;                  // item 0 (gStMotor)
    QString database;                // item 1
    QString databaseServer;          // item 2
    QString serverMessage;           // item 3
    bool blocked = false;            // item 4
    bool companiesAllowed = false;   // item 6
    QList<SessionCompany> companies; // items 7 and 8
    QString currentCompany;          // gStCodiEmpr after the first selection (empty when none)
    QString serverVersion;           // item 9
    QString serverDate;              // item 10
    QString empresaTipo;             // item 11
    int session12 = 0;               // item 12
    QString dateFormat;              // item 13, now the process's short date format
    int threads = 1;                 // item 14 (at least 1)
    bool trace = false;              // item 15
    UserPermissions permissions;
    QString engineText; // the status text "    Motor :..." of the main menu
};

// Step 6 of the start-up for the connection: the network server on gStServidor for
// protocol "DCOM", the local bridge otherwise.
void bindConnection(SDCOMConnection& connection);

// Derives the session values (user, second login value, company and user type) from the
// host values. `selectionFields` are the field names of the main selection's dataset: the
// host filter is left pending when it names one of them. Throws "Tipo de Usuario Inválido".
void deriveSessionValues(const QStringList& selectionFields = {});

// The whole start: derive, bind, connect, Set_Appserver (not for "DCOM"), ProgramLogin with
// the eight items, the reply, the permissions, the company list, the date format and the
// first company (AsignaEmpresa and the process flags). gStNombProg must be set before.
SessionStartResult startSession(SDCOMConnection& connection, const QStringList& selectionFields = {});

// A login of the suite's own tools (the command line, the launcher) to the server that a
// --server text names: an SQLite file (which must exist) or a postgresql:// URI. An empty
// `company` enters the user's first company (a first login learns it, since the letter of
// the company/type text must stand where the server expects it). Raises kv::Error with a
// clear text when the session does not start or the user may not enter `company`.
struct ToolLogin {
    QString server; // the --server text
    QString user;
    std::function<QString()> password; // asked once the server text and company were checked;
                                       // travels in the second login value
    QString company;                   // empty: the user's first
};
SessionStartResult startToolSession(SDCOMConnection& connection, const ToolLogin& login);

// Another connection to the server the tool session of `owner` reached (startToolSession
// above), in the same session: same user and company, no second login. Only `owner` ends it
// (endSession). Raises kv::Error when it cannot connect or join.
void joinToolSession(SDCOMConnection& connection, SDCOMConnection& owner);

// The company change: gStCodiEmpr, the current company and AsignaEmpresa.
void assignCompany(SDCOMConnection& connection, const QString& companyCode);

// The process-flag variables of gStNombProg (GN_DZEL), trimmed and upper-cased, into
// gLstZelflags, read through the scratch dataset `temporal` (provider "DtsPTemporal"),
// which is closed and its command lines cleared before and after, also when the query fails.
void loadProcessFlags(SClientDataSet& temporal);
// The same on a scratch dataset of its own on `connection`.
void loadProcessFlags(SDCOMConnection& connection);

// Tells the server the program ends (ActualizarSalidas); errors are ignored.
void endSession(SDCOMConnection& connection) noexcept;

// The first IPv4 address of this machine's host name; the loopback address when the name
// resolves to none.
QString localAddress();
// The operating-system user name.
QString operatingSystemUser();

} // namespace kv
