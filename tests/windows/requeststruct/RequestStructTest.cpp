// The request structure window from the user's side: parameters mode from editing to the
// sent body, the send and refresh buttons, the busy call, the array button, JSON mode.

#include "tests/windows/requeststruct/RequestStructFixture.h"

#include <QRegularExpression>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <thread>

using namespace kv;
using namespace kv::test;

namespace {

// Plays whole user sessions on the request structure window, from editing values to the body that
// reaches the loopback API. Edits go through the grids and navigators, the request memo shows the
// body built from them, and the send is checked on both sides: the text in the window and the
// request the API received. As closing decides whether a transaction stays in the log, its
// identifier is saved in the test body and its rows are read after run() returns. One test keeps
// the API waiting on its own thread, so that the window can be observed in the middle of a call.
class RequestStructTest : public ::testing::Test, public RequestStructFixture {
protected:
    void SetUp() override { setUpWindow(); }
    void TearDown() override { tearDownWindow(); }
};

} // namespace

TEST_F(RequestStructTest, ParametersModeFromEditToSendAndTheSentTransactionStays) {
    auto w = open(false);
    // This is declared outside the steps because the log rows are looked up by it after the window
    // has closed.
    QString ide;
    run(*w, [&] {
        EXPECT_EQ(w->PageControlData->activePage(), w->TbShtHeaders);
        EXPECT_EQ(w->PageControlData->visiblePages(),
                  (QList<TabSheet*>{w->TbShtHeaders, w->TbShElements, w->TabShtRequestParametros, w->TbShtResponse}));
        EXPECT_EQ(w->DBGridHeders->model()->index(0, 0).data().toString(), QStringLiteral("X-App"));
        EXPECT_EQ(w->DBEIDE_TRAN->text(), env.dtm->IdeTran());
        ide = env.dtm->IdeTran();
        w->PageControlData->setActivePage(w->TbShElements);

        // Editing a value: the body follows once the element is posted, not on edit.
        env.goToElement("nombre");
        // Return closes the cell editor and hands the text to the data set, but does not post the
        // record. The data set therefore stays in the Edit state until the navigator's Post.
        editValue(*w, QStringLiteral("Beatriz"));
        EXPECT_EQ(env.dtm->SClntGnDrapiElements->state(), DataSetState::Edit);
        w->MemoJSON->setPlainText(QStringLiteral("sin reconstruir"));
        w->KNvgdrElements->button(NavigateBtn::Edit)->click(); // disabled while editing: no effect
        EXPECT_EQ(w->MemoJSON->toPlainText(), QStringLiteral("sin reconstruir"));
        w->KNvgdrElements->button(NavigateBtn::Post)->click();
        EXPECT_TRUE(w->MemoJSON->toPlainText().contains(QStringLiteral("\"nombre\":\"Beatriz\"")));

        // Array rows entered below the elements appear in the body.
        env.goToElement("lineas");
        w->KNavegador1->button(NavigateBtn::Insert)->click();
        // The marker is set after Insert and before typing, so it shows that neither typed cell
        // changes the body; only the Post below does.
        w->MemoJSON->setPlainText(QStringLiteral("sin reconstruir"));
        typeCell(w->DBGrid1, 0, QStringLiteral("A1")); // typed into the array grid
        typeCell(w->DBGrid1, 1, QStringLiteral("10"));
        EXPECT_EQ(env.dtm->ClntExtendedData->state(), DataSetState::Insert);
        EXPECT_EQ(w->MemoJSON->toPlainText(), QStringLiteral("sin reconstruir")); // insert does not rebuild
        w->KNavegador1->button(NavigateBtn::Post)->click();
        EXPECT_TRUE(w->MemoJSON->toPlainText().contains(QStringLiteral("\"codigo\":\"A1\"")));
        EXPECT_TRUE(w->MemoJSON->toPlainText().contains(QStringLiteral("\"valor\":\"10\"")));
        w->PageControlData->setActivePage(w->TbShtHeaders);
        screenshot(*w, "parameters-headers.png");
        w->PageControlData->setActivePage(w->TbShElements);
        screenshot(*w, "parameters-elements.png");
        w->PageControlData->setActivePage(w->TabShtRequestParametros);
        screenshot(*w, "parameters-request.png");

        // Send: one shot, the response shown, refresh armed.
        w->SpdBttnCrearConsumoAPI->click();
        EXPECT_EQ(api.requestCount(), 1);
        // The body is checked as the API received it, which ties the edits made in both grids to
        // what was really sent and not just to what the memo showed.
        EXPECT_TRUE(api.lastRequest().body.contains("\"codigo\":\"A1\""));
        EXPECT_TRUE(api.lastRequest().body.contains("\"nombre\":\"Beatriz\""));
        EXPECT_EQ(w->MemoJSONResponse->toPlainText(), QStringLiteral("HTTP/1.1 200 OK\n{\"ok\":true}"));
        EXPECT_FALSE(w->SpdBttnCrearConsumoAPI->isEnabled());
        EXPECT_TRUE(w->SpdBttnRefrescar->isEnabled());
        w->SpdBttnCrearConsumoAPI->click(); // disabled: no second call
        EXPECT_EQ(api.requestCount(), 1);
        w->PageControlData->setActivePage(w->TbShtResponse);
        screenshot(*w, "parameters-response.png");
    });
    EXPECT_FALSE(env.transactionRow(ide).isEmpty()); // sent: kept
    EXPECT_GT(env.requestRowCount(ide), 0);
    // The send button was disabled by the send, so finding it enabled here shows that closing puts
    // the buttons back.
    EXPECT_TRUE(w->SpdBttnCrearConsumoAPI->isEnabled());
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
}

