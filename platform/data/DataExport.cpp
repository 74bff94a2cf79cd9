/*
 * Writes a dataset's records to a file, as tab-separated text or as its XML packet. Both exports
 * first call checkBrowseMode, then build the whole content in memory and hand it to writeWhole, so
 * the target is touched only once everything is ready.
 */
#include "platform/data/DataExport.h"

#include "platform/data/ClientDataSet.h"
#include "platform/data/Field.h"
#include "platform/text/Error.h"

#include <QSaveFile>

namespace kv {

namespace {

bool isAuditField(const QString& name) {
    const QString n = name.toUpper();
    return n == QLatin1String("ACT_USUA") || n == QLatin1String("ACT_HORA") || n == QLatin1String("ACT_ESTA");
}

// QSaveFile collects the bytes in a temporary file and replaces the target only in commit, so a
// failed open, write or commit leaves the old file in place and throws.
void writeWhole(const QString& path, const QByteArray& bytes) {
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        throw Error(QStringLiteral("No se pudo escribir el archivo %1: %2").arg(path, f.errorString()));
}

} // namespace

void exportDataSetText(ClientDataSet& ds, const QString& path, bool withAudit) {
    ds.checkBrowseMode();
    QList<const Field*> fields;
    for (int i = 0; i < ds.fieldCount(); ++i) {
        const Field* f = ds.field(i);
        if (f->kind() == FieldKind::Calculated || f->kind() == FieldKind::Lookup) continue;
        if (!withAudit && isAuditField(f->fieldName())) continue;
        fields << f;
    }
    QString text;
    std::exception_ptr failure;
    try {
        const int rows = ds.recordCount();
        for (int r = 0; r < rows; ++r) {
            for (qsizetype c = 0; c < fields.size(); ++c) {
                if (c > 0) text += QLatin1Char('\t');
                QString value = fields[c]->textOf(ds.valueAt(r, fields[c]));
                // Each character is replaced one for one, so "a", CR, LF, "b" comes out as "a",
                // two blanks, "b".
                for (QChar& ch : value)
                    if (ch == QLatin1Char('\t') || ch == QLatin1Char('\r') || ch == QLatin1Char('\n')) ch = QLatin1Char(' ');
                text += value;
            }
            text += QLatin1String("\r\n");
        }
    } catch (...) {
        // Held back so that the text gathered so far is written first; if that write fails, its
        // own Error is thrown instead.
        failure = std::current_exception();
    }
    writeWhole(path, text.toUtf8());
    if (failure) std::rethrow_exception(failure);
}

void exportDataSetXml(ClientDataSet& ds, const QString& path) {
    ds.checkBrowseMode();
    writeWhole(path, ds.saveToXml());
}

} // namespace kv
