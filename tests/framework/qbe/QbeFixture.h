#pragma once
// A logged-in application server (SQLite file, or the PostgreSQL of KV_TEST_PG_URI when
// KV_QBE_PG is defined) with a few notes and employees whose columns cover every kind of
// criterion: text, fixed-length text, integer, real, date, date-time and memo.

#include "framework/qbe/TArCampos.h"
#include "tests/engine/common/EngineTestEnv.h"

#include <QStringList>
#include <memory>

namespace kv::test {

class QbeFixture {
public:
    // Skips (returns null) when PostgreSQL is asked for and not configured.
    static std::unique_ptr<QbeFixture> create();

    // The offered fields of the notes ("N") or employees ("E").
    static QList<TArCampos> campos(char tabla);
    static QString baseSql(char tabla); // "select <key> from <table>"

    // Keys of the rows the criteria select, in ascending order, joined with ",".
    QString keys(char tabla, const qbe::Criteria& c);
    // Every row of both tables, as text: what a query must never change.
    QString snapshot();

    std::unique_ptr<EngineTestEnv> env;
};

QString valuesText(const Params& p);

} // namespace kv::test
