/*
 * Replaces the visible texts of the components a window or data module owns, using dictionaries
 * built from one JSON text. The first translation parses that text and fills three dictionaries;
 * the passes T, C and E then walk the same components in that order, and a pass with an empty
 * dictionary is skipped. The passes of one translation share an undo log, and a restore step is
 * added before its text is written. An exception that leaves a pass therefore puts the earlier
 * texts back and then goes on to the caller.
 */
#include "framework/language/TKLngDefi.h"

#include "platform/data/ClientDataSet.h"
#include "platform/data/Field.h"
#include "platform/text/Error.h"
#include "platform/text/Text.h"
#include "platform/ui/Components.h"
#include "platform/ui/Report.h"

#include <QJsonArray>
#include <QLabel>
#include <QLoggingCategory>
#include <QMetaProperty>
#include <QTextDocument>
#include <QWidget>
#include <QMultiHash>
#include <QSet>
#include <functional>
#include <optional>
#include <vector>

Q_LOGGING_CATEGORY(lcLanguage, "kvelorim.language")

using kv::language::normalizedKey;

// What a translation changed, newest last, so a failure can put every text back.
class TKLngDefi::Undo {
public:
    void add(std::function<void()> restore) { m_steps.push_back(std::move(restore)); }
    // Steps run newest first because one text can be written twice. If pass T turns Nombre into
    // Name and pass C then turns it into Client, the steps restore Name and then Nombre; the other
    // order would leave Name on screen. A step that throws is passed over so that the rest still
    // run.
    void rollback() noexcept {
        for (auto it = m_steps.rbegin(); it != m_steps.rend(); ++it) {
            try {
                (*it)();
            } catch (...) {
            }
        }
        m_steps.clear();
    }
    size_t size() const { return m_steps.size(); }
    // Undoes just the steps added since `mark`, a value taken earlier from size(). With mark 5 and
    // 7 steps, the seventh and then the sixth run and five remain for a later rollback.
    void rollbackTo(size_t mark) noexcept {
        while (m_steps.size() > mark) {
            try {
                m_steps.back()();
            } catch (...) {
            }
            // Outside the try, so a step that threw is removed too; otherwise the loop would run
            // it for ever.
            m_steps.pop_back();
        }
    }

private:
    std::vector<std::function<void()>> m_steps;
};

namespace {

bool isDataSetProvider(const QObject* c) {
    const QMetaObject* mo = c->metaObject();
    // indexOfClassInfo also searches the base classes, so a class derived from a provider counts
    // as one.
    return mo->indexOfClassInfo("DataSetProvider") >= 0;
}

// The components a target owns: the ones registered to it in order; a data module (a target
// that is not a widget) also owns its plain children that no one registered.
QList<QObject*> ownedComponents(QObject* target) {
    QList<QObject*> out = kv::components(target);
    if (!target->isWidgetType()) {
        const QSet<QObject*> registered(out.cbegin(), out.cend());
        for (QObject* child : target->children())
            if (!child->isWidgetType() && !kv::componentOwner(child) && !registered.contains(child)) out.append(child);
    }
    return out;
}

// The labels among `components` whose focus control shows a field, by that field's key.
QMultiHash<QString, QLabel*> labelsByField(const QList<QObject*>& components) {
    // Keys are trimmed and upper-cased exactly as pass C builds its field key; the two must stay
    // alike or no label is found. Several labels may share one key.
    QMultiHash<QString, QLabel*> out;
    for (QObject* c : components) {
        auto* label = qobject_cast<QLabel*>(c);
        QWidget* focus = label ? kv::focusControl(label) : nullptr;
        if (focus && kv::publishes(focus, "DataField"))
            out.insert(kv::upperAscii(kv::trimmed(kv::property(focus, "DataField").toString())), label);
    }
    return out;
}

// The item list the walk may rewrite: Items when it is a plain string list, else Titulos.
const char* itemListProperty(const QObject* c) {
    // A property known to the meta object is judged by its declared type, and one that is not
    // there by the type of its current value. An Items property of another type is therefore left
    // alone.
    auto isStringList = [c](const char* name) {
        if (!kv::publishes(c, name)) return false;
        const int i = c->metaObject()->indexOfProperty(name);
        if (i >= 0) return c->metaObject()->property(i).metaType() == QMetaType::fromType<QStringList>();
        return kv::property(c, name).metaType() == QMetaType::fromType<QStringList>();
    };
    if (isStringList("Items")) return "Items";
    if (isStringList("Titulos")) return "Titulos";
    return nullptr;
}

// A blank key never hits, so empty captions stay empty whatever the dictionary holds. The pointer
// leads into the hash and holds only until the dictionary changes.
const TKLanguage* lookup(const TKLngDefi::Dictionary& dictionary, const QString& key) {
    if (kv::trimmed(key).isEmpty()) return nullptr;
    const auto it = dictionary.constFind(normalizedKey(key));
    return it == dictionary.constEnd() ? nullptr : &it.value();
}

} // namespace

