/*
 * Sends one e-mail over SMTP with libcurl and turns whatever happens into a MailOutcome that can
 * be shown to the user. The settings come from the CORREO section of an ini file and from
 * environment variables. sendMail first checks server, encryption, sender and recipients without
 * touching the network, then sets up a curl handle, the header lines and a MIME tree, and runs the
 * transfer in the calling thread. Failures found before the transfer, libcurl result codes and
 * setup exceptions all come back as an outcome whose stage tells a missing connection from a
 * refused message; message() words it for the window.
 */
#include "platform/net/MailClient.h"

#include "platform/net/CurlEasy.h"
#include "platform/text/IniFile.h"
#include "platform/text/Text.h"

#include <QDateTime>
#include <QFile>
#include <QUuid>
#include <QUrl>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>

namespace kv {

namespace {

// Just the letter S, in either case and with blanks around it, means yes; "SI", "1" or an empty
// value reads as no.
bool isYes(const QString& v) { return upperAscii(trimmed(v)) == QLatin1String("S"); }

struct MimeFree {
    void operator()(curl_mime* m) const { curl_mime_free(m); }
};

// Handed to addCaBundle as a bare pointer, so it has to live until curl_easy_perform returns.
struct SendState {
    QByteArray caBundle;
};

// libcurl calls this while preparing a TLS connection. The bundle is added to the store of that
// context, so roots already loaded there stay in use. A result other than CURLE_OK ends the
// transfer, and outcomeOf turns this one into the message about KVELORIM_CA_BUNDLE.
CURLcode addCaBundle(CURL*, void* sslContext, void* user) {
    const auto* st = static_cast<const SendState*>(user);
    if (!st->caBundle.isEmpty()) {
        X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
        if (X509_STORE_load_file(store, st->caBundle.constData()) != 1) {
            // OpenSSL keeps errors in a queue per thread; entries left here could be taken for the
            // failure of a later TLS call.
            ERR_clear_error();
            return CURLE_SSL_CACERT_BADFILE;
        }
    }
    return CURLE_OK;
}

// The error class is the same for all connection failures, and MailOutcome::message does not show
// it at this stage.
MailOutcome connectFailure(QString text) { return {MailOutcome::Stage::Connect, QStringLiteral("ErrorConexionCorreo"), std::move(text)}; }
MailOutcome sendFailure(QString errorClass, QString text) {
    return {MailOutcome::Stage::Send, std::move(errorClass), std::move(text)};
}

// What a failed transfer means for the user: a connection that never was, or a send refused;
// in the system's words, with libcurl's own text after them.
MailOutcome outcomeOf(CURLcode rc, const char* detail) {
    // libcurl may leave the error buffer empty; the generic text for the code then takes its
    // place, so the parentheses always hold an explanation.
    const QString text = QString::fromUtf8(*detail ? detail : curl_easy_strerror(rc));
    const auto explained = [&](const char* what) { return QString::fromUtf8(what) + QStringLiteral(" (") + text + QLatin1Char(')'); };
    switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST: return connectFailure(explained("No se encontró el servidor de correo"));
    case CURLE_COULDNT_CONNECT: return connectFailure(explained("El servidor de correo no acepta la conexión"));
    case CURLE_OPERATION_TIMEDOUT: return connectFailure(explained("El servidor de correo no respondió a tiempo"));
    case CURLE_SSL_CONNECT_ERROR: return connectFailure(explained("No se pudo establecer TLS con el servidor de correo"));
    case CURLE_PEER_FAILED_VERIFICATION:
        return connectFailure(explained("El certificado del servidor de correo no es de confianza o no es de ese servidor"));
    case CURLE_SSL_CACERT_BADFILE:
        return connectFailure(explained("El archivo de certificados de KVELORIM_CA_BUNDLE no se pudo leer"));
    case CURLE_USE_SSL_FAILED:
        return connectFailure(explained("El servidor de correo no ofrece STARTTLS y la configuración lo exige"));
    case CURLE_WEIRD_SERVER_REPLY: return connectFailure(explained("El servidor no responde como un servidor de correo"));
    case CURLE_LOGIN_DENIED:
        return sendFailure(QStringLiteral("ErrorAutenticacionCorreo"), explained("El servidor rechazó el usuario o la contraseña del buzón"));
    // Codes not listed above count as a refused message, so a code that means "no connection"
    // needs its own case to be worded that way.
    default: return sendFailure(QStringLiteral("ErrorEnvioCorreo"), explained("El servidor de correo no aceptó el mensaje"));
    }
}

QByteArray headerLine(const char* name, const QByteArray& value) { return QByteArray(name) + ": " + value; }

// RFC 5322 date-time in the local zone: "Mon, 04 Jan 2027 09:30:05 -0500" (English names
// whatever the locale).
QByteArray mailDate(const QDateTime& when) {
    static const char* const days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDate d = when.date();
    const QTime t = when.time();
    // Seconds to minutes: -18000 gives -300, printed as sign "-", 300 / 60 = 05 and 300 % 60 = 00,
    // so "-0500". The sign is taken apart first because division and remainder of a negative
    // number would both carry a minus.
    const int offset = when.offsetFromUtc() / 60;
    const int a = offset < 0 ? -offset : offset;
    return QStringLiteral("%1, %2 %3 %4 %5:%6:%7 %8%9%10")
        .arg(QLatin1String(days[d.dayOfWeek() - 1]))
        .arg(d.day(), 2, 10, QLatin1Char('0'))
        .arg(QLatin1String(months[d.month() - 1]))
        .arg(d.year(), 4, 10, QLatin1Char('0'))
        .arg(t.hour(), 2, 10, QLatin1Char('0'))
        .arg(t.minute(), 2, 10, QLatin1Char('0'))
        .arg(t.second(), 2, 10, QLatin1Char('0'))
        .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(a / 60, 2, 10, QLatin1Char('0'))
        .arg(a % 60, 2, 10, QLatin1Char('0'))
        .toLatin1();
}

// A message identifier no other message has: a random UUID at the sender's domain.
QByteArray messageId(const QString& fromAddress) {
    // Takes what follows the last "@"; sendMail has already checked that the address contains one.
    const QString domain = fromAddress.section(QLatin1Char('@'), -1);
    return '<' + QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1() + '@' + domain.toUtf8() + '>';
}

// Only the name is encoded. The address goes in as it is, so it must have passed
// isPlainMailAddress, which refuses line breaks and angle brackets.
QByteArray addressHeader(const QString& name, const QString& address) {
    if (trimmed(name).isEmpty()) return address.toUtf8();
    return mailHeaderText(name) + " <" + address.toUtf8() + ">";
}

} // namespace

