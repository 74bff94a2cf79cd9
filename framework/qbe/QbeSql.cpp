/*
 * Turns what the user typed against each field into one SQL condition text plus a list of bound
 * values, with the sort clause at the end. AsignarSQL walks the fields, passes over cells that say
 * nothing and sends the others one of two ways: the whole cell as a LIKE pattern, or its tokens
 * through the recursive-descent Traductor, which has one grammar for plain cells and one for
 * expr(…). Typed values travel as parameters; the text itself is built from offered column names,
 * operators and fixed words. One Traductor serves all cells, and both ways number their parameters
 * from the size of the same Params, so a value has to be added at the moment its placeholder is
 * made. A criterion that cannot be read ends the whole translation with CriterioInvalido, so no
 * partial result is returned.
 */
#include "framework/qbe/QbeSql.h"

#include "framework/qbe/QbeFecha.h"
#include "platform/text/Regex.h"
#include "platform/text/Text.h"

#include <QHash>

#include <cmath>
#include <memory>
#include <limits>

namespace kv::qbe {

// The position counts from 1 in the cell as typed, so code holding a 0-based index adds 1 before
// it gets here.
CriterioInvalido::CriterioInvalido(const QString& label, const QString& reason, qsizetype position)
    : Error(QStringLiteral("Criterio no válido en %1: %2 (posición %3)").arg(label, reason).arg(position)),
      m_label(label), m_reason(reason), m_position(position) {}

// Cuts the direction off the end, so a name may itself contain " - ": "A - B - DESC" gives "A - B"
// and true. The match is case-sensitive. Either output may be null, and neither is touched when
// the result is false.
bool leerOrden(const QString& item, QString* nombre, bool* desc) {
    static const QString asc = QStringLiteral(" - ASC"), des = QStringLiteral(" - DESC");
    const bool d = item.endsWith(des);
    if (!d && !item.endsWith(asc)) return false;
    if (nombre) *nombre = item.left(item.size() - (d ? des.size() : asc.size()));
    if (desc) *desc = d;
    return true;
}

// Gives what to put directly before a column name: "ventas" becomes "ventas.", while a text that
// already has a dot, such as "ventas.", is used as it stands after trimming. Empty or a lone "."
// means no prefix.
QString prefijoTabla(const QString& tabla) {
    const QString t = kv::trimmed(tabla);
    if (t.isEmpty()) return {};
    if (!t.contains(QLatin1Char('.'))) return t + QLatin1Char('.');
    if (t == QLatin1String(".")) return {};
    return t;
}

// A name with a dot counts as already qualified and gets no prefix, so the result can go through
// here again without being prefixed twice.
QString columnaDe(const QString& nombre, const QString& tabla) {
    return nombre.contains(QLatin1Char('.')) ? nombre : prefijoTabla(tabla) + nombre;
}

namespace {

// The patterns of the translation, compiled once.
const Regex& reExpr() {
    // The greedy .* runs to the last ")" of the cell, so "expr((A = 1) or (B = 2))" matches as a
    // whole. Whether the parentheses balance is settled later, by the token grammar.
    static const Regex re(QStringLiteral(R"(\bexpr\b\s*\(.*\)$)"), Regex::CaseInsensitive);
    return re;
}
// A text criterion that brings its own operator. "in" counts only as a word before "(".
const Regex& reOperadorTexto() {
    // Only the start of the cell decides: ">= 'A'" goes to the token grammar, while "INCA%" stays
    // a pattern. DotAll lets the tail run across the line breaks of a cell with several lines.
    static const Regex re(QStringLiteral(R"(^\s*(?:(?:not\s+)?in\s*(?=\()|=|<>|<=?|>=?|is\s+(?:not\s+)?null\b|)"
                                         R"((?:not\s+)?between\b)+\s*.*$)"),
                          Regex::CaseInsensitive | Regex::DotAll);
    return re;
}
// Anchored at both ends: in a memo, "is null" is an operator only when nothing else is in the
// cell.
const Regex& reNulo() {
    static const Regex re(QStringLiteral(R"(^\s*is\s+(?:not\s+)?null\s*$)"), Regex::CaseInsensitive);
    return re;
}
// Takes a run of breaks as one match, so that "\r\n" turns into a single blank and not two.
const Regex& reSaltos() {
    static const Regex re(QStringLiteral("[\\r\\n]+"));
    return re;
}

const char* const kPalabrasProhibidas[] = {"SELECT", "INSERT", "DELETE", "UPDATE", "CREATE", "ALTER", "MODIFY", "DROP"};

// Quoted is kept apart from Word so that 'NULL' or a quoted field name stays a plain value. End
// closes each token list, which lets the parser look ahead without checking bounds.
enum class Tk { Word, Quoted, Sym, End };
struct Token {
    Tk kind = Tk::End;
    QString text;
    qsizetype pos = 0; // 0-based in the cell
};

// Dot, slash, hyphen and colon belong to words so that "T.CAMPO", "-12.5", "2024-01-02" and
// "10:30" each arrive as one token. It follows that "A-B" is one word too: the grammar has no
// arithmetic.
bool isWordChar(QChar c) {
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('.') || c == QLatin1Char('/') ||
           c == QLatin1Char('-') || c == QLatin1Char(':');
}

// The few ways of reading a value, many field types to one. It selects the checks in valor, the
// wrapping of the column in comparada and, through familia, which columns may be compared.
enum class Clase { Texto, Memo, Entero, Real, Logico, Fecha, FechaHora };

// The declared data type wins. Only an Unknown one leaves the switch and falls back on the letter
// in Tipo, where anything but "S", "M" and "D" is read as a real number.
Clase claseDe(const TArCampos& c) {
    switch (c.TipoDato) {
    case FieldType::String:
    case FieldType::FixedString:
    case FieldType::WideString: return Clase::Texto;
    case FieldType::Memo:
    case FieldType::Blob: return Clase::Memo;
    case FieldType::SmallInt:
    case FieldType::Integer:
    case FieldType::LargeInt: return Clase::Entero;
    case FieldType::Float: return Clase::Real;
    case FieldType::Boolean: return Clase::Logico;
    case FieldType::Date: return Clase::Fecha;
    case FieldType::DateTime: return Clase::FechaHora;
    case FieldType::Unknown: break;
    }
    if (c.Tipo == QLatin1String("S")) return Clase::Texto;
    if (c.Tipo == QLatin1String("M")) return Clase::Memo;
    if (c.Tipo == QLatin1String("D")) return Clase::Fecha;
    return Clase::Real;
}

// Kinds of values that compare with each other.
int familia(Clase k) {
    switch (k) {
    case Clase::Texto:
    case Clase::Memo: return 0;
    case Clase::Entero:
    case Clase::Real: return 1;
    case Clase::Fecha:
    case Clase::FechaHora: return 2;
    case Clase::Logico: return 3;
    }
    return -1;
}

// Type to bind the value with. For an Unknown data type claseDe yields only Texto, Memo, Fecha or
// Real, so the default branch stands for Real.
FieldType tipoParametro(const TArCampos& c, Clase k) {
    if (c.TipoDato != FieldType::Unknown) return c.TipoDato;
    switch (k) {
    case Clase::Texto: return FieldType::String;
    case Clase::Memo: return FieldType::Memo;
    case Clase::Fecha: return FieldType::Date;
    default: return FieldType::Float;
    }
}

bool esNumeroLiteral(const QString& s) {
    static const Regex re(QStringLiteral(R"(^-?[0-9]+(?:\.[0-9]+)?$)"));
    return re.matches(s);
}

// One side of a comparison, already checked: either a column, with its SQL in texto, or a value
// still to be bound. With diaEntero set, valor holds a QDate and not a QDateTime, and comparar has
// to spread it over a range.
struct Operando {
    bool columna = false;
    QString texto;   // column reference
    QVariant valor;
    bool diaEntero = false; // a date without time, on a date-time field: its whole day
};

// Recursive-descent parser that writes SQL while it reads, with one method per grammar rule and
// m_i as the shared cursor. It keeps references to the three constructor arguments and pointers to
// the fields, so the list must outlive it and must not change meanwhile. The tokens and the cursor
// start afresh with each cell, while the name table and the values carry over.
class Traductor {
public:
    Traductor(const QList<TArCampos>& campos, const Ajustes& ajustes, Params& valores)
        : m_campos(campos), m_ajustes(ajustes), m_valores(valores) {
        // Offered names by their SQL name and their column reference, upper-cased.
        for (const TArCampos& c : campos) {
            // insert replaces an earlier entry with the same key, so when two fields share a name
            // the last one is found.
            m_nombres.insert(c.Nombre.toUpper(), &c);
            m_nombres.insert(columnaDe(c.Nombre, ajustes.tabla).toUpper(), &c);
        }
    }

