// The suite's error display: a message box owned by the caller's window, and one log line.
#include "apps/suite-standins/MdlError/MdlError.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QMessageBox>
#include <QRegularExpression>
#include <QWidget>
#include <cstdio>

namespace {

// Without a length, fromUtf16 reads up to the terminating null, so a non-null pointer must be
// terminated.
QString text(const char16_t* s) {
    return s ? QString::fromUtf16(s) : QString();
}

// user:password@ in an address becomes user:********@.
QString masked(QString line) {
    static const QRegularExpression re(QStringLiteral("([A-Za-z][A-Za-z0-9+.-]*://[^\\s:/@]*:)[^\\s@/]*@"));
    line.replace(re, QStringLiteral("\\1********@"));
    return line;
}

// Standard error comes first, so the line is out even when the file cannot be opened; that failure
// is ignored. The file is opened anew for each line, in append mode.
void log(const QString& line) {
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    std::fputs(bytes.constData(), stderr);
    std::fflush(stderr);
    const QString path = qEnvironmentVariable("KVELORIM_ERROR_LOG");
    if (path.isEmpty()) return;
    QFile f(path);
    if (f.open(QIODevice::Append | QIODevice::WriteOnly)) f.write(bytes);
}

} // namespace

KV_MDLERROR_API void PGnMostrarError(uintptr_t window, const char16_t* title, const char16_t* category,
                                     int32_t number, const char16_t* errorClass, const char16_t* message) {
    try {
        const QString t = text(title), c = text(category), k = text(errorClass), m = masked(text(message));
        log(masked(QStringLiteral("%1 [%2] %3 %4 %5: %6") // the title may carry an address too
                       .arg(QDateTime::currentDateTime().toString(Qt::ISODate), t, c, k)
                       .arg(number)
                       .arg(m)));
        if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
        QWidget* owner = window ? QWidget::find(WId(window)) : nullptr;
        QMessageBox box(QMessageBox::Critical, t, m, QMessageBox::Ok, owner);
        box.setObjectName(QStringLiteral("MdlErrorBox"));
        // The class of the error is for the log: a person reads the message and its category.
        if (!c.isEmpty()) box.setInformativeText(QStringLiteral("Categoría %1").arg(c));
        box.exec();
    } catch (...) {
    }
}
