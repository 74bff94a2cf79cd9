/*
 * Prints the notes of one form to a PDF through a C entry point. PImprimirNota converts the UTF-16
 * arguments and hands them to print, which binds the parameters found in the command text, opens
 * the query, builds one HTML document from the rows and renders it to a time-stamped file. The
 * path is kept in g_last, which MdlNotaUltimoArchivo exposes until the next call. Errors travel as
 * exceptions up to PImprimirNota, which reports them on standard error.
 */
#include "MdlNota.h"

#include "platform/data/AppServer.h"
#include "platform/text/Error.h"
#include "platform/text/Text.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QPageSize>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTextDocument>
#include <QUrl>
#include <cstdio>

namespace {

QString text(const char16_t* s) {
    return s ? QString::fromUtf16(s) : QString();
}

// Puts a backslash before each backslash, percent sign and underscore so that they match
// literally: "A_10%" becomes "A\_10\%". The query must use the backslash as its LIKE escape
// character.
QString likeValue(const QString& v) {
    QString out;
    for (QChar c : v) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('%') || c == QLatin1Char('_')) out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

// Owns the text behind the pointer MdlNotaUltimoArchivo returns, so that pointer holds only until
// the next PImprimirNota, which clears or replaces it.
std::u16string g_last;

// The value of a parameter the notes window's queries name.
QVariant valueOf(const QString& name, const QString& user, const QString& form, const QString& field,
                 const QString& content) {
    // The prefix decides how a value is bound and the suffix decides which value. PST_FOR_NOTA
    // gets the form through upperAscii and likeValue, while a name ending in FOR_NOTA without the
    // PST_ or P_ prefix gets it unchanged. Matching ignores the case of the name, and an unknown
    // suffix yields an invalid QVariant.
    const QString n = name.toUpper();
    const bool like = n.startsWith(QLatin1String("PST_")) || n.startsWith(QLatin1String("P_"));
    auto v = [&](const QString& s) { return QVariant(like ? likeValue(kv::upperAscii(s)) : s); };
    if (n.endsWith(QLatin1String("FOR_NOTA"))) return v(form);
    if (n.endsWith(QLatin1String("USU_NOTA"))) return v(user);
    if (n.endsWith(QLatin1String("CAM_NOTA"))) return v(field);
    if (n.endsWith(QLatin1String("CON_CAMP"))) return v(content);
    if (n.endsWith(QLatin1String("TIP_ALER"))) return QStringLiteral("G");
    return {};
}

// Escaping must come before the line breaks are replaced; the other way round, the inserted tags
// would be escaped and printed as text.
QString html(const QString& s) {
    return s.toHtmlEscaped().replace(QLatin1Char('\n'), QLatin1String("<br/>"));
}

QString print(kv::AppServer& server, const QString& user, const QString& form, const QString& field,
              const QString& content, const QString& command) {
    kv::Params params;
    static const QRegularExpression names(QStringLiteral(":([A-Za-z_][A-Za-z0-9_]*)"));
    for (auto it = names.globalMatch(command); it.hasNext();) {
        const QString name = it.next().captured(1);
        // A parameter named several times in the command is added once.
        if (!params.find(name)) params.add(name, kv::FieldType::Unknown, valueOf(name, user, form, field, content));
    }
    const kv::DataPacket notes = server.open(QStringLiteral("DtsPGnNotas"), command, params);
    auto col = [&](const QVariantList& row, const char* name) {
        // A column the query does not return reads as an invalid value, whose text is empty, so
        // the optional parts below are left out instead of failing.
        const int i = notes.indexOf(QString::fromLatin1(name));
        return i < 0 ? QVariant() : row.value(i);
    };
    QString doc = QStringLiteral("<h2>Notas de %1</h2>").arg(html(kv::trimmed(form)));
    if (!field.isEmpty()) doc += QStringLiteral("<p>%1: %2</p>").arg(html(field), html(content));
    doc += QStringLiteral("<p>Usuario %1 — %2</p>").arg(html(user), html(kv::formatDateTime(QDateTime::currentDateTime())));
    for (const QVariantList& row : notes.rows) {
        doc += QStringLiteral("<h3>%1. %2</h3>").arg(col(row, "RMT_NOTA").toString(), html(col(row, "TEM_NOTA").toString()));
        // isValid covers a missing column and isNull a database null.
        if (const QVariant f = col(row, "FEC_ALER"); f.isValid() && !f.isNull())
            doc += QStringLiteral("<p>Alerta: %1</p>").arg(html(kv::formatDateTime(f.toDateTime())));
        for (int i = 1; i <= 5; ++i)
            if (const QString l = col(row, QStringLiteral("DES_NOT%1").arg(i).toLatin1().constData()).toString(); !l.isEmpty())
                doc += QStringLiteral("<p>%1: %2</p>").arg(i).arg(html(l));
        if (const QString t = col(row, "LIT_NOTA").toString(); !t.isEmpty()) doc += QStringLiteral("<p>%1</p>").arg(html(t));
    }
    QString folder = qEnvironmentVariable("KVELORIM_NOTE_PDF_DIR");
    if (folder.isEmpty()) folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // mkpath creates missing parent folders too and succeeds when the folder already exists.
    if (!QDir().mkpath(folder)) throw kv::Error(QStringLiteral("No se pudo crear la carpeta %1").arg(folder));
    QString base = kv::trimmed(form);
    // Only the file name is reduced to letters, digits, "_" and "-": "Ventas/2 A" becomes
    // "Ventas_2_A". Heading and PDF title keep the form's own text. The milliseconds in the stamp
    // tell apart prints made within one second.
    base.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_-]")), QStringLiteral("_"));
    const QString file = QDir(folder).filePath(
        QStringLiteral("Notas %1 %2.pdf").arg(base, QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"))));
    QPdfWriter writer(file);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setTitle(QStringLiteral("Notas de %1").arg(kv::trimmed(form)));
    QTextDocument d;
    d.setHtml(doc);
    d.setPageSize(QSizeF(writer.width(), writer.height()));
    d.print(&writer);
    return file;
}

} // namespace

KV_MDLNOTA_API void PImprimirNota(uintptr_t, KvAppServer* server, const char16_t* user, const char16_t* form,
                                  const char16_t* field, const char16_t* content, const char16_t*,
                                  const char16_t* commandText) {
    // Cleared first and set only after print returns, so an empty result tells the caller that
    // this call failed.
    g_last.clear();
    try {
        if (!server) throw kv::Error(QStringLiteral("Sin servidor de notas"));
        const QString file = print(*server, text(user), text(form), text(field), text(content), text(commandText));
        g_last = file.toStdU16String();
        // An unset variable opens the file; "n" and "N" both prevent it.
        if (qEnvironmentVariable("KVELORIM_NOTE_PDF_OPEN").compare(QLatin1String("N"), Qt::CaseInsensitive) != 0)
            QDesktopServices::openUrl(QUrl::fromLocalFile(file));
    } catch (const kv::Error& e) {
        std::fprintf(stderr, "MdlNota: %s\n", e.message().toLocal8Bit().constData());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "MdlNota: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "MdlNota: error desconocido\n");
    }
}

KV_MDLNOTA_API const char16_t* MdlNotaUltimoArchivo(void) {
    return g_last.c_str();
}
