#pragma once
// A page of a PageControl: its caption is the tab's text; its tab can be hidden while
// the page keeps its place in the page order.

#include <QWidget>

namespace kv {

class PageControl;

class TabSheet : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ caption WRITE setCaption)
    Q_PROPERTY(bool TabVisible READ tabVisible WRITE setTabVisible)
    Q_PROPERTY(int PageIndex READ pageIndex)
public:
    explicit TabSheet(QWidget* parent = nullptr);

    QString caption() const { return m_caption; }
    void setCaption(const QString& caption);
    bool tabVisible() const { return m_tabVisible; }
    void setTabVisible(bool visible);
    PageControl* pageControl() const { return m_pageControl; }
    // Adds this page at the end of `pc` (removes it from its previous one).
    void setPageControl(PageControl* pc);
    int pageIndex() const;

private:
    friend class PageControl;
    PageControl* m_pageControl = nullptr;
    QString m_caption;
    bool m_tabVisible = true;
};

} // namespace kv
