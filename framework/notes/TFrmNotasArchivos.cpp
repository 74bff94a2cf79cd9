// The files of a note and the printing of notes.
#include "framework/notes/NoteFiles.h"
#include "framework/notes/TFrmNotas.h"

#include "platform/data/ClientDataSet.h"
#include "platform/text/Error.h"
#include "platform/text/Text.h"
#include "platform/ui/Application.h"
#include "framework/controls/TMorvexDBgrid.h"
#include "platform/ui/DBGrid.h"
#include "platform/ui/Dialogs.h"
#include "shell/SClientDataSet.h"
#include "shell/SDCOMConnection.h"

#include <QRegularExpression>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QWidget>

#include <dlfcn.h>

namespace {

const QString kCaption = QStringLiteral("Notas Morvex HCM");

// The stored form name is compared trimmed and in upper case, so :PST_FOR_NOTA must be bound in
// upper case too; a mixed-case value would match no row.
const QString kArchivos = QStringLiteral(
    " SELECT ACT_USUA, ACT_HORA, ACT_ESTA, \r\n FOR_NOTA, RMT_NOTA, RUT_FILE, \r\n DES_FILE \r\n FROM GN_NFILE \r\n "
    "WHERE UPPER(RTRIM(FOR_NOTA)) = :PST_FOR_NOTA \r\n   AND RMT_NOTA = :PIN_RMT_NOTA ");

QString g_printLibrary;

// Asks the loader which module file this function's own address came from. With the code in
// /opt/app/lib/libnotas.so it gives /opt/app/lib, even when the executable is in /opt/app/bin. If
// the loader names no file, the executable's folder is used.
QString ownFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ownFolder), &info) && info.dli_fname)
        return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
    return QCoreApplication::applicationDirPath();
}

// A call of a server function through the connection: the outputs after the message; a
// refusal raises its message.
QVariantList remote(kv::AppServer* server, const QString& name, const QVariantList& in) {
    if (!server) throw kv::Error(QStringLiteral("Las notas no tienen servidor asignado"));
    // Two arguments go out: the function name followed by the inputs, and a list the call fills
    // with its outputs. For LeerArchivoNota with form F, note 7 and path P the first is [name, F,
    // 7, P]; a reply of [message, bytes] with result 0 reaches the caller as [bytes].
    QVariantList args{QVariant(QVariantList{name} + in), QVariant(QVariantList())};
    const int r = server->call(QStringLiteral("Generic"), args).toInt();
    const QVariantList out = args.value(1).toList();
    if (r != 0) throw kv::Error(out.value(0).toString());
    return out.mid(1);
}

// The printing library's entry point: main window handle, the notes' server, then user code,
// form name, field name, field content, alias and the notes' command text (UTF-16).
using PImprimirNotaFn = void (*)(uintptr_t, kv::AppServer*, const char16_t*, const char16_t*, const char16_t*,
                                 const char16_t*, const char16_t*, const char16_t*);

} // namespace

// Ties the file rows to the current note: new and edited rows are stamped with the user and the
// server's time, and a post or delete goes to the server at once and is followed by a reload.
// ElegirArchivo relies on these handlers to fill the key of a row it appends.
void TFrmNotas::wireFiles() {
    QryGnNfile->beforeInsert = [this](kv::ClientDataSet&) {
        // A file row carries the note's number, so the notes must be open, numbered and out of
        // edit or insert. Throwing here stops the insert before a row exists.
        kv::Field* n = QryGnNotas->active() ? QryGnNotas->findField(QStringLiteral("RMT_NOTA")) : nullptr;
        if (!n || n->isNull() || QryGnNotas->state() != kv::DataSetState::Browse)
            throw kv::Error(QStringLiteral("Guarde la nota antes de adjuntarle archivos"));
    };
    QryGnNfile->onNewRecord = [this](kv::ClientDataSet& ds) {
        ds.fieldByName(QStringLiteral("ACT_USUA"))->setAsString(FUsuario);
        ds.fieldByName(QStringLiteral("ACT_HORA"))->setAsDateTime(serverNow());
        ds.fieldByName(QStringLiteral("ACT_ESTA"))->setAsString(QStringLiteral("A"));
        ds.fieldByName(QStringLiteral("FOR_NOTA"))->setValue(QryGnNotas->fieldByName(QStringLiteral("FOR_NOTA"))->value());
        ds.fieldByName(QStringLiteral("RMT_NOTA"))->setValue(QryGnNotas->fieldByName(QStringLiteral("RMT_NOTA"))->value());
    };
    QryGnNfile->afterEdit = [this](kv::ClientDataSet& ds) {
        ds.fieldByName(QStringLiteral("ACT_USUA"))->setAsString(FUsuario);
        ds.fieldByName(QStringLiteral("ACT_HORA"))->setAsDateTime(serverNow());
        ds.fieldByName(QStringLiteral("ACT_ESTA"))->setAsString(QStringLiteral("A"));
    };
    QryGnNfile->afterOpen = [](kv::ClientDataSet& ds) {
        if (kv::Field* f = ds.findField(QStringLiteral("RUT_FILE"))) f->setDisplayLabel(QStringLiteral("Archivos"));
        if (kv::Field* f = ds.findField(QStringLiteral("DES_FILE"))) f->setDisplayLabel(QStringLiteral("Descripción"));
    };
    QryGnNfile->afterPost = [this](kv::ClientDataSet& ds) {
        ds.applyUpdates(-1);
        AbrirArchivos(ds.fieldByName(QStringLiteral("FOR_NOTA"))->asString(), ds.fieldByName(QStringLiteral("RMT_NOTA"))->asInteger());
    };
    QryGnNfile->beforeDelete = [this](kv::ClientDataSet& ds) {
        // Once the row is gone the dataset stands on another row or on none, so what afterDelete
        // needs is kept here first.
        m_deletedForm = ds.fieldByName(QStringLiteral("FOR_NOTA"))->asString();
        m_deletedNumber = ds.fieldByName(QStringLiteral("RMT_NOTA"))->asInteger();
        m_deletedPath = kv::trimmed(ds.fieldByName(QStringLiteral("RUT_FILE"))->asString());
    };
    QryGnNfile->afterDelete = [this](kv::ClientDataSet& ds) {
        ds.applyUpdates(-1);
        // A change still pending means the server did not take the delete; the row then remains
        // there and its stored content has to stay. Without a path there is no content to remove.
        if (ds.changeCount() == 0 && !m_deletedPath.isEmpty())
            remote(ds.remoteServer(), QStringLiteral("BorrarArchivoNota"), {m_deletedForm, m_deletedNumber, m_deletedPath});
        AbrirArchivos(m_deletedForm, m_deletedNumber);
    };
}

