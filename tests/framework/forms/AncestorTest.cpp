// The client ancestor: remote functions through the real server's Generic, the component and
// export lists, the language start-up and the utilities.
#include "FormsFixture.h"
#include "platform/ui/Components.h"
#include "framework/notes/TKNotas.h"

#include "appserver/ServerFunctions.h"
#include "framework/forms/FormHooks.h"
#include "framework/forms/TFrmFormaProcesos.h"
#include "platform/data/ClientDataSet.h"
#include "platform/ui/PageControl.h"
#include "shell/SClientDataSet.h"
#include "shell/SDCOMConnection.h"
#include "shell/SessionStart.h"

#include <QAbstractButton>
#include <QDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

using namespace kv;
using namespace kv::test;

namespace {

// Server functions of this test, in the in-process server.
const bool functionsAdded = [] {
    // Runs once during static initialisation, so the functions are registered before the first
    // test starts.
    auto& f = server::ServerFunctions::instance();
    // Answers how many inputs it received, after an empty message.
    f.add("PruebaCuenta", [](server::FunctionContext&, const QVariantList& in, QVariantList& out) {
        // The first output is the message, the results follow it, and the return value is the code
        // that the caller receives.
        out = {QString(), int(in.size())};
        return 0;
    });
    f.add("PruebaMensaje", [](server::FunctionContext&, const QVariantList&, QVariantList& out) {
        out = {QStringLiteral("solo el mensaje")};
        return 1;
    });
    f.add("PruebaVacia", [](server::FunctionContext&, const QVariantList&, QVariantList& out) {
        out.clear();
        return 7;
    });
    f.add("PruebaEco", [](server::FunctionContext&, const QVariantList& in, QVariantList& out) {
        // Puts the inputs back behind the message, so the test can see both their order and the
        // shift by one that the client has to undo.
        out = QVariantList{QStringLiteral("ok")} + in;
        return 0;
    });
    return true;
}();

class AncestorTest : public FormsFixture {
protected:
    // Opens the session that the remote calls need; the tests that use it close it with
    // endSession.
    void login() {
        connection.setObjectName("DCOMCnction");
        const SessionStartResult r = startSession(connection);
        ASSERT_EQ(r.outcome, SessionStartResult::Outcome::Started);
    }
    SDCOMConnection connection;
};

TEST_F(AncestorTest, RemoteFunctionsOnTheServersGeneric) {
    login();
    QVariant out;
    QString error = "antes";
    // No input (or not an array): the server receives the function name alone.
    EXPECT_EQ(TFrmCliAncestro::ExecRemoteFunctionTS(connection, "PruebaCuenta", QVariant(), out, error), 0);
    EXPECT_EQ(out.toList(), QVariantList{0});
    // A single value is not a list, so it is dropped and not sent as one input: the server counts
    // 0.
    EXPECT_EQ(TFrmCliAncestro::ExecRemoteFunctionTS(connection, "PruebaCuenta", QVariant(5), out, error), 0);
    EXPECT_EQ(out.toList(), QVariantList{0});
    // Inputs travel in order, outputs come back re-indexed from 0.
    EXPECT_EQ(TFrmCliAncestro::ExecRemoteFunctionTS(connection, "PruebaEco", QVariantList{1, "dos"}, out, error), 0);
    EXPECT_EQ(error, "ok");
    EXPECT_EQ(out.toList(), (QVariantList{1, "dos"}));
    // A one-item reply: the message, and an empty array (not an empty value).
    EXPECT_EQ(TFrmCliAncestro::ExecRemoteFunctionTS(connection, "PruebaMensaje", QVariant(), out, error), 1);
    EXPECT_EQ(error, "solo el mensaje");
    // An empty value would also turn into an empty list, so the type has to be checked as well.
    EXPECT_EQ(out.typeId(), QMetaType::QVariantList);
    EXPECT_TRUE(out.toList().isEmpty());
    // An empty reply: no message, an empty array, the server's own code.
    EXPECT_EQ(TFrmCliAncestro::ExecRemoteFunctionTS(connection, "PruebaVacia", QVariant(), out, error), 7);
    // The variable still held the previous message, so the empty text shows that it was
    // overwritten.
    EXPECT_EQ(error, "");
    EXPECT_EQ(out.typeId(), QMetaType::QVariantList);
    endSession(connection);
}

TEST_F(AncestorTest, RemoteFunctionWithoutAServerAnswersOneWithTheText) {
    SDCOMConnection none; // bound to nothing: connecting fails
    none.setServerName("Ninguno.Servidor");
    // Starts with a value, to show that a failed call clears the output.
    QVariant out = 3;
    QString error;
    EXPECT_EQ(TFrmCliAncestro::ExecRemoteFunctionTS(none, "Cálculo'X", QVariant(), out, error), 1);
    // The function name is put in quotes and its own apostrophe is doubled, as in an SQL literal.
    EXPECT_TRUE(error.startsWith(QString::fromUtf8("Error al llamar la función remota 'Cálculo''X'\r\nError: ")))
        << error.toStdString();
    // The fixed text is 55 characters long, so more than 60 means that the cause of the failure
    // follows it.
    EXPECT_GT(error.size(), 60);
    EXPECT_FALSE(out.isValid());
}

TEST_F(AncestorTest, ComponentListFindsByNameAndFreesOnce) {
    TFrmFormaProcesos form;
    TKListComponents* list = TFrmCliAncestro::ListComponents();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->Count(), 2);
    // The name is trimmed and compared without regard to case.
    QObject* lang = list->ItemByName("  klngdefimorvex ");
    ASSERT_NE(lang, nullptr);
    EXPECT_EQ(lang->objectName(), "KLngDefiMorvex");
    EXPECT_TRUE(list->ItemIs("MnuParametrosDependInfo", QAction::staticMetaObject));
    EXPECT_FALSE(list->ItemIs(1, QAction::staticMetaObject));
    // The class check accepts base classes: item 1 is no QAction, but it still counts as a
    // QObject.
    EXPECT_TRUE(list->ItemIs(1, QObject::staticMetaObject));
    EXPECT_EQ(list->ItemByName("Ninguno"), nullptr);

