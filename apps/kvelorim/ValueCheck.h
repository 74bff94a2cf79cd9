#pragma once
// The values the command line gives request items (--set, --row), checked against the item's
// type before anything is opened, and put in the form they are stored and sent.

#include <QHash>
#include <QString>

class TDtmVelorim;

namespace kvcli {

// The value of an item of type `type` ("I" integer, "F" decimal, "D" date; any other type takes
// any text) as it is stored: a date given as yyyy-mm-dd becomes the process's date format, so the
// record and the body agree. A value that does not fit is a UsageError naming the item, the type
// and the accepted forms.
QString checkedValue(const QString& name, const QString& type, const QString& value);

// The types of an endpoint's structure items, read from its stored structure.
struct ItemTypes {
    QHash<QString, QString> topLevel;                  // element or header name -> TYP_DATA
    QHash<QString, QHash<QString, QString>> arrayCells; // array name -> column name -> TYP_DATA

    static ItemTypes read(TDtmVelorim& dtm, int endpoint);
    QString top(const QString& name) const { return topLevel.value(name); }
    QString cell(const QString& array, const QString& column) const { return arrayCells.value(array).value(column); }
};

} // namespace kvcli