    // The condition of one cell: "(…)".
    QString celda(const TArCampos& campo, const QString& texto, qsizetype desde, bool expresion) {
        // Set before tokenizing, because tokenize can already reject the cell and the message
        // needs the label.
        m_label = campo.Etiqueta.isEmpty() ? campo.Nombre : campo.Etiqueta;
        m_celda = texto;
        m_tokens = tokenize(texto, desde);
        m_i = 0;
        QString out;
        // For an expression the tokens start right after the word "expr", so the outer parenthesis
        // is simply the first factor bexpr reads.
        if (expresion) {
            out = bexpr();
        } else {
            out = cadena(campo);
        }
        // The grammar stops at the first token it cannot use. Without this check "= 5 7" would
        // quietly be taken as "= 5".
        if (peek().kind != Tk::End) rechazar(QStringLiteral("sobra texto"), peek().pos);
        // The parentheses keep an "or" inside the cell from mixing with the " and " between cells:
        // "= 1 or = 2" on NUM becomes "(NUM = :p1 or NUM = :p2)" when the parameter prefix is "p".
        return QLatin1Char('(') + out + QLatin1Char(')');
    }

    // Token positions are 0-based and the message counts from 1, so the shift is made here;
    // callers pass the raw position.
    [[noreturn]] void rechazar(const QString& razon, qsizetype pos0) const {
        throw CriterioInvalido(m_label, razon, pos0 + 1);
    }

private:
    // Starts at desde, but positions still refer to the whole cell, so an error inside expr(…)
    // points at the character the user sees.
    QList<Token> tokenize(const QString& s, qsizetype desde) {
        QList<Token> out;
        qsizetype i = desde;
        const qsizetype n = s.size();
        while (i < n) {
            const QChar c = s.at(i);
            // Codes up to 32 are all blanks here, line breaks and tabs included, so a criterion
            // may span several lines.
            if (c.unicode() <= 32) {
                ++i;
                continue;
            }
            if (c == QLatin1Char('\'')) {
                QString v;
                qsizetype j = i + 1;
                bool cerrada = false;
                while (j < n) {
                    if (s.at(j) == QLatin1Char('\'')) {
                        // Two quotes in a row inside a literal are one quote of its value: 'it''s'
                        // is read as it's. Skipping both keeps the second from closing the
                        // literal.
                        if (j + 1 < n && s.at(j + 1) == QLatin1Char('\'')) {
                            v += QLatin1Char('\'');
                            j += 2;
                            continue;
                        }
                        cerrada = true;
                        break;
                    }
                    v += s.at(j++);
                }
                if (!cerrada) rechazar(QStringLiteral("comilla sin cerrar"), i);
                out << Token{Tk::Quoted, v, i};
                i = j + 1;
                continue;
            }
            if (c == QLatin1Char('(') || c == QLatin1Char(')') || c == QLatin1Char(',') || c == QLatin1Char('=')) {
                out << Token{Tk::Sym, QString(c), i++};
                continue;
            }
            if (c == QLatin1Char('<') || c == QLatin1Char('>')) {
                QString op(c);
                // Joins "<=", ">=" and "<>" into one symbol. "=>" is not among them: it gives "="
                // and then ">", which is refused where a value should stand.
                if (i + 1 < n && (s.at(i + 1) == QLatin1Char('=') || (c == QLatin1Char('<') && s.at(i + 1) == QLatin1Char('>'))))
                    op += s.at(i + 1);
                out << Token{Tk::Sym, op, i};
                i += op.size();
                continue;
            }
            if (isWordChar(c)) {
                qsizetype j = i;
                while (j < n && isWordChar(s.at(j))) ++j;
                out << Token{Tk::Word, s.mid(i, j - i), i};
                i = j;
                continue;
            }
            rechazar(QStringLiteral("carácter no permitido «%1»").arg(c), i);
        }
        // End sits one past the last character, so when something is missing the error points just
        // behind the text: for "=" alone, position 2.
        out << Token{Tk::End, {}, n};
        return out;
    }

