/*
 * Lets the user narrow a dataset's query by example: the button reads the base command text,
 * offers its fields in a dialog and reopens the dataset with the accepted criteria. Inicializar
 * captures the base text in FSQLOrig, and each run is composed from that copy, so criteria do not
 * pile up from one run to the next. TAnalisisSQL finds the clause positions where new conditions
 * can be spliced in. Click then chooses Kquery for plain criteria or KqueryJoin when personnel
 * filters are set, and both finish in abrir, which binds the values and opens the dataset. The
 * typed criteria stay in gArCampos and fill the grid again next time.
 */
#include "framework/qbe/TKSDBQbe.h"

#include "framework/qbe/QbeSql.h"
#include "platform/data/ClientDataSet.h"
#include "platform/text/Error.h"
#include "platform/text/Text.h"
#include "platform/ui/Components.h"
#include "platform/ui/Resources.h"

using namespace kv;

namespace {

// One token of a command text. The upper-cased copy is for comparing with keywords; the positions
// recover the original spelling from the source text.
struct Palabra {
    QString texto; // upper-cased
    // Half-open range in the source text: pos is the first character and fin the one after the
    // last, so fin - pos is the length.
    qsizetype pos = 0, fin = 0;
    // Parenthesis depth; 0 is the outer statement, and the clause search looks at no other level,
    // so a subquery's WHERE is not taken for the main one.
    int nivel = 0;
};

// Dot and star count as letters, so T.COD_EMPL and T.* each come out as one word. A qualified
// column such as BI_EMPLE.COD_EMPL therefore never equals the bare table name BI_EMPLE.
bool esLetra(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('.') || c == QLatin1Char('$') || c == QLatin1Char('*'); }

// Words and commas of a command text with their parenthesis depth; quoted texts, quoted
// names and comments are skipped.
QList<Palabra> palabras(const QString& s) {
    QList<Palabra> out;
    int nivel = 0;
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n;) {
        const QChar c = s.at(i);
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            // A doubled quote inside a literal needs no special case: 'a''b' is skipped as two
            // adjacent literals. With no closing quote, j stops at n and the scan ends.
            qsizetype j = i + 1;
            while (j < n && s.at(j) != c) ++j;
            i = j + 1;
        } else if (c == QLatin1Char('-') && i + 1 < n && s.at(i + 1) == QLatin1Char('-')) {
            while (i < n && s.at(i) != QLatin1Char('\n')) ++i;
        } else if (c == QLatin1Char('/') && i + 1 < n && s.at(i + 1) == QLatin1Char('*')) {
            const qsizetype j = s.indexOf(QLatin1String("*/"), i + 2);
            // A block comment that is never closed swallows the rest of the text.
            i = j < 0 ? n : j + 2;
        } else if (c == QLatin1Char('(')) {
            ++nivel;
            ++i;
        } else if (c == QLatin1Char(')')) {
            --nivel;
            ++i;
        } else if (c == QLatin1Char(',')) {
            // Commas are kept as tokens because they separate the items of the select list and of
            // FROM; the depth tells them from the commas between function arguments.
            out << Palabra{QStringLiteral(","), i, i + 1, nivel};
            ++i;
        } else if (esLetra(c)) {
            qsizetype j = i;
            while (j < n && esLetra(s.at(j))) ++j;
            out << Palabra{s.mid(i, j - i).toUpper(), i, j, nivel};
            i = j;
        } else {
            ++i;
        }
    }
    return out;
}

// Words that end the first table of FROM and show that another one is joined to it. The argument
// must be upper-cased already, as Palabra::texto is.
bool esFinDeTabla(const QString& w) {
    static const QStringList fin = {"JOIN", "INNER", "LEFT", "RIGHT", "FULL", "CROSS", "NATURAL", "ON", "USING"};
    return fin.contains(w);
}

} // namespace

