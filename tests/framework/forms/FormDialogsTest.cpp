// The about box, the linked-libraries dialog and the process-flags dialog (on the real server).
#include "FormsFixture.h"

#include "framework/forms/TDlgDependInfo.h"
#include "framework/forms/TDlgZelflags.h"
#include "framework/forms/TFrmGnAcerc.h"
#include "platform/data/ClientDataSet.h"
#include "shell/SClientDataSet.h"
#include "shell/SDCOMConnection.h"
#include "shell/SessionStart.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <dlfcn.h>

using namespace kv;
using namespace kv::test;

namespace {

// Checks the text helpers on fixed inputs first, then the dialog that shows such texts, once with
// values given and once without.
TEST(AboutBox, TitleAfterTheLastDashAndTheFileAsGiven) {
    EXPECT_EQ(TFrmGnAcerc::shownTitle("Cliente Runtime Consumo APIS x Demanda"),
              "Cliente Runtime Consumo APIS x Demanda");
    EXPECT_EQ(TFrmGnAcerc::shownTitle("MorveX - Nómina - Consumo APIS "), "Consumo APIS");
    // Bytes become whole KB with dots between thousands: 16 GB is 17179869184 bytes, and divided
    // by 1024 that is 16777216.
    EXPECT_EQ(TFrmGnAcerc::memoryText(16ull * 1024 * 1024 * 1024), "16.777.216 KB");
    // The division rounds down, so anything under 1024 bytes shows as 0.
    EXPECT_EQ(TFrmGnAcerc::memoryText(1023), "0 KB");
    EXPECT_EQ(TFrmGnAcerc::loadText(37), "37 %");
    // The 5 extra bytes are lost in the same rounding down, this time to whole MB.
    EXPECT_EQ(TFrmGnAcerc::freeText(1234ull * 1024 * 1024 + 5), "1.234 MB libres");
    // Memory in use leaves out the page cache: MemAvailable, not MemFree.
    EXPECT_EQ(TFrmGnAcerc::usedPercent("MemTotal:       16000000 kB\nMemFree:         2000000 kB\n"
                                       "MemAvailable:    9440000 kB\nCached:          7000000 kB\n"),
              41);
    // Without MemAvailable there is nothing to compute from, and -1 says so. With it, as above,
    // the result is (16000000 - 9440000) / 16000000 = 41 %; MemFree would have given 87.
    EXPECT_EQ(TFrmGnAcerc::usedPercent("MemTotal: 100 kB\n"), -1);
    // The format settings belong to the whole process, so the copy is put back at the end of the
    // dialog checks; otherwise later tests would run with this date format.
    const kv::FormatSettings savedFormat = kv::FormatSettings::process();
    kv::FormatSettings::process().shortDateFormat = "dd/mm/yyyy";
    EXPECT_EQ(TFrmGnAcerc::shownDate("2025-01-04"), "04/01/2025") << "the client date is ISO beside the server's";
    // A date already in the client's format passes through unchanged.
    EXPECT_EQ(TFrmGnAcerc::shownDate("04/01/2025"), "04/01/2025");

    TFrmGnAcerc about;
    about.PGn_Acercade("Suite - Cliente Runtime", "KVelorim", "15/03/2024", "7.0", "01/01/2025", "1.2");
    about.FormShow();
    EXPECT_EQ(about.windowTitle(), "Acerca de MORVEX HCM");
    EXPECT_EQ(about.LblCaption->text(), "Cliente Runtime");
    EXPECT_EQ(about.lblArchivo->text(), "KVelorim");
    EXPECT_EQ(about.nVersionServidor->text(), "1.2");
    // The amounts depend on the machine, so only their units are checked.
    EXPECT_TRUE(about.LblMemoriaTotal->text().endsWith(" KB"));
    EXPECT_TRUE(about.lblLibre->text().endsWith(" MB libres"));
    about.PGn_Acercade("Cliente Runtime Consumo APIS x Demanda", "KVelorim", "2024-03-15", "7.0", "01/01/2025", "1.2");
    about.show();
    // Lets the layout give the label its real size before it is measured.
    QApplication::processEvents();
    QLabel* title = about.LblCaption; // the whole title shows: on one line, or wrapped into its height
    const bool fits = title->wordWrap() ? title->heightForWidth(title->width()) <= title->height()
                                        : title->sizeHint().width() <= title->width();
    EXPECT_TRUE(fits) << "the title is cut: " << title->text().toStdString();
    // The second call gave this date as 2024-03-15; the label shows it in the short format set
    // above.
    EXPECT_EQ(about.LblFechaCliente->text(), "15/03/2024");
    screenshot(&about, "about");
    kv::FormatSettings::process() = savedFormat;

    // No values were given to this one, so the file label falls back to the path of the running
    // program.
    TFrmGnAcerc unnamed;
    unnamed.FormShow();
    EXPECT_EQ(unnamed.lblArchivo->text(), QCoreApplication::applicationFilePath()); // case kept
}

// An empty `Ruta` is the answer for a library that is not loaded, and these checks rely on it
// throughout.
TEST(LinkedLibraries, OnlyLoadedLibrariesWithVersionFromTheirFileName) {
    // Not loaded in this process: absent, and not loaded by asking.
    EXPECT_TRUE(TDlgDependInfo::getLibraryInfo("libMdlNota.so").Ruta.isEmpty());
    // Another library may have brought zlib into the process, so either answer is accepted as long
    // as it agrees with the loader. RTLD_NOLOAD gives a handle only for what is already loaded.
    EXPECT_TRUE(TDlgDependInfo::getLibraryInfo("libz.so.1").Ruta.isEmpty() ||
                dlopen("libz.so.1", RTLD_LAZY | RTLD_NOLOAD) != nullptr);
    // A library file that exists, by its full path: asking does not load it (its code never runs).
    ASSERT_TRUE(QFile::exists(QStringLiteral(KV_MDLNOTA_PATH)));
    // The starting condition: were the library loaded already, the same probe after the question
    // would prove nothing.
    ASSERT_EQ(dlopen(KV_MDLNOTA_PATH, RTLD_LAZY | RTLD_NOLOAD), nullptr);
    EXPECT_TRUE(TDlgDependInfo::getLibraryInfo(QStringLiteral(KV_MDLNOTA_PATH)).Ruta.isEmpty());
    EXPECT_EQ(dlopen(KV_MDLNOTA_PATH, RTLD_LAZY | RTLD_NOLOAD), nullptr);
    const TDependInfo qt = TDlgDependInfo::getLibraryInfo("libQt6Core.so.6");
    EXPECT_EQ(qt.FileName, "libQt6Core.so.6");
    EXPECT_FALSE(qt.Ruta.isEmpty());
    // The name asked for ends in a bare "6", so a version with a dot has to come from a fuller
    // file name.
    EXPECT_TRUE(qt.Version.startsWith("6.")) << qt.Version.toStdString();
    EXPECT_FALSE(qt.Fecha.isEmpty());
    // A library whose file name carries no version: name and folder, empty version.
    void* err = dlopen(KV_MDLERROR_PATH, RTLD_NOW | RTLD_LOCAL);
    // The handle stays open until the end of the test, which keeps the library loaded while the
    // dialog lists it.
    ASSERT_NE(err, nullptr);
    const TDependInfo mdl = TDlgDependInfo::getLibraryInfo("libMdlError.so");
    EXPECT_FALSE(mdl.Ruta.isEmpty());
    EXPECT_TRUE(mdl.Version.isEmpty());

    // Three names with uneven spaces around the commas. The spaces must not matter, and
    // libMdlNota.so must drop out because it is not loaded.
    qputenv("KVELORIM_LIBRERIAS", "libQt6Core.so.6, libMdlNota.so ,libMdlError.so");
    TDlgDependInfo dlg;
    dlg.MostrarInfoDependencias();
    dlg.MostrarInfoDependencias(); // shown twice: the same rows once
    dlg.show(); // shown: filled again from the same list
    screenshot(&dlg, "libraries");
    // Cleared before the assertions, since a failed one returns at once and would leave the
    // variable set for later tests.
    qunsetenv("KVELORIM_LIBRERIAS");
    ASSERT_EQ(dlg.cdsMain->recordCount(), 2);
    dlg.cdsMain->first();
    EXPECT_EQ(dlg.cdsMain->fieldByName("LIB_NOMB")->asString(), "libQt6Core.so.6");
    dlg.cdsMain->next();
    EXPECT_EQ(dlg.cdsMain->fieldByName("LIB_NOMB")->asString(), "libMdlError.so");
    dlclose(err);
}

// Adds to the base server a set of flags that differ by company and country, and a session opened
// with the base's host values, which are for company 12.
class ZelflagsTest : public FormsFixture {
protected:
    void SetUp() override {
        FormsFixture::SetUp();
        sql("UPDATE GN_EMPRE SET PAI_EMPR = 57 WHERE COD_EMPR = 12");
        // Quotes in the code are doubled for the SQL literal. Code and value go in through one
        // arg() call, so a percent sign in the first cannot be taken for the place of the second.
        auto flag = [&](int company, int country, const QString& code, const QString& value) {
            sql(QString("INSERT INTO GN_ZELF (ACT_USUA, ACT_HORA, ACT_ESTA, EMP_VARI, PAI_VARI, COD_VARI, DES_VARI, "
                        "VAL_VARI) VALUES ('ADMIN', '2024-01-01 00:00:00', 'A', %1, %2, '%3', 'Descripción de %3', '%4')")
                    .arg(company)
                    .arg(country)
                    .arg(QString(code).replace("'", "''"), value));
        };
        flag(12, 57, "FLAGX", "S");
        flag(0, 0, "FLAGX", "N");   // for all: listed as well
        flag(12, 1, "FLAGY", "S");  // another country
        flag(0, 0, "O'NEIL", "7");  // a code with a quote
        // No test asks for this code, so it must not appear in any list.
        flag(1, 1, "FLAGZ", "1");
        connection.setObjectName("DCOMCnction");
        // A failure here makes the framework skip the test body, so no dialog is opened without a
        // session.
        ASSERT_EQ(startSession(connection).outcome, SessionStartResult::Outcome::Started);
    }
    void TearDown() override {
        // The session ends first, while the base's application handlers are still in place.
        endSession(connection);
        FormsFixture::TearDown();
    }
    // Turns each row into "CODE=VALUE:description". Sorting makes the comparison independent of
    // the order of the query; the dataset is left at its end.
    QStringList rows(TDlgZelflags& dlg) {
        QStringList r;
        for (dlg.QryGnZelf->first(); !dlg.QryGnZelf->eof(); dlg.QryGnZelf->next())
            r << dlg.QryGnZelf->fieldByName("COD_VARI")->asString().trimmed() + "=" +
                     dlg.QryGnZelf->fieldByName("VAL_VARI")->asString().trimmed() + ":" +
                     dlg.QryGnZelf->fieldByName("DtfDesVari")->asString();
        r.sort();
        return r;
    }
    // As a member of the derived class it is destroyed before the base's temporary folder, where
    // the database file is.
    SDCOMConnection connection;
};

// FLAGX appears twice, once for company 12 and once for all companies; FLAGY stays out because its
// row is for country 1 and the company is in 57.
TEST_F(ZelflagsTest, ListsTheProgramsFlagsForTheCompanyAndItsCountry) {
    TDlgZelflags dlg(nullptr, &connection, {"FLAGX", "FLAGY", "O'NEIL"});
    dlg.Abrir();
    EXPECT_EQ(dlg.fSmPaiEmpr, 57);
    EXPECT_EQ(rows(dlg), (QStringList{QString::fromUtf8("FLAGX=N:Descripción de FLAGX"),
                                      QString::fromUtf8("FLAGX=S:Descripción de FLAGX"),
                                      QString::fromUtf8("O'NEIL=7:Descripción de O'NEIL")}));
    EXPECT_EQ(dlg.windowTitle(), "Zelflags asociados al proceso");
    dlg.show();
    screenshot(&dlg, "zelflags");
}

TEST_F(ZelflagsTest, OneCodeAndACompanyWithoutItsRecord) {
    TDlgZelflags one(nullptr, &connection, {"O'NEIL"});
    one.Abrir();
    EXPECT_EQ(rows(one), QStringList{QString::fromUtf8("O'NEIL=7:Descripción de O'NEIL")});
    // Each code gets a numbered parameter, here just number 0, so a code with a quote never
    // becomes part of the SQL text.
    EXPECT_TRUE(TDlgZelflags::flagsStatement(1).endsWith(" AND (COD_VARI = :P_COD_VARI0 )"));

    // With no company record to read, the country becomes 1. That turns the list round: FLAGY for
    // country 1 now appears, FLAGX=S for country 57 goes, and the FLAGX for all remains.
    sql("DELETE FROM GN_EMPRE WHERE COD_EMPR = 12");
    TDlgZelflags dlg(nullptr, &connection, {"FLAGY", "FLAGX"});
    dlg.Abrir();
    EXPECT_EQ(dlg.fSmPaiEmpr, 1);
    EXPECT_EQ(rows(dlg), (QStringList{QString::fromUtf8("FLAGX=N:Descripción de FLAGX"),
                                      QString::fromUtf8("FLAGY=S:Descripción de FLAGY")}));
}

} // namespace
