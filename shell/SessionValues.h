#pragma once
// The module-wide session values: what the host hands the start entry point, the server
// identities fixed at every start, and what the session start derives from them. One
// process holds one session; a second start call overwrites them.

#include <QString>
#include <QStringList>

// ---- host values (start entry point)
extern QString gStProtocolo;      // parameter 2: "DCOM" or anything else (the local bridge)
extern QString gStParLogin1;      // parameter 3: first login item, passed through
extern QString gStServidor;       // parameter 4: server computer (DCOM) or server name for the bridge
extern QString gStUsuario;        // parameter 5: user code
extern QString gStParLogin2;      // parameter 6: third login item, passed through
extern QString gStEmpresaTipo;    // parameter 7: company number + user-type letter + permissions
extern QString gStFiltro;         // parameter 8: filter of the main selection (reduced by ParseFilter)
extern QString gStVersionCliente; // parameter 9 before the first ";"
extern QString gStFechaCliente;   // parameter 9 after the first ";"

// ---- server identities (set by every start call)
extern QString gStServerGUID;     // class id of the network application server
extern QString gStServerName;     // its program id
extern QString gStServerGUIDNet;  // class id of the local bridge
extern QString gStServerNameNet;  // its program id
extern QString gStPublicKeyToken; // public key token of the bridge

// ---- derived by the session start
extern QString gStNombProg;       // program name ("KVelorim")
extern QString gStCodiUsua;       // logged-in user code
extern QString gStUsuarioWindows; // the operating-system user name
extern QString gStLogin2;         // second login value
extern QString gStCodiEmpr;       // current company number as decimal text
extern QString gStEmprInicial;    // company the session started with
extern short gSmPosTipo;          // 1-based position of the user-type letter (0: none)
extern QString gStTipoUsua;       // "C", "D" or "A"
extern QString gStPermiso1, gStPermiso2, gStPermiso3, gStPermiso4, gStPermiso5;
extern bool gBoVerAuditoria;     // the user may see the audit columns
extern bool gBoFiltroPendiente;  // the host filter still has to be applied to the first selection
extern QString gStMotor;         // database engine reported by the login ("PG", "SQLITE", ...)
extern QString gStBaseDatos;     // database name reported by the login
extern QString gStServidorBD;    // database server reported by the login
extern int gInSesion12;          // login reply item 12
extern QString gStDireccionIP;   // first network address of this machine
extern QStringList gLstZelflags; // process-flag variables of the program, upper-cased

namespace kv {

// The current company number: the application object's numeric tag. Windows read the
// company from here.
int currentCompany();
void setCurrentCompany(int company);

// Sets the five server identities to their constants.
void setServerIdentities();

// Reduces a host filter to the single item that begins with "AND" (case-insensitively),
// or to empty. Items are separated by blanks; double quotes group an item with blanks.
// Terminates for any text.
void ParseFilter(QString& filter);

// Splits the ninth start parameter at its first ";" into version and date (the date keeps
// any further semicolons). A missing part is empty.
void splitClientVersion(const QString& text, QString& version, QString& date);

// The company/type text split at its user-type letter: the first "C", else the first "D",
// else the first "A".
struct EmpresaTipo {
    QString company;  // characters before the letter
    QString type;     // the letter
    int position = 0; // 1-based position of the letter
};
// Throws kv::Error "Tipo de Usuario Inválido" for a non-empty text without C, D or A; an
// empty text yields an empty result (position 0).
EmpresaTipo splitEmpresaTipo(const QString& text);

// What the permission check derives from the server's company/type text, read at the
// letter position of the host's text.
struct UserPermissions {
    bool read = false; // false when the user code is empty: nothing was read
    QString letter;
    QString permiso[5];  // the characters after the letter, empty past the end
    bool access = false; // the user may run the program
    QString effective;   // the effective execute permission ("S"/"N"), stored in permiso[1]
    bool verAuditoria = false;
    // Accept and selection buttons: 0 disabled, 1 enabled, -1 left as they are.
    int buttons = -1;
};
UserPermissions verifyPermissions(const QString& userCode, const QString& empresaTipo, int position);
// The position of the type letter of `empresaTipo` itself (the server's text need not have
// its letter where the host's has it); `fallback` when it has none.
int typeLetterPosition(const QString& empresaTipo, int fallback);

// Writes the derived values gStPermiso1..5, gStTipoUsua and gBoVerAuditoria.
void storePermissions(const UserPermissions& p);

// The start entry point's steps 1-5: stores the host values, reduces the filter, fixes the
// server identities and splits the client version.
void storeHostValues(const QString& protocolo, const QString& parLogin1, const QString& servidor,
                     const QString& usuario, const QString& parLogin2, const QString& empresaTipo,
                     const QString& filtro, const QString& versionFecha);

} // namespace kv