// Reopens the file dataset for one note. The command text is set only if it differs, ignoring case
// and outer blanks, so going from note to note changes just the parameters. A form such as
// FrmPagos is bound as FRMPAGOS to match the query.
void TFrmNotas::AbrirArchivos(const QString& form, int number) {
    const QString text = kv::upperAscii(kv::trimmed(kArchivos));
    if (kv::upperAscii(kv::trimmed(QryGnNfile->commandText())) != text) QryGnNfile->setCommandText(text);
    QryGnNfile->close();
    QryGnNfile->params().setValue(QStringLiteral("PST_FOR_NOTA"), kv::upperAscii(form));
    QryGnNfile->params().setValue(QStringLiteral("PIN_RMT_NOTA"), number);
    QryGnNfile->open();
}

// Checks and reads the chosen file, puts its path in the row and sends its content to the server.
// The row is left in edit or insert; posting it is a later step, which runs afterPost.
void TFrmNotas::ElegirArchivo() {
    if (!QryGnNfile->active() || DBGrid2->currentIndex().column() != 1) return;
    try {
        kv::Field& rut = *QryGnNfile->fieldByName(QStringLiteral("RUT_FILE"));
        const QString start = QryGnNfile->isEmpty() && QryGnNfile->state() == kv::DataSetState::Browse
                                  ? QString()
                                  : kv::trimmed(rut.asString());
        const QString chosen =
            kv::trimmed(kv::Dialogs::current().openFileName(QStringLiteral("Archivo a Adicionar"), start, QString()));
        if (chosen.isEmpty()) return;
        const QFileInfo info(chosen);
        if (!info.isFile()) throw kv::Error(QStringLiteral("\"%1\" no es un archivo").arg(chosen));
        const qint64 limit = kv::notes::maxFileBytes();
        if (info.size() > limit)
            throw kv::Error(QStringLiteral("El archivo \"%1\" ocupa %2 bytes; el límite es %3 bytes. No se adjuntó.")
                                .arg(chosen)
                                .arg(info.size())
                                .arg(limit));
        QFile f(chosen);
        if (!f.open(QIODevice::ReadOnly)) throw kv::Error(f.errorString());
        // Asks for one byte more than the limit, to catch a file that grew after the size check
        // without reading all of it: with a limit of 10, a file now 15 bytes long yields 11, and
        // 11 > 10 refuses it.
        const QByteArray content = f.read(limit + 1);
        if (content.size() > limit || f.error() != QFile::NoError)
            throw kv::Error(f.error() != QFile::NoError ? f.errorString()
                                                        : QStringLiteral("El archivo \"%1\" supera el límite de %2 bytes")
                                                              .arg(chosen)
                                                              .arg(limit));
        // The row is touched only now that the file has been read, so a cancelled or refused
        // choice leaves it as it was. append() runs beforeInsert, which may still refuse, and
        // onNewRecord, which fills the form and number sent below.
        const kv::DataSetState s = QryGnNfile->state();
        if (s != kv::DataSetState::Edit && s != kv::DataSetState::Insert) {
            if (QryGnNfile->isEmpty()) QryGnNfile->append();
            else QryGnNfile->edit();
        }
        rut.setAsString(chosen);
        // The content is stored under the path as the row keeps it.
        remote(QryGnNfile->remoteServer(), QStringLiteral("GuardarArchivoNota"),
               {QryGnNfile->fieldByName(QStringLiteral("FOR_NOTA"))->asString(),
                QryGnNfile->fieldByName(QStringLiteral("RMT_NOTA"))->asInteger(), kv::trimmed(rut.asString()), content});
    } catch (const kv::Abort&) {
        // Abort goes on to the caller without a message box, so this handler has to stand before
        // the general one.
        throw;
    } catch (const std::exception& e) {
        const QString text = dynamic_cast<const kv::Error*>(&e) ? static_cast<const kv::Error&>(e).message()
                                                                 : QString::fromUtf8(e.what());
        kv::Dialogs::current().messageBox(QStringLiteral("Error al Eliminar la Especificación del Archivo: ") + text,
                                          kCaption, kv::MsgIcon::Error, kv::MsgButtons::Ok);
    }
}

