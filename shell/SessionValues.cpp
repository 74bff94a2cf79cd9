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

// The filter is read as a list of items and only the first that begins with "AND" is kept.
// Each scan starts at the first character of the remaining text; a blank ends a plain item,
// the end of the text (trimmed) ends the last one, and a double quote drops the remaining
// text's first character and takes everything up to the next quote as one item (without a
// closing quote the item is empty and the rest is read on as plain items). The remaining
// text is a position in the original string: every scan moves it forward, so the parse
// ends, in linear time.
void ParseFilter(QString& text) {
    const QString s = text;
    auto low = [&](qsizetype i) { return s.at(i).unicode() <= 32; };
    qsizetype end = s.size(); // the remaining text, trimmed, ends here
    while (end > 0 && low(end - 1))
        --end;

    QStringList items;
    qsizetype pos = 0; // the first scan reads the text as given, leading blanks included
    auto skipLow = [&] {
        while (pos < end && low(pos))
            ++pos;
    };
    while (true) {
        qsizetype first = pos;
        while (first < end && low(first))
            ++first;
        if (first >= end) break; // nothing left but blanks and control characters
        for (qsizetype i = pos; i < end; ++i) {
            const QChar c = s.at(i);
            if (c == kBlank) { // the item so far; an empty one when the text starts with a blank
                items.append(trimmed(s.mid(pos, i - pos)));
                pos = i;
                break;
            }
            if (c == kQuote) {
                const qsizetype from = pos + 1; // the remaining text loses its first character
                const qsizetype close = s.indexOf(kQuote, from);
                if (close < 0) {
                    items.append(QString());
                    pos = from;
                } else {
                    items.append(trimmed(s.mid(from, close - from)));
                    pos = close + 1;
                }
                break;
            }
            if (i == end - 1) { // the item is the whole remaining text
                items.append(trimmed(s.mid(pos, i + 1 - pos)));
                pos = i + 1;
                break;
            }
        }
        skipLow();
    }
    text.clear();
    for (const QString& item : items) {
        if (upperAscii(item).startsWith(QLatin1String("AND"))) {
            text = item;
            break;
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

int typeLetterPosition(const QString& empresaTipo, int fallback) {
    try {
        const EmpresaTipo own = splitEmpresaTipo(empresaTipo);
        return own.position > 0 ? own.position : fallback;
    } catch (const Error&) {
        return fallback;
    }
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
