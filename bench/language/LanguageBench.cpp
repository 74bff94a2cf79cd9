// Language documents: applying a 2,000-entry document (parse included) to a window of 300
// components and five data modules of 40 fields, against a hand-written walk doing the same
// lookups and writes; and Especificacion of a 500 kB document from the translation service on
// loopback, against a hand-made POST of the same envelope read by hand. Sizes scale with the
// argument (1, 10, 100). Both sides of each pair run interleaved in one process.

#include "apps/translation-service/TranslationService.h"
#include "framework/language/QORIDClientLibrary.h"
#include "framework/language/TKLngDefi.h"
#include "platform/data/ClientDataSet.h"
#include "platform/data/DataSource.h"
#include "platform/data/Field.h"
#include "platform/net/HttpClient.h"
#include "platform/text/Text.h"
#include "platform/ui/Components.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <memory>

namespace {

// ---------------------------------------------------------------- the window and data modules

struct Fixture {
    // Declared before the modules, so the modules are destroyed first. Each module is a plain
    // QObject that owns one dataset and one data source as children.
    std::unique_ptr<QWidget> window;
    std::vector<std::unique_ptr<QObject>> modules;
    QString document;
    QStringList spanish; // the texts as built, to put back between iterations
};

// Source of all Spanish texts here. build, the document and reset must all derive from it with the
// same index arithmetic, or lookups stop matching and a run times misses instead of translations.
QString word(int i) { return QStringLiteral("Texto número %1").arg(i); }

// Builds the window, the modules and the matching document for one size. Scale 1 gives 300
// components, 5 x 40 fields and 2,000 entries; scale 100 gives 30,000 components and 5 x 4,000
// fields, but 20,000 entries because of the cap.
Fixture build(int scale) {
    Fixture f;
    // Documents stop at 4 MB: past 10x the document stays at 20,000 entries.
    const int components = 300 * scale, fieldsPerModule = 40 * scale, entries = 2000 * std::min(scale, 10);
    f.window = std::make_unique<QWidget>();
    for (int i = 0; i < components; ++i) {
        // The kinds rotate, so scale 1 has 100 of each. A label carries one text, a button two and
        // a combo three, which makes 600 texts to look up.
        switch (i % 3) {
        case 0: kv::create<QLabel>(f.window.get(), QStringLiteral("Lbl%1").arg(i))->setText(word(i)); break;
        case 1: {
            auto* b = kv::create<QPushButton>(f.window.get(), QStringLiteral("Btn%1").arg(i));
            b->setText(word(i));
            b->setToolTip(word(i + 1));
            break;
        }
        default: {
            auto* c = kv::create<QComboBox>(f.window.get(), QStringLiteral("Cmb%1").arg(i));
            c->addItems({word(i), word(i + 1), word(i + 2)});
            break;
        }
        }
    }
    // Labels start at m * 1000, so at scale 1 module 4 holds word(4000) to word(4039). The
    // document then ends at word(1999), so the labels of modules 2 to 4 are timed as misses.
    for (int m = 0; m < 5; ++m) {
        auto dm = std::make_unique<QObject>();
        auto* ds = new kv::ClientDataSet(dm.get());
        for (int k = 0; k < fieldsPerModule; ++k)
            ds->addFieldDef(kv::FieldDef{QStringLiteral("FLD_%1_%2").arg(m).arg(k), kv::FieldType::String, 10, false});
        // The fields come from the definitions added above, so the display labels can be set only
        // after this call.
        ds->createDataSet();
        for (int k = 0; k < fieldsPerModule; ++k) ds->field(k)->setDisplayLabel(word(m * 1000 + k));
        auto* src = new kv::DataSource(dm.get());
        src->setDataSet(ds);
        f.modules.push_back(std::move(dm));
    }
    QJsonArray texto, campo;
    for (int i = 0; i < entries; ++i) {
        // The original is stored in lower case while the window shows "Texto número 7", so a match
        // depends on both sides being normalised before they are compared.
        QJsonObject e{{QStringLiteral("original"), word(i).toLower()}, {QStringLiteral("traducido"), QStringLiteral("Text %1").arg(i)}};
        (i % 5 == 4 ? campo : texto).append(e);
    }
    // Both dictionaries go into one compact document with the same inner shape, "traducciones"
    // holding the original and translated pairs. The hand-written side reads exactly this shape.
    f.document = QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("texto"), QJsonObject{{QStringLiteral("traducciones"), texto}}},
                                                            {QStringLiteral("campo"), QJsonObject{{QStringLiteral("traducciones"), campo}}}})
                                       .toJson(QJsonDocument::Compact));
    return f;
}

