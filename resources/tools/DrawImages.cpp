// Draws the suite's bitmaps and cursors into PNG files (run once; the PNGs are committed).
//   kv_draw_images <resources folder>
// Every glyph image holds two pictures side by side: the normal one and the disabled one.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QFile>
#include <functional>

namespace {

using Draw = std::function<void(QPainter&, const QColor& ink, const QColor& fill)>;

// Runs `draw` twice on an image twice as wide as high, first in blue and then in grey. The
// callback works in a 16 x 16 unit cell whatever the size: at size 24 the scale is 1.5, so unit 8
// lands on pixel 12.
void glyph(const QString& path, int size, const Draw& draw) {
    QImage img(size * 2, size, QImage::Format_ARGB32);
    // A new QImage has undefined pixels, so it must be cleared before anything is drawn over it.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 16.0, size / 16.0);
    draw(p, QColor(0x1f, 0x3a, 0x68), QColor(0x4a, 0x86, 0xc8));
    // Without the reset, the shift would be multiplied by the old scale: at size 24 the second
    // picture would start at pixel 36 instead of 24.
    p.resetTransform();
    p.translate(size, 0);
    p.scale(size / 16.0, size / 16.0);
    draw(p, QColor(0x9a, 0x9a, 0x9a), QColor(0xc8, 0xc8, 0xc8));
    p.end();
    img.save(path);
}

// The triangle spans x to x + 5 and y 3 to 13. With `left` the tip is at x; otherwise the tip is
// at x + 5.
void triangle(QPainter& p, bool left, qreal x, const QColor& ink, const QColor& fill) {
    QPainterPath t;
    if (left) {
        t.moveTo(x + 5, 3); t.lineTo(x, 8); t.lineTo(x + 5, 13);
    } else {
        t.moveTo(x, 3); t.lineTo(x + 5, 8); t.lineTo(x, 13);
    }
    t.closeSubpath();
    p.setPen(QPen(ink, 1));
    p.setBrush(fill);
    p.drawPath(t);
}

} // namespace

