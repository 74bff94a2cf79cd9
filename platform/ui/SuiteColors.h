#pragma once
// The suite's colour names ("clWhite", "clInfoBk", "clInactiveCaption", …) and what they are
// on Qt: one table for every window. System colours follow the application's palette where
// Qt has the role; the others are the suite's fixed defaults.

#include <QColor>
#include <QString>

namespace kv {

// The colour of a suite colour name; invalid for an unknown name.
QColor suiteColor(const QString& name);

// Shorthands for the names the controls use.
namespace cl {
QColor White();
QColor Black();
QColor Gray();
QColor Silver();
QColor Blue();
QColor InfoBk();
QColor Highlight();
QColor HighlightText();
QColor Window();
QColor WindowText();
QColor BtnFace();
QColor InactiveCaption();
QColor ScrollBar();
} // namespace cl

} // namespace kv
