// The data grid (zebra rows, focus row, reserved colours, links and their scrambler) and the
// date button with its calendar, offscreen.

#include "framework/controls/TKsFecha.h"
#include "framework/controls/TMorvexDBgrid.h"
#include "framework/controls/TMorvexDate.h"
#include "platform/data/ClientDataSet.h"
#include "platform/data/DataSource.h"
#include "platform/text/Error.h"
#include "platform/text/Text.h"
#include "platform/ui/Application.h"
#include "platform/ui/ScriptedDialogs.h"
#include "platform/ui/SuiteColors.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QToolButton>
#include <QTest>
#include <QUrlQuery>
#include <gtest/gtest.h>

using namespace kv;

namespace {

// Stands in for the browser: it records the addresses that QDesktopServices would open. The
// handler is called by slot name, so the class needs Q_OBJECT, and an object has to live as long
// as it is registered.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl& u) { urls << u; }
};

// A shown grid over three records with the second one current. Grid rows count from 0 and record
// numbers from 1, so record 2 is row 1. That record supplies the link values: company 5, a name
// with an apostrophe and the amount 10.
struct Grid : ::testing::Test {
    void SetUp() override {
        ds.addFieldDef({"COD_EMPR", FieldType::SmallInt});
        ds.addFieldDef({"NOM_EMPL", FieldType::String, 40});
        ds.addFieldDef({"SAL_EMPL", FieldType::Float});
        ds.createDataSet();
        ds.appendRecord({5, "Ana", 2.5});
        ds.appendRecord({5, "O'Brien", 10.0});
        ds.appendRecord({5, QVariant(), 3.0});
        src.setDataSet(&ds);
        grid.setDataSource(&src);
        grid.resize(400, 200);
        grid.show();
        ds.setRecNo(2);
    }
    // The format settings belong to the whole process, so a decimal separator changed by one test
    // would otherwise reach the next.
    void TearDown() override { FormatSettings::process() = FormatSettings{}; }
    // Sends the event straight to the header's viewport, 5 pixels inside the left edge of the
    // column's section. A press reports its button as held too, while a move reports none held.
    void mouse(QEvent::Type t, int column, Qt::MouseButton b, Qt::KeyboardModifiers m = Qt::NoModifier) {
        QHeaderView* h = grid.horizontalHeader();
        const QPoint p(h->sectionViewportPosition(column) + 5, h->height() / 2);
        QMouseEvent e(t, p, h->viewport()->mapToGlobal(p), b, t == QEvent::MouseMove ? Qt::NoButton : b, m);
        QApplication::sendEvent(h->viewport(), &e);
    }
    ClientDataSet ds;
    DataSource src;
    TMorvexDBgrid grid;
};

TEST_F(Grid, ZebraFocoYColoresReservados) {
    grid.setColumnColor(2, cl::Gray());
    // Painting the grid never moves the current record.
    (void)grid.grab();
    EXPECT_EQ(ds.recNo(), 2);
    // With record 2 current, row 1 has the focus colour and its neighbours have ColorFilaA. Column
    // 2 keeps its own gray even in the focus row, where only the text colour changes, to
    // WindowText.
    const struct {
        int row, col;
        QColor fondo, texto;
    } casos[] = {{0, 1, grid.ColorFilaA, {}},          {1, 1, grid.ColorFoco, cl::HighlightText()},
                 {2, 1, grid.ColorFilaA, {}},          {0, 2, cl::Gray(), {}},
                 {1, 2, cl::Gray(), cl::WindowText()}, {2, 2, cl::Gray(), {}}};
    for (const auto& c : casos) {
        const TMorvexDBgrid::Pintura p = grid.pinturaCelda(c.row, c.col);
        EXPECT_EQ(p.fondo, c.fondo) << c.row << "," << c.col;
        EXPECT_EQ(p.texto, c.texto) << c.row << "," << c.col;
    }
    // Once record 3 is current, row 1 loses the focus colour and falls back to the colour of odd
    // rows, ColorFilaB.
    ds.setRecNo(3);
    EXPECT_EQ(grid.pinturaCelda(1, 1).fondo, grid.ColorFilaB);
    // The painted pixels follow: row 1 (record 2) in the focus colour.
    const QImage img = grid.viewport()->grab().toImage();
    const QRect r = grid.visualRect(grid.model()->index(1, 1));
    EXPECT_EQ(img.pixelColor(r.center().x(), r.top() + 2), grid.ColorFilaB);
    EXPECT_TRUE(TMorvexDBgrid::colorReservado(QColor(0xE9, 0xE9, 0xE9)));
    EXPECT_TRUE(TMorvexDBgrid::colorReservado(cl::ScrollBar()));
}

