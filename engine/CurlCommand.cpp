/*
 * Rebuilds a stored transaction as one curl command line for a POSIX shell.
 * curlCommandForTransaction() reads the endpoint with the call's bodies, then the request items,
 * and gathers each argument as a Word of literal and variable pieces. Builder decides for each
 * named value whether the text itself or a shell variable is written, and remembers the variables
 * used. Quoting waits until every Word is complete, and the notes telling the user which variables
 * to set come last, because they are read from what Builder collected on the way.
 */
#include "engine/CurlCommand.h"

#include "engine/JsonText.h"
#include "engine/TDtmVelorim.h"
#include "platform/data/AppServer.h"
#include "platform/text/Error.h"
#include "platform/text/SecretNames.h"
#include "platform/text/Text.h"

#include <QMap>

#include <algorithm>

namespace kv {
namespace {

// A piece of a shell word: literal text, or a variable expanded by the shell.
struct Piece {
    // Unquoted text, or the variable's name without the dollar sign; shellWord() adds the quoting.
    QString text;
    bool variable = false;
};
using Word = QList<Piece>;

// Even an empty text gives one piece, which shellQuote() turns into '' so that the argument keeps
// its place.
Word literal(const QString& text) {
    return {Piece{text, false}};
}

// The pieces are quoted one by one and written without a space between them, so the shell joins
// them into one argument: 'Authorization: '"$KVELORIM_TOKEN". The double quotes keep an expanded
// value with spaces or wildcards in one piece.
QString shellWord(const Word& word) {
    QString out;
    for (const Piece& p : word)
        out += p.variable ? QStringLiteral("\"$%1\"").arg(p.text) : shellQuote(p.text);
    return out.isEmpty() ? QStringLiteral("''") : out;
}

// Extends the last literal piece where there is one, so a new piece starts only after a variable.
// Empty text adds nothing, which lets callers look at the last piece to see whether a variable was
// just written.
void append(Word& w, const QString& text) {
    if (text.isEmpty()) return;
    if (!w.isEmpty() && !w.last().variable)
        w.last().text += text;
    else
        w.append(Piece{text, false});
}

// A column not in the packet, or a row shorter than the column list, gives an invalid QVariant,
// which isNull() counts as null.
QVariant cell(const DataPacket& p, const QVariantList& row, const char* column) {
    const int i = p.indexOf(QLatin1String(column));
    return i >= 0 && i < row.size() ? row.at(i) : QVariant();
}
QString text(const DataPacket& p, const QVariantList& row, const char* column) {
    return cell(p, row, column).toString();
}
bool isNull(const QVariant& v) {
    return !v.isValid() || v.isNull();
}

// One stored request item, used for headers and elements alike. A cell of an array is a row of its
// own that points to its array through secItct.
struct RequestRow {
    int secItem = 0;
    QString name;
    QString typData;
    QString value;
    // The secItem of the array element this cell belongs to; unset for a header or a top-level
    // element.
    std::optional<int> secItct;
    int row = 0; // IDX_EXTN of an array cell
};

class Builder {
public:
    // The options are kept by reference, so they must outlive the Builder.
    Builder(const CurlCommandOptions& o) : m_options(o) {}

    // The value of an item: itself, or the variable standing for it when it is a secret.
    void value(Word& w, const QString& name, const QString& v,
               const std::function<QString(const QString&)>& encode) {
        // The name alone decides. A variable skips encode, because the shell inserts its value as
        // it is; the caller must therefore write any surrounding quotes as literal text.
        if (!m_options.includeSecrets && isSecretName(name)) {
            const QString var = secretVariable(name);
            w.append(Piece{var, true});
            m_variables.insert(var, name);
            return;
        }
        append(w, encode(v));
    }

