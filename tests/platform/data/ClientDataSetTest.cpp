// Main paths of the client dataset: structure, editing, navigation, field rules.
#include "platform/data/ClientDataSet.h"
#include "platform/text/Error.h"

#include <gtest/gtest.h>

using namespace kv;

namespace {

FieldDefs sampleDefs() {
    return {
        FieldDef{QStringLiteral("ID"), FieldType::Integer, 0, true},
        FieldDef{QStringLiteral("NAME"), FieldType::String, 10},
        FieldDef{QStringLiteral("AMOUNT"), FieldType::Float},
        FieldDef{QStringLiteral("BORN"), FieldType::Date},
    };
}

class DataSetFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ds.fieldDefs() = sampleDefs();
        ds.createDataSet();
    }
    void add(int id, const QString& name) {
        ds.append();
        ds.fieldByName(QStringLiteral("ID"))->setAsInteger(id);
        ds.fieldByName(QStringLiteral("NAME"))->setAsString(name);
        ds.post();
    }
    ClientDataSet ds;
};

} // namespace

TEST_F(DataSetFixture, AppendPostAndBrowse) {
    add(1, QStringLiteral("one"));
    add(2, QStringLiteral("two"));
    add(3, QStringLiteral("three"));
    EXPECT_EQ(ds.recordCount(), 3);
    EXPECT_EQ(ds.state(), DataSetState::Browse);
    QStringList names;
    for (ds.first(); !ds.eof(); ds.next()) names << ds.fieldByName(QStringLiteral("name"))->asString();
    EXPECT_EQ(names, (QStringList{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")}));
    ds.last();
    EXPECT_EQ(ds.recNo(), 3);
    ds.prior();
    EXPECT_EQ(ds.fieldByName(QStringLiteral("ID"))->asInteger(), 2);
}
