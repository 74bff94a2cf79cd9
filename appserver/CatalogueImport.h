#pragma once
// The server function "GuardarCatalogo": stores a company's API catalogue (groups, endpoints
// and their request structures) in one database transaction, so a failure stores nothing.
//
// Inputs [company, groups, endpoints, items]; each of the last three a list of rows, a row a
// map of column name to value of GN_GIAPI, GN_CIAPI and GN_DEAPI. The items may also come as
// one table {"COLUMNS": [names], "ROWS": [[values], ...]} or {"COLUMNS": [names], "PACKED":
// bytes} (platform/data/PackedRows.h), the form the client sends. The server sets COD_EMPR and
// the audit columns. Each group and endpoint replaces the stored one of the same code (an
// endpoint's structure whole); an endpoint row without AUT_TOKN or AUT_PASS keeps the stored
// value; every item belongs to an endpoint of the same call. Outputs [message, rows stored].

#include "appserver/ServerFunctions.h"

namespace kv::server {

int guardarCatalogo(FunctionContext& ctx, const QVariantList& inputs, QVariantList& outputs);

} // namespace kv::server