// Finds the outer clauses by position, then the first table, then, for a join, the select items. A
// position below zero means the clause is absent. Without an outer FROM the result comes back
// early, with no table or join information.
TAnalisisSQL TAnalisisSQL::de(const QString& sql) {
    TAnalisisSQL a;
    const QList<Palabra> ws = palabras(sql);
    int iFrom = -1;
    for (int i = 0; i < ws.size(); ++i) {
        const Palabra& w = ws[i];
        if (w.nivel != 0) continue;
        if (w.texto == QLatin1String("SELECT") && a.select < 0) a.select = w.pos;
        else if (w.texto == QLatin1String("FROM") && a.from < 0) {
            a.from = w.pos;
            // The token index is kept beside the character position because the table scan below
            // walks tokens.
            iFrom = i;
        } else if (a.from >= 0 && w.texto == QLatin1String("WHERE") && a.where < 0 && a.cola < 0) a.where = w.pos;
        else if (a.from >= 0 && a.cola < 0 && (w.texto == QLatin1String("HAVING") ||
                                               ((w.texto == QLatin1String("GROUP") || w.texto == QLatin1String("ORDER")) &&
                                                i + 1 < ws.size() && ws[i + 1].texto == QLatin1String("BY"))))
            a.cola = w.pos;
        if (a.from >= 0 && w.texto == QLatin1String("ORDER") && i + 1 < ws.size() && ws[i + 1].texto == QLatin1String("BY"))
            a.order = w.pos;
    }
    if (iFrom < 0) return a;
    // FROM ends at WHERE, else at the first GROUP BY, HAVING or ORDER BY, else at the end of the
    // text.
    const qsizetype finFrom = a.where >= 0 ? a.where : (a.cola >= 0 ? a.cola : sql.size());
    // Tables of FROM: the first item's last word is the table or its alias.
    int k = iFrom + 1;
    // Words of the first FROM item in their original case. For "FROM NM_CONTR AS C, X" it collects
    // NM_CONTR, AS and C; once AS is dropped, tabla is C, alias is true and primeraTabla is
    // "NM_CONTR C".
    QStringList primera;
    for (; k < ws.size() && ws[k].pos < finFrom; ++k) {
        const Palabra& w = ws[k];
        if (w.nivel != 0) continue;
        if (w.texto == QLatin1String(",")) {
            a.join = true;
            break;
        }
        if (esFinDeTabla(w.texto)) {
            a.join = true;
            break;
        }
        primera << sql.mid(w.pos, w.fin - w.pos);
    }
    for (; k < ws.size() && ws[k].pos < finFrom; ++k)
        if (ws[k].nivel == 0 && ws[k].texto == QLatin1String(",")) a.join = true;
    // This scan ignores the depth, so a table named inside parentheses in FROM counts too.
    // KqueryJoin relies on these flags to avoid adding the same table twice.
    for (int i = iFrom + 1; i < ws.size() && ws[i].pos < finFrom; ++i) {
        if (ws[i].texto == QLatin1String("BI_EMPLE")) a.biEmple = true;
        if (ws[i].texto == QLatin1String("NM_CONTR")) a.nmContr = true;
    }
    // AS has to go before the size is tested, since more than one remaining word is what signals
    // an alias.
    primera.removeIf([](const QString& w) { return w.compare(QLatin1String("AS"), Qt::CaseInsensitive) == 0; });
    if (!primera.isEmpty()) {
        a.tabla = primera.last();
        a.alias = primera.size() > 1;
        a.primeraTabla = primera.join(QLatin1Char(' '));
    }
    // The select list, with a join: each item's last word (DISTINCT is a keyword, not an item).
    if (a.join && a.select >= 0) {
        // The last outer word of an item is its output name: "E.COD_EMPL AS CODIGO" gives CODIGO,
        // while a plain "E.COD_EMPL" gives the qualified name. The order is kept because
        // ArmarCampos matches these entries to the dataset's fields by position.
        QString ultima;
        for (const Palabra& w : ws) {
            if (w.pos <= a.select) continue;
            if (w.pos >= a.from) break;
            if (w.nivel != 0) continue;
            if (w.texto == QLatin1String(",")) {
                if (!ultima.isEmpty()) a.campos << ultima;
                ultima.clear();
            } else if (w.texto != QLatin1String("DISTINCT") && w.texto != QLatin1String("AS")) {
                ultima = sql.mid(w.pos, w.fin - w.pos);
            }
        }
        // The last item has no comma after it, so it is stored here.
        if (!ultima.isEmpty()) a.campos << ultima;
    }
    return a;
}

