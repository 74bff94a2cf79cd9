// The notes window and button on a real application server (SQLite file): note rules and
// numbers, the lists of a form and of a record, deletes with files, stored file content,
// the button's hooks.
#include "framework/controls/TDBCmbCodigoBox.h"
#include "framework/controls/TKNavegador.h"
#include "framework/notes/NoteFiles.h"
#include "framework/notes/NotesControls.h"
#include "framework/notes/TFrmNotas.h"
#include "framework/notes/TKNotas.h"
#include "platform/net/MailClient.h"
#include "platform/text/Error.h"
#include "platform/ui/Application.h"
#include "framework/controls/TMorvexDBgrid.h"
#include "platform/ui/DBGrid.h"
#include "platform/ui/PageControl.h"
#include "platform/ui/Resources.h"
#include "platform/ui/ScriptedDialogs.h"
#include "shell/SClientDataSet.h"
#include "tests/engine/common/EngineTestEnv.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QToolButton>
#include <QFileInfo>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "appserver/Admin.h"

using kv::test::EngineTestEnv;

namespace {

// The notes' server: an SQLite file, or (built with KV_NOTES_PG) a schema of its own in the
// PostgreSQL of KV_TEST_PG_URI, where the notes' client SQL runs under the clients' role.
QString notesServer() {
#ifdef KV_NOTES_PG
    return EngineTestEnv::freshPgServer();
#else
    return {};
#endif
}

// Drives the real window from inside its modal run: a test seeds notes, queues a function for the
// dialog, opens the window and then checks the tables. Each test has its own env, so form names
// may repeat between tests.
class NotesTest : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef KV_NOTES_PG
        // Without a PostgreSQL address the test is skipped instead of running on SQLite by
        // mistake. GTEST_SKIP returns from this function only, and TearDown still runs.
        if (!env.dbPath.startsWith(QLatin1String("postgres"))) GTEST_SKIP() << "KV_TEST_PG_URI no está definido";
#endif
        // Collects errors that reach the application's handler instead of the test, so a test can
        // require that there were none.
        kv::application().onException = [this](const std::exception& e) { errors << QString::fromUtf8(e.what()); };
    }
    void TearDown() override {
        // The handler captures this fixture, and a test's opener may capture its locals. Both are
        // global and would outlive them, so they are cleared here, as is the window factory.
        kv::application().onException = nullptr;
        kv::notes::setOpener({});
        TKNotas::windowFactory() = nullptr;
    }
    // Adds a note as another user would have stored it.
    void note(const QString& form, int number, const QVariant& field, const QVariant& content, const QString& user,
              const QString& tipo, const QString& tema) {
        // The values follow the placeholders, not the parameters: tipo, tema, user here, but user,
        // tipo, tema in the signature. A null field makes it a note of the whole form. ACT_ESTA
        // starts as 'A', which a later edit turns into 'M'.
        env.seed(QStringLiteral("insert into GN_NOTAS (FOR_NOTA, RMT_NOTA, CAM_NOTA, CON_CAMP, TIP_ALER, TEM_NOTA, USU_NOTA, "
                                "ACT_USUA, ACT_HORA, ACT_ESTA) values (:A, :B, :C, :D, :E, :F, :G, 'X', :H, 'A')"),
                 {form, number, field, content, tipo, tema, user, QDateTime(QDate(2024, 1, 1), QTime(8, 0))});
    }
    // First column of each row as text, whichever column the query selects. The rows come in the
    // query's order, so a query of several rows needs its own "order by".
    QStringList temas(const QString& sql) {
        QStringList out;
        for (const QVariantList& r : env.query(sql).rows) out << r.value(0).toString();
        return out;
    }
    // Shows the notes of `form` (record `field` = `content` when given) and runs `drive` inside.
    void show(const QString& form, const QString& field, const QString& content, std::function<void(TFrmNotas&)> drive) {
        // One queued answer serves one window. The checks in drive run while PGenerarNotas is
        // still on the stack, with the datasets open.
        dialogs.answerExec([drive](QDialog& d) {
            drive(static_cast<TFrmNotas&>(d));
            return int(QDialog::Accepted);
        });
        TFrmNotas frm;
        frm.PGenerarNotas(nullptr, &env.connection, QStringLiteral("TESTER"), form, QStringLiteral("Título"), field,
                          QStringLiteral("Endpoint"), content);
    }
    // Topics the window lists, sorted so that the checks do not depend on the query's order. Rows
    // are read by index, which leaves the current record to the test.
    static QStringList listed(TFrmNotas& f) {
        QStringList out;
        kv::Field* t = f.QryGnNotas->fieldByName(QStringLiteral("TEM_NOTA"));
        for (int i = 0; i < f.QryGnNotas->recordCount(); ++i) out << f.QryGnNotas->valueAt(i, t).toString();
        out.sort();
        return out;
    }

    EngineTestEnv env{EngineTestEnv::defaultHttp(), notesServer()};
    kv::ScriptedDialogs dialogs;
    QStringList errors;
};