    const QMap<QString, QString>& variables() const { return m_variables; }
    // Variables whose value goes into a form body: the shell cannot encode it.
    QStringList formVariables;
    // Registers a variable whose piece the caller adds to a Word itself instead of going through
    // value().
    void expect(const QString& var, const QString& name) { m_variables.insert(var, name); }

private:
    const CurlCommandOptions& m_options;
    QMap<QString, QString> m_variables; // variable -> the item it stands for
};

// The JSON document exactly as the engine lays it out (tabs and CR LF), from the request rows.
Word jsonBody(const QList<RequestRow>& rows, Builder& b) {
    const auto json = [](const QString& v) { return jsonString(v); };
    Word w = literal(QStringLiteral("{\r\n"));
    bool first = true;
    for (const RequestRow& r : rows) {
        // Array cells are written inside their array further down, and items of type X have no
        // place in the JSON body.
        if (r.secItct.has_value() || r.typData == QLatin1String("X")) continue;
        if (!first) append(w, QStringLiteral(",\r\n"));
        first = false;
        append(w, QStringLiteral("\t") + jsonString(r.name) + QLatin1Char(':'));
        if (r.typData == QLatin1String("A")) {
            append(w, QStringLiteral("[\r\n"));
            // The array's cells, row by row, each row's columns in their stored order.
            QMap<int, QList<const RequestRow*>> byRow;
            // QMap walks its keys in ascending order, so cells with IDX_EXTN 2, 1, 2 come out as
            // row 1 and then row 2. The pointers refer into rows, which stays unchanged meanwhile.
            for (const RequestRow& c : rows)
                if (c.secItct == r.secItem) byRow[c.row].append(&c);
            bool firstRow = true;
            for (const QList<const RequestRow*>& cells : byRow) {
                if (!firstRow) append(w, QStringLiteral(",\r\n"));
                firstRow = false;
                append(w, QStringLiteral("\t\t{\r\n"));
                for (qsizetype i = 0; i < cells.size(); ++i) {
                    if (i > 0) append(w, QStringLiteral(",\r\n"));
                    append(w, QStringLiteral("\t\t\t") + jsonString(cells[i]->name) + QLatin1Char(':'));
                    if (!isSecretName(cells[i]->name)) {
                        append(w, jsonString(cells[i]->value));
                    } else {
                        // The quotes are literal pieces around the value, so a variable expands
                        // between them. The encoder strips the pair jsonString() adds: "abc"
                        // becomes abc, with inner escapes kept.
                        append(w, QStringLiteral("\""));
                        b.value(w, cells[i]->name, cells[i]->value,
                                [](const QString& v) { return jsonString(v).mid(1).chopped(1); });
                        append(w, QStringLiteral("\""));
                    }
                }
                append(w, QStringLiteral("\r\n\t\t}"));
            }
            // The line break after the bracket belongs to the layout: the comma of a following
            // member starts a line of its own.
            append(w, QStringLiteral("\r\n\t]\r\n"));
            continue;
        }
        // Only top-level dates are converted; the array cells above are written as stored.
        // sentBody() makes the same distinction to find the values again.
        const QString v =
            r.typData == QLatin1String("D") ? TDtmVelorim::ConvertDateToJSONFormat(r.value) : r.value;
        if (!isSecretName(r.name)) {
            append(w, json(v));
        } else {
            append(w, QStringLiteral("\""));
            b.value(w, r.name, v, [](const QString& s) { return jsonString(s).mid(1).chopped(1); });
            append(w, QStringLiteral("\""));
        }
    }
    append(w, QStringLiteral("\r\n}"));
    return w;
}

// The form body as HttpClient::encodeForm writes it, from the top-level request elements.
Word formBody(const QList<RequestRow>& rows, Builder& b) {
    Word w;
    bool first = true;
    for (const RequestRow& r : rows) {
        // Array cells have no form field of their own.
        if (r.secItct.has_value()) continue;
        if (!first) append(w, QStringLiteral("&"));
        first = false;
        // encodeForm() works on pairs, so the name is encoded with an empty value, giving "name=".
        append(w, QString::fromLatin1(HttpClient::encodeForm({{r.name, QString()}})).chopped(1) +
                      QLatin1Char('='));
        // The opposite trick for the value: an empty name gives "=value", and mid(1) drops the
        // equals sign.
        b.value(w, r.name, r.value, [](const QString& v) {
            return QString::fromLatin1(HttpClient::encodeForm({{QString(), v}})).mid(1);
        });
        // The last piece is a variable only if value() has just written one, since literal text
        // would have ended the Word otherwise.
        if (!w.isEmpty() && w.last().variable) b.formVariables << w.last().text;
    }
    return w;
}

// The body exactly as it was sent, with the values of secret items as their variables: each
// secret's value is found where the engine wrote it ("name":"value" in JSON, name=value between
// '&' in a form) and only there.
Word sentBody(const QString& body, const QList<RequestRow>& rows, bool form, Builder& b) {
    // A stretch of the body holding one secret value: its offset and length as encoded there,
    // without the name before it.
    struct Span {
        qsizetype at, size;
        const RequestRow* row;
        QString value;
    };
    QList<Span> spans;
    for (const RequestRow& r : rows) {
        if (!isSecretName(r.name) || (form && r.secItct.has_value())) continue;
        QString prefix, encoded;
        // The value must take the form it had in the body, or the search below would not find it.
        const QString v = !form && !r.secItct.has_value() && r.typData == QLatin1String("D")
                              ? TDtmVelorim::ConvertDateToJSONFormat(r.value)
                              : r.value;
        if (form) {
            prefix = QString::fromLatin1(HttpClient::encodeForm({{r.name, QString()}}));
            encoded = QString::fromLatin1(HttpClient::encodeForm({{QString(), v}})).mid(1);
        } else {
            prefix = jsonString(r.name) + QStringLiteral(":\"");
            encoded = jsonString(v).mid(1).chopped(1);
        }
        const QString needle = prefix + encoded;
        // Searching goes on one character after each hit, so every place where the pair occurs is
        // looked at.
        for (qsizetype at = body.indexOf(needle); at >= 0; at = body.indexOf(needle, at + 1)) {
            const qsizetype end = at + needle.size();
            // Rejects hits inside longer text. For pin=12, the form "xpin=12&pin=123&pin=12"
            // matches only at its last pair: the first has an x before it and the second goes on
            // with 3. In JSON the closing quote plays that part.
            const bool whole = form ? (at == 0 || body.at(at - 1) == QLatin1Char('&')) &&
                                          (end == body.size() || body.at(end) == QLatin1Char('&'))
                                    : end < body.size() && body.at(end) == QLatin1Char('"');
            if (whole) spans.append(Span{at + prefix.size(), encoded.size(), &r, v});
        }
    }
    // Spans were gathered item by item, but the copy below runs through the body from left to
    // right.
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.at < b.at; });
    Word w;
    qsizetype done = 0;
    for (const Span& s : spans) {
        // Two items with the same name and non-empty value find the same places; the second span
        // then starts before done and is dropped.
        if (s.at < done) continue; // overlaps one already taken
        append(w, body.mid(done, s.at - done));
        // The encoder ignores its argument and returns the body's own characters, so with secrets
        // included the body comes out unchanged.
        b.value(w, s.row->name, s.value, [&](const QString&) { return body.mid(s.at, s.size); });
        if (form && !w.isEmpty() && w.last().variable) b.formVariables << w.last().text;
        done = s.at + s.size;
    }
    append(w, body.mid(done));
    return w.isEmpty() ? literal(QString()) : w;
}

