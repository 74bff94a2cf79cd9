/*
 * Implements two run-time lists that hold their objects through QPointer, so an object freed
 * elsewhere reads as null. The component list owns what its slots hold and keeps empty slots, so
 * its indexes stay stable. The export list owns its items but not their datasets, and drops items
 * whose dataset is gone before it searches, counts or lists titles, which can shift indexes.
 */
#include "framework/forms/TKListComponents.h"

#include "platform/data/ClientDataSet.h"
#include "platform/text/Text.h"

TKListComponents::~TKListComponents() {
    // Deleting one component may also free others that are its children; their slots then read
    // null, and deleting null does nothing.
    for (qsizetype i = m_items.size() - 1; i >= 0; --i) {
        try {
            delete m_items[i].data();
        } catch (...) {
        }
    }
    m_items.clear();
}

int TKListComponents::Add() {
    m_items.append(QPointer<QObject>(new QObject));
    return int(m_items.size() - 1);
}

void TKListComponents::Set(int index, QObject* component) {
    // With an index out of range the component is not taken over and remains the caller's to free.
    if (index < 0 || index >= m_items.size()) return;
    QObject* old = m_items[index].data();
    m_items[index] = component;
    // Storing the component a slot already holds must not free it.
    if (old && old != component) delete old;
}

QObject* TKListComponents::Item(int index) const {
    return index >= 0 && index < m_items.size() ? m_items[index].data() : nullptr;
}

// Spaces around the name and ASCII case are ignored, and the first match wins.
QObject* TKListComponents::ItemByName(const QString& aName) const {
    const QString wanted = kv::upperAscii(kv::trimmed(aName));
    for (const QPointer<QObject>& p : m_items)
        if (p && kv::upperAscii(kv::trimmed(p->objectName())) == wanted) return p.data();
    return nullptr;
}

bool TKListComponents::ItemIs(const QString& aName, const QMetaObject& aClass) const {
    const QObject* o = ItemByName(aName);
    return o && o->metaObject()->inherits(&aClass);
}

bool TKListComponents::ItemIs(int aIndex, const QMetaObject& aClass) const {
    const QObject* o = Item(aIndex);
    return o && o->metaObject()->inherits(&aClass);
}

// The command text is copied now, so later changes to the dataset's command do not alter
// SQLInicial.
void TKDatasetToExportItem::setDataSet(kv::ClientDataSet* ds) {
    FDataSet = ds;
    FSQLInicial = ds ? kv::trimmed(ds->commandText()) : QString();
}

int TKDatasetToExportList::Add(kv::ClientDataSet* aDataset, const QString& aTitulo,
                               std::function<void(QObject*)> aOnBeforeExport) {
    // A 0 may also be the index of the first item, so the result alone does not reveal a
    // duplicate.
    if (IndexOf(aDataset) >= 0) return 0;
    auto item = std::make_unique<TKDatasetToExportItem>();
    item->setTitulo(kv::trimmed(aTitulo));
    item->setDataSet(aDataset);
    item->setOnBeforeExport(std::move(aOnBeforeExport));
    m_items.push_back(std::move(item));
    return int(m_items.size() - 1);
}

void TKDatasetToExportList::purge() const {
    std::erase_if(m_items, [](const auto& item) { return !item->DataSet(); });
}

int TKDatasetToExportList::IndexOf(const kv::ClientDataSet* aDataset) const {
    purge();
    for (std::size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i]->DataSet() && m_items[i]->DataSet() == aDataset) return int(i);
    return -1;
}

void TKDatasetToExportList::Remove(const kv::ClientDataSet* aDataset) {
    const int i = IndexOf(aDataset);
    if (i >= 0) m_items.erase(m_items.begin() + i);
}

// Blank extras are skipped but blank item titles are kept, so item i stands at i plus the number
// of non-blank extras.
QStringList TKDatasetToExportList::Titulos(const QStringList& extra) const {
    purge();
    QStringList r;
    for (const QString& t : extra)
        if (!kv::trimmed(t).isEmpty()) r << kv::trimmed(t);
    for (const auto& item : m_items) r << kv::trimmed(item->Titulo());
    return r;
}