TEST_F(RequestStructTest, AFormEndpointShowsAndSendsTheFormBodyWithTheEditedValue) {
    api.echo("/v1/form");
    CatalogueEndpoint e = endpoint(11, api.baseUrl(), "v1/form", "F");
    e.elements = {item(1, "nombre", "S", QStringLiteral("Ana")), item(2, "ciudad", "S", QStringLiteral("Cali"))};
    env.store(oneGroup({e}));
    // The window is built by hand because open() uses endpoint 10. It also fills the request memo
    // itself, while here the memo is left alone, so the text checked below has to come from the
    // window.
    env.prepare(1, 11, true);
    TFrmRequestStruct w(env.dtm.get());
    w.ModoParametros();
    run(w, [&] {
        EXPECT_EQ(w.MemoJSON->toPlainText(), QStringLiteral("nombre=Ana&ciudad=Cali")) << "the Request page shows JSON";
        w.PageControlData->setActivePage(w.TbShElements);
        env.goToElement("ciudad");
        editValue(w, QStringLiteral("Bogotá"));
        w.KNvgdrElements->button(NavigateBtn::Post)->click();
        // Form values are percent-encoded from UTF-8: "á" is the two bytes C3 A1, so "Bogotá"
        // becomes "Bogot%C3%A1". The same bytes are expected in the request the API receives.
        EXPECT_EQ(w.MemoJSON->toPlainText(), QStringLiteral("nombre=Ana&ciudad=Bogot%C3%A1"));
        w.SpdBttnCrearConsumoAPI->click();
        EXPECT_EQ(api.lastRequest().body, QByteArrayLiteral("nombre=Ana&ciudad=Bogot%C3%A1"));
    });
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
}

