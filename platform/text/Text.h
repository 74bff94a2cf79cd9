#pragma once
// Text helpers shared by every layer: the suite's trimming and upper-casing rules,
// transaction identifiers and the process's date and number formats.

#include <QDateTime>
#include <QString>

namespace kv {

// Removes every character of code 32 or below at both ends.
QString trimmed(const QString& text);

// Upper-cases only the letters a-z; every other character stays as it is.
QString upperAscii(const QString& text);

// A new GUID in registry form without braces: 36 upper-case characters.
QString newGuidText();

// The process's date and number formats. Date formats use the suite's notation
// ("dd/mm/yyyy", "m/d/yy", "yyyy-mm-dd hh:nn:ss"): d, dd, m, mm, yy, yyyy, h, hh, n, nn, s, ss.
struct FormatSettings {
    QString shortDateFormat = QStringLiteral("dd/mm/yyyy");
    QString longTimeFormat = QStringLiteral("hh:nn:ss");
    QChar decimalSeparator = QLatin1Char('.');

    static FormatSettings& process();  // the one instance of this process
};

// Converts a format of the suite's notation into a Qt date-time format.
QString toQtDateFormat(const QString& suiteFormat);

QString formatDate(const QDate& date, const FormatSettings& fs = FormatSettings::process());
QString formatDateTime(const QDateTime& value, const FormatSettings& fs = FormatSettings::process());
// Parses a date, optionally followed by a time, in the short date format (and the long time
// format); also accepts one- or two-digit day and month and a two-digit year. Returns an
// invalid value when the text is not a date.
QDateTime parseDateTime(const QString& text, const FormatSettings& fs = FormatSettings::process());
// The date of a text parseDateTime reads (invalid when it reads none), without the time zone
// work a local date and time costs.
QDate parseDate(const QString& text, const FormatSettings& fs = FormatSettings::process());

QString formatFloat(double value, const FormatSettings& fs = FormatSettings::process());
// Accepts the process's decimal separator; false when the text is not a number.
bool parseFloat(const QString& text, double& out, const FormatSettings& fs = FormatSettings::process());

// Characters that would end a line, or reorder or hide what a console or a window shows: C0 and
// C1 controls, DEL, the bidirectional marks, embeddings, overrides and isolates.
bool isHiddenControl(QChar c);
// The text with those characters escaped (\xNN below U+0100, \u{NNNN} above); with keepLines,
// LF, TAB and the CR of a CR LF stay as they are.
QString escapedControls(const QString& text, bool keepLines = false);

} // namespace kv