// Shows the content kept on the server, not whatever is at that path on this machine. Form, number
// and trimmed path are the key, built the same way when storing and deleting; changing it in one
// place would leave the others unable to find the content.
void TFrmNotas::AbrirArchivo() {
    if (!QryGnNfile->active() || QryGnNfile->isEmpty()) return;
    kv::Field& rut = *QryGnNfile->fieldByName(QStringLiteral("RUT_FILE"));
    if (rut.isNull()) return;
    try {
        const QVariantList out =
            remote(QryGnNfile->remoteServer(), QStringLiteral("LeerArchivoNota"),
                   {QryGnNfile->fieldByName(QStringLiteral("FOR_NOTA"))->asString(),
                    QryGnNfile->fieldByName(QStringLiteral("RMT_NOTA"))->asInteger(), kv::trimmed(rut.asString())});
        kv::notes::openStoredFile(kv::trimmed(rut.asString()), out.value(0).toByteArray());
    } catch (const std::exception& e) {
        const QString text = dynamic_cast<const kv::Error*>(&e) ? static_cast<const kv::Error&>(e).message()
                                                                 : QString::fromUtf8(e.what());
        kv::Dialogs::current().messageBox(QStringLiteral("Error al Abrir el Archivo: ") + text, kCaption,
                                          kv::MsgIcon::Error, kv::MsgButtons::Ok);
    }
}

// ------------------------------------------------------------------ printing

QString TFrmNotas::printLibraryPath() {
    return g_printLibrary.isEmpty() ? ownFolder() + QStringLiteral("/libMdlNota.so") : g_printLibrary;
}

void TFrmNotas::setPrintLibraryPath(const QString& path) {
    g_printLibrary = path;
}

// The notes query as the printing library runs it. The library binds the texts it is given (user,
// form, field, content); the number of a single note (PGenerarNotaUnica, PVerNota) is none of
// them, so it goes into the text as the integer it is.
QString TFrmNotas::printedCommand() const {
    QString command = QryGnNotas->commandText();
    for (const kv::Param& p : QryGnNotas->params().items()) {
        // Any prefix and any case qualify, PIN_RMT_NOTA as well as pin_rmt_nota; the other
        // parameters stay as placeholders for the library to bind.
        if (!p.name.toUpper().endsWith(QLatin1String("RMT_NOTA"))) continue;
        bool ok = false;
        const qlonglong number = p.value.toLongLong(&ok);
        if (!ok) continue;
        // The word boundary protects longer names that start the same: for PIN_RMT_NOTA with value
        // 15, "= :PIN_RMT_NOTA" becomes "= 15" while ":PIN_RMT_NOTA2" is left alone.
        const QRegularExpression placeholder(QLatin1Char(':') + QRegularExpression::escape(p.name) + QStringLiteral("\\b"),
                                             QRegularExpression::CaseInsensitiveOption);
        command.replace(placeholder, QString::number(number));
    }
    return command;
}

// Loads the printing library for this one call and unloads it on the way out. If the library or
// its entry point cannot be found, nothing is printed and no message appears.
void TFrmNotas::ImprimirNota() {
    const QByteArray file = QFile::encodeName(printLibraryPath());
    void* lib = dlopen(file.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) return;
    struct Unload {
        void* h;
        ~Unload() { dlclose(h); }
    } unload{lib};
    auto fn = reinterpret_cast<PImprimirNotaFn>(dlsym(lib, "PImprimirNota"));
    if (!fn) return;
    QWidget* main = kv::application().mainWindow();
    // The library receives raw pointers into these strings, so they are named locals that live
    // until fn returns; it must copy whatever it wants to keep.
    const std::u16string user = FUsuario.toStdU16String(), form = FNombreForma.toStdU16String(),
                         field = FNombreCampo.toStdU16String(), content = FTemaCampo.toStdU16String(),
                         alias = FAliasName.toStdU16String(), command = printedCommand().toStdU16String();
    fn(main ? uintptr_t(main->winId()) : 0, QryGnNotas->remoteServer(), user.c_str(), form.c_str(), field.c_str(),
       content.c_str(), alias.c_str(), command.c_str());
}
