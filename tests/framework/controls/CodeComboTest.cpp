/*
 * Drives a combo box that shows item texts and stores codes, bound to a field of an in-memory data
 * set. A shared form holds three records (code "1", null and the unknown "7") and a second edit
 * that takes the focus away. The tests send keys to the box, then post, press Esc or move the
 * focus, and compare the stored code with what the box shows. Refusals raised while the focus
 * moves arrive through the application's exception handler and are collected in a list. Most cases
 * run in both the drop-down and the list style, and build has to run before anything else is
 * touched.
 */
#include "framework/controls/TDBCmbCodigoBox.h"
#include "framework/controls/TKsCmbCodigo.h"
#include "platform/text/Error.h"
#include "platform/ui/Application.h"
#include "platform/ui/Components.h"
#include "platform/ui/ScriptedDialogs.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

using namespace kv;

namespace {

// A notes record with the alert priority PRI_ALER, and the priority box of the notes window
// in a given style (the drop-down style has an edit part, the list style not).
class PriorityForm {
protected:
    ScriptedDialogs dlg; // nothing may block if an error escapes
    ClientDataSet ds;
    DataSource src;
    // Declared after the data set and its source, so the form and the box it owns are destroyed
    // first, while what the box is bound to still exists.
    QWidget form;
    TDBCmbCodigoBox* box = nullptr;
    QLineEdit* other = nullptr;
    QStringList errors;

    void build(TComboBoxStyle style) {
        Application::instance().onException = [this](const std::exception& e) { errors << e.what(); };
        ds.addFieldDef(FieldDef{QStringLiteral("COD_NOTA"), FieldType::Integer});
        ds.addFieldDef(FieldDef{QStringLiteral("PRI_ALER"), FieldType::String, 1});
        ds.createDataSet();
        ds.appendRecord({1, QStringLiteral("1")});
        ds.appendRecord({2, QVariant()});
        ds.appendRecord({3, QStringLiteral("7")});
        // Folds the appended records into the base data, so the tests start from stored records
        // and not from pending inserts.
        ds.mergeChangeLog();
        ds.first();
        src.setDataSet(&ds);
        box = create<TDBCmbCodigoBox>(&form, QStringLiteral("DBCCBPrio"));
        box->setStyle(style);
        // Items and codes pair up by position: Media is at index 1 and so is code "1", which is
        // why the first record shows Media.
        box->setItems({QStringLiteral("Alta"), QStringLiteral("Media"), QStringLiteral("Baja")});
        box->setCodigos({QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2")});
        box->setDataSource(&src);
        box->setDataField(QStringLiteral("PRI_ALER"));
        other = new QLineEdit(&form);
        other->move(0, 40);
        form.show();
        QApplication::setActiveWindow(&form);
        // Keys and focus changes need an active window. A failure here returns only from build,
        // but as a fatal failure during SetUp it also keeps the test body from running.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    }
    // The handler captures this object, so it is removed before the object goes away; a later
    // error would otherwise call into a destroyed form.
    ~PriorityForm() { Application::instance().onException = nullptr; }
    QString priority() { return ds.fieldByName(QStringLiteral("PRI_ALER"))->asString(); }
    // What the box shows: its edit part's text when it has one.
    QString shown() { return box->lineEdit() ? box->lineEdit()->text() : box->currentText(); }
};

class PriorityBox : public ::testing::TestWithParam<TComboBoxStyle>, public PriorityForm {
protected:
    void SetUp() override { build(GetParam()); }
};

// The name is attached to each test instance, so a failure tells which style it happened in.
std::string styleName(const ::testing::TestParamInfo<TComboBoxStyle>& info) {
    return info.param == csDropDown ? "DropDown" : "DropDownList";
}

} // namespace

TEST_P(PriorityBox, ShowsTheItemOfTheStoredCodeAndNothingForUnknownOrNull) {
    EXPECT_EQ(box->currentText(), QStringLiteral("Media"));
    EXPECT_EQ(box->LeerCodigo(), QStringLiteral("1"));
    ds.next(); // null
    EXPECT_EQ(box->currentIndex(), -1);
    EXPECT_EQ(box->LeerCodigo(), QString());
    ds.next(); // "7" is not among the codes
    EXPECT_EQ(box->currentIndex(), -1);
    ds.first();
    EXPECT_EQ(box->currentText(), QStringLiteral("Media"));
    // Moving through the records changes what the box shows without putting the data set into
    // edit, even where no item matches.
    EXPECT_EQ(ds.state(), DataSetState::Browse);
}

TEST_P(PriorityBox, ChoosingAnItemEditsTheRecordAndWritesItsCode) {
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Down); // Media -> Baja
    EXPECT_EQ(box->currentText(), QStringLiteral("Baja"));
    EXPECT_EQ(ds.state(), DataSetState::Edit);
    EXPECT_EQ(priority(), QStringLiteral("1")); // written when the record is updated
    ds.post();
    EXPECT_EQ(priority(), QStringLiteral("2"));
    EXPECT_EQ(box->currentText(), QStringLiteral("Baja"));

    QTest::keyClick(box, Qt::Key_Up); // leaving the box also writes the code
    other->setFocus();
    // No post came between: losing the focus was enough to put the code of Media in the field.
    EXPECT_EQ(priority(), QStringLiteral("1"));
    EXPECT_TRUE(errors.isEmpty());
}

TEST_P(PriorityBox, EscReturnsToTheItemOfTheStoredCode) {
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Up); // Media -> Alta
    ASSERT_EQ(box->currentText(), QStringLiteral("Alta"));
    QTest::keyClick(box, Qt::Key_Escape);
    EXPECT_EQ(box->currentText(), QStringLiteral("Media"));
    // Esc dropped the pending choice, so the post must not write "0", the code of Alta.
    ds.post(); // nothing left to write
    EXPECT_EQ(priority(), QStringLiteral("1"));
}

TEST_P(PriorityBox, ReplacingTheListsReselectsAtOnce) {
    // Code "1" moves to index 0, so the unchanged field now selects Alta. Replacing the items next
    // keeps that index and shows High. Neither step waits for a move to another record.
    box->setCodigos({QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("2")});
    EXPECT_EQ(box->currentText(), QStringLiteral("Alta"));
    box->setItems({QStringLiteral("High"), QStringLiteral("Medium"), QStringLiteral("Low")});
    EXPECT_EQ(box->currentText(), QStringLiteral("High"));
    EXPECT_EQ(property(box, "Codigos").toStringList().size(), 3);
}

TEST_P(PriorityBox, ADataSetThatCannotEditSwallowsTheChoice) {
    // Without automatic editing a key in the box cannot open the record for edit, so the box goes
    // back to Media at once and shows nothing that could not be stored.
    src.setAutoEdit(false);
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Down);
    EXPECT_EQ(box->currentText(), QStringLiteral("Media"));
    EXPECT_EQ(ds.state(), DataSetState::Browse);
}