// Puts the Spanish texts back (not timed).
void reset(Fixture& f) {
    // Position of the component in the window. It stands for the index used in build, so this
    // relies on components() returning them in creation order.
    int i = 0;
    for (QObject* c : kv::components(f.window.get())) {
        if (auto* l = qobject_cast<QLabel*>(c)) l->setText(word(i));
        else if (auto* b = qobject_cast<QPushButton*>(c)) {
            b->setText(word(i));
            b->setToolTip(word(i + 1));
        } else if (auto* cb = qobject_cast<QComboBox*>(c)) {
            // The three items match the three that build added: combo 2 gets word(2), word(3) and
            // word(4) again.
            for (int k = 0; k < 3; ++k) cb->setItemText(k, word(i + k));
        }
        // Counts each component whatever its kind, which keeps the index in step with build.
        ++i;
    }
    for (size_t m = 0; m < f.modules.size(); ++m) {
        auto* ds = f.modules[m]->findChild<kv::ClientDataSet*>();
        for (int k = 0; k < ds->fieldCount(); ++k) ds->field(k)->setDisplayLabel(word(int(m) * 1000 + k));
    }
}

// What a careful engineer writes by hand for the same work: parse, hash, one lookup per text,
// the same writes, plain-text labels; no refusal checks beyond the parse, no undo.
void handWritten(Fixture& f) {
    // The parse belongs to the measured work, because the other side also receives the document as
    // text on each pass.
    const QJsonObject root = QJsonDocument::fromJson(f.document.toUtf8()).object();
    QHash<QString, QString> texto, campo;
    for (const auto& [member, dict] : {std::pair{QStringLiteral("texto"), &texto}, std::pair{QStringLiteral("campo"), &campo}})
        for (const QJsonValue& v : root.value(member).toObject().value(QLatin1String("traducciones")).toArray()) {
            const QJsonObject e = v.toObject();
            // Keys are trimmed and upper-cased once here, so a lookup normalises just the text it
            // searches for. A repeated original keeps its last translation.
            dict->insert(kv::upperAscii(kv::trimmed(e.value(QLatin1String("original")).toString())),
                         kv::trimmed(e.value(QLatin1String("traducido")).toString()));
        }
    // Returns an iterator into texto, to be compared with texto.cend(). constFind avoids detaching
    // the hash, and a miss leaves the component's text as it was.
    auto find = [&](const QString& t) { return texto.constFind(kv::upperAscii(kv::trimmed(t))); };
    for (QObject* c : kv::components(f.window.get())) {
        if (auto* l = qobject_cast<QLabel*>(c)) {
            if (auto it = find(l->text()); it != texto.cend()) {
                // Set before the text, so that a translation containing something like "<b>" is
                // shown literally and not detected as rich text.
                l->setTextFormat(Qt::PlainText);
                l->setText(*it);
            }
        } else if (auto* b = qobject_cast<QPushButton*>(c)) {
            if (auto it = find(b->text()); it != texto.cend()) b->setText(*it);
            if (auto it = find(b->toolTip()); it != texto.cend()) b->setToolTip(*it);
        } else if (auto* cb = qobject_cast<QComboBox*>(c)) {
            for (int k = 0; k < cb->count(); ++k)
                if (auto it = find(cb->itemText(k)); it != texto.cend()) cb->setItemText(k, *it);
        }
    }
    for (auto& dm : f.modules) {
        auto* ds = dm->findChild<kv::ClientDataSet*>();
        // Two lookups per field: the current label in texto, then the field name in campo. The
        // second write comes later, so a translation by field name wins over one by label.
        for (int k = 0; k < ds->fieldCount(); ++k) {
            kv::Field* field = ds->field(k);
            if (auto it = find(field->displayLabel()); it != texto.cend()) field->setDisplayLabel(*it);
            if (auto it = campo.constFind(kv::upperAscii(kv::trimmed(field->fieldName()))); it != campo.cend())
                field->setDisplayLabel(*it);
        }
    }
}

// The first argument is the scale and the second picks the side, 1 for TKLngDefi and 0 for the
// hand-written walk. Both work on a fixture from the same build call.
void BM_ApplyDocument(benchmark::State& state) {
    Fixture f = build(int(state.range(0)));
    const bool ours = state.range(1) == 1;
    for (auto _ : state) {
        // After one pass the matched texts read "Text 7" and are no longer keys, so without this
        // reset later passes would time mostly misses. The pause keeps the reset out of the
        // figure.
        state.PauseTiming();
        reset(f);
        state.ResumeTiming();
        if (ours) {
            // A new object per pass, so parsing the document is timed here as it is in
            // handWritten.
            TKLngDefi lng;
            lng.setJsonText(f.document);
            lng.Translate(f.window.get());
            for (auto& dm : f.modules) lng.Translate(dm.get());
        } else {
            handWritten(f);
        }
    }
    state.SetLabel(ours ? "TKLngDefi" : "hand-written");
}
// Interleaved: ours and the baseline at each size.
BENCHMARK(BM_ApplyDocument)->Args({1, 1})->Args({1, 0})->Args({10, 1})->Args({10, 0})->Args({100, 1})->Args({100, 0})->Args({1, 1})->Args({1, 0})->Unit(benchmark::kMillisecond)->MinTime(0.5);

