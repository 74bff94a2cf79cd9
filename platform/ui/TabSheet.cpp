/*
 * Keeps a page's caption and tab visibility in the page itself and passes changes on to its page
 * control once the page has an index there. Until then the values are only stored.
 */
#include "platform/ui/TabSheet.h"

#include "platform/ui/PageControl.h"

namespace kv {

TabSheet::TabSheet(QWidget* parent) : QWidget(parent) {
    if (auto* pc = qobject_cast<PageControl*>(parent))
        setPageControl(pc);
}

void TabSheet::setCaption(const QString& caption) {
    m_caption = caption;
    if (m_pageControl) {
        const int i = m_pageControl->indexOf(this);
        if (i >= 0)
            m_pageControl->setTabText(i, caption);
    }
}

void TabSheet::setTabVisible(bool visible) {
    m_tabVisible = visible;
    if (m_pageControl) {
        const int i = m_pageControl->indexOf(this);
        if (i >= 0)
            m_pageControl->setTabVisible(i, visible);
    }
}

void TabSheet::setPageControl(PageControl* pc) {
    if (m_pageControl == pc)
        return;
    if (m_pageControl)
        m_pageControl->removeSheet(this);
    // The old control lets go first, and the pointer already names the new one when insertSheet
    // runs. Passing the current control returns early, so it does not move the page.
    m_pageControl = pc;
    if (pc)
        pc->insertSheet(this);
}

int TabSheet::pageIndex() const { return m_pageControl ? m_pageControl->indexOf(this) : -1; }

} // namespace kv
