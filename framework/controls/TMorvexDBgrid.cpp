/*
 * Paints a data grid in zebra colours and turns column titles into links that carry a field's
 * value. The delegate asks pinturaCelda for a cell's colours and the header view asks titulo for a
 * title's look, so both just read state held by the grid. Mouse events of the header come in
 * through eventFilter: moves go to resaltarTitulo, a plain right press to AbrirVinculo. The latter
 * builds a filter with filtroVinculo, then starts a program or rewrites the scrambled parameters
 * of a web address. Highlighting and clicks wait for FVincular, which CrearVinculos sets.
 */
#include "framework/controls/TMorvexDBgrid.h"

#include "platform/data/ClientDataSet.h"
#include "platform/text/Error.h"
#include "platform/text/Text.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/SuiteColors.h"

#include <QApplication>
#include <QDesktopServices>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QStyledItemDelegate>
#include <QUrl>

using namespace kv;

// ---- scrambler

int desplazamientoVinculos() {
    bool ok = false;
    const int v = qEnvironmentVariableIntValue("KVELORIM_LINK_OFFSET", &ok);
    // The range keeps character codes 32 to 255 within three digits: a space at offset 68 gives
    // 100, code 255 at offset 744 gives 999. A missing, non-numeric or out-of-range setting falls
    // back to 100.
    return ok && v >= 68 && v <= 744 ? v : 100;
}

QString EncriptarParametros(const QString& text) {
    if (text.size() > 254) throw Error(QStringLiteral("El vínculo pasa de 254 caracteres"));
    const int off = desplazamientoVinculos();
    // Positions count from 1: even ones go first in rising order, then odd ones in falling order.
    // "ABCDE" is sent as B, D, E, C, A.
    QList<int> orden;
    for (int p = 2; p <= text.size(); p += 2) orden << p;
    for (int p = (text.size() % 2 ? text.size() : text.size() - 1); p >= 1; p -= 2) orden << p;
    QString out;
    for (int p : orden) {
        const int v = text.at(p - 1).unicode() + off;
        // Each group needs exactly three digits, because the reader cuts the text at fixed places.
        // At offset 100, 'A' (65) becomes 165.
        if (v < 100 || v > 999) throw Error(QStringLiteral("El vínculo tiene un carácter que no puede llevar: «%1»").arg(text.at(p - 1)));
        out += QString::number(v);
    }
    return out;
}

QString DesencriptarParametros(const QString& text) {
    if (text.size() % 3) throw Error(QStringLiteral("Parámetros de vínculo no válidos: grupos de tres dígitos incompletos"));
    const int n = int(text.size() / 3);
    if (n > 254) throw Error(QStringLiteral("El vínculo pasa de 254 caracteres"));
    const int off = desplazamientoVinculos();
    QList<QChar> grupos;
    for (int i = 0; i < n; ++i) {
        const QStringView g = QStringView(text).mid(i * 3, 3);
        // toInt would also accept a sign, as in "+12", so the characters are checked first.
        for (QChar c : g)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                throw Error(QStringLiteral("Parámetros de vínculo no válidos: «%1» no son tres dígitos").arg(g.toString()));
        const int v = g.toInt() - off;
        if (v < 1 || v > 0xFFFF) throw Error(QStringLiteral("Parámetros de vínculo no válidos: «%1»").arg(g.toString()));
        grupos << QChar(char16_t(v));
    }
    // Output 1 takes the last group, 2 the first, 3 the second-to-last, 4 the second, …
    QString out;
    // For the groups B, D, E, C, A this takes A from the back, B from the front, then C, D and E.
    int lo = 0, hi = n - 1;
    for (int k = 0; k < n; ++k) {
        const QChar c = (k % 2 == 0) ? grupos[hi--] : grupos[lo++];
        // A '~' ends the text: "AB~C" comes out as "AB".
        if (c == QLatin1Char('~')) break;
        out += c;
    }
    return out;
}

// ---- painting

