// Applying language documents to a small window and data module.

#include "LanguageFixture.h"
#include "framework/language/TKLngDefi.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {

using Entries = std::initializer_list<std::pair<const char*, const char*>>;

// Builds one section of a language document. The entries keep their order and duplicates are not
// merged, which the case about the last entry winning depends on.
QJsonObject pass(Entries entries) {
    QJsonArray list;
    for (const auto& [o, t] : entries)
        list.append(QJsonObject{{QStringLiteral("original"), QString::fromUtf8(o)},
                                {QStringLiteral("traducido"), QString::fromUtf8(t)}});
    return QJsonObject{{QStringLiteral("traducciones"), list}};
}

// A section without entries is left out of the document altogether, so document({}, {...}) has a
// "campo" member and no "texto" member.
QString document(Entries texto, Entries campo = {}, Entries etiqueta = {}) {
    QJsonObject root;
    if (texto.size()) root.insert(QStringLiteral("texto"), pass(texto));
    if (campo.size()) root.insert(QStringLiteral("campo"), pass(campo));
    if (etiqueta.size()) root.insert(QStringLiteral("etiqueta"), pass(etiqueta));
    return QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Compact));
}

// Every text the walk may touch, as "name=value" lines.
QStringList texts(SmallWindow& w, SmallDataModule& d) {
    QStringList out;
    // The casts give the list one element type; the pointers are of different widget classes and
    // the type could not be deduced otherwise.
    for (QObject* c : {static_cast<QObject*>(w.LblNombre), static_cast<QObject*>(w.LblNumero),
                       static_cast<QObject*>(w.BtnGuardar), static_cast<QObject*>(w.LblEmpresa),
                       static_cast<QObject*>(w.LblFrame)})
        out << c->objectName() + QLatin1Char('=') + kv::caption(c);
    out << QStringLiteral("hint=") + w.BtnGuardar->toolTip();
    out << QStringLiteral("title=") + w.windowTitle();
    out << QStringLiteral("items=") + kv::property(w.CmbTipo, "Items").toStringList().join(QLatin1Char(','));
    // The selected index is recorded as well, so replacing the items of the combo box must not
    // move the selection.
    out << QStringLiteral("index=%1").arg(w.CmbTipo->currentIndex());
    // Two data sets of the window and one of the data module. CdsProv is listed to show that its
    // labels stay as they were.
    for (kv::ClientDataSet* ds : {w.Cds, w.CdsProv, d.CdsEmple})
        for (int i = 0; i < ds->fieldCount(); ++i)
            out << ds->objectName() + QLatin1Char('.') + ds->field(i)->fieldName() + QLatin1Char('=') +
                       ds->field(i)->displayLabel();
    out << QStringLiteral("memo=") + w.Memo->memo();
    out << QStringLiteral("titulos=") + w.Grid->titulos().join(QLatin1Char(','));
    out << QStringLiteral("gridItems=") + w.Grid->items().value(0).toString();
    return out;
}

// The lines of `after` that differ from `before`.
QStringList changes(const QStringList& before, const QStringList& after) {
    // Compares by position. This works because texts() gives the same number of lines in the same
    // order for a given window and data module; only values differ.
    QStringList out;
    for (qsizetype i = 0; i < after.size(); ++i)
        if (before.at(i) != after.at(i)) out << after.at(i);
    return out;
}

// The expected lines follow the order of texts(), not that of the entries in the document: in
// ReportMemoAndDataModuleLabel the data set's label comes before the memo.
struct Case {
    const char* name;
    QString json;
    QStringList changed; // exactly the lines that change
};

class TranslateCases : public ::testing::TestWithParam<Case> {};

TEST_P(TranslateCases, ChangesExactlyTheseTexts) {
    SmallWindow w;
    SmallDataModule d;
    // Taken before translating, so the expectation covers differences only and an unexpected
    // change anywhere in the list fails the case.
    const QStringList before = texts(w, d);
    TKLngDefi lng;
    lng.setJsonText(GetParam().json);
    // One TKLngDefi handles window and data module in turn, so the document set once has to serve
    // both calls.
    lng.Translate(&w);
    lng.Translate(static_cast<QObject*>(&d));
    EXPECT_EQ(changes(before, texts(w, d)), GetParam().changed);
}

