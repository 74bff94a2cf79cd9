#pragma once
// The extended data of array elements: an ordered list of key -> binary image of the rows the
// user entered for one array element (key: the element's SEC_ITEM as decimal text). Entries keep
// the order in which their keys were first stored.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace kv {

class ComplexList {
public:
    using Entry = QPair<QString, QByteArray>;

    int count() const { return int(m_items.size()); }
    bool isEmpty() const { return m_items.isEmpty(); }
    void clear() { m_items.clear(); }
    int indexOf(const QString& key) const;
    bool contains(const QString& key) const { return indexOf(key) >= 0; }
    // The image stored under key; empty when absent.
    QByteArray image(const QString& key) const;
    // Stores the image under key, replacing an earlier one in place.
    void setImage(const QString& key, const QByteArray& image);
    void remove(const QString& key);
    const QList<Entry>& entries() const { return m_items; }

private:
    QList<Entry> m_items;
};

} // namespace kv
