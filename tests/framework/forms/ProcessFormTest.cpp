// The process form against the real server: the start-up, the permissions, the company
// change, the sizes, help and the application's errors through the real error library.
#include "FormsFixture.h"
#include "platform/ui/Components.h"
#include "framework/notes/TKNotas.h"

#include "apps/suite-standins/MdlError/MdlError.h"
#include "framework/controls/TKsCmbCodigo.h"
#include "framework/forms/HelpFile.h"
#include "framework/forms/TFrmFormaProcesos.h"
#include "framework/qbe/TKSDBQbe.h"
#include "framework/controls/TPBJustOne.h"
#include "platform/ui/DBGrid.h"
#include "platform/text/Error.h"
#include "shell/SDCOMConnection.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <system_error>

using namespace kv;
using namespace kv::test;

namespace {

class ProcessFormTest : public FormsFixture {
protected:
    QColor colour(QWidget* w) { return kv::property(w, "Color").value<QColor>(); }
    int sessions() { return count("SELECT COUNT(*) FROM GN_SESIO"); }
};

TEST_F(ProcessFormTest, StartUpFillsTheWindowFromTheLogin) {
    TFrmFormaProcesos form;
    form.show(); // the start-up runs on the first show
    ASSERT_TRUE(form.started());
    EXPECT_EQ(terminations, 0) << dialogs.messages().join("|").toStdString();
    EXPECT_EQ(form.cmbEmpresa->count(), 2);
    EXPECT_EQ(form.cmbEmpresa->Codigos(), (QStringList{"1", "12"}));
    EXPECT_EQ(form.cmbEmpresa->currentText(), "Empresa Doce");
    EXPECT_EQ(currentCompany(), 12);
    EXPECT_EQ(form.dbtEmpresa->text(), "Empresa Doce");
    EXPECT_EQ(form.KSDBQbe1->FormatoFecha, "dd/mm/yyyy");
    EXPECT_EQ(FormatSettings::process().shortDateFormat, "dd/mm/yyyy");
    EXPECT_TRUE(form.Vacio01->title().startsWith("    Motor :SQLITE  Base:                Servidor: "))
        << form.Vacio01->title().toStdString();
    EXPECT_TRUE(form.Vacio01->title().endsWith("     Protocolo: SQLITE"));
    EXPECT_EQ(form.pnlUsuario->text(), gStUsuarioWindows + ":ANA");
    EXPECT_EQ(form.pnlPrograma->text(), "KVelorim");
    EXPECT_EQ(gLstZelflags, QStringList{"FLAGX"});
    EXPECT_FALSE(form.KSDBQbe1->flat());
    EXPECT_EQ(form.KSDBQbe1->toolButtonStyle(), Qt::ToolButtonTextBesideIcon) << "\"Selección\" shows no caption";
    EXPECT_GE(form.KSDBQbe1->width(), form.KSDBQbe1->sizeHint().width()) << "the caption is cut";
    EXPECT_TRUE(form.BitBtnAcepta->isEnabled()); // type D with "S"
    EXPECT_EQ(form.gSmCantHilos, 1);
    EXPECT_FALSE(form.gBoTraza);
    // The starting company wears the button face on the status line.
    EXPECT_EQ(colour(form.pnlUsuario), QApplication::palette().color(QPalette::Button));

    // Shown again (a restored host): no second login.
    form.hide();
    form.show();
    EXPECT_EQ(sessions(), 1);
}

TEST_F(ProcessFormTest, CompanyChangeAssignsTheCompanyAndColoursTheStatusLine) {
    TFrmFormaProcesos form;
    form.FormCreate();
    form.cmbEmpresa->setCurrentIndex(0);
    form.cmbEmpresaChange();
    EXPECT_EQ(currentCompany(), 1);
    EXPECT_EQ(gStCodiEmpr, "1");
    EXPECT_EQ(form.dbtEmpresa->text(), "Empresa Uno");
    for (QLabel* w : {form.PD, form.pnlUsuario, form.pnlPrograma, form.pnlEmpresa})
        EXPECT_EQ(colour(w), QApplication::palette().color(QPalette::ToolTipBase)) << w->objectName().toStdString();
    form.cmbEmpresa->setCurrentIndex(1);
    form.cmbEmpresaChange();
    for (QLabel* w : {form.PD, form.pnlUsuario, form.pnlPrograma, form.pnlEmpresa})
        EXPECT_EQ(colour(w), QApplication::palette().color(QPalette::Button)) << w->objectName().toStdString();

    // No company selected: the message, and the application is told to end.
    form.cmbEmpresa->setCurrentIndex(-1);
    form.cmbEmpresaChange();
    EXPECT_EQ(dialogs.messages().value(0), QString::fromUtf8("Usuario No tiene permiso de acceso a ésta empresa!!!"));
    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(currentCompany(), 12); // the previous company stays
}

TEST_F(ProcessFormTest, WithoutAHostCompanyTheFirstOneIsTheStartingCompany) {
    host("ANA", "secreta", "0C"); // the server enters the user's first company
    TFrmFormaProcesos form;
    form.FormCreate();
    EXPECT_EQ(terminations, 0) << dialogs.messages().join("|").toStdString();
    EXPECT_EQ(form.cmbEmpresa->currentText(), "Empresa Uno");
    EXPECT_TRUE(form.BitBtnAcepta->isEnabled()); // read at the server text's own letter: "1CSS"
    EXPECT_EQ(colour(form.pnlUsuario), QApplication::palette().color(QPalette::Button));
}

TEST_F(ProcessFormTest, WrongPasswordFailsTheStartUpWithTheServersText) {
    host("ANA", "mala", "1CSS");
    TFrmFormaProcesos form;
    try {
        form.FormCreate();
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_TRUE(e.message().startsWith(QString::fromUtf8("Error al iniciar sesión: "))) << e.what();
    }
}

TEST_F(ProcessFormTest, TheSingleInstanceGuardRunsUnderTheApplicationsTitle) {
    QTemporaryDir folder(QStringLiteral("/tmp/kvj-XXXXXX"));
    kv::InstanceRegistry registry(folder.path());
    kv::InstanceRegistry* previous = TPBJustOne::SetRegistry(&registry);
    {
        TFrmFormaProcesos form;
        form.NotasMorvex->setTituloForma("Cliente Runtime Consumo APIS x Demanda");
        form.show();
        ASSERT_NE(form.PBJustOne1, nullptr);
        EXPECT_EQ(TPBJustOne::LastCount(), 1) << "the guard ran before the title was set and matched nothing";
        EXPECT_EQ(registry.running("Cliente Runtime Consumo APIS x Demanda", kv::Application::windowClassName()).size(), 1);
    }
    registry.unregisterSelf();
    TPBJustOne::SetRegistry(previous);
}

TEST_F(ProcessFormTest, CloseTellsTheServerOnce) {
    TFrmFormaProcesos form;
    form.show();
    form.close();
    form.close();
    form.FormClose();
    EXPECT_EQ(count("SELECT COUNT(*) FROM GN_SESIO WHERE FEC_SALI IS NOT NULL AND NOM_PROG = 'KVelorim'"), 1);
}

TEST_F(ProcessFormTest, TheStatusLineShowsTheHintUnderTheMouse) {
    TFrmFormaProcesos form;
    form.ObjectMouseEnter(form.BitBtnAcepta);
    EXPECT_EQ(form.PD->text(), "Aceptar proceso");
    form.ObjectMouseLeave(form.BitBtnAcepta);
    EXPECT_EQ(form.PD->text(), TFrmFormaProcesos::idleText());
    form.BitBtnCancela->setToolTip("  ");
    form.ObjectMouseEnter(form.BitBtnCancela); // a blank hint leaves the line as it is
    EXPECT_EQ(form.PD->text(), TFrmFormaProcesos::idleText());
}

TEST_F(ProcessFormTest, AModalWindowDisablesTheProcessWindowUntilItEnds) {
    TFrmFormaProcesos form;
    auto* formGrid = new kv::DBGrid(form.PnlFrmPrncpal);
    QDialog owned(&form);
    auto* dialogGrid = new kv::DBGrid(&owned); // the grids of the modal window are its own
    bool panelDuring = true, formGridDuring = true, dialogDuring = false, dialogGridDuring = false;
    dialogs.answerExec([&](QDialog& d) {
        panelDuring = form.PnlFrmPrncpal->isEnabled();
        formGridDuring = formGrid->isEnabled();
        dialogDuring = d.isEnabled(); // the modal window itself stays usable
        dialogGridDuring = dialogGrid->isEnabled();
        return int(QDialog::Accepted);
    });
    Dialogs::current().exec(owned);
    EXPECT_FALSE(panelDuring);
    EXPECT_FALSE(formGridDuring);
    EXPECT_TRUE(dialogDuring);
    EXPECT_TRUE(dialogGridDuring) << "the modal window's grid was disabled: nothing in it can be edited";
    EXPECT_TRUE(form.PnlFrmPrncpal->isEnabled());
    EXPECT_TRUE(form.GridPanel1->isEnabled());
    EXPECT_TRUE(formGrid->isEnabled());
}

TEST(EngineMarker, ColourByEngineAndTrace) {
    EXPECT_EQ(TFrmFormaProcesos::engineColour("ORA", false), QColor(Qt::red));
    EXPECT_EQ(TFrmFormaProcesos::engineColour("MSSQL", false), QColor(Qt::blue));
    EXPECT_EQ(TFrmFormaProcesos::engineColour("PG", false), QColor(0x00, 0x80, 0x00));
    EXPECT_FALSE(TFrmFormaProcesos::engineColour("SQLITE", false).isValid());
    EXPECT_EQ(TFrmFormaProcesos::engineColour("PG", true), QColor(0xFF, 0xFF, 0x06));
}

// ---- permissions

struct PermissionCase {
    const char* name;
    const char* user;
    const char* hostText;   // the host's company/type text (letter position)
    const char* serverText; // the server's
    bool access;
    int buttons; // 1 enabled, 0 disabled, -1 as they were (disabled beforehand)
    bool audit;
};
class PermissionTest : public FormsFixture, public ::testing::WithParamInterface<PermissionCase> {};
TEST_P(PermissionTest, AccessAndButtons) {
    const PermissionCase& c = GetParam();
    TFrmFormaProcesos form;
    form.BitBtnAcepta->setEnabled(false);
    form.KSDBQbe1->setEnabled(false);
    gStCodiUsua = c.user;
    gSmPosTipo = short(splitEmpresaTipo(c.hostText).position);
    gStEmpresaTipo = c.serverText;
    form.PgnVerificarPermisos();
    EXPECT_EQ(terminations, c.access ? 0 : 1);
    EXPECT_EQ(dialogs.messages(), c.access ? QStringList()
                                           : QStringList{"El Usuario No Tiene Permiso Para Acceder Al Programa"});
    if (c.access) {
        const bool enabled = c.buttons == 1;
        EXPECT_EQ(form.BitBtnAcepta->isEnabled(), enabled);
        EXPECT_EQ(form.KSDBQbe1->isEnabled(), enabled);
    }
    EXPECT_EQ(gBoVerAuditoria, c.audit);
}
INSTANTIATE_TEST_SUITE_P(
    Table, PermissionTest,
    ::testing::Values(PermissionCase{"ConsultaConPermiso", "ANA", "12CSS", "12CSS", true, 1, false},
                      PermissionCase{"ConsultaSinEjecucion", "ANA", "12CSN", "12CSN", true, 0, false},
                      PermissionCase{"ConsultaSinPermisos", "ANA", "12C", "12C", false, -1, false},
                      PermissionCase{"Auditor", "ANA", "12A", "12A", true, 0, true},
                      PermissionCase{"DigitadorConPermiso", "ANA", "12DS", "12DS", true, 1, false},
                      PermissionCase{"DigitadorSinPrimerPermiso", "ANA", "12D", "12D", true, -1, false},
                      PermissionCase{"SinUsuario", "", "12CSS", "12CSS", false, -1, false},
                      // The server's text is read at its own letter, not at the host's position.
                      PermissionCase{"LetraDelServidorEnOtraPosicion", "ANA", "1CSS", "12CSN", true, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- sizes

TEST_F(ProcessFormTest, SizeCallsLeaveTheMarginsAndNeverGoNegative) {
    TFrmFormaProcesos form;
    form.CambiarTamano(600, 800);
    EXPECT_EQ(form.maximumHeight(), 582);
    EXPECT_EQ(form.maximumWidth(), 798);
    form.CambiarAltura(500);
    EXPECT_EQ(form.maximumHeight(), 482);
    EXPECT_EQ(form.maximumWidth(), 798);
    form.CambiarTamano(10, 1);
    EXPECT_EQ(form.maximumHeight(), 0);
    EXPECT_EQ(form.maximumWidth(), 0);
}

TEST_F(ProcessFormTest, AcceptPanelIsCentredOnEveryResize) {
    TFrmFormaProcesos form;
    form.resize(700, 400);
    form.show();
    form.resize(641, 400); // (641 - 238) / 2 = 201.5: halves go to even
    QApplication::processEvents();
    EXPECT_EQ(form.PnlOkCancel->x(), 202);
    form.resize(643, 400); // 202.5
    QApplication::processEvents();
    EXPECT_EQ(form.PnlOkCancel->x(), 202);
}

// ---- help

class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl& url) { urls << url; }
};

class HelpTest : public ProcessFormTest {
protected:
    void SetUp() override {
        ProcessFormTest::SetUp();
        qputenv("MORVEX_HOME", QFile::encodeName(dir.filePath("morvex")));
        QDir().mkpath(dir.filePath("morvex/Version"));
        QDesktopServices::setUrlHandler("https", &catcher, "open");
        QDesktopServices::setUrlHandler("file", &catcher, "open");
    }
    void TearDown() override {
        QDesktopServices::unsetUrlHandler("https");
        QDesktopServices::unsetUrlHandler("file");
        qunsetenv("MORVEX_HOME");
        ProcessFormTest::TearDown();
    }
    void ini(const QByteArray& text) {
        QFile f(dir.filePath("morvex/Version/help.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    QString helpPath() const { return QDir::cleanPath(dir.filePath("morvex")) + "/Version/help.ini"; }
    UrlCatcher catcher;
};

TEST_F(HelpTest, MissingFileNamesTheRealPath) {
    TFrmFormaProcesos form;
    form.BitBtnAyudaClick();
    EXPECT_EQ(dialogs.messages(), QStringList{"Archivo " + helpPath() + "\rNo Existe en el Disco Duro!!"});
    EXPECT_TRUE(catcher.urls.isEmpty());
}

TEST_F(HelpTest, MissingKeyEndsWithTheModulesTwoLetters) {
    ini("[ayudas]\nNO=otra.html\n");
    EXPECT_FALSE(showModuleHelp("KVelorim"));
    EXPECT_EQ(dialogs.messages(),
              QStringList{"No Existe Seccion en Archivo " + helpPath() + "\rPara Modulo VE"});
}

TEST_F(HelpTest, OpensAnAddressOrAFileBesideTheSettings) {
    ini("[AYUDAS]\nve = https://ayuda.example/kv?a=1,b=2 ; x\n");
    EXPECT_TRUE(showModuleHelp("KVelorim"));
    ASSERT_EQ(catcher.urls.size(), 1);
    EXPECT_EQ(catcher.urls.at(0).toString(), "https://ayuda.example/kv?a=1,b=2 ; x");
    ini("[AYUDAS]\nVE=manual/kvelorim.html\n");
    EXPECT_TRUE(showModuleHelp("KVelorim"));
    ASSERT_EQ(catcher.urls.size(), 2);
    EXPECT_EQ(catcher.urls.at(1).toLocalFile(), QDir::cleanPath(dir.filePath("morvex")) + "/Version/manual/kvelorim.html");
    EXPECT_TRUE(dialogs.messages().isEmpty());
}

// ---- application errors through the real error library

struct ErrorCase {
    const char* name;
    std::function<void()> raise; // empty: an error without an object
    const char* category;
};

class AppExceptionTest : public ProcessFormTest, public ::testing::WithParamInterface<ErrorCase> {
protected:
    void SetUp() override {
        ProcessFormTest::SetUp();
        logPath = dir.filePath("errores.log");
        qputenv("KVELORIM_ERROR_LOG", QFile::encodeName(logPath));
        TFrmFormaProcesos::setErrorLibraryPath(KV_MDLERROR_PATH);
    }
    void TearDown() override {
        TFrmFormaProcesos::setErrorLibraryPath(QString());
        qunsetenv("KVELORIM_ERROR_LOG");
        ProcessFormTest::TearDown();
    }
    // Shows the error; the library's box is read and closed as the user would.
    QString showAndClose(TFrmFormaProcesos& form, const std::exception* error) {
        QString seen;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                seen = box->windowTitle() + "|" + box->text() + "|" + (box->parentWidget() ? box->parentWidget()->objectName() : QString());
                EXPECT_FALSE(box->informativeText().contains("::")) << "a C++ class name reached the box: "
                                                                     << box->informativeText().toStdString();
                if (box->text().startsWith("postgresql://")) screenshot(box, "error");
                box->accept();
            }
        });
        poll.start(10);
        form.AppException(error);
        return seen;
    }
    QString log() {
        QFile f(logPath);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    QString logPath;
};

TEST_P(AppExceptionTest, ShownAndLoggedWithItsCategory) {
    const ErrorCase& c = GetParam();
    TFrmFormaProcesos form;
    form.NotasMorvex->setTituloForma("Cliente Runtime Consumo APIS x Demanda");
    form.show();
    QString seen;
    if (c.raise) {
        try {
            c.raise();
        } catch (const std::exception& e) {
            seen = showAndClose(form, &e);
        }
    } else {
        seen = showAndClose(form, nullptr);
    }
    EXPECT_TRUE(seen.startsWith("Cliente Runtime Consumo APIS x Demanda|")) << seen.toStdString();
    EXPECT_TRUE(seen.endsWith("|FrmFormaProcesos")) << seen.toStdString();
    const QString line = log();
    EXPECT_TRUE(line.contains(QString("[Cliente Runtime Consumo APIS x Demanda] %1 ").arg(c.category)))
        << line.toStdString();
    EXPECT_FALSE(line.contains("secreta"));
    EXPECT_FALSE(seen.contains("secreta")) << seen.toStdString(); // nor in the box
    EXPECT_TRUE(dialogs.messages().isEmpty());
}
INSTANTIATE_TEST_SUITE_P(
    Categories, AppExceptionTest,
    ::testing::Values(
        ErrorCase{"Recursos", [] { throw std::system_error(std::make_error_code(std::errc::too_many_files_open)); }, "R"},
        ErrorCase{"BaseDeDatos", [] { throw DatabaseError("postgresql://kv:secreta@db.example/kv no responde"); }, "D"},
        ErrorCase{"Conversion", [] { throw ConversionError("'x' is not a valid integer value"); }, "C"},
        ErrorCase{"Otro", [] { throw Error("Otro error"); }, "X"},
        ErrorCase{"SinObjeto", {}, "G"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppExceptionTest, MissingLibraryShowsTheOriginalErrorItself) {
    TFrmFormaProcesos::setErrorLibraryPath(dir.filePath("no-esta/" KV_MDLERROR_FILE));
    TFrmFormaProcesos form;
    const Error error("La conexión se perdió");
    EXPECT_NO_THROW(form.AppException(&error));
    ASSERT_EQ(dialogs.messages().size(), 1);
    EXPECT_EQ(dialogs.messages().at(0), QString::fromUtf8("La conexión se perdió\r\nNo se ha sido posible cargar la "
                                                          "librería de Errores: libMdlError.so."));
}

// The error library is opened by its full path beside the code that opens it, never looked up
// by its bare name (the loader's search path, a working directory on it).
TEST(ErrorLibraryPath, IsTheFullPathBesideTheModule) {
    TFrmFormaProcesos::setErrorLibraryPath(QString());
    const QFileInfo path(TFrmFormaProcesos::errorLibraryPath());
    EXPECT_TRUE(path.isAbsolute()) << path.filePath().toStdString();
    EXPECT_EQ(path.fileName(), QStringLiteral(KV_MDLERROR_FILE));
}

} // namespace

#include "ProcessFormTest.moc"
