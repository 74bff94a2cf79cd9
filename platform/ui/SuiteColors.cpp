/*
 * Translates colour names into QColor values through one table, searched from top to bottom. An
 * entry either holds a fixed RGB value or points to a palette role that is read at the time of the
 * call. The cl shorthands go through the same search, so a table change reaches them too.
 */
#include "platform/ui/SuiteColors.h"

#include <QApplication>
#include <QPalette>

namespace kv {

namespace {
// Exactly one of the two colour sources counts: `fixed` is ignored when `role` is zero or more,
// which is why the palette rows leave it at 0.
struct Entrada {
    const char* name;
    int role;     // a QPalette role, or -1 for a fixed colour
    QRgb fixed;
};
// Fixed colours are the suite's defaults for names Qt has no role for.
const Entrada kTabla[] = {
    {"clBlack", -1, qRgb(0, 0, 0)},
    {"clMaroon", -1, qRgb(128, 0, 0)},
    {"clGreen", -1, qRgb(0, 128, 0)},
    {"clOlive", -1, qRgb(128, 128, 0)},
    {"clNavy", -1, qRgb(0, 0, 128)},
    {"clPurple", -1, qRgb(128, 0, 128)},
    {"clTeal", -1, qRgb(0, 128, 128)},
    {"clGray", -1, qRgb(128, 128, 128)},
    {"clSilver", -1, qRgb(192, 192, 192)},
    {"clRed", -1, qRgb(255, 0, 0)},
    {"clLime", -1, qRgb(0, 255, 0)},
    {"clYellow", -1, qRgb(255, 255, 0)},
    {"clBlue", -1, qRgb(0, 0, 255)},
    {"clFuchsia", -1, qRgb(255, 0, 255)},
    {"clAqua", -1, qRgb(0, 255, 255)},
    {"clWhite", -1, qRgb(255, 255, 255)},
    {"clInfoBk", QPalette::ToolTipBase, 0},
    {"clInfoText", QPalette::ToolTipText, 0},
    {"clHighlight", QPalette::Highlight, 0},
    {"clHighlightText", QPalette::HighlightedText, 0},
    {"clWindow", QPalette::Base, 0},
    {"clWindowText", QPalette::Text, 0},
    {"clBtnFace", QPalette::Button, 0},
    {"clBtnText", QPalette::ButtonText, 0},
    {"clBtnShadow", QPalette::Dark, 0},
    {"clInactiveCaption", -1, qRgb(191, 205, 219)},
    {"clScrollBar", -1, qRgb(200, 200, 200)},
};
} // namespace

QColor suiteColor(const QString& name) {
    for (const Entrada& e : kTabla) {
        if (name.compare(QLatin1String(e.name), Qt::CaseInsensitive) != 0) continue;
        // For example, "CLNAVY" matches the clNavy row despite its case, has role -1 and returns
        // 0,0,128.
        if (e.role < 0) return QColor(e.fixed);
        // The Active group is used whatever the state of the asking window, so the colour is the
        // same for inactive and disabled windows. A caller that keeps the result must ask again
        // after a palette change.
        return QApplication::palette().color(QPalette::Active, QPalette::ColorRole(e.role));
    }
    return {};
}

namespace cl {
QColor White() { return suiteColor(QStringLiteral("clWhite")); }
QColor Black() { return suiteColor(QStringLiteral("clBlack")); }
QColor Gray() { return suiteColor(QStringLiteral("clGray")); }
QColor Silver() { return suiteColor(QStringLiteral("clSilver")); }
QColor Blue() { return suiteColor(QStringLiteral("clBlue")); }
QColor InfoBk() { return suiteColor(QStringLiteral("clInfoBk")); }
QColor Highlight() { return suiteColor(QStringLiteral("clHighlight")); }
QColor HighlightText() { return suiteColor(QStringLiteral("clHighlightText")); }
// This is the palette's Base role, the background of text entry widgets, and not QPalette::Window.
QColor Window() { return suiteColor(QStringLiteral("clWindow")); }
QColor WindowText() { return suiteColor(QStringLiteral("clWindowText")); }
QColor BtnFace() { return suiteColor(QStringLiteral("clBtnFace")); }
QColor InactiveCaption() { return suiteColor(QStringLiteral("clInactiveCaption")); }
QColor ScrollBar() { return suiteColor(QStringLiteral("clScrollBar")); }
} // namespace cl

} // namespace kv
