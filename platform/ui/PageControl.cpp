/*
 * Manages TabSheet pages on top of QTabWidget, finding a sheet by its current index because
 * indexes shift as pages come and go.
 */
#include "platform/ui/PageControl.h"

#include "platform/ui/Components.h"

namespace kv {

PageControl::PageControl(QWidget* parent) : QTabWidget(parent) {}

void PageControl::setActivePage(TabSheet* page) {
    // A null page or one from another control gives -1 and leaves the active page alone.
    const int i = indexOf(page);
    if (i >= 0)
        setCurrentIndex(i);
}

TabSheet* PageControl::addPage(const QString& name, const QString& caption, QObject* owner) {
    auto* sheet = new TabSheet(nullptr);
    sheet->setObjectName(name);
    // insertSheet() reads the caption, so it is set before the sheet joins the control.
    sheet->setCaption(caption);
    sheet->setPageControl(this);
    if (owner)
        registerComponent(owner, sheet);
    return sheet;
}

QList<TabSheet*> PageControl::visiblePages() const {
    QList<TabSheet*> out;
    for (int i = 0; i < count(); ++i)
        if (isTabVisible(i))
            if (auto* p = page(i))
                out << p;
    return out;
}

void PageControl::insertSheet(TabSheet* sheet) {
    const int i = addTab(sheet, sheet->m_caption);
    setTabVisible(i, sheet->m_tabVisible);
}

void PageControl::removeSheet(TabSheet* sheet) {
    const int i = indexOf(sheet);
    // removeTab() takes the page out but does not delete it.
    if (i >= 0)
        removeTab(i);
}

} // namespace kv