TEST_F(NotesTest, NewNotesFollowTheRulesAndNumbersContinueAcrossUsers) {
    // Private to another user, so TESTER cannot see it, yet its number is taken: the new note must
    // get 2, not 1.
    note(QStringLiteral("TFRMA"), 1, QVariant(), QVariant(), QStringLiteral("OTRO"), QStringLiteral("U"), QStringLiteral("ajena"));
    show(QStringLiteral("TFRMA"), QString(), QString(), [](TFrmNotas& f) {
        auto* n = f.QryGnNotas;
        n->append();
        // Values append() fills in by itself: no alert, a note of the user's own, addressed to the
        // user.
        EXPECT_EQ(n->fieldByName("ALE_NOTA")->asString(), "N");
        EXPECT_EQ(n->fieldByName("TIP_ALER")->asString(), "U");
        EXPECT_EQ(n->fieldByName("USU_ALTE")->asString(), "TESTER");
        EXPECT_THROW(n->post(), kv::Error); // no topic
        // A refused post keeps the record in insertion, so the test goes on filling the same note.
        EXPECT_EQ(n->state(), kv::DataSetState::Insert);
        n->fieldByName("TEM_NOTA")->setAsString("primera");
        n->fieldByName("ALE_NOTA")->setAsString("S"); // the alert rule: priority Media, mail off
        EXPECT_EQ(n->fieldByName("PRI_ALER")->asString(), "1");
        EXPECT_EQ(n->fieldByName("MOS_NOTA")->asString(), "S");
        // Written out instead of EXPECT_THROW because the text of the error is checked too.
        try {
            n->post();
            ADD_FAILURE() << "an alert without date was saved";
        } catch (const kv::Error& e) {
            EXPECT_EQ(e.message(), "No Existe Fecha de Control Para Cumplimiento de Alerta!!");
        }
        n->fieldByName("FEC_ALER")->setAsDateTime(QDateTime(QDate(2024, 5, 1), QTime(0, 0)));
        n->fieldByName("ALE_NOTA")->setAsString("N"); // back off: date and priority cleared
        EXPECT_TRUE(n->fieldByName("FEC_ALER")->isNull());
        EXPECT_TRUE(n->fieldByName("PRI_ALER")->isNull());
        // Accepted without a date, as the alert is off again.
        n->post();
        EXPECT_EQ(f.FRMT_NOTA, 2);
    });
    const auto rows = env.query(QStringLiteral("select RMT_NOTA, ALE_NOTA, CUM_ALER, COR_ALER, MOS_NOTA, FEC_ALER, PRI_ALER "
                                               "from GN_NOTAS where TEM_NOTA = 'primera'"))
                          .rows;
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0][0].toInt(), 2);
    // Columns 1 to 4 are the four flags. MOS_NOTA was 'S' while the alert was on, so its 'N' shows
    // that switching the alert off reset it.
    for (int c : {1, 2, 3, 4}) EXPECT_EQ(rows[0][c].toString(), "N") << c;
    EXPECT_TRUE(rows[0][5].isNull());
    EXPECT_TRUE(rows[0][6].isNull());
    // The first note of a form gets 1.
    show(QStringLiteral("TNUEVA"), QString(), QString(), [](TFrmNotas& f) {
        f.QryGnNotas->append();
        f.QryGnNotas->fieldByName("TEM_NOTA")->setAsString("uno");
        f.QryGnNotas->post();
        EXPECT_EQ(f.FRMT_NOTA, 1);
    });
}

// A list holds the notes of exactly one form, or of one record of it, and of those only the user's
// own and the generic ones ('G'). The seeded values are chosen so that a LIKE comparison would let
// wrong ones in.
TEST_F(NotesTest, ListsKeepFormRecordAndUserApartAndCompareWholeValues) {
    const QString f = QStringLiteral("FRM_A");
    note(f, 1, QVariant(), QVariant(), "TESTER", "U", "propia forma");
    note(f, 2, QVariant(), QVariant(), "OTRO", "G", "generica forma");
    note(f, 3, QVariant(), QVariant(), "OTRO", "U", "ajena forma");
    note(f, 4, "COD_ENDP", "7", "TESTER", "U", "propia registro");
    note(f, 5, "COD_ENDP", "7", "OTRO", "G", "generica registro");
    note(f, 6, "COD_ENDP", "17", "TESTER", "U", "otro registro");
    note("FRMXA", 1, QVariant(), QVariant(), "TESTER", "U", "otra forma"); // "_" must not match "X"
    note(f, 7, "COD_ENDP", "7%", "TESTER", "U", "comodin");
    // Without a field only notes 1 and 2 appear: 3 is private to OTRO, and 4 to 7 belong to
    // records, not to the form.
    show(f, QString(), QString(), [](TFrmNotas& w) { EXPECT_EQ(listed(w), QStringList({"generica forma", "propia forma"})); });
    // Content "7" finds notes 4 and 5. It must find neither 6, whose "17" ends in it, nor 7, whose
    // "7%" starts with it.
    show(f, "COD_ENDP", "7", [](TFrmNotas& w) { EXPECT_EQ(listed(w), QStringList({"generica registro", "propia registro"})); });
    TFrmNotas w;
    EXPECT_TRUE(w.PExistenNotas(nullptr, &env.connection, "TESTER", f, "COD_ENDP", "17", "17"));
    EXPECT_FALSE(w.PExistenNotas(nullptr, &env.connection, "TESTER", f, "COD_ENDP", "8", "8"));
    EXPECT_FALSE(w.PExistenNotas(nullptr, &env.connection, "TESTER", "FRM_B", "", "", ""));
    // A field name of blanks counts the notes of the whole form; the list treats it as a field.
    EXPECT_EQ(w.ContarNotas("TESTER", f, "   ", "7"), 2);
    EXPECT_EQ(w.ContarNotas("TESTER", "FRMXA", "", ""), 1);
    // As a pattern "FRM%A" would match both FRM_A and FRMXA; as a plain value it matches no form.
    EXPECT_EQ(w.ContarNotas("TESTER", "FRM%A", "", ""), 0);
    // Taken as a field name, the blanks match none of the seeded notes, so the list is empty
    // although the count above gives 2.
    show(f, "   ", "7", [](TFrmNotas& w2) { EXPECT_TRUE(listed(w2).isEmpty()); });
}