TKSDBQbe::TKSDBQbe(QWidget* parent) : SpeedButton(parent) {
    setFixedSize(28, 28);
    setFlat(true);
    setToolTip(QStringLiteral("Query By Example"));
    const QPixmap glyph = kv::bitmap(QStringLiteral("QBE"));
    if (!glyph.isNull()) setGlyph(glyph, 2);
    // An Abort ends the click silently; other exceptions, such as a failed open, go on to the
    // caller.
    connect(this, &QToolButton::clicked, this, [this] {
        try {
            Click();
        } catch (const kv::Abort&) {
        }
    });
}

// Upper-cases SQL outside single-quoted literals when SQLUpperCase is set, so compared text keeps
// its case. A doubled quote flips the flag twice and leaves it right.
QString TKSDBQbe::sql(const QString& s) const {
    if (!SQLUpperCase) return s;
    QString out = s;
    bool citado = false;
    for (QChar& c : out) {
        if (c == QLatin1Char('\'')) citado = !citado;
        else if (!citado) c = c.toUpper();
    }
    return out;
}

// Reads the dataset's current command text, not FSQLOrig, so the result depends on what has been
// set there at the time of the call.
void TKSDBQbe::analizar() {
    if (!FDataset) return;
    const TAnalisisSQL a = TAnalisisSQL::de(FDataset->commandText());
    GStTabEmpr = a.tabla;
    FExAlias = a.alias;
    FExJoin = a.join;
    FBoBiEmple = a.biEmple;
    FBoNmContr = a.nmContr;
    FCampos = a.campos;
}

// Must run while the dataset still holds its base text, because that text becomes the start of
// every later query. Click calls it on first use if the host has not.
void TKSDBQbe::Inicializar(bool Auditor) {
    gArCampos.clear();
    gSiCantCampos = 0;
    FAuditor = Auditor;
    FExJoin = false;
    FExAlias = false;
    // With Refrescar the analysis is left to Click and the query methods, which repeat it on each
    // run.
    if (!Refrescar) analizar();
    if (FDataset) FSQLOrig = kv::trimmed(FDataset->commandText()).replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    FInicializo = true;
}

// Company code as a plain number, or empty when there is no restriction (blank or "0"). It is
// written into the SQL as a literal, so text that is not an integer throws; " 007 " gives "7".
QString TKSDBQbe::codigoEmpresa() const {
    const QString c = kv::trimmed(FCodEmpr);
    if (c.isEmpty() || c == QLatin1String("0")) return {};
    bool ok = false;
    const int n = c.toInt(&ok);
    if (!ok) throw kv::Error(QStringLiteral("Código de empresa no válido: %1").arg(c));
    return QString::number(n);
}

// Tells the dialog whether its criteria open the WHERE clause. They do not when the tag is set,
// when the company restriction comes first, or when the base text has its own WHERE.
bool TKSDBQbe::clausulaWhere() const {
    if (kv::tag(this) != 0) return false;
    if (!codigoEmpresa().isEmpty()) return false;
    // A base text with its own WHERE joins the criteria with AND.
    return TAnalisisSQL::de(FSQLOrig).where < 0;
}

