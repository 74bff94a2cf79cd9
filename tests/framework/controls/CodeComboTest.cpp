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

// A notes record with the alert priority PRI_ALER, and the priority box of the notes window.
class PriorityBox : public ::testing::Test {
protected:
    ScriptedDialogs dlg; // nothing may block if an error escapes
    ClientDataSet ds;
    DataSource src;
    QWidget form;
    TDBCmbCodigoBox* box = nullptr;
    QLineEdit* other = nullptr;
    QStringList errors;

    void SetUp() override {
        Application::instance().onException = [this](const std::exception& e) { errors << e.what(); };
        ds.addFieldDef(FieldDef{QStringLiteral("COD_NOTA"), FieldType::Integer});
        ds.addFieldDef(FieldDef{QStringLiteral("PRI_ALER"), FieldType::String, 1});
        ds.createDataSet();
        ds.appendRecord({1, QStringLiteral("1")});
        ds.appendRecord({2, QVariant()});
        ds.appendRecord({3, QStringLiteral("7")});
        ds.mergeChangeLog();
        ds.first();
        src.setDataSet(&ds);
        box = create<TDBCmbCodigoBox>(&form, QStringLiteral("DBCCBPrio"));
        box->setStyle(csDropDownList);
        box->setItems({QStringLiteral("Alta"), QStringLiteral("Media"), QStringLiteral("Baja")});
        box->setCodigos({QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2")});
        box->setDataSource(&src);
        box->setDataField(QStringLiteral("PRI_ALER"));
        other = new QLineEdit(&form);
        other->move(0, 40);
        form.show();
        QApplication::setActiveWindow(&form);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    }
    void TearDown() override { Application::instance().onException = nullptr; }
    QString priority() { return ds.fieldByName(QStringLiteral("PRI_ALER"))->asString(); }
};

} // namespace

TEST_F(PriorityBox, ShowsTheItemOfTheStoredCodeAndNothingForUnknownOrNull) {
    EXPECT_EQ(box->currentText(), QStringLiteral("Media"));
    EXPECT_EQ(box->LeerCodigo(), QStringLiteral("1"));
    ds.next(); // null
    EXPECT_EQ(box->currentIndex(), -1);
    EXPECT_EQ(box->LeerCodigo(), QString());
    ds.next(); // "7" is not among the codes
    EXPECT_EQ(box->currentIndex(), -1);
    ds.first();
    EXPECT_EQ(box->currentText(), QStringLiteral("Media"));
    EXPECT_EQ(ds.state(), DataSetState::Browse);
}

TEST_F(PriorityBox, ChoosingAnItemEditsTheRecordAndWritesItsCode) {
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
    EXPECT_EQ(priority(), QStringLiteral("1"));
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(PriorityBox, EscReturnsToTheItemOfTheStoredCode) {
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Up); // Media -> Alta
    ASSERT_EQ(box->currentText(), QStringLiteral("Alta"));
    QTest::keyClick(box, Qt::Key_Escape);
    EXPECT_EQ(box->currentText(), QStringLiteral("Media"));
    ds.post(); // nothing left to write
    EXPECT_EQ(priority(), QStringLiteral("1"));
}

TEST_F(PriorityBox, ReplacingTheListsReselectsAtOnce) {
    box->setCodigos({QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("2")});
    EXPECT_EQ(box->currentText(), QStringLiteral("Alta"));
    box->setItems({QStringLiteral("High"), QStringLiteral("Medium"), QStringLiteral("Low")});
    EXPECT_EQ(box->currentText(), QStringLiteral("High"));
    EXPECT_EQ(property(box, "Codigos").toStringList().size(), 3);
}

TEST_F(PriorityBox, ADataSetThatCannotEditSwallowsTheChoice) {
    src.setAutoEdit(false);
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Down);
    EXPECT_EQ(box->currentText(), QStringLiteral("Media"));
    EXPECT_EQ(ds.state(), DataSetState::Browse);
}

TEST_F(PriorityBox, ARefusedCodeKeepsTheFocusInTheBoxAndReachesTheErrorHandler) {
    ds.fieldByName(QStringLiteral("PRI_ALER"))->onValidate = [](Field& f) {
        if (f.asString() == QStringLiteral("0"))
            throw Error(QStringLiteral("Prioridad no permitida"));
    };
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Up); // Alta = "0"
    other->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(errors, QStringList{QStringLiteral("Prioridad no permitida")});
    EXPECT_TRUE(box->hasFocus());
    EXPECT_EQ(priority(), QStringLiteral("1"));
}

TEST(CodeCombo, MoreItemsThanCodesIsAConfigurationError) {
    TDBCmbCodigoBox box;
    box.setItems({QStringLiteral("Alta"), QStringLiteral("Media")});
    box.setCodigos({QStringLiteral("0")});
    box.setCurrentIndex(1);
    EXPECT_THROW(box.LeerCodigo(), kv::Error);

    TKsCmbCodigo plain;
    plain.addItems({QStringLiteral("Empresa 1"), QStringLiteral("Empresa 2")});
    kv::setProperty(&plain, "Codigos", QStringList{QStringLiteral("1"), QStringLiteral("2")});
    plain.setCurrentIndex(1);
    EXPECT_EQ(plain.Codigos().at(plain.currentIndex()), QStringLiteral("2"));
}
