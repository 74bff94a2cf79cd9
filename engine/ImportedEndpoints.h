#pragma once
// What the importers of endpoints from outside descriptions (curl command lines, collections of
// requests) share: the codes of the endpoints of a group, the address split into the
// endpoint's url and resource, request bodies into typed elements, and the catalogue file's
// checks for each endpoint before anything is stored.
//
// A JSON body becomes elements in its members' order: strings "S" (a date "YYYY-MM-DD" or
// "YYYY-MM-DDT00:00:00" a "D" element in the process's date format), integers "I", other
// numbers "F", booleans and null "S", arrays of objects an "A" element whose columns are the
// objects' members. The engine writes every value as a JSON string: wherever that changes what
// the API receives (a number, a boolean, a null, a date without its time), a note says so.

#include "engine/CatalogueFile.h"
#include "engine/OrderedJson.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <map>
#include <set>

namespace kv {

struct ImportNote {
    QString where;  // "línea 3 (POST /v1/empleados)", "... : cuerpo.salario"
    QString reason; // in the system's words
};

// Codes for the endpoints imported into one group: a stored endpoint of the group with the same
// name keeps its code (a second import updates in place); new ones take codes no endpoint of the
// company holds.
class EndpointCodes {
public:
    EndpointCodes(const Catalogue* stored, int groupCode);
    // The group the next codes are for (codes already given stay taken).
    void setGroup(int groupCode);
    // Throws kv::Error when no code from 1 to 32767 is left.
    int codeFor(const QString& name);
    // The group as stored (its name, description and state kept), or a new one named `name`.
    CatalogueGroup group(const QString& name) const;

private:
    const Catalogue* m_stored;
    int m_groupCode;
    std::map<QString, int> m_reusable;
    std::set<int> m_taken, m_assigned;
    int m_next = 1;
};

// url + "/" + resource gives the address back. False, with why, when it does not fit (no
// http/https server, more than 100 characters on either side).
bool splitAddress(const QString& address, QString* url, QString* resource, QString* why);

// The elements of a JSON object body, numbered from `item`. `rows` gets, for each array of
// objects, the example's rows as `consume --row` texts (ARRAY:COL=VAL,COL=VAL).
QList<CatalogueItem> jsonBodyElements(const OrderedJson& body, int& item, const QString& where,
                                      QList<ImportNote>& notes, QStringList& rows);

// The fields of a URL-encoded form body ("a=1&b=x+y"), decoded, in order.
QList<QPair<QString, QString>> formFields(const QByteArray& body);

// The headers of a request (name, value; Content-Type and Accept already taken out) as the
// endpoint's header items, numbered from `item`: Authorization becomes its token (a JSON
// endpoint only: form bodies never carry it), what the engine sets itself and cookies are
// listed, as are values longer than their column.
void headerItems(CatalogueEndpoint& endpoint, const QList<QPair<QString, QString>>& headers, int& item,
                 const QString& where, QList<ImportNote>& notes);

// Form fields as elements, numbered from `item`; a field whose encoding by the engine differs
// from `sent` (the body bytes the description sends; empty: not known) is noted.
QList<CatalogueItem> formElements(const QList<QPair<QString, QString>>& fields, const QByteArray& sent, int& item,
                                  const QString& where, QList<ImportNote>& notes);

// Why the endpoint cannot be stored, by the catalogue file's rules ("url: …"); empty when it can.
QString endpointProblem(const CatalogueEndpoint& endpoint);

} // namespace kv
