#pragma once
// A small local dataset (COD integer, NOM text) behind a data source, for control tests.

#include "platform/data/DataSource.h"

#include <QApplication>
#include <gtest/gtest.h>
#include <memory>

namespace kvtest {

struct People {
    kv::ClientDataSet ds;
    kv::DataSource src;

    explicit People(int rows = 3) {
        ds.addFieldDef(kv::FieldDef{QStringLiteral("COD"), kv::FieldType::Integer});
        ds.addFieldDef(kv::FieldDef{QStringLiteral("NOM"), kv::FieldType::String, 20});
        ds.createDataSet();
        static const char* const names[] = {"Ana", "Beto", "Carla", "Dario", "Elena", "Fabio"};
        for (int i = 0; i < rows; ++i)
            ds.appendRecord({i + 1, QString::fromLatin1(names[i % 6])});
        ds.mergeChangeLog();
        ds.first();
        src.setDataSet(&ds);
    }
    QString nom() const { return ds.fieldByName(QStringLiteral("NOM"))->asString(); }
};

} // namespace kvtest
