#pragma once
// Which typed characters a field takes: numeric fields take digits, signs and (for
// decimals) the decimal separator and an exponent; text and other fields take any.

#include "platform/data/Field.h"

#include <QChar>

namespace kv {

bool isValidChar(const Field& field, QChar c);

} // namespace kv
