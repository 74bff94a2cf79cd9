// The Response page around the response text: the tree of a JSON response with its find box,
// the response headers, and "Copiar como curl".

#include "tests/windows/requeststruct/RequestStructFixture.h"

#include "windows/ResponseView.h"

#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QToolButton>
#include <QTest>
#include <QTreeView>

using namespace kv;
using namespace kv::test;

namespace {

// Gives each test a fresh request window and a local server with two canned replies, one JSON and
// one plain text. The tests reach the page through `VistaRespuesta`, the `ResponseView` inside the
// window, and drive it by clicks and key presses as well as direct calls.
class ResponseViewTest : public ::testing::Test, public RequestStructFixture {
protected:
    void SetUp() override {
        setUpWindow();
        // The body holds what QJsonObject would lose: `ok` comes twice, `12.50` ends in a zero,
        // and the members are not in alphabetical order.
        api.replyWith(
            "/v1/rico", 200,
            R"({"empleado":{"nombre":"Ana","cargos":[{"codigo":"A1"},{"codigo":"B2"}]},"total":12.50,"ok":true,"ok":false})");
        api.replyWith("/v1/texto", 200, "no es JSON", "text/plain");
    }
    void TearDown() override { tearDownWindow(); }
};

// Gives the first-column texts of the rows directly under `parent`, in row order and no deeper. An
// invalid parent, passed as `{}`, means the top level.
QStringList childNames(const QStandardItemModel& m, const QModelIndex& parent) {
    QStringList out;
    for (int r = 0; r < m.rowCount(parent); ++r)
        out << m.index(r, 0, parent).data().toString();
    return out;
}

} // namespace