TEST_F(RequestStructTest, ClosingUnsentDropsTheTransactionAndARefreshOpensANewOne) {
    {
        auto w = open(false);
        const QString ide = env.dtm->IdeTran();
        // With no steps at all, the window is shown and closed at once, which is the plainest
        // unsent case.
        run(*w, [] {});
        EXPECT_TRUE(env.transactionRow(ide).isEmpty());
        EXPECT_EQ(env.requestRowCount(ide), 0);
    }
    auto w = open(false);
    const QString sent = env.dtm->IdeTran();
    QString fresh;
    run(*w, [&] {
        w->SpdBttnCrearConsumoAPI->click();
        w->SpdBttnRefrescar->click();
        fresh = env.dtm->IdeTran();
        EXPECT_NE(fresh, sent);
        EXPECT_TRUE(w->SpdBttnCrearConsumoAPI->isEnabled());
        EXPECT_FALSE(w->SpdBttnRefrescar->isEnabled());
        // Of the four stored items only nombre and lineas are rows here; codigo and valor belong
        // to lineas. A refresh that copied the elements twice would give four.
        EXPECT_EQ(w->DBGridElements->model()->rowCount(), 2);
    });
    EXPECT_FALSE(env.transactionRow(sent).isEmpty());
    EXPECT_TRUE(env.transactionRow(fresh).isEmpty());
}

TEST_F(RequestStructTest, WhileTheCallRunsTheWindowShowsItIsBusyAndDropsInput) {
    // The API answers once the test has seen the status count a second (or after a long
    // deadline, so a window that never counts fails instead of hanging).
    std::atomic<bool> release{false};
    // The handler runs on the server's thread, so the flag it shares with the test is atomic. It
    // waits at most 3000 times 10 ms, about 30 seconds, before it answers anyway.
    api.onPost("/v1/lento", [&release](const httplib::Request&, httplib::Response& res) {
        for (int i = 0; i < 3000 && !release; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        res.set_content(R"({"ok":1})", "application/json");
    });
    env.exec(QStringLiteral("Update GN_CIAPI set RES_ENDP = 'v1/lento' where COD_ENDP = 10"));
    auto w = open(false);
    run(*w, [&] {
        w->PageControlData->setActivePage(w->TabShtRequestParametros);
        int ticks = 0;
        bool busy = false, sendShownDisabled = true;
        QStringList statuses;
        QTimer timer;
        // The timer can fire during the call only if the window keeps handling events while it
        // waits. click() returns after the call ends, so everything seen here happens in the
        // middle of it.
        QObject::connect(&timer, &QTimer::timeout, [&] {
            ++ticks;
            // One flag remembers that the wait cursor was seen at least once. The other starts
            // true and drops for good if the send button is ever found enabled.
            busy = busy || (QGuiApplication::overrideCursor() &&
                            QGuiApplication::overrideCursor()->shape() == Qt::WaitCursor);
            sendShownDisabled = sendShownDisabled && !w->SpdBttnCrearConsumoAPI->isEnabled();
            if (w->LblEstado->isVisible() && !statuses.contains(w->LblEstado->text())) {
                statuses << w->LblEstado->text();
                // A second distinct text means the counter has moved on, so the API may now
                // answer.
                if (statuses.size() == 2) {
                    screenshot(*w, "parameters-busy.png");
                    release = true;
                }
            }
            // The impatient user: "Cancelar", another tab, the close box.
            QTest::mouseClick(w->SpdBttnCancelar, Qt::LeftButton);
            // The first tab is the headers page. If this click got through or was delivered later,
            // the response page would not be the active one at the end.
            QTest::mouseClick(w->PageControlData->tabBar(), Qt::LeftButton, {},
                              w->PageControlData->tabBar()->tabRect(0).center());
            w->close();
        });
        timer.start(50);
        w->SpdBttnCrearConsumoAPI->click();
        timer.stop();
        release = true;
        // At least one tick is needed for the flags to mean anything, because sendShownDisabled
        // starts true and would otherwise pass without a single look.
        EXPECT_GT(ticks, 0);
        EXPECT_TRUE(busy);
        EXPECT_TRUE(sendShownDisabled);
        // The status shows at once ("… 0 s") and counts the seconds up.
        ASSERT_GE(statuses.size(), 2) << statuses.join(QLatin1Char('|')).toStdString();
        // Starting at -1 lets the first status be 0 and still count as a rise. With "0 s" and then
        // "1 s", the loop compares 0 with -1 and 1 with 0; a repeated or falling number fails.
        int last = -1;
        for (const QString& status : statuses) {
            const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("^Consumiendo… (\\d+) s$")).match(status);
            ASSERT_TRUE(m.hasMatch()) << status.toStdString();
            const int seconds = m.captured(1).toInt();
            EXPECT_GT(seconds, last) << status.toStdString();
            if (last < 0) {
                EXPECT_EQ(seconds, 0);
            }
            last = seconds;
        }
        EXPECT_FALSE(w->LblEstado->isVisible());
        // Queued events are delivered before the final checks, so input that was only held back
        // until the call ended would show its effect now.
        QApplication::processEvents();
        EXPECT_TRUE(w->isVisible()); // nothing clicked during the call took effect
        EXPECT_EQ(w->PageControlData->activePage(), w->TbShtResponse);
        EXPECT_EQ(api.requestCount(), 1);
        EXPECT_TRUE(w->MemoJSONResponse->toPlainText().endsWith(QStringLiteral("{\"ok\":1}")));
    });
}

