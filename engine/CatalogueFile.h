#pragma once
// The catalogue of one company as a JSON file: API groups, their endpoints and each endpoint's
// request structure (headers and elements). Sites configure endpoints with it instead of SQL;
// docs/catalogue-format.md describes the format.
//
// Reading and writing the database goes through the application server like every client
// does: queries on "DtsPTemporal", changes through EjecutarSQL with bound values.

#include "platform/data/AppServer.h"
#include "platform/data/PackedRows.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace kv {

struct CatalogueSource { // a value taken from another endpoint's JSON response
    int endpoint = 0;
    QString item; // member path, dots descend into nested objects
};

struct CatalogueItem {
    int item = 0;                 // SEC_ITEM
    QString name;                 // NMB_ITEM
    QString type = QStringLiteral("S"); // TYP_DATA: I F S D X A
    std::optional<QString> value; // VAL_ITEM (null: empty, or taken from `from`)
    std::optional<int> parent;    // SEC_ITCT: the array element this item is a column of
    std::optional<CatalogueSource> from; // USE_ENDP "S", END_CODE, VAL_ENDP
};

struct CatalogueEndpoint {
    int code = 0;                 // COD_ENDP
    QString name;                 // NMB_ENDP
    QString description;          // DES_ENDP
    QString method = QStringLiteral("P"); // MET_ENDP (every call is a POST)
    QString url;                  // URL_ENDP
    QString resource;             // RES_ENDP
    QString auth = QStringLiteral("N");   // AUT_ENDP: "R" sends Authorization
    std::optional<QString> tls;   // AUT_USUA: tls10, tls11, tls12
    std::optional<QString> token; // AUT_TOKN: the whole Authorization value (a secret)
    std::optional<QString> password; // AUT_PASS (a secret; not used by the engine)
    // False when the file leaves the secret out: the import keeps the stored value.
    bool tokenGiven = true;
    bool passwordGiven = true;
    QString bodyFormat = QStringLiteral("J"); // BDY_FRMT: J or F
    std::optional<CatalogueSource> tokenFrom; // AUT_UENP "S", AUT_CNDP, AUT_ITEM
    QList<CatalogueItem> headers;
    QList<CatalogueItem> elements;
};

struct CatalogueGroup {
    int code = 0;        // COD_GRUP
    QString name;        // NMB_GRUP
    QString description; // DES_GRUP
    QString active = QStringLiteral("S"); // IND_ACTI
    QList<CatalogueEndpoint> endpoints;
};

struct Catalogue {
    std::optional<int> company; // informative on export; import uses the session's company
    QList<CatalogueGroup> groups;

    int endpointCount() const;
};

// A catalogue as the rows the server function "GuardarCatalogo" stores: groups and endpoints
// as maps of column to value, the items of every endpoint packed in one byte array. Built one
// endpoint at a time, so that a large file is never held whole as a catalogue.
struct CatalogueRows {
    std::optional<int> company; // as the file gives it
    int groupCount = 0;
    int endpointCount = 0;
    QVariantList groups;
    QVariantList endpoints;
    PackedRowsWriter items;

    void addGroup(const CatalogueGroup& group); // without its endpoints
    void addEndpoint(int group, const CatalogueEndpoint& endpoint);
};

// Parses and checks a catalogue file. Throws kv::Error naming the member at fault
// ("groups[0].endpoints[1].url: ...").
Catalogue parseCatalogue(const QByteArray& json);
// The same checks and errors as parseCatalogue, answering the rows to store: each endpoint of
// the file is read on its own and kept only as its rows, so a large file costs little more
// memory than its text.
CatalogueRows parseCatalogueRows(const QByteArray& json);
CatalogueRows catalogueRows(const Catalogue& catalogue);
// The file text (indented JSON, UTF-8). Secrets (token, password) are written only when asked.
QByteArray writeCatalogue(const Catalogue& catalogue, bool includeSecrets);

// The whole catalogue of a company as stored.
Catalogue readCatalogue(AppServer& server, int company);
// Stores the catalogue for a company: each group and endpoint of the file replaces the stored
// one of the same code (an endpoint's structure is replaced whole); others stay. Everything is
// checked before the first write. Throws kv::Error with the server's message when a write fails.
void storeCatalogue(AppServer& server, const Catalogue& catalogue, int company, const QString& user);
void storeCatalogue(AppServer& server, CatalogueRows rows, int company);

} // namespace kv