    // Looking beyond the list gives the End token, so peek(1) needs no check at the last word.
    const Token& peek(int k = 0) const { return m_tokens[qMin<qsizetype>(m_i + k, m_tokens.size() - 1)]; }
    Token take() {
        const Token t = peek();
        // The cursor stops on End and does not pass it, which keeps peek valid however often take
        // is called.
        if (m_i < m_tokens.size() - 1) ++m_i;
        return t;
    }
    bool isWord(const Token& t, const char* w) const {
        return t.kind == Tk::Word && t.text.compare(QLatin1String(w), Qt::CaseInsensitive) == 0;
    }
    bool isSym(const Token& t, const char* s) const { return t.kind == Tk::Sym && t.text == QLatin1String(s); }
    // Reserved words are neither field names nor bare values, whatever their case. Between quotes
    // they are ordinary text, as isWord only accepts Word tokens.
    bool isKeyword(const Token& t) const {
        for (const char* k : {"IS", "NOT", "NULL", "IN", "BETWEEN", "AND", "OR"})
            if (isWord(t, k)) return true;
        return false;
    }
    void expect(const char* sym) {
        if (!isSym(peek(), sym)) rechazar(QStringLiteral("se esperaba «%1»").arg(QLatin1String(sym)), peek().pos);
        take();
    }

    // The offered field a word names (its SQL name or its column reference).
    const TArCampos* campoNombrado(const Token& t) const {
        if (t.kind != Tk::Word || isKeyword(t)) return nullptr;
        return m_nombres.value(t.text.toUpper(), nullptr);
    }

    // Adds the value and returns its placeholder, so each call must end up in the SQL exactly
    // once. The number is the count of values so far plus one: with two values held and prefix
    // "p", the next is ":p3".
    QString parametro(FieldType tipo, const QVariant& valor) {
        const QString name = m_ajustes.prefijoParametros + QString::number(m_valores.size() + 1);
        m_valores.add(name, tipo, valor);
        return QLatin1Char(':') + name;
    }

    // Numbers, dates and the other "I" fields take a bare value as "=".
    static bool admiteValorSuelto(const TArCampos& c) { return c.Tipo != QLatin1String("S") && c.Tipo != QLatin1String("M"); }