// ---------------------------------------------------------------- the service call

struct Service {
    // Declared before the service, so the service is destroyed before its document folder is
    // removed.
    QTemporaryDir dir;
    std::unique_ptr<kv::TranslationService> service;
    explicit Service(qsizetype bytes) {
        // The folder and file name match the language 2 and the program KVelorim that both sides
        // request. QFile does not create missing folders, so the path has to exist first.
        QDir(dir.path()).mkpath(QStringLiteral("2"));
        QFile f(dir.filePath(QStringLiteral("2/KVelorim.json")));
        f.open(QIODevice::WriteOnly);
        QByteArray doc = R"({"texto":{"traducciones":[)";
        // Adds whole entries until the size is reached, so the document ends less than one entry
        // above the request. The markup and ampersand in each entry force the XML reply to carry
        // entities, which both sides must undo.
        for (int i = 0; doc.size() < bytes; ++i)
            doc += QStringLiteral(R"({"original":"Texto número %1 <b>","traducido":"Text %1 & co"},)").arg(i).toUtf8();
        // Drops the comma after the last entry. This needs at least one entry, so bytes must
        // exceed the 26 characters of the opening text; otherwise the bracket would be cut.
        doc.chop(1);
        doc += "]}}";
        f.write(doc);
        // Closed before the service starts, so the whole document is on disk when it is first
        // read.
        f.close();
        kv::TranslationServiceOptions o;
        o.documents = dir.path();
        // Port 0 lets the system choose a free port, which is why callers take the URL from
        // address() after start().
        o.port = 0;
        service = std::make_unique<kv::TranslationService>(o);
        service->start();
    }
};

void BM_Especificacion(benchmark::State& state) {
    // Built on the first run and shared by the later ones, so writing the 512,000 byte document
    // and starting the service stay outside the timed loop.
    static Service service(500 * 1024);
    const bool ours = state.range(0) == 1;
    qsizetype size = 0;
    kv::HttpClient http(kv::soap::soapHttpSettings());
    const QByteArray envelope =
        R"(<?xml version="1.0" encoding="utf-8"?><soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/">)"
        R"(<soap:Body><GetEspecificactionByLenguage xmlns="http://tempuri.org/"><LangId>2</LangId>)"
        R"(<ProgramId>KVelorim</ProgramId></GetEspecificactionByLenguage></soap:Body></soap:Envelope>)";
    for (auto _ : state) {
        if (ours) {
            TQORIDClientObject client;
            client.FURL = service.service->address();
            QVariant out;
            QString error;
            client.Especificacion(QVariantList{2, QStringLiteral("KVelorim")}, out, error);
            // An empty result list gives an invalid value here and so a size of 0, which shows up
            // in the chars counter.
            size = out.toList().value(0).toString().size();
        } else {
            // By hand: the same POST, the text between the tags, the five entities undone.
            kv::HttpRequest req;
            req.url = service.service->address();
            req.body = envelope;
            req.contentType = "text/xml; charset=utf-8";
            req.headers.append(qMakePair(QByteArray("SOAPAction"), QByteArray("\"http://tempuri.org/IKWsQorid/GetEspecificactionByLenguage\"")));
            const kv::HttpResponse r = http.post(req);
            // 15 is the length of "Especification>", so a points at the first character of the
            // content.
            const qsizetype a = r.body.indexOf("Especification>") + 15;
            // Searching from a finds the closing tag. The content itself cannot contain "</",
            // because its "<" characters arrive escaped.
            const qsizetype b = r.body.indexOf("</", a);
            QString text = QString::fromUtf8(r.body.mid(a, b - a));
            // The ampersand entity is undone last. Done first, "&amp;lt;" would become "&lt;" and
            // then wrongly "<".
            text.replace(QLatin1String("&lt;"), QLatin1String("<")).replace(QLatin1String("&gt;"), QLatin1String(">"))
                .replace(QLatin1String("&quot;"), QLatin1String("\"")).replace(QLatin1String("&apos;"), QLatin1String("'"))
                .replace(QLatin1String("&amp;"), QLatin1String("&"));
            size = text.size();
        }
        benchmark::DoNotOptimize(size);
    }
    // Characters obtained in the last pass. The two sides are comparable only when this counter
    // agrees.
    state.counters["chars"] = double(size);
    state.SetLabel(ours ? "Especificacion" : "hand-made POST");
}
// Each side is registered twice, alternating, so a drift in machine speed shows up as a difference
// between equal rows.
BENCHMARK(BM_Especificacion)->Arg(1)->Arg(0)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

int main(int argc, char** argv) {
    // Must precede the QApplication, whose constructor picks the platform plugin; the widgets then
    // need no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
