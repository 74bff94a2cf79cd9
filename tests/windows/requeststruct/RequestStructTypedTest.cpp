// What the user typed, as the window keeps it: the Request page shows the body that is sent
// whichever way the values got posted, Esc never closes the window, a body of blanks is not
// sent, the stored cells of array rows stay out of the element grid, and a process that
// quits with the window open closes it by the same rules as the close box.

#include "tests/windows/requeststruct/RequestStructFixture.h"

#include <QCoreApplication>
#include <QHeaderView>

using namespace kv;
using namespace kv::test;

namespace {

// Shared base of the plain tests here and of the two parameterised fixtures, which add their case
// type through WithParamInterface.
class RequestStructTyped : public ::testing::Test, public RequestStructFixture {
protected:
    void SetUp() override { setUpWindow(); }
    void TearDown() override { tearDownWindow(); }
};

// A memo's text as it is sent (line breaks CR LF).
QByteArray sent(const QPlainTextEdit* memo) {
    // toPlainText gives line breaks as a single LF, so "a", LF, "b" becomes "a", CR LF, "b". The
    // replacement works on the returned copy; the memo itself keeps its text.
    return memo->toPlainText().replace(QStringLiteral("\n"), QStringLiteral("\r\n")).toUtf8();
}

// ---- the page shows what is sent

struct BodyCase {
    // Also the last part of the test's name, so it must be unique in the table and hold just
    // letters, digits and underscores.
    const char* name;
    // Acts as the user on the open window (parameters mode, on the Elements page).
    std::function<void(RequestStructFixture&, TFrmRequestStruct&)> drive;
    bool sendsNow; // false: the page must already show the new body before the send
    // Text the body must contain; with nullptr this check is skipped, and likewise for notInBody.
    const char* inBody;
    const char* notInBody;
};
// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BodyCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

class ShownIsSent : public RequestStructTyped, public ::testing::WithParamInterface<BodyCase> {};

// The ways a value can reach the body or stay out of it. sendsNow is true for the two cases that
// leave an edit or an insert open, where the send itself has to post; in the others the page must
// be right beforehand.
const BodyCase kBodyCases[] = {
    {"GridEditConfirmedWithReturnNotPosted",
     [](RequestStructFixture& f, TFrmRequestStruct& w) {
         f.env.goToElement("nombre");
         f.editValue(w, QStringLiteral("Beatriz")); // still in edit: the send posts it
     },
     true, "\"nombre\":\"Beatriz\"", "\"Ana\""},
    {"KeyboardMovePostsTheEdit",
     [](RequestStructFixture& f, TFrmRequestStruct& w) {
         f.env.goToElement("nombre");
         f.editValue(w, QStringLiteral("Beatriz"));
         QTest::keyClick(w.DBGridElements, Qt::Key_Down); // leaves the row: posted
     },
     false, "\"nombre\":\"Beatriz\"", "\"Ana\""},
    {"ArrayRowTypedNotPosted",
     [](RequestStructFixture& f, TFrmRequestStruct& w) {
         f.env.goToElement("lineas");
         w.KNavegador1->button(NavigateBtn::Insert)->click();
         RequestStructFixture::typeCell(w.DBGrid1, 0, QStringLiteral("A1"));
         // There is no Post click after this, so the new row is still pending when the send button
         // is pressed.
         RequestStructFixture::typeCell(w.DBGrid1, 1, QStringLiteral("10"));
     },
     true, "\"codigo\":\"A1\"", nullptr},
    {"ArrayRowPostedOutsideTheNavigator",
     [](RequestStructFixture& f, TFrmRequestStruct&) {
         f.env.goToElement("lineas");
         // Adds the row through the data module without touching a navigator button, so a page
         // that rebuilt on those clicks alone would miss it.
         f.env.addRow({QStringLiteral("B7"), QStringLiteral("70")});
     },
     false, "\"codigo\":\"B7\"", nullptr},
    {"ArrayRowDeletedOutsideTheNavigator",
     [](RequestStructFixture& f, TFrmRequestStruct&) {
         f.env.goToElement("lineas");
         f.env.addRow({QStringLiteral("B7"), QStringLiteral("70")});
         // Gives the page a chance to take in the added row before it is deleted, so that the
         // deletion has something to remove from the body.
         QApplication::processEvents();
         f.env.dtm->ClntExtendedData->deleteRecord();
     },
     false, nullptr, "\"codigo\":\"B7\""},
    {"CancelledEditLeavesTheStoredValue",
     [](RequestStructFixture& f, TFrmRequestStruct& w) {
         f.env.goToElement("nombre");
         f.editValue(w, QStringLiteral("Beatriz"));
         QTest::keyClick(w.DBGridElements, Qt::Key_Escape); // cancels the edit
     },
     false, "\"nombre\":\"Ana\"", "Beatriz"},
};

} // namespace

