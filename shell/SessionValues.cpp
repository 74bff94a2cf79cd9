#include "shell/SessionValues.h"

#include "platform/text/Error.h"
#include "platform/text/Text.h"

QString gStProtocolo;
QString gStParLogin1;
QString gStServidor;
QString gStUsuario;
QString gStParLogin2;
QString gStEmpresaTipo;
QString gStFiltro;
QString gStVersionCliente;
QString gStFechaCliente;

QString gStServerGUID;
QString gStServerName;
QString gStServerGUIDNet;
QString gStServerNameNet;
QString gStPublicKeyToken;

QString gStNombProg;
QString gStCodiUsua;
QString gStUsuarioWindows;
QString gStLogin2;
QString gStCodiEmpr;
QString gStEmprInicial;
short gSmPosTipo = 0;
QString gStTipoUsua;
QString gStPermiso1, gStPermiso2, gStPermiso3, gStPermiso4, gStPermiso5;
bool gBoVerAuditoria = false;
bool gBoFiltroPendiente = false;
QString gStMotor;
QString gStBaseDatos;
QString gStServidorBD;
int gInSesion12 = 0;
QString gStDireccionIP;
QStringList gLstZelflags;

namespace kv {

namespace {
int g_currentCompany = 0;
const QChar kBlank = QLatin1Char(' ');
const QChar kQuote = QLatin1Char('"');
} // namespace

int currentCompany() {
    return g_currentCompany;
}
void setCurrentCompany(int company) {
    g_currentCompany = company;
}

void setServerIdentities() {
    gStServerGUID = QStringLiteral("{B2026824-899A-4943-9191-142A38FD3002}");
    gStServerName = QStringLiteral("KVelorim.KVelorimDmr");
    gStServerGUIDNet = QStringLiteral("{C6813A22-9651-4318-8E2A-641F26B2FDBA}");
    gStServerNameNet = QStringLiteral("KVelorimBD.KVelorim");
    gStPublicKeyToken = QStringLiteral("9a2d5c7e3b1f8046");
}

void ParseFilter(QString& text) {
    QStringList items;
    while (!trimmed(text).isEmpty()) {
        const qsizetype before = text.size();
        QString token;
        bool consumed = false;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text.at(i);
            if (c != kBlank && c != kQuote) token += c;
            if (c == kBlank || trimmed(token) == trimmed(text)) {
                items.append(trimmed(token));
                const qsizetype at = token.isEmpty() ? -1 : text.indexOf(token);
                if (at >= 0) text.remove(at, token.size());
                text = trimmed(text);
                consumed = true;
                break;
            }
            if (c == kQuote) {
                text.remove(0, 1); // the opening quote, when the quote starts the text
                const qsizetype close = text.indexOf(kQuote);
                items.append(close < 0 ? QString() : trimmed(text.left(close)));
                text = trimmed(text.mid(close + 1)); // no closing quote: the whole rest
                consumed = true;
                break;
            }
        }
        // Every scan shortens the text (a leading blank goes with the trim); one that did not
        // would repeat for ever, so it ends the parse.
        if (!consumed || text.size() >= before) break;
    }
    text.clear();
    for (qsizetype i = items.size() - 1; i >= 0; --i) {
        if (upperAscii(items.at(i)).startsWith(QLatin1String("AND"))) {
            text = items.at(i);
            items.removeAt(i);
        }
    }
}

void splitClientVersion(const QString& text, QString& version, QString& date) {
    const qsizetype at = text.indexOf(QLatin1Char(';'));
    if (at < 0) {
        version = text;
        date.clear();
    } else {
        version = text.left(at);
        date = text.mid(at + 1);
    }
}

EmpresaTipo splitEmpresaTipo(const QString& text) {
    EmpresaTipo r;
    if (text.isEmpty()) return r;
    qsizetype p = text.indexOf(QLatin1Char('C'));
    if (p < 0) p = text.indexOf(QLatin1Char('D'));
    if (p < 0) p = text.indexOf(QLatin1Char('A'));
    if (p < 0) throw Error(QStringLiteral("Tipo de Usuario Inválido"));
    r.company = text.left(p);
    r.type = text.mid(p, 1);
    r.position = int(p) + 1;
    return r;
}

UserPermissions verifyPermissions(const QString& userCode, const QString& empresaTipo, int position) {
    UserPermissions r;
    r.effective = QStringLiteral("N");
    if (userCode.isEmpty()) return r;
    r.read = true;
    auto at = [&](int pos) {
        return pos >= 1 && pos <= empresaTipo.size() ? empresaTipo.mid(pos - 1, 1) : QString();
    };
    r.letter = at(position);
    for (int i = 0; i < 5; ++i)
        r.permiso[i] = at(position + 1 + i);
    r.access = !r.permiso[1].isEmpty() || (!r.letter.isEmpty() && r.letter != QLatin1String("C"));
    if (!r.access) return r;
    if (r.letter == QLatin1String("C"))
        r.effective = r.permiso[1];
    else if (r.letter == QLatin1String("A")) {
        r.effective = QStringLiteral("N");
        r.verAuditoria = true;
    } else if (r.letter == QLatin1String("D"))
        r.effective = QStringLiteral("S");
    r.permiso[1] = r.effective;
    if (r.permiso[1] == QLatin1String("N"))
        r.buttons = 0;
    else if (r.permiso[1] == QLatin1String("S") &&
             (r.permiso[0] == QLatin1String("S") || r.permiso[0] == QLatin1String("N")))
        r.buttons = 1;
    return r;
}

void storePermissions(const UserPermissions& p) {
    gBoVerAuditoria = p.verAuditoria;
    if (!p.read) return; // no user: the text was not read
    gStPermiso1 = p.permiso[0];
    gStPermiso2 = p.permiso[1];
    gStPermiso3 = p.permiso[2];
    gStPermiso4 = p.permiso[3];
    gStPermiso5 = p.permiso[4];
}

void storeHostValues(const QString& protocolo, const QString& parLogin1, const QString& servidor,
                     const QString& usuario, const QString& parLogin2, const QString& empresaTipo,
                     const QString& filtro, const QString& versionFecha) {
    gStServidor = servidor;
    gStUsuario = usuario;
    gStParLogin2 = parLogin2;
    gStEmpresaTipo = empresaTipo;
    gStFiltro = filtro;
    gStParLogin1 = parLogin1;
    if (!trimmed(gStFiltro).isEmpty()) ParseFilter(gStFiltro);
    gStProtocolo = protocolo;
    setServerIdentities();
    splitClientVersion(versionFecha, gStVersionCliente, gStFechaCliente);
}

} // namespace kv