    // chain := elem { (or|and) elem }
    QString cadena(const TArCampos& campo) {
        // Writes the chain flat, without grouping, so SQL's own precedence applies: "= 1 or = 2
        // and = 3" joins the last two first. Each element falls back to the cell's own field, even
        // after one that named another.
        QString out = elemento(campo, true);
        while (isWord(peek(), "OR") || isWord(peek(), "AND")) {
            const QString w = take().text.toLower();
            out += QLatin1Char(' ') + w + QLatin1Char(' ') + elemento(campo, true);
        }
        return out;
    }

    // elem := [offered name] predicate | bare value
    QString elemento(const TArCampos& porDefecto, bool sueltoPermitido) {
        // A name with no operator behind it is left in place and may serve as a bare value: OTRO
        // alone in the cell of a numeric NUM, if both are of one kind, gives "NUM = OTRO".
        const TArCampos* campo = &porDefecto;
        // A name followed by an operator names the column of this comparison.
        if (const TArCampos* otro = campoNombrado(peek()); otro && esOperadorSiguiente(1)) {
            take();
            campo = otro;
            sueltoPermitido = false;
        }
        return predicado(*campo, sueltoPermitido && admiteValorSuelto(*campo));
    }

    // Looks k tokens ahead without consuming anything. Of the symbols only the parentheses and the
    // comma are not comparison operators.
    bool esOperadorSiguiente(int k) const {
        const Token& t = peek(k);
        if (t.kind == Tk::Sym) return t.text != QLatin1String("(") && t.text != QLatin1String(")") && t.text != QLatin1String(",");
        return isWord(t, "IS") || isWord(t, "NOT") || isWord(t, "IN") || isWord(t, "BETWEEN");
    }

    // The column as comparisons read it. Dates and date-times go through a function both backends
    // have, so that a value compares as the day or instant it is however it was written (on
    // SQLite they are texts: "2024-01-02", "2024-01-02 10:30", "2024-01-02T10:30:00.000").
    QString comparada(const TArCampos& campo) const {
        const QString col = columnaDe(campo.Nombre, m_ajustes.tabla);
        switch (claseDe(campo)) {
        case Clase::Fecha: return QStringLiteral("date(") + col + QLatin1Char(')');
        case Clase::FechaHora: return QStringLiteral("date_trunc('milliseconds', ") + col + QLatin1Char(')');
        default: return col;
        }
    }

    // Reads one operator and its operands for the given field. Comparisons use col, which may be
    // wrapped in a date function, while the null tests use the plain column name.
    QString predicado(const TArCampos& campo, bool sueltoPermitido) {
        const Clase k = claseDe(campo);
        const QString nombre = columnaDe(campo.Nombre, m_ajustes.tabla);
        const QString col = comparada(campo);
        const Token t = peek();
        if (t.kind == Tk::Sym && t.text != QLatin1String("(") && t.text != QLatin1String(")") &&
            t.text != QLatin1String(",")) {
            take();
            const Operando o = operando(campo);
            return comparar(campo, col, t.text, o);
        }
        if (isWord(t, "IS")) {
            take();
            bool no = false;
            if (isWord(peek(), "NOT")) {
                take();
                no = true;
            }
            if (!isWord(peek(), "NULL")) rechazar(QStringLiteral("se esperaba «NULL»"), peek().pos);
            take();
            // UPPER of a null is null, so the wrapping does not change the answer of the test.
            const QString c = k == Clase::Texto ? QStringLiteral("UPPER(") + nombre + QLatin1Char(')') : nombre;
            return c + (no ? QStringLiteral(" IS NOT NULL") : QStringLiteral(" IS NULL"));
        }
        bool no = false;
        // NOT is consumed only when IN or BETWEEN follows. Otherwise it stays where it is and,
        // being a keyword, ends in the "operator expected" rejection below.
        if (isWord(t, "NOT") && (isWord(peek(1), "IN") || isWord(peek(1), "BETWEEN"))) {
            take();
            no = true;
        }
        if (isWord(peek(), "IN")) {
            take();
            expect("(");
            QList<Operando> lista;
            // The first operand is read unconditionally, so an empty list "in ()" is rejected.
            lista << operando(campo);
            while (isSym(peek(), ",")) {
                take();
                lista << operando(campo);
            }
            expect(")");
            return en(campo, col, lista, no);
        }
        if (isWord(peek(), "BETWEEN")) {
            take();
            const Operando a = operando(campo);
            // This AND belongs to BETWEEN and is consumed here, before cadena or bterm can take it
            // for a conjunction: "between 1 and 5 or = 9" is two conditions, not three.
            if (!isWord(peek(), "AND")) rechazar(QStringLiteral("se esperaba «AND»"), peek().pos);
            take();
            const Operando b = operando(campo);
            return entre(campo, col, a, b, no);
        }
        if (no) rechazar(QStringLiteral("se esperaba «IN» o «BETWEEN»"), peek().pos);
        if (sueltoPermitido && (peek().kind == Tk::Word || peek().kind == Tk::Quoted) && !isKeyword(peek())) {
            const Operando o = operando(campo);
            return comparar(campo, col, QStringLiteral("="), o);
        }
        rechazar(QStringLiteral("se esperaba un operador"), peek().pos);
    }

