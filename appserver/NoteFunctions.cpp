/*
 * Registers the server functions that hand out note numbers and store, read and delete the content
 * of files attached to notes. Each handler checks its inputs first, then runs its SQL through the
 * context's database and answers with a code: 0 with an empty message in front of the results, or
 * 1 with a message as the only output. The three file functions share one key of form, note number
 * and path, parsed the same way, and the two that change content also ask whether the note belongs
 * to another user. Nothing is kept in memory between calls; the counter and the content live in
 * tables.
 */
#include "appserver/NoteFunctions.h"

#include "appserver/Database.h"
#include "platform/text/Error.h"
#include "platform/text/Text.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QSqlQuery>

namespace kv::server {
namespace {

// Cuts every trailing character up to code 32, so tabs and line ends go as well as spaces; leading
// blanks stay. Text made only of blanks becomes empty, which the callers treat as missing.
QString rtrimmed(const QString& s) {
    qsizetype n = s.size();
    while (n > 0 && s.at(n - 1).unicode() <= 32) --n;
    return s.left(n);
}

struct FileKey {
    QString form, path;
    int number = 0;
};

// On false, `out` already holds the message, so a handler only has to return 1. The size is tested
// first because the inputs are then read by index.
bool fileKey(const QVariantList& in, FileKey& k, QVariantList& out) {
    if (in.size() < 3 || rtrimmed(in[0].toString()).isEmpty() || rtrimmed(in[2].toString()).isEmpty()) {
        out = {QStringLiteral("Se esperan la forma, el número de la nota y el archivo")};
        return false;
    }
    k.form = rtrimmed(in[0].toString());
    k.number = in[1].toInt();
    k.path = rtrimmed(in[2].toString());
    return true;
}

// A note stored by another user: its files are that user's to change. A note not stored yet
// (being written, its number reserved) is the caller's.
bool othersNote(FunctionContext& ctx, const FileKey& k, QVariantList& out) {
    QSqlQuery q = ctx.db.prepareOrdered(
        QStringLiteral("SELECT USU_NOTA FROM GN_NOTAS WHERE RTRIM(FOR_NOTA) = :F AND RMT_NOTA = :N"), {k.form, k.number});
    ctx.db.exec(q);
    // No row means the note is not stored yet, and that counts as the caller's own. User names are
    // compared without regard to case.
    if (!q.next() || rtrimmed(q.value(0).toString()).compare(ctx.user, Qt::CaseInsensitive) == 0) return false;
    out = {QStringLiteral("La nota %1 de la forma %2 es de otro usuario: sus archivos no se cambian").arg(k.number).arg(k.form)};
    return true;
}

} // namespace

qint64 noteFileMaxBytes() {
    bool ok = false;
    const qint64 v = qEnvironmentVariable("KVELORIM_NOTE_FILE_MAX_BYTES").toLongLong(&ok);
    // An unset, unreadable, zero or negative setting falls back to 10485760 bytes.
    return ok && v > 0 ? v : qint64(10) * 1024 * 1024;
}

void addNoteFunctions(ServerFunctions& functions) {
    functions.add(QStringLiteral("ReservarNumeroNota"), [](FunctionContext& ctx, const QVariantList& in, QVariantList& out) {
        const QString form = in.isEmpty() ? QString() : rtrimmed(in[0].toString());
        if (form.isEmpty()) {
            out = {QStringLiteral("Se espera el nombre de la forma de la nota")};
            return 1;
        }
        int number = 0;
        ctx.db.writeTransaction([&] {
            // The counter starts above the notes already stored for the form, and never falls
            // behind a note stored without it.
            const QString highest =
                QStringLiteral("(SELECT COALESCE(MAX(RMT_NOTA), 0) FROM GN_NOTAS WHERE RTRIM(FOR_NOTA) = :F)");
            // Makes sure the form has a counter row, starting at 0, for the update below to find;
            // an existing row is left as it is.
            QSqlQuery i = ctx.db.prepareOrdered(
                QStringLiteral("INSERT INTO GN_NUNOT (ACT_USUA, ACT_HORA, ACT_ESTA, FOR_NOTA, ULT_NOTA) "
                               "VALUES (:U, :H, 'A', :F, 0) ON CONFLICT (FOR_NOTA) DO NOTHING"),
                {ctx.user.left(8), QDateTime::currentDateTime(), form});
            ctx.db.exec(i);
            // Takes the larger of the counter and the highest stored note, plus one. With the
            // counter at 0 and stored notes up to 7 it gives 8; if 8 is still unsaved at the next
            // call, the counter (8) wins over 7 and gives 9.
            QSqlQuery u = ctx.db.prepareOrdered(
                QStringLiteral("UPDATE GN_NUNOT SET ULT_NOTA = 1 + CASE WHEN ULT_NOTA >= %1 THEN ULT_NOTA ELSE %1 END, "
                               "ACT_ESTA = 'M' WHERE FOR_NOTA = :F RETURNING ULT_NOTA")
                    .arg(highest),
                {form});
            ctx.db.exec(u);
            if (!u.next()) throw DatabaseError(QStringLiteral("No se pudo reservar el número de la nota"));
            number = u.value(0).toInt();
        });
        out = {QString(), number};
        return 0;
    });

    functions.add(QStringLiteral("GuardarArchivoNota"), [](FunctionContext& ctx, const QVariantList& in, QVariantList& out) {
        FileKey k;
        if (!fileKey(in, k, out)) return 1;
        const QByteArray content = in.value(3).toByteArray();
        // Content of exactly the limit is accepted. The test comes before any database work.
        if (content.size() > noteFileMaxBytes()) {
            out = {QStringLiteral("El archivo \"%1\" ocupa %2 bytes; el límite es %3 bytes. No se guardó.")
                       .arg(k.path)
                       .arg(content.size())
                       .arg(noteFileMaxBytes())};
            return 1;
        }
        if (othersNote(ctx, k, out)) return 1;
        const QString sha = QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
        // Delete and insert share one transaction, so replacing a file never leaves the note
        // without either content.
        ctx.db.writeTransaction([&] {
            QSqlQuery d = ctx.db.prepareOrdered(
                QStringLiteral("DELETE FROM GN_NFCON WHERE RTRIM(FOR_NOTA) = :F AND RMT_NOTA = :N AND RTRIM(RUT_FILE) = :R"),
                {k.form, k.number, k.path});
            ctx.db.exec(d);
            QSqlQuery i = ctx.db.prepareOrdered(
                QStringLiteral("INSERT INTO GN_NFCON (ACT_USUA, ACT_HORA, ACT_ESTA, FOR_NOTA, RMT_NOTA, RUT_FILE, TAM_FILE, "
                               "SHA_FILE, CON_FILE) VALUES (:U, :H, 'A', :F, :N, :R, :T, :S, :C)"),
                {ctx.user.left(8), QDateTime::currentDateTime(), k.form, k.number, k.path, qint64(content.size()), sha,
                 content});
            ctx.db.exec(i);
        });
        out = {QString(), qint64(content.size()), sha};
        return 0;
    });

    functions.add(QStringLiteral("LeerArchivoNota"), [](FunctionContext& ctx, const QVariantList& in, QVariantList& out) {
        FileKey k;
        if (!fileKey(in, k, out)) return 1;
        // Content without its GN_NFILE row is answered just like content that was never stored.
        QSqlQuery q = ctx.db.prepareOrdered(
            QStringLiteral("SELECT c.CON_FILE, c.TAM_FILE, c.SHA_FILE FROM GN_NFCON c WHERE RTRIM(c.FOR_NOTA) = :F AND "
                           "c.RMT_NOTA = :N AND RTRIM(c.RUT_FILE) = :R AND EXISTS (SELECT 1 FROM GN_NFILE f WHERE "
                           "RTRIM(f.FOR_NOTA) = :F AND f.RMT_NOTA = :N AND RTRIM(f.RUT_FILE) = :R)"),
            {k.form, k.number, k.path});
        ctx.db.exec(q);
        if (!q.next()) {
            out = {QStringLiteral("El contenido del archivo \"%1\" no está guardado en la nota").arg(k.path)};
            return 1;
        }
        const QByteArray content = q.value(0).toByteArray();
        const QString sha = q.value(2).toString();
        // Both the stored size and the hash must match before any bytes are handed out.
        if (content.size() != q.value(1).toLongLong() ||
            QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex()) != sha) {
            out = {QStringLiteral("El contenido guardado del archivo \"%1\" está dañado").arg(k.path)};
            return 1;
        }
        out = {QString(), content, qint64(content.size()), sha};
        return 0;
    });

    functions.add(QStringLiteral("BorrarArchivoNota"), [](FunctionContext& ctx, const QVariantList& in, QVariantList& out) {
        FileKey k;
        if (!fileKey(in, k, out)) return 1;
        if (othersNote(ctx, k, out)) return 1;
        ctx.db.singleStatement([&] {
            QSqlQuery d = ctx.db.prepareOrdered(
                QStringLiteral("DELETE FROM GN_NFCON WHERE RTRIM(FOR_NOTA) = :F AND RMT_NOTA = :N AND RTRIM(RUT_FILE) = :R"),
                {k.form, k.number, k.path});
            ctx.db.exec(d);
        });
        // Deleting content that is not there also succeeds, since the number of deleted rows is
        // not looked at.
        out = {QString()};
        return 0;
    });
}

} // namespace kv::server
