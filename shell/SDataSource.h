#pragma once
// The suite's data source: a data source that also knows the navigator bound to it.

#include "platform/data/DataSource.h"

#include <QPointer>

class SDataSource : public kv::DataSource {
    Q_OBJECT
    Q_PROPERTY(QObject* SNavigator READ SNavigator WRITE setSNavigator)
public:
    explicit SDataSource(QObject* owner = nullptr) : kv::DataSource(owner) {}

    // The navigator control bound to this source (watched: reads null once it is destroyed).
    QObject* SNavigator() const { return FSNavigator; }
    void setSNavigator(QObject* navigator) { FSNavigator = navigator; }

    // Meant to colour the controls bound to required fields; the colouring is not defined,
    // so it has no visible effect.
    void UpdateComponentRequiredColor() {}

private:
    QPointer<QObject> FSNavigator;
};