MailServerSettings MailServerSettings::fromIni(const IniFile& ini) {
    MailServerSettings s;
    const QString section = QStringLiteral("CORREO");
    s.host = trimmed(ini.value(section, QStringLiteral("SERVIDOR"), QString()));
    bool ok = false;
    const int port = trimmed(ini.value(section, QStringLiteral("PORT"), QStringLiteral("0"))).toInt(&ok);
    // A port that is not a number becomes 0, which effectivePort replaces with the usual one for
    // the encryption chosen.
    s.port = ok ? port : 0;
    s.useSsl = isYes(ini.value(section, QStringLiteral("USEASSL"), QStringLiteral("N")));
    s.useExchange = isYes(ini.value(section, QStringLiteral("USEAEXCHANGE"), QStringLiteral("N")));
    s.useTls = isYes(ini.value(section, QStringLiteral("USETLS"), QStringLiteral("N")));
    return s;
}

// useSsl wins when both flags are set: without a positive port, SSL and TLS together give 465, TLS
// alone 587, neither 25.
int MailServerSettings::effectivePort() const {
    if (port > 0) return port;
    return useSsl ? 465 : useTls ? 587 : 25;
}

MailTransport MailTransport::fromEnvironment() {
    MailTransport t;
    t.caBundle = qEnvironmentVariable("KVELORIM_CA_BUNDLE");
    bool ok = false;
    // Missing, unreadable or negative values keep the default of MailTransport. Zero is accepted
    // and passed on to libcurl, where a total timeout of 0 means no limit.
    if (const int v = qEnvironmentVariableIntValue("KVELORIM_MAIL_CONNECT_TIMEOUT_MS", &ok); ok && v >= 0)
        t.connectTimeoutMs = v;
    if (const int v = qEnvironmentVariableIntValue("KVELORIM_MAIL_TIMEOUT_MS", &ok); ok && v >= 0) t.totalTimeoutMs = v;
    return t;
}

QString MailOutcome::message(const QString& host) const {
    switch (stage) {
    case Stage::Sent: return QString();
    case Stage::Connect:
        return QStringLiteral("Imposible conectar con el servidor \"") + host + QStringLiteral("\"\r\n") + text;
    case Stage::Send:
        return QStringLiteral("Error enviando correo electrónico. \r\n") + errorClass + QStringLiteral(": ") + text;
    }
    return text;
}

