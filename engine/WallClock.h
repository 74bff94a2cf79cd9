#pragma once
// The local date and time of the call records, read without loading the system's zone again.

#include <QDateTime>
#include <ctime>

namespace kv {

// The local date and time at `msecs` since the epoch, as an offset-from-UTC value: its date()
// and time() are the local ones and its offset is the zone's at that instant. Converted by the
// C library with the zone it last loaded: QDateTime's own local conversions load it again and
// stat the zone file each time; they run at every transaction the module opens, so a zone that
// changed reaches these stamps from the next transaction on. For stamps stored as their date
// and time, as every SQL value is.
inline QDateTime localWallClockAt(qint64 msecs) {
    const qint64 secs = msecs >= 0 ? msecs / 1000 : -((-msecs + 999) / 1000);
    const time_t t = time_t(secs);
    tm local{};
    if (!localtime_r(&t, &local) || local.tm_sec > 59) return QDateTime::fromMSecsSinceEpoch(msecs, Qt::LocalTime);
    return QDateTime(QDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
                     QTime(local.tm_hour, local.tm_min, local.tm_sec, int(msecs - secs * 1000)), Qt::OffsetFromUTC,
                     int(local.tm_gmtoff));
}

inline QDateTime localWallClockNow() {
    return localWallClockAt(QDateTime::currentMSecsSinceEpoch());
}

} // namespace kv