// One note of the user: only its delete, edit, post and cancel buttons; the alert check box
// enables the alert's controls and selects "Media".
TEST_F(NotesTest, OneNoteOfTheUserWithItsAlertControls) {
    note("TFRMU", 4, "COD_ENDP", "9", "TESTER", "U", "la cuarta");
    // Same form and same record as note 4, so only the number and the owner keep it out of the
    // window.
    note("TFRMU", 5, "COD_ENDP", "9", "OTRO", "U", "de otro");
    dialogs.answerExec([](QDialog& d) {
        auto& f = static_cast<TFrmNotas&>(d);
        EXPECT_EQ(listed(f), QStringList{"la cuarta"});
        using NB = kv::NavigateBtn;
        EXPECT_EQ(f.DBNvgNotas->visibleButtons(), kv::DBNavigator::bit(NB::Delete) | kv::DBNavigator::bit(NB::Edit) |
                                                      kv::DBNavigator::bit(NB::Post) | kv::DBNavigator::bit(NB::Cancel));
        EXPECT_FALSE(f.DBCmbPrioridad->isEnabled());
        // The click alone puts the dataset into edit state; no edit() call is needed before it.
        f.DBChkAlertas->click();
        EXPECT_EQ(f.QryGnNotas->state(), kv::DataSetState::Edit);
        EXPECT_EQ(f.QryGnNotas->fieldByName("ALE_NOTA")->asString(), "S");
        EXPECT_TRUE(f.DBCmbPrioridad->isEnabled());
        EXPECT_TRUE(f.DBChkCorreo->isEnabled());
        EXPECT_EQ(f.DBCmbPrioridad->currentText(), "Media");
        f.DBChkAlertas->click();
        // Switching the alert off also empties the choice: index -1 means that no priority is
        // selected.
        EXPECT_FALSE(f.DBCmbPrioridad->isEnabled());
        EXPECT_EQ(f.DBCmbPrioridad->currentIndex(), -1);
        // Gives up the edit the clicks began, so the window closes with nothing pending.
        f.QryGnNotas->cancel();
        return 1;
    });
    TFrmNotas frm;
    frm.PGenerarNotaUnica(nullptr, &env.connection, "TESTER", "TFRMU", "Título", "COD_ENDP", "Endpoint", "9", 4);
    // Built from form, field label and content. The second window passes no field, so its title is
    // the form alone.
    EXPECT_EQ(frm.windowTitle(), "TFRMU-Endpoint-9");
    TFrmNotas other;
    dialogs.answerExec([](QDialog& d) {
        EXPECT_TRUE(listed(static_cast<TFrmNotas&>(d)).isEmpty()); // another user's note is not the user's
        return 1;
    });
    other.PGenerarNotaUnica(nullptr, &env.connection, "TESTER", "TFRMU", "Título", "", "", "", 5);
    EXPECT_EQ(other.windowTitle(), "TFRMU");
}

TEST_F(NotesTest, VerNotaTellsWhetherTheNoteChanged) {
    note("TFRMV", 1, QVariant(), QVariant(), "OTRO", "U", "vista");
    TFrmNotas a;
    dialogs.answerExec([](QDialog&) { return 1; });
    // The answer is "N" if the window closed without a change and "S" after a saved one.
    EXPECT_EQ(a.PVerNota(nullptr, &env.connection, "TESTER", "TFRMV", 1), "N");
    TFrmNotas b;
    dialogs.answerExec([](QDialog& d) {
        auto& f = static_cast<TFrmNotas&>(d);
        // The note is private to OTRO and TESTER still gets it: opening by number here does not
        // filter by owner, unlike the lists.
        EXPECT_EQ(f.QryGnNotas->recordCount(), 1);
        f.QryGnNotas->edit();
        f.QryGnNotas->fieldByName("DES_NOT1")->setAsString("cambio");
        f.QryGnNotas->post();
        return 1;
    });
    EXPECT_EQ(b.PVerNota(nullptr, &env.connection, "TESTER", "TFRMV", 1), "S");
    EXPECT_EQ(temas("select DES_NOT1 from GN_NOTAS where FOR_NOTA = 'TFRMV'"), QStringList{"cambio"});
    // Seeded as 'A'; the saved edit marks the row as modified.
    EXPECT_EQ(temas("select ACT_ESTA from GN_NOTAS where FOR_NOTA = 'TFRMV'"), QStringList{"M"});
}

// Files: stored when attached, opened from a private folder, deleted with the note.
TEST_F(NotesTest, FilesAreStoredOpenedAndDeletedWithTheirNote) {
    const QString src = env.dir.filePath("informe.pdf");
    QFile out(src);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // 5009 bytes with control characters, so a conversion to text on the way to the database and
    // back would show.
    const QByteArray bytes = QByteArray("%PDF-1.4\n") + QByteArray(5000, '\x01');
    out.write(bytes);
    out.close();
    note("TFRMF", 1, QVariant(), QVariant(), "TESTER", "U", "con archivo");
    QList<QUrl> opened;
    // Takes the place of the desktop's opener: no program starts, and the test sees which file
    // would have been opened. Returning true reports success.
    kv::notes::setOpener([&](const QUrl& u) {
        opened << u;
        return true;
    });
    show("TFRMF", QString(), QString(), [&](TFrmNotas& f) {
        // The files page has to be active, or the grid and the button inside its cell are not
        // visible.
        f.PgCtrlNotas->setActivePageIndex(2);
        f.QryGnNfile->append();
        // Column 1 holds the path; making its cell current brings up the button with the ellipsis.
        f.DBGrid2->setCurrentIndex(f.DBGrid2->model()->index(0, 1));
        auto* ellipsis = f.findChild<QToolButton*>("BtnElipsis");
        ASSERT_TRUE(ellipsis && ellipsis->isVisible());
        // Queued before the click, since the click asks for the path at once and waits for the
        // answer.
        dialogs.answerText(src);
        ellipsis->click();
        f.QryGnNfile->fieldByName("DES_FILE")->setAsString("el informe");
        f.QryGnNfile->post();
        EXPECT_EQ(f.QryGnNfile->recordCount(), 1);
        f.AbrirArchivo();
    });
    ASSERT_EQ(opened.size(), 1);
    const QFileInfo written(opened[0].toLocalFile());
    EXPECT_EQ(written.fileName(), "informe.pdf");
    // Qt reports the permissions of the current user (0x0700) besides those of the owner. The mask
    // 0x7077 drops that repeated group; what is left must be the owner's read and write, with
    // nothing for group or others.
    EXPECT_EQ(written.permissions() & 0x7077, QFile::ReadOwner | QFile::WriteOwner);
    QFile back(written.filePath());
    ASSERT_TRUE(back.open(QIODevice::ReadOnly));
    EXPECT_EQ(back.readAll(), bytes);
    // The content is read from the database, not from the path: the file may be gone.
    QFile::remove(src);
    show("TFRMF", QString(), QString(), [&](TFrmNotas& f) {
        f.AbrirArchivo();
        // Deleting asks twice, first for the note and then for its files. A "No" to either one
        // raises Abort.
        dialogs.answer(kv::MsgResult::No); // not the note
        EXPECT_THROW(f.QryGnNotas->deleteRecord(), kv::Abort);
        dialogs.answer(kv::MsgResult::Yes);
        dialogs.answer(kv::MsgResult::No); // not its files
        EXPECT_THROW(f.QryGnNotas->deleteRecord(), kv::Abort);
        // The "No" to the second question has to keep the note as well, although its own deletion
        // was already confirmed.
        EXPECT_EQ(f.QryGnNfile->recordCount(), 1);
        EXPECT_EQ(f.QryGnNotas->recordCount(), 1);
        dialogs.answer(kv::MsgResult::Yes);
        dialogs.answer(kv::MsgResult::Yes);
        f.QryGnNotas->deleteRecord();
    });
    // One opening in each window, the second one after the source file had been removed.
    EXPECT_EQ(opened.size(), 2);
    EXPECT_TRUE(temas("select TEM_NOTA from GN_NOTAS where FOR_NOTA = 'TFRMF'").isEmpty());
    EXPECT_TRUE(temas("select RUT_FILE from GN_NFILE").isEmpty());
    // GN_NFCON is read through the server's own database object: the stored content has to go
    // together with the rows of the two other tables.
    kv::server::Admin admin(env.dbPath);
    QSqlQuery q = admin.database().prepareOrdered("select count(*) from GN_NFCON", {});
    admin.database().exec(q);
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toInt(), 0);
    EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
}