    // Builds "column operator value" for every operator symbol, and en and entre reuse it. Only a
    // whole-day value needs more: it is rewritten as bounds at midnight, so that times within the
    // day are handled as the user means them.
    QString comparar(const TArCampos& campo, const QString& col, const QString& op, const Operando& o) {
        if (o.columna) return col + QLatin1Char(' ') + op + QLatin1Char(' ') + o.texto;
        const FieldType tipo = tipoParametro(campo, claseDe(campo));
        if (!o.diaEntero) return col + QLatin1Char(' ') + op + QLatin1Char(' ') + parametro(tipo, o.valor);
        // A date on a date-time field stands for its whole day [d, d+1).
        const QDate d = o.valor.toDate();
        // Each call binds a new parameter, so these are lambdas, run only in the branches that use
        // the bound; two ready-made strings would leave unused values in the list.
        auto desde = [&] { return parametro(tipo, QDateTime(d, QTime(0, 0))); };
        auto hasta = [&] { return parametro(tipo, QDateTime(d.addDays(1), QTime(0, 0))); };
        if (op == QLatin1String("=")) {
            // Bound in a statement of its own because C++ does not fix the order in which the
            // operands of + are evaluated. This way the lower bound always gets the lower number.
            const QString a = desde();
            return QLatin1Char('(') + col + QStringLiteral(" >= ") + a + QStringLiteral(" and ") + col +
                   QStringLiteral(" < ") + hasta() + QLatin1Char(')');
        }
        if (op == QLatin1String("<>")) {
            const QString a = desde();
            return QLatin1Char('(') + col + QStringLiteral(" < ") + a + QStringLiteral(" or ") + col +
                   QStringLiteral(" >= ") + hasta() + QLatin1Char(')');
        }
        // "After the day" starts at the next midnight: "> 2024-01-02" becomes ">= 2024-01-03
        // 00:00", so 10:30 on the 2nd is not included.
        if (op == QLatin1String(">")) return col + QStringLiteral(" >= ") + hasta();
        if (op == QLatin1String(">=")) return col + QStringLiteral(" >= ") + desde();
        if (op == QLatin1String("<")) return col + QStringLiteral(" < ") + desde();
        // The end of the day is included by excluding the next midnight: "<= 2024-01-02" becomes
        // "< 2024-01-03 00:00", which still takes in 23:59:59.999.
        return col + QStringLiteral(" < ") + hasta(); // "<="
    }

    // A whole day is a range and cannot be an item of IN, so a single such operand turns the
    // entire list into equalities joined by "or"; NOT then goes in front of the whole group.
    // Otherwise a plain IN list is written.
    QString en(const TArCampos& campo, const QString& col, const QList<Operando>& lista, bool no) {
        bool expandir = false;
        for (const Operando& o : lista) expandir = expandir || o.diaEntero;
        if (expandir) {
            QStringList partes;
            for (const Operando& o : lista) partes << comparar(campo, col, QStringLiteral("="), o);
            return (no ? QStringLiteral("NOT (") : QStringLiteral("(")) + partes.join(QStringLiteral(" or ")) +
                   QLatin1Char(')');
        }
        QStringList items;
        const FieldType tipo = tipoParametro(campo, claseDe(campo));
        for (const Operando& o : lista) items << (o.columna ? o.texto : parametro(tipo, o.valor));
        return col + (no ? QStringLiteral(" NOT IN (") : QStringLiteral(" IN (")) + items.join(QStringLiteral(", ")) +
               QLatin1Char(')');
    }

    // With a whole day at either end the range is spelled out as two comparisons. "between
    // 2024-01-02 and 2024-01-04" runs from midnight on the 2nd up to, but not including, midnight
    // on the 5th. Without one, a plain BETWEEN is enough.
    QString entre(const TArCampos& campo, const QString& col, const Operando& a, const Operando& b, bool no) {
        if (!a.diaEntero && !b.diaEntero) {
            const FieldType tipo = tipoParametro(campo, claseDe(campo));
            const QString pa = a.columna ? a.texto : parametro(tipo, a.valor);
            const QString pb = b.columna ? b.texto : parametro(tipo, b.valor);
            return col + (no ? QStringLiteral(" NOT BETWEEN ") : QStringLiteral(" BETWEEN ")) + pa +
                   QStringLiteral(" AND ") + pb;
        }
        const QString inf = comparar(campo, col, QStringLiteral(">="), a);
        const QString sup = comparar(campo, col, QStringLiteral("<="), b);
        return (no ? QStringLiteral("NOT (") : QStringLiteral("(")) + inf + QStringLiteral(" and ") + sup +
               QLatin1Char(')');
    }

