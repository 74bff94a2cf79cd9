// The request structure window against a real application server over SQLite and a real
// loopback API, shown modally through the dialog seam as the catalogue shows it.
// Screenshots of both modes are written to $KV_SCREENSHOT_DIR when it is set.

#include "tests/engine/common/EngineTestEnv.h"
#include "tests/support/http/TestHttpServer.h"

#include "platform/text/Text.h"
#include "platform/ui/Application.h"
#include "platform/ui/ScriptedDialogs.h"
#include "windows/TFrmRequestStruct.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <thread>
#include <gtest/gtest.h>

using namespace kv;
using namespace kv::test;

namespace {

class RequestStructTest : public ::testing::Test {
protected:
    void SetUp() override {
        FormatSettings::process().shortDateFormat = QStringLiteral("dd/mm/yyyy");
        application().onException = [this](const std::exception& e) { errors << e.what(); };
        api.replyWith("/v1/empleados", 200, R"({"ok":true})");
        CatalogueEndpoint e = endpoint(10, api.baseUrl(), "v1/empleados");
        e.headers = {item(1, "X-App", "S", QStringLiteral("kvelorim"))};
        e.elements = {item(2, "nombre", "S", QStringLiteral("Ana")), item(3, "lineas", "A", QString()),
                      item(4, "codigo", "S", QString(), 3), item(5, "valor", "S", QString(), 3)};
        env.store(oneGroup({e}));
    }
    void TearDown() override {
        application().onException = nullptr;
        FormatSettings::process() = FormatSettings{};
    }

    // What the catalogue does before it shows the window.
    std::unique_ptr<TFrmRequestStruct> open(bool json) {
        env.prepare(1, 10, !json);
        auto w = std::make_unique<TFrmRequestStruct>(env.dtm.get());
        if (json) {
            w->MemoCopy->clear();
            w->ModoJSON();
        } else {
            w->MemoJSON->setPlainText(env.dtm->BuildJsonRequest());
            w->ModoParametros();
        }
        return w;
    }
    // Shows `w` modally; `drive` acts as the user, then the window is closed.
    void run(TFrmRequestStruct& w, const std::function<void()>& drive) {
        dlg.answerExec([&](QDialog& d) {
            QApplication::setActiveWindow(&d);
            EXPECT_TRUE(QTest::qWaitForWindowActive(&d));
            drive();
            d.close();
            return int(QDialog::Rejected);
        });
        Dialogs::current().exec(w);
    }
    void screenshot(QWidget& w, const char* name) {
        const QString dir = qEnvironmentVariable("KV_SCREENSHOT_DIR");
        if (!dir.isEmpty())
            EXPECT_TRUE(w.grab().save(dir + QLatin1Char('/') + QLatin1String(name)));
    }
    void editValue(TFrmRequestStruct& w, const QString& text) {
        DBGrid* g = w.DBGridElements;
        g->setFocus();
        g->setCurrentIndex(g->model()->index(env.dtm->SClntGnDrapiElements->recNo() - 1, 2));
        QTest::keyClick(g, Qt::Key_F2);
        auto* line = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        ASSERT_NE(line, nullptr);
        line->setText(text);
        QTest::keyClick(line, Qt::Key_Return);
        QApplication::processEvents();
    }

    ScriptedDialogs dlg;
    EngineTestEnv env;
    TestHttpServer api;
    QStringList errors;
};

} // namespace

