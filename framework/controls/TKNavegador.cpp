/*
 * Sets up a database navigator with Spanish hints and its own bitmaps. The constructor walks the
 * buttons by number and uses that number to index both word lists, so the lists must follow the
 * order of kv::NavigateBtn and have an entry for each button.
 */
#include "framework/controls/TKNavegador.h"

#include "platform/ui/Resources.h"

const QStringList& TKNavegador::Hints() {
    static const QStringList hints = {
        QStringLiteral("Primer Registro"), QStringLiteral("Anterior"), QStringLiteral("Siguiente"),
        QStringLiteral("Último Registro"), QStringLiteral("Insertar"), QStringLiteral("Borrar"),
        QStringLiteral("Editar"), QStringLiteral("Aplicar"), QStringLiteral("Cancelar"),
        QStringLiteral("Refrescar"), QStringLiteral("Aplicar Cambios"), QStringLiteral("Cancelar Cambios")};
    return hints;
}

const QStringList& TKNavegador::ResourceWords() {
    static const QStringList words = {
        QStringLiteral("PRIMERO"), QStringLiteral("ANTERIOR"), QStringLiteral("PROXIMO"),
        QStringLiteral("ULTIMO"), QStringLiteral("INSERTAR"), QStringLiteral("BORRAR"),
        QStringLiteral("EDITAR"), QStringLiteral("APLICAR"), QStringLiteral("CANCELAR"),
        QStringLiteral("REFRESCAR"), QStringLiteral("APLICAR CAMBIOS"), QStringLiteral("CANCELAR CAMBIOS")};
    return words;
}

// The button's number picks the word: 0 gives "dbn_PRIMERO" and 4 gives "dbn_INSERTAR".
QString TKNavegador::ResourceName(kv::NavigateBtn button) {
    return QStringLiteral("dbn_%1").arg(ResourceWords().at(int(button)));
}

TKNavegador::TKNavegador(QWidget* AOwner) : kv::DBNavigator(AOwner) {
    setHints(Hints());
    for (int i = 0; i < kv::navigateButtonCount; ++i) {
        kv::NavButton* b = button(kv::NavigateBtn(i));
        b->setEnabled(true);
        // The buttons stand side by side, 24 wide: button 3 starts at 72 and ends where button 4
        // starts, at 96.
        b->setGeometry(24 * i, 0, 24, 18);
        // The two words with a blank have no bitmap: those buttons stay without a glyph.
        b->setGlyph(kv::bitmap(ResourceName(kv::NavigateBtn(i))), 2);
        b->setEnabled(false);
        b->setEnabled(true);
        b->setToolTip(Hints().at(i));
    }
}
