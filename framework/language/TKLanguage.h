#pragma once
// One dictionary value of a language document: the trimmed translation.

#include <QJsonObject>
#include <QString>

class TKLanguage {
public:
    TKLanguage() = default;
    explicit TKLanguage(QString translation) : TRA_DUCC(std::move(translation)) {}

    QString TRA_DUCC;

    // {"TRA_DUCC": ...}; with a context, the member is added to it and the context returned.
    QJsonObject ToJson(QJsonObject* context = nullptr) const {
        QJsonObject own;
        QJsonObject& out = context ? *context : own;
        out.insert(QStringLiteral("TRA_DUCC"), TRA_DUCC);
        return out;
    }
};
