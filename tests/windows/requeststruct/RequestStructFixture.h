#pragma once
// The request structure window against a real application server over SQLite and a real
// loopback API, shown modally through the dialog seam as the catalogue shows it.
// Screenshots are written to $KV_SCREENSHOT_DIR when it is set.

#include "tests/engine/common/EngineTestEnv.h"
#include "tests/support/http/TestHttpServer.h"

#include "platform/text/Text.h"
#include "platform/ui/Application.h"
#include "platform/ui/ScriptedDialogs.h"
#include "windows/TFrmRequestStruct.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

namespace kv::test {

class RequestStructFixture {
public:
    void setUpWindow() {
        FormatSettings::process().shortDateFormat = QStringLiteral("dd/mm/yyyy");
        application().onException = [this](const std::exception& e) { errors << e.what(); };
        api.replyWith("/v1/empleados", 200, R"({"ok":true})");
        CatalogueEndpoint e = endpoint(10, api.baseUrl(), "v1/empleados");
        e.headers = {item(1, "X-App", "S", QStringLiteral("kvelorim"))};
        e.elements = {item(2, "nombre", "S", QStringLiteral("Ana")), item(3, "lineas", "A", QString()),
                      item(4, "codigo", "S", QString(), 3), item(5, "valor", "S", QString(), 3)};
        env.store(oneGroup({e}));
    }
    void tearDownWindow() {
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
        if (!dir.isEmpty()) {
            EXPECT_TRUE(w.grab().save(dir + QLatin1Char('/') + QLatin1String(name)));
        }
    }
    // Types `text` into the cell of `column` on the grid's current row, as the user does.
    static void typeCell(DBGrid* g, int column, const QString& text) {
        g->setFocus();
        g->setCurrentIndex(g->model()->index(g->dataModel()->currentRow(), column));
        QTest::keyClick(g, Qt::Key_F2);
        auto* line = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        ASSERT_NE(line, nullptr);
        line->setText(text);
        QTest::keyClick(line, Qt::Key_Return);
        QApplication::processEvents();
    }
    void editValue(TFrmRequestStruct& w, const QString& text) { typeCell(w.DBGridElements, 2, text); }

    ScriptedDialogs dlg;
    EngineTestEnv env;
    TestHttpServer api;
    QStringList errors;
};

} // namespace kv::test