    // An unquoted word is tried as an offered name first and as a value only after that, whereas a
    // quoted one is always a value. Quotes are thus the way to write a text that equals a field
    // name.
    Operando operando(const TArCampos& campo) {
        const Token t = peek();
        if (t.kind == Tk::Word) {
            if (const TArCampos* otro = campoNombrado(t)) {
                // A column compares only with one of its own kind (PostgreSQL has no date = text).
                if (familia(claseDe(*otro)) != familia(claseDe(campo)))
                    rechazar(QStringLiteral("«%1» no es del tipo de «%2»").arg(otro->Nombre, campo.Nombre), t.pos);
                take();
                return Operando{true, comparada(*otro), {}, false};
            }
            if (isKeyword(t)) rechazar(QStringLiteral("se esperaba un valor"), t.pos);
            take();
            QString texto = t.text;
            const Clase k = claseDe(campo);
            // An unquoted date may carry its time as the next word.
            if ((k == Clase::Fecha || k == Clase::FechaHora) && peek().kind == Tk::Word && peek().text.contains(QLatin1Char(':')) &&
                !peek().text.contains(QLatin1Char('/')))
                texto += QLatin1Char(' ') + take().text;
            return valor(campo, texto, false, t.pos);
        }
        if (t.kind == Tk::Quoted) {
            take();
            return valor(campo, t.text, true, t.pos);
        }
        rechazar(QStringLiteral("se esperaba un valor"), t.pos);
    }

    // Checks the text against the field's class and converts it to the type it will be bound with;
    // pos serves only for the error message. The result is not yet in the parameter list, which is
    // left to comparar, en and entre.
    Operando valor(const TArCampos& campo, const QString& texto, bool entreComillas, qsizetype pos) {
        Operando o;
        switch (claseDe(campo)) {
        case Clase::Texto:
        case Clase::Memo:
            // Numbers are the one thing a text field takes without quotes: "= 123" binds the text
            // "123". Any other bare word is refused, since it may well be a mistyped field name.
            if (!entreComillas && !esNumeroLiteral(texto))
                rechazar(QStringLiteral("un texto va entre comillas ('…') o es un campo ofrecido"), pos);
            o.valor = texto;
            return o;
        case Clase::Entero: {
            bool ok = false;
            const qlonglong v = kv::trimmed(texto).toLongLong(&ok);
            qlonglong lo = std::numeric_limits<qlonglong>::min(), hi = std::numeric_limits<qlonglong>::max();
            if (campo.TipoDato == FieldType::SmallInt) lo = -32768, hi = 32767;
            else if (campo.TipoDato == FieldType::Integer) lo = std::numeric_limits<int>::min(), hi = std::numeric_limits<int>::max();
            // Both tests are needed: toLongLong fails on "3.0" and on more digits than 64 bits
            // hold, and the literal check refuses "+5", which toLongLong would accept.
            if (!ok || !esNumeroLiteral(kv::trimmed(texto))) rechazar(QStringLiteral("se esperaba un número entero"), pos);
            // Must come before the narrowing to int below. For a SmallInt, 40000 is refused here;
            // without the limits a larger number would be cut to a different one without notice.
            if (v < lo || v > hi) rechazar(QStringLiteral("número fuera de rango"), pos);
            o.valor = campo.TipoDato == FieldType::LargeInt ? QVariant(v) : QVariant(int(v));
            return o;
        }
        case Clase::Real: {
            const QString s = kv::trimmed(texto);
            if (!esNumeroLiteral(s)) rechazar(QStringLiteral("se esperaba un número"), pos);
            const double v = s.toDouble();
            // A literal may have any number of digits, and one of some 400 overflows to infinity
            // in a double.
            if (!std::isfinite(v)) rechazar(QStringLiteral("número fuera de rango"), pos);
            o.valor = v;
            return o;
        }
        case Clase::Logico: {
            const QString s = kv::trimmed(texto);
            if (s != QLatin1String("0") && s != QLatin1String("1")) rechazar(QStringLiteral("se esperaba 0 o 1"), pos);
            o.valor = s == QLatin1String("1");
            return o;
        }
        case Clase::Fecha:
        case Clase::FechaHora: {
            const FechaLeida f = leerFecha(texto, m_ajustes.formatoFecha);
            if (!f.valid())
                rechazar(QStringLiteral("fecha no válida para el formato %1").arg(m_ajustes.formatoFecha), pos);
            if (claseDe(campo) == Clase::Fecha) {
                if (f.hasTime()) rechazar(QStringLiteral("el campo es una fecha sin hora"), pos);
                o.valor = f.date;
            } else if (f.hasTime()) {
                o.valor = QDateTime(f.date, f.time);
            } else {
                // Only the day was given, so the value stays a QDate and is marked for comparar to
                // expand. Bound as midnight, "= 2024-01-02" would miss everything later that day.
                o.valor = f.date;
                o.diaEntero = true;
            }
            return o;
        }
        }
        rechazar(QStringLiteral("valor no válido"), pos);
    }

