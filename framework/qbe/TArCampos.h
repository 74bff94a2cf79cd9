#pragma once
// One field offered to query by example, and the criteria text a run produces.

#include "platform/data/DataTypes.h"

#include <QList>
#include <QString>

// Type letters: "S" text, "D" date and date-time, "M" memo, "I" every other type (numbers,
// wide and fixed-length text, Booleans).
struct TArCampos {
    QString Nombre;   // name as used in SQL (may carry the table or its alias)
    QString Etiqueta; // display label
    QString Tipo;     // type letter
    QString Criterio; // current criterion text
    kv::FieldType TipoDato = kv::FieldType::Unknown; // the field's own type: values are bound with it
};

// Carries a criterion text of the previous field list into the new one.
class TValorCampo {
public:
    QString VAL_CAMP;
};

namespace kv::qbe {

// A criteria text ("where"/"and" chain and an optional "order by") and the values its
// ":P_QBEn" placeholders stand for. The text holds only column names, keywords,
// placeholders and parentheses.
struct Criteria {
    QString text;
    Params values;
    bool isEmpty() const { return text.isEmpty(); }
};

// The prefix of the parameters a criteria text binds.
inline constexpr char kParamPrefix[] = "P_QBE";

} // namespace kv::qbe
