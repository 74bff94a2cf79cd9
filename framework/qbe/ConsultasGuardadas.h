#pragma once
// Saved queries of the query-by-example dialog: one settings file per query ("<name>.kqb",
// UTF-8) in the folder of the owner form, with section [SQL] (SQL name = criterion, on one
// line) and section [ORDER] ("0", "1", … = sort item). The folder is the setting
// KVELORIM_QUERIES_DIR, else $XDG_DATA_HOME/kvelorim/Consultas, followed by the owner form's
// class name; it is created private to its user (0700). Every write goes through a temporary
// file in the folder, synced and linked into place: a reader sees the old file or the new
// one, never half of either.

#include "platform/text/Error.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace kv::qbe {

// Largest saved query read.
inline constexpr qint64 kMaxConsulta = 1024 * 1024;
inline constexpr int kMaxNombre = 200; // bytes of UTF-8

struct ConsultaGuardada {
    QList<QPair<QString, QString>> criterios; // SQL name → criterion, in file order
    QStringList orden;
};

class ConsultasGuardadas {
public:
    explicit ConsultasGuardadas(const QString& nameOwner);

    static QString carpetaBase(); // the setting or its default
    const QString& carpeta() const { return m_carpeta; }
    QString archivo(const QString& nombre) const { return m_carpeta + QLatin1Char('/') + nombre + QStringLiteral(".kqb"); }

    // The names of the saved queries, sorted; empty when the folder is missing.
    QStringList listar() const;
    // The trimmed name; throws kv::Error "Nombre de consulta no válido: …" for an empty name,
    // "/", NUL or control characters, a leading "." or more than 200 bytes.
    static QString validarNombre(const QString& nombre);
    // Claims the first free name "SQL" + nnn from `desde` on (a new empty file, never an
    // existing one) and returns it. Creates the folder.
    QString reservarNuevo(int desde);
    // Writes the whole query. Criteria are trimmed, with each run of line breaks one blank;
    // empty ones are left out.
    void guardar(const QString& nombre, const ConsultaGuardada& c) const;
    // Reads a query: throws kv::Error "Consulta guardada dañada: <file>, línea n" for a
    // damaged file (over 1 MB, not UTF-8, NUL or control bytes, a key outside a section, a
    // line without "=", a repeated key).
    ConsultaGuardada leer(const QString& nombre) const;
    bool borrar(const QString& nombre) const;
    // Never replaces another query; throws kv::Error with the reason.
    void renombrar(const QString& anterior, const QString& nuevo) const;

private:
    void crearCarpeta() const;
    QString m_carpeta;
};

} // namespace kv::qbe