TKLngDefi::TKLngDefi(QObject* AOwner) : QObject(AOwner), FControles(std::make_unique<TKLngGdControlList>(this)) {}

TKLngDefi::~TKLngDefi() = default;

void TKLngDefi::loadDictionaries() {
    // The same refused text is not parsed or logged again: the stored reason is thrown at once. A
    // form with three data modules would otherwise log one bad document four times. A different
    // text is parsed as usual.
    if (!m_refusedText.isNull() && FJsonText == m_refusedText) throw kv::Error(m_refusedReason);
    try {
        // Checks the whole document first; nothing is kept from a refused one.
        const kv::language::ParsedDocument parsed = kv::language::parseDocument(FJsonText, false);
        FJsonObject = parsed.root;
    } catch (const kv::Error& e) {
        m_refusedText = FJsonText;
        m_refusedReason = e.message();
        qCWarning(lcLanguage, "%s: %s", qPrintable(objectName()), qPrintable(e.message()));
        throw;
    }
    // Cleared first because CargarDiccionario adds to what it is given, and an earlier attempt may
    // have ended halfway.
    FTexto.clear();
    FEtiqueta.clear();
    FCampo.clear();
    CargarDiccionario(QStringLiteral("T"), FTexto);
    CargarDiccionario(QStringLiteral("E"), FEtiqueta);
    CargarDiccionario(QStringLiteral("C"), FCampo);
    // Set last, so an exception on the way here makes the next translation load everything again.
    FCargado = true;
}

void TKLngDefi::CargarDiccionario(const QString& kind, Dictionary& dictionary) {
    const QString member = kv::language::memberForKind(kind);
    // Without a member name for the kind, or without that member in the document, the dictionary
    // stays as it was.
    if (member.isEmpty() || !FJsonObject.contains(member)) return;
    const QJsonArray list = FJsonObject.value(member).toObject().value(QLatin1String("traducciones")).toArray();
    dictionary.reserve(dictionary.size() + list.size());
    for (const QJsonValue& v : list) {
        const QJsonObject entry = v.toObject();
        // Two originals with the same normalized key share one entry, and the later one in the
        // list wins.
        dictionary.insert(normalizedKey(entry.value(QLatin1String("original")).toString()),
                          TKLanguage(kv::trimmed(entry.value(QLatin1String("traducido")).toString())));
    }
}

void TKLngDefi::TraducirComponente(QObject* target) {
    // A component that was never given a document does nothing here and raises no error.
    if (!target || kv::trimmed(FJsonText).isEmpty()) return;
    if (!FCargado) loadDictionaries();
    Undo undo;
    try {
        // Pass T finds a field by its current display label, so it runs before pass C, which finds
        // fields by name and may overwrite the same label. Pass E comes last and has the final
        // word.
        if (!FTexto.isEmpty()) apply(target, FTexto, QLatin1Char('T'), undo);
        if (!FCampo.isEmpty()) apply(target, FCampo, QLatin1Char('C'), undo);
        if (!FEtiqueta.isEmpty()) apply(target, FEtiqueta, QLatin1Char('E'), undo);
    } catch (...) {
        undo.rollback();
        throw;
    }
}