    // One owner: an item another owner freed first is skipped when the list goes.
    TKListComponents own;
    const int a = own.Add();
    const int b = own.Add();
    auto* parent = new QObject;
    auto* child = new QObject(parent);
    // Add() has already created an object for this entry, and Set() puts the child in its place.
    // The child now belongs to both the list and its parent.
    own.Set(b, child);
    // Deletes the child too. The list must then give null for that entry, or its destructor would
    // free the same object twice.
    delete parent;
    EXPECT_EQ(own.Item(b), nullptr);
    EXPECT_NE(own.Item(a), nullptr);
}

TEST_F(AncestorTest, ExportListKeepsTheFirstRegistrationAndDropsFreedDatasets) {
    TFrmCliAncestro form;
    // Allocated on the heap so that it can be deleted below while the list still refers to it.
    auto* a = new ClientDataSet;
    a->setCommandText("  select * from a  ");
    ClientDataSet b;
    int calls = 0;
    form.ExportarConDetalle_Agregar(a, "  Primero ", [&](QObject*) { ++calls; });
    // The same dataset again: neither the new title nor the empty callback replaces the first
    // registration, so the count below is 2 and the callback is still there.
    form.ExportarConDetalle_Agregar(a, "Otro", nullptr);
    form.ExportarConDetalle_Agregar(&b, "Segundo");
    TKDatasetToExportList* list = TFrmCliAncestro::ExportList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->Count(), 2);
    EXPECT_EQ(list->Item(0).Titulo(), "Primero");
    EXPECT_EQ(list->Item(0).SQLInicial(), "select * from a");
    ASSERT_TRUE(list->Item(0).OnBeforeExport());
    list->Item(0).OnBeforeExport()(a);
    EXPECT_EQ(calls, 1);
    // The extra titles come first. They are trimmed, and blank ones are left out.
    EXPECT_EQ(list->Titulos({" ", " Cabecera "}), (QStringList{"Cabecera", "Primero", "Segundo"}));
    delete a; // freed without being removed
    EXPECT_EQ(list->Titulos({}), QStringList{"Segundo"});
    // With the freed dataset gone, the second one has moved up to the first place.
    EXPECT_EQ(list->IndexOf(&b), 0);
    form.ExportarConDetalle_Eliminar(&b);
    EXPECT_EQ(list->Count(), 0);
}

