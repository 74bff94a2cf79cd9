// Public OpenAPI 3.x and Swagger 2.0 documents nobody here wrote (installed by scripts/setup
// from a lockfile): each one is imported or refused with a reason, and so is each of them with
// one of its objects or lists replaced by a value of another kind. Built with the address and
// undefined-behaviour sanitizers, a crash or a bad read anywhere in the import fails the run.
#include "engine/OpenApiImport.h"
#include "platform/text/Error.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct Outcome {
    bool imported = false;
    int endpoints = 0;
    int skipped = 0;
    QString refusal;
    kv::OpenApiImport result;
};

Outcome importDocument(const QByteArray& text) {
    kv::OpenApiImportOptions o;
    o.groupCode = 1;
    Outcome out;
    try {
        const kv::OpenApiImport r = kv::mapOpenApi(text, o);
        out.imported = true;
        out.endpoints = int(r.group.endpoints.size());
        out.skipped = int(r.unmapped.size());
        for (const kv::CatalogueEndpoint& e : r.group.endpoints) {
            EXPECT_FALSE(e.name.isEmpty());
            EXPECT_TRUE(e.url.startsWith(QLatin1String("http"))) << e.url.toStdString();
        }
        for (const kv::OpenApiUnmapped& u : r.unmapped) EXPECT_FALSE(u.where.isEmpty() || u.reason.isEmpty());
        out.result = r;
    } catch (const kv::Error& e) {
        out.refusal = e.message();
        EXPECT_FALSE(out.refusal.isEmpty());
    }
    return out;
}

QStringList corpus() {
    QStringList files;
    QDirIterator it(QStringLiteral(KV_OPENAPI_CORPUS), {QStringLiteral("*.json"), QStringLiteral("*.yaml")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString f = it.next();
        if (!f.endsWith(QLatin1String("package.json")) && !f.contains(QLatin1String("/test/"))) files << f;
    }
    files.sort();
    return files;
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The objects and lists of a JSON text that are values of another one: [start, end].
std::vector<std::pair<qsizetype, qsizetype>> containers(const QByteArray& json) {
    std::vector<std::pair<qsizetype, qsizetype>> out;
    std::vector<qsizetype> open;
    bool inString = false;
    for (qsizetype i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            open.push_back(i);
        } else if ((c == '}' || c == ']') && !open.empty()) {
            if (open.size() > 1) out.emplace_back(open.back(), i);
            open.pop_back();
        }
    }
    return out;
}

} // namespace

TEST(OpenApiCorpus, EveryPublicDocumentIsImportedOrRefusedWithAReason) {
    const QStringList files = corpus();
    ASSERT_GE(files.size(), 100) << "the documents are installed by scripts/setup into " KV_OPENAPI_CORPUS;
    const QString base = QStringLiteral(KV_OPENAPI_CORPUS "/");
    int documents = 0, withEndpoints = 0, endpoints = 0, skipped = 0;
    QMap<QString, Outcome> outcomes;
    std::printf("%-52s %10s %9s  %s\n", "documento", "endpoints", "omitidos", "resultado");
    for (const QString& f : files) {
        const QByteArray text = readFile(f);
        ASSERT_FALSE(text.isEmpty()) << f.toStdString();
        const Outcome o = importDocument(text);
        const QString name = QString(f).remove(base);
        outcomes.insert(name, o);
        ++documents;
        withEndpoints += o.endpoints > 0;
        endpoints += o.endpoints;
        skipped += o.skipped;
        const QString result = !o.imported ? o.refusal.left(110)
                               : o.endpoints > 0 ? QStringLiteral("importado")
                                                 : QStringLiteral("ninguna operación POST importable (salida 2)");
        std::printf("%-52s %10d %9d  %s\n", qPrintable(name), o.endpoints, o.skipped, qPrintable(result));
    }
    std::printf("%d documentos: %d con endpoints, %d sin operación POST importable, %d rechazados; %d endpoints, "
                "%d elementos omitidos\n",
                documents, withEndpoints, int(std::count_if(outcomes.cbegin(), outcomes.cend(), [](const Outcome& o) {
                    return o.imported && o.endpoints == 0;
                })),
                int(std::count_if(outcomes.cbegin(), outcomes.cend(), [](const Outcome& o) { return !o.imported; })),
                endpoints, skipped);

    // A document written in JSON and in YAML is the same description.
    for (auto it = outcomes.cbegin(); it != outcomes.cend(); ++it) {
        if (!it.key().contains(QLatin1String("/json/"))) continue;
        QString yaml = it.key();
        yaml.replace(QLatin1String("/json/"), QLatin1String("/yaml/")).replace(QLatin1String(".json"), QLatin1String(".yaml"));
        if (!outcomes.contains(yaml)) continue;
        const Outcome& y = outcomes[yaml];
        EXPECT_EQ(it->endpoints, y.endpoints) << yaml.toStdString();
        EXPECT_EQ(it->skipped, y.skipped) << yaml.toStdString();
    }
    // Petstore as OpenAPI 3 never sends the pet's read-only id; as Swagger 2.0 it is imported
    // with its address from host, basePath and schemes.
    const kv::OpenApiImport& v3 = outcomes[QStringLiteral("3.0/json/petstore.json")].result;
    ASSERT_FALSE(v3.group.endpoints.isEmpty());
    EXPECT_EQ(v3.group.endpoints[0].name, QStringLiteral("addPet"));
    for (const kv::CatalogueItem& i : v3.group.endpoints[0].elements) EXPECT_TRUE(i.parent || i.name != QLatin1String("id"));
    const kv::OpenApiImport& v2 = outcomes[QStringLiteral("2.0/yaml/petstore.yaml")].result;
    ASSERT_FALSE(v2.group.endpoints.isEmpty());
    EXPECT_EQ(v2.group.endpoints[0].url + QLatin1Char('/') + v2.group.endpoints[0].resource,
              QStringLiteral("http://petstore.swagger.io/v2/pet"));
}

TEST(OpenApiCorpus, DocumentsWithNodesOfAnotherKindAreRefusedNeverCrash) {
    // Each replacement stands where an object or a list was; many land where the format has
    // an object, a list or a text, some where any value goes.
    const char* const replacements[] = {"\"x\"", "[\"x\"]", "null", "{\"$ref\": 7}", "[]"};
    int variants = 0, refusedWhole = 0;
    for (const QString& f : corpus()) {
        if (!f.endsWith(QLatin1String(".json"))) continue; // the YAML ones are the same documents
        const QByteArray text = readFile(f);
        const auto spots = containers(text);
        const std::size_t wanted = text.size() > 100 * 1024 ? 6 : 40;
        const std::size_t step = std::max<std::size_t>(1, spots.size() / wanted);
        for (std::size_t k = 0, r = 0; k < spots.size(); k += step, ++r) {
            const auto [start, end] = spots[k];
            QByteArray variant = text;
            variant.replace(start, end - start + 1, replacements[r % std::size(replacements)]);
            const Outcome o = importDocument(variant);
            ++variants;
            refusedWhole += !o.imported;
            if (::testing::Test::HasFailure()) {
                ADD_FAILURE() << f.toStdString() << " at " << start;
                return;
            }
        }
    }
    std::printf("%d variantes: %d rechazadas enteras, %d importadas o con operaciones listadas\n", variants, refusedWhole,
                variants - refusedWhole);
    EXPECT_GT(variants, 1000);
}
