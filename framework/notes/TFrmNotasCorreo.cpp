// The alert mail of a note.
#include "framework/notes/TFrmNotas.h"

#include "platform/data/ClientDataSet.h"
#include "platform/net/MailClient.h"
#include "platform/text/Error.h"
#include "platform/text/IniFile.h"
#include "platform/text/SuiteFolder.h"
#include "platform/text/Text.h"
#include "platform/ui/Application.h"
#include "platform/ui/BusyCall.h"
#include "platform/ui/Dialogs.h"
#include "shell/SClientDataSet.h"

#include <QFileInfo>

namespace {

// Every line ending is first reduced to LF and only then expanded. Replacing LF directly would
// turn an existing CR LF into CR CR LF. For example, "a\r\nb\nc" becomes "a\nb\nc" and then
// "a\r\nb\r\nc".
QString crlf(QString text) {
    text.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
}

// An unknown or blank code gives an empty text, which MensajeNota takes as the sign to leave out
// the priority line.
QString priorityText(const QString& code) {
    if (code == QLatin1String("0")) return QStringLiteral("Alta");
    if (code == QLatin1String("1")) return QStringLiteral("Media");
    if (code == QLatin1String("2")) return QStringLiteral("Baja");
    return {};
}

} // namespace

bool TFrmNotas::BuscarBuzonUsuario(const QString& user, QString& name, QString& password, QString& mailbox) {
    // The server answers the logged-in user's own mailbox only; the password is never read
    // by client SQL.
    name.clear();
    // The outputs are emptied before anything can return or raise, so a caller never sees values
    // left from an earlier user.
    password.clear();
    mailbox.clear();
    if (!QryTemporal->remoteServer()) return false;
    QVariantList args{QVariant(QVariantList{QStringLiteral("BuzonUsuario"), user}), QVariant(QVariantList())};
    const int r = QryTemporal->remoteServer()->call(QStringLiteral("Generic"), args).toInt();
    const QVariantList out = args.value(1).toList();
    if (r != 0) throw kv::Error(out.value(0).toString());
    // Item 0 is reserved for the refusal message, so the data start at 1. The mailbox comes before
    // the password here, unlike in the parameter list.
    name = kv::trimmed(out.value(1).toString());
    mailbox = kv::trimmed(out.value(2).toString());
    password = kv::trimmed(out.value(3).toString());
    // One of the two is enough to count as found. When both are blank, EnviarCorreoNota ends
    // without sending.
    return !mailbox.isEmpty() || !password.isEmpty();
}

// Works on the shared QryTemporal, so it closes it before changing the command, clears parameters
// left by another query, and copies the result out before closing again. An unknown user and a
// blank mailbox both give an empty text.
QString TFrmNotas::BuscarCorreoAlterno(const QString& user) {
    QryTemporal->close();
    QryTemporal->setCommandText(QStringLiteral(" select usu_mbox  from gn_usuar  where (cod_usua = :P_COD_USUA) "));
    QryTemporal->params().clear();
    QryTemporal->params().setValue(QStringLiteral("P_COD_USUA"), user);
    QryTemporal->open();
    const QString box = QryTemporal->isEmpty() ? QString() : kv::trimmed(QryTemporal->field(0)->asString());
    QryTemporal->close();
    return box;
}