// Any other value, an empty one included, gives TLS 1.0. curl takes these options as the lowest
// version to accept, not the exact one.
QString tlsOption(const QString& autUsua) {
    if (autUsua == QLatin1String("tls11")) return QStringLiteral("--tlsv1.1");
    if (autUsua == QLatin1String("tls12")) return QStringLiteral("--tlsv1.2");
    return QStringLiteral("--tlsv1.0");
}

} // namespace

// Nothing can be escaped inside single quotes, so an apostrophe closes the quotes, stands escaped
// and opens them again: it's becomes 'it'\''s'.
QString shellQuote(const QString& text) {
    QString out = QStringLiteral("'");
    for (const QChar ch : text) {
        if (ch == QLatin1Char('\''))
            out += QStringLiteral("'\\''");
        else
            out += ch;
    }
    out += QLatin1Char('\'');
    return out;
}

// " api-key " becomes KVELORIM_API_KEY; every character outside A-Z and 0-9 turns into an
// underscore, as a shell name requires. Authorization has a fixed name, shared with the token
// obtained from another endpoint.
QString secretVariable(const QString& name) {
    const QString n = name.trimmed();
    if (n.compare(QLatin1String("authorization"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("KVELORIM_TOKEN");
    QString var = QStringLiteral("KVELORIM_");
    for (const QChar ch : upperAscii(n))
        var += (ch >= QLatin1Char('A') && ch <= QLatin1Char('Z')) ||
                       (ch >= QLatin1Char('0') && ch <= QLatin1Char('9'))
                   ? ch
                   : QLatin1Char('_');
    return var;
}

CurlCommandText curlCommandForTransaction(AppServer& server, int company, const QString& guid,
                                          const CurlCommandOptions& options) {
    Params p;
    p.add(QStringLiteral("P_COD_EMPR"), FieldType::SmallInt, company);
    p.add(QStringLiteral("P_IDE_TRAN"), FieldType::String, upperAscii(trimmed(guid)));
    const QString temporal = QStringLiteral("DtsPTemporal");
    // The response table is joined from the left, so a transaction without a response row is still
    // found, with both bodies null.
    const DataPacket t = server.open(
        temporal,
        QStringLiteral(
            "Select e.URL_ENDP, e.RES_ENDP, e.AUT_ENDP, e.AUT_USUA, e.AUT_TOKN, e.AUT_UENP, e.AUT_CNDP, "
            "e.BDY_FRMT, r.CUE_ENVI, r.CUE_SALI from GN_DTAPI t join GN_CIAPI e on e.COD_EMPR = t.COD_EMPR and "
            "e.COD_ENDP = t.COD_ENDP left join GN_RSAPI r on r.COD_EMPR = t.COD_EMPR and r.IDE_TRAN = "
            "t.IDE_TRAN where t.COD_EMPR = :P_COD_EMPR and t.IDE_TRAN = :P_IDE_TRAN"),
        p);
    if (t.rows.isEmpty())
        throw Error(QStringLiteral("No existe la transacción %1 en la empresa %2").arg(guid).arg(company));
    // Refers into t.rows, so t must stay alive and unchanged while e is used.
    const QVariantList& e = t.rows.first();
    const DataPacket items = server.open(
        temporal,
        QStringLiteral(
            "Select TYP_ITEM, SEC_ITEM, NMB_ITEM, TYP_DATA, VAL_ITEM, SEC_ITCT, IDX_EXTN from GN_DRAPI "
            "where COD_EMPR = :P_COD_EMPR and IDE_TRAN = :P_IDE_TRAN order by SEC_ITEM"),
        p);
    QList<RequestRow> headers, elements;
    for (const QVariantList& row : items.rows) {
        RequestRow r;
        r.secItem = cell(items, row, "SEC_ITEM").toInt();
        r.name = text(items, row, "NMB_ITEM");
        r.typData = text(items, row, "TYP_DATA");
        r.value = text(items, row, "VAL_ITEM");
        // Null has to stay unset: toInt() would make it 0, and the item would pass for an array
        // cell.
        if (!isNull(cell(items, row, "SEC_ITCT"))) r.secItct = cell(items, row, "SEC_ITCT").toInt();
        r.row = cell(items, row, "IDX_EXTN").toInt();
        (text(items, row, "TYP_ITEM") == QLatin1String("H") ? headers : elements).append(r);
    }

    CurlCommandText result;
    // One Builder serves all the words, so the notes at the end cover variables from headers and
    // body together.
    Builder b(options);
    const QString format = text(t, e, "BDY_FRMT");
    const QVariant given = cell(t, e, "CUE_ENVI");
    // A text given by the caller is sent as JSON even when the endpoint's format is F.
    const bool json = format != QLatin1String("F") || !isNull(given);
    const QString url = text(t, e, "URL_ENDP") + QLatin1Char('/') + text(t, e, "RES_ENDP");
    const QByteArray mime =
        json ? QByteArrayLiteral("application/json") : QByteArrayLiteral("application/x-www-form-urlencoded");

    QList<Word> args;
    const auto arg = [&args](const QString& a) { args.append(literal(a)); };
    arg(QStringLiteral("curl"));
    arg(QStringLiteral("--http1.1"));
    arg(QStringLiteral("--include"));
    arg(QStringLiteral("--silent"));
    arg(QStringLiteral("--show-error"));
    arg(QStringLiteral("--proto"));
    arg(QStringLiteral("=http,https"));
    arg(QStringLiteral("--noproxy"));
    // Tells curl to use no proxy for any host; shellWord() quotes the asterisk, so the shell does
    // not expand it to file names.
    arg(QStringLiteral("*"));
    arg(QStringLiteral("--compressed"));
    arg(QStringLiteral("--user-agent"));
    arg(options.http.userAgent);
    if (upperAscii(url).contains(QLatin1String("HTTPS"))) {
        const QString autUsua = text(t, e, "AUT_USUA");
        arg(tlsOption(autUsua));
        // Recent OpenSSL refuses TLS 1.0 and 1.1 at its default security level, so the level is
        // lowered for everything but tls12.
        if (autUsua != QLatin1String("tls12"))
            for (const QString& a : {QStringLiteral("--ciphers"), QStringLiteral("DEFAULT:@SECLEVEL=0")})
                arg(a);
        if (!options.http.caBundle.isEmpty())
            for (const QString& a : {QStringLiteral("--cacert"), options.http.caBundle})
                arg(a);
    }
    const auto header = [&](const QString& name, const QString& value, bool secret) {
        arg(QStringLiteral("--header"));
        Word w;
        // The flag picks the layout only; value() tests the name again before writing a variable.
        if (secret) {
            append(w, name + QStringLiteral(": "));
            b.value(w, name, value, [](const QString& v) { return v; });
        } else {
            // As the engine sends it: an empty value as "Name;".
            const QString v = value.trimmed();
            // For curl, "Name:" with nothing after it means leaving the header out, while "Name;"
            // sends it empty.
            append(w, v.isEmpty() ? name + QLatin1Char(';') : name + QStringLiteral(": ") + v);
        }
        args.append(w);
    };
    header(QStringLiteral("Accept"), QString::fromLatin1(mime), false);
    header(QStringLiteral("Content-Type"), QString::fromLatin1(mime), false);
    arg(QStringLiteral("--header"));
    // Stops curl from adding its own Expect header to larger bodies. It bypasses header(), which
    // would write "Expect;" and send it empty.
    arg(QStringLiteral("Expect:"));
    // A JSON call of a token endpoint replaces any configured Authorization header.
    const bool token = json && text(t, e, "AUT_ENDP") == QLatin1String("R");
    for (const RequestRow& h : headers) {
        if (token && h.name.compare(QLatin1String("Authorization"), Qt::CaseInsensitive) == 0) continue;
        header(h.name, h.value, isSecretName(h.name) && !options.includeSecrets);
    }
    if (token) {
        // A stored token comes first, then one fetched from another endpoint; with neither, an
        // empty Authorization header is sent.
        const QVariant fixed = cell(t, e, "AUT_TOKN");
        if (!isNull(fixed)) {
            header(QStringLiteral("Authorization"), fixed.toString(), !options.includeSecrets);
        } else if (text(t, e, "AUT_UENP") == QLatin1String("S")) {
            // Built by hand because there is no stored value to show, so the variable appears even
            // when secrets are included.
            arg(QStringLiteral("--header"));
            args.append(Word{Piece{QStringLiteral("Authorization: "), false},
                             Piece{QStringLiteral("KVELORIM_TOKEN"), true}});
            b.expect(QStringLiteral("KVELORIM_TOKEN"), QStringLiteral("Authorization"));
            result.notes << QStringLiteral(
                                "El token se obtiene en cada llamada del endpoint %1 y no se guarda: dé su "
                                "valor en KVELORIM_TOKEN")
                                .arg(text(t, e, "AUT_CNDP"));
        } else {
            header(QStringLiteral("Authorization"), QString(), false);
        }
    }
    // Unlike --data, this option does not read a leading @ as a file name; it also makes the
    // request a POST.
    arg(QStringLiteral("--data-raw"));
    // The body as it went out when it was kept (every call since the body is stored); a text the
    // caller gave as it was given; else rebuilt from the stored request rows.
    const QVariant wire = cell(t, e, "CUE_SALI");
    // sentBody() relies on the stored elements to locate values, so it is used for a body composed
    // from them, not for a text the caller gave.
    if (!isNull(wire) && isNull(given))
        args.append(sentBody(QString::fromUtf8(wire.toByteArray()), elements, !json, b));
    else if (!isNull(wire))
        args.append(literal(QString::fromUtf8(wire.toByteArray())));
    else if (!isNull(given))
        args.append(literal(QString::fromUtf8(given.toByteArray())));
    else
        args.append(json ? jsonBody(elements, b) : formBody(elements, b));
    arg(QStringLiteral("--url"));
    arg(url);

    QStringList words;
    for (const Word& w : args)
        words << shellWord(w);
    words.first() = QStringLiteral("curl"); // the program itself needs no quotes
    result.command = words.join(QLatin1Char(' '));
    // Runs after all words are built. A variable already named in a note, such as the fetched
    // KVELORIM_TOKEN, gets no second one; form variables ask for an encoded value, since the shell
    // inserts it untouched.
    for (auto it = b.variables().cbegin(); it != b.variables().cend(); ++it)
        if (!result.notes.join(QString()).contains(it.key()))
            result.notes
                << (b.formVariables.contains(it.key())
                        ? QStringLiteral("Dé el valor de %1 en la variable %2, ya codificado para un "
                                         "formulario (espacio como +, otros signos como %XX)")
                              .arg(it.value(), it.key())
                        : QStringLiteral("Dé el valor de %1 en la variable %2").arg(it.value(), it.key()));
    return result;
}

} // namespace kv