// One path once per note (it is part of the key); a file row deleted alone is gone from the
// server at once, with its content.
TEST_F(NotesTest, APathIsAttachedOnceAndADeletedRowIsGoneAtOnce) {
    const QString src = env.dir.filePath("uno.txt");
    QFile out(src);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("hola");
    out.close();
    note("TFRMD", 1, QVariant(), QVariant(), "TESTER", "U", "dos filas");
    show("TFRMD", QString(), QString(), [&](TFrmNotas& f) {
        // The second pass chooses the same path again. Choosing it is allowed; the post is what
        // the key refuses.
        for (int i = 0; i < 2; ++i) {
            f.QryGnNfile->append();
            // recNo() counts from 1 and the model's rows from 0. The new row must be current,
            // because ElegirArchivo() works on the grid's position.
            f.DBGrid2->setCurrentIndex(f.DBGrid2->model()->index(f.QryGnNfile->recNo() - 1, 1));
            dialogs.answerText(src);
            f.ElegirArchivo();
            if (i == 0) {
                f.QryGnNfile->post();
            } else {
                EXPECT_THROW(f.QryGnNfile->post(), kv::Error);
            }
        }
    });
    // The window closed with the second row still unposted, so the table holds the first one
    // alone.
    EXPECT_EQ(temas("select RUT_FILE from GN_NFILE where FOR_NOTA = 'TFRMD'"), QStringList{src});
    show("TFRMD", QString(), QString(), [&](TFrmNotas& f) {
        ASSERT_EQ(f.QryGnNfile->recordCount(), 1);
        f.QryGnNfile->deleteRecord();
    });
    EXPECT_TRUE(temas("select RUT_FILE from GN_NFILE where FOR_NOTA = 'TFRMD'").isEmpty());
    QVariantList read{QVariant(QVariantList{"LeerArchivoNota", "TFRMD", 1, src}), QVariant(QVariantList())};
    EXPECT_EQ(env.connection.call("Generic", read).toInt(), 1); // no row, no content
}

// The content of a path is its note's own: two notes holding one path read each their bytes.
TEST_F(NotesTest, TheSamePathInTwoNotesKeepsEachNotesContent) {
    // Nothing has to exist at this path: rows and content are written directly, without the
    // window.
    const QString path = QStringLiteral("/p/informe.txt");
    for (int n : {1, 2}) {
        note("TFRMS", n, QVariant(), QVariant(), "TESTER", "U", QStringLiteral("nota %1").arg(n));
        env.seed("insert into GN_NFILE (FOR_NOTA, RMT_NOTA, RUT_FILE, DES_FILE, ACT_USUA, ACT_HORA, ACT_ESTA) values "
                 "('TFRMS', :N, :R, 'x', 'X', :H, 'A')",
                 {n, path, QDateTime::currentDateTime()});
        QVariantList save{QVariant(QVariantList{"GuardarArchivoNota", "TFRMS", n, path, QByteArray(n == 1 ? "uno" : "dos")}),
                          QVariant(QVariantList())};
        ASSERT_EQ(env.connection.call("Generic", save).toInt(), 0) << n;
    }
    // If content were kept by path alone, the second save would replace the first and both reads
    // would give "dos". Note 1 must still give "uno".
    for (int n : {2, 1}) {
        QVariantList read{QVariant(QVariantList{"LeerArchivoNota", "TFRMS", n, path}), QVariant(QVariantList())};
        ASSERT_EQ(env.connection.call("Generic", read).toInt(), 0) << n;
        // The call fills the second argument in place; element 1 of that list holds the bytes.
        EXPECT_EQ(read.value(1).toList().value(1).toByteArray(), QByteArray(n == 1 ? "uno" : "dos")) << n;
    }
}

