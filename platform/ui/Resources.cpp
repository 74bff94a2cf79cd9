/*
 * Finds images by name in the compiled-in resource folders and turns them into pixmaps, cursors
 * and slices of glyph strips. Bitmap and cursor lookups share one index that ignores case, filled
 * folder by folder on first use, so the existence checks and the loaders agree on which names are
 * there.
 */
#include "platform/ui/Resources.h"

#include <QDir>
#include <QFile>
#include <QHash>

namespace kv {

namespace {

// Resource path of `name` in `folder`, matched without regard to case; empty when absent.
QString findResource(const QString& folder, const QString& name) {
    static QHash<QString, QHash<QString, QString>> index; // folder -> UPPER(name) -> path
    auto it = index.find(folder);
    if (it == index.end()) {
        QHash<QString, QString> entries;
        const QDir dir(QStringLiteral(":/") + folder);
        for (const QString& file : dir.entryList(QDir::Files)) {
            if (!file.endsWith(QLatin1String(".png"), Qt::CaseInsensitive))
                continue;
            // The key loses the four characters of ".png" and is upper-cased: Fecha.png is stored
            // under FECHA, with its real path as the value.
            entries.insert(file.left(file.size() - 4).toUpper(), dir.filePath(file));
        }
        it = index.insert(folder, entries);
    }
    return it->value(name.toUpper());
}

} // namespace

QPixmap bitmap(const QString& name) {
    const QString path = findResource(QStringLiteral("bitmaps"), name);
    return path.isEmpty() ? QPixmap() : QPixmap(path);
}

bool hasBitmap(const QString& name) { return !findResource(QStringLiteral("bitmaps"), name).isEmpty(); }

QCursor cursorResource(const QString& name) {
    const QString path = findResource(QStringLiteral("cursors"), name);
    if (path.isEmpty())
        return QCursor(Qt::ArrowCursor);
    int hx = 0, hy = 0;
    // Replacing the last four characters turns :/cursors/AYUDA.png into :/cursors/AYUDA.hot.
    // Without that entry, or without exactly two parts in it, the hot spot stays 0,0.
    QFile hot(path.left(path.size() - 4) + QStringLiteral(".hot"));
    if (hot.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> xy = hot.readAll().trimmed().split(',');
        if (xy.size() == 2) {
            hx = xy[0].toInt();
            hy = xy[1].toInt();
        }
    }
    return QCursor(QPixmap(path), hx, hy);
}

bool hasCursor(const QString& name) { return !findResource(QStringLiteral("cursors"), name).isEmpty(); }

QPixmap glyphPart(const QPixmap& glyph, int count, int index) {
    if (glyph.isNull() || count < 1 || index < 0 || index >= count)
        return {};
    // Integer division: a strip 33 pixels wide with 2 parts gives parts of 16, and the last column
    // is unused.
    const int w = glyph.width() / count;
    return glyph.copy(w * index, 0, w, glyph.height());
}

} // namespace kv
