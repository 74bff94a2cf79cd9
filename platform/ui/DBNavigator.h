#pragma once
// A record navigator: twelve buttons in a fixed order acting on the dataset of its data
// source, a set of visible buttons laid side by side across the navigator's width, hints
// per button, enabled states that follow the dataset, and a click event naming the button
// (after the button's action ran).

#include "platform/data/DataSource.h"
#include "platform/ui/SpeedButton.h"

#include <QStringList>
#include <QWidget>
#include <array>
#include <functional>

namespace kv {

enum class NavigateBtn {
    First, Prior, Next, Last, Insert, Delete, Edit, Post, Cancel, Refresh, ApplyUpdates, CancelUpdates
};
constexpr int navigateButtonCount = 12;

// One button of a navigator; windows find them with findChildren<NavButton*>().
class NavButton : public SpeedButton {
    Q_OBJECT
public:
    NavButton(NavigateBtn kind, QWidget* parent) : SpeedButton(parent), m_kind(kind) {}
    NavigateBtn kind() const { return m_kind; }

private:
    NavigateBtn m_kind;
};

class DBNavigator : public QWidget {
    Q_OBJECT
    Q_PROPERTY(kv::DataSource* DataSource READ dataSource WRITE setDataSource)
    Q_PROPERTY(bool Flat READ flat WRITE setFlat)
    Q_PROPERTY(bool ConfirmDelete READ confirmDelete WRITE setConfirmDelete)
public:
    using ButtonSet = unsigned; // bit i: NavigateBtn i
    static constexpr ButtonSet bit(NavigateBtn b) { return 1u << unsigned(b); }
    static constexpr ButtonSet allButtons = (1u << navigateButtonCount) - 1;
    static constexpr ButtonSet moveButtons =
        (1u << 0) | (1u << 1) | (1u << 2) | (1u << 3); // first, prior, next, last

    explicit DBNavigator(QWidget* parent = nullptr);
    ~DBNavigator() override;

    kv::DataSource* dataSource() const { return m_link.dataSource(); }
    void setDataSource(kv::DataSource* source);
    ClientDataSet* dataSet() const { return m_link.dataSet(); }

    ButtonSet visibleButtons() const { return m_visible; }
    void setVisibleButtons(ButtonSet set);
    bool flat() const { return m_flat; }
    void setFlat(bool v);
    bool confirmDelete() const { return m_confirmDelete; }
    void setConfirmDelete(bool v) { m_confirmDelete = v; }
    // One hint per button, in button order; missing entries leave the button without hint.
    QStringList hints() const { return m_hints; }
    void setHints(const QStringList& hints);

    NavButton* button(NavigateBtn b) const { return m_buttons[size_t(b)]; }
    // Runs the button's action on the dataset, then the click event.
    void btnClick(NavigateBtn b);

    std::function<void(NavigateBtn)> onClick;
    // Runs before the action; throw kv::Abort to skip it (and the click event).
    std::function<void(NavigateBtn)> beforeAction;

Q_SIGNALS:
    void clicked(kv::NavigateBtn button);

protected:
    void resizeEvent(QResizeEvent* event) override;
    // Places the visible buttons side by side across the width.
    virtual void layoutButtons();
    // Enables the buttons from the dataset's position and state.
    void updateButtons();
    // After a click: the focus to the grid of the same window that shows the navigator's data.
    void focusGrid();

private:
    class Link : public DataLink {
    public:
        explicit Link(DBNavigator* n) : m_nav(n) {}
    protected:
        void activeChanged() override { m_nav->updateButtons(); }
        void dataSetChanged() override { m_nav->updateButtons(); }
        void dataSetScrolled(int) override { m_nav->updateButtons(); }
        void editingChanged() override { m_nav->updateButtons(); }
        void recordChanged(Field*) override { m_nav->updateButtons(); }
    private:
        DBNavigator* m_nav;
    };

    Link m_link{this};
    std::array<NavButton*, navigateButtonCount> m_buttons{};
    ButtonSet m_visible = allButtons;
    bool m_flat = false;
    bool m_confirmDelete = true;
    QStringList m_hints;
};

} // namespace kv