int main(int argc, char** argv) {
    // Must precede the application object, which picks its platform plugin on construction;
    // offscreen lets the tool run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString root = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    const QString bm = root + QStringLiteral("/bitmaps/");
    const QString cu = root + QStringLiteral("/cursors/");
    // QImage::save does not create folders, so both must exist before the first image is written.
    QDir().mkpath(bm);
    QDir().mkpath(cu);

    // The bar covers x 3 to 5 and the triangle 6.5 to 11.5, leaving a gap of 1.5 units.
    glyph(bm + "DBN_PRIMERO.png", 16, [](QPainter& p, auto ink, auto fill) {
        p.fillRect(QRectF(3, 3, 2, 10), ink);
        triangle(p, true, 6.5, ink, fill);
    });
    glyph(bm + "DBN_ANTERIOR.png", 16, [](QPainter& p, auto ink, auto fill) { triangle(p, true, 5, ink, fill); });
    glyph(bm + "DBN_PROXIMO.png", 16, [](QPainter& p, auto ink, auto fill) { triangle(p, false, 5.5, ink, fill); });
    glyph(bm + "DBN_ULTIMO.png", 16, [](QPainter& p, auto ink, auto fill) {
        triangle(p, false, 3.5, ink, fill);
        p.fillRect(QRectF(11, 3, 2, 10), ink);
    });
    glyph(bm + "DBN_INSERTAR.png", 16, [](QPainter& p, auto ink, auto fill) {
        p.setPen(QPen(ink, 1)); p.setBrush(fill);
        // Half-unit edges keep a pen of width 1 on whole pixels at size 16: a line at 6.5 covers 6
        // to 7.
        p.drawRect(QRectF(6.5, 2.5, 3, 11));
        p.drawRect(QRectF(2.5, 6.5, 11, 3));
        p.fillRect(QRectF(7, 7, 2, 2), fill);
    });
    glyph(bm + "DBN_BORRAR.png", 16, [](QPainter& p, auto ink, auto fill) {
        p.setPen(QPen(ink, 1)); p.setBrush(fill);
        p.drawRect(QRectF(2.5, 6.5, 11, 3));
    });
    glyph(bm + "DBN_EDITAR.png", 16, [](QPainter& p, auto ink, auto fill) {
        QPainterPath pen;
        pen.moveTo(3, 13); pen.lineTo(4, 10); pen.lineTo(11, 3); pen.lineTo(13, 5); pen.lineTo(6, 12);
        pen.closeSubpath();
        p.setPen(QPen(ink, 1)); p.setBrush(fill); p.drawPath(pen);
    });
    // Only the ink colour is used, because the mark is an open stroke; the second pass still greys
    // it through `ink`.
    glyph(bm + "DBN_APLICAR.png", 16, [](QPainter& p, auto ink, auto) {
        p.setPen(QPen(ink, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(3, 8.5), QPointF(6.5, 12), QPointF(13, 4)}));
    });
    glyph(bm + "DBN_CANCELAR.png", 16, [](QPainter& p, auto ink, auto) {
        p.setPen(QPen(ink, 2.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(4, 4), QPointF(12, 12));
        p.drawLine(QPointF(12, 4), QPointF(4, 12));
    });
    glyph(bm + "DBN_REFRESCAR.png", 16, [](QPainter& p, auto ink, auto fill) {
        p.setPen(QPen(ink, 1.8, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock.
        // The arc runs from 60 to 340 degrees and leaves an 80 degree gap on the right.
        p.drawArc(QRectF(3, 3, 10, 10), 60 * 16, 280 * 16);
        QPainterPath head;
        // The arrowhead covers the arc's start, which lies near (10.5, 3.7) for centre 8,8 and
        // radius 5.
        head.moveTo(9.5, 1); head.lineTo(13.5, 3.5); head.lineTo(9.5, 6.5); head.closeSubpath();
        p.setPen(QPen(ink, 1)); p.setBrush(fill); p.drawPath(head);
    });
    // Shared by the two note images, which differ only in the red dot. The dot's colour is fixed,
    // so it stays red in the disabled picture as well.
    auto note = [](QPainter& p, const QColor& ink, const QColor& paper, bool written) {
        p.setPen(QPen(ink, 0.8)); p.setBrush(paper);
        QPainterPath page;
        page.moveTo(3, 1.5); page.lineTo(10.5, 1.5); page.lineTo(13, 4); page.lineTo(13, 14.5); page.lineTo(3, 14.5);
        page.closeSubpath();
        p.drawPath(page);
        // Four text lines, at y 5.5, 7.7, 9.9 and 12.1.
        for (int i = 0; i < 4; ++i) p.drawLine(QPointF(5, 5.5 + 2.2 * i), QPointF(11, 5.5 + 2.2 * i));
        if (written) {
            p.setPen(Qt::NoPen); p.setBrush(QColor(0xd0, 0x30, 0x30));
            p.drawEllipse(QPointF(12, 12.5), 2.6, 2.6);
        }
    };
    glyph(bm + "NOTAS.png", 24, [&](QPainter& p, auto ink, auto) {
        // The ink's lightness tells which pass is running: the blue ink has about 67 and the grey
        // one 154, so 120 separates them. The normal page comes out pale yellow, the disabled one
        // light grey.
        note(p, ink, ink.lightness() > 120 ? QColor(0xe8, 0xe8, 0xe8) : QColor(0xff, 0xf3, 0x9a), false);
    });
    glyph(bm + "NOTASB.png", 24, [&](QPainter& p, auto ink, auto) {
        note(p, ink, ink.lightness() > 120 ? QColor(0xe8, 0xe8, 0xe8) : QColor(0xff, 0xf3, 0x9a), true);
    });
    glyph(bm + "QBE.png", 24, [](QPainter& p, auto ink, auto fill) {
        p.setPen(QPen(ink, 1.6)); p.setBrush(QColor(255, 255, 255, 160));
        p.drawEllipse(QPointF(6.5, 6.5), 4.2, 4.2);
        p.setPen(QPen(fill, 2.6, Qt::SolidLine, Qt::RoundCap));
        // The handle starts just outside the lens, whose edge on this diagonal is near 9.5.
        p.drawLine(QPointF(9.8, 9.8), QPointF(14, 14));
    });
    glyph(bm + "Fecha.png", 24, [](QPainter& p, auto ink, auto fill) {
        p.setPen(QPen(ink, 0.8)); p.setBrush(Qt::white);
        p.drawRect(QRectF(1.5, 2.5, 13, 12));
        p.fillRect(QRectF(1.5, 2.5, 13, 3), fill);
        p.setPen(Qt::NoPen); p.setBrush(ink);
        // Twelve day marks, in columns at x 3, 6, 9 and 12; the last ends at 13.6, 13.2, inside
        // the frame.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) p.drawRect(QRectF(3 + 3 * c, 7 + 2.4 * r, 1.6, 1.4));
    });
    glyph(bm + "GRUPO.png", 16, [](QPainter& p, auto ink, auto) {
        // The body colour is the same in both passes; only the outline turns grey.
        p.setPen(QPen(ink, 0.8)); p.setBrush(QColor(0xe8, 0xc0, 0x5a));
        QPainterPath f;
        f.moveTo(1.5, 4); f.lineTo(6, 4); f.lineTo(7.5, 5.5); f.lineTo(14.5, 5.5); f.lineTo(14.5, 13.5);
        f.lineTo(1.5, 13.5); f.closeSubpath();
        p.drawPath(f);
    });
    glyph(bm + "ENDPOINT.png", 16, [](QPainter& p, auto ink, auto fill) {
        p.setPen(QPen(ink, 1)); p.setBrush(fill);
        p.drawEllipse(QPointF(8, 8), 5.5, 5.5);
        // The white arrow goes on after the disc, which would otherwise cover it.
        p.setPen(QPen(Qt::white, 1.4));
        p.drawLine(QPointF(5, 8), QPointF(11, 8));
        p.drawLine(QPointF(9, 6), QPointF(11, 8));
        p.drawLine(QPointF(9, 10), QPointF(11, 8));
    });
    glyph(bm + "ENVIAR.png", 16, [](QPainter& p, auto ink, auto fill) {
        QPainterPath plane;
        plane.moveTo(1.5, 7.5); plane.lineTo(14.5, 2); plane.lineTo(10, 14); plane.lineTo(7.5, 9); plane.closeSubpath();
        p.setPen(QPen(ink, 1)); p.setBrush(fill); p.drawPath(plane);
    });
    glyph(bm + "ARRAY.png", 16, [](QPainter& p, auto ink, auto fill) {
        p.setPen(QPen(ink, 0.8));
        // Cells touch, so neighbours share an edge; the grid spans x 1.5 to 14.4 and y 2.5 to
        // 13.9. The first row takes the fill colour as a header.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                p.setBrush(r == 0 ? fill : QColor(Qt::white));
                p.drawRect(QRectF(1.5 + 4.3 * c, 2.5 + 3.8 * r, 4.3, 3.8));
            }
    });

    // Help cursor: an arrow with a question mark; hot spot at the arrow's tip.
    QImage cur(32, 32, QImage::Format_ARGB32);
    cur.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is saved.
        QPainter p(&cur);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath arrow;
        arrow.moveTo(1, 1); arrow.lineTo(1, 17); arrow.lineTo(5, 13); arrow.lineTo(8, 20); arrow.lineTo(10.5, 19);
        arrow.lineTo(7.5, 12); arrow.lineTo(13, 12); arrow.closeSubpath();
        p.setPen(QPen(Qt::white, 1)); p.setBrush(Qt::black); p.drawPath(arrow);
        QFont f; f.setBold(true); f.setPixelSize(16);
        p.setFont(f);
        p.setPen(QColor(0x1f, 0x3a, 0x68));
        // The text box starts at x 14, clear of the arrow, which reaches x 13.
        p.drawText(QRectF(14, 8, 16, 20), Qt::AlignCenter, QStringLiteral("?"));
    }
    cur.save(cu + "AYUDA.png");
    // cursorResource() looks for this file beside the PNG under the same base name. The 1,1 must
    // stay equal to the arrow's first point, or clicks would land away from the visible tip.
    QFile hot(cu + "AYUDA.hot");
    if (hot.open(QIODevice::WriteOnly))
        hot.write("1,1\n");
    return 0;
}