// A document of blanks only is accepted and changes nothing, whereas broken JSON is refused
// further down. In the case of the last entry, "guardar" and "GUARDAR" become the same key, so the
// button shows "Store" and not "Save". Where items are translated by their own text, those without
// an entry keep theirs: "Uno" stays between translated neighbours.
INSTANTIATE_TEST_SUITE_P(
    Documents, TranslateCases,
    ::testing::Values(
        Case{"EmptyText", QString(), {}}, Case{"OnlyBlanks", QStringLiteral(" \r\n\t "), {}},
        // Keys trimmed, only a-z upper-cased: "nombre" finds "  Nombre ", "NÚMERO" misses "Número".
        // Titulos stands in for Items that are not a plain string list.
        Case{"KeysTrimmedAsciiUpper",
             document({{"nombre", "  Name "}, {"NÚMERO", "Number"}}),
             {QStringLiteral("LblNombre=Name"), QStringLiteral("Cds.NOM_EMPR=Name"), QStringLiteral("titulos=Código,Name")}},
        // The later entry wins; the window's own title and the frame's label stay.
        Case{"LastEntryWinsOwnCaptionAndFrameUntouched",
             document({{"guardar", "Save"}, {"GUARDAR", "Store"}, {"guardar registro", "Store the record"}}),
             {QStringLiteral("BtnGuardar=Store"), QStringLiteral("hint=Store the record")}},
        Case{"ItemsByTheirOwnText", document({{"dos", "Two"}, {"cinco", "Five"}}),
             {QStringLiteral("items=Uno,Two,Tres,Cuatro,Five")}},
        Case{"ReportMemoAndDataModuleLabel", document({{"listado", "List"}, {"empleado", "Employee"}}),
             {QStringLiteral("CdsEmple.COD_EMPL=Employee"), QStringLiteral("memo=List")}},
        // Fields only: the label, and the captions of labels whose focus control shows the
        // field; the provider's data set keeps its labels.
        Case{"FieldsOnly", document({}, {{"cod_empr", "Company"}, {"cod_empl", "Employee code"}}),
             {QStringLiteral("LblEmpresa=Company"), QStringLiteral("Cds.COD_EMPR=Company"),
              QStringLiteral("CdsEmple.COD_EMPL=Employee code")}}),
    [](const auto& info) { return std::string(info.param.name); });

// Controls registered in Controles() take their text from the "etiqueta" section, looked up by the
// item's label or by its list of source strings.
TEST(TKLngDefiTest, RegisteredControlsByLabelKeyAndSourceList) {
    struct Row {
        QStringList source;
        QString items;
    };
    // Source strings are matched to items by position. With three keys for five items the last two
    // stay in Spanish although the document has entries for them; with seven keys for five items
    // the surplus two are ignored.
    const QList<Row> rows{
        {{QStringLiteral("uno"), QStringLiteral("dos"), QStringLiteral("tres")}, QStringLiteral("One,Two,Three,Cuatro,Cinco")},
        {{QStringLiteral("uno"), QStringLiteral("dos"), QStringLiteral("tres"), QStringLiteral("cuatro"),
          QStringLiteral("cinco"), QStringLiteral("seis"), QStringLiteral("siete")},
         QStringLiteral("One,Two,Three,Four,Five")},
    };
    for (const Row& row : rows) {
        SmallWindow w;
        TKLngDefi lng;
        TKLngGdControlItem* combo = lng.Controles().Add();
        combo->setControl(w.CmbTipo);
        combo->setStrings(row.source);
        TKLngGdControlItem* button = lng.Controles().Add();
        button->setControl(w.BtnGuardar);
        // The blanks and the lower case are deliberate: the label must still find the entry
        // "BTN_SAVE".
        button->setEtiqueta(QStringLiteral(" btn_save "));
        TKLngGdControlItem* inactive = lng.Controles().Add();
        inactive->setControl(w.LblNombre);
        // The document has an entry for "LblNombre", so the label would change if the inactive
        // item were not skipped.
        inactive->setActivo(false);
        lng.setJsonText(document({}, {}, {{"uno", "One"}, {"dos", "Two"}, {"tres", "Three"}, {"cuatro", "Four"},
                                          {"cinco", "Five"}, {"BTN_SAVE", "Save"}, {"LblNombre", "Name"}}));
        lng.Translate(&w);
        EXPECT_EQ(kv::property(w.CmbTipo, "Items").toStringList().join(QLatin1Char(',')), row.items);
        // The combo box gets new items, yet the selected index stays 3.
        EXPECT_EQ(w.CmbTipo->currentIndex(), 3);
        EXPECT_EQ(w.BtnGuardar->text(), QStringLiteral("Save"));
        EXPECT_EQ(w.BtnGuardar->toolTip(), QStringLiteral("Guardar registro")); // key used up by the caption
        EXPECT_EQ(w.LblNombre->text(), QStringLiteral("  Nombre \t"));        // inactive item
        EXPECT_EQ(lng.Controles().CountActivos(), 2);
    }
}

