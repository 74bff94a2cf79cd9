// Saved queries on real files: naming, the damaged files that are refused, round trips of
// values the settings format mistreats elsewhere, recall and its write-backs, renaming that
// never replaces, and a writer killed at random points that leaves a whole file.

#include "framework/qbe/ConsultasGuardadas.h"
#include "framework/qbe/TKQBE.h"
#include "platform/text/Text.h"
#include "platform/ui/ScriptedDialogs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QProcess>
#include <QRandomGenerator>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace kv;
using namespace kv::qbe;

namespace {

// Q_OBJECT gives this window its own class name at run time; without it the name would be QWidget.
// The queries are kept in a folder with that name, the one carpeta() returns.
class FrmPrueba : public QWidget {
    Q_OBJECT
};

// Fixture for the tests on files. Queries go to a folder inside a temporary directory and the date
// format is fixed, because date rows show it as their mask.
class Consultas : public ::testing::Test {
protected:
    void SetUp() override {
        qputenv("KVELORIM_QUERIES_DIR", tmp.filePath(QStringLiteral("q")).toUtf8());
        FormatSettings::process().shortDateFormat = QStringLiteral("dd/mm/yyyy");
    }
    // The variable and the format settings belong to the process, so both are put back for the
    // tests that follow.
    void TearDown() override {
        qunsetenv("KVELORIM_QUERIES_DIR");
        FormatSettings::process() = FormatSettings{};
    }
    // A dialog run with three fields, driven by `drive` while it is open.
    void correr(const QString& formato, std::function<void(TKQBE&)> drive) {
        FrmPrueba owner;
        TKQBE q(&owner);
        campos = {{"COD_ENDP", "Código", "I", {}, FieldType::SmallInt},
                  {"NMB_ENDP", "Nombre", "S", {}, FieldType::String},
                  {"FEC_ALTA", "Alta", "D", {}, FieldType::Date}};
        // Queued before FboGn_LlamarQBE, which runs the dialog. The dialog ends as rejected, so
        // what a test checks is what the dialog saved while it was open. The three fields above
        // are grid rows 0, 1 and 2.
        dlg.answerExec([&](QDialog& d) {
            drive(static_cast<TKQBE&>(d));
            return int(QDialog::Rejected);
        });
        Criteria c;
        TFiltrosQBE f;
        q.FboGn_LlamarQBE(false, false, formato, false, false, c, true, 3, campos, f, QStringLiteral("GN_CIAPI"), false);
    }
    QString carpeta() const { return tmp.filePath(QStringLiteral("q/FrmPrueba")); }
    // Writes the bytes exactly as given, which is how the tests obtain damaged files. The folder
    // is made first because no query may have been saved yet.
    void escribir(const QString& nombre, const QByteArray& bytes) {
        QDir().mkpath(carpeta());
        QFile f(carpeta() + QLatin1Char('/') + nombre + QStringLiteral(".kqb"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QTemporaryDir tmp;
    ScriptedDialogs dlg;
    QList<TArCampos> campos;
};

TEST(NombresDeConsulta, Validacion) {
    // Blanks around the name are trimmed. Empty names, slashes, a leading dot and control
    // characters are refused, while dots inside the name and signs such as # ; % are kept.
    const struct {
        const char* nombre;
        const char* resultado; // nullptr: refused
    } casos[] = {{"  Año 2024 #1;%  ", "Año 2024 #1;%"}, {"", nullptr}, {"   ", nullptr}, {"a/b", nullptr},
                 {".oculta", nullptr}, {"a\tb", nullptr}, {"SQL001", "SQL001"}, {"con..puntos", "con..puntos"}};
    for (const auto& c : casos) {
        if (c.resultado) {
            EXPECT_EQ(ConsultasGuardadas::validarNombre(QString::fromUtf8(c.nombre)), QString::fromUtf8(c.resultado));
        }
        else EXPECT_THROW(ConsultasGuardadas::validarNombre(QString::fromUtf8(c.nombre)), Error) << c.nombre;
    }
    // Built from a QChar because a NUL inside the C strings of the table would end them early.
    EXPECT_THROW(ConsultasGuardadas::validarNombre(QStringLiteral("a") + QChar(0) + QStringLiteral("b")), Error);
    EXPECT_NO_THROW(ConsultasGuardadas::validarNombre(QString(100, QChar(0xF1)))); // 200 bytes
    // The limit counts UTF-8 bytes and not characters: 100 letters ñ take 200 bytes and pass, and
    // one more x makes 201.
    EXPECT_THROW(ConsultasGuardadas::validarNombre(QString(100, QChar(0xF1)) + QLatin1Char('x')), Error);
}

TEST_F(Consultas, NuevaBorradaYElSiguienteNombreLibre) {
    correr(QStringLiteral("dd/mm/yyyy"), [&](TKQBE& q) {
        for (int i = 0; i < 3; ++i) {
            q.setCriterio(0, QString::number(i + 1));
            q.nuevaConsulta();
        }
        EXPECT_EQ(q.FConsultas, 3);
        // Row 1 is SQL002, so the deletion leaves a gap in the middle of the numbers.
        q.LstConsultas->setCurrentRow(1);
        q.borrarConsulta();
        EXPECT_EQ(q.FConsultas, 2);
        q.setCriterio(0, QStringLiteral("9"));
        // Counting the remaining queries would give 2 + 1 = 3 and overwrite SQL003; the name must
        // come from what exists, which gives SQL004.
        q.nuevaConsulta(); // SQL003 exists: the next free name, and SQL003 keeps its values
        QStringList nombres;
        for (int i = 0; i < q.LstConsultas->count(); ++i) nombres << q.LstConsultas->item(i)->text();
        EXPECT_EQ(nombres, QStringList({"SQL001", "SQL003", "SQL004"}));
        EXPECT_EQ(q.consultas()->leer(QStringLiteral("SQL003")).criterios.value(0).second, QStringLiteral("3"));
        // A deleted file that cannot be deleted stays listed.
        q.LstConsultas->setCurrentRow(0);
        // Removing the file behind the dialog's back makes the deletion fail, so the list and the
        // counter must both stay at 3.
        QFile::remove(q.consultas()->archivo(QStringLiteral("SQL001")));
        q.borrarConsulta();
        EXPECT_EQ(q.LstConsultas->count(), 3);
        EXPECT_EQ(q.FConsultas, 3);
    });
    EXPECT_TRUE(QFileInfo(carpeta()).isDir());
    // None of the masked bits may be set: the group cannot read the folder, and others can neither
    // read nor write it.
    EXPECT_EQ(QFileInfo(carpeta()).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther), 0);
}

TEST_F(Consultas, IdaYVueltaDeValoresYMascaras) {
    const QString largo = QString(5000, QLatin1Char('x'));
    correr(QStringLiteral("dd/mm/yyyy"), [&](TKQBE& q) {
        q.setCriterio(0, QStringLiteral("= 5"));
        // Quotes, semicolons, line breaks and 5000 characters in a single value. On recall the run
        // of line breaks between "x" and "or" comes back as one blank, and the rest is unchanged.
        q.setCriterio(1, QStringLiteral("in ('a ;b','c') ; = x\r\n\r\nor = '") + largo + QLatin1Char('\''));
        // the date row keeps its mask
        q.sortList()->addItem(QStringLiteral("NMB_ENDP - DESC"));
        q.nuevaConsulta();
    });
    const QString archivo = carpeta() + QStringLiteral("/SQL001.kqb");
    // Recalled under another date format: the mask becomes the run's, in the file and the grid.
    correr(QStringLiteral("yyyy-mm-dd"), [&](TKQBE& q) {
        // A different value is put in first, so that finding "= 5" afterwards proves the recall
        // replaced it.
        q.setCriterio(0, QStringLiteral("otro"));
        q.recordar(q.LstConsultas->item(0));
        EXPECT_EQ(q.criterio(0), QStringLiteral("= 5"));
        EXPECT_EQ(q.criterio(1), QStringLiteral("in ('a ;b','c') ; = x or = '") + largo + QLatin1Char('\''));
        EXPECT_EQ(q.criterio(2), QStringLiteral("yyyy-mm-dd"));
        EXPECT_EQ(q.sortList()->item(0)->text(), QStringLiteral("NMB_ENDP - DESC"));
        // The recalled query is marked in the list through its kImagen data.
        EXPECT_EQ(q.LstConsultas->item(0)->data(TKQBE::kImagen).toInt(), 1);
    });
    QFile f(archivo);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString texto = QString::fromUtf8(f.readAll());
    // The recall itself wrote the new mask back to the file; nothing in this run saved the query
    // again.
    EXPECT_TRUE(texto.contains(QStringLiteral("FEC_ALTA=yyyy-mm-dd"))) << texto.left(200).toStdString();
    // A query that does not name a row empties it; a bad sort item is dropped and named.
    escribir(QStringLiteral("Manual"), "[SQL]\nnmb_endp = = 'q'\n[ORDER]\n0=NMB_ENDP - ASC\n1=ACT_USUA - ASC\n2=COD_ENDP\n");
    correr(QStringLiteral("dd/mm/yyyy"), [&](TKQBE& q) {
        q.setCriterio(0, QStringLiteral("7"));
        // The folder also holds SQL001 by now, so the query is looked up by name and not by
        // position.
        for (int i = 0; i < q.LstConsultas->count(); ++i)
            if (q.LstConsultas->item(i)->text() == QLatin1String("Manual")) q.recordar(q.LstConsultas->item(i));
        EXPECT_EQ(q.criterio(0), QString());
        EXPECT_EQ(q.criterio(1), QStringLiteral("= 'q'"));
        EXPECT_EQ(q.sortList()->count(), 1);
        EXPECT_TRUE(dlg.messages().last().contains(QStringLiteral("ACT_USUA - ASC; COD_ENDP"))) << dlg.messages().last().toStdString();
    });
}

TEST_F(Consultas, ArchivosDanadosNoTocanLaGrilla) {
    const struct {
        const char* name;
        QByteArray bytes;
        // The line the message must name, counted from 1. The file that exceeds the size limit has
        // no single bad line and reports 0. The NUL case passes its length, 15, because the array
        // would otherwise end at the NUL.
        int linea;
    } casos[] = {
        {"NUL", QByteArray("[SQL]\nA=1\nB=2\0x\n", 15), 3},
        {"Control", "[SQL]\nA=1\x01\n", 2},
        {"UTF8", "[SQL]\n\nA=\xff\xfe\n", 3},
        {"ClaveSinSeccion", "A=1\n[SQL]\nB=2\n", 1},
        {"SinIgual", "[SQL]\nA=1\nsolo texto\n", 3},
        {"Repetida", "[SQL]\nA=1\na=2\n", 3},
        {"Grande", "[SQL]\nA=" + QByteArray(kMaxConsulta, 'x') + "\n", 0},
    };
    for (const auto& c : casos) escribir(QString::fromLatin1(c.name), c.bytes);
    correr(QStringLiteral("dd/mm/yyyy"), [&](TKQBE& q) {
        for (const auto& c : casos) {
            // Set again for each file; a recall that changed the grid before finding the damage
            // would be seen in the last check.
            q.setCriterio(0, QStringLiteral("1"));
            for (int i = 0; i < q.LstConsultas->count(); ++i)
                if (q.LstConsultas->item(i)->text() == QLatin1String(c.name)) q.recordar(q.LstConsultas->item(i));
            EXPECT_EQ(dlg.messages().last(), QStringLiteral("Consulta guardada dañada: %1/%2.kqb, línea %3")
                                                 .arg(carpeta(), QLatin1String(c.name))
                                                 .arg(c.linea))
                << c.name;
            EXPECT_EQ(q.criterio(0), QStringLiteral("1")) << c.name;
        }
    });
}

TEST_F(Consultas, RenombrarNuncaReemplaza) {
    correr(QStringLiteral("dd/mm/yyyy"), [&](TKQBE& q) {
        q.setCriterio(0, QStringLiteral("1"));
        q.nuevaConsulta();
        q.setCriterio(0, QStringLiteral("2"));
        q.nuevaConsulta();
        // SQL002 is taken, so the rename is refused; the checks below show that the list entry and
        // the content of SQL002 are unchanged.
        q.renombrarConsulta(q.LstConsultas->item(0), QStringLiteral("SQL002"));
        EXPECT_EQ(dlg.messages().last(), QStringLiteral("Ya existe una consulta llamada SQL002"));
        EXPECT_EQ(q.LstConsultas->item(0)->text(), QStringLiteral("SQL001"));
        EXPECT_EQ(q.consultas()->leer(QStringLiteral("SQL002")).criterios.value(0).second, QStringLiteral("2"));
        // The name is trimmed as on validation, and the values move along with the file.
        q.renombrarConsulta(q.LstConsultas->item(0), QStringLiteral(" Año 2024 #1;% "));
        EXPECT_EQ(q.LstConsultas->item(0)->text(), QStringLiteral("Año 2024 #1;%"));
        EXPECT_EQ(q.consultas()->leer(QStringLiteral("Año 2024 #1;%")).criterios.value(0).second, QStringLiteral("1"));
        // Refused because of the slash, so a name cannot lead out of the query folder.
        q.renombrarConsulta(q.LstConsultas->item(0), QStringLiteral("../fuera"));
        EXPECT_TRUE(dlg.messages().last().startsWith(QStringLiteral("Nombre de consulta no válido")));
        // Stepping: from the first to the next, recalled.
        q.LstConsultas->setCurrentRow(0);
        // Moves from row 0 to SQL002 and recalls it in the same step, which puts its value 2 into
        // the grid.
        q.pasoConsulta(true);
        EXPECT_EQ(q.criterio(0), QStringLiteral("2"));
    });
}

TEST_F(Consultas, UnArchivoSinPermisoDeEscrituraSeRecuerda) {
    // Permission bits do not stop root, so the write would succeed and the case could not be
    // tested.
    if (::geteuid() == 0) GTEST_SKIP() << "root writes any file";
    escribir(QStringLiteral("Fija"), "[SQL]\nFEC_ALTA=mm/dd/yyyy\n");
    QFile::setPermissions(carpeta() + QStringLiteral("/Fija.kqb"), QFile::ReadOwner);
    // The folder is closed as well as the file, so replacing the file with a new one fails just
    // like writing into it.
    QFile::setPermissions(carpeta(), QFile::ReadOwner | QFile::ExeOwner);
    correr(QStringLiteral("dd/mm/yyyy"), [&](TKQBE& q) {
        q.recordar(q.LstConsultas->item(0));
        // The new mask cannot be written back to the file, but the grid must show it all the same.
        EXPECT_EQ(q.criterio(2), QStringLiteral("dd/mm/yyyy"));
    });
    // The folder must be writable again for the temporary directory to be removed.
    QFile::setPermissions(carpeta(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A writer killed at random points leaves the old file or the new one, whole.
TEST_F(Consultas, EscritorMatadoDejaUnArchivoEntero) {
    const quint32 seed = QRandomGenerator::system()->generate();
    // The seed is printed so that a failing run's delays can be repeated.
    std::printf("seed %u\n", seed);
    QRandomGenerator rng(seed);
    ConsultasGuardadas c(QStringLiteral("TFrmMatar"));
    for (int ronda = 0; ronda < 15; ++ronda) {
        QProcess p;
        p.start(QStringLiteral(KV_QBE_SAVE_HELPER), {});
        // Waits for the helper's first output before killing it, since the read below needs a file
        // even in the first round.
        ASSERT_TRUE(p.waitForReadyRead(10000));
        // Between 1 and 30 milliseconds, so that the kill lands at a different point of the
        // writing in each round.
        QThread::usleep(rng.bounded(1000, 30000));
        p.kill();
        // The process has to be gone before the file is read, or it could still be writing.
        p.waitForFinished();
        const ConsultaGuardada q = c.leer(QStringLiteral("SQL001"));
        ASSERT_EQ(q.criterios.size(), 40);
        const QString primero = q.criterios.first().second;
        ASSERT_EQ(primero.size(), 5000);
        // All 40 values of a file must be the same text of 5000 characters. A file mixed from two
        // writes would show as values that differ, and a cut one as a wrong count or length.
        for (const auto& [k, v] : q.criterios) {
            ASSERT_EQ(v, primero);
        }
    }
}

} // namespace

#include "ConsultasTest.moc"
