#pragma once
// The run-time component list of a window, and the list of client datasets that take part
// in the export with detail.
//
// TKListComponents frees, when destroyed, every component it still holds, last to first;
// a component another owner freed first is skipped (each slot watches its component).
// TKDatasetToExportItem watches its dataset: a freed dataset reads as none.

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "platform/data/ClientDataSet.h"

class TKListComponents {
public:
    TKListComponents() = default;
    ~TKListComponents();
    TKListComponents(const TKListComponents&) = delete;
    TKListComponents& operator=(const TKListComponents&) = delete;

    // Appends a bare component with no owner; returns its index.
    int Add();
    // Stores `component` in slot `index` (the bare component there is freed).
    void Set(int index, QObject* component);
    QObject* Item(int index) const;
    int Count() const { return int(m_items.size()); }

    QObject* ItemByName(const QString& aName) const;
    bool ItemIs(const QString& aName, const QMetaObject& aClass) const;
    bool ItemIs(int aIndex, const QMetaObject& aClass) const;

private:
    QList<QPointer<QObject>> m_items;
};

class TKDatasetToExportItem {
public:
    const QString& Titulo() const { return FTitulo; }
    void setTitulo(const QString& v) { FTitulo = v; }
    const QString& SQLInicial() const { return FSQLInicial; }
    kv::ClientDataSet* DataSet() const { return FDataSet; }
    // Also records the trimmed command text of the dataset.
    void setDataSet(kv::ClientDataSet* ds);
    const std::function<void(QObject*)>& OnBeforeExport() const { return FOnBeforeExport; }
    void setOnBeforeExport(std::function<void(QObject*)> f) { FOnBeforeExport = std::move(f); }

private:
    QString FTitulo;
    QString FSQLInicial;
    QPointer<kv::ClientDataSet> FDataSet;
    std::function<void(QObject*)> FOnBeforeExport;
};

class TKDatasetToExportList {
public:
    // 0 when the dataset is already listed (nothing changes), else the new item's index.
    int Add(kv::ClientDataSet* aDataset, const QString& aTitulo, std::function<void(QObject*)> aOnBeforeExport);
    int IndexOf(const kv::ClientDataSet* aDataset) const;
    void Remove(const kv::ClientDataSet* aDataset);
    // The non-blank given texts, trimmed, then every item's trimmed title.
    QStringList Titulos(const QStringList& extra) const;
    int Count() const { purge(); return int(m_items.size()); }
    TKDatasetToExportItem& Item(int i) { purge(); return *m_items[i]; }

private:
    // Drops the items whose dataset was freed.
    void purge() const;
    mutable std::vector<std::unique_ptr<TKDatasetToExportItem>> m_items;
};