TEST_P(PriorityBox, ARefusedCodeKeepsTheFocusInTheBoxAndReachesTheErrorHandler) {
    // The validator refuses only "0", so the error comes when leaving the box tries to write the
    // code of Alta.
    ds.fieldByName(QStringLiteral("PRI_ALER"))->onValidate = [](Field& f) {
        if (f.asString() == QStringLiteral("0"))
            throw Error(QStringLiteral("Prioridad no permitida"));
    };
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Up); // Alta = "0"
    other->setFocus();
    // The focus has already moved on when the refusal is handled; pending events have to run
    // before the box can be expected to have it back.
    QApplication::processEvents();
    EXPECT_EQ(errors, QStringList{QStringLiteral("Prioridad no permitida")});
    EXPECT_TRUE(box->hasFocus());
    EXPECT_EQ(priority(), QStringLiteral("1"));
}

INSTANTIATE_TEST_SUITE_P(Styles, PriorityBox, ::testing::Values(csDropDown, csDropDownList), styleName);

// ---- typing into the box

namespace {

// How a typing case ends: posting the record, pressing Esc or moving the focus to the other edit.
enum class Then { Post, Esc, Leave };

struct TypedCase {
    const char* name;
    TComboBoxStyle style;
    bool replace; // select the shown text first, so the typing replaces it
    const char* keys;
    Then then;
    const char* field;  // the stored code afterwards
    const char* box;    // what the box shows afterwards
    const char* error;  // the refusal reported, nullptr: none
};
// Found by GoogleTest when it prints a parameter, so that a failure shows the case's name and not
// its raw bytes.
void PrintTo(const TypedCase& c, std::ostream* os) { *os << c.name; }

class TypedCases : public ::testing::TestWithParam<TypedCase>, public PriorityForm {
protected:
    void SetUp() override { build(GetParam().style); }
};

} // namespace