namespace {

// Replaces the painting but hands the creation, filling and reading of editors to the delegate in
// m_editors.
class ZebraDelegate : public QStyledItemDelegate {
public:
    explicit ZebraDelegate(TMorvexDBgrid* grid, QAbstractItemDelegate* editors)
        : QStyledItemDelegate(grid), m_grid(grid), m_editors(editors) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const TMorvexDBgrid::Pintura p = m_grid->pinturaCelda(index.row(), index.column());
        // With these states set, the style could draw its own selection and focus marks over the
        // colours from pinturaCelda.
        opt.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
        opt.backgroundBrush = p.fondo;
        if (p.texto.isValid()) opt.palette.setColor(QPalette::Text, p.texto);
        const QWidget* w = opt.widget;
        QStyle* style = w ? w->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, w);
    }
    // Editors stay those of the data grid (text, or a combo box for pick lists).
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& o, const QModelIndex& i) const override {
        return m_editors->createEditor(parent, o, i);
    }
    void setEditorData(QWidget* e, const QModelIndex& i) const override { m_editors->setEditorData(e, i); }
    void setModelData(QWidget* e, QAbstractItemModel* m, const QModelIndex& i) const override {
        m_editors->setModelData(e, m, i);
    }

private:
    TMorvexDBgrid* m_grid;
    QAbstractItemDelegate* m_editors;
};

// Column titles drawn as the link highlighting leaves them.
class TitulosVinculo : public QHeaderView {
public:
    TitulosVinculo(TMorvexDBgrid* grid) : QHeaderView(Qt::Horizontal, grid), m_grid(grid) {}

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override {
        // Until links exist, titles keep the standard look.
        if (!m_grid->FVincular) return QHeaderView::paintSection(painter, rect, logicalIndex);
        QStyleOptionHeader opt;
        initStyleOption(&opt);
        initStyleOptionForIndex(&opt, logicalIndex);
        opt.rect = rect;
        const TMorvexDBgrid::Titulo t = m_grid->titulo(logicalIndex);
        opt.palette.setColor(QPalette::ButtonText, t.color);
        QFont f = painter->font();
        f.setBold(t.bold);
        f.setUnderline(t.underline);
        painter->save();
        painter->setFont(f);
        style()->drawControl(QStyle::CE_Header, &opt, painter, this);
        painter->restore();
    }

private:
    TMorvexDBgrid* m_grid;
};

} // namespace

TMorvexDBgrid::TMorvexDBgrid(QWidget* parent) : DBGrid(parent) {
    ColorFilaA = cl::White();
    ColorFilaB = cl::InfoBk();
    ColorFoco = cl::Highlight();
    setSelectionBehavior(QAbstractItemView::SelectItems);
    // itemDelegate() is evaluated before the new delegate is installed, so the base grid's
    // delegate is the one kept for editors.
    setItemDelegate(new ZebraDelegate(this, itemDelegate()));
    auto* header = new TitulosVinculo(this);
    setHorizontalHeader(header);
    header->setMouseTracking(true);
    // Mouse events over the titles arrive at the header's viewport, so the filter is needed there
    // and not just on the header.
    header->viewport()->installEventFilter(this);
    header->installEventFilter(this);
}

void TMorvexDBgrid::EstablecerColores(bool pBoDefault, QChar pChItem, const QVariant& pColor) {
    // A value that is not a QColor is read as a number 0xRRGGBB, so 0xFF0000 is red.
    const QColor c = pColor.metaType().id() == QMetaType::QColor ? pColor.value<QColor>() : QColor::fromRgb(QRgb(pColor.toUInt()));
    switch (pChItem.toUpper().unicode()) {
    case 'A': ColorFilaA = c; break;
    case 'B': ColorFilaB = c; break;
    case 'F': ColorFoco = c; break;
    case 'G':
        // This reset leaves ColorFoco as it is.
        if (pBoDefault) {
            ColorFilaA = ColorFilaB = cl::InfoBk();
        } else {
            ColorFilaA = cl::White();
            ColorFilaB = cl::InfoBk();
            ColorFoco = cl::Highlight();
        }
        break;
    default: break;
    }
    viewport()->update();
}