// Mail details: an employee code finds the active employee's company and name; no details
// while the note itself is being edited.
TEST_F(NotesTest, MailDetailsTakeTheActiveEmployee) {
    // The blanks around both names are deliberate: the shown name must be "Pérez Ana", trimmed and
    // with the surname first.
    env.exec("insert into BI_EMPLE (COD_EMPR, COD_EMPL, NOM_EMPL, APE_EMPL, ACT_USUA, ACT_HORA, ACT_ESTA) values "
             "(1, 42, ' Ana ', ' Pérez ', 'X', :H, 'A')",
             {QDateTime::currentDateTime()});
    // The contract with IND_ACTI 'A' is what makes employee 42 an active one.
    env.exec("insert into NM_CONTR (COD_EMPR, COD_EMPL, NRO_CONT, IND_ACTI, ACT_USUA, ACT_HORA, ACT_ESTA) values "
             "(1, 42, 1, 'A', 'X', :H, 'A')",
             {QDateTime::currentDateTime()});
    note("TFRMK", 3, QVariant(), QVariant(), "TESTER", "U", "detalle");
    show("TFRMK", QString(), QString(), [&](TFrmNotas& f) {
        f.QryGnNotas->edit();
        // An unsaved change to the note blocks new details. After the cancel() below, the same
        // append works.
        EXPECT_THROW(f.QryGnConot->append(), kv::Abort);
        f.QryGnNotas->cancel();
        f.QryGnConot->append();
        // The detail takes its note number from the current note, without being given it.
        EXPECT_EQ(f.QryGnConot->fieldByName("RMT_NOTA")->asInteger(), 3);
        // Setting the code alone makes the window look up the employee and fill in company 1 and
        // the name.
        f.QryGnConot->fieldByName("COD_EMPL")->setAsFloat(42);
        EXPECT_EQ(f.QryGnConot->fieldByName("COD_EMPR")->asInteger(), 1);
        EXPECT_EQ(f.QryGnConot->fieldByName("DtfNmbEmpleado")->asString(), QStringLiteral("Pérez Ana"));
        f.QryGnConot->post();
        EXPECT_EQ(f.QryGnConot->recordCount(), 1);
    });
    EXPECT_EQ(temas("select COD_EMPL from GN_CONOT where FOR_NOTA = 'TFRMK' and RMT_NOTA = 3"), QStringList{"42"});
}

TEST_F(NotesTest, AFileOverTheLimitIsRefusedAndNothingStored) {
    // The limit itself is allowed: 100 bytes pass and 101 do not. The variable belongs to the
    // process, so it is unset after the loop.
    qputenv("KVELORIM_NOTE_FILE_MAX_BYTES", "100");
    for (int size : {100, 101}) {
        const QString src = env.dir.filePath(QStringLiteral("f%1.bin").arg(size));
        QFile out(src);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QByteArray(size, 'x'));
        out.close();
        // The size doubles as the note number, so the query at the end tells which file was
        // stored.
        note("TFRML", size, QVariant(), QVariant(), "TESTER", "U", QStringLiteral("n%1").arg(size));
        dialogs.clear();
        show("TFRML", QString(), QString(), [&](TFrmNotas& f) {
            // On the second pass the window lists both notes, and the file must go to the one of
            // this size.
            ASSERT_TRUE(f.QryGnNotas->locate("RMT_NOTA", {size}));
            f.QryGnNfile->append();
            f.DBGrid2->setCurrentIndex(f.DBGrid2->model()->index(0, 1));
            dialogs.answerText(src);
            f.ElegirArchivo();
            // A refused file leaves the path empty, and then the row is given up instead of
            // posted.
            if (f.QryGnNfile->state() == kv::DataSetState::Insert && !f.QryGnNfile->fieldByName("RUT_FILE")->isNull())
                f.QryGnNfile->post();
            else
                f.QryGnNfile->cancel();
        });
        const QStringList msgs = dialogs.messages();
        if (size == 100) {
            EXPECT_TRUE(msgs.isEmpty()) << msgs.join("|").toStdString();
        } else {
            ASSERT_EQ(msgs.size(), 1);
            EXPECT_TRUE(msgs[0].startsWith("Error al Eliminar la Especificación del Archivo: El archivo")) << msgs[0].toStdString();
        }
    }
    qunsetenv("KVELORIM_NOTE_FILE_MAX_BYTES");
    EXPECT_EQ(temas("select RMT_NOTA from GN_NFILE"), QStringList{"100"});
}

TEST(NoteFileNames, AreBaseNamesWithoutSeparatorsOrControls) {
    struct Case {
        const char* name;
        QString path, expected;
    };
    // 304 characters come down to 120: the stem is cut to 116 letters and ".pdf" is kept, so the
    // file still opens with the right program.
    const QString longName = QString(300, QLatin1Char('a')) + QStringLiteral(".pdf");
    // Slashes and backslashes both separate folders. Each control character becomes one "_", so
    // \x01 and \n give "in__forme.txt". A name with nothing left after the last slash becomes
    // "archivo", and a leading dot is dropped.
    for (const Case& c : {Case{"parent folders", "../../x", "x"}, Case{"folders", "a/b", "b"},
                          Case{"windows folders", "C:\\MORVEX\\doc.txt", "doc.txt"},
                          Case{"control characters", QStringLiteral("in\x01\nforme.txt"), "in__forme.txt"},
                          Case{"dots only", "..", "_"}, Case{"empty", "a/", "archivo"}, Case{"hidden", ".bashrc", "bashrc"},
                          Case{"non-ASCII", QStringLiteral("/h/año ñ.pdf"), QStringLiteral("año ñ.pdf")},
                          Case{"long", longName, QString(116, QLatin1Char('a')) + QStringLiteral(".pdf")}}) {
        EXPECT_EQ(kv::notes::safeFileName(c.path), c.expected) << c.name;
    }
    // Either sign is enough: the ending of the name, or the first bytes of the content, whatever
    // the name says.
    EXPECT_TRUE(kv::notes::isLauncherOrProgram("x.desktop", "[Desktop Entry]"));
    // The literal is split because "E" is a hexadecimal digit: in one piece, the escape would read
    // on as \x7fE.
    EXPECT_TRUE(kv::notes::isLauncherOrProgram("x.pdf", "\x7f" "ELF..."));
    EXPECT_TRUE(kv::notes::isLauncherOrProgram("x.txt", "#!/bin/sh\n"));
    EXPECT_FALSE(kv::notes::isLauncherOrProgram("x.txt", "hola"));
    QList<QUrl> opened;
    // This test has no fixture, so it resets the opener itself at the end; the lambda refers to a
    // local list.
    kv::notes::setOpener([&](const QUrl& u) {
        opened << u;
        return true;
    });
    // The refusal must come before the opener is reached, hence the empty list afterwards.
    EXPECT_THROW(kv::notes::openStoredFile("/tmp/a.desktop", "[Desktop Entry]\nExec=rm -rf ~"), kv::Error);
    EXPECT_TRUE(opened.isEmpty());
    kv::notes::setOpener({});
}