// One call of CopyFromTo: the text, the start and end marks, whether the marks stay in the result,
// and the result. BOF and EOF stand for the two ends of the text, so \"clave=valor;\" from BOF to
// \"=\" gives \"clave\". A missing end mark gives an empty result, whereas a missing start mark
// makes the copy begin at the first character.
struct CopyCase {
    const char* name;
    const char* s;
    const char* a;
    const char* b;
    bool include;
    const char* expected;
};
class CopyFromToTest : public ::testing::TestWithParam<CopyCase> {};
TEST_P(CopyFromToTest, Cuts) {
    const CopyCase& c = GetParam();
    TFrmCliAncestro form;
    EXPECT_EQ(form.CopyFromTo(c.s, c.a, c.b, c.include), QString::fromUtf8(c.expected));
}
INSTANTIATE_TEST_SUITE_P(
    Cases, CopyFromToTest,
    ::testing::Values(CopyCase{"WholeText", "abc", "BOF", "EOF", false, "abc"},
                      CopyCase{"WholeTextIncluded", "abc", "BOF", "EOF", true, "abc"},
                      CopyCase{"Between", "[x]", "[", "]", false, "x"},
                      CopyCase{"BetweenIncluded", "[x]", "[", "]", true, "[x]"},
                      CopyCase{"FromStart", "clave=valor;", "BOF", "=", false, "clave"},
                      CopyCase{"ToEnd", "clave=valor", "=", "EOF", false, "valor"},
                      CopyCase{"MissingEnd", "abc[x", "[", "]", false, ""},
                      CopyCase{"MissingStartCountsFromOne", "abc]", "[", "]", true, "abc]"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AncestorUtilities, ValOfVarArrayTakesUsableElementsOrTheDefault) {
    // The second element is an invalid QVariant and the third is a valid one that holds null; both
    // have to count as empty.
    const QVariantList list{1, QVariant(), QVariant::fromValue(nullptr), "x"};
    EXPECT_EQ(TFrmCliAncestro::ValOfVarArray(list, 0), 1);
    EXPECT_EQ(TFrmCliAncestro::ValOfVarArray(list, 3, 9), "x");
    EXPECT_EQ(TFrmCliAncestro::ValOfVarArray(list, 1, 9), 9);  // empty element
    EXPECT_EQ(TFrmCliAncestro::ValOfVarArray(list, 2, 9), 9);  // Null element
    EXPECT_EQ(TFrmCliAncestro::ValOfVarArray(list, 4, 9), 9);  // past the end
    EXPECT_EQ(TFrmCliAncestro::ValOfVarArray(5, 0, 9), 9);     // not an array
    EXPECT_TRUE(TFrmCliAncestro::ValOfVarArray(list, 4).isNull());
    EXPECT_TRUE(TFrmCliAncestro::ValOfVarArray(list, 4, QVariant()).isNull()); // an empty default is no default
}

TEST(AncestorUtilities, CentringAndRecursiveEnabling) {
    QWidget parent;
    parent.resize(301, 201);
    QWidget* child = new QWidget(&parent);
    child->setGeometry(5, 7, 100, 51);
    TFrmCliAncestro::CenterControl(child, &parent, false);
    // Half of 301 is 150 and half of the child's 100 is 50, so x becomes 100. The last argument is
    // false, so y keeps its 7; with true it becomes 100 - 25 = 75.
    EXPECT_EQ(child->pos(), QPoint(150 - 50, 7));
    TFrmCliAncestro::CenterControl(child, &parent, true);
    EXPECT_EQ(child->pos(), QPoint(100, 100 - 25));

    // This field is a grandchild of the widget passed in, so its new colour shows that the call
    // goes down more than one level.
    auto* edit = new QLineEdit(child);
    TFrmCliAncestro::PropagateEnable(&parent, false, Qt::white, Qt::gray);
    EXPECT_FALSE(edit->isEnabled());
    EXPECT_FALSE(child->isEnabled());
    EXPECT_EQ(kv::property(edit, "Color").value<QColor>(), QColor(Qt::gray));
    TFrmCliAncestro::PropagateEnable(&parent, true, QColor(), QColor());
    EXPECT_TRUE(edit->isEnabled());
    EXPECT_EQ(kv::property(edit, "Color").value<QColor>(), QColor(Qt::gray)); // no colour: left as it was
}

TEST(AncestorUtilities, PageControlTabs) {
    PageControl pc;
    pc.addPage("A", "A");
    pc.addPage("B", "B");
    pc.addPage("C", "C");
    // The third argument shows or hides tabs and the fourth extends that to all pages. This call
    // leaves no tab visible, and the next one brings back only one. A page can be active while its
    // tab is hidden.
    TFrmCliAncestro::SetPageControlTab(&pc, 2, false, true);
    EXPECT_EQ(pc.activePageIndex(), 2);
    EXPECT_TRUE(pc.visiblePages().isEmpty());
    TFrmCliAncestro::SetPageControlTab(&pc, 9, true, false); // out of range: the active page stays
    EXPECT_EQ(pc.activePageIndex(), 2);
    EXPECT_EQ(pc.visiblePages().size(), 1);
}

TEST_F(AncestorTest, OptionDialogReturnsTheChosenIndexOrMinusOne) {
    TFrmCliAncestro form;
    QStringList seen;
    // Starts as true and is cleared only inside the function below, so the later check also proves
    // that the dialog was really opened.
    bool anyChecked = true;
    dialogs.answerExec([&](QDialog& d) {
        // The dialog is read before the click, because the click ends it.
        seen << d.objectName() << d.windowTitle() << d.findChild<QGroupBox*>("rdgTipSele")->title();
        anyChecked = false;
        for (auto* r : d.findChildren<QRadioButton*>()) anyChecked = anyChecked || r->isChecked();
        d.findChild<QPushButton*>("btnOk")->click();
        return int(d.result());
    });
    // The default index equal to the number of options selects nothing: OK returns -1.
    EXPECT_EQ(form.InputOptionSelect("  Tipo ", {" Uno ", "Dos"}, 2), -1);
    // The caption comes back trimmed, and the group box gets this standard title when the call
    // names none.
    EXPECT_EQ(seen, (QStringList{"dlgInputSelect", "Tipo", QString::fromUtf8("Seleccione una opción")}));
    EXPECT_FALSE(anyChecked);

    dialogs.answerExec([&](QDialog& d) {
        d.findChild<QPushButton*>("btnOk")->click();
        return int(d.result());
    });
    // Option 1 is preselected, so pressing OK without touching anything returns it.
    EXPECT_EQ(form.InputOptionSelect("Tipo", {"Uno", "Dos"}, 1, "Grupo"), 1);
    dialogs.answerExec([&](QDialog& d) {
        d.findChild<QPushButton*>("btnCancel")->click();
        return int(d.result());
    });
    // Cancelling returns -1 although option 1 was preselected.
    EXPECT_EQ(form.InputOptionSelect("Tipo", {"Uno", "Dos"}, 1), -1);
    EXPECT_EQ(form.InputOptionSelect("Tipo", {"Uno"}, 0), -1); // closed by the window's close box
}

TEST_F(AncestorTest, LanguageStartUpAsksTheServiceOnlyWithALanguageAndAnAddress) {
    login();
    int calls = 0;
    QString askedUrl, askedProgram;
    int askedLanguage = 0;
    // Takes the place of the service call: it keeps what was asked and answers with a fixed text
    // and the code 0.
    languageHook().especificacion = [&](const QString& url, int language, const QString& program, QString& json) {
        ++calls;
        askedUrl = url;
        askedLanguage = language;
        askedProgram = program;
        json = R"({"lang":2})";
        return 0;
    };
    TFrmFormaProcesos form;
    SClientDataSet cds;
    cds.setProviderName("DtsPTemporal");
    cds.setRemoteServer(&connection);

    // Language 0: no call.
    form.InicLanguage(&cds, "ana", "KVelorim");
    EXPECT_EQ(calls, 0);
    sql("UPDATE GN_USUAR SET COD_LANG = 2 WHERE COD_USUA = 'ANA'");
    form.InicLanguage(&cds, "ana", "KVelorim"); // no service address: no call
    EXPECT_EQ(calls, 0);
    // This row has a blank address and must not be used. The next one has the type in lower case
    // and blanks around the address, yet it is the one expected below, trimmed.
    sql("INSERT INTO GN_WEBSE (ACT_USUA, ACT_HORA, ACT_ESTA, TIP_SERV, WES_URLU) "
        "VALUES ('ADMIN', '2024-01-01 00:00:00', 'A', 'EML', '   ')");
    sql("INSERT INTO GN_WEBSE (ACT_USUA, ACT_HORA, ACT_ESTA, TIP_SERV, WES_URLU) "
        "VALUES ('ADMIN', '2024-01-01 00:00:00', 'A', 'eml', ' http://127.0.0.1:9/lang ')");
    // The lower-case user code finds the upper-cased row.
    form.InicLanguage(&cds, "ana", "KVelorim");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(askedUrl, "http://127.0.0.1:9/lang");
    EXPECT_EQ(askedLanguage, 2);
    EXPECT_EQ(askedProgram, "KVelorim");
    // The answer of the service ends up, unchanged, in a property of the form's language
    // component.
    EXPECT_EQ(form.languageComponent()->property("JsonText").toString(), R"({"lang":2})");
    // The hook is global and refers to local variables of this test, so it has to be cleared
    // before they go out of scope.
    languageHook() = LanguageHook{};
    endSession(connection);
}

} // namespace