TEST_P(TypedCases, TheBoxShowsTheItemOfItsFieldsCodeAndRefusesOtherText) {
    const TypedCase& c = GetParam();
    box->setFocus();
    // Only the drop-down style has an edit part; for the list style the replace flag has no
    // effect. Moving to the end without selecting makes the typing follow the shown text, so
    // "Baja" after "Media" gives "MediaBaja".
    if (box->lineEdit()) {
        if (c.replace)
            box->lineEdit()->selectAll();
        else
            box->lineEdit()->end(false);
    }
    QTest::keyClicks(box, QString::fromUtf8(c.keys));
    switch (c.then) {
    case Then::Post:
        // Here post is called directly, so a refusal comes back as an exception to this code and
        // not through the application's handler. It joins the same list, which lets one check
        // serve both ways of ending.
        try {
            ds.post();
        } catch (const std::exception& e) {
            errors << e.what();
        }
        break;
    case Then::Esc:
        QTest::keyClick(box, Qt::Key_Escape);
        break;
    case Then::Leave:
        other->setFocus();
        QApplication::processEvents();
        EXPECT_EQ(box->hasFocus(), c.error != nullptr); // a refused text keeps the focus
        break;
    }
    EXPECT_EQ(priority(), QString::fromUtf8(c.field));
    EXPECT_EQ(shown(), QString::fromUtf8(c.box));
    // The whole list is compared, so a refusal reported twice fails as well as a missing one.
    EXPECT_EQ(errors, c.error ? QStringList{QString::fromUtf8(c.error)} : QStringList{});
    if (c.error) { // the refused text waits for a correction; Esc brings the stored item back
        QTest::keyClick(box, Qt::Key_Escape);
        EXPECT_EQ(shown(), QStringLiteral("Media"));
        // After Esc there is no refused text left, so the post that failed before now goes through
        // and the field keeps "1".
        ds.post();
        EXPECT_EQ(priority(), QStringLiteral("1"));
    }
}

// A typed text has to match a whole item, but not its case: "alta" stores "0" and shows Alta,
// while "Urgente" is refused and stays in view. In the list style a single letter picks the item,
// so "B" selects Baja.
INSTANTIATE_TEST_SUITE_P(
    Keys, TypedCases,
    ::testing::Values(
        TypedCase{"DropDownTypedItemIsStored", csDropDown, true, "Baja", Then::Post, "2", "Baja", nullptr},
        TypedCase{"DropDownTypedItemIsStoredOnLeaving", csDropDown, true, "alta", Then::Leave, "0", "Alta", nullptr},
        TypedCase{"DropDownTextAfterTheItemIsRefused", csDropDown, false, "Baja", Then::Post, "1", "MediaBaja",
                  "\"MediaBaja\" no es un valor de la lista"},
        TypedCase{"DropDownNoItemIsRefusedOnLeaving", csDropDown, true, "Urgente", Then::Leave, "1", "Urgente",
                  "\"Urgente\" no es un valor de la lista"},
        TypedCase{"DropDownEscBringsTheItemBack", csDropDown, false, "x", Then::Esc, "1", "Media", nullptr},
        TypedCase{"DropDownListFirstLetterChoosesAnItem", csDropDownList, false, "B", Then::Post, "2", "Baja",
                  nullptr},
        TypedCase{"DropDownListEscBringsTheItemBack", csDropDownList, false, "B", Then::Esc, "1", "Media",
                  nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CodeCombo, MoreItemsThanCodesIsAConfigurationError) {
    TDBCmbCodigoBox box;
    box.setItems({QStringLiteral("Alta"), QStringLiteral("Media")});
    box.setCodigos({QStringLiteral("0")});
    // Index 1 is a valid item but the only code is at index 0. Reading it must throw, since any
    // value returned would be a code nobody configured.
    box.setCurrentIndex(1);
    EXPECT_THROW(box.LeerCodigo(), kv::Error);

    TKsCmbCodigo plain;
    plain.addItems({QStringLiteral("Empresa 1"), QStringLiteral("Empresa 2")});
    // The codes are set by property name and read back through the accessor, which shows that both
    // reach the same list: index 1 gives "2".
    kv::setProperty(&plain, "Codigos", QStringList{QStringLiteral("1"), QStringLiteral("2")});
    plain.setCurrentIndex(1);
    EXPECT_EQ(plain.Codigos().at(plain.currentIndex()), QStringLiteral("2"));
}
