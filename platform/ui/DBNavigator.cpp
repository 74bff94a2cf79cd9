/*
 * Turns button clicks into dataset calls and keeps the buttons' enabled state in step with the
 * dataset. A click goes through btnClick, which runs the optional veto hook, the dataset action
 * and then the click listeners; the keyboard focus moves to a matching grid afterwards. In the
 * other direction, the data link's callbacks run updateButtons whenever the dataset opens,
 * scrolls, changes or switches editing state. Layout depends only on the visible-button mask and
 * the widget's size.
 */
#include "platform/ui/DBNavigator.h"
#include "platform/ui/DBGrid.h"

#include "platform/text/Error.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"

#include <QResizeEvent>

namespace kv {

DBNavigator::DBNavigator(QWidget* parent) : QWidget(parent) {
    // The order must match NavigateBtn, because the loop index serves as name index, enum value
    // and mask bit alike.
    static const char* const names[navigateButtonCount] = {"First", "Prior", "Next", "Last", "Insert", "Delete",
                                                           "Edit", "Post", "Cancel", "Refresh", "ApplyUpdates",
                                                           "CancelUpdates"};
    for (int i = 0; i < navigateButtonCount; ++i) {
        auto* b = new NavButton(NavigateBtn(i), this);
        b->setObjectName(QString::fromLatin1(names[i]));
        b->setToolButtonStyle(Qt::ToolButtonIconOnly);
        // Exceptions stop here, since Qt does not support throwing out of a slot. The focus still
        // moves after a failed action.
        connect(b, &QToolButton::clicked, this, [this, i] {
            try {
                btnClick(NavigateBtn(i));
            } catch (...) {
                Application::instance().handleCurrentException();
            }
            focusGrid();
        });
        m_buttons[size_t(i)] = b;
    }
    resize(240, 25);
    updateButtons();
}

// Detaches while the buttons still exist: link callbacks reach updateButtons, which uses them, and
// QWidget deletes its children only after this body.
DBNavigator::~DBNavigator() { m_link.setDataSource(nullptr); }

void DBNavigator::setDataSource(kv::DataSource* source) {
    m_link.setDataSource(source);
    updateButtons();
}

void DBNavigator::setVisibleButtons(ButtonSet set) {
    // Bits beyond the twelve buttons are dropped, so layoutButtons counts only real ones.
    m_visible = set & allButtons;
    for (int i = 0; i < navigateButtonCount; ++i)
        m_buttons[size_t(i)]->setVisible(m_visible & (1u << i));
    layoutButtons();
}

void DBNavigator::setFlat(bool v) {
    m_flat = v;
    for (NavButton* b : m_buttons)
        b->setFlat(v);
}

void DBNavigator::setHints(const QStringList& hints) {
    m_hints = hints;
    // QStringList::value gives an empty string past the end, so a shorter list also clears older
    // tool tips.
    for (int i = 0; i < navigateButtonCount; ++i)
        m_buttons[size_t(i)]->setToolTip(hints.value(i));
}

void DBNavigator::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutButtons();
}

void DBNavigator::layoutButtons() {
    int count = 0;
    for (int i = 0; i < navigateButtonCount; ++i)
        if (m_visible & (1u << i))
            ++count;
    // With nothing to place, the division below would be by zero.
    if (count == 0)
        return;
    // For example, 245 pixels over 12 buttons give w = 20 and extra = 5: five buttons of 21 and
    // seven of 20 fill the width exactly.
    const int w = width() / count;
    int extra = width() % count; // the first buttons take one pixel more
    int x = 0;
    for (int i = 0; i < navigateButtonCount; ++i) {
        if (!(m_visible & (1u << i)))
            continue;
        const int bw = w + (extra > 0 ? 1 : 0);
        if (extra > 0)
            --extra;
        m_buttons[size_t(i)]->setGeometry(x, 0, bw, height());
        x += bw;
    }
}