QByteArray mailHeaderText(const QString& text) {
    QString line = text;
    // Line breaks become spaces, so a subject or name can never end its header line and begin
    // another one.
    line.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    bool ascii = true;
    for (QChar c : line) ascii = ascii && c.unicode() >= 32 && c.unicode() < 127;
    if (ascii) return line.toLatin1();
    // One encoded word per piece of at most 45 bytes of UTF-8 (an encoded word stays under 76
    // characters), never splitting a character.
    QByteArray out;
    QByteArray piece;
    // Closes the current encoded word. The space between two words is dropped by mail readers when
    // they decode, so it adds nothing to the text. 45 bytes make 60 base64 characters, plus 12 of
    // framing: 72.
    const auto flush = [&] {
        if (piece.isEmpty()) return;
        if (!out.isEmpty()) out += ' ';
        out += "=?UTF-8?B?" + piece.toBase64() + "?=";
        piece.clear();
    };
    for (qsizetype i = 0; i < line.size(); ++i) {
        // A character outside the basic plane takes two UTF-16 units; converting them one by one
        // would lose it.
        const bool pair = line[i].isHighSurrogate() && i + 1 < line.size();
        const QByteArray ch = (pair ? line.mid(i, 2) : line.mid(i, 1)).toUtf8();
        if (pair) ++i;
        // Flushing before the append keeps characters whole: with 23 letters "é" of 2 bytes, 22
        // fill 44 bytes, and the last one would make 46, so it opens the next word.
        if (piece.size() + ch.size() > 45) flush();
        piece += ch;
    }
    flush();
    return out;
}

// Refuses the characters that would break the places an address is put into: the "<...>" of the
// envelope, the comma-separated To header and the header line itself. It does not check the full
// address grammar.
bool isPlainMailAddress(const QString& address) {
    if (address.isEmpty() || !address.contains(QLatin1Char('@'))) return false;
    for (QChar c : address)
        if (c.unicode() <= 32 || c == QLatin1Char(',') || c == QLatin1Char('<') || c == QLatin1Char('>') ||
            c == QLatin1Char(';') || c.unicode() == 127)
            return false;
    return true;
}

