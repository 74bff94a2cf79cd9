/*
 * Reads pasted curl command lines and builds one catalogue group from them, without running
 * anything. mapCurlCommands splits the text into shell commands and makes one Command for each
 * that starts with curl; read() sorts the words into fields, and endpoint() then checks those
 * fields and assembles the entry, so read() has to come first. A problem that rules out the whole
 * command is thrown as Refused (or Error) and ends as a note, and the loop goes on with the next
 * command. Smaller losses become notes beside an endpoint that is still imported. Headers and body
 * elements draw their item numbers from one running counter.
 */
#include "engine/CurlImport.h"

#include "platform/text/Error.h"
#include "platform/text/SecretNames.h"
#include "platform/text/ShellWords.h"

#include <QUrl>

namespace kv {
namespace {

// Limit for the endpoint's name, also when a suffix is added to tell two equal names apart.
constexpr int kMaxText = 100;
// Counts the whole stored token, with its "Basic " or "Bearer " prefix.
constexpr int kMaxToken = 500;

const QByteArray kJson = QByteArrayLiteral("application/json");
const QByteArray kForm = QByteArrayLiteral("application/x-www-form-urlencoded");

// What the command cannot become: it is listed with this reason and not imported.
struct Refused {
    // Written without an ending, because mapCurlCommands appends ": no se importa" when it turns
    // the reason into a note.
    QString reason;
};

// --data-urlencode as curl encodes it: letters, digits and "-._~" as they are, every other
// byte %XX.
QByteArray curlEscape(const QString& text) {
    // A space becomes %20, not "+": "a b&c" gives "a%20b%26c". The text is taken as UTF-8 first,
    // so an accented letter gives two escapes.
    return text.toUtf8().toPercentEncoding(QByteArray(), QByteArray("~"));
}

// One piece of the request body, in command order. The kind is kept because the pieces are joined
// differently: Data with "&", Json with nothing between, Form as separate fields.
struct Part {
    enum Kind { Data, Json, Form } kind;
    QByteArray bytes; // as curl sends it (Data, Json); "name=value" (Form)
};

// State of one curl command between read() and endpoint(). It keeps references to the shell
// command and to the caller's note list, so both must outlive it. It is meant for one pass: the
// options pile up in the fields and nothing resets them.
class Command {
public:
    Command(const ShellCommand& c, QList<ImportNote>& notes) : m_c(c), m_notes(notes) {}

    // The words after "curl".
    void read(qsizetype first);
    // Throws Refused when the command cannot become an endpoint. Notes added before the throw stay
    // in the list.
    CatalogueEndpoint endpoint(QStringList& rows);
    // The label is empty until endpoint() has worked out method and path, so an error raised in
    // read() names just the line, while a later one reads like "línea 3 (POST /v1/items)".
    QString where() const {
        return m_label.isEmpty() ? QStringLiteral("línea %1").arg(m_c.line)
                                 : QStringLiteral("línea %1 (%2)").arg(m_c.line).arg(m_label);
    }

private:
    // Writes at once with the current where(). Code that runs in read() uses m_pending instead, so
    // that its notes get the label too.
    void note(const QString& reason) { m_notes.append({where(), reason}); }
    void option(const QString& name, const QString& value);
    bool takesValue(const QString& name) const;

