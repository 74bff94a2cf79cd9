#pragma once
// The suite's data grid: zebra rows by record number, its own colour for the focused row,
// columns whose reserved colours are kept, and links from column titles to other programs
// of the suite or to web pages (right click on a linked title).
//
// A web link carries its parameters scrambled after "K=" with the suite's reversible
// scrambler; its offset is the setting KVELORIM_LINK_OFFSET (default 100), which must match
// the web pages that read such links.

#include "platform/ui/DBGrid.h"

#include <QColor>
#include <QHash>
#include <QStringList>
#include <QVariantList>

class QHeaderView;

// The suite's scrambler of link parameters; at most 254 characters. Throw kv::Error for
// longer texts, characters the three-digit groups cannot carry, and texts that are not
// groups of three digits.
QString EncriptarParametros(const QString& text);
QString DesencriptarParametros(const QString& text);
int desplazamientoVinculos(); // the offset in use

class TMorvexDBgrid : public kv::DBGrid {
    Q_OBJECT
    Q_PROPERTY(QColor ColorFilaA MEMBER ColorFilaA)
    Q_PROPERTY(QColor ColorFilaB MEMBER ColorFilaB)
    Q_PROPERTY(QColor ColorFoco MEMBER ColorFoco)
public:
    explicit TMorvexDBgrid(QWidget* parent = nullptr);

    QColor ColorFilaA, ColorFilaB, ColorFoco;
    QStringList FCampos; // field names of linked columns
    QStringList FPaths;  // link target of each entry of FCampos
    bool FVincular = false;

    // "A", "B", "F" set a colour; "G" resets (pBoDefault: both rows clInfoBk; otherwise
    // the creation defaults). Any other letter changes nothing. The grid is repainted.
    void EstablecerColores(bool pBoDefault, QChar pChItem, const QVariant& pColor);
    // Links each field with the path at the same position, when both lists are as long.
    void CrearVinculos(const QStringList& Campos, const QVariantList& Paths);

    // A column's own colour (invalid: the grid's colour).
    void setColumnColor(int column, const QColor& color);
    QColor columnColor(int column) const;
    static bool colorReservado(const QColor& c);

    // What a cell is painted with (for tests and the delegate).
    struct Pintura {
        QColor fondo;
        QColor texto; // invalid: unchanged
    };
    Pintura pinturaCelda(int row, int column) const;

    // Title of column `column` as highlighting left it.
    struct Titulo {
        QColor color;
        bool bold = true;
        bool underline = false;
    };
    Titulo titulo(int column) const { return m_titulos.value(column, Titulo{Qt::black, true, false}); }
    void RestaurarTitulos();
    // The pointer moved over the title of `column` (-1: elsewhere).
    void resaltarTitulo(int column);
    // Follows the link of a column's title with the current record's value.
    void AbrirVinculo(int column);
    // The filter text a link passes: "AND UPPER(F) = UPPER ('text')" or "AND F=value".
    QString filtroVinculo(int column) const;

Q_SIGNALS:
    void OnMouseMove(QMouseEvent* event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QHash<int, QColor> m_columnColors;
    QHash<int, Titulo> m_titulos;
};