MailOutcome sendMail(const MailServerSettings& server, const MailLogin& login, const MailMessage& message,
                     const MailTransport& transport) {
    if (server.host.isEmpty()) return connectFailure(QStringLiteral("No hay servidor de correo (SERVIDOR de la sección CORREO)"));
    // useExchange means a server without authentication. In all other cases a password is sent, so
    // the next check demands SSL or TLS before anything is connected.
    const bool withLogin = !server.useExchange;
    if (withLogin && !server.useSsl && !server.useTls)
        return connectFailure(QStringLiteral("La configuración enviaría la contraseña del buzón sin cifrar: active USEASSL o "
                                             "USETLS, o USEAEXCHANGE para un servidor sin autenticación"));
    if (!isPlainMailAddress(message.fromAddress))
        return sendFailure(QStringLiteral("ErrorDireccionCorreo"),
                           QStringLiteral("Dirección de remitente no válida: \"%1\"").arg(message.fromAddress));
    QStringList to;
    // One bad recipient stops the whole message before the connection, so nobody gets it while
    // others are left out.
    for (const QString& a : message.to) {
        if (!isPlainMailAddress(a))
            return sendFailure(QStringLiteral("ErrorDireccionCorreo"), QStringLiteral("Dirección de destinatario no válida: \"%1\"").arg(a));
        to << a;
    }
    if (to.isEmpty()) return sendFailure(QStringLiteral("ErrorDireccionCorreo"), QStringLiteral("El mensaje no tiene destinatarios"));

    try {
        CurlEasy easy;
        SendState st{QFile::encodeName(transport.caBundle)};
        char detail[CURL_ERROR_SIZE] = {0};
        const QByteArray url = QStringLiteral("%1://%2:%3")
                                   .arg(server.useSsl ? QStringLiteral("smtps") : QStringLiteral("smtp"),
                                        server.host.contains(QLatin1Char(':')) ? QLatin1Char('[') + server.host + QLatin1Char(']')
                                                                               : server.host)
                                   .arg(server.effectivePort())
                                   .toUtf8();
        KV_CURL_SET(easy, CURLOPT_URL, url.constData());
        KV_CURL_SET(easy, CURLOPT_ERRORBUFFER, detail);
        // Keeps libcurl from using signals for its timeouts, which is needed in a program with
        // several threads.
        KV_CURL_SET(easy, CURLOPT_NOSIGNAL, 1L);
        KV_CURL_SET(easy, CURLOPT_PROXY, "");
        // The asterisk matches every host, so the connection goes straight to the mail server even
        // where the environment names a proxy.
        KV_CURL_SET(easy, CURLOPT_NOPROXY, "*");
        KV_CURL_SET(easy, CURLOPT_CONNECTTIMEOUT_MS, long(transport.connectTimeoutMs));
        KV_CURL_SET(easy, CURLOPT_TIMEOUT_MS, long(transport.totalTimeoutMs));
        KV_CURL_SET(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        // The value 2 requires the certificate to name the host being connected to, besides being
        // issued by a trusted authority.
        KV_CURL_SET(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        KV_CURL_SET(easy, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
        KV_CURL_SET(easy, CURLOPT_SSL_CTX_FUNCTION, addCaBundle);
        KV_CURL_SET(easy, CURLOPT_SSL_CTX_DATA, &st);
        // CURLUSESSL_ALL makes the transfer fail with CURLE_USE_SSL_FAILED when the server offers
        // no STARTTLS, instead of going on in clear text with the login.
        KV_CURL_SET(easy, CURLOPT_USE_SSL, long(server.useTls || server.useSsl ? CURLUSESSL_ALL : CURLUSESSL_NONE));
        const QByteArray user = login.user.toUtf8();
        const QByteArray password = login.password.toUtf8();
        if (withLogin) {
            KV_CURL_SET(easy, CURLOPT_USERNAME, user.constData());
            KV_CURL_SET(easy, CURLOPT_PASSWORD, password.constData());
        }
        const QByteArray from = "<" + message.fromAddress.toUtf8() + ">";
        KV_CURL_SET(easy, CURLOPT_MAIL_FROM, from.constData());
        // The envelope recipients, which decide who receives the mail; the To header below is just
        // what readers see. libcurl keeps the pointer to the list without copying it, so the list
        // must outlive the transfer.
        CurlHeaderList recipients;
        for (const QString& a : to) recipients.append("<" + a.toUtf8() + ">");
        KV_CURL_SET(easy, CURLOPT_MAIL_RCPT, recipients.get());

        CurlHeaderList headers;
        headers.append(headerLine("From", addressHeader(message.fromName, message.fromAddress)));
        headers.append(headerLine("To", to.join(QStringLiteral(", ")).toUtf8()));
        headers.append(headerLine("Subject", mailHeaderText(message.subject)));
        headers.append(headerLine("Date", mailDate(QDateTime::currentDateTime())));
        headers.append(headerLine("Message-ID", messageId(message.fromAddress)));
        KV_CURL_SET(easy, CURLOPT_HTTPHEADER, headers.get());

        // Frees the tree with all its parts on every way out, exceptions included.
        std::unique_ptr<curl_mime, MimeFree> mime(curl_mime_init(easy.get()));
        if (!mime) throw CurlSetupError("curl_mime_init");
        curl_mimepart* text = curl_mime_addpart(mime.get());
        const QByteArray body = message.body.toUtf8();
        curl_mime_data(text, body.constData(), size_t(body.size()));
        curl_mime_type(text, "text/plain; charset=UTF-8");
        // Turns accented UTF-8 text into 7-bit lines of limited length, which any SMTP server can
        // carry.
        curl_mime_encoder(text, "quoted-printable");
        for (const MailAttachment& a : message.attachments) {
            curl_mimepart* part = curl_mime_addpart(mime.get());
            curl_mime_data(part, a.content.constData(), size_t(a.content.size()));
            QString name = a.fileName;
            // The file name ends up inside a quoted header parameter, so a quote becomes an
            // underscore: a"b.pdf is sent as a_b.pdf.
            name.replace(QLatin1Char('"'), QLatin1Char('_'));
            curl_mime_filename(part, mailHeaderText(name).constData());
            curl_mime_type(part, "application/octet-stream");
            curl_mime_encoder(part, "base64");
        }
        KV_CURL_SET(easy, CURLOPT_MIMEPOST, mime.get());

        const CURLcode rc = curl_easy_perform(easy.get());
        // The handle was declared before the buffer and so is destroyed after it; detaching the
        // buffer keeps libcurl from writing to it during cleanup.
        curl_easy_setopt(easy.get(), CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
        if (rc != CURLE_OK) return outcomeOf(rc, detail);
        return {};
    } catch (const CurlSetupError& e) {
        return sendFailure(QStringLiteral("ErrorEnvioCorreo"), QString::fromUtf8(e.what()));
    }
}

} // namespace kv