// Walks one transaction through the page: before the send, text, tree, find, evidence, headers,
// copy, refresh. The steps lean on each other (the wrap needs the searches before it), so a step
// can't be moved on its own.
TEST_F(ResponseViewTest, AJsonResponseShowsAsAFoldableTreeBesideTheUnchangedText) {
    CatalogueEndpoint e = endpoint(10, api.baseUrl(), "v1/rico");
    // This value comes back at the end, as `"nombre":"Ana"` in the copied curl command.
    e.elements = {item(2, "nombre", "S", QStringLiteral("Ana"))};
    env.store(oneGroup({e}));
    auto w = open(false);
    run(*w, [&] {
        ResponseView& v = *w->VistaRespuesta;
        EXPECT_FALSE(v.SpdBttnCopiarCurl->isEnabled()); // nothing sent yet
        w->SpdBttnCrearConsumoAPI->click();
        // Kept for the comparison after the searches, when the response text must still be the
        // same.
        const QString text = w->MemoJSONResponse->toPlainText();
        EXPECT_TRUE(text.startsWith(QStringLiteral("HTTP/1.1 200 OK\n{\"empleado\"")));
        // The text is the default view; the tree is one toggle away.
        EXPECT_TRUE(w->MemoJSONResponse->isVisible());
        EXPECT_FALSE(v.TreeRespuesta->isVisible());
        // A disabled button ignores `click()`, and the checks below would then read an empty
        // model, so the test stops here instead.
        ASSERT_TRUE(v.BttnVerArbol->isEnabled());
        v.BttnVerArbol->click();
        EXPECT_TRUE(v.TreeRespuesta->isVisible());
        const QStandardItemModel& m = *v.model();
        EXPECT_EQ(childNames(m, {}),
                  (QStringList{"empleado", "total", "ok", "ok"})); // document order, repeats kept
        // `empleado` and `cargos` are plain indexes, good only until `setResponse` removes the
        // rows. Nothing reads them after the refresh.
        const QModelIndex empleado = m.index(0, 0);
        EXPECT_EQ(childNames(m, empleado), (QStringList{"nombre", "cargos"}));
        const QModelIndex cargos = m.index(1, 0, empleado);
        // A container shows its size in the value column: `cargos` has two elements, hence `[2]`.
        EXPECT_EQ(cargos.siblingAtColumn(1).data().toString(), "[2]");
        EXPECT_EQ(m.index(1, 1).data().toString(), "12.50"); // as written
        EXPECT_EQ(m.index(2, 1).data().toString(), "true");
        EXPECT_FALSE(v.TreeRespuesta->isExpanded(cargos)); // folded below the first level

        // Find: values and names, in tree order, the next on Enter, wrapping.
        v.EdtBuscar->setText(QStringLiteral("b2"));
        // `setText` has already run the search through `textChanged`. The current index is in the
        // name column, so the value is read from its sibling; `b2` finding `B2` shows that case is
        // ignored.
        QModelIndex hit = v.TreeRespuesta->currentIndex();
        EXPECT_EQ(hit.siblingAtColumn(1).data().toString(), "B2");
        EXPECT_TRUE(v.TreeRespuesta->isExpanded(cargos)); // opened to show it
        v.EdtBuscar->setText(QStringLiteral("codigo"));
        // The two `codigo` members sit at row paths 0,1,0,0 and 0,1,1,0. A new text starts at the
        // first of them, the one with `A1`.
        EXPECT_EQ(v.LblAviso->text(), QStringLiteral("1 de 2"));
        int copies = 0;
        // Counts the button's clicks from here on; the Enter below must add none, because the
        // event filter ends the key there.
        QObject::connect(v.SpdBttnCopiarCurl, &QPushButton::clicked, [&] { ++copies; });
        QTest::keyClick(v.EdtBuscar, Qt::Key_Return); // the next match, as a person presses Enter
        EXPECT_EQ(copies, 0) << "Enter in the find box ran \"Copiar como curl\"";
        EXPECT_EQ(v.TreeRespuesta->currentIndex().siblingAtColumn(1).data().toString(), "B2");
        // Third step over two matches: position 1 wraps to 0, so the hit is `A1` again.
        EXPECT_TRUE(v.findNext(QStringLiteral("codigo")));
        EXPECT_EQ(v.TreeRespuesta->currentIndex().siblingAtColumn(1).data().toString(), "A1");
        // A miss changes the notice but leaves the tree's current item where it was.
        EXPECT_FALSE(v.findNext(QStringLiteral("nadie")));
        EXPECT_EQ(v.LblAviso->text(), QStringLiteral("Sin coincidencias"));
        // Puts a hit and its count back on the page before the picture is taken.
        v.EdtBuscar->setText(QStringLiteral("B2"));
        screenshot(*w, "response-tree.png");

        // The evidence of the call under the response.
        EXPECT_TRUE(v.MemoEvidencia->toPlainText().contains(
            QStringLiteral("Llamada 1 (principal) %1/v1/rico").arg(api.baseUrl())))
            << v.MemoEvidencia->toPlainText().toStdString();
        EXPECT_TRUE(v.MemoEvidencia->toPlainText().contains(
            QStringLiteral("Servidor:     127.0.0.1:%1").arg(api.port())));
        // The headers of the response, and the text never changed by the tree.
        EXPECT_TRUE(
            v.MemoEncabezados->toPlainText().contains(QStringLiteral("Content-Type: application/json")));
        EXPECT_EQ(w->MemoJSONResponse->toPlainText(), text);

        // Copy as curl: the command of this transaction, its token as a variable.
        ASSERT_TRUE(v.SpdBttnCopiarCurl->isEnabled());
        v.SpdBttnCopiarCurl->click();
        // The command travels through the real clipboard, so the test replaces whatever was there.
        const QString copied = QGuiApplication::clipboard()->text();
        EXPECT_TRUE(copied.startsWith(QStringLiteral("curl "))) << copied.toStdString();
        EXPECT_TRUE(copied.contains(QStringLiteral("'%1/v1/rico'").arg(api.baseUrl())));
        EXPECT_TRUE(copied.contains(QStringLiteral("\"nombre\":\"Ana\"")));
        // `LblAviso` now holds the text returned by `onCopyCurl` in place of the match count.
        EXPECT_TRUE(v.LblAviso->text().startsWith(QStringLiteral("Orden copiada.")));

        // A fresh transaction starts with nothing to show.
        w->SpdBttnRefrescar->click();
        EXPECT_FALSE(v.BttnVerArbol->isEnabled());
        EXPECT_FALSE(v.SpdBttnCopiarCurl->isEnabled());
        EXPECT_TRUE(v.MemoEncabezados->toPlainText().isEmpty());
    });
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

// A body that fails the JSON parse leaves the toggle disabled, while the text and the headers show
// as usual.
TEST_F(ResponseViewTest, AResponseThatIsNotJsonShowsAsTextOnly) {
    CatalogueEndpoint e = endpoint(10, api.baseUrl(), "v1/texto");
    env.store(oneGroup({e}));
    auto w = open(false);
    run(*w, [&] {
        ResponseView& v = *w->VistaRespuesta;
        w->SpdBttnCrearConsumoAPI->click();
        EXPECT_EQ(w->MemoJSONResponse->toPlainText(), QStringLiteral("HTTP/1.1 200 OK\nno es JSON"));
        EXPECT_FALSE(v.BttnVerArbol->isEnabled());
        // Goes past the disabled button: `showTree` checks for JSON itself, so the text stays in
        // front.
        v.showTree(true);
        EXPECT_TRUE(w->MemoJSONResponse->isVisible());
        EXPECT_FALSE(v.TreeRespuesta->isVisible());
        EXPECT_TRUE(v.MemoEncabezados->toPlainText().contains(QStringLiteral("Content-Type: text/plain")));
    });
}

TEST_F(ResponseViewTest, AnHttpsCallShowsItsTlsSessionAndCertificateUnderTheResponse) {
    // Declared before the window, so it is still alive when the window is destroyed.
    TestHttpServer tls(TlsMode::Default);
    tls.replyWith("/v1/seguro", 200, R"({"recibo":{"numero":7,"estado":"aceptado"}})");
    CatalogueEndpoint e = endpoint(10, tls.baseUrl(), "v1/seguro");
    e.elements = {item(2, "nombre", "S", QStringLiteral("Ana"))};
    env.store(oneGroup({e}));
    auto w = open(false);
    run(*w, [&] {
        ResponseView& v = *w->VistaRespuesta;
        w->SpdBttnCrearConsumoAPI->click();
        const QString evidence = v.MemoEvidencia->toPlainText();
        // Holds only when both ends of the connection agree on TLS 1.3.
        EXPECT_TRUE(evidence.contains(QStringLiteral("TLS:          TLSv1.3"))) << evidence.toStdString();
        EXPECT_TRUE(evidence.contains(QStringLiteral("sujeto CN=localhost,O=KVelorim tests")));
        EXPECT_TRUE(evidence.contains(QStringLiteral("Certificado:  SHA-256 ")));
        v.BttnVerArbol->click();
        v.TabsDetalle->setCurrentWidget(v.MemoEvidencia);
        w->resize(900, 640); // a window made larger shows the whole evidence
        // Lets the pending layout and paint events run, so that the picture shows the new size and
        // the chosen tab.
        QApplication::processEvents();
        screenshot(*w, "response-evidence.png");
    });
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}
