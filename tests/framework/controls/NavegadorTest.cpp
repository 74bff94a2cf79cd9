/*
 * Checks the navigator's buttons in two ways. The first test walks through them by number and
 * compares each with a table in the same order: texts, resource name, place and bitmap. The second
 * leaves only the move buttons visible and looks at the child widgets as they are shown, down to
 * the pixels of their icons.
 */
#include "framework/controls/TKNavegador.h"
#include "platform/ui/Resources.h"

#include <QApplication>
#include <gtest/gtest.h>

using namespace kv;

TEST(TKNavegador, EachButtonGetsItsHintItsBitmapAndItsPlace) {
    // Hint and bitmap resource of each button, in the navigator's order.
    const struct {
        const char* hint;
        const char* resource;
    } expected[] = {{"Primer Registro", "dbn_PRIMERO"},   {"Anterior", "dbn_ANTERIOR"},
                    {"Siguiente", "dbn_PROXIMO"},         {"Último Registro", "dbn_ULTIMO"},
                    {"Insertar", "dbn_INSERTAR"},         {"Borrar", "dbn_BORRAR"},
                    {"Editar", "dbn_EDITAR"},             {"Aplicar", "dbn_APLICAR"},
                    {"Cancelar", "dbn_CANCELAR"},         {"Refrescar", "dbn_REFRESCAR"},
                    {"Aplicar Cambios", "dbn_APLICAR CAMBIOS"}, {"Cancelar Cambios", "dbn_CANCELAR CAMBIOS"}};
    TKNavegador nav;
    ASSERT_EQ(nav.hints().size(), 12);
    // The loop uses this count to index the table of twelve rows, so a different count has to stop
    // the test before it reads past the end.
    ASSERT_EQ(navigateButtonCount, 12);
    for (int i = 0; i < navigateButtonCount; ++i) {
        NavButton* b = nav.button(NavigateBtn(i));
        EXPECT_EQ(nav.hints().at(i), QString::fromUtf8(expected[i].hint)) << i;
        EXPECT_EQ(b->toolTip(), QString::fromUtf8(expected[i].hint)) << i;
        EXPECT_EQ(TKNavegador::ResourceName(NavigateBtn(i)), QString::fromUtf8(expected[i].resource)) << i;
        // Hidden buttons would shift the places, but here the row is complete: button 3 starts at
        // 24 * 3 = 72.
        EXPECT_EQ(b->geometry(), QRect(24 * i, 0, 24, 18)) << i;
        EXPECT_TRUE(b->isEnabled());
        // The ten one-word buttons have a two-part bitmap; the two with a blank have none.
        EXPECT_EQ(b->glyph().isNull(), i >= 10) << TKNavegador::ResourceName(NavigateBtn(i)).toStdString();
        EXPECT_EQ(b->numGlyphs(), 2);
    }
    // Resource names are found without regard to case.
    EXPECT_EQ(bitmap(QStringLiteral("dbn_PROXIMO")).toImage(), bitmap(QStringLiteral("DBN_PROXIMO")).toImage());
}

TEST(TKNavegador, WithOnlyTheMoveButtonsItShowsTheFourSuiteBitmapsAndHints) {
    TKNavegador nav;
    nav.setFlat(true);
    nav.setVisibleButtons(DBNavigator::moveButtons);
    // Four buttons of 24 pixels fill the 96 exactly.
    nav.resize(96, 18);
    nav.show();
    QApplication::processEvents();
    QStringList hints;
    for (NavButton* b : nav.findChildren<NavButton*>()) {
        // Hidden buttons are still children of the navigator, so they have to be skipped here.
        if (!b->isVisibleTo(&nav))
            continue;
        hints << b->toolTip();
        EXPECT_FALSE(b->icon().isNull());
        // The icon shows part 0 of the two-part bitmap. The expected image is converted to the
        // icon's pixel format first, so that the comparison is about the picture and not about how
        // it is stored.
        EXPECT_EQ(b->icon().pixmap(b->iconSize()).toImage(),
                  glyphPart(bitmap(TKNavegador::ResourceName(b->kind())), 2, 0).toImage()
                      .convertToFormat(b->icon().pixmap(b->iconSize()).toImage().format()));
        EXPECT_EQ(b->width(), 24);
    }
    EXPECT_EQ(hints, QStringList({QStringLiteral("Primer Registro"), QStringLiteral("Anterior"),
                                  QStringLiteral("Siguiente"), QStringLiteral("Último Registro")}));
}