TEST(TKLngDefiTest, TranslationsShowAsPlainText) {
    SmallWindow w;
    TKLngDefi lng;
    lng.setJsonText(document({{"nombre", "<b>Name</b>"}, {"guardar registro", "<i>Store</i>"}}));
    lng.Translate(&w);
    EXPECT_EQ(w.LblNombre->text(), QStringLiteral("<b>Name</b>"));
    // A label with automatic format would draw the tags as bold text; plain format shows them as
    // characters.
    EXPECT_EQ(w.LblNombre->textFormat(), Qt::PlainText);
    // A tool tip has no text format setting and Qt guesses rich text from the content, so here the
    // tags have to be escaped instead.
    EXPECT_FALSE(w.BtnGuardar->toolTip().contains(QStringLiteral("<i>")));
    EXPECT_TRUE(w.BtnGuardar->toolTip().contains(QStringLiteral("&lt;i&gt;Store&lt;/i&gt;")));
}

TEST(TKLngDefiTest, DocumentIsParsedOncePerInstance) {
    SmallWindow w;
    TKLngDefi lng;
    lng.setJsonText(document({{"nombre", "Name"}}));
    lng.Translate(&w);
    // Set after the first Translate(), so it has no effect: "nombre" still gives "Name" and not
    // "Nom", and "número" is not found. Another document needs another TKLngDefi.
    lng.setJsonText(document({{"número", "Number"}, {"nombre", "Nom"}}));
    // A fresh window with its original texts, so what it shows comes from the second call alone.
    SmallWindow second;
    lng.Translate(&second);
    EXPECT_EQ(second.LblNombre->text(), QStringLiteral("Name"));
    EXPECT_EQ(second.LblNumero->text(), QStringLiteral("Número"));
}

struct Bad {
    const char* name;
    QString json;
    const char* reason; // part of the refusal text
};

class RefusedDocuments : public ::testing::TestWithParam<Bad> {};

// Global because a Qt message handler is a plain function and cannot capture a local counter.
int g_warnings = 0;
// While installed it replaces the normal output: warnings are counted, and other messages are
// dropped.
void countWarnings(QtMsgType type, const QMessageLogContext&, const QString&) {
    if (type == QtWarningMsg) ++g_warnings;
}

TEST_P(RefusedDocuments, LeaveEveryTextAsItWas) {
    SmallWindow w;
    SmallDataModule d;
    const QStringList before = texts(w, d);
    TKLngDefi lng;
    lng.setJsonText(GetParam().json);
    // The counter outlives a single case, so each one starts it at zero.
    g_warnings = 0;
    const QtMessageHandler previous = qInstallMessageHandler(countWarnings);
    // Repeated because a refused document must be refused again on later calls, not be taken as
    // loaded, while its reason is logged the first time only.
    for (int attempt = 0; attempt < 3; ++attempt) {
        try {
            lng.Translate(&w);
            ADD_FAILURE() << "accepted";
        } catch (const kv::Error& e) {
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(GetParam().reason))) << qPrintable(e.message());
        }
        EXPECT_FALSE(lng.loaded());
    }
    // The checks in the loop are non-fatal, so a failed one does not skip putting the previous
    // handler back.
    qInstallMessageHandler(previous);
    EXPECT_EQ(g_warnings, 1); // the reason is logged once
    EXPECT_EQ(texts(w, d), before);
}

// A valid "texto" section, left open for a faulty member after it. If sections were applied before
// the whole document was checked, LblNombre would already read "Name" and the comparison of texts
// would fail.
const QString kValidStart = QStringLiteral(R"({"texto":{"traducciones":[{"original":"nombre","traducido":"Name"}]},)");

