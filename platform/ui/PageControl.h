#pragma once
// A page control: TabSheet pages in a fixed order, each with a tab that can be hidden.

#include "platform/ui/TabSheet.h"

#include <QTabWidget>

namespace kv {

class PageControl : public QTabWidget {
    Q_OBJECT
    Q_PROPERTY(int ActivePageIndex READ activePageIndex WRITE setActivePageIndex)
public:
    explicit PageControl(QWidget* parent = nullptr);

    int pageCount() const { return count(); }
    TabSheet* page(int index) const { return qobject_cast<TabSheet*>(widget(index)); }
    TabSheet* activePage() const { return qobject_cast<TabSheet*>(currentWidget()); }
    void setActivePage(TabSheet* page);
    int activePageIndex() const { return currentIndex(); }
    void setActivePageIndex(int index) { setCurrentIndex(index); }
    // Creates a page at the end, named `name` (owned by `owner` when given).
    TabSheet* addPage(const QString& name, const QString& caption, QObject* owner = nullptr);
    // Tabs whose page is shown, in page order.
    QList<TabSheet*> visiblePages() const;

private:
    friend class TabSheet;
    void insertSheet(TabSheet* sheet);
    void removeSheet(TabSheet* sheet);
};

} // namespace kv
