#pragma once
// Translation of the query-by-example grid into a criteria text with bound values.
//
// Each cell is read by a small grammar. An operator first ("=", "<>", ">", ">=", "<", "<=",
// "IS [NOT] NULL", "[NOT] IN (…)", "[NOT] BETWEEN … AND …") or, where the field allows it, a
// bare value; comparisons chained by "or"/"and", a later one may name another offered field.
// "expr(…)" holds comparisons with explicit columns, AND/OR/NOT and parentheses. Operands:
// quoted text ('' for a quote), numbers, dates of the run's format, offered SQL names.
// Literals become ":P_QBEn" parameters of the field's own type; nothing the user typed is
// pasted into the text.

#include "framework/qbe/TArCampos.h"
#include "platform/text/Error.h"

#include <QStringList>

namespace kv::qbe {

// A cell the grammar does not accept: "Criterio no válido en <label>: <reason> (posición n)".
class CriterioInvalido : public Error {
public:
    CriterioInvalido(const QString& label, const QString& reason, qsizetype position);
    const QString& label() const { return m_label; }
    const QString& reason() const { return m_reason; }
    qsizetype position() const { return m_position; } // 1-based, in the cell as typed
private:
    QString m_label, m_reason;
    qsizetype m_position;
};

struct Ajustes {
    bool clausulaWhere = true; // the first condition starts with " where "
    QString tabla;             // gStTabla: the prefix of columns without a dot
    QString formatoFecha;      // the run's date format
    QString mascaraFecha;      // the mask shown in untouched date cells
    QString prefijoParametros = QString::fromLatin1(kParamPrefix); // names of the bound values: prefix + 1, 2, …
};

// Longest criterion a cell may hold.
inline constexpr qsizetype kMaxCriterio = 4000;

// Translates the rows in order; each row's criterion is kept in its record. `orden` holds
// sort items "NAME - ASC" / "NAME - DESC"; items of other forms or names not offered are
// left out. Throws CriterioInvalido for the first refused cell.
Criteria AsignarSQL(const QList<TArCampos>& campos, const Ajustes& ajustes, const QStringList& orden = {});

// A sort item "NAME - ASC" / "NAME - DESC": its name and direction; false for other forms.
bool leerOrden(const QString& item, QString* nombre, bool* desc);

// The column reference of an SQL name under the table prefix (the name itself when it has a dot).
QString columnaDe(const QString& nombre, const QString& tabla);
// The prefix rule: empty, "T." for a table without a dot, empty for a lone ".", else as given.
QString prefijoTabla(const QString& tabla);

// True when a date cell still shows a placeholder run of the mask ("12/mm/yyyy").
bool fechaIncompleta(const QString& celda, const QString& mascara);

// Each run of carriage returns and line feeds replaced by one blank.
QString unaLinea(const QString& text);

} // namespace kv::qbe