// Entries are counted from 0, so the number 7 in second place is reported as "entrada 1". The
// oversized document is otherwise valid JSON: 4194304 characters of filler plus the rest put it
// over the limit, so only its size can be the reason.
INSTANTIATE_TEST_SUITE_P(
    Documents, RefusedDocuments,
    ::testing::Values(Bad{"NotJson", QStringLiteral("{\"texto\":"), "no es JSON válido"},
                      Bad{"NotAnObject", QStringLiteral("[1,2]"), "no es un objeto JSON"},
                      Bad{"MemberWithoutArray", kValidStart + QStringLiteral(R"("campo":{"traducciones":{}}})"),
                          "\"campo\""},
                      Bad{"MemberNotAnObject", kValidStart + QStringLiteral(R"("etiqueta":[]})"), "\"etiqueta\""},
                      Bad{"EntryNotAnObject",
                          kValidStart + QStringLiteral(R"("campo":{"traducciones":[{"original":"a","traducido":"b"},7]}})"),
                          "entrada 1 de \"campo\""},
                      Bad{"TranslationNotText",
                          QStringLiteral(R"({"texto":{"traducciones":[{"original":"nombre","traducido":null}]}})"),
                          "entrada 0 de \"texto\""},
                      Bad{"OverFourMegabytes",
                          kValidStart + QStringLiteral("\"x\":\"") + QString(4 * 1024 * 1024, QLatin1Char('x')) +
                              QStringLiteral("\"}"),
                          "supera el límite"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TKLngDefiTest, FailureAfterWritingBeganPutsEveryTextBack) {
    SmallWindow w;
    SmallDataModule d;
    // A control that refuses its new caption, so the "cerrar" entry makes Translate() fail. It is
    // added before the texts are recorded.
    kv::create<RefusingCaption>(&w, QStringLiteral("BtnCerrar"));
    const QStringList before = texts(w, d);
    TKLngDefi lng;
    // The entries reach labels, a button, combo box items and a field label, so putting back is
    // tested for different kinds of text.
    lng.setJsonText(document({{"nombre", "Name"}, {"guardar", "Save"}, {"dos", "Two"}, {"cerrar", "Close"}},
                             {{"cod_empr", "Company"}}));
    EXPECT_THROW(lng.Translate(&w), kv::Error);
    EXPECT_EQ(texts(w, d), before);
    // texts() does not record the format, so it is checked separately: the switch to plain text
    // must be undone too.
    EXPECT_EQ(w.LblNombre->textFormat(), Qt::AutoText);
}

TEST(TKLngDefiTest, ControlItems) {
    SmallWindow w;
    TKLngDefi lng;
    // Position 0 for now; the Insert(0) below moves it to 1, which is why its display name becomes
    // "Control 1".
    TKLngGdControlItem* empty = lng.Controles().Add();
    TKLngGdControlItem* named = lng.Controles().Add();
    // Without a label of its own the item takes the control's name as label.
    named->setControl(w.BtnGuardar);
    TKLngGdControlItem* labelled = lng.Controles().Insert(0);
    // The label is set before the control, so setControl() must keep it: the display name is then
    // label and control name together.
    labelled->setEtiqueta(QStringLiteral("GUARDAR"));
    labelled->setControl(w.LblNombre);
    EXPECT_EQ(empty->GetDisplayName(), QStringLiteral("Control 1"));
    EXPECT_EQ(named->Etiqueta(), QStringLiteral("BtnGuardar"));
    EXPECT_EQ(named->GetDisplayName(), QStringLiteral("BtnGuardar (BtnGuardar)"));
    // A label of blanks counts as none, and the display name falls back to the control's name
    // alone.
    named->setEtiqueta(QStringLiteral("  "));
    EXPECT_EQ(named->GetDisplayName(), QStringLiteral("BtnGuardar"));
    EXPECT_EQ(named->Owner(), &w);
    EXPECT_EQ(labelled->GetDisplayName(), QStringLiteral("GUARDAR (LblNombre)"));
    // The control is taken over but not the label "GUARDAR": the target had none and ends up with
    // the name of the control.
    empty->Assign(*labelled);
    EXPECT_EQ(empty->Control(), w.LblNombre);
    EXPECT_EQ(empty->Etiqueta(), QStringLiteral("LblNombre"));
    EXPECT_EQ(lng.Controles().CollectionOwner(), &lng);
    // None of the three was switched on explicitly, so items start active.
    EXPECT_EQ(lng.Controles().CountActivos(), 3);
    EXPECT_EQ(TKLanguage(QStringLiteral("Save")).ToJson(), (QJsonObject{{QStringLiteral("TRA_DUCC"), QStringLiteral("Save")}}));
}

} // namespace