    const ShellCommand& m_c;
    QList<ImportNote>& m_notes;
    QString m_label;
    QString m_url;
    QString m_method;
    // Both influence the method when no -X is given; m_get also refuses a command that has an
    // explicit -X POST.
    bool m_get = false, m_head = false;
    QList<Part> m_parts;
    QList<QPair<QString, QString>> m_headers; // as given
    // Optional, so that an option given with an empty value still differs from one that was not
    // given.
    std::optional<QString> m_user;
    std::optional<QString> m_bearer;
    std::optional<QString> m_tls;
    // Held back during read() and turned into notes at the end of endpoint(), once the label is
    // known.
    QStringList m_outputOnly, m_pending;
};

bool Command::takesValue(const QString& name) const {
    static const QStringList withValue{
        "-X", "--request", "-H", "--header", "-d", "--data", "--data-raw", "--data-binary", "--data-ascii",
        "--data-urlencode", "--json", "-F", "--form", "--form-string", "-u", "--user", "-A", "--user-agent", "-e",
        "--referer", "-b", "--cookie", "-c", "--cookie-jar", "--url", "-o", "--output", "-w", "--write-out", "-m",
        "--max-time", "--connect-timeout", "--cacert", "--capath", "-E", "--cert", "--key", "--cert-type", "--key-type",
        "--pass", "-x", "--proxy", "-U", "--proxy-user", "--oauth2-bearer", "-T", "--upload-file", "-D",
        "--dump-header", "--retry", "--retry-delay", "--retry-max-time", "-r", "--range", "--resolve",
        "--connect-to", "--interface", "--limit-rate", "-K", "--config", "--tls-max", "--ciphers", "--pinnedpubkey",
        "--max-redirs", "--noproxy", "--aws-sigv4", "--trace", "--trace-ascii", "--stderr", "--variable", "--expand-url"};
    return withValue.contains(name);
}

// Walks the words once, with i moving an extra step whenever an option or a redirection consumes
// the word after it. The meaning of each option is left to option().
void Command::read(qsizetype first) {
    // Done before the options are read, so each word with a shell expansion is reported whatever
    // role it plays later. The text itself is imported literally, and the note quotes at most 60
    // characters of it.
    for (qsizetype i = first; i < m_c.words.size(); ++i)
        if (const ShellWord& w = m_c.words.at(i); w.expands)
            m_pending << QStringLiteral("\"%1\" lleva variables o sustituciones del shell que no se expanden: se importa "
                                        "como está escrito")
                             .arg(w.text.size() > 60 ? w.text.left(60) + QStringLiteral("…") : w.text);
    bool optionsEnd = false;
    for (qsizetype i = first; i < m_c.words.size(); ++i) {
        const ShellWord& w = m_c.words.at(i);
        // A redirection's target is consumed here, or "> out.json" would leave "out.json" to be
        // read as an address. A word such as "2>&1" ends in a digit and already contains its
        // target, so the word after it is left alone.
        if (w.operatorWord) {
            QString target;
            if (!w.text.endsWith(QLatin1Char('&')) && !QStringLiteral("0123456789").contains(w.text.right(1)) &&
                i + 1 < m_c.words.size())
                target = QLatin1Char(' ') + m_c.words.at(++i).text;
            m_pending << QStringLiteral("redirección %1%2 de la orden: no cambia la petición").arg(w.text, target);
            continue;
        }
        const QString& t = w.text;
        // A bare word is the address, and so is a lone "-" or anything after "--". A second one is
        // refused, since an endpoint holds one address.
        if (optionsEnd || !t.startsWith(QLatin1Char('-')) || t == QLatin1String("-")) {
            if (!m_url.isEmpty()) throw Refused{QStringLiteral("más de una dirección en la orden")};
            m_url = t;
            continue;
        }
        if (t == QLatin1String("--")) {
            optionsEnd = true;
            continue;
        }
        if (t.startsWith(QLatin1String("--"))) {
            QString name = t, value;
            // The next word is taken as the value even when it starts with "-", so a value is not
            // mistaken for another option.
            if (takesValue(name)) {
                if (i + 1 >= m_c.words.size()) throw Refused{QStringLiteral("falta el valor de %1").arg(name)};
                value = m_c.words.at(++i).text;
            }
            option(name, value);
            continue;
        }
        // A cluster of short options ("-sSL", "-XPOST", "-H'X: y'" joined by the shell).
        for (qsizetype k = 1; k < t.size(); ++k) {
            // In "-sXPOST", s takes no value and is handled alone, then X takes the rest, "POST",
            // and ends the cluster. In "-X POST" nothing follows the letter, so the value is the
            // next word.
            const QString name = QStringLiteral("-") + t.at(k);
            if (!takesValue(name)) {
                option(name, QString());
                continue;
            }
            QString value = t.mid(k + 1);
            if (value.isEmpty()) {
                if (i + 1 >= m_c.words.size()) throw Refused{QStringLiteral("falta el valor de %1").arg(name)};
                value = m_c.words.at(++i).text;
            }
            option(name, value);
            break;
        }
    }
}

// Files one option into the fields. What cannot be represented either throws Refused, when the
// request would lose its meaning, or adds a pending note, when the rest can still be imported.
void Command::option(const QString& name, const QString& value) {
    const auto is = [&](std::initializer_list<const char*> names) {
        for (const char* n : names)
            if (name == QLatin1String(n)) return true;
        return false;
    };
    if (is({"-X", "--request"})) {
        // Kept as written and replaced by a later -X; endpoint() turns it to upper case before
        // comparing.
        m_method = value;
    } else if (is({"-H", "--header"})) {
        if (value.startsWith(QLatin1Char('@'))) throw Refused{QStringLiteral("encabezados leídos de un archivo (%1)").arg(value)};
        // Four outcomes: "X-A;" is a header sent empty, "X-A: b" is kept as a trimmed pair, "X-A:"
        // asks curl to drop a header and is noted, and text without a name before the colon is
        // noted too.
        const qsizetype colon = value.indexOf(QLatin1Char(':'));
        const qsizetype semi = value.indexOf(QLatin1Char(';'));
        // The first semicolon must also be the last character and have a name before it, so "a;b;"
        // or a lone ";" does not count as an empty header.
        if (colon < 0 && semi == value.size() - 1 && semi > 0) {
            m_headers.append({value.left(semi).trimmed(), QString()}); // "Name;": sent empty
        } else if (colon <= 0) {
            m_pending << QStringLiteral("encabezado sin \"nombre: valor\": \"%1\" no se importa").arg(value);
        } else if (value.mid(colon + 1).trimmed().isEmpty()) {
            m_pending << QStringLiteral("\"%1\" quita un encabezado de curl: no se importa").arg(value);
        } else {
            m_headers.append({value.left(colon).trimmed(), value.mid(colon + 1).trimmed()});
        }
    } else if (is({"-d", "--data", "--data-ascii", "--data-binary"})) {
        // With these options a leading "@" names a file, and the importer does not open files.
        if (value.startsWith(QLatin1Char('@')))
            throw Refused{QStringLiteral("el cuerpo se lee de un archivo (%1 %2)").arg(name, value)};
        m_parts.append({Part::Data, value.toUtf8()});
    } else if (is({"--data-raw"})) {
        // No "@" test here: --data-raw sends it as an ordinary character.
        m_parts.append({Part::Data, value.toUtf8()});
    } else if (is({"--data-urlencode"})) {
        // "content", "=content", "name=content"; "@file" and "name@file" read a file.
        const qsizetype eq = value.indexOf(QLatin1Char('='));
        const qsizetype at = value.indexOf(QLatin1Char('@'));
        // Whichever of "@" and "=" comes first decides. "a=b@c" has "=" at 1 and "@" at 3, so it
        // is content; in "a@f=1" the "@" comes first and a file is meant.
        if (at >= 0 && (eq < 0 || at < eq)) throw Refused{QStringLiteral("--data-urlencode lee un archivo (%1)").arg(value)};
        QByteArray bytes;
        // Just the content is encoded. A name before "=" goes through as written, and a leading
        // "=" is a marker that is not sent.
        if (eq < 0) bytes = curlEscape(value);
        else if (eq == 0) bytes = curlEscape(value.mid(1));
        else bytes = value.left(eq).toUtf8() + '=' + curlEscape(value.mid(eq + 1));
        m_parts.append({Part::Data, bytes});
    } else if (is({"--json"})) {
        if (value.startsWith(QLatin1Char('@'))) throw Refused{QStringLiteral("el cuerpo se lee de un archivo (--json %1)").arg(value)};
        // Kept apart from Data because endpoint() joins --json pieces without "&" and takes the
        // default Content-Type and Accept from their presence.
        m_parts.append({Part::Json, value.toUtf8()});
    } else if (is({"-F", "--form", "--form-string"})) {
        const qsizetype eq = value.indexOf(QLatin1Char('='));
        // Requires a name of at least one character before "=". endpoint() relies on this when it
        // splits the part again without checking.
        if (eq <= 0) throw Refused{QStringLiteral("campo de formulario sin nombre=valor: %1").arg(value)};
        const QString v = value.mid(eq + 1);
        // A value that starts with "@" or "<" refers to a file, except under --form-string, which
        // takes it literally. Just this field is left out; the command goes on.
        if (name != QLatin1String("--form-string") && (v.startsWith(QLatin1Char('@')) || v.startsWith(QLatin1Char('<')))) {
            m_pending << QStringLiteral("campo %1: un archivo adjunto (%2) no se representa; no se importa").arg(value.left(eq), v);
            return;
        }
        if (name != QLatin1String("--form-string") && v.contains(QLatin1String(";type=")))
            m_pending << QStringLiteral("campo %1: el tipo de la parte no se representa").arg(value.left(eq));
        m_parts.append({Part::Form, value.toUtf8()});
    } else if (is({"-u", "--user"})) {
        m_user = value;
    } else if (is({"--oauth2-bearer"})) {
        m_bearer = value;
    } else if (is({"-A", "--user-agent"})) {
        // Stored like a -H header, so it passes the same limits and checks in headerItems.
        m_headers.append({QStringLiteral("User-Agent"), value});
    } else if (is({"-e", "--referer"})) {
        m_headers.append({QStringLiteral("Referer"), value});
    } else if (is({"--url"})) {
        if (!m_url.isEmpty()) throw Refused{QStringLiteral("más de una dirección en la orden")};
        m_url = value;
    } else if (is({"-G", "--get"})) {
        m_get = true;
    } else if (is({"-I", "--head"})) {
        m_head = true;
    } else if (is({"--tlsv1", "--tlsv1.0"})) {
        // The TLS options overwrite each other, so the last one in the command sets the endpoint's
        // minimum.
        m_tls = QStringLiteral("tls10");
    } else if (is({"--tlsv1.1"})) {
        m_tls = QStringLiteral("tls11");
    } else if (is({"--tlsv1.2"})) {
        m_tls = QStringLiteral("tls12");
    } else if (is({"--tlsv1.3"})) {
        m_tls = QStringLiteral("tls12");
        m_pending << QStringLiteral("--tlsv1.3: el mínimo de un endpoint llega a TLS 1.2 (TLS 1.3 siempre se admite)");
    } else if (is({"--http1.1"})) {
        // what the engine always speaks
    } else if (is({"-s", "--silent", "-S", "--show-error", "-v", "--verbose", "-i", "--include", "-o", "--output", "-w",
                   "--write-out", "-f", "--fail", "--fail-with-body", "-#", "--progress-bar", "-N", "--no-buffer", "-D",
                   "--dump-header", "--trace", "--trace-ascii", "--stderr", "-q"})) {
        // Names alone are collected, to be reported together in one note without repeats.
        m_outputOnly << name;
    } else if (is({"-b", "--cookie", "-c", "--cookie-jar", "-j", "--junk-session-cookies"})) {
        m_pending << QStringLiteral("%1: las cookies no forman parte de un endpoint; no se importan").arg(name);
    } else if (is({"-k", "--insecure"})) {
        m_pending << QStringLiteral("%1: la verificación del certificado queda activa (confíe en su autoridad con "
                                    "KVELORIM_CA_BUNDLE)")
                         .arg(name);
    } else if (is({"-L", "--location"})) {
        m_pending << QStringLiteral("%1: el motor no sigue redirecciones (una respuesta 3xx es la respuesta)").arg(name);
    } else if (is({"--compressed"})) {
        m_pending << QStringLiteral("--compressed: el motor ofrece siempre gzip, deflate, br y zstd");
    } else if (is({"--http2", "--http2-prior-knowledge", "--http3", "-0", "--http1.0"})) {
        m_pending << QStringLiteral("%1: el motor habla HTTP/1.1").arg(name);
    } else if (is({"-T", "--upload-file"})) {
        throw Refused{QStringLiteral("%1 sube un archivo").arg(name)};
    } else {
        // Reached by each option no branch above knows. Its value was consumed in read() if
        // takesValue() lists it, so the rest of the command still reads correctly.
        m_pending << QStringLiteral("opción %1%2 no se representa en un endpoint; no se importa")
                         .arg(name, value.isEmpty() ? QString() : QLatin1Char(' ') + value);
    }
}

// Checks from the outside in: address and method, then the kind of body, then headers, token and
// body elements. Later steps use earlier results, above all e.bodyFormat, which decides whether a
// token can be sent. rows receives the example rows of JSON arrays.
CatalogueEndpoint Command::endpoint(QStringList& rows) {
    if (m_url.isEmpty()) throw Refused{QStringLiteral("la orden no tiene dirección")};
    // curl's own default: http:// for an address without a scheme.
    QString address = m_url;
    if (!address.contains(QLatin1String("://"))) address = QStringLiteral("http://") + address;
    // An explicit -X wins, then -I, then -G or the lack of a body part gives GET; with a body part
    // the method is POST.
    QString method = m_method.isEmpty() ? (m_head ? QStringLiteral("HEAD") : (m_get || m_parts.isEmpty() ? QStringLiteral("GET")
                                                                                                        : QStringLiteral("POST")))
                                        : m_method.toUpper();
    if (m_get && method == QLatin1String("POST") && m_method.isEmpty()) method = QStringLiteral("GET");
    const QUrl parsed(address);
    // Set before the method check, so that even a refusal names the method and path. An empty path
    // is shown as "/", and the query is left out.
    m_label = QStringLiteral("%1 %2").arg(method, parsed.path().isEmpty() ? QStringLiteral("/") : parsed.path());
    if (method != QLatin1String("POST"))
        throw Refused{QStringLiteral("método %1 no admitido (cada llamada es un POST)").arg(method)};
    // Reached with -X POST together with -G, where the data would travel in the query and not in
    // the body.
    if (m_get) throw Refused{QStringLiteral("-G envía los datos en la consulta de un GET")};

    CatalogueEndpoint e;
    e.name = m_label.left(kMaxText);
    e.description = QStringLiteral("Importado de una orden curl");
    QString why;
    // Fills e.url and e.resource, or gives the reason in why.
    if (!splitAddress(address, &e.url, &e.resource, &why)) throw Refused{why};
    if (parsed.hasFragment()) note(QStringLiteral("el fragmento #%1 de la dirección no se envía").arg(parsed.fragment()));
    if (m_tls) e.tls = m_tls;

    // The body's kind: --json, a form (-F), data with its Content-Type.
    bool anyJson = false, anyForm = false, anyData = false;
    for (const Part& p : std::as_const(m_parts)) {
        anyJson = anyJson || p.kind == Part::Json;
        anyForm = anyForm || p.kind == Part::Form;
        anyData = anyData || p.kind == Part::Data;
    }
    // Past this point a Form part is not mixed with other kinds, so the form branch below can
    // split every part at its "=".
    if (anyForm && (anyJson || anyData)) throw Refused{QStringLiteral("-F junto con -d o --json (curl no los mezcla)")};
    QString contentType, accept;
    QList<QPair<QString, QString>> headers;
    // Content-Type and Accept are taken out of the list because the engine sets them from the body
    // format. If one is repeated, the last value counts.
    for (const auto& h : std::as_const(m_headers)) {
        if (h.first.compare(QLatin1String("Content-Type"), Qt::CaseInsensitive) == 0) contentType = h.second;
        else if (h.first.compare(QLatin1String("Accept"), Qt::CaseInsensitive) == 0) accept = h.second;
        else headers.append(h);
    }
    // The defaults --json brings with it; a header given in the command has priority.
    if (anyJson && contentType.isEmpty()) contentType = QString::fromLatin1(kJson);
    if (anyJson && accept.isEmpty()) accept = QString::fromLatin1(kJson);
    // Parameters are cut off for the decision: "Application/JSON; charset=utf-8" is compared as
    // "application/json". Types such as "application/problem+json" pass by their suffix.
    const QString mediaType = contentType.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    const bool json = anyJson || mediaType == QLatin1String("application/json") || mediaType.endsWith(QLatin1String("+json"));
    // An absent Content-Type is accepted and treated as a form, the type curl gives to -d data.
    // multipart/form-data is accepted just with -F, whose fields can be sent url-encoded.
    if (!json && !contentType.isEmpty() && mediaType != QLatin1String(kForm) &&
        !(anyForm && mediaType == QLatin1String("multipart/form-data")))
        throw Refused{QStringLiteral("tipo de cuerpo %1 (se admiten JSON y formularios)").arg(contentType)};
    e.bodyFormat = json ? QStringLiteral("J") : QStringLiteral("F");
    const QByteArray engineType = json ? kJson : kForm;
    // Compares the full text, so "application/json; charset=utf-8" is imported as JSON but still
    // noted, because the charset parameter is not sent.
    if (!contentType.isEmpty() && contentType.toUtf8() != engineType)
        note(QStringLiteral("se envía Content-Type: %1 (la orden envía %2)").arg(QString::fromLatin1(engineType), contentType));
    if (contentType.isEmpty() && !anyData && !anyForm)
        note(QStringLiteral("la orden no envía cuerpo; el endpoint envía un formulario vacío con Content-Type: %1")
                 .arg(QString::fromLatin1(kForm)));
    if (!accept.isEmpty() && accept.toUtf8() != engineType)
        note(QStringLiteral("se envía Accept: %1 (la orden envía %2)").arg(QString::fromLatin1(engineType), accept));

    // Shared by headers and body: with two imported headers numbered 1 and 2, the first body
    // element gets 3.
    int item = 1;
    // Must run before the token block below, which looks at e.token to see whether an
    // Authorization header already filled it.
    headerItems(e, headers, item, where(), m_notes);
    if (m_user || m_bearer) {
        if (!json) {
            note(QStringLiteral("%1: un endpoint de formulario no envía el token; no se importa")
                     .arg(m_user ? QStringLiteral("-u") : QStringLiteral("--oauth2-bearer")));
        } else if (e.token) {
            note(QStringLiteral("-u o --oauth2-bearer junto con Authorization: vale el encabezado"));
        } else if (m_user && !m_user->contains(QLatin1Char(':'))) {
            note(QStringLiteral("-u sin contraseña (curl la pediría): no se importa"));
        } else {
            e.auth = QStringLiteral("R");
            // Builds the header value curl would send: "-u a:b" gives "Basic YTpi", the Base64 of
            // the UTF-8 bytes. A token over the limit refuses the command, since a shortened one
            // would not work.
            e.token = m_user ? QStringLiteral("Basic ") + QString::fromLatin1(m_user->toUtf8().toBase64())
                             : QStringLiteral("Bearer ") + *m_bearer;
            if (e.token->size() > kMaxToken) throw Refused{QStringLiteral("el token pasa de %1 caracteres").arg(kMaxToken)};
        }
    }

    // Taken once the label is set, so each body note carries the method and path.
    const QString bodyWhere = where();
    if (json) {
        QByteArray text;
        for (const Part& p : std::as_const(m_parts)) {
            // The "&" goes before a Data part when text is already there. Json parts are simply
            // appended, so --json '{"a":' --json '1}' gives {"a":1}.
            if (p.kind == Part::Data && !text.isEmpty()) text += '&'; // as curl joins -d parts
            text += p.bytes;
        }
        if (!text.trimmed().isEmpty()) {
            OrderedJson body;
            try {
                // Parse errors are turned into Refused so that the note says it is the body that
                // failed, not the command line.
                body = OrderedJson::parse(QString::fromUtf8(text));
            } catch (const Error& err) {
                throw Refused{QStringLiteral("el cuerpo no es JSON: %1").arg(err.message())};
            }
            if (body.type != OrderedJson::Type::Object)
                throw Refused{QStringLiteral("el cuerpo JSON no es un objeto (el documento del motor es un objeto)")};
            // Goes on counting from item, after the headers.
            e.elements = jsonBodyElements(body, item, bodyWhere, m_notes, rows);
        } else {
            note(QStringLiteral("sin cuerpo: el endpoint envía un documento JSON vacío"));
        }
    } else if (anyForm) {
        QList<QPair<QString, QString>> fields;
        for (const Part& p : std::as_const(m_parts)) {
            const qsizetype eq = p.bytes.indexOf('=');
            fields.append({QString::fromUtf8(p.bytes.left(eq)), QString::fromUtf8(p.bytes.mid(eq + 1))});
        }
        note(QStringLiteral("-F envía multipart/form-data; el endpoint envía los mismos campos como %1")
                 .arg(QString::fromLatin1(kForm)));
        // An empty sent text turns off the comparison of encodings: multipart parts have no
        // url-encoded form to compare with.
        e.elements = formElements(fields, {}, item, bodyWhere, m_notes);
    } else {
        // Rebuilds the body as one text, so that several -d options and a single "a=1&b=2" are
        // read alike.
        QByteArray body;
        for (const Part& p : std::as_const(m_parts)) {
            if (!body.isEmpty()) body += '&';
            body += p.bytes;
        }
        if (body.contains('\n') || body.contains('\r'))
            note(QStringLiteral("el cuerpo del formulario lleva saltos de línea; se envían codificados"));
        // formFields and formElements both split this same body at "&", which is what lets field i
        // be compared with sent part i.
        e.elements = formElements(formFields(body), body, item, bodyWhere, m_notes);
    }
    if (!m_outputOnly.isEmpty()) {
        m_outputOnly.removeDuplicates();
        note(QStringLiteral("opciones de salida de curl que no cambian la petición: %1").arg(m_outputOnly.join(QStringLiteral(", "))));
    }
    // The notes of read() come out here, now with the full label.
    for (const QString& p : std::as_const(m_pending)) note(p);
    m_pending.clear();
    e.code = 1; // checked with any code; the group gives it its own
    // The last check runs on the finished entry, so it also catches limits that no step above
    // tests.
    if (const QString problem = endpointProblem(e); !problem.isEmpty()) throw Refused{problem};
    return e;
}

} // namespace

// Notes cover the whole text, while group.endpoints and exampleRows hold just the commands that
// succeeded. A text without curl commands gives a group with no endpoints and its notes; it is not
// an error.
CurlImport mapCurlCommands(const QString& text, const CurlImportOptions& options) {
    if (options.groupCode <= 0) throw Error(QStringLiteral("Falta el código del grupo"));
    const QList<ShellCommand> commands = splitShellCommands(text);
    CurlImport out;
    // One object for all commands, because it remembers the codes already given out in this
    // import.
    EndpointCodes codes(options.stored, options.groupCode);
    out.group = codes.group(QStringLiteral("Importado de curl"));
    QStringList names;
    bool afterPipe = false;
    for (const ShellCommand& c : commands) {
        // The separator belongs to the command before the pipe, so the flag is carried over one
        // turn. In "curl ... | jq ." it makes the note say that jq handles the response.
        const bool piped = afterPipe;
        afterPipe = c.separator == QLatin1String("|");
        qsizetype first = 0;
        // A quoted or plain "$" word is skipped as a prompt just when it stands alone and expands
        // nothing. value() gives an empty word when there is none, so a command without words is
        // safe to test.
        if (c.words.value(0).text == QLatin1String("$") && !c.words.value(0).expands) first = 1; // a prompt
        if (c.words.value(first).text != QLatin1String("curl")) {
            out.notes.append({QStringLiteral("línea %1").arg(c.line),
                              piped ? QStringLiteral("lo que sigue a \"|\" (%1) trata la respuesta: no se importa").arg(c.words.value(first).text)
                                    : QStringLiteral("\"%1\" no es una orden curl: no se importa").arg(c.words.value(first).text)});
            continue;
        }
        // Declared outside the try block so that the handlers can still ask it for where().
        Command cmd(c, out.notes);
        try {
            cmd.read(first + 1);
            QStringList rows;
            CatalogueEndpoint e = cmd.endpoint(rows);
            // Two commands for the same path in one import stay two endpoints.
            if (names.contains(e.name)) {
                // Cutting the name to 94 characters leaves six for the suffix: " (2)" takes four
                // and " (999)" takes all six, so the result stays within 100.
                int n = 2;
                while (names.contains(QStringLiteral("%1 (%2)").arg(e.name.left(kMaxText - 6)).arg(n))) ++n;
                e.name = QStringLiteral("%1 (%2)").arg(e.name.left(kMaxText - 6)).arg(n);
            }
            names << e.name;
            // Replaces the provisional code that endpoint() set for its check. The name has to be
            // final by now, because stored codes are found by name.
            e.code = codes.codeFor(e.name);
            // Both lists grow together, after the last call that can refuse the command, so
            // exampleRows.at(i) belongs to endpoints.at(i).
            out.group.endpoints.append(e);
            out.exampleRows.append(rows);
        } catch (const Refused& r) {
            out.notes.append({cmd.where(), r.reason + QStringLiteral(": no se importa")});
        } catch (const Error& err) {
            // Errors from the helpers, such as running out of codes, also cost just this command.
            out.notes.append({cmd.where(), err.message() + QStringLiteral(": no se importa")});
        }
    }
    return out;
}

} // namespace kv
