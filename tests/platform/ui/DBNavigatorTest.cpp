#include "UiFixtures.h"

#include "platform/ui/DBNavigator.h"
#include "platform/ui/DBGrid.h"
#include "platform/ui/ScriptedDialogs.h"

#include <QLineEdit>
#include <QTest>

using namespace kv;

namespace {

// Turns the enabled state into one string that is easy to compare: a letter for an enabled button,
// a dash for a disabled one. The letters follow the numeric order of NavigateBtn, so a change in
// that order or in the number of buttons has to be made here too.
QString enabledButtons(const DBNavigator& nav) {
    static const char* const letters = "FPNLIDEOCRAU"; // one letter per button, in order
    QString out;
    for (int i = 0; i < navigateButtonCount; ++i)
        out += nav.button(NavigateBtn(i))->isEnabled() ? QChar::fromLatin1(letters[i]) : QLatin1Char('-');
    return out;
}

} // namespace

TEST(DBNavigator, ButtonsFollowThePositionAndTheStateOfTheDataSet) {
    kvtest::People people;
    DBNavigator nav;
    EXPECT_EQ(enabledButtons(nav), QStringLiteral("------------")); // no data source
    nav.setDataSource(&people.src);
    // On the first record there is nothing before it, so F and P are off.
    EXPECT_EQ(enabledButtons(nav), QStringLiteral("--NLIDE--R--"));
    people.ds.next();
    EXPECT_EQ(enabledButtons(nav), QStringLiteral("FPNLIDE--R--"));
    people.ds.last();
    EXPECT_EQ(enabledButtons(nav), QStringLiteral("FP--IDE--R--"));
    people.ds.edit();
    // While editing, only leaving the record or ending the edit is possible: O and C come on and
    // I, D, E and R go off. N and L are still off from last().
    EXPECT_EQ(enabledButtons(nav), QStringLiteral("FP-----OC---"));
    people.ds.fieldByName(QStringLiteral("NOM"))->setAsString(QStringLiteral("Otra"));
    people.ds.post();
    EXPECT_EQ(enabledButtons(nav), QStringLiteral("FPNLIDE--RAU")); // a change waits in the log
    people.ds.close();
    EXPECT_EQ(enabledButtons(nav), QStringLiteral("------------"));
}

TEST(DBNavigator, ClicksRunTheActionThenReportTheButton) {
    kvtest::People people;
    ScriptedDialogs dlg;
    DBNavigator nav;
    nav.setDataSource(&people.src);
    QList<NavigateBtn> clicks;
    nav.onClick = [&](NavigateBtn b) { clicks << b; };
    int signalled = 0;
    QObject::connect(&nav, &DBNavigator::clicked, [&] { ++signalled; });

    nav.button(NavigateBtn::Next)->click();
    EXPECT_EQ(people.ds.recNo(), 2);
    nav.button(NavigateBtn::Edit)->click();
    EXPECT_EQ(people.ds.state(), DataSetState::Edit);
    nav.button(NavigateBtn::Cancel)->click();
    EXPECT_EQ(people.ds.state(), DataSetState::Browse);
    // The answer has to be waiting before the click, because the question is asked inside it.
    dlg.answer(MsgResult::No);
    nav.button(NavigateBtn::Delete)->click(); // the user says no: the record stays
    EXPECT_EQ(people.ds.recordCount(), 3);
    dlg.answer(MsgResult::Yes);
    nav.button(NavigateBtn::Delete)->click();
    EXPECT_EQ(people.ds.recordCount(), 2);

    // Delete is listed twice: the button is reported even when the user says no and nothing is
    // deleted.
    EXPECT_EQ(clicks, (QList<NavigateBtn>{NavigateBtn::Next, NavigateBtn::Edit, NavigateBtn::Cancel,
                                          NavigateBtn::Delete, NavigateBtn::Delete}));
    EXPECT_EQ(signalled, 5);
    EXPECT_EQ(dlg.messages().size(), 2);
}

TEST(DBNavigator, VisibleButtonsShareTheWidthInButtonOrder) {
    DBNavigator nav;
    // Visible buttons are chosen by a mask with one bit per button, so groups and single buttons
    // can be joined.
    nav.setVisibleButtons(DBNavigator::moveButtons | DBNavigator::bit(NavigateBtn::Post));
    nav.resize(101, 25);
    nav.show();
    QApplication::processEvents();
    const QList<NavigateBtn> shown{NavigateBtn::First, NavigateBtn::Prior, NavigateBtn::Next, NavigateBtn::Last,
                                   NavigateBtn::Post};
    int x = 0;
    for (NavigateBtn b : shown) {
        const QRect g = nav.button(b)->geometry();
        EXPECT_EQ(g.x(), x);
        // 101 pixels over 5 buttons give 20 each with 1 left over, so one button is 21 wide and
        // the rest 20. The running x shows that they touch without gaps or overlaps and fill the
        // bar exactly.
        EXPECT_TRUE(g.width() == 20 || g.width() == 21);
        EXPECT_EQ(g.height(), 25);
        x += g.width();
    }
    EXPECT_EQ(x, 101);
    EXPECT_FALSE(nav.button(NavigateBtn::Insert)->isVisibleTo(&nav));
}

TEST(DBNavigator, AClickLeavesTheFocusInTheGridOfItsData) {
    kvtest::People people, others;
    QWidget window;
    auto* other = new DBGrid(&window); // another grid of another data source, focused first
    other->setDataSource(&others.src);
    auto* grid = new DBGrid(&window);
    grid->setDataSource(&people.src);
    auto* search = new QLineEdit(&window);
    auto* nav = new DBNavigator(&window);
    nav->setDataSource(&people.src);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    for (const NavigateBtn b : {NavigateBtn::Insert, NavigateBtn::Cancel, NavigateBtn::Next}) {
        search->setFocus();
        nav->button(b)->click();
        EXPECT_EQ(QApplication::focusWidget(), grid) << "button " << int(b);
    }
}