// Builds the body as a list of lines, so that absent values leave no gap. A note with a high
// priority and one step reads "Prioridad: Alta", a blank line, then "1: " and the step.
kv::MailMessage TFrmNotas::MensajeNota() {
    kv::MailMessage m;
    kv::ClientDataSet& n = *QryGnNotas;
    auto field = [&](const char* name) -> kv::Field& { return *n.fieldByName(QString::fromLatin1(name)); };
    m.subject = field("TEM_NOTA").asString();
    QStringList lines;
    if (!field("FEC_ALER").isNull()) lines << QStringLiteral("Fecha: ") + field("FEC_ALER").text();
    if (const QString p = priorityText(field("PRI_ALER").asString()); !p.isEmpty()) lines << QStringLiteral("Prioridad: ") + p;
    // The blank line separates the heading from the steps and is added even when there is neither
    // date nor priority.
    lines << QString();
    // A null step is skipped but the others keep their own number: with only the first and third
    // filled, the lines begin "1: " and "3: ".
    for (int i = 1; i <= 5; ++i)
        if (kv::Field& d = *n.fieldByName(QStringLiteral("DES_NOT%1").arg(i)); !d.isNull())
            lines << QStringLiteral("%1: ").arg(i) + d.asString();
    if (!field("LIT_NOTA").isNull()) lines << QStringLiteral("Texto: ") << crlf(field("LIT_NOTA").asString());
    // join puts breaks only between lines, so the last one needs its own.
    QString body = lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");

    // The files: only content stored with the note is attached.
    if (QryGnNfile->active() && !QryGnNfile->isEmpty()) {
        QStringList list;
        kv::Field& rut = *QryGnNfile->fieldByName(QStringLiteral("RUT_FILE"));
        kv::Field& des = *QryGnNfile->fieldByName(QStringLiteral("DES_FILE"));
        kv::Field& form = *QryGnNfile->fieldByName(QStringLiteral("FOR_NOTA"));
        kv::Field& number = *QryGnNfile->fieldByName(QStringLiteral("RMT_NOTA"));
        // Rows are read by index, so the loop itself does not move the current record of the file
        // grid.
        for (int i = 0; i < QryGnNfile->recordCount(); ++i) {
            const QString path = kv::trimmed(QryGnNfile->valueAt(i, &rut).toString());
            QVariantList args{QVariant(QVariantList{QStringLiteral("LeerArchivoNota"), QryGnNfile->valueAt(i, &form),
                                                    QryGnNfile->valueAt(i, &number), path}),
                              QVariant(QVariantList())};
            // A single refused file abandons the whole message. The error reaches
            // EnviarCorreoNota, which shows it, and no mail goes out with part of its attachments.
            if (QryGnNfile->remoteServer()->call(QStringLiteral("Generic"), args).toInt() != 0)
                throw kv::Error(args.value(1).toList().value(0).toString());
            // Takes what follows the last separator of either kind. In "C:\docs\a.pdf" there is no
            // slash (-1) and the last backslash is at 7, so the name starts at 8: "a.pdf". With no
            // separator, -1 + 1 gives 0 and the whole path is kept.
            QString base = path.mid(std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\'))) + 1);
            // The content is item 1 here, because the raw answer still has the message in front.
            m.attachments << kv::MailAttachment{base, args.value(1).toList().value(1).toByteArray()};
            list << QStringLiteral("Archivo: ") + base << crlf(QryGnNfile->valueAt(i, &des).toString());
        }
        body += QStringLiteral("\r\n") + list.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
    }
    m.body = body;
    return m;
}

void TFrmNotas::EnviarCorreoNota() {
    // No failure of the mail leaves here: the note stays saved and the user reads why.
    kv::MailServerSettings server;
    try {
        // Reading the settings inside the try means that a failure to load them is shown like any
        // other mail error.
        server = kv::MailServerSettings::fromIni(kv::IniFile::load(kv::suiteFile(QStringLiteral("Version/Textos.ini")),
                                                                   kv::IniFile::kDefaultMaxBytes,
                                                                   kv::IniFile::Encoding::Utf8OrWindows1252));
        QString name, password, mailbox;
        if (!BuscarBuzonUsuario(FUsuario, name, password, mailbox)) return;
        kv::MailMessage m = MensajeNota();
        // MensajeNota leaves the sender and recipients open; they are filled in here from the
        // user's mailbox and from that of the note's USU_ALTE.
        m.fromAddress = mailbox;
        m.fromName = name;
        const QString to = BuscarCorreoAlterno(QryGnNotas->fieldByName(QStringLiteral("USU_ALTE"))->asString());
        if (!to.isEmpty()) m.to << to;
        const kv::MailLogin login{mailbox, password};
        const kv::MailTransport transport = kv::MailTransport::fromEnvironment();
        // The lambda captures the locals by reference. That holds because runBusy returns the
        // outcome itself, so they outlive the sending.
        const kv::MailOutcome r = kv::runBusy([&] { return kv::sendMail(server, login, m, transport); });
        if (r.sent()) return;
        // A failed connection is shown under the application's title without an icon; a failure at
        // a later stage appears as an error under the form's title.
        if (r.stage == kv::MailOutcome::Stage::Connect)
            kv::Dialogs::current().messageBox(r.message(server.host), kv::application().title(), kv::MsgIcon::None,
                                              kv::MsgButtons::Ok);
        else
            kv::Dialogs::current().messageBox(r.message(server.host), FTituloForma, kv::MsgIcon::Error, kv::MsgButtons::Ok);
    } catch (const kv::Error& e) {
        kv::Dialogs::current().messageBox(e.message(), kv::application().title(), kv::MsgIcon::None, kv::MsgButtons::Ok);
    } catch (const std::exception& e) {
        kv::Dialogs::current().messageBox(QString::fromUtf8(e.what()), kv::application().title(), kv::MsgIcon::None,
                                          kv::MsgButtons::Ok);
    }
}
