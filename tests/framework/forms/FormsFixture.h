#pragma once
// A real application server (the local bridge over an SQLite file in a temporary folder) with
// two companies, a user ANA (password "secreta": type C with "SS" in company 1, type D in
// company 12), a process flag of KVelorim, and the host values of a start; scripted dialogs;
// the application's terminate request recorded instead of ending the test.

#include "appserver/Admin.h"
#include "platform/text/Text.h"
#include "platform/ui/Application.h"
#include "platform/ui/ScriptedDialogs.h"
#include "shell/SessionValues.h"

#include <QSqlQuery>
#include <QWidget>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace kv::test {

// Writes a PNG of `w` to $KV_SCREENSHOT_DIR/<name>.png when that variable is set.
inline void screenshot(QWidget* w, const QString& name) {
    const QString dir = qEnvironmentVariable("KV_SCREENSHOT_DIR");
    if (dir.isEmpty() || !w) return;
    EXPECT_TRUE(w->grab().save(dir + "/" + name + ".png", "PNG")) << name.toStdString();
}

class FormsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        savedFormat = FormatSettings::process();
        dbPath = dir.filePath("kv.db");
        server::Admin admin(dbPath);
        admin.addCompany(1, "Empresa Uno");
        admin.addCompany(12, "Empresa Doce");
        admin.addUser("ANA", "Ana Pérez", "secreta", 1000);
        admin.grantAccess("ANA", 1, "C", "SS");
        admin.grantAccess("ANA", 12, "D", "S");
        sql("INSERT INTO GN_DZEL (ACT_USUA, ACT_HORA, ACT_ESTA, COD_PROG, COD_VARI) "
            "VALUES ('ADMIN', '2024-01-01 00:00:00', 'A', 'KVELORIM', 'FLAGX')");
        gStNombProg = "KVelorim";
        host("ANA", "secreta", "12DS");
        application().resetTerminated();
        application().onTerminate = [this] { ++terminations; };
        application().setTitle(QString());
    }
    void TearDown() override {
        application().onTerminate = nullptr;
        application().onException = nullptr;
        application().resetTerminated();
        FormatSettings::process() = savedFormat;
    }
    void host(const QString& user, const QString& password, const QString& empresaTipo, const QString& filter = {}) {
        storeHostValues("SQLITE", "", dbPath, user, password, empresaTipo, filter, "7.0;2024-03-15");
    }
    void sql(const QString& statement) {
        server::Admin admin(dbPath);
        admin.database().exec(statement);
    }
    int count(const QString& select) {
        server::Admin admin(dbPath);
        QSqlQuery q = admin.database().prepareOrdered(select, {});
        admin.database().exec(q);
        return q.next() ? q.value(0).toInt() : -1;
    }

    QTemporaryDir dir;
    QString dbPath;
    FormatSettings savedFormat;
    ScriptedDialogs dialogs;
    int terminations = 0;
};

} // namespace kv::test