void TMorvexDBgrid::CrearVinculos(const QStringList& Campos, const QVariantList& Paths) {
    // Entry i of FCampos belongs to entry i of FPaths, so lists of unequal length change nothing.
    // Later calls append, and since AbrirVinculo takes the first match, a field linked twice keeps
    // its earlier target.
    if (Campos.size() != Paths.size()) return;
    FVincular = true;
    for (int i = 0; i < Campos.size(); ++i) {
        FCampos << Campos[i];
        FPaths << Paths[i].toString();
    }
}

void TMorvexDBgrid::setColumnColor(int column, const QColor& color) {
    m_columnColors[column] = color;
    viewport()->update();
}

QColor TMorvexDBgrid::columnColor(int column) const {
    // An unset column yields an invalid QColor here, which selects the palette's base colour.
    const QColor c = m_columnColors.value(column);
    return c.isValid() ? c : palette().color(QPalette::Base);
}

bool TMorvexDBgrid::colorReservado(const QColor& c) {
    return c == QColor(0xE9, 0xE9, 0xE9) || c == cl::InactiveCaption() || c == cl::ScrollBar() || c == cl::Gray();
}

TMorvexDBgrid::Pintura TMorvexDBgrid::pinturaCelda(int row, int column) const {
    // The order of precedence is focused row, reserved column colour, zebra. A column colour that
    // is not reserved does not show in the cells, while a reserved one stays even in the focused
    // row.
    const QColor propio = columnColor(column);
    const bool reservado = colorReservado(propio);
    // The focused row is the dataset's current record; painting never moves it.
    if (row == dataModel()->currentRow()) return reservado ? Pintura{propio, cl::WindowText()} : Pintura{ColorFoco, cl::HighlightText()};
    if (reservado) return Pintura{propio, {}};
    const int recNo = row + 1; // rows are the dataset's records in order
    // Row 0 is record 1 and gets ColorFilaA; row 1 is record 2 and gets ColorFilaB.
    return Pintura{recNo % 2 ? ColorFilaA : ColorFilaB, {}};
}

void TMorvexDBgrid::RestaurarTitulos() {
    m_titulos.clear();
    horizontalHeader()->viewport()->update();
}

void TMorvexDBgrid::resaltarTitulo(int column) {
    if (column < 0 || !FVincular || !isVisible()) return;
    // Clearing first keeps at most one title highlighted.
    RestaurarTitulos();
    const Field* f = dataModel()->columnField(column);
    if (f && FCampos.contains(f->fieldName(), Qt::CaseInsensitive)) m_titulos[column] = Titulo{cl::Blue(), true, true};
    horizontalHeader()->viewport()->update();
}

QString TMorvexDBgrid::filtroVinculo(int column) const {
    const Field* f = dataModel()->columnField(column);
    // An unknown column, a null field or an empty text gives an empty filter.
    if (!f || f->isNull()) return {};
    const QString text = f->text();
    if (text.isEmpty()) return {};
    switch (f->dataType()) {
    case FieldType::String:
    case FieldType::FixedString:
    case FieldType::WideString:
    case FieldType::Memo: {
        QString q = text;
        // Doubling the quotes keeps the value inside its SQL literal: O'Brien in a field NOMBRE
        // gives AND UPPER(NOMBRE) = UPPER ('O''Brien').
        q.replace(QLatin1Char('\''), QStringLiteral("''"));
        return QStringLiteral("AND UPPER(") + f->fieldName() + QStringLiteral(") = UPPER ('") + q + QStringLiteral("')");
    }
    case FieldType::SmallInt:
    case FieldType::Integer:
    case FieldType::LargeInt: return QStringLiteral("AND ") + f->fieldName() + QLatin1Char('=') + QString::number(f->asLargeInt());
    // QString::number writes a decimal point whatever the locale, and 15 digits keep 0.1 as 0.1
    // instead of showing its binary rounding.
    case FieldType::Float: return QStringLiteral("AND ") + f->fieldName() + QLatin1Char('=') + QString::number(f->asFloat(), 'g', 15);
    case FieldType::Boolean: return QStringLiteral("AND ") + f->fieldName() + QLatin1Char('=') + (f->asBoolean() ? QLatin1Char('1') : QLatin1Char('0'));
    // Types not listed above go as quoted text in the form text() gives, compared without UPPER.
    default: {
        QString q = text;
        q.replace(QLatin1Char('\''), QStringLiteral("''"));
        return QStringLiteral("AND ") + f->fieldName() + QStringLiteral("='") + q + QLatin1Char('\'');
    }
    }
}

