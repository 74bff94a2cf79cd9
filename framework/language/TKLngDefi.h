#pragma once
// The language component: holds a language document, turns it once into three dictionaries
// (plain texts, labels, fields) and applies them to the components a window or data module
// owns: captions, hints, item lists, report memo texts and field display labels.
//
// A document is checked whole before anything changes, and applied whole or not at all:
// when a translation fails after it began to write, every text it changed is put back.
// Translations are shown as plain text (never as markup).
//
// A component is taken for a data-set provider, and skipped by the data-set step, when its
// class declares the class info "DataSetProvider".

#include "framework/language/LanguageDocument.h"
#include "framework/language/TKLanguage.h"
#include "framework/language/TKLngCollections.h"

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <memory>

class TKLngDefi : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString JsonText READ JsonText WRITE setJsonText)
public:
    using Dictionary = QHash<QString, TKLanguage>;

    explicit TKLngDefi(QObject* AOwner = nullptr);
    ~TKLngDefi() override;

    TKLngGdControlList& Controles() { return *FControles; }
    const QString& JsonText() const { return FJsonText; }
    // Stores the text only; once the dictionaries are loaded a new text has no effect.
    void setJsonText(const QString& text) { FJsonText = text; }
    bool loaded() const { return FCargado; }
    const QJsonObject& parsedDocument() const { return FJsonObject; }

    // Apply the document to a window or to a data module (the same walk). Throw kv::Error
    // when the document is refused; nothing is changed then.
    void Translate(QWidget* aForm) { TraducirComponente(aForm); }
    void Translate(QObject* aDataModule) { TraducirComponente(aDataModule); }

    void TraducirComponente(QObject* target);
    void CargarDiccionario(const QString& kind, Dictionary& dictionary);
    void AplicarDiccionario(QObject* target, const Dictionary& dictionary, const QString& kind);

    const Dictionary& plainTexts() const { return FTexto; }
    const Dictionary& labels() const { return FEtiqueta; }
    const Dictionary& fields() const { return FCampo; }

private:
    class Undo;
    void loadDictionaries();
    void apply(QObject* target, const Dictionary& dictionary, QChar pass, Undo& undo);

    std::unique_ptr<TKLngGdControlList> FControles;
    QString FJsonText;
    QJsonObject FJsonObject;
    Dictionary FTexto, FCampo, FEtiqueta;
    bool FCargado = false;
    QString m_refusedText; // the last document refused, so its reason is logged once
    QString m_refusedReason;
};