// Runs one pass with a caller's dictionary and an undo log of its own. Just the first letter of
// `kind` counts, in either case; a letter other than T, E or C changes nothing, because its key
// stays empty.
void TKLngDefi::AplicarDiccionario(QObject* target, const Dictionary& dictionary, const QString& kind) {
    if (!target || kind.isEmpty()) return;
    Undo undo;
    try {
        apply(target, dictionary, kind.at(0).toUpper(), undo);
    } catch (...) {
        undo.rollback();
        throw;
    }
}

namespace {

// Sets a published text as plain text, remembering the old one.
template <class Undo>
void setText(QObject* c, const char* name, const QString& text, Undo& undo) {
    // The undo steps keep the `name` pointer itself, so callers must pass string literals. The
    // guard turns a step into a no-op once the object has been destroyed.
    const QVariant old = kv::property(c, name);
    QPointer<QObject> guard(c);
    // A QLabel's caption is set on the label directly because its text format must change too: by
    // default Qt guesses the format from the text, and a translation with tags would be rendered.
    // Undo restores the format before the text.
    if (auto* label = qobject_cast<QLabel*>(c); label && qstrcmp(name, "Caption") == 0) {
        const Qt::TextFormat format = label->textFormat();
        undo.add([guard, old, format] {
            if (auto* l = qobject_cast<QLabel*>(guard.data())) {
                l->setTextFormat(format);
                l->setText(old.toString());
            }
        });
        label->setTextFormat(Qt::PlainText);
        label->setText(text);
        return;
    }
    undo.add([guard, name, old] {
        if (guard) kv::setProperty(guard, name, old);
    });
    // A tool tip has no text format to set, so a hint that Qt might take for rich text is escaped
    // and wrapped; pre-wrap keeps its line breaks and blanks. Other hints are set unchanged.
    if (qstrcmp(name, "Hint") == 0 && Qt::mightBeRichText(text)) {
        // A tool tip that looks like markup is shown as the text itself.
        kv::setProperty(c, name, QStringLiteral("<p style='white-space:pre-wrap'>%1</p>").arg(text.toHtmlEscaped()));
        return;
    }
    kv::setProperty(c, name, text);
}

} // namespace