TEST_F(Grid, EstablecerColores) {
    // Each case gives the arguments of one call and the three colours expected after it. A, B and
    // F change one colour. G ignores the colour passed, here red, and sets both row colours:
    // InfoBk twice with def true, White and InfoBk with def false. An unknown letter such as X
    // changes nothing.
    const struct {
        bool def;
        char item;
        QColor a, b, f;
    } casos[] = {{false, 'A', Qt::red, cl::InfoBk(), cl::Highlight()},
                 {false, 'B', cl::White(), Qt::red, cl::Highlight()},
                 {false, 'F', cl::White(), cl::InfoBk(), Qt::red},
                 {true, 'G', cl::InfoBk(), cl::InfoBk(), Qt::green},
                 {false, 'G', cl::White(), cl::InfoBk(), cl::Highlight()},
                 {false, 'X', cl::White(), cl::InfoBk(), Qt::green}};
    for (const auto& c : casos) {
        // Puts the row colours back to White and InfoBk, so that the red left by one case does not
        // show up in the next.
        grid.EstablecerColores(false, QLatin1Char('G'), {});
        // A green focus colour set beforehand shows that the call under test leaves it alone; had
        // it been touched, green would be gone.
        if (c.item == 'G' || c.item == 'X') grid.EstablecerColores(false, QLatin1Char('F'), QColor(Qt::green));
        grid.EstablecerColores(c.def, QLatin1Char(c.item), QColor(Qt::red));
        EXPECT_EQ(grid.ColorFilaA, c.a) << c.item << c.def;
        EXPECT_EQ(grid.ColorFilaB, c.b) << c.item << c.def;
        // For G with def false the focus colour is not compared, so the value in that table row
        // has no effect.
        if (c.item != 'G' || c.def) {
            EXPECT_EQ(grid.ColorFoco, c.f) << c.item << c.def;
        }
    }
}

TEST(Scrambler, IdaYVueltaYErrores) {
    // The fixed seed gives the same strings in each run, so a failure can be repeated.
    QRandomGenerator rng(12345);
    // The lengths include the empty text, odd and even ones, and 254, the longest that is
    // accepted, since 255 throws further down.
    for (int n : {0, 1, 2, 5, 6, 100, 254}) {
        QString s;
        for (int i = 0; i < n; ++i) {
            char c = char(rng.bounded(32, 127));
            // A tilde ends the text when it is decoded, as the \"ab~cd\" check below shows, so a
            // string holding one would not come back whole.
            if (c == '~') c = 'x';
            s += QLatin1Char(c);
        }
        EXPECT_EQ(DesencriptarParametros(EncriptarParametros(s)), s) << n;
    }
    // Five characters: positions 2, 4, 5, 3, 1, each its code plus the offset.
    const int off = desplazamientoVinculos();
    // The codes are written as decimal numbers one after the other, because arg() receives
    // integers here and not characters.
    EXPECT_EQ(EncriptarParametros(QStringLiteral("abcde")),
              QStringLiteral("%1%2%3%4%5").arg('b' + off).arg('d' + off).arg('e' + off).arg('c' + off).arg('a' + off));
    EXPECT_EQ(DesencriptarParametros(EncriptarParametros(QStringLiteral("ab~cd"))), QStringLiteral("ab"));
    EXPECT_THROW(EncriptarParametros(QString(255, QLatin1Char('a'))), Error);
    EXPECT_THROW(DesencriptarParametros(QStringLiteral("12")), Error);
    EXPECT_THROW(DesencriptarParametros(QStringLiteral("12a456")), Error);
}