// A stored file opens from a folder of the user's alone, whatever the umask and whatever was
// there before: a folder others could read is closed, a folder that is a link is refused.
TEST(NoteFileNames, OpenFromAFolderOfTheUsersAlone) {
    // Variable and umask belong to the whole process and are put back at the end. A null value
    // means the variable was not set, which is different from being set to nothing.
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    // With 022, new folders and files would be readable by others, so the 0700 and 0600 below can
    // only come from permissions set on purpose.
    const mode_t savedMask = ::umask(022);
    QTemporaryDir runtime, elsewhere;
    ASSERT_TRUE(runtime.isValid() && elsewhere.isValid());
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    QList<QUrl> opened;
    kv::notes::setOpener([&](const QUrl& u) {
        opened << u;
        return true;
    });
    // lstat looks at the entry itself and does not follow a link. A missing path gives -1, which
    // equals no mode.
    const auto modeOf = [](const QString& path) {
        struct stat st {};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    };
    const QString folder = runtime.filePath("kvelorim-notas");
    ASSERT_TRUE(QDir().mkpath(folder));
    // Owner, group and others get 0755, so the folder exists beforehand and is open to reading by
    // others.
    ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::Permissions(0x7755)));
    const QString file = kv::notes::openStoredFile("/home/otro/informe.txt", "hola");
    // Only the base name is kept of the stored path; /home/otro plays no part in where the file is
    // written.
    EXPECT_EQ(file, folder + "/informe.txt");
    EXPECT_EQ(modeOf(folder), 0700);
    EXPECT_EQ(modeOf(file), 0600);
    ASSERT_EQ(opened.size(), 1);

    ASSERT_TRUE(QDir(folder).removeRecursively());
    // Now the same name is a link to another folder. Following it would write the content where
    // the link points.
    ASSERT_TRUE(QFile::link(elsewhere.path(), folder));
    EXPECT_THROW(kv::notes::openStoredFile("/home/otro/informe.txt", "hola"), kv::Error);
    // Refused before writing: no file on the far side of the link, and the opener still has its
    // single call.
    EXPECT_FALSE(QFile::exists(elsewhere.filePath("informe.txt")));
    EXPECT_EQ(opened.size(), 1);

    kv::notes::setOpener({});
    ::umask(savedMask);
    if (savedRuntime.isNull()) {
        qunsetenv("XDG_RUNTIME_DIR");
    } else {
        qputenv("XDG_RUNTIME_DIR", savedRuntime);
    }
}

// The body of the alert: the items as the window steps them, lines ended with CR LF.
TEST_F(NotesTest, AlertBodyHoldsTheItemsInTheirOrder) {
    // No date, priority, items or text: what remains of the body is the blank line that otherwise
    // separates the heading from the items.
    note("TFRMM", 1, QVariant(), QVariant(), "TESTER", "U", "vacía");
    // DES_NOT2 is left out on purpose: the items keep their own numbers, so "1:" is followed by
    // "3:". Priority '0' reads as "Alta", and the lone \n in the text must come out as CR LF.
    env.seed("insert into GN_NOTAS (FOR_NOTA, RMT_NOTA, TEM_NOTA, USU_NOTA, TIP_ALER, FEC_ALER, PRI_ALER, DES_NOT1, "
             "DES_NOT3, LIT_NOTA, ACT_USUA, ACT_HORA, ACT_ESTA) values ('TFRMM', 2, 'llena', 'TESTER', 'U', :F, '0', 'uno', "
             "'tres', :L, 'X', :H, 'A')",
             {QDateTime(QDate(2024, 3, 15), QTime(0, 0)), QStringLiteral("línea 1\nlínea 2"), QDateTime::currentDateTime()});
    show("TFRMM", QString(), QString(), [&](TFrmNotas& f) {
        // MensajeNota() describes the current record, so each note is located first.
        ASSERT_TRUE(f.QryGnNotas->locate("RMT_NOTA", {1}));
        EXPECT_EQ(f.MensajeNota().body, "\r\n");
        ASSERT_TRUE(f.QryGnNotas->locate("RMT_NOTA", {2}));
        const kv::MailMessage m = f.MensajeNota();
        EXPECT_EQ(m.subject, "llena");
        // The date is compared with the field's own display text, so the check does not fix a date
        // format.
        const QString fecha = f.QryGnNotas->fieldByName("FEC_ALER")->text();
        EXPECT_EQ(m.body, "Fecha: " + fecha + "\r\nPrioridad: Alta\r\n\r\n1: uno\r\n3: tres\r\nTexto: \r\nlínea 1\r\nlínea 2\r\n");
    });
}

