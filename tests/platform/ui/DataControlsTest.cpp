/*
 * Drives the data-bound widgets with simulated keys and focus changes and checks what reaches the
 * dataset and what comes back to the screen. The tests with a record build a People fixture, bind
 * a control to its source and a field name, then compare the widget's text with the field. A typed
 * value travels from the edit to the field when focus leaves or the dataset posts, and from there
 * to the other controls on the same source. Tests that type first show the form and wait for it to
 * be active, because focus depends on that. The remaining tests cover page order and button
 * glyphs, which need no dataset.
 */
#include "UiFixtures.h"

#include "platform/text/Error.h"
#include "platform/ui/Application.h"
#include "platform/ui/DBEdit.h"
#include "platform/ui/DBMemo.h"
#include "platform/ui/DBText.h"
#include "platform/ui/PageControl.h"
#include "platform/ui/Resources.h"
#include "platform/ui/ScriptedDialogs.h"
#include "platform/ui/SpeedButton.h"

#include <QLineEdit>
#include <QTest>

using namespace kv;

TEST(DataControls, EditTypesIntoTheRecordAndEscShowsTheStoredValue) {
    kvtest::People people;
    QWidget form;
    auto* edit = new DBEdit(&form);
    auto* other = new QLineEdit(&form);
    auto* text = new DBText(&form);
    auto* memo = new DBMemo(&form);
    // Binding goes through property names instead of the setters, so this also shows that
    // DataSource and DataField work as Qt properties on the three classes.
    for (auto* c : std::initializer_list<QObject*>{edit, text, memo}) {
        c->setProperty("DataSource", QVariant::fromValue(&people.src));
        c->setProperty("DataField", QStringLiteral("NOM"));
    }
    other->move(0, 40);
    form.show();
    QApplication::setActiveWindow(&form);
    // Focus events are delivered only inside an active window. Without this wait, setFocus would
    // merely be remembered and leaving the edit would write nothing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    EXPECT_EQ(edit->text(), QStringLiteral("Ana"));
    EXPECT_EQ(text->text(), QStringLiteral("Ana"));
    EXPECT_EQ(memo->toPlainText(), QStringLiteral("Ana"));

    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, QStringLiteral("Alba"));
    // The test never calls edit(): the first typed key alone has moved the dataset into Edit.
    EXPECT_EQ(people.ds.state(), DataSetState::Edit);
    QTest::keyClick(edit, Qt::Key_Escape);
    EXPECT_EQ(edit->text(), QStringLiteral("Ana"));

    // The same typing again, this time ended by leaving the control instead of by Escape.
    edit->selectAll();
    QTest::keyClicks(edit, QStringLiteral("Alba"));
    other->setFocus(); // leaving the edit writes the field
    EXPECT_EQ(people.nom(), QStringLiteral("Alba"));
    // The label follows the field write itself, before post, so controls on one source share a
    // value that is not yet posted.
    EXPECT_EQ(text->text(), QStringLiteral("Alba"));
    people.ds.post();
    // Moving to row 2 must refresh the bound controls, with no call on the controls themselves.
    people.ds.next();
    EXPECT_EQ(edit->text(), QStringLiteral("Beto"));
    EXPECT_EQ(memo->toPlainText(), QStringLiteral("Beto"));
}

TEST(DataControls, ARefusedValueKeepsTheFocusAndReachesTheErrorHandler) {
    kvtest::People people;
    ScriptedDialogs dlg; // nothing may block if an error escapes
    QStringList errors;
    // The lambda holds a reference to the local list while the Application instance outlives this
    // test, so the handler has to be removed before the list goes away.
    Application::instance().onException = [&](const std::exception& e) { errors << e.what(); };
    // Declared after errors, so it is destroyed first, and it also runs when an ASSERT below
    // returns early.
    struct Restore { ~Restore() { Application::instance().onException = nullptr; } } restore;
    // The validator refuses by throwing. "Xavier" starts with X and is refused, so the field keeps
    // "Ana".
    people.ds.fieldByName(QStringLiteral("NOM"))->onValidate = [](Field& f) {
        if (f.asString().startsWith(QLatin1Char('X')))
            throw Error(QStringLiteral("Nombre inválido"));
    };
    QWidget form;
    auto* edit = new DBEdit(&form);
    auto* other = new QLineEdit(&form);
    other->move(0, 40);
    edit->setDataSource(&people.src);
    edit->setDataField(QStringLiteral("NOM"));
    form.show();
    QApplication::setActiveWindow(&form);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, QStringLiteral("Xavier"));
    other->setFocus();
    // Runs events still queued by the focus change, so the checks below see the final focus.
    QApplication::processEvents();
    // Comparing the whole list also proves that the refusal is reported once, not again when focus
    // returns.
    EXPECT_EQ(errors, QStringList{QStringLiteral("Nombre inválido")});
    EXPECT_TRUE(edit->hasFocus());
    EXPECT_EQ(people.nom(), QStringLiteral("Ana"));
}