TEST_F(RequestStructTest, TheArrayButtonOnAnotherElementOnlyInforms) {
    auto w = open(false);
    run(*w, [&] {
        env.goToElement("nombre");
        // The count is taken before the click, so the test can show that on a plain element the
        // button leaves the array rows as they were.
        const int rows = env.dtm->ClntExtendedData->recordCount();
        w->SpdBttnTransaction->click();
        EXPECT_EQ(dlg.messages(), QStringList{QStringLiteral("Funcionalidad implementada para elementos Tipo Array/Complex")});
        EXPECT_EQ(dlg.shown().last().buttons, MsgButtons::Ok);
        EXPECT_EQ(env.dtm->ClntExtendedData->recordCount(), rows);
    });
}

TEST_F(RequestStructTest, JsonModeSendsTheBodyAsTypedAndKeepsTheSentCall) {
    auto w = open(true);
    const QString ide = env.dtm->IdeTran();
    run(*w, [&] {
        EXPECT_EQ(w->PageControlData->visiblePages(),
                  (QList<TabSheet*>{w->TbShtHeaders, w->TbShtJSON, w->TbShtResponse}));
        w->SpdBttnLoadJSON->click(); // empty: nothing happens
        EXPECT_EQ(api.requestCount(), 0);
        // An empty memo does not use up the send: the button stays enabled, and the same
        // transaction can still go out once text is typed.
        EXPECT_TRUE(w->SpdBttnLoadJSON->isEnabled());

        w->PageControlData->setActivePage(w->TbShtJSON);
        w->MemoCopy->setPlainText(QStringLiteral("{\n\"id\": 7,\n\"nota\": \"á\"\n}"));
        screenshot(*w, "json-json.png");
        w->SpdBttnLoadJSON->click();
        EXPECT_EQ(api.requestCount(), 1);
        // The memo's line ends go out as "\r\n" and "á" as its UTF-8 bytes C3 A1. The spaces after
        // the colons remain, which shows that the text is not parsed and written anew.
        EXPECT_EQ(api.lastRequest().body, QByteArray("{\r\n\"id\": 7,\r\n\"nota\": \"\xc3\xa1\"\r\n}"));
        EXPECT_FALSE(w->SpdBttnLoadJSON->isEnabled());
        EXPECT_TRUE(w->SpdBttnRefreshJSON->isEnabled());
        EXPECT_TRUE(w->MemoJSONResponse->toPlainText().endsWith(QStringLiteral("{\"ok\":true}")));
        w->PageControlData->setActivePage(w->TbShtResponse);
        screenshot(*w, "json-response.png");
    });
    EXPECT_FALSE(env.transactionRow(ide).isEmpty()); // a sent call is never deleted
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
}