// Printing loads the suite's library by path; without it nothing happens.
TEST_F(NotesTest, PrintWritesThePdfOfTheNotesShown) {
    note("TFRMP", 1, QVariant(), QVariant(), "TESTER", "U", QStringLiteral("Revisión de nómina"));
    env.seed("update GN_NOTAS set DES_NOT1 = 'primera línea', DES_NOT2 = 'segunda' where FOR_NOTA = 'TFRMP'");
    note("TFRMP", 2, QVariant(), QVariant(), "OTRO", "U", "ajena");
    const QString folder = env.dir.filePath("pdf");
    qputenv("KVELORIM_NOTE_PDF_DIR", folder.toUtf8());
    qputenv("KVELORIM_NOTE_PDF_OPEN", "N");
    // A path that does not exist: printing has to return quietly, and the output folder is not
    // even created.
    TFrmNotas::setPrintLibraryPath(env.dir.filePath("no-esta/libMdlNota.so"));
    show("TFRMP", QString(), QString(), [](TFrmNotas& f) { f.ImprimirNota(); });
    EXPECT_FALSE(QDir(folder).exists());
    // The library produced by the build. The path is static and would carry over into later tests,
    // so it is reset after printing.
    TFrmNotas::setPrintLibraryPath(QStringLiteral(KV_MDLNOTA_PATH));
    show("TFRMP", QString(), QString(), [](TFrmNotas& f) { f.ImprimirNota(); });
    TFrmNotas::setPrintLibraryPath(QString());
    qunsetenv("KVELORIM_NOTE_PDF_DIR");
    qunsetenv("KVELORIM_NOTE_PDF_OPEN");
    const QStringList pdfs = QDir(folder).entryList({"*.pdf"});
    ASSERT_EQ(pdfs.size(), 1);
    QProcess p;
    // Needs the pdftotext program on the machine. The final "-" sends the text to standard output,
    // where it is read.
    p.start("pdftotext", {"-enc", "UTF-8", QDir(folder).filePath(pdfs[0]), "-"});
    ASSERT_TRUE(p.waitForFinished(30000));
    const QString text = QString::fromUtf8(p.readAllStandardOutput());
    EXPECT_TRUE(text.contains(QStringLiteral("Revisión de nómina"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("1: primera línea"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("2: segunda")));
    EXPECT_FALSE(text.contains(QStringLiteral("ajena"))); // another user's own note is not shown, nor printed
}

// Printing one note prints that note: its number reaches the library's query.
TEST_F(NotesTest, PrintingOneNotePrintsThatNote) {
    note("TFRMQ", 1, QVariant(), QVariant(), "TESTER", "U", QStringLiteral("La primera"));
    note("TFRMQ", 2, QVariant(), QVariant(), "OTRO", "U", QStringLiteral("La segunda"));
    const QString folder = env.dir.filePath("una");
    qputenv("KVELORIM_NOTE_PDF_DIR", folder.toUtf8());
    qputenv("KVELORIM_NOTE_PDF_OPEN", "N");
    TFrmNotas::setPrintLibraryPath(QStringLiteral(KV_MDLNOTA_PATH));
    // Opens a window in the way given, prints from inside it and returns the text of the PDF. Old
    // PDFs are removed first, so the one found belongs to this call. Any other count comes back as
    // text, for example "(0 archivos)", and shows up in the failed check.
    const auto printed = [&](const std::function<void(TFrmNotas&)>& open) {
        for (const QString& f : QDir(folder).entryList({"*.pdf"})) QFile::remove(QDir(folder).filePath(f));
        dialogs.answerExec([](QDialog& d) {
            static_cast<TFrmNotas&>(d).ImprimirNota();
            return 1;
        });
        TFrmNotas frm;
        open(frm);
        const QStringList pdfs = QDir(folder).entryList({"*.pdf"});
        if (pdfs.size() != 1) return QStringLiteral("(%1 archivos)").arg(pdfs.size());
        QProcess p;
        p.start("pdftotext", {"-enc", "UTF-8", QDir(folder).filePath(pdfs[0]), "-"});
        p.waitForFinished(30000);
        return QString::fromUtf8(p.readAllStandardOutput());
    };
    const QString unica = printed([&](TFrmNotas& f) {
        f.PGenerarNotaUnica(nullptr, &env.connection, "TESTER", "TFRMQ", "Título", "", "", "", 1);
    });
    // The heading is the note's number, a dot and its topic, so both the number and the topic are
    // checked at once.
    EXPECT_TRUE(unica.contains("1. La primera")) << unica.toStdString();
    EXPECT_FALSE(unica.contains("La segunda"));
    // Note 2 belongs to OTRO. Opened by number it is shown to TESTER, and the print must follow
    // the window.
    const QString vista = printed([&](TFrmNotas& f) { f.PVerNota(nullptr, &env.connection, "TESTER", "TFRMQ", 2); });
    EXPECT_TRUE(vista.contains("2. La segunda")) << vista.toStdString();
    EXPECT_FALSE(vista.contains("La primera"));
    TFrmNotas::setPrintLibraryPath(QString());
    qunsetenv("KVELORIM_NOTE_PDF_DIR");
    qunsetenv("KVELORIM_NOTE_PDF_OPEN");
}

// Pictures of the window: the list, and the "Notas", "Texto" and "Archivos" pages, written to
// $KV_SCREENSHOT_DIR when it is set.
TEST_F(NotesTest, Pantallas) {
    // Fills nearly everything the pages can show. :F appears several times but gets one value: the
    // list holds one per name, in order of first appearance, :F and then :L.
    env.seed("insert into GN_NOTAS (FOR_NOTA, RMT_NOTA, TEM_NOTA, USU_NOTA, USU_ALTE, TIP_ALER, ALE_NOTA, FEC_ALER, PRI_ALER, "
             "CUM_ALER, COR_ALER, MOS_NOTA, DES_NOT1, DES_NOT2, LIT_NOTA, FEC_NOTA, ACT_USUA, ACT_HORA, ACT_ESTA) values "
             "('TFRMS', 1, 'Revisar contrato de Ana', 'TESTER', 'TESTER', 'U', 'S', :F, '0', 'N', 'S', 'S', 'Vence el viernes', "
             "'Llamar a nómina', :L, :F, 'X', :F, 'A')",
             {QDateTime(QDate(2024, 3, 15), QTime(9, 30)), QStringLiteral("Texto largo de la nota\ncon dos líneas")});
    note("TFRMS", 2, QVariant(), QVariant(), "OTRO", "G", QStringLiteral("Cierre de mes (genérica)"));
    env.seed("insert into GN_NFILE (FOR_NOTA, RMT_NOTA, RUT_FILE, DES_FILE, ACT_USUA, ACT_HORA, ACT_ESTA) values "
             "('TFRMS', 1, '/home/tester/contrato.pdf', 'Contrato firmado', 'X', :H, 'A')",
             {QDateTime::currentDateTime()});
    // Left empty when the variable is not set; the checks of sizes and pages run all the same.
    const QString dir = qEnvironmentVariable("KV_SCREENSHOT_DIR");
    show("TFRMS", QString(), QString(), [&](TFrmNotas& f) {
        EXPECT_EQ(f.size(), QSize(375, 466));
        EXPECT_EQ(f.QryGnNfile->recordCount(), 1);
        // Pending events are handled first, so that a page change is drawn before the picture is
        // taken. The image counts device pixels, hence the factor on the expected size.
        auto take = [&](const char* name) {
            QApplication::processEvents();
            const QImage img = f.grab().toImage();
            EXPECT_EQ(img.size(), QSize(375, 466) * img.devicePixelRatio());
            if (!dir.isEmpty()) {
                EXPECT_TRUE(img.save(dir + QStringLiteral("/notas-") + QLatin1String(name) + ".png"));
            }
        };
        take("notas");
        f.PgCtrlNotas->setActivePageIndex(1);
        take("texto");
        f.PgCtrlNotas->setActivePageIndex(2);
        take("archivos");
        // Switches from the pages to the list: the grid appears and the pages are hidden.
        f.AlternarVista();
        EXPECT_TRUE(f.DBGrid1->isVisible());
        EXPECT_FALSE(f.PgCtrlNotas->isVisible());
        take("lista");
    });
}

// ---- the button

class NotesButtonTest : public NotesTest {
protected:
    void SetUp() override {
        // Has to run first, as the button is given the connection of env below. If the base skips,
        // the rest of this function still runs.
        NotesTest::SetUp();
        ds.addFieldDef({QStringLiteral("COD_ENDP"), kv::FieldType::SmallInt});
        ds.addFieldDef({QStringLiteral("BIG"), kv::FieldType::LargeInt});
        ds.createDataSet();
        // Three keys for the three cases: 7, which a test gives a note, a null one, and 9, which
        // has none. BIG differs in each row.
        ds.appendRecord({7, qint64(5)});
        ds.appendRecord({QVariant(), qint64(6)});
        ds.appendRecord({9, qint64(7)});
        ds.first();
        // Field and dataset are left unset: without them the button stands for the whole form, and
        // each test adds what it needs.
        button.setServidor(&env.connection);
        button.setUsuario("TESTER");
        button.setForma("TFRMB");
        button.setTituloForma("Catálogo");
    }
    // Compares pixels, as the glyph is the only outward sign that notes exist.
    bool marked() const { return button.glyph().toImage() == kv::bitmap("NOTASB").toImage(); }
    kv::ClientDataSet ds;
    // Declared after ds and so destroyed before it, which lets the button take its hooks off a
    // dataset that still exists.
    TKNotas button;
};

TEST_F(NotesButtonTest, HooksChainToTheDataSetsHandlersAndFollowTheRecord) {
    note("TFRMB", 1, "COD_ENDP", "7", "TESTER", "U", "siete");
    // Counts calls of the test's own handler. Each of the five moves below must add exactly one,
    // whether the button is hooked once, set twice, joined by a second button or taken off.
    int before = 0;
    // Assigned before the button is attached: the button keeps the handler it finds and calls it
    // from its own.
    ds.afterScroll = [&](kv::ClientDataSet&) { ++before; };
    button.setCampo("COD_ENDP");
    button.setDataSet(&ds);
    button.setDataSet(&ds); // once only
    ds.first();
    EXPECT_EQ(before, 1);
    EXPECT_TRUE(marked());
    ds.next(); // null key: the glyph stays
    EXPECT_EQ(before, 2);
    EXPECT_TRUE(marked());
    ds.next();
    EXPECT_FALSE(marked());
    {
        // Hooks on top of the first button and is destroyed at the closing brace. The next move
        // must reach both the first button and the test's handler.
        TKNotas other;
        other.setCampo("COD_ENDP");
        other.setDataSet(&ds);
    } // gone: its hooks are taken off again
    ds.first();
    EXPECT_EQ(before, 4);
    // Detaching gives the dataset its own handler back, so the count still grows.
    button.setDataSet(nullptr);
    ds.next();
    EXPECT_EQ(before, 5);
}

TEST_F(NotesButtonTest, ClickOpensTheNotesOfTheRecordOrOfTheForm) {
    note("TFRMB", 1, QVariant(), QVariant(), "TESTER", "U", "forma");
    note("TFRMB", 2, "BIG", QVariant(), "TESTER", "U", "sin contenido");
    QStringList captions;
    // Queues one window that notes its title and topics. It is called before each click that
    // should open one; the click that fails queues nothing.
    auto record = [&] {
        dialogs.answerExec([&](QDialog& d) {
            captions << d.windowTitle() + " " + listed(static_cast<TFrmNotas&>(d)).join(",");
            return 1;
        });
    };
    record();
    button.Click(); // whole form: the dataset is never touched
    button.setCampo("COD_ENDP");
    // A field without a dataset is an error, not a note of the whole form. The window's global
    // pointer must stay null after it.
    try {
        button.Click();
        ADD_FAILURE();
    } catch (const kv::Error& e) {
        EXPECT_EQ(e.message(), "La propiedad DataSet no ha sido asiganda.");
    }
    EXPECT_EQ(FrmNotas, nullptr);
    button.setCampo("BIG");
    button.setDataSet(&ds);
    ds.fieldByName("BIG")->setDisplayLabel("Grande");
    record();
    button.Click(); // a 64-bit key has no text here: the notes of an empty content
    // Title, a blank and the topics. The second title ends in "-" because the content is empty,
    // and no topic follows: the note seeded with a null content is not listed for it.
    EXPECT_EQ(captions, QStringList({"Catálogo forma", "Catálogo-Grande- "}));
    EXPECT_FALSE(marked());
}

} // namespace
