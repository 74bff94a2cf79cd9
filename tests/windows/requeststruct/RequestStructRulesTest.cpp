// The request structure window's rules, case by case: its components as the translator
// finds them, which navigator buttons rebuild the body, what closing keeps in the log, what
// the response page shows for each outcome, and the reuse of earlier array rows.

#include "tests/windows/requeststruct/RequestStructFixture.h"

#include "windows/ResponseView.h"

#include "platform/ui/Components.h"
#include "shell/SDataSource.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

using namespace kv;
using namespace kv::test;

namespace {

// Checks the request structure window through tables of cases plus a few single tests, comparing
// the window with the loopback API's request count and the log rows in the database. A test
// changes the stored endpoint first if it needs to, calls open() to prepare a transaction and
// build the window, and then acts inside run(), which shows the window modally and closes it when
// the steps return. What closing leaves behind is read after run(), by the transaction identifier
// taken while the window was still in use. The parameterized suites derive from this class, so
// they share its setup and differ only in their case record.
class RequestStructRules : public ::testing::Test, public RequestStructFixture {
protected:
    // The stored endpoint has one header and four items. The last two, codigo and valor, carry 3
    // as their last argument, the number of lineas, so the element grid has two rows (nombre and
    // lineas) and each array row of lineas has two fields.
    void SetUp() override { setUpWindow(); }
    // The handler set by the setup captures this fixture and the date format is process-wide, so
    // both have to be put back before the next test builds its own fixture.
    void TearDown() override { tearDownWindow(); }
};

// The kind is matched with QObject::inherits, which compares names as the meta-object reports
// them. Types in the kv namespace therefore need their prefix here, and a derived class also
// matches.
struct Named {
    const char* name;
    const char* kind;    // class the component is (or derives from)
    const char* caption; // nullptr: none checked
};

// A text as a memo shows it (line breaks as "\n").
QString shown(QString text) {
    // QPlainTextEdit returns "\n" for each line end, so a built body holding "\r\n" would never
    // equal the memo's text without this step. The argument is taken by value, which leaves the
    // caller's string as it was.
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// Names are spelled exactly as the window's objects carry them, odd ones such as DBGridHeders
// included, since the lookup is by name. A component renamed in the window has to be renamed here
// too.
const Named kComponents[] = {
    {"Label1", "QLabel", "Endpoint"},
    {"DBECOD_ENDP", "kv::DBEdit", nullptr},
    {"Label2", "QLabel", "Nombre Endpoint"},
    {"DBENMB_ENDP", "kv::DBEdit", nullptr},
    {"Label3", "QLabel", "URL"},
    {"DBEURL_ENDP", "kv::DBEdit", nullptr},
    {"Label4", "QLabel", "Recurso"},
    {"DBERES_ENDP", "kv::DBEdit", nullptr},
    {"Label5", "QLabel", "Transaccion"},
    {"DBEIDE_TRAN", "kv::DBEdit", nullptr},
    {"PageControlData", "kv::PageControl", nullptr},
    {"TbShtHeaders", "kv::TabSheet", "Encabezados"},
    {"TbShElements", "kv::TabSheet", "Elementos"},
    {"TabShtRequestParametros", "kv::TabSheet", "Solicitud"},
    {"TbShtJSON", "kv::TabSheet", "JSON"},
    {"TbShtResponse", "kv::TabSheet", "Respuesta"},
    {"DBGridHeders", "kv::DBGrid", nullptr},
    {"KNvgdrHeader", "TKNavegador", nullptr},
    {"DBGridElements", "kv::DBGrid", nullptr},
    {"KNvgdrElements", "TKNavegador", nullptr},
    {"SpdBttnTransaction", "kv::SpeedButton", nullptr},
    {"SpdBttnRefrescar", "kv::SpeedButton", nullptr},
    {"DBGrid1", "kv::DBGrid", nullptr},
    {"KNavegador1", "TKNavegador", nullptr},
    {"MemoJSON", "QPlainTextEdit", nullptr},
    {"SpdBttnCrearConsumoAPI", "kv::SpeedButton", "Consumir API"},
    {"SpdBttnCancelar", "kv::SpeedButton", "Cancelar"},
    {"MemoCopy", "QPlainTextEdit", nullptr},
    {"SpdBttnLoadJSON", "kv::SpeedButton", "Consumir API"},
    {"SpdBttnCancelaJSON", "kv::SpeedButton", "Cancelar"},
    {"SpdBttnRefreshJSON", "kv::SpeedButton", nullptr},
    {"MemoJSONResponse", "QPlainTextEdit", nullptr},
    {"SDataSource1", "SDataSource", nullptr},
};

} // namespace

// Every component the window names, found by name among the window's own components (as the
// translation walks them), of its kind and caption; and laid out so that nothing is cut off.
TEST_F(RequestStructRules, ComponentsAreFoundByNameAndNothingIsCutOff) {
    auto w = open(false);
    EXPECT_EQ(caption(w.get()), QStringLiteral("Request Endpoint"));
    for (const Named& c : kComponents) {
        // The lookup goes through the object name and not the member pointer, so a component that
        // exists but lost its name is caught. The assertion stops the test because the pointer is
        // dereferenced right after.
        QObject* found = findComponent(w.get(), QLatin1String(c.name));
        ASSERT_NE(found, nullptr) << c.name;
        EXPECT_TRUE(found->inherits(c.kind)) << c.name << " is " << found->metaObject()->className();
        if (c.caption) {
            EXPECT_EQ(caption(found), QString::fromUtf8(c.caption)) << c.name;
        }
    }
    // Nothing has been sent yet, so both refresh buttons start disabled; a send is what arms them.
    EXPECT_EQ(dataSetOf(w->SDataSource1), nullptr);
    EXPECT_FALSE(w->SpdBttnRefrescar->isEnabled());
    EXPECT_FALSE(w->SpdBttnRefreshJSON->isEnabled());

    run(*w, [&] {
        // Geometry is read while the window is on screen, because Qt may put off laying out
        // widgets until they are shown.
        EXPECT_EQ(w->size(), QSize(711, 441));
        EXPECT_EQ(w->PageControlData->geometry(), QRect(22, 54, 658, 375));
        // The captions and fields above the pages inside the window, none over another, each
        // value shown from its start; the transaction's identifier whole.
        const QList<QWidget*> header{w->Label1, w->DBECOD_ENDP, w->Label2, w->DBENMB_ENDP,
                                     w->Label3, w->DBEURL_ENDP, w->Label4, w->DBERES_ENDP,
                                     w->Label5, w->DBEIDE_TRAN};
        // The strip is 54 pixels high and the page control starts at y = 54, so staying inside it
        // also keeps a field off the pages. The inner loop stops before i, which compares each
        // pair once: ten widgets give 45 pairs.
        for (qsizetype i = 0; i < header.size(); ++i) {
            const QRect g = header[i]->geometry();
            EXPECT_TRUE(QRect(0, 0, 711, 54).contains(g)) << qPrintable(header[i]->objectName());
            EXPECT_GE(g.width(), header[i]->minimumSizeHint().width()) << qPrintable(header[i]->objectName());
            for (qsizetype j = 0; j < i; ++j)
                EXPECT_FALSE(g.intersects(header[j]->geometry())) << qPrintable(
                    header[i]->objectName() + QLatin1String(" over ") + header[j]->objectName());
        }
        for (DBEdit* e : {w->DBECOD_ENDP, w->DBENMB_ENDP, w->DBEURL_ENDP, w->DBERES_ENDP, w->DBEIDE_TRAN})
            EXPECT_EQ(e->cursorPosition(), 0) << qPrintable(e->objectName());
        const QString ide = w->DBEIDE_TRAN->text();
        // The length is asserted first because an empty identifier would pass the width check
        // below without showing anything.
        ASSERT_EQ(ide.size(), 36);
        // The 8 pixels are kept back because a line edit's frame and inner margins take part of
        // its width; text as wide as the whole widget would be cut.
        EXPECT_LE(w->DBEIDE_TRAN->fontMetrics().horizontalAdvance(ide), w->DBEIDE_TRAN->width() - 8);
        for (QLabel* l : {w->Label1, w->Label2, w->Label3, w->Label4, w->Label5})
            EXPECT_GE(l->width(), l->sizeHint().width()) << qPrintable(l->objectName()); // caption whole
        // Every control of every page lies inside its page.
        for (TabSheet* page :
             {w->TbShtHeaders, w->TbShElements, w->TabShtRequestParametros, w->TbShtJSON, w->TbShtResponse}) {
            // Each page is made current before it is measured, since a hidden page may still hold
            // its old layout. Processing events lets the pending resize and layout work finish.
            w->PageControlData->setActivePage(page);
            QApplication::processEvents();
            // Only direct children are taken because geometry() is relative to the parent. A
            // deeper widget's rectangle is in another coordinate system and could not be compared
            // with the page's.
            for (QWidget* c : page->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
                EXPECT_TRUE(page->rect().contains(c->geometry()))
                    << qPrintable(page->objectName() + QLatin1Char('/') + c->objectName());
        }
        // The response view fills its page; the response text takes the page's whole width.
        EXPECT_EQ(w->VistaRespuesta->geometry(), w->TbShtResponse->rect());
        EXPECT_EQ(w->MemoJSONResponse->width(), w->TbShtResponse->width());
    });
}

// ---- which navigator buttons rebuild the body

namespace {

enum class Nav { Headers, Elements, Array };
// The state of the data just before the click. Post and Cancel need a pending change, and deleting
// needs a row, so each button gets a state in which it is enabled.
enum class Before { Nothing, EditValue, InsertRow, HaveRow };

// The name becomes the suffix of the test's name, so it must be unique within the suite and use
// only letters, digits and underscores.
struct NavCase {
    const char* name;
    Nav nav;
    Before before;
    NavigateBtn button;
    bool rebuilds;
};

class NavigatorRebuild : public RequestStructRules, public ::testing::WithParamInterface<NavCase> {};

} // namespace

TEST_P(NavigatorRebuild, OnlyTheElementPageNavigatorsRebuildAndNotOnInsertOrEdit) {
    const NavCase& c = GetParam();
    auto w = open(false);
    run(*w, [&] {
        w->PageControlData->setActivePage(w->TbShElements);
        // The array rows belong to lineas, so its cases start there. The other cases start on
        // nombre, the first of the two elements, which leaves Next and Last somewhere to go.
        env.goToElement(c.nav == Nav::Array ? QStringLiteral("lineas") : QStringLiteral("nombre"));
        ClientDataSet& elements = *env.dtm->SClntGnDrapiElements;
        ClientDataSet& rows = *env.dtm->ClntExtendedData;
        switch (c.before) {
        case Before::Nothing:
            break;
        // The value is changed through the data set and left unposted, so the click on Post or
        // Cancel is what ends the edit.
        case Before::EditValue:
            elements.edit();
            elements.fieldByName(QStringLiteral("VAL_ITEM"))->setAsString(QStringLiteral("Carla"));
            break;
        // The appended row also stays unposted: Post has to bring it into the body, and Cancel has
        // to rebuild the body without it.
        case Before::InsertRow:
            rows.append();
            rows.field(0)->setAsString(QStringLiteral("B1"));
            rows.field(1)->setAsString(QStringLiteral("20"));
            break;
        case Before::HaveRow:
            env.addRow({QStringLiteral("B1"), QStringLiteral("20")});
            break;
        }
        TKNavegador* nav = c.nav == Nav::Headers    ? w->KNvgdrHeader
                           : c.nav == Nav::Elements ? w->KNvgdrElements
                                                    : w->KNavegador1;
        // The marker is written after the case's data is set up, so a rebuild caused by that setup
        // is overwritten and only the click can replace the text.
        const QString marker = QStringLiteral("sin reconstruir");
        w->MemoJSON->setPlainText(marker);
        // click() does nothing on a disabled button. Without this check a case that expects no
        // rebuild would pass merely because its button was disabled.
        ASSERT_TRUE(nav->button(c.button)->isEnabled());
        nav->button(c.button)->click(); // a delete is confirmed by the scripted dialogs' Yes
        // The expected body is built after the click, so it reflects the posted, cancelled or
        // deleted state. For ElementsPost that is the body with "Carla" as the value of nombre.
        if (c.rebuilds) {
            EXPECT_EQ(w->MemoJSON->toPlainText(), shown(env.dtm->BuildJsonRequest()));
        } else {
            EXPECT_EQ(w->MemoJSON->toPlainText(), marker);
        }
    });
    // Exceptions that reach the application's handler are collected in this list and do not fail
    // the test by themselves, so the list has to be checked.
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
}

// Insert and Edit only begin a change, so they expect the marker to stay; the moves, Post, Cancel
// and Delete expect a new body. HeadersLast is the counter-example for a button that does rebuild
// on the other navigators.
INSTANTIATE_TEST_SUITE_P(
    Buttons, NavigatorRebuild,
    ::testing::Values(NavCase{"ElementsNext", Nav::Elements, Before::Nothing, NavigateBtn::Next, true},
                      NavCase{"ElementsLast", Nav::Elements, Before::Nothing, NavigateBtn::Last, true},
                      NavCase{"ElementsEdit", Nav::Elements, Before::Nothing, NavigateBtn::Edit, false},
                      NavCase{"ElementsPost", Nav::Elements, Before::EditValue, NavigateBtn::Post, true},
                      NavCase{"ElementsCancel", Nav::Elements, Before::EditValue, NavigateBtn::Cancel, true},
                      NavCase{"ArrayInsert", Nav::Array, Before::Nothing, NavigateBtn::Insert, false},
                      NavCase{"ArrayEdit", Nav::Array, Before::HaveRow, NavigateBtn::Edit, false},
                      NavCase{"ArrayPost", Nav::Array, Before::InsertRow, NavigateBtn::Post, true},
                      NavCase{"ArrayCancel", Nav::Array, Before::InsertRow, NavigateBtn::Cancel, true},
                      NavCase{"ArrayDelete", Nav::Array, Before::HaveRow, NavigateBtn::Delete, true},
                      NavCase{"ArrayFirst", Nav::Array, Before::HaveRow, NavigateBtn::First, true},
                      NavCase{"HeadersLast", Nav::Headers, Before::Nothing, NavigateBtn::Last, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- what closing keeps in the log

namespace {

enum class Closer { CancelButton, CloseBox };

// In the table, refresh is set only together with send, because the refresh button is disabled
// until a request has gone out and its click would do nothing.
struct CloseCase {
    const char* name;
    bool json;
    bool send;
    bool refresh;
    Closer closer;
};

class ClosingRule : public RequestStructRules, public ::testing::WithParamInterface<CloseCase> {};

} // namespace

TEST_P(ClosingRule, ASentRequestStaysAndAnUnsentOneIsDeleted) {
    const CloseCase& c = GetParam();
    auto w = open(c.json);
    // The identifier is kept now because a refresh replaces the current one, and the first
    // transaction's rows are looked up after the window is closed.
    const QString first = env.dtm->IdeTran();
    QString fresh;
    SpeedButton* send = c.json ? w->SpdBttnLoadJSON : w->SpdBttnCrearConsumoAPI;
    SpeedButton* refresh = c.json ? w->SpdBttnRefreshJSON : w->SpdBttnRefrescar;
    run(*w, [&] {
        // The JSON send ignores an empty memo, so text is needed for the send cases to reach the
        // API.
        if (c.json) w->MemoCopy->setPlainText(QStringLiteral("{\"id\":1}"));
        if (c.send) send->click();
        if (c.refresh) {
            refresh->click();
            fresh = env.dtm->IdeTran();
            EXPECT_NE(fresh, first);
            // A refresh puts the buttons back as they were at opening: one more send is allowed,
            // and there is nothing to refresh until it happens.
            EXPECT_TRUE(send->isEnabled());
            EXPECT_FALSE(refresh->isEnabled());
            EXPECT_EQ(w->DBEIDE_TRAN->text(), fresh);
            EXPECT_EQ(w->DBGridHeders->model()->rowCount(), 1); // fresh request headers
            if (c.json) { // the text stays
                EXPECT_EQ(w->MemoCopy->toPlainText(), QStringLiteral("{\"id\":1}"));
            }
        }
        if (c.closer == Closer::CancelButton)
            (c.json ? w->SpdBttnCancelaJSON : w->SpdBttnCancelar)->click();
        else
            w->close();
        // This is checked inside the steps because run() closes the window afterwards in any case.
        // Here only the chosen closer can have hidden it.
        EXPECT_FALSE(w->isVisible());
    });
    // The refresh does not send by itself, so the count stays 1 in the cases that send and then
    // refresh.
    EXPECT_EQ(api.requestCount(), c.send ? 1 : 0);
    if (c.send) {
        EXPECT_EQ(env.transactionRow(first).value(0), QVariant(0)); // kept, with its result
        EXPECT_GT(env.requestRowCount(first), 0);                   // and its request rows
    } else {
        // Closing an unsent window has to remove both the transaction row and its request rows;
        // checking one alone would miss leftovers of the other.
        EXPECT_TRUE(env.transactionRow(first).isEmpty());
        EXPECT_EQ(env.requestRowCount(first), 0);
    }
    // The rule applies to each transaction on its own. In JsonSentRefreshedByCancelaJSON the first
    // one was sent and stays, while the fresh one was never sent and goes, although both belong to
    // the same window.
    if (c.refresh) {
        EXPECT_TRUE(env.transactionRow(fresh).isEmpty());
        EXPECT_EQ(env.requestRowCount(fresh), 0);
    }
    EXPECT_FALSE(env.dtm->SClntGnDrapiElements->active());
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Closing, ClosingRule,
    ::testing::Values(CloseCase{"ParametersUnsentByCancelar", false, false, false, Closer::CancelButton},
                      CloseCase{"ParametersUnsentByCloseBox", false, false, false, Closer::CloseBox},
                      CloseCase{"ParametersSentByCancelar", false, true, false, Closer::CancelButton},
                      CloseCase{"ParametersSentRefreshedByCloseBox", false, true, true, Closer::CloseBox},
                      CloseCase{"JsonUnsentByCancelaJSON", true, false, false, Closer::CancelButton},
                      CloseCase{"JsonSentByCloseBox", true, true, false, Closer::CloseBox},
                      CloseCase{"JsonSentRefreshedByCancelaJSON", true, true, true, Closer::CancelButton}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the response page for each outcome

namespace {

// Three ways a call can end: a good status, an error status with a body, and no answer at all. The
// last two are recorded alike, as -1, but the number of requests the API sees differs.
enum class Outcome { Success, ErrorStatus, Unreachable };

struct ResponseCase {
    const char* name;
    bool json;
    Outcome outcome;
};

class ResponsePage : public RequestStructRules, public ::testing::WithParamInterface<ResponseCase> {};

} // namespace

TEST_P(ResponsePage, ShowsWhatTheCallReturnedAndTheButtonsTurnInEveryCase) {
    const ResponseCase& c = GetParam();
    // The endpoint is changed before open(), so the transaction is prepared from the changed row.
    if (c.outcome == Outcome::ErrorStatus) {
        // The failure is permanent, so the retry gets a 500 as well and the shown text is the same
        // whichever attempt it came from.
        api.alwaysFail("/v1/falla", 500, "sin servicio");
        env.exec(QStringLiteral("Update GN_CIAPI set RES_ENDP = 'v1/falla' where COD_ENDP = 10"));
    } else if (c.outcome == Outcome::Unreachable) {
        // This relies on nothing listening on loopback port 9, so the connection fails and the
        // test API never sees the call.
        env.exec(QStringLiteral("Update GN_CIAPI set URL_ENDP = 'http://127.0.0.1:9' where COD_ENDP = 10"));
    }
    auto w = open(c.json);
    const QString ide = env.dtm->IdeTran();
    run(*w, [&] {
        w->MemoJSONResponse->setPlainText(QStringLiteral("respuesta anterior")); // cleared by the send
        if (c.json) {
            w->MemoCopy->setPlainText(QStringLiteral("{\"id\":1}"));
            w->SpdBttnLoadJSON->click();
        } else {
            w->SpdBttnCrearConsumoAPI->click();
        }
        // This local hides the shown() helper for the rest of the lambda, which is why the line
        // breaks are converted by hand in the last comparison.
        const QString shown = w->MemoJSONResponse->toPlainText();
        switch (c.outcome) {
        case Outcome::Success:
            EXPECT_EQ(shown, QStringLiteral("HTTP/1.1 200 OK\n{\"ok\":true}"));
            EXPECT_EQ(api.requestCount(), 1);
            break;
        case Outcome::ErrorStatus:
            EXPECT_EQ(shown, QStringLiteral("HTTP/1.1 500 Internal Server Error\nsin servicio"));
            EXPECT_EQ(api.requestCount(), 2); // one retry after an error status
            break;
        // The wording of a connection error is not fixed here, so the test only asks for some text
        // and for the earlier response to be gone.
        case Outcome::Unreachable:
            EXPECT_FALSE(shown.isEmpty());
            EXPECT_FALSE(shown.contains(QStringLiteral("respuesta anterior")));
            break;
        }
        // The buttons turn the same way for all three outcomes: a failed call also uses up its
        // transaction, and a refresh is needed before sending again.
        EXPECT_FALSE((c.json ? w->SpdBttnLoadJSON : w->SpdBttnCrearConsumoAPI)->isEnabled());
        EXPECT_TRUE((c.json ? w->SpdBttnRefreshJSON : w->SpdBttnRefrescar)->isEnabled());
        // The transaction row records the same text (with the module's line breaks).
        const QVariantList row = env.transactionRow(ide);
        // The row holds the result code and the response text. The size is asserted because
        // value() on a missing index gives an invalid QVariant, which would convert to 0 and look
        // like success.
        ASSERT_EQ(row.size(), 2);
        EXPECT_EQ(row.value(0).toInt(), c.outcome == Outcome::Success ? 0 : -1);
        EXPECT_EQ(row.value(1).toString().replace(QStringLiteral("\r\n"), QStringLiteral("\n")), shown);
    });
    EXPECT_FALSE(env.transactionRow(ide).isEmpty()); // a sent call stays, whatever its outcome
}

INSTANTIATE_TEST_SUITE_P(Outcomes, ResponsePage,
                         ::testing::Values(ResponseCase{"ParametersSuccess", false, Outcome::Success},
                                           ResponseCase{"ParametersErrorStatus", false, Outcome::ErrorStatus},
                                           ResponseCase{"ParametersUnreachable", false, Outcome::Unreachable},
                                           ResponseCase{"JsonSuccess", true, Outcome::Success},
                                           ResponseCase{"JsonErrorStatus", true, Outcome::ErrorStatus},
                                           ResponseCase{"JsonUnreachable", true, Outcome::Unreachable}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the array button on an array element

TEST_F(RequestStructRules, TheArrayButtonBringsBackTheRowsOfTheLastSentCall) {
    {
        // The first window is sent, closed and destroyed in its own scope, so the second one can
        // get the rows only from the stored call.
        auto w = open(false);
        run(*w, [&] {
            // The element is chosen before rows are added, because array rows belong to the
            // current element.
            env.goToElement(QStringLiteral("lineas"));
            env.addRow({QStringLiteral("C1"), QStringLiteral("30")});
            env.addRow({QStringLiteral("C2"), QStringLiteral("40")});
            w->SpdBttnCrearConsumoAPI->click();
        });
    }
    auto w = open(false);
    run(*w, [&] {
        env.goToElement(QStringLiteral("lineas"));
        // The new transaction starts with no array rows, which shows that the two found after the
        // click were brought back by the button.
        EXPECT_EQ(env.dtm->ClntExtendedData->recordCount(), 0);
        w->SpdBttnTransaction->click();
        EXPECT_TRUE(dlg.messages().isEmpty());
        EXPECT_EQ(w->DBGrid1->model()->rowCount(), 2);
        // Row index 1 is the second row, so finding C2 there shows that the rows return in the
        // order they were entered.
        EXPECT_EQ(w->DBGrid1->model()->index(1, 0).data().toString(), QStringLiteral("C2"));
        const QString body = w->MemoJSON->toPlainText();
        // One value is taken from each row, C1 from the first and 40 from the second, so a body
        // holding only one of them fails.
        EXPECT_TRUE(body.contains(QStringLiteral("\"codigo\":\"C1\""))) << body.toStdString();
        EXPECT_TRUE(body.contains(QStringLiteral("\"valor\":\"40\""))) << body.toStdString();
        EXPECT_EQ(body, shown(env.dtm->BuildJsonRequest()));
    });
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
}

// ---- a send whose request cannot be stored

namespace {

class StoreRefused : public RequestStructRules, public ::testing::WithParamInterface<bool> {
protected:
    // The database refuses every new request row from now on.
    void refuseRequestRows() {
        // A separate named connection is used so that the default connection is left alone. The
        // trigger is part of the database schema, so it stays in force for other connections after
        // this one closes.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("kv-refuse"));
        db.setDatabaseName(env.dbPath);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        // RAISE(ABORT) makes the INSERT that fired the trigger fail with this message and undoes
        // that statement's changes. Updates and deletes on the table still work.
        ASSERT_TRUE(q.exec(QStringLiteral("CREATE TRIGGER kv_refuse BEFORE INSERT ON GN_DRAPI "
                                          "BEGIN SELECT RAISE(ABORT, 'filas rechazadas'); END")))
            << q.lastError().text().toStdString();
        // The query is finished before the connection closes, so no statement is left active on
        // it.
        q.finish();
        db.close();
    }
    // The connection is removed here and not in the helper, since Qt wants no QSqlDatabase or
    // QSqlQuery object still using it; the helper's locals are gone by now.
    void TearDown() override {
        QSqlDatabase::removeDatabase(QStringLiteral("kv-refuse"));
        RequestStructRules::TearDown();
    }
};

} // namespace

TEST_P(StoreRefused, TheErrorReachesTheHandlerNothingIsSentAndTheButtonsFollowTheirMode) {
    const bool json = GetParam();
    auto w = open(json);
    // The trigger comes after open(), so preparing the transaction is unaffected and only rows
    // written from here on are refused.
    refuseRequestRows();
    run(*w, [&] {
        w->MemoJSONResponse->setPlainText(QStringLiteral("sin cambios"));
        if (json) {
            w->MemoCopy->setPlainText(QStringLiteral("{\"id\":1}"));
            w->SpdBttnLoadJSON->click();
        } else {
            w->SpdBttnCrearConsumoAPI->click();
        }
        EXPECT_FALSE(errors.isEmpty());
        // A count of 0 shows that the request rows are stored before the call is made: when
        // storing fails, nothing reaches the API.
        EXPECT_EQ(api.requestCount(), 0);
        // The JSON send turns its buttons before the call, the parameter send after it.
        EXPECT_EQ((json ? w->SpdBttnLoadJSON : w->SpdBttnCrearConsumoAPI)->isEnabled(), !json);
        // After the failure the parameter send can be clicked again at once, while JSON mode first
        // needs a refresh, because its buttons had already turned.
        EXPECT_EQ((json ? w->SpdBttnRefreshJSON : w->SpdBttnRefrescar)->isEnabled(), json);
        EXPECT_TRUE(w->isVisible()); // the window stays open
    });
}

INSTANTIATE_TEST_SUITE_P(Modes, StoreRefused, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Json" : "Parameters"); });

// ---- a window the user makes larger

TEST_F(RequestStructRules, TheWindowOpensAtItsSizeAndItsGridsAndMemosGrowWhenResized) {
    const QString url = QStringLiteral("https://nomina-central.servicios-corporativos.example/api/integraciones/v2");
    const QString name = QStringLiteral("Alta de empleados con sus líneas de conceptos de nómina");
    // The address and name are made long on purpose, so that the tool tip rule for cut-off text
    // has something to act on. The values are bound in the order of the placeholders.
    env.exec(QStringLiteral("Update GN_CIAPI set URL_ENDP = :U , NMB_ENDP = :N where COD_ENDP = 10"), {url, name});
    auto w = open(false);
    run(*w, [&] {
        EXPECT_EQ(w->size(), QSize(711, 441)); // the designed size at open
        const QList<QWidget*> growing{w->DBGridHeders, w->DBGridElements, w->DBGrid1, w->MemoJSON,
                                      w->MemoJSONResponse, w->PageControlData};
        // Sizes are kept in the same order as the widgets, and the loop after the resize pairs
        // them by index.
        QList<QSize> before;
        for (QWidget* g : growing) before << g->size();
        w->resize(1200, 800);
        QApplication::processEvents();
        // Each page is made current so that its layout takes the new size before the growth is
        // measured. The JSON page is left out because parameters mode does not show it.
        for (TabSheet* page : {w->TbShtHeaders, w->TbShElements, w->TabShtRequestParametros, w->TbShtResponse}) {
            w->PageControlData->setActivePage(page);
            QApplication::processEvents();
            for (QWidget* c : page->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
                EXPECT_TRUE(page->rect().contains(c->geometry()))
                    << qPrintable(page->objectName() + QLatin1Char('/') + c->objectName());
        }
        for (qsizetype i = 0; i < growing.size(); ++i) {
            // The window gains 489 pixels in width and 359 in height. The bounds of 300 and 100
            // are lower because widgets on one page may share the gain, as the two grids on the
            // elements page do with the height.
            EXPECT_GT(growing[i]->width(), before[i].width() + 300) << qPrintable(growing[i]->objectName());
            EXPECT_GT(growing[i]->height(), before[i].height() + 100) << qPrintable(growing[i]->objectName());
        }
        // The top fields show their values from the start; one too long for its field
        // carries it whole in its tool tip.
        for (DBEdit* e : {w->DBEURL_ENDP, w->DBENMB_ENDP}) {
            EXPECT_EQ(e->cursorPosition(), 0) << qPrintable(e->objectName());
            // This uses the same 8 pixel allowance as the identifier check. A text that fits must
            // have an empty tool tip, so a tip that is set regardless also fails.
            const bool fits = e->fontMetrics().horizontalAdvance(e->text()) <= e->width() - 8;
            EXPECT_EQ(e->toolTip(), fits ? QString() : e->text()) << qPrintable(e->objectName());
        }
        EXPECT_EQ(w->DBEURL_ENDP->text(), url);
        // Shrinking the window again checks that the tool tip is worked out anew on each resize
        // and not just once at opening.
        w->resize(711, 441);
        QApplication::processEvents();
        EXPECT_EQ(w->DBEURL_ENDP->toolTip(), url); // at the designed size the address is longer than its field
        w->resize(1200, 800);
        w->PageControlData->setActivePage(w->TbShElements);
        env.goToElement(QStringLiteral("lineas"));
        env.addRow({QStringLiteral("Sueldo"), QStringLiteral("2500")});
        QApplication::processEvents();
        screenshot(*w, "resized-1200x800.png");
    });
}
