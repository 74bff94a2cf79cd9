/*
 * Stores the queries of one owner form as files in one folder, and reads them back, lists, renames
 * and deletes them. The constructor only works out the folder path; reservarNuevo and guardar
 * create whatever is missing of it. For a new query, reservarNuevo claims a name with an empty
 * file and guardar can then write the content under that name. leer refuses oversized or damaged
 * input before it builds a result. Failed writes, reads and renames arrive as Error, while borrar
 * answers false.
 */
#include "framework/qbe/ConsultasGuardadas.h"

#include "framework/qbe/QbeSql.h"
#include "platform/text/IniFile.h"
#include "platform/text/Text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace kv::qbe {

namespace {
const QString kSql = QStringLiteral("SQL");
const QString kOrder = QStringLiteral("ORDER");

QString danada(const QString& file, int line) {
    return QStringLiteral("Consulta guardada dañada: %1, línea %2").arg(file).arg(line);
}
} // namespace

ConsultasGuardadas::ConsultasGuardadas(const QString& nameOwner) {
    m_carpeta = QDir::cleanPath(carpetaBase() + QLatin1Char('/') + nameOwner);
}

// A variable holding only blanks counts as unset, because it is tested after trimming.
QString ConsultasGuardadas::carpetaBase() {
    const QString setting = qEnvironmentVariable("KVELORIM_QUERIES_DIR").trimmed();
    if (!setting.isEmpty()) return QDir::cleanPath(setting);
    QString data = qEnvironmentVariable("XDG_DATA_HOME").trimmed();
    if (data.isEmpty()) data = QDir::homePath() + QStringLiteral("/.local/share");
    return QDir::cleanPath(data + QStringLiteral("/kvelorim/Consultas"));
}

void ConsultasGuardadas::crearCarpeta() const {
    QDir d(m_carpeta);
    if (d.exists()) return;
    // Each folder created here is private to its user.
    QStringList faltan;
    QString p = m_carpeta;
    // Climbs from the wanted folder to the nearest existing one and prepends, so the list runs
    // from the outermost missing folder inwards, the order mkdir needs. With only /a present,
    // /a/b/c gives /a/b, then /a/b/c.
    while (!p.isEmpty() && !QFileInfo::exists(p)) {
        faltan.prepend(p);
        const QString padre = QFileInfo(p).path();
        // At the root, path() returns the same path again; stopping here prevents an endless loop.
        if (padre == p) break;
        p = padre;
    }
    for (const QString& f : faltan) {
        // mkdir also fails when another process has just made the folder, so a failure counts only
        // if no folder is there afterwards.
        if (!QDir().mkdir(f, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) && !QFileInfo(f).isDir())
            throw Error(QStringLiteral("No se pudo crear la carpeta de consultas %1").arg(f));
    }
}

QStringList ConsultasGuardadas::listar() const {
    QDir d(m_carpeta);
    if (!d.exists()) return {};
    QStringList out;
    for (const QString& f : d.entryList({QStringLiteral("*.kqb")}, QDir::Files, QDir::Name)) out << f.left(f.size() - 4);
    return out;
}

QString ConsultasGuardadas::validarNombre(const QString& nombre) {
    const QString n = kv::trimmed(nombre);
    auto no = [](const QString& r) { return Error(QStringLiteral("Nombre de consulta no válido: %1").arg(r)); };
    if (n.isEmpty()) throw no(QStringLiteral("está vacío"));
    for (QChar c : n)
        if (c.unicode() < 32 || c.unicode() == 0x7f) throw no(QStringLiteral("tiene caracteres de control"));
    if (n.contains(QLatin1Char('/'))) throw no(QStringLiteral("no puede tener «/»"));
    if (n.startsWith(QLatin1Char('.'))) throw no(QStringLiteral("no puede empezar con «.»"));
    if (n.toUtf8().size() > kMaxNombre) throw no(QStringLiteral("pasa de %1 bytes").arg(kMaxNombre));
    return n;
}

QString ConsultasGuardadas::reservarNuevo(int desde) {
    crearCarpeta();
    for (int n = qMax(1, desde);; ++n) {
        const QString nombre = QStringLiteral("SQL%1").arg(n, 3, 10, QLatin1Char('0'));
        QFile f(archivo(nombre));
        // NewOnly makes checking and creating one step, so two processes cannot claim the same
        // name. desde = 0 starts at SQL001, and after SQL999 comes SQL1000.
        if (f.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return nombre;
        // Only a taken name moves on to the next number; without this test an unwritable folder
        // would keep the loop running.
        if (!f.exists()) throw Error(QStringLiteral("No se pudo crear la consulta %1: %2").arg(f.fileName(), f.errorString()));
    }
}

void ConsultasGuardadas::guardar(const QString& nombre, const ConsultaGuardada& c) const {
    crearCarpeta();
    IniFile ini;
    for (const auto& [campo, criterio] : c.criterios) {
        const QString v = kv::trimmed(unaLinea(kv::trimmed(criterio)));
        if (!v.isEmpty()) ini.setValue(kSql, campo, v);
    }
    for (int i = 0; i < c.orden.size(); ++i) ini.setValue(kOrder, QString::number(i), c.orden[i]);
    try {
        ini.save(archivo(nombre));
    } catch (const IniError& e) {
        throw Error(QStringLiteral("No se pudo guardar la consulta %1: %2").arg(archivo(nombre), e.reason()));
    }
}

ConsultaGuardada ConsultasGuardadas::leer(const QString& nombre) const {
    const QString path = archivo(nombre);
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) throw Error(QStringLiteral("No se pudo abrir la consulta %1: %2").arg(path, f.errorString()));
    // One byte over the limit is requested, so that a file of exactly kMaxConsulta bytes passes
    // and a longer one shows without being read whole.
    const QByteArray bytes = f.read(kMaxConsulta + 1);
    if (bytes.size() > kMaxConsulta) throw Error(danada(path, 0));
    // Control bytes (other than tabs and line breaks) do not belong in a saved query.
    int line = 1;
    for (char ch : bytes) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass for a control
        // byte.
        const auto b = static_cast<unsigned char>(ch);
        if (b == '\n') ++line;
        else if ((b < 32 && b != '\t' && b != '\r' && b != 0) || b == 0x7f) throw Error(danada(path, line));
    }
    IniFile ini;
    try {
        ini = IniFile::parse(bytes, path);
    } catch (const IniError& e) {
        throw Error(danada(path, e.line()));
    }
    ConsultaGuardada c;
    for (const QString& k : ini.keys(kSql)) c.criterios.append({k, ini.value(kSql, k).value_or(QString())});
    for (const QString& k : ini.keys(kOrder)) c.orden << ini.value(kOrder, k).value_or(QString());
    return c;
}

bool ConsultasGuardadas::borrar(const QString& nombre) const { return QFile::remove(archivo(nombre)); }

void ConsultasGuardadas::renombrar(const QString& anterior, const QString& nuevo) const {
    const QString n = validarNombre(nuevo);
    if (n == anterior) return;
    if (QFileInfo::exists(archivo(n)))
        throw Error(QStringLiteral("Ya existe una consulta llamada %1").arg(n));
    // QFile::rename refuses an existing target (rename(2) would replace it).
    QFile f(archivo(anterior));
    if (!f.rename(archivo(n)))
        throw Error(QStringLiteral("No se pudo renombrar la consulta %1: %2").arg(archivo(anterior), f.errorString()));
}

} // namespace kv::qbe
