#pragma once
// The suite's bitmaps and cursors, compiled in as Qt resources (":/bitmaps/NAME.png",
// ":/cursors/NAME.png"). Names are matched without regard to case; a name that has no
// resource gives a null pixmap.

#include <QCursor>
#include <QPixmap>
#include <QString>

namespace kv {

QPixmap bitmap(const QString& name);
bool hasBitmap(const QString& name);
// A cursor resource; its hot spot is the image's top-left pixel unless a ".hot" entry
// beside it names "x,y". Falls back to the arrow when the resource is missing.
QCursor cursorResource(const QString& name);
bool hasCursor(const QString& name);

// Splits a glyph image holding `count` images side by side; part 0 is the normal image,
// part 1 the disabled one.
QPixmap glyphPart(const QPixmap& glyph, int count, int index);

} // namespace kv
