/*
 * Looks keys up by a linear, case-sensitive scan that reading, replacing and removing an image
 * share.
 */
#include "engine/ComplexList.h"

namespace kv {

int ComplexList::indexOf(const QString& key) const {
    for (int i = 0; i < count(); ++i)
        if (m_items[i].first == key) return i;
    return -1;
}

QByteArray ComplexList::image(const QString& key) const {
    const int i = indexOf(key);
    // A stored empty image reads the same as an absent key; contains() tells them apart.
    return i < 0 ? QByteArray() : m_items[i].second;
}

void ComplexList::setImage(const QString& key, const QByteArray& image) {
    const int i = indexOf(key);
    if (i < 0) m_items.append({key, image});
    else m_items[i].second = image;
}

void ComplexList::remove(const QString& key) {
    const int i = indexOf(key);
    if (i >= 0) m_items.removeAt(i);
}

} // namespace kv