// Rebuilds the offered fields from the dataset, carrying over criteria already typed. It needs the
// table, alias and join data from analizar to form the column names, so the analysis must come
// first.
void TKSDBQbe::ArmarCampos() {
    if (!FDataset) return;
    if (Field* f = FDataset->findField(QStringLiteral("CAS_CONT")); f && f->visible())
        ExcluirCampos.removeIf([](const QString& s) { return kv::trimmed(s).compare(QLatin1String("CAS_CONT"), Qt::CaseInsensitive) == 0; });
    else if (!ExcluirCampos.contains(QStringLiteral("CAS_CONT")))
        ExcluirCampos << QStringLiteral("CAS_CONT");
    // Criteria typed before, by field name.
    QHash<QString, TValorCampo> previos;
    // The old rows are read before gArCampos is cleared. A qualified T.COD_EMPL is stored under
    // COD_EMPL, since the lookup below goes by the dataset's field name.
    for (const TArCampos& c : gArCampos) {
        if (kv::trimmed(c.Criterio).isEmpty()) continue;
        QString nombre = c.Nombre;
        if (const qsizetype dot = nombre.indexOf(QLatin1Char('.')); dot >= 0) nombre = nombre.mid(dot + 1, 8);
        previos[kv::trimmed(nombre).toUpper()].VAL_CAMP = kv::trimmed(c.Criterio);
    }
    gArCampos.clear();
    QStringList excluir;
    for (const QString& e : ExcluirCampos) excluir << kv::trimmed(e).toUpper();
    for (int i = 0; i < FDataset->fieldCount(); ++i) {
        Field* f = FDataset->field(i);
        const QString name = f->fieldName().toUpper();
        // The company column is offered only with Refrescar.
        if (name == QLatin1String("COD_EMPR") && !Refrescar) continue;
        if (f->kind() == FieldKind::Calculated || f->kind() == FieldKind::Lookup) continue;
        if (f->dataType() == FieldType::Blob) continue;
        if (!f->visible() || name == QLatin1String("ADJ_GUID")) continue;
        if (excluir.contains(kv::trimmed(name))) continue;
        // The three ACT_ columns are offered only when Inicializar was given Auditor.
        if (!FAuditor && (name == QLatin1String("ACT_USUA") || name == QLatin1String("ACT_HORA") || name == QLatin1String("ACT_ESTA")))
            continue;
        TArCampos c;
        // The index is the field's place in the dataset, skipped fields included, because FCampos
        // lists the whole select list. An item such as T.* names no single column, so the field
        // gets the main table's name or alias as prefix instead.
        if (FExJoin && i < FCampos.size() && !FCampos[i].endsWith(QLatin1Char('*'))) c.Nombre = FCampos[i];
        else if (FExAlias || FExJoin) c.Nombre = GStTabEmpr + QLatin1Char('.') + f->fieldName();
        else c.Nombre = f->fieldName();
        c.Etiqueta = f->displayLabel();
        switch (f->dataType()) {
        case FieldType::String: c.Tipo = QStringLiteral("S"); break;
        case FieldType::Date:
        case FieldType::DateTime: c.Tipo = QStringLiteral("D"); break;
        case FieldType::Memo: c.Tipo = QStringLiteral("M"); break;
        default: c.Tipo = QStringLiteral("I");
        }
        c.TipoDato = f->dataType();
        c.Criterio = previos.value(name).VAL_CAMP;
        gArCampos << c;
    }
    gSiCantCampos = int(gArCampos.size());
}

