/*
 * Keeps an owned list of items, each able to name a widget and carry a label for it. The list
 * creates items through the derived class's newItem() and destroys them; an item holds a plain
 * pointer back and asks the list for its position. Widgets are held by QPointer, so a destroyed
 * one reads as null.
 */
#include "framework/language/TKLngCollections.h"

#include "platform/text/Error.h"
#include "platform/text/Text.h"
#include "platform/ui/Components.h"

#include <algorithm>
#include <typeinfo>

TKLngCollectionItem::TKLngCollectionItem(TKLngOwnedCollection* collection) : m_collection(collection) {}
TKLngCollectionItem::~TKLngCollectionItem() = default;

int TKLngCollectionItem::Index() const { return m_collection ? m_collection->indexOf(this) : -1; }

// typeid compares the exact class, so a source of a derived class is refused here; an override
// must handle its own kind before falling back to this.
void TKLngCollectionItem::Assign(const TKLngCollectionItem& source) {
    if (typeid(source) == typeid(TKLngCollectionItem)) {
        FActivo = source.FActivo;
        return;
    }
    throw kv::Error(QStringLiteral("No se puede asignar un elemento de otra clase a un elemento de la colección"));
}

QString TKLngCollectionItem::GetDisplayName() const { return QString(); }

TKLngOwnedCollection::~TKLngOwnedCollection() = default;

int TKLngOwnedCollection::CountActivos() const {
    int n = 0;
    for (const auto& item : m_items)
        if (item && item->Activo()) ++n;
    return n;
}

int TKLngOwnedCollection::indexOf(const TKLngCollectionItem* item) const {
    for (size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i].get() == item) return int(i);
    return -1;
}

TKLngCollectionItem* TKLngOwnedCollection::addItem() {
    m_items.push_back(newItem());
    return m_items.back().get();
}

TKLngCollectionItem* TKLngOwnedCollection::insertItem(int index) {
    // With three items, -2 becomes 0 and 7 becomes 3, which appends.
    const size_t at = size_t(std::clamp(index, 0, Count()));
    return m_items.insert(m_items.begin() + qsizetype(at), newItem())->get();
}

// index must lie in 0 to Count() - 1; it is not clamped as in insertItem. Later items move down by
// one.
void TKLngOwnedCollection::Delete(int index) { m_items.erase(m_items.begin() + index); }

void TKLngOwnedCollection::Clear() { m_items.clear(); }

TKLngGdControlItem::~TKLngGdControlItem() = default;

// Null clears the control but leaves Etiqueta and Owner as they were. A label taken from one
// control's name also stays when another control replaces it.
void TKLngGdControlItem::setControl(QWidget* control) {
    FControl = control;
    if (!control) return;
    if (kv::trimmed(FEtiqueta).isEmpty()) FEtiqueta = control->objectName();
    QObject* owner = kv::componentOwner(control);
    FOwner = owner ? owner : control->parent();
}

void TKLngGdControlItem::Assign(const TKLngCollectionItem& source) {
    if (auto* other = dynamic_cast<const TKLngGdControlItem*>(&source)) {
        // Going through setControl refreshes Owner and fills a blank label; Activo and Strings
        // keep the target's values.
        setControl(other->Control());
        return;
    }
    TKLngCollectionItem::Assign(source);
}

QString TKLngGdControlItem::GetDisplayName() const {
    // Tested first because the other results read the control's name; a widget destroyed since
    // then also ends here, giving "Control 2" at index 2.
    if (!FControl) return QStringLiteral("Control %1").arg(Index());
    if (kv::trimmed(FEtiqueta).isEmpty()) return FControl->objectName();
    return QStringLiteral("%1 (%2)").arg(FEtiqueta, FControl->objectName());
}
