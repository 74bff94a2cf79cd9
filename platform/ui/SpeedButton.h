#pragma once
// A flat tool button with a two-part glyph: one image holding the normal and the disabled
// pictures side by side.

#include <QPixmap>
#include <QToolButton>

namespace kv {

class SpeedButton : public QToolButton {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ text WRITE setText)
    Q_PROPERTY(bool Flat READ flat WRITE setFlat)
public:
    explicit SpeedButton(QWidget* parent = nullptr);

    bool flat() const { return autoRaise(); }
    void setFlat(bool v) { setAutoRaise(v); }
    const QPixmap& glyph() const { return m_glyph; }
    int numGlyphs() const { return m_numGlyphs; }
    // `count` images side by side: 0 normal, 1 disabled (further ones are ignored).
    void setGlyph(const QPixmap& glyph, int count = 2);
    void setNumGlyphs(int count) { setGlyph(m_glyph, count); }

private:
    QPixmap m_glyph;
    int m_numGlyphs = 1;
};

} // namespace kv
