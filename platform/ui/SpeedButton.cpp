/*
 * Sets up a button that neither clicks nor Tab will focus, and cuts a strip of images into its
 * normal and disabled icon states.
 */
#include "platform/ui/SpeedButton.h"

#include "platform/ui/Resources.h"

#include <QIcon>

namespace kv {

SpeedButton::SpeedButton(QWidget* parent) : QToolButton(parent) {
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setFocusPolicy(Qt::NoFocus);
}

void SpeedButton::setGlyph(const QPixmap& glyph, int count) {
    m_glyph = glyph;
    m_numGlyphs = std::max(1, count);
    if (glyph.isNull()) {
        setIcon(QIcon());
        return;
    }
    QIcon icon;
    const QPixmap normal = glyphPart(glyph, m_numGlyphs, 0);
    icon.addPixmap(normal, QIcon::Normal);
    if (m_numGlyphs > 1)
        icon.addPixmap(glyphPart(glyph, m_numGlyphs, 1), QIcon::Disabled);
    setIcon(icon);
    // The size is that of one part: a 48x24 strip of 2 shows at 24x24.
    setIconSize(normal.size());
}

} // namespace kv