TEST(DataControls, PageTabsHideWhileThePagesKeepTheirOrder) {
    PageControl pc;
    TabSheet* a = pc.addPage(QStringLiteral("TbShtA"), QStringLiteral("A"));
    TabSheet* b = pc.addPage(QStringLiteral("TbShtB"), QStringLiteral("B"));
    TabSheet* c = pc.addPage(QStringLiteral("TbShtC"), QStringLiteral("C"));
    b->setTabVisible(false);
    EXPECT_EQ(pc.visiblePages(), (QList<TabSheet*>{a, c}));
    // Hiding a tab takes the page out of visiblePages but not out of the numbering: B stays at
    // index 1 between A at 0 and C at 2.
    EXPECT_EQ(b->pageIndex(), 1);
    b->setTabVisible(true);
    pc.setActivePage(b);
    EXPECT_EQ(pc.activePage(), b);
    EXPECT_EQ(pc.pageCount(), 3);
}

TEST(DataControls, SpeedButtonGlyphsHoldTheNormalAndTheDisabledImage) {
    const QPixmap glyph = bitmap(QStringLiteral("dbn_aplicar")); // names match without regard to case
    ASSERT_FALSE(glyph.isNull());
    SpeedButton b;
    // The 2 says how many images lie side by side in the strip, so the icon takes half the width:
    // a 32 by 16 glyph would give 16 by 16.
    b.setGlyph(glyph, 2);
    EXPECT_EQ(b.iconSize(), QSize(glyph.width() / 2, glyph.height()));
    const QImage normal = b.icon().pixmap(b.iconSize(), QIcon::Normal).toImage();
    const QImage disabled = b.icon().pixmap(b.iconSize(), QIcon::Disabled).toImage();
    // QImage equality also compares the pixel format, so the expected part is first converted to
    // the format the icon returned.
    EXPECT_EQ(normal, glyphPart(glyph, 2, 0).toImage().convertToFormat(normal.format()));
    EXPECT_EQ(disabled, glyphPart(glyph, 2, 1).toImage().convertToFormat(disabled.format()));
    // Guards the two checks above: with equal halves they would pass even if the wrong part were
    // used.
    EXPECT_NE(normal, disabled);
    // A longer name that merely begins with a known one must not match.
    EXPECT_FALSE(hasBitmap(QStringLiteral("DBN_APLICAR CAMBIOS")));
    EXPECT_TRUE(hasCursor(QStringLiteral("ayuda")));
    EXPECT_EQ(cursorResource(QStringLiteral("AYUDA")).hotSpot(), QPoint(1, 1));
}

TEST(DataControls, ANumericFieldDropsCharactersItDoesNotTake) {
    kvtest::People people;
    QWidget form;
    auto* edit = new DBEdit(&form);
    edit->setDataSource(&people.src);
    edit->setDataField(QStringLiteral("COD"));
    form.show();
    QApplication::setActiveWindow(&form);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, QStringLiteral("4x-2"));
    // Filtering works character by character: the x is dropped, while digits and the minus sign
    // stay wherever they are typed. The result "4-2" is not a number, so the text is replaced
    // before posting.
    EXPECT_EQ(edit->text(), QStringLiteral("4-2"));
    edit->selectAll();
    QTest::keyClicks(edit, QStringLiteral("42"));
    // The edit still has focus here, so post itself must collect the pending text; no focus change
    // has written it.
    people.ds.post();
    EXPECT_EQ(people.ds.fieldByName(QStringLiteral("COD"))->asInteger(), 42);
}

TEST(DataControls, ALongValueShowsItsBeginningInANarrowEdit) {
    kvtest::People people;
    people.ds.edit();
    people.ds.fieldByName(QStringLiteral("NOM"))->setAsString(QStringLiteral("Ana Lucía Pérez"));
    people.ds.post();
    QWidget form;
    auto* edit = new DBEdit(&form);
    edit->setGeometry(0, 0, 40, 22);
    // The field name is set first, so the value arrives only when the source is attached on the
    // next line.
    edit->setDataField(QStringLiteral("NOM"));
    edit->setDataSource(&people.src); // the first value shown also sets the field's maximum length
    form.show();
    // 20 is the size the fixture gives NOM; the 15 characters of the name fit.
    EXPECT_EQ(edit->maxLength(), 20);
    EXPECT_EQ(edit->text(), QStringLiteral("Ana Lucía Pérez"));
    // QLineEdit::setText leaves the cursor at the end, which would scroll a 40 pixel edit to the
    // tail of the name. Position 0 keeps the beginning in view.
    EXPECT_EQ(edit->cursorPosition(), 0);
}
