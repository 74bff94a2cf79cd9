#pragma once
// Alert mail over SMTP on libcurl (the same library and trust as the HTTP client): plain SMTP,
// SMTP upgraded with STARTTLS, or SMTP over TLS, with a MIME body and attachments.
//
// Security rules that hold whatever the settings say:
// - certificate and host-name verification always on (system roots plus KVELORIM_CA_BUNDLE);
// - STARTTLS, when asked, is required: a server that does not offer it is refused, never
//   talked to in plain text;
// - a login (user name and password) is only sent inside TLS: settings that would send it in
//   plain text are refused before connecting;
// - header texts lose CR and LF, non-ASCII goes as RFC 2047 words, and an address with CR, LF,
//   a comma or angle brackets is refused, so no text of a note can add headers or recipients;
// - nothing is logged; the password never appears in a result text.
// Every message carries Date (RFC 5322, local zone) and a Message-ID unique to it at the
// sender's domain.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace kv {

class IniFile;

// Section CORREO of the suite's shared settings file.
struct MailServerSettings {
    QString host;            // SERVIDOR
    int port = 0;            // PORT; 0: 465 with SSL, 587 with TLS, else 25
    bool useSsl = false;     // USEASSL "S": SMTP over TLS
    bool useExchange = false; // USEAEXCHANGE "S": no login
    bool useTls = false;     // USETLS "S": STARTTLS, required

    static MailServerSettings fromIni(const IniFile& ini);
    int effectivePort() const;
};

struct MailLogin {
    QString user;     // the mailbox; also the sender's address
    QString password;
};

struct MailAttachment {
    QString fileName;    // the name the recipient sees (no folder)
    QByteArray content;
};

struct MailMessage {
    QString fromAddress;
    QString fromName;
    QStringList to;
    QString subject;
    QString body;        // lines joined by CR LF
    QList<MailAttachment> attachments;
};

// Limits of one send (settings KVELORIM_MAIL_CONNECT_TIMEOUT_MS, KVELORIM_MAIL_TIMEOUT_MS and the
// HTTP client's KVELORIM_CA_BUNDLE).
struct MailTransport {
    QString caBundle;
    int connectTimeoutMs = 30000;
    int totalTimeoutMs = 120000;

    static MailTransport fromEnvironment();
};

struct MailOutcome {
    enum class Stage {
        Sent,
        Connect, // no connection, no TLS, a certificate not trusted
        Send,    // refused login, sender or recipient; a failure after connecting; no recipients
    };
    Stage stage = Stage::Sent;
    QString errorClass; // the kind of failure, named as the error's class
    QString text;       // what went wrong

    bool sent() const { return stage == Stage::Sent; }
    // The alert texts: "Imposible conectar con el servidor \"host\"\r\n…" or
    // "Error enviando correo electrónico. \r\n<class>: <text>".
    QString message(const QString& host) const;
};

// Sends one message. Never throws; a setting that would be unsafe is a Connect failure with a
// clear text.
MailOutcome sendMail(const MailServerSettings& server, const MailLogin& login, const MailMessage& message,
                     const MailTransport& transport = MailTransport::fromEnvironment());

// A header text on one line: CR and LF become blanks, non-ASCII text an RFC 2047 word.
QByteArray mailHeaderText(const QString& text);
// True when the address can stand in an envelope and a header as it is.
bool isPlainMailAddress(const QString& address);

} // namespace kv