    // expr := term { OR term }; term := factor { AND factor }; factor := NOT factor | ( expr ) | name predicate
    QString bexpr() {
        // Lowest level of precedence: OR joins terms, AND joins factors in bterm, and NOT binds
        // tightest in bfactor. The SQL follows the same order, so no extra parentheses are
        // written.
        QString out = bterm();
        while (isWord(peek(), "OR")) {
            take();
            out += QStringLiteral(" OR ") + bterm();
        }
        return out;
    }
    QString bterm() {
        QString out = bfactor();
        while (isWord(peek(), "AND")) {
            take();
            out += QStringLiteral(" AND ") + bfactor();
        }
        return out;
    }
    QString bfactor() {
        // Counts the calls still open, not the parentheses seen, because it goes down again on the
        // way out. It bounds the recursion for nested "(" as well as for a row of NOT, so that a
        // long cell cannot exhaust the stack.
        if (++m_profundidad > 100) rechazar(QStringLiteral("demasiados paréntesis anidados"), peek().pos);
        QString out;
        if (isWord(peek(), "NOT")) {
            take();
            out = QStringLiteral("NOT ") + bfactor();
        } else if (isSym(peek(), "(")) {
            take();
            out = QLatin1Char('(') + bexpr() + QLatin1Char(')');
            expect(")");
        } else {
            const TArCampos* campo = campoNombrado(peek());
            if (!campo) rechazar(QStringLiteral("se esperaba el nombre de un campo ofrecido"), peek().pos);
            take();
            // Inside expr there is no default field and no bare value: each comparison names its
            // column and its operator.
            out = predicado(*campo, false);
        }
        --m_profundidad;
        return out;
    }