// One full run. The analysis precedes ArmarCampos, and an invalid company code throws in
// clausulaWhere before the dialog is built. Cancelling leaves the dataset as it was.
void TKSDBQbe::Click() {
    if (!FInicializo) Inicializar(FAuditor);
    if (Refrescar) analizar();
    const bool where = clausulaWhere();
    TKQBE dlg(qobject_cast<QWidget*>(componentOwner(this) ? componentOwner(this) : parent()));
    ArmarCampos();
    qbe::Criteria criterio;
    bool aceptado = false;
    // A host can supply correrDialogo to stand in for the modal run; it must fill criterio and
    // return whether the user accepted.
    if (correrDialogo) {
        aceptado = correrDialogo(dlg, criterio);
    } else {
        aceptado = dlg.FboGn_LlamarQBE(FBoBiEmple, FBoNmContr, FormatoFecha, PregTodo, Restingir, criterio, where,
                                       gSiCantCampos, gArCampos, FFiltros, GStTabEmpr, PermiteFiltro);
    }
    if (!aceptado) return;
    // Any personnel flag or indicator letter needs the employee or contract tables, hence the
    // joined form.
    if (FFiltros.contratos || FFiltros.biodata || !FFiltros.indicador.isEmpty()) KqueryJoin(criterio);
    else Kquery(criterio);
}

// Company condition with its leading keyword, or empty without a code. With tag 0, table T and
// code 7 the qualified form is " WHERE T.COD_EMPR = 7"; with another tag it starts with " AND ".
// Qualifying avoids an ambiguous column when FROM has several tables.
QString TKSDBQbe::restriccion(bool calificada) const {
    const QString codigo = codigoEmpresa();
    if (codigo.isEmpty()) return {};
    const QString col = calificada ? GStTabEmpr + QStringLiteral(".COD_EMPR = ") : QStringLiteral("COD_EMPR = ");
    return (kv::tag(this) != 0 ? QStringLiteral(" AND ") : QStringLiteral(" WHERE ")) + col.toUpper() + codigo;
}

void TKSDBQbe::Kquery(const QString& pStConsulta) { Kquery(qbe::Criteria{pStConsulta, {}}); }

namespace {
// Splits a criteria text at its " order by ".
std::pair<QString, QString> partirOrden(const QString& c) {
    // The second part keeps its leading space so it can be appended directly; it is empty when the
    // criteria carry no order.
    const qsizetype o = c.indexOf(QLatin1String(" order by "), 0, Qt::CaseInsensitive);
    return o < 0 ? std::make_pair(c, QString()) : std::make_pair(c.left(o), c.mid(o));
}
} // namespace

// Last step of both query forms: replaces the values of the previous run, sets the final text and
// opens. The dataset must be closed by the caller beforehand.
void TKSDBQbe::abrir(const QString& texto, const Params& valores) {
    // The last run's values leave; the host's parameters stay.
    Params p;
    for (const Param& x : FDataset->params().items())
        if (!x.name.startsWith(QLatin1String(qbe::kParamPrefix), Qt::CaseInsensitive)) p.add(x.name, x.type, x.value);
    for (const Param& x : valores.items()) p.add(x.name, x.type, x.value);
    FDataset->params() = p;
    m_valores = valores;
    FDataset->setCommandText(texto);
    try {
        FDataset->open();
    } catch (const kv::Error& e) {
        // The error text is extended with the statement and its bound values, kept in
        // FMensajeError and thrown again as a DatabaseError.
        QString m = e.message() + QStringLiteral("\rCriterio de Busqueda :\r") + FDataset->commandText();
        for (const Param& x : valores.items()) m += QStringLiteral("\r") + x.name + QStringLiteral(" = ") + x.value.toString();
        FMensajeError = m;
        throw kv::DatabaseError(m);
    }
}

