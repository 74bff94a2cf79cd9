/*
 * Opens a short-lived QPSQL connection from the parts of the server text, drops the schema with
 * everything in it, and does nothing if the connection fails.
 */
#pragma once
// Drops the PostgreSQL schema a benchmark made for itself (a server text with ?schema=).
#include "appserver/ServerLocation.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

inline void dropBenchSchema(const QString& serverText, const QString& schema) {
    const kv::server::ServerLocation s = kv::server::parseServerLocation(serverText);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("bench_drop"));
        db.setHostName(s.host);
        db.setPort(s.port);
        db.setDatabaseName(s.database);
        db.setUserName(s.user);
        db.setPassword(s.password);
        if (db.open()) {
            QSqlQuery(db).exec(QStringLiteral("SET client_min_messages TO warning"));
            QSqlQuery(db).exec(QStringLiteral("DROP SCHEMA IF EXISTS %1 CASCADE").arg(schema));
        }
    }
    // The handle must be gone before its connection is removed, which is why the block above ends
    // first.
    QSqlDatabase::removeDatabase(QStringLiteral("bench_drop"));
}
