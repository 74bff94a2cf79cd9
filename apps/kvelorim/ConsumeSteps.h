#pragma once
// The steps of `consume` that `run` repeats for every data row.

#include "ValueCheck.h"

#include <QStringList>

class TDtmVelorim;

namespace kvcli {

// Positions the data module on the endpoint (code or name) among the user's groups; a
// UsageError when there is none.
void locateConsumedEndpoint(TDtmVelorim& dtm, const QString& wanted);
// Checks the typed values of --set and --row texts; a UsageError names the first that does not fit.
void checkConsumedValues(const ItemTypes& types, const QStringList& sets, const QStringList& rowSpecs);
// Opens a transaction with the endpoint's structure, applies the values and stores the request
// rows; anything that stops it deletes the transaction and is raised.
void prepareConsumption(TDtmVelorim& dtm, const ItemTypes& types, const QStringList& sets,
                        const QStringList& rowSpecs);

} // namespace kvcli