// Inserts the company restriction and the criteria into the base text. With base "SELECT * FROM T
// ORDER BY A", code 7, tag 0 and criteria " and B = 1 order by B", the result is "SELECT * FROM T
// WHERE COD_EMPR = 7 and B = 1 order by B".
void TKSDBQbe::Kquery(const qbe::Criteria& pStConsulta) {
    if (!FDataset) return;
    FDataset->close();
    FDataset->setCommandText(QString());
    FDataset->setCommandText(FSQLOrig);
    // The base text has just been put back, so the analysis does not see the previous run's
    // criteria.
    if (Refrescar) analizar();
    const TAnalisisSQL a = TAnalisisSQL::de(FSQLOrig);
    // Conditions go before a top-level GROUP BY / HAVING / ORDER BY; the dialog's order replaces the base's.
    QString cabeza = a.cola >= 0 ? FSQLOrig.left(a.cola) : FSQLOrig;
    // Runs from the first trailing clause up to ORDER BY; it is empty when ORDER BY is itself the
    // first one.
    QString grupo = a.cola >= 0 ? FSQLOrig.mid(a.cola, (a.order >= 0 ? a.order : FSQLOrig.size()) - a.cola) : QString();
    QString orden = a.order >= 0 ? FSQLOrig.mid(a.order) : QString();
    const bool baseConWhere = a.where >= 0;
    QString r = restriccion(FExJoin || FExAlias);
    // A statement takes one WHERE, so the restriction's keyword becomes AND; 7 is the length of "
    // WHERE " with both spaces.
    if (baseConWhere && r.startsWith(QLatin1String(" WHERE "))) r = QStringLiteral(" AND ") + r.mid(7);
    QString texto = kv::trimmed(cabeza) + sql(r);
    FDataset->setCommandText(texto);
    // The handler sees the text with the restriction but without criteria, grouping or order. The
    // text is read back from the dataset afterwards, so changes it makes there are kept.
    if (OnSetupParametros) OnSetupParametros();
    auto [condiciones, ordenDialogo] = partirOrden(pStConsulta.text);
    // A base text with its own WHERE takes the criteria with AND.
    if ((baseConWhere || !r.isEmpty()) && condiciones.startsWith(QLatin1String(" where "), Qt::CaseInsensitive))
        condiciones = QStringLiteral(" and ") + condiciones.mid(7);
    texto = kv::trimmed(FDataset->commandText()) + sql(condiciones);
    if (!grupo.isEmpty()) texto += QLatin1Char(' ') + kv::trimmed(grupo);
    if (!ordenDialogo.isEmpty()) texto += sql(ordenDialogo);
    else if (!orden.isEmpty()) texto += QLatin1Char(' ') + kv::trimmed(orden);
    abrir(texto, pStConsulta.values);
}