TEST_F(RequestStructTest, ParametersModeFromEditToSendAndTheSentTransactionStays) {
    auto w = open(false);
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
        w->MemoJSON->setPlainText(QStringLiteral("sin reconstruir"));
        ClientDataSet& rows = *env.dtm->ClntExtendedData;
        rows.field(0)->setAsString(QStringLiteral("A1"));
        rows.field(1)->setAsString(QStringLiteral("10"));
        EXPECT_EQ(w->MemoJSON->toPlainText(), QStringLiteral("sin reconstruir")); // insert does not rebuild
        w->KNavegador1->button(NavigateBtn::Post)->click();
        EXPECT_TRUE(w->MemoJSON->toPlainText().contains(QStringLiteral("\"codigo\":\"A1\"")));
        screenshot(*w, "request-elements.png");
        w->PageControlData->setActivePage(w->TabShtRequestParametros);
        screenshot(*w, "request-parameters.png");

        // Send: one shot, the response shown, refresh armed.
        w->SpdBttnCrearConsumoAPI->click();
        EXPECT_EQ(api.requestCount(), 1);
        EXPECT_TRUE(api.lastRequest().body.contains("\"codigo\":\"A1\""));
        EXPECT_TRUE(api.lastRequest().body.contains("\"nombre\":\"Beatriz\""));
        EXPECT_EQ(w->MemoJSONResponse->toPlainText(), QStringLiteral("HTTP/1.1 200 OK\n{\"ok\":true}"));
        EXPECT_FALSE(w->SpdBttnCrearConsumoAPI->isEnabled());
        EXPECT_TRUE(w->SpdBttnRefrescar->isEnabled());
        w->SpdBttnCrearConsumoAPI->click(); // disabled: no second call
        EXPECT_EQ(api.requestCount(), 1);
    });
    EXPECT_FALSE(env.transactionRow(ide).isEmpty()); // sent: kept
    EXPECT_GT(env.requestRowCount(ide), 0);
    EXPECT_TRUE(w->SpdBttnCrearConsumoAPI->isEnabled());
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
}

TEST_F(RequestStructTest, ClosingUnsentDropsTheTransactionAndARefreshOpensANewOne) {
    {
        auto w = open(false);
        const QString ide = env.dtm->IdeTran();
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
        EXPECT_EQ(w->DBGridElements->model()->rowCount(), 2);
    });
    EXPECT_FALSE(env.transactionRow(sent).isEmpty());
    EXPECT_TRUE(env.transactionRow(fresh).isEmpty());
}

TEST_F(RequestStructTest, WhileTheCallRunsTheWindowKeepsPaintingUnderTheBusyCursor) {
    api.onPost("/v1/lento", [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        res.set_content(R"({"ok":1})", "application/json");
    });
    env.exec(QStringLiteral("Update GN_CIAPI set RES_ENDP = 'v1/lento' where COD_ENDP = 10"));
    auto w = open(false);
    run(*w, [&] {
        int ticks = 0;
        bool busy = false;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            ++ticks;
            busy = busy || (QGuiApplication::overrideCursor() &&
                            QGuiApplication::overrideCursor()->shape() == Qt::WaitCursor);
        });
        timer.start(20);
        w->SpdBttnCrearConsumoAPI->click();
        EXPECT_GE(ticks, 5);
        EXPECT_TRUE(busy);
        EXPECT_EQ(api.requestCount(), 1);
        EXPECT_TRUE(w->MemoJSONResponse->toPlainText().endsWith(QStringLiteral("{\"ok\":1}")));
    });
}

TEST_F(RequestStructTest, TheArrayButtonOnAnotherElementOnlyInforms) {
    auto w = open(false);
    run(*w, [&] {
        env.goToElement("nombre");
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
        EXPECT_TRUE(w->SpdBttnLoadJSON->isEnabled());

        w->PageControlData->setActivePage(w->TbShtJSON);
        w->MemoCopy->setPlainText(QStringLiteral("{\n\"id\": 7,\n\"nota\": \"á\"\n}"));
        screenshot(*w, "request-json.png");
        w->SpdBttnLoadJSON->click();
        EXPECT_EQ(api.requestCount(), 1);
        EXPECT_EQ(api.lastRequest().body, QByteArray("{\r\n\"id\": 7,\r\n\"nota\": \"\xc3\xa1\"\r\n}"));
        EXPECT_FALSE(w->SpdBttnLoadJSON->isEnabled());
        EXPECT_TRUE(w->SpdBttnRefreshJSON->isEnabled());
        EXPECT_TRUE(w->MemoJSONResponse->toPlainText().endsWith(QStringLiteral("{\"ok\":true}")));
        w->PageControlData->setActivePage(w->TbShtResponse);
    });
    EXPECT_FALSE(env.transactionRow(ide).isEmpty()); // a sent call is never deleted
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
}