TEST_F(Grid, VinculosDeTitulos) {
    // Two fields with three targets do not pair up, so linking stays off.
    grid.CrearVinculos({"NOM_EMPL", "SAL_EMPL"}, {"a", "b", "c"});
    EXPECT_FALSE(grid.FVincular);
    QTemporaryDir tmp;
    const QString script = tmp.filePath(QStringLiteral("programa.sh"));
    const QString salida = tmp.filePath(QStringLiteral("argv.txt"));
    {
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The script writes its arguments one per line to a temporary name and renames that file
        // at the end. The waiting loops below look only for the final name, so they cannot read a
        // half-written file.
        f.write(QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '%1.tmp'\nmv '%1.tmp' '%1'\n").arg(salida).toUtf8());
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    const QString web = QStringLiteral("https://portal.example/ver?K=") + EncriptarParametros(QStringLiteral("a&b&12X12&c"));
    grid.CrearVinculos({"NOM_EMPL", "SAL_EMPL"}, {script, web});
    ASSERT_TRUE(grid.FVincular);
    UrlCatcher urls;
    // From here on, http and https addresses go to the catcher and no browser is started.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &urls, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &urls, "open");

    // Highlight: only the linked title under the pointer.
    mouse(QEvent::MouseMove, 1, Qt::NoButton);
    EXPECT_EQ(grid.titulo(1).color, cl::Blue());
    EXPECT_TRUE(grid.titulo(1).underline);
    EXPECT_EQ(grid.titulo(2).color, QColor(Qt::black));
    mouse(QEvent::MouseMove, 0, Qt::NoButton);
    EXPECT_FALSE(grid.titulo(1).underline);

    // A left click or a right click with Ctrl follows nothing; an exact right click does.
    mouse(QEvent::MouseButtonPress, 1, Qt::LeftButton);
    mouse(QEvent::MouseButtonPress, 1, Qt::RightButton, Qt::ControlModifier);
    // A program started by mistake would run on its own, so it gets some time to write its file
    // before the file is checked to be missing.
    QThread::msleep(300);
    EXPECT_FALSE(QFile::exists(salida));
    mouse(QEvent::MouseButtonPress, 1, Qt::RightButton);
    QElapsedTimer t;
    t.start();
    while (!QFile::exists(salida) && t.elapsed() < 10000) QThread::msleep(20);
    QFile f(salida);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // A text value is compared in upper case on both sides and its apostrophe is doubled. The
    // single line shows that the whole condition reaches the program as one argument.
    EXPECT_EQ(QString::fromUtf8(f.readAll()), QStringLiteral("AND UPPER(NOM_EMPL) = UPPER ('O''Brien')\n"));

    // A web link: the third parameter's leading digits become the company (COD_EMPR, 5).
    FormatSettings::process().decimalSeparator = QLatin1Char(',');
    mouse(QEvent::MouseButtonPress, 2, Qt::RightButton);
    ASSERT_EQ(urls.urls.size(), 1);
    const QString abierta = urls.urls[0].toString(QUrl::FullyEncoded);
    ASSERT_TRUE(abierta.startsWith(QStringLiteral("https://portal.example/ver?K="))) << abierta.toStdString();
    // The leading digits of 12X12 are 12, and both places where they occur in that parameter
    // become 5, which gives 5X5. The condition follows in double quotes as a further parameter
    // after an ampersand.
    EXPECT_EQ(DesencriptarParametros(abierta.mid(abierta.indexOf(QLatin1String("K=")) + 2)),
              QStringLiteral("a&b&5X5&c&\"AND SAL_EMPL=10\""));
    // Fewer than three parameters: a clear error, nothing opened.
    grid.FPaths[1] = QStringLiteral("https://portal.example/ver?K=") + EncriptarParametros(QStringLiteral("a&b"));
    // Has to exist before the click, because it collects the error message that the click raises.
    ScriptedDialogs dlg;
    mouse(QEvent::MouseButtonPress, 2, Qt::RightButton);
    EXPECT_EQ(urls.urls.size(), 1);
    ASSERT_EQ(dlg.messages().size(), 1);
    EXPECT_TRUE(dlg.messages()[0].contains(QStringLiteral("menos de tres parámetros")));
    // Without leading digits the third parameter stays; a target that only contains "http" is a program.
    grid.FPaths[1] = QStringLiteral("http://portal.example/?k=") + EncriptarParametros(QStringLiteral("a&b&X12&c&d&e&f"));
    mouse(QEvent::MouseButtonPress, 2, Qt::RightButton);
    ASSERT_EQ(urls.urls.size(), 2);
    const QString b = urls.urls[1].toString(QUrl::FullyEncoded);
    // X12 does not begin with a digit and is left as it is. With seven parameters already there,
    // the condition is joined to the last one after a blank and does not become an eighth.
    EXPECT_EQ(DesencriptarParametros(b.mid(b.indexOf(QLatin1String("k=")) + 2)), QStringLiteral("a&b&X12&c&d&e&f \"AND SAL_EMPL=10\""));
    const QString programa = tmp.filePath(QStringLiteral("visor-http"));
    ASSERT_TRUE(QFile::copy(script, programa));
    QFile::setPermissions(programa, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The output of the first run has to go, or the loop below would end at once and the old text
    // would be read.
    ASSERT_TRUE(QFile::remove(salida));
    grid.FPaths[1] = programa;
    mouse(QEvent::MouseButtonPress, 2, Qt::RightButton);
    t.restart();
    while (!QFile::exists(salida) && t.elapsed() < 10000) QThread::msleep(20);
    QFile g(salida);
    ASSERT_TRUE(g.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(g.readAll()), QStringLiteral("AND SAL_EMPL=10\n"));
    EXPECT_EQ(urls.urls.size(), 2);
    // The catcher is local to this test, so the handlers are removed before it is destroyed.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
}

TEST(TMorvexDate, TituloAzulYRegionRedondeada) {
    TMorvexDate d;
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Morvex Calendario"));
    EXPECT_FALSE(d.mask().contains(QPoint(0, 0)));
    EXPECT_TRUE(d.mask().contains(QPoint(110, 114)));
    EXPECT_TRUE(d.mask().contains(QPoint(11, 1))); // corners of a tenth: 22 x 22
    d.show();
    EXPECT_TRUE(d.mask().contains(QPoint(9, 1)));  // after show: 17 x 17
    // With 17 x 17 corners the centre of the arc lies at about (8.5, 8.5) with a radius of 8.5.
    // The point (1, 1) is about 10.6 away from it and so falls outside the region.
    EXPECT_FALSE(d.mask().contains(QPoint(1, 1)));
    // This is the object name that Qt gives to the calendar's inner navigation bar. A null result
    // has to stop the test here, because the next line uses the pointer.
    QWidget* nav = d.calendario()->findChild<QWidget*>(QStringLiteral("qt_calendar_navigationbar"));
    ASSERT_NE(nav, nullptr);
    const QImage img = nav->grab().toImage();
    EXPECT_EQ(img.pixelColor(2, img.height() / 2), QColor(47, 125, 187));
}

TEST(TMorvexDate, EnterEnUnDiaAcepta) {
    ScriptedDialogs dlg;
    TMorvexDate d;
    FormatSettings::process().shortDateFormat = QStringLiteral("dd/mm/yyyy");
    // The function runs in place of the modal loop, and its return value becomes the result of
    // exec(). The cast holds because GetDate opens a TMorvexDate.
    dlg.answerExec([](QDialog& w) {
        auto& cal = static_cast<TMorvexDate&>(w);
        cal.calendario()->setSelectedDate(QDate(2024, 3, 15));
        // The key has to go to the calendar's inner view, which is the widget that handles the
        // days.
        QWidget* view = cal.calendario()->findChild<QWidget*>(QStringLiteral("qt_calendar_calendarview"));
        QTest::keyClick(view, Qt::Key_Return);
        EXPECT_FALSE(w.isVisible());
        return w.result();
    });
    // The text is both input and output: one that is not a date does not stop the dialog, and the
    // accepted day replaces it in the short date format.
    QString texto = QStringLiteral("no es fecha");
    d.GetDate(texto);
    EXPECT_EQ(texto, QStringLiteral("15/03/2024"));
    FormatSettings::process() = FormatSettings{};
}

// The date button on a bound field.
struct FechaCase {
    const char* name;
    bool autoEdit;
    char estado;        // 'B' browse, 'E' edit, 'I' insert
    const char* valor;  // field value before
    bool cancelar;      // "X"
    // Whether the field should hold the chosen day, 15/03/2024, after the click.
    bool escrito;
};
// The field is written with automatic editing on, or without it when a new record is being
// inserted. A record already in edit state is not enough when automatic editing is off, and
// closing with X writes nothing.
const FechaCase kFechas[] = {
    {"AutoEditEscribe", true, 'B', "01/02/2020", false, true},
    {"SinAutoEditEnNavegacion", false, 'B', "01/02/2020", false, false},
    {"SinAutoEditEnEdicion", false, 'E', "01/02/2020", false, false},
    {"SinAutoEditEnInsercion", false, 'I', "", false, true},
    {"CerrarConX", true, 'B', "01/02/2020", true, false},
};
class Fecha : public ::testing::TestWithParam<FechaCase> {};
TEST_P(Fecha, CampoYFecha) {
    const FechaCase& c = GetParam();
    // A blank format is replaced by dd/MM/yyyy during the click, and the new value stays in the
    // process settings, as checked below.
    FormatSettings::process().shortDateFormat = QStringLiteral("   ");
    ClientDataSet ds;
    ds.addFieldDef({"FEC_ALER", FieldType::DateTime});
    ds.createDataSet();
    ds.appendRecord({QDateTime(QDate(2020, 2, 1), QTime(0, 0))});
    if (c.estado == 'E') ds.edit();
    if (c.estado == 'I') ds.append();
    DataSource src;
    src.setDataSet(&ds);
    src.setAutoEdit(c.autoEdit);
    QWidget form;
    TKsFecha b(&form);
    b.setDataSource(&src);
    b.setDatField(QStringLiteral("FEC_ALER"));
    ScriptedDialogs dlg;
    QDate abierta;
    dlg.answerExec([&](QDialog& d) {
        auto& cal = static_cast<TMorvexDate&>(d);
        // The opening day is read before another one is selected, because it shows what the button
        // passed to the calendar.
        abierta = cal.calendario()->selectedDate();
        cal.calendario()->setSelectedDate(QDate(2024, 3, 15));
        if (c.cancelar) d.findChild<QToolButton*>(QStringLiteral("SpeedButton1"))->click();
        else d.findChild<QPushButton*>(QStringLiteral("BtnAceptar"))->click();
        return d.result();
    });
    b.Click();
    EXPECT_EQ(FormatSettings::process().shortDateFormat, QStringLiteral("dd/MM/yyyy"));
    // A record being inserted has no date yet, so the calendar opens on today; the other cases
    // open on the stored 1 February 2020.
    EXPECT_EQ(abierta, c.estado == 'I' ? QDate::currentDate() : QDate(2020, 2, 1));
    // The button keeps the chosen day even in the cases where the field was not written; only
    // cancelling gives Unknown.
    EXPECT_EQ(b.Fecha, c.cancelar ? QStringLiteral("Unknown") : QStringLiteral("15/03/2024"));
    // Both sides are booleans: the field must show the new day exactly when the case expects it to
    // be written.
    EXPECT_EQ(ds.fieldByName(QStringLiteral("FEC_ALER"))->text() == QStringLiteral("15/03/2024"), c.escrito);
    FormatSettings::process() = FormatSettings{};
}
INSTANTIATE_TEST_SUITE_P(Casos, Fecha, ::testing::ValuesIn(kFechas), [](const auto& i) { return std::string(i.param.name); });

TEST(TKsFecha, SinCampoAbreEnHoyTrasCancelar) {
    QWidget form;
    TKsFecha b(&form);
    // This is the text a cancelled click leaves behind. It is not a date, so the next click has to
    // open on today.
    b.Fecha = QStringLiteral("Unknown");
    ScriptedDialogs dlg;
    QDate abierta;
    dlg.answerExec([&](QDialog& d) {
        abierta = static_cast<TMorvexDate&>(d).calendario()->selectedDate();
        return int(QDialog::Rejected);
    });
    b.Click();
    EXPECT_EQ(abierta, QDate::currentDate());
    EXPECT_EQ(b.Fecha, QStringLiteral("Unknown"));
}

} // namespace

#include "MorvexControlsTest.moc"