// Runs one case, checks the page before the send where the case asks for it, then compares the
// page with the bytes the API received. That last comparison holds for every case, whichever way
// the value was posted.
TEST_P(ShownIsSent, TheRequestPageShowsExactlyTheBodyThatIsSent) {
    const BodyCase& c = GetParam();
    auto w = open(false);
    run(*w, [&] {
        w->PageControlData->setActivePage(w->TbShElements);
        // With this marker in place the inBody check before the send passes only if the page was
        // rebuilt after drive. It matters most for the cancelled edit, which expects "Ana", the
        // value stored from the start and so possibly on the page already.
        w->MemoJSON->setPlainText(QStringLiteral("sin reconstruir"));
        c.drive(*this, *w);
        QApplication::processEvents();
        // Cases with a pending edit skip this block: their page may still lack the value until the
        // send posts it.
        if (!c.sendsNow) {
            const QString body = w->MemoJSON->toPlainText();
            if (c.inBody) {
                EXPECT_TRUE(body.contains(QString::fromUtf8(c.inBody))) << body.toStdString();
            }
            if (c.notInBody) {
                EXPECT_FALSE(body.contains(QString::fromUtf8(c.notInBody))) << body.toStdString();
            }
        }
        w->PageControlData->setActivePage(w->TabShtRequestParametros);
        w->SpdBttnCrearConsumoAPI->click();
        ASSERT_EQ(api.requestCount(), 1);
        EXPECT_EQ(api.lastRequest().body, sent(w->MemoJSON));
        // The received bytes are searched too, since a page and a request that agree could both be
        // wrong.
        const QByteArray body = api.lastRequest().body;
        if (c.inBody) {
            EXPECT_TRUE(body.contains(c.inBody)) << body.toStdString();
        }
        if (c.notInBody) {
            EXPECT_FALSE(body.contains(c.notInBody)) << body.toStdString();
        }
        EXPECT_EQ(w->PageControlData->activePage(), w->TbShtResponse); // the answer in view
    });
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
}