void DBNavigator::updateButtons() {
    ClientDataSet* ds = m_link.dataSet();
    // False without a dataset, so the && chains below never dereference a null ds.
    const bool active = ds && m_link.active();
    const bool editing = active && m_link.editing();
    const bool canModify = active && !m_link.readOnly();
    const bool up = active && !ds->bof();
    const bool down = active && !ds->eof();
    auto set = [this](NavigateBtn b, bool on) { m_buttons[size_t(b)]->setEnabled(on); };
    set(NavigateBtn::First, up);
    set(NavigateBtn::Prior, up);
    set(NavigateBtn::Next, down);
    set(NavigateBtn::Last, down);
    set(NavigateBtn::Insert, canModify && !editing);
    set(NavigateBtn::Delete, canModify && !ds->isEmpty() && !editing);
    set(NavigateBtn::Edit, canModify && !editing && !ds->isEmpty());
    set(NavigateBtn::Post, canModify && editing);
    set(NavigateBtn::Cancel, canModify && editing);
    set(NavigateBtn::Refresh, active && !editing);
    const bool pending = canModify && ds->changeCount() > 0;
    set(NavigateBtn::ApplyUpdates, pending);
    set(NavigateBtn::CancelUpdates, pending);
}

void DBNavigator::focusGrid() {
    // The keyboard follows the click: typing after "Insertar" or "Editar" goes into the grid the
    // navigator acts on, not into the control that had the focus before.
    DataSource* source = dataSource();
    if (!source) return;
    QWidget* own = window();
    // findChildren also descends into child windows, hence the window() check; the first usable
    // grid wins.
    for (DBGrid* g : own->findChildren<DBGrid*>())
        if (g->dataSource() == source && g->window() == own && g->isVisible() && g->isEnabled()) {
            g->setFocus(Qt::OtherFocusReason);
            return;
        }
}

// Without an active dataset the action and beforeAction are skipped, but the click event is still
// sent. An exception other than Abort leaves at once, so neither the button refresh nor the event
// follows.
void DBNavigator::btnClick(NavigateBtn b) {
    ClientDataSet* ds = m_link.dataSet();
    if (ds && m_link.active()) {
        if (beforeAction) {
            try {
                beforeAction(b);
            } catch (const Abort&) {
                return;
            }
        }
        switch (b) {
        case NavigateBtn::First: ds->first(); break;
        case NavigateBtn::Prior: ds->prior(); break;
        case NavigateBtn::Next: ds->next(); break;
        case NavigateBtn::Last: ds->last(); break;
        case NavigateBtn::Insert: ds->insert(); break;
        case NavigateBtn::Delete:
            // With confirmation off, the short circuit skips the question. Any answer but Yes
            // keeps the record, yet the click event still follows.
            if (!m_confirmDelete || Dialogs::current().messageDlg(QStringLiteral("¿Eliminar el registro?"),
                                                                  MsgIcon::Question,
                                                                  MsgButtons::YesNo) == MsgResult::Yes)
                ds->deleteRecord();
            break;
        case NavigateBtn::Edit: ds->edit(); break;
        case NavigateBtn::Post: ds->post(); break;
        case NavigateBtn::Cancel: ds->cancel(); break;
        case NavigateBtn::Refresh:
            // Reopens a remote dataset on the same record when it still exists; a local
            // dataset has nothing to fetch again.
            if (ds->remoteServer()) {
                // Taken before close(), while the current record is still there to be marked.
                const Bookmark mark = ds->bookmark();
                ds->close();
                ds->open();
                if (ds->bookmarkValid(mark))
                    ds->gotoBookmark(mark);
            }
            break;
        case NavigateBtn::ApplyUpdates: ds->applyUpdates(-1); break;
        case NavigateBtn::CancelUpdates: ds->cancelUpdates(); break;
        }
    }
    // Refreshed before the listeners run, so they see button states that match the action's
    // outcome.
    updateButtons();
    if (onClick)
        onClick(b);
    Q_EMIT clicked(b);
}

} // namespace kv
