#pragma once
// The registered controls of a language component: an owned collection of items, each naming
// a control, the label key pass E looks it up by, and the source texts of its item list.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <memory>
#include <vector>

class TKLngOwnedCollection;

class TKLngCollectionItem {
public:
    explicit TKLngCollectionItem(TKLngOwnedCollection* collection);
    virtual ~TKLngCollectionItem();

    bool Activo() const { return FActivo; }
    void setActivo(bool v) { FActivo = v; }
    int Index() const;
    TKLngOwnedCollection* Collection() const { return m_collection; }

    // Copies what the item's own class carries; throws kv::Error for an item of another class.
    virtual void Assign(const TKLngCollectionItem& source);
    virtual QString GetDisplayName() const;

private:
    TKLngOwnedCollection* m_collection;
    bool FActivo = true;
};

class TKLngOwnedCollection {
public:
    explicit TKLngOwnedCollection(QObject* owner) : m_owner(owner) {}
    virtual ~TKLngOwnedCollection();

    QObject* CollectionOwner() const { return m_owner; }
    int Count() const { return int(m_items.size()); }
    int CountActivos() const;
    TKLngCollectionItem* item(int index) const { return m_items.at(size_t(index)).get(); }
    int indexOf(const TKLngCollectionItem* item) const;
    void Delete(int index);
    void Clear();

protected:
    virtual std::unique_ptr<TKLngCollectionItem> newItem() = 0;
    TKLngCollectionItem* addItem();
    TKLngCollectionItem* insertItem(int index);

private:
    QPointer<QObject> m_owner;
    std::vector<std::unique_ptr<TKLngCollectionItem>> m_items;
};

class TKLngGdControlItem : public TKLngCollectionItem {
public:
    explicit TKLngGdControlItem(TKLngOwnedCollection* collection) : TKLngCollectionItem(collection) {}
    ~TKLngGdControlItem() override;

    QWidget* Control() const { return FControl; }
    // Stores the control, takes its name as Etiqueta when Etiqueta is blank and refreshes Owner.
    void setControl(QWidget* control);
    const QString& Etiqueta() const { return FEtiqueta; }
    void setEtiqueta(const QString& v) { FEtiqueta = v; }
    const QStringList& Strings() const { return FStrings; }
    void setStrings(const QStringList& v) { FStrings = v; }
    QObject* Owner() const { return FOwner; }

    // From another control item only Control is copied.
    void Assign(const TKLngCollectionItem& source) override;
    // "Control %d" without a control; its name when Etiqueta is blank; "Etiqueta (name)".
    QString GetDisplayName() const override;

private:
    QPointer<QWidget> FControl;
    QString FEtiqueta;
    QStringList FStrings;
    QPointer<QObject> FOwner;
};

class TKLngGdControlList : public TKLngOwnedCollection {
public:
    using TKLngOwnedCollection::TKLngOwnedCollection;
    TKLngGdControlItem* Add() { return static_cast<TKLngGdControlItem*>(addItem()); }
    TKLngGdControlItem* Insert(int index) { return static_cast<TKLngGdControlItem*>(insertItem(index)); }
    TKLngGdControlItem* Items(int index) const { return static_cast<TKLngGdControlItem*>(item(index)); }
    TKLngGdControlItem* operator[](int index) const { return Items(index); }

protected:
    std::unique_ptr<TKLngCollectionItem> newItem() override {
        return std::make_unique<TKLngGdControlItem>(this);
    }
};
