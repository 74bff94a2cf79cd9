#pragma once
// A JSON document read with its members in the order written (QJsonObject sorts them), numbers
// kept as their literal text, and names that repeat kept: for request bodies copied from API
// documentation, which the engine must send in the same order.

#include <QString>
#include <utility>
#include <vector>

namespace kv {

struct OrderedJson {
    enum class Type { Null, Bool, Number, String, Array, Object };
    Type type = Type::Null;
    QString text; // a string's value; a number's literal ("1500.50", "1e3"); "true"/"false"
    std::vector<OrderedJson> items;                         // Array
    std::vector<std::pair<QString, OrderedJson>> members;   // Object

    // Throws kv::Error ("… en la posición N") when the text is not one JSON value.
    static OrderedJson parse(const QString& text);
    bool isScalar() const { return type != Type::Array && type != Type::Object; }
};

} // namespace kv