// The lambda names each test after its case, for example
// Paths/ShownIsSent.TheRequestPageShowsExactlyTheBodyThatIsSent/KeyboardMovePostsTheEdit, which
// lets a filter pick a single case.
INSTANTIATE_TEST_SUITE_P(Paths, ShownIsSent, ::testing::ValuesIn(kBodyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Typed values belong to one call. After the refresh, Beatriz and the row C1 must be gone from the
// grid, from the page and from the second request.
TEST_F(RequestStructTyped, ARefreshStartsFromTheStoredStructureAndTheNextSendPostsWhatIsShown) {
    auto w = open(false);
    run(*w, [&] {
        env.goToElement("nombre");
        editValue(*w, QStringLiteral("Beatriz"));
        env.goToElement("lineas");
        env.addRow({QStringLiteral("C1"), QStringLiteral("30")});
        w->SpdBttnCrearConsumoAPI->click();
        ASSERT_EQ(api.requestCount(), 1);

        w->PageControlData->setActivePage(w->TbShElements);
        w->SpdBttnRefrescar->click();
        EXPECT_EQ(w->DBGrid1->model()->rowCount(), 0); // the rows of the last call are gone
        const QString body = w->MemoJSON->toPlainText();
        // BuildJsonRequest breaks lines with CR LF and the memo returns LF, so the built text is
        // brought to LF before the two are compared.
        EXPECT_EQ(body, env.dtm->BuildJsonRequest().replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
        EXPECT_TRUE(body.contains(QStringLiteral("\"nombre\":\"Ana\""))) << body.toStdString();
        EXPECT_FALSE(body.contains(QStringLiteral("C1"))) << body.toStdString();

        // The refresh has enabled the send button again; otherwise this click would do nothing and
        // the count would stay at 1.
        w->SpdBttnCrearConsumoAPI->click();
        ASSERT_EQ(api.requestCount(), 2);
        EXPECT_EQ(api.lastRequest().body, sent(w->MemoJSON));
        EXPECT_FALSE(api.lastRequest().body.contains("C1"));
    });
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
}

// ---- nothing typed is lost

namespace {

struct KeepCase {
    const char* name;
    // Passed to open(): true for JSON mode, false for parameters mode.
    bool json;
    std::function<void(RequestStructFixture&, TFrmRequestStruct&)> drive;
};
void PrintTo(const KeepCase& c, std::ostream* os) { *os << c.name; }

class NothingLost : public RequestStructTyped, public ::testing::WithParamInterface<KeepCase> {};

// Each case presses Esc where a different widget, or the window itself, receives it. Checks on
// what Esc may change stand in the case; the shared ones on the window and its transaction are in
// the test.
const KeepCase kKeepCases[] = {
    {"EscOnTheWindow", false,
     [](RequestStructFixture&, TFrmRequestStruct& w) { QTest::keyClick(&w, Qt::Key_Escape); }},
    {"ThreeEscInTheElementGrid", false,
     [](RequestStructFixture& f, TFrmRequestStruct& w) {
         f.env.goToElement("nombre");
         RequestStructFixture::typeCell(w.DBGridElements, 2, QStringLiteral("Beatriz"));
         QTest::keyClick(w.DBGridElements, Qt::Key_F2); // an open editor again
         for (int i = 0; i < 3; ++i) // closes the editor, cancels the edit, then nothing
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
         // Browse state shows that the edit was really cancelled and is not just waiting to be
         // posted.
         EXPECT_EQ(f.env.dtm->SClntGnDrapiElements->state(), DataSetState::Browse);
         EXPECT_EQ(f.env.dtm->SClntGnDrapiElements->fieldByName(QStringLiteral("VAL_ITEM"))->asString(),
                   QStringLiteral("Ana"));
     }},
    {"EscInTheArrayGrid", false,
     [](RequestStructFixture& f, TFrmRequestStruct& w) {
         f.env.goToElement("lineas");
         // addRow posts the row, so the Esc keys below find no edit to cancel and must not take
         // the stored row away.
         f.env.addRow({QStringLiteral("C1"), QStringLiteral("30")});
         w.DBGrid1->setFocus();
         QTest::keyClick(w.DBGrid1, Qt::Key_Escape);
         QTest::keyClick(w.DBGrid1, Qt::Key_Escape);
         EXPECT_EQ(f.env.dtm->ClntExtendedData->recordCount(), 1);
     }},
    {"EscInTheJsonMemo", true,
     [](RequestStructFixture&, TFrmRequestStruct& w) {
         w.PageControlData->setActivePage(w.TbShtJSON);
         w.MemoCopy->setFocus();
         // Typed key by key, as a user would, so the Esc that follows meets a memo with focus and
         // real input in it.
         QTest::keyClicks(w.MemoCopy, QStringLiteral("{\"id\":1}"));
         QTest::keyClick(w.MemoCopy, Qt::Key_Escape);
         EXPECT_EQ(w.MemoCopy->toPlainText(), QStringLiteral("{\"id\":1}"));
     }},
};

} // namespace

// The transaction is looked up twice: while the window is open it must still exist, and once run()
// has closed the window unsent it must be gone. Together they show that closing drops it and Esc
// does not.
TEST_P(NothingLost, EscNeverClosesTheWindowNorDropsItsTransaction) {
    const KeepCase& c = GetParam();
    auto w = open(c.json);
    const QString ide = env.dtm->IdeTran();
    run(*w, [&] {
        c.drive(*this, *w);
        // A close that Esc had merely queued would be carried out here, before the visibility
        // check.
        QApplication::processEvents();
        EXPECT_TRUE(w->isVisible());
        EXPECT_FALSE(env.transactionRow(ide).isEmpty()); // not yet dropped
    });
    EXPECT_TRUE(env.transactionRow(ide).isEmpty()); // closed without a send: dropped then
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Keys, NothingLost, ::testing::ValuesIn(kKeepCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The memo is not empty, so a plain test for empty text would let this through; spaces, tabs and
// line breaks have to count as no body. Both buttons must stay as they were before a send.
TEST_F(RequestStructTyped, AJsonBodyOfOnlyBlanksIsNotSent) {
    auto w = open(true);
    run(*w, [&] {
        w->MemoCopy->setPlainText(QStringLiteral("  \n\t \r\n "));
        w->SpdBttnLoadJSON->click();
        EXPECT_EQ(api.requestCount(), 0);
        EXPECT_TRUE(w->SpdBttnLoadJSON->isEnabled());
        EXPECT_FALSE(w->SpdBttnRefreshJSON->isEnabled());
    });
    // Counted again after the window has closed, because closing must not send the blanks either.
    EXPECT_EQ(api.requestCount(), 0);
}

// Sending stores the cells of the array rows along with the elements. The two rows added here must
// not turn up as elements, neither in the grid nor when moving through the records.
TEST_F(RequestStructTyped, AfterASendWithArrayRowsTheElementGridShowsTheTopLevelElementsOnly) {
    auto w = open(false);
    run(*w, [&] {
        w->PageControlData->setActivePage(w->TbShElements);
        env.goToElement("lineas");
        env.addRow({QStringLiteral("C1"), QStringLiteral("30")});
        env.addRow({QStringLiteral("C2"), QStringLiteral("40")});
        w->SpdBttnCrearConsumoAPI->click();
        QApplication::processEvents();
        QStringList shown;
        // The model may hold more rows than the user sees, so hidden ones are left out and the
        // names in column 0 are collected from the rest.
        for (int r = 0; r < w->DBGridElements->model()->rowCount(); ++r)
            if (!w->DBGridElements->isRowHidden(r))
                shown << w->DBGridElements->model()->index(r, 0).data().toString();
        EXPECT_EQ(shown, (QStringList{QStringLiteral("nombre"), QStringLiteral("lineas")}));
        // The navigator's last stops on the last element the grid shows.
        w->KNvgdrElements->button(NavigateBtn::Last)->click();
        QApplication::processEvents();
        // Reads the data set, not the grid: its current record must be lineas and not a stored
        // array cell that the grid hides.
        EXPECT_EQ(env.dtm->SClntGnDrapiElements->fieldByName(QStringLiteral("NMB_ITEM"))->asString(),
                  QStringLiteral("lineas"));
        EXPECT_EQ(w->DBGrid1->model()->rowCount(), 2); // the rows still in the array grid
    });
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
}

// Covers both outcomes: an unsent transaction is dropped at quit, a sent one is kept.
TEST_F(RequestStructTyped, AProcessThatQuitsWithTheWindowOpenRunsTheCloseRules) {
    for (const bool send : {false, true}) {
        auto w = open(false);
        const QString ide = env.dtm->IdeTran();
        // Shown directly instead of through run(), which would close the window before the quit
        // signal could be tried on it.
        w->show();
        if (send) w->SpdBttnCrearConsumoAPI->click();
        // What QCoreApplication emits when the process leaves its event loop.
        ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
        // The direct invocation runs the connected slots before it returns, so the row can be
        // checked at once. Unsent, the row must be missing (true equals true); sent, it must be
        // there (false equals false).
        EXPECT_EQ(env.transactionRow(ide).isEmpty(), !send) << (send ? "sent" : "unsent");
        w->close(); // the rules ran once: closing now changes nothing
        EXPECT_EQ(env.transactionRow(ide).isEmpty(), !send);
    }
}
