/*
 * Filters single characters by field type without judging the whole text, so "1-+2" passes. The
 * decimal separator is read on each call and follows the current format settings.
 */
#include "platform/ui/FieldInput.h"

#include "platform/text/Text.h"

namespace kv {

bool isValidChar(const Field& field, QChar c) {
    switch (field.dataType()) {
    case FieldType::SmallInt:
    case FieldType::Integer:
    case FieldType::LargeInt:
        return c.isDigit() || c == QLatin1Char('+') || c == QLatin1Char('-');
    case FieldType::Float:
        return c.isDigit() || c == QLatin1Char('+') || c == QLatin1Char('-') ||
               c == FormatSettings::process().decimalSeparator || c == QLatin1Char('e') || c == QLatin1Char('E');
    default:
        return true;
    }
}

} // namespace kv