void TMorvexDBgrid::AbrirVinculo(int column) {
    // A column without a field or a link is ignored. Faulty web parameters throw Error, which
    // eventFilter shows to the user; another caller has to catch it.
    const Field* f = dataModel()->columnField(column);
    if (!f) return;
    int i = -1;
    for (int k = 0; k < FCampos.size() && i < 0; ++k)
        if (FCampos[k].compare(f->fieldName(), Qt::CaseInsensitive) == 0) i = k;
    if (i < 0 || i >= FPaths.size()) return;
    const QString target = FPaths[i];
    const QString filtro = filtroVinculo(column);
    const QUrl url(target);
    const QString scheme = url.scheme().toLower();
    // A drive path such as C:/x.exe also takes this branch, since its scheme reads as "c".
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        // A program of the suite, with the filter as its one argument; no shell.
        QProcess::startDetached(target, {filtro});
        return;
    }
    // The application's tag is the fallback; a non-null COD_EMPR in the dataset replaces it.
    qint64 empresa = Application::instance().tag();
    if (ClientDataSet* ds = dataSet())
        if (Field* e = ds->findField(QStringLiteral("COD_EMPR")); e && !e->isNull()) empresa = e->asLargeInt();
    const qint32 codigo = qint32(empresa);
    const qsizetype k = target.indexOf(QLatin1String("K="), 0, Qt::CaseInsensitive);
    if (k < 0) throw Error(QStringLiteral("El vínculo %1 no tiene parámetros (K=)").arg(target));
    // Everything after K= is read as parameters, so they must come last in the address. The text
    // is unscrambled as a whole because the group order depends on its length, which the edits
    // below can change.
    QStringList partes = DesencriptarParametros(target.mid(k + 2)).split(QLatin1Char('&'));
    if (partes.size() < 3) throw Error(QStringLiteral("El vínculo %1 tiene menos de tres parámetros").arg(target));
    QString& tercero = partes[2];
    qsizetype n = 0;
    while (n < tercero.size() && tercero.at(n).isDigit()) ++n;
    if (n > 0) tercero.replace(tercero.left(n), QString::number(codigo));
    QString texto = kv::trimmed(partes.join(QLatin1Char('&')));
    // With up to six parameters the filter becomes one more; with seven or more it joins the last
    // one after a space. For example, a&b&7 becomes a&b&7&"AND F=5".
    texto += (texto.count(QLatin1Char('&')) < 6 ? QStringLiteral("&") : QStringLiteral(" ")) + QLatin1Char('"') + filtro + QLatin1Char('"');
    // The limit of 254 characters now covers the filter too, so a long field value can make this
    // throw.
    const QString direccion = target.left(k + 2) + EncriptarParametros(texto);
    QDesktopServices::openUrl(QUrl(direccion));
}

bool TMorvexDBgrid::eventFilter(QObject* watched, QEvent* event) {
    QHeaderView* h = horizontalHeader();
    if (watched == h->viewport() || watched == h) {
        if (event->type() == QEvent::MouseMove) {
            auto* me = static_cast<QMouseEvent*>(event);
            resaltarTitulo(h->logicalIndexAt(me->position().toPoint()));
            Q_EMIT OnMouseMove(me);
        } else if (event->type() == QEvent::MouseButtonPress) {
            auto* me = static_cast<QMouseEvent*>(event);
            // Exactly the right button, no Shift, Ctrl or Alt.
            if (me->buttons() == Qt::RightButton && (me->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)) == 0) {
                const int col = h->logicalIndexAt(me->position().toPoint());
                if (col >= 0 && FVincular && isVisible()) {
                    // Exceptions must not travel through Qt's event dispatch, so the error ends
                    // here as a message.
                    try {
                        AbrirVinculo(col);
                    } catch (const Error& e) {
                        Dialogs::current().error(e.message());
                    }
                }
            }
        }
    }
    // The code above just observes; the base class still decides whether the header receives the
    // event.
    return DBGrid::eventFilter(watched, event);
}