    const QList<TArCampos>& m_campos;
    const Ajustes& m_ajustes;
    Params& m_valores;
    QString m_label, m_celda;
    QList<Token> m_tokens;
    QHash<QString, const TArCampos*> m_nombres;
    qsizetype m_i = 0;
    int m_profundidad = 0;
};

// Expects text already in upper case. It looks for the words as substrings, not as separate words.
bool contienePalabraProhibida(const QString& up) {
    for (const char* w : kPalabrasProhibidas)
        if (up.contains(QLatin1String(w))) return true;
    return false;
}

} // namespace

bool fechaIncompleta(const QString& celda, const QString& mascara) {
    // A placeholder run of the mask left as it stands ("mm" of "12/mm/yyyy"), also in masks
    // without separators ("yyyymmdd"): the run, neither preceded nor followed by its letter.
    QStringList alternativas;
    for (const QString& r : corridasMascara(mascara)) {
        const QChar c = r.at(0);
        // For the run "mm" this gives (?<!m)mm(?!m): it finds the "mm" of "12/mm/2024" but not two
        // letters out of a longer "mmm".
        alternativas << QStringLiteral("(?<!%1)%2(?!%1)").arg(c, r);
    }
    if (alternativas.isEmpty()) return false;
    alternativas.removeDuplicates();
    // The pattern of the last mask is kept compiled.
    thread_local QString ultimaMascara;
    // One pattern per thread, so no lock is needed. It is compiled again only when the mask
    // differs from the last one, as the same mask usually serves a whole form.
    thread_local std::unique_ptr<Regex> re;
    if (!re || ultimaMascara != mascara) {
        re = std::make_unique<Regex>(alternativas.join(QLatin1Char('|')), Regex::CaseInsensitive);
        ultimaMascara = mascara;
    }
    return re->matches(celda);
}

namespace {
// A pattern condition, the same on both backends: case-insensitive, '%' and '_' as wildcards and
// '\' escaping the character after it (PostgreSQL's default, written out for SQLite). A pattern
// ending in a lone '\' escapes nothing: PostgreSQL refuses it, so it is refused here.
QString patron(const QString& col, const QString& parametro, const QString& celda, const QString& label) {
    // Backslashes at the end pair up from the left, so only an odd count leaves one with nothing
    // to escape: "abc\" has one and is refused, "abc\\" has two and ends in a literal backslash.
    qsizetype barras = 0;
    for (qsizetype i = celda.size(); i > 0 && celda.at(i - 1) == QLatin1Char('\\'); --i) ++barras;
    if (barras % 2)
        throw CriterioInvalido(label, QStringLiteral("una \\ al final del patrón no escapa ningún carácter (escriba \\\\)"),
                               celda.size());
    return QStringLiteral("(UPPER(") + col + QStringLiteral(") like UPPER(:") + parametro +
           QStringLiteral(") ESCAPE '\\')");
}
} // namespace

QString unaLinea(const QString& text) { return reSaltos().replaceAll(text, QStringLiteral(" ")); }

// Each cell adds one condition in field order, preceded by " where " or " and ". Without
// clausulaWhere even the first gets " and ", so the text is meant to follow a condition the query
// already has. The sort clause comes last, as SQL requires.
Criteria AsignarSQL(const QList<TArCampos>& campos, const Ajustes& ajustes, const QStringList& orden) {
    Criteria out;
    Traductor tr(campos, ajustes, out.values);
    bool whereEscrito = false;
    for (const TArCampos& campo : campos) {
        const QString celda = campo.Criterio;
        const QString label = campo.Etiqueta.isEmpty() ? campo.Nombre : campo.Etiqueta;
        if (celda.size() > kMaxCriterio)
            throw CriterioInvalido(label, QStringLiteral("el criterio pasa de %1 caracteres").arg(kMaxCriterio),
                                   kMaxCriterio + 1);
        // Runs before any cell is passed over, so a control character is reported even in a cell
        // that would add no condition. Tab and line breaks are allowed because the tokenizer
        // treats them as blanks.
        for (qsizetype i = 0; i < celda.size(); ++i) {
            const char16_t c = celda.at(i).unicode();
            if ((c < 32 && c != '\t' && c != '\r' && c != '\n') || c == 0x7f)
                throw CriterioInvalido(label, QStringLiteral("carácter de control no permitido"), i + 1);
        }
        const QString up = upperAscii(celda);
        // A data-changing word in an expression drops the whole cell.
        if (up.contains(QLatin1String("EXPR")) && contienePalabraProhibida(up)) continue;
        // A blank cell, or one that still shows the untouched date mask, sets no condition.
        if (kv::trimmed(celda).isEmpty() || celda.compare(ajustes.mascaraFecha, Qt::CaseInsensitive) == 0) continue;
        const QString tipo = campo.Tipo;
        try {
            // A date with a placeholder still standing, such as "12/mm/2024", is passed over in
            // silence; sent to the translator it would be rejected as an invalid date.
            if (tipo == QLatin1String("D") && fechaIncompleta(celda, ajustes.mascaraFecha)) continue;
            if (tipo == QLatin1String("S") && celda.contains(QLatin1String("''")) && !up.contains(QLatin1String("EXPR")))
                continue;

            QString condicion;
            const QString recortada = kv::trimmed(celda);
            const Regex::Match mExpr = reExpr().match(recortada);
            if (mExpr.matched) {
                // Tokens are read in the cell as typed, after the word "expr".
                const qsizetype inicio = celda.indexOf(recortada);
                qsizetype desde = inicio + mExpr.start();
                desde += 4;
                condicion = tr.celda(campo, celda, desde, true);
            } else {
                const QString col = columnaDe(campo.Nombre, ajustes.tabla);
                const FieldType tipoValor = campo.TipoDato != FieldType::Unknown
                                                ? campo.TipoDato
                                                : (tipo == QLatin1String("M") ? FieldType::Memo : FieldType::String);
                // A memo knows only the null tests as operators, and a cell starting with "IN "
                // adds no condition. Anything else, "= x" included, is a pattern taken literally
                // as typed.
                if (tipo == QLatin1String("M")) {
                    if (reNulo().matches(celda)) {
                        condicion = tr.celda(campo, celda, 0, false);
                    } else if (upperAscii(recortada).startsWith(QLatin1String("IN "))) {
                        continue;
                    } else {
                        Params& v = out.values;
                        // Same numbering as Traductor::parametro, on the same list. The two have
                        // to stay in step, or names would repeat across cells.
                        const QString name = ajustes.prefijoParametros + QString::number(v.size() + 1);
                        v.add(name, tipoValor, celda);
                        // Case-insensitive, as a text field's pattern: one rule on every backend.
                        condicion = patron(col, name, celda, label);
                    }
                } else if (tipo == QLatin1String("S")) {
                    // Without a leading operator the whole cell is the pattern, blanks included:
                    // "AB%" finds texts that begin with AB in either case. It is bound as a value,
                    // so quotes in it need no doubling.
                    if (reOperadorTexto().matches(celda)) {
                        condicion = tr.celda(campo, celda, 0, false);
                    } else {
                        Params& v = out.values;
                        const QString name = ajustes.prefijoParametros + QString::number(v.size() + 1);
                        v.add(name, tipoValor, celda);
                        condicion = patron(col, name, celda, label);
                    }
                } else {
                    // Numbers, dates and the remaining types have no pattern form. They go through
                    // the grammar, which also takes a bare value as "=".
                    condicion = tr.celda(campo, celda, 0, false);
                }
            }
            if (ajustes.clausulaWhere && !whereEscrito) {
                out.text += QStringLiteral(" where ") + QLatin1Char(' ');
                whereEscrito = true;
            } else {
                out.text += QStringLiteral(" and ");
            }
            out.text += condicion;
        } catch (const RegexLimitError& e) {
            // Reached when one of the regular expressions above gives up on the cell. No single
            // character is to blame, so the position is simply the first.
            throw CriterioInvalido(label, QStringLiteral("el criterio es demasiado complejo"), 1);
        }
    }
    // Sort clause.
    QStringList items;
    // Items without a readable direction, or naming a field that is not offered, are left out
    // without an error. The column written comes from the field list and not from the item, so
    // stored sort text does not get into the SQL.
    for (const QString& item : orden) {
        QString nombre;
        bool desc = false;
        if (!leerOrden(item, &nombre, &desc)) continue;
        const QString sentido = desc ? QStringLiteral(" DESC") : QStringLiteral(" ASC");
        // The loop does not stop at a match, so with repeated names the last field counts, as in
        // the translator's name table.
        const TArCampos* campo = nullptr;
        for (const TArCampos& c : campos)
            if (c.Nombre.compare(kv::trimmed(nombre), Qt::CaseInsensitive) == 0) campo = &c;
        if (!campo) continue;
        items << columnaDe(campo->Nombre, ajustes.tabla) + sentido;
    }
    if (!items.isEmpty()) out.text += QStringLiteral(" order by ") + items.join(QLatin1Char(','));
    return out;
}

} // namespace kv::qbe
