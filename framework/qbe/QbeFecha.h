#pragma once
// Dates of the query-by-example criteria in the formats its menu offers ("mm/dd/yyyy",
// "dd/mm/yyyy", "yyyy/mm/dd", "yyyy-mm-dd", "yyyy/mmm/dd", "yyyy-mmm-dd", "yyyymmdd",
// "yyyyddmm") and any other of the suite's notation made of d, m and y runs and separators.
// "mmm" is the month's three-letter name: written in Spanish upper case ("ENE" … "DIC"),
// read in Spanish or English, any case.

#include <QDateTime>
#include <QString>
#include <QStringView>

namespace kv::qbe {

QString formatearFecha(const QDate& date, const QString& formato);

struct FechaLeida {
    QDate date;
    QTime time;          // valid only when the text carried a time
    bool hasTime() const { return time.isValid(); }
    bool valid() const { return date.isValid(); }
};
// Reads a date in `formato`, optionally followed by blanks and a time "hh:nn[:ss]".
// Separators of the text may be any of "/", "-", "." where the format has one; without
// separators in the format, each run is read at its own width. Invalid when it is not a date.
FechaLeida leerFecha(QStringView text, const QString& formato);

// The placeholder runs of a date mask ("mm/dd/yyyy" → "mm", "dd", "yyyy").
QStringList corridasMascara(const QString& mascara);

} // namespace kv::qbe