// Builds the query when contract or biodata filters apply. It takes FROM and WHERE from the base
// text, links the extra tables by employee and selects the main table's columns. Falls back to
// Kquery when there is no FROM or nothing to add.
void TKSDBQbe::KqueryJoin(const qbe::Criteria& pStConsulta) {
    if (!FDataset) return;
    FDataset->close();
    FDataset->setCommandText(QString());
    if (Refrescar) analizar();
    const TAnalisisSQL a = TAnalisisSQL::de(FSQLOrig);
    if (a.from < 0) return Kquery(pStConsulta);
    const qsizetype finFrom = a.where >= 0 ? a.where : (a.cola >= 0 ? a.cola : FSQLOrig.size());
    QString tablas = kv::trimmed(FSQLOrig.mid(a.from, finFrom - a.from));
    const QString whereBase =
        a.where >= 0 ? kv::trimmed(FSQLOrig.mid(a.where, (a.cola >= 0 ? a.cola : FSQLOrig.size()) - a.where)) : QString();
    const QString t = kv::trimmed(GStTabEmpr).isEmpty() ? a.primeraTabla.section(QLatin1Char(' '), 0, 0) : GStTabEmpr;
    const QString codigo = codigoEmpresa();
    bool conNroCont = false;
    // Whether a contract number is among the offered fields decides both the link to NM_CONTR and
    // the shape of the final statement.
    for (const TArCampos& c : gArCampos) conNroCont = conNroCont || c.Nombre.endsWith(QLatin1String("NRO_CONT"), Qt::CaseInsensitive);

    QStringList conds;
    if (!codigo.isEmpty()) conds << t + QStringLiteral(".COD_EMPR = ") + codigo;
    qbe::Ajustes aj;
    // Makes each translated filter start with " and ", which filtro cuts off by its 5 characters.
    aj.clausulaWhere = false;
    aj.formatoFecha = kv::trimmed(FormatoFecha).isEmpty() ? FormatSettings::process().shortDateFormat : FormatoFecha;
    aj.mascaraFecha = aj.formatoFecha;
    aj.prefijoParametros = QStringLiteral("P_QBEF");
    Params valores;
    QStringList filtros;
    // Each filter value through the grammar: the listed columns as case-insensitive patterns,
    // the others with their own operator or "=" for a bare value.
    static const QStringList kLike = {"COD_CARG", "TIP_CONT", "TIP_SALA", "FOR_PAGO", "IDE_ARBO", "NOM_EMPL",
                                      "APE_EMPL", "TIP_DOCU", "COD_INTE", "SEX_EMPL", "NAC_IONA", "EST_CIVI"};
    auto filtro = [&](const QString& tabla, const QString& columna, const QString& etiqueta, const QString& valor) {
        if (kv::trimmed(valor).isEmpty()) return;
        TArCampos c;
        c.Nombre = tabla + QLatin1Char('.') + columna;
        c.Etiqueta = etiqueta;
        const bool fecha = columna.startsWith(QLatin1String("FEC_"));
        c.Tipo = kLike.contains(columna) ? QStringLiteral("S") : (fecha ? QStringLiteral("D") : QStringLiteral("I"));
        c.TipoDato = fecha ? FieldType::Date : FieldType::String;
        c.Criterio = valor;
        // Each filter gets its own prefix, P_QBEF1_, P_QBEF2_ and so on, so that values from
        // separate translations do not share a parameter name. A filter that yields no text leaves
        // the number free for the next.
        aj.prefijoParametros = QStringLiteral("P_QBEF") + QString::number(filtros.size() + 1) + QLatin1Char('_');
        const qbe::Criteria r = qbe::AsignarSQL({c}, aj);
        if (r.text.isEmpty()) return;
        filtros << r.text.mid(5); // without the leading " and "
        for (const Param& p : r.values.items()) valores.add(p.name, p.type, p.value);
    };
    // Same order as the rows of FFiltros.contr; the index is the only link between a value and its
    // column.
    static const char* const kContr[20] = {"COD_CARG", "COD_CCOS", "COD_CENP", "COD_AREA", "COD_GPRO", "COD_TNOM", "TIP_CONT",
                                           "TIP_SALA", "FOR_PAGO", "COD_ARBO", "IDE_ARBO", "COD_NIV1", "COD_NIV2", "COD_NIV3",
                                           "COD_NIV4", "COD_NIV5", "COD_NIV6", "COD_NIV7", "RMT_NIVE", "FEC_INGR"};
    // Same order as the rows of FFiltros.emple, again matched by index.
    static const char* const kEmple[8] = {"NOM_EMPL", "APE_EMPL", "TIP_DOCU", "COD_INTE", "SEX_EMPL", "NAC_IONA", "FEC_NACI", "EST_CIVI"};
    bool contratos = false;
    for (const QString& v : FFiltros.contr) contratos = contratos || !kv::trimmed(v).isEmpty();
    // The flag alone does not bring in the table, it needs at least one value; an indicator letter
    // is enough without the flag.
    contratos = (FFiltros.contratos && contratos) || !FFiltros.indicador.isEmpty();
    bool biodata = false;
    for (const QString& v : FFiltros.emple) biodata = biodata || !kv::trimmed(v).isEmpty();
    biodata = FFiltros.biodata && biodata;
    QString extra;
    if (contratos) {
        if (!a.nmContr) extra += QStringLiteral(", NM_CONTR");
        conds << t + QStringLiteral(".COD_EMPR = NM_CONTR.COD_EMPR");
        conds << t + QStringLiteral(".COD_EMPL = NM_CONTR.COD_EMPL");
        // Ties each row to its own contract; without it, a row would match all contracts of the
        // employee.
        if (conNroCont) conds << t + QStringLiteral(".NRO_CONT = NM_CONTR.NRO_CONT");
        if (FFiltros.contratos)
            for (int i = 0; i < 20; ++i)
                filtro(QStringLiteral("NM_CONTR"), QString::fromLatin1(kContr[i]), QString::fromLatin1(kContr[i]), FFiltros.contr.value(i));
        QStringList letras;
        // Only these five letters reach the SQL, since they are written as literals: "AP" gives
        // NM_CONTR.IND_ACTI in ('A','P').
        for (QChar c : FFiltros.indicador)
            if (QStringLiteral("AIPJB").contains(c)) letras << QLatin1Char('\'') + c + QLatin1Char('\'');
        if (!letras.isEmpty()) filtros << QStringLiteral("NM_CONTR.IND_ACTI in (") + letras.join(QLatin1Char(',')) + QLatin1Char(')');
    }
    if (biodata) {
        if (!a.biEmple) extra += QStringLiteral(", BI_EMPLE");
        if (!codigo.isEmpty() && FDataset->findField(QStringLiteral("COD_EMPR")))
            conds << t + QStringLiteral(".COD_EMPR = BI_EMPLE.COD_EMPR");
        conds << t + QStringLiteral(".COD_EMPL = BI_EMPLE.COD_EMPL");
        for (int i = 0; i < 8; ++i)
            filtro(QStringLiteral("BI_EMPLE"), QString::fromLatin1(kEmple[i]), QString::fromLatin1(kEmple[i]), FFiltros.emple.value(i));
    }
    // The parentheses keep a filter that contains OR together once it is joined to the others with
    // AND.
    for (const QString& f : filtros) conds << QLatin1Char('(') + f + QLatin1Char(')');
    if (conds.isEmpty()) return Kquery(pStConsulta);
    // The extra tables join the FROM list, before any WHERE of the base text.
    QString donde = whereBase.isEmpty() ? QStringLiteral("WHERE ") : whereBase + QStringLiteral(" AND ");
    donde += conds.join(QStringLiteral(" AND "));
    auto [condiciones, ordenDialogo] = partirOrden(pStConsulta.text);
    // A WHERE is already open in both forms below, so the criteria must continue it.
    if (condiciones.startsWith(QLatin1String(" where "), Qt::CaseInsensitive)) condiciones = QStringLiteral(" and ") + condiciones.mid(7);
    QString texto;
    if (conNroCont) {
        // With the contract number linked, the tables are joined directly and the criteria extend
        // that same WHERE.
        texto = QStringLiteral("SELECT ") + t + QStringLiteral(".* ") + tablas + extra + QLatin1Char(' ') + donde;
    } else {
        // Without it, an employee with two matching contracts would appear twice in a direct join.
        // The filters therefore go into a subquery of employee codes, and the outer query returns
        // each main row once; the dialog's criteria apply to the outer query.
        const QString interno = QStringLiteral("SELECT DISTINCT ") + t + QStringLiteral(".COD_EMPL ") + tablas + extra + QLatin1Char(' ') + donde;
        texto = QStringLiteral("SELECT ") + t + QStringLiteral(".* FROM ") + a.primeraTabla + QStringLiteral(" WHERE ");
        if (!codigo.isEmpty()) texto += t + QStringLiteral(".COD_EMPR = ") + codigo + QStringLiteral(" AND ");
        texto += t + QStringLiteral(".COD_EMPL IN ( ") + interno + QLatin1Char(')');
    }
    texto = sql(texto);
    FDataset->setCommandText(texto);
    if (OnSetupParametros) OnSetupParametros();
    texto = kv::trimmed(FDataset->commandText()) + sql(condiciones) + sql(ordenDialogo);
    // Filter values and criteria values travel together, because abrir discards those of the
    // previous run and binds just this set.
    for (const Param& p : pStConsulta.values.items()) valores.add(p.name, p.type, p.value);
    abrir(texto, valores);
}