// One pass over the components. T and E handle captions, hints and item lists, T also report
// memos, and all three handle field display labels. The key is the current text in T, the
// upper-cased field name in C, and the text registered in the control list in E.
void TKLngDefi::apply(QObject* target, const Dictionary& dictionary, QChar pass, Undo& undo) {
    const bool passT = pass == QLatin1Char('T');
    const bool passE = pass == QLatin1Char('E');
    const bool passC = pass == QLatin1Char('C');
    const QList<QObject*> comps = ownedComponents(target);
    std::optional<QMultiHash<QString, QLabel*>> boundLabels; // pass C, built on first use
    for (QObject* c : comps) {
        QString key;
        QStringList source;
        bool haveSource = false;
        if (passT || passE) {
            if (passE) {
                // The loop does not stop at the first match. With two active items for one
                // component the later key wins, while a blank string list leaves the earlier
                // item's list in place.
                for (int i = 0; i < FControles->Count(); ++i) {
                    const TKLngGdControlItem* item = FControles->Items(i);
                    if (!item->Activo() || item->Control() != c) continue;
                    key = kv::trimmed(item->Etiqueta());
                    if (!kv::trimmed(item->Strings().join(QStringLiteral("\r\n"))).isEmpty()) {
                        source = item->Strings();
                        haveSource = true;
                    }
                }
            }
            for (const char* name : {"Caption", "Hint"}) {
                if (!kv::publishes(c, name)) continue;
                if (passT) key = kv::trimmed(kv::property(c, name).toString());
                if (const TKLanguage* hit = lookup(dictionary, key)) {
                    setText(c, name, hit->TRA_DUCC, undo);
                    // An E key is used once: when the caption takes it, the hint and the field
                    // labels below look up a blank key and miss.
                    if (passE) key.clear();
                }
            }
            if (const char* listName = itemListProperty(c)) {
                const QStringList current = kv::property(c, listName).toStringList();
                if (passT) {
                    source = current;
                    haveSource = true;
                }
                if (haveSource) {
                    const size_t mark = undo.size();
                    try {
                        const bool hasIndex = kv::publishes(c, "ItemIndex");
                        const QVariant index = hasIndex ? kv::property(c, "ItemIndex") : QVariant();
                        QStringList translated = current;
                        bool changed = false;
                        // Items are matched by position. With 5 items shown and 3 registered
                        // originals, the first 3 are looked up and the last 2 stay as they are.
                        const qsizetype n = std::min(current.size(), source.size());
                        for (qsizetype i = 0; i < n; ++i)
                            if (const TKLanguage* hit = lookup(dictionary, source.at(i))) {
                                translated[i] = hit->TRA_DUCC;
                                changed = true;
                            }
                        // Without a hit the list is not written at all, so the selection is left
                        // alone. After a write the saved index is put back if it moved.
                        if (changed) {
                            QPointer<QObject> guard(c);
                            undo.add([guard, listName, current, hasIndex, index] {
                                if (!guard) return;
                                kv::setProperty(guard, listName, current);
                                if (hasIndex) kv::setProperty(guard, "ItemIndex", index);
                            });
                            kv::setProperty(c, listName, translated);
                            if (hasIndex && kv::property(c, "ItemIndex") != index) kv::setProperty(c, "ItemIndex", index);
                        }
                    } catch (...) {
                        undo.rollbackTo(mark); // this component's list only; the walk goes on
                    }
                }
            }
            // Comparing meta objects takes the exact class and no subclass; for the views below,
            // that match is also what permits the static_cast.
            if (passT && c->metaObject() == &kv::Report::staticMetaObject) {
                for (QObject* view : kv::components(c)) {
                    if (view->metaObject() != &kv::ReportMemoView::staticMetaObject) continue;
                    auto* memo = static_cast<kv::ReportMemoView*>(view);
                    if (const TKLanguage* hit = lookup(dictionary, kv::trimmed(memo->memo()))) {
                        QPointer<kv::ReportMemoView> guard(memo);
                        undo.add([guard, old = memo->memo()] {
                            if (guard) guard->setMemo(old);
                        });
                        memo->setMemo(hit->TRA_DUCC);
                    }
                }
            }
        }

        // Skipped this late on purpose: a provider's own caption, hint and list have been handled
        // above.
        if (isDataSetProvider(c)) continue;
        kv::ClientDataSet* ds = kv::dataSetOf(c);
        if (!ds) continue;
        for (int f = 0; f < ds->fieldCount(); ++f) {
            kv::Field* field = ds->field(f);
            const QString fieldKey = passT ? field->displayLabel()
                                     : passC ? kv::upperAscii(kv::trimmed(field->fieldName()))
                                             : key;
            const TKLanguage* hit = lookup(dictionary, fieldKey);
            if (!hit) continue;
            QPointer<kv::ClientDataSet> dsGuard(ds);
            // The step keeps the field's position, not its pointer, and checks it again, since the
            // data set may have gone or lost fields by then.
            undo.add([dsGuard, f, old = field->displayLabel()] {
                if (dsGuard && f < dsGuard->fieldCount()) dsGuard->field(f)->setDisplayLabel(old);
            });
            field->setDisplayLabel(hit->TRA_DUCC);
            if (!passC) continue;
            if (!boundLabels) boundLabels = labelsByField(comps);
            const QList<QLabel*> labels = boundLabels->values(fieldKey);
            // QMultiHash returns the values of a key newest first, hence the reverse walk.
            for (auto it = labels.crbegin(); it != labels.crend(); ++it) // in component order
                setText(*it, "Caption", hit->TRA_DUCC, undo);
        }
    }
}
