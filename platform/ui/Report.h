#pragma once
// The reporting platform's two classes that window code and the translator see: a report,
// which owns its views as components, and a report's memo view, a block of text.

#include <QObject>
#include <QString>

namespace kv {

class Report : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
};

class ReportMemoView : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString Memo READ memo WRITE setMemo)
public:
    using QObject::QObject;
    const QString& memo() const { return m_memo; }
    void setMemo(const QString& text) { m_memo = text; }

private:
    QString m_memo;
};

} // namespace kv
