// The OpenAPI import of generated descriptions of 1, 10 and 50 MB, in JSON and in YAML (schemas
// in proportion to the size: objects with scalars, references, arrays of references, allOf
// compositions; a POST for every other schema), against parsing the same text alone with
// yaml-cpp, in turns within one run:
//  - import_ms: kv::mapOpenApi, everything the command does before storing;
//  - document_ms: only the import's reading of the text into its document;
//  - tree_ms: YAML::Load, yaml-cpp's node tree (what a program reading the text with yaml-cpp
//    writes first);
//  - events_ms: yaml-cpp's parser with a handler that does nothing (the floor of any reading
//    with yaml-cpp);
//  - ratio_tree, ratio_events: the medians of import / tree and import / events per turn;
//  - peak_x: the import's peak memory, the text read whole included, as a multiple of the
//    text's size; tree_peak_x the same for YAML::Load. Each is measured once, in a process of
//    its own that reads the text from a file (the kernel's high-water mark).
#include "engine/OpenApiDocument.h"
#include "engine/OpenApiImport.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryFile>
#include <QString>
#include <benchmark/benchmark.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/parser.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Appends two members to the JSON schemas object, RecursoN and the LineaN its "lineas" array
// refers to, with no comma or newline after them: generate() writes the separators. The number
// goes into a property name as well ("fechaN"), so no two Recurso schemas have the same set of
// properties.
void schema(QByteArray& out, int i) {
    const QByteArray n = QByteArray::number(i);
    // The unsigned product wraps at 2^32, and the remainder by i lies in 0..i-1, so a schema
    // refers only to an earlier one. For i = 3 the product wraps to 3668339987, whose remainder by
    // 3 is 2: Recurso3 points to Recurso2. The test for i > 0 avoids a division by zero, and
    // leaves Recurso0 as its own "padre".
    const QByteArray parent = QByteArray::number(i > 0 ? int((unsigned(i) * 2654435761u) % unsigned(i)) : 0);
    out += "    \"Recurso" + n + "\": {\n";
    // True for 3, 7, 11 and so on, never for 0, so a chain of allOf goes strictly down in number
    // and ends. Only "padre" of Recurso0 forms a loop.
    if (i % 4 == 3) out += "      \"allOf\": [ { \"$ref\": \"#/components/schemas/Recurso" + parent + "\" } ],\n";
    out += "      \"type\": \"object\",\n      \"description\": \"Recurso número " + n +
           " de la nómina, con sus datos de alta\",\n      \"required\": [\"nombre\", \"fecha" + n + "\"],\n"
           "      \"properties\": {\n"
           "        \"id\": { \"type\": \"integer\", \"format\": \"int64\", \"readOnly\": true, \"example\": " + n + " },\n"
           "        \"nombre\": { \"type\": \"string\", \"description\": \"Nombre del recurso\", \"example\": \"Recurso " + n + "\" },\n"
           "        \"fecha" + n + "\": { \"type\": \"string\", \"format\": \"date\", \"example\": \"2024-03-15\" },\n"
           "        \"importe\": { \"type\": \"number\", \"format\": \"double\", \"minimum\": 0 },\n"
           "        \"activo\": { \"type\": \"boolean\", \"default\": true },\n"
           "        \"estado\": { \"type\": \"string\", \"enum\": [\"alta\", \"baja\", \"suspendido\"] },\n"
           "        \"padre\": { \"$ref\": \"#/components/schemas/Recurso" + parent + "\" },\n"
           "        \"lineas\": { \"type\": \"array\", \"items\": { \"$ref\": \"#/components/schemas/Linea" + n + "\" } },\n"
           "        \"etiquetas\": { \"type\": \"array\", \"items\": { \"type\": \"string\" } }\n"
           "      }\n    },\n"
           "    \"Linea" + n + "\": {\n      \"type\": \"object\",\n      \"properties\": {\n"
           "        \"concepto\": { \"type\": \"string\", \"maxLength\": 40 },\n"
           "        \"valor\": { \"type\": \"number\" },\n"
           "        \"unidades\": { \"type\": \"integer\", \"minimum\": 1 }\n      }\n    }";
}

// Appends one path item with no separator after it, as schema() does. Its GET has a query
// parameter and no body; the POST of the even numbers takes the Recurso of the same number as its
// body.
void path(QByteArray& out, int i) {
    const QByteArray n = QByteArray::number(i);
    out += "    \"/recursos" + n + "\": {\n"
           "      \"get\": { \"operationId\": \"listar" + n + "\", \"parameters\": [ { \"name\": \"pagina\", \"in\": \"query\", "
           "\"schema\": { \"type\": \"integer\" } } ], \"responses\": { \"200\": { \"description\": \"La lista\" } } }";
    // The comma that separates the two operations is written with the POST, so an odd path ends
    // after its GET and stays valid JSON.
    if (i % 2 == 0)
        out += ",\n      \"post\": {\n        \"operationId\": \"crear" + n + "\",\n        \"summary\": \"Crea un recurso " + n +
               "\",\n        \"parameters\": [ { \"name\": \"X-Canal\", \"in\": \"header\", \"required\": true, \"schema\": { "
               "\"type\": \"string\", \"example\": \"web\" } } ],\n        \"requestBody\": { \"content\": { "
               "\"application/json\": { \"schema\": { \"$ref\": \"#/components/schemas/Recurso" + n + "\" } } } },\n"
               "        \"responses\": { \"201\": { \"description\": \"Creado\" } }\n      }";
    out += "\n    }";
}

// The same schema and path written as YAML in block style.
void yamlSchema(QByteArray& out, int i) {
    const QByteArray n = QByteArray::number(i);
    // Must stay the same formula as in schema(): the JSON and the YAML text then hold the same
    // graph of references, and their figures can be compared.
    const QByteArray parent = QByteArray::number(i > 0 ? int((unsigned(i) * 2654435761u) % unsigned(i)) : 0);
    out += "    Recurso" + n + ":\n";
    // The reference needs its quotes: in a plain YAML value a # after a space starts a comment,
    // and $ref would be left empty.
    if (i % 4 == 3) out += "      allOf:\n        - $ref: '#/components/schemas/Recurso" + parent + "'\n";
    // The indentation carries the structure here: four spaces for a schema name, six for its
    // keywords, eight for its properties. Each line ends with its own newline, so the pieces can
    // be appended with no separator between them.
    out += "      type: object\n      description: Recurso número " + n + " de la nómina, con sus datos de alta\n"
           "      required:\n        - nombre\n        - fecha" + n + "\n"
           "      properties:\n"
           "        id:\n          type: integer\n          format: int64\n          readOnly: true\n          example: " + n + "\n"
           "        nombre:\n          type: string\n          description: Nombre del recurso\n          example: Recurso " + n + "\n"
           "        fecha" + n + ":\n          type: string\n          format: date\n          example: '2024-03-15'\n"
           "        importe:\n          type: number\n          format: double\n          minimum: 0\n"
           "        activo:\n          type: boolean\n          default: true\n"
           "        estado:\n          type: string\n          enum:\n            - alta\n            - baja\n            - suspendido\n"
           "        padre:\n          $ref: '#/components/schemas/Recurso" + parent + "'\n"
           "        lineas:\n          type: array\n          items:\n            $ref: '#/components/schemas/Linea" + n + "'\n"
           "        etiquetas:\n          type: array\n          items:\n            type: string\n"
           "    Linea" + n + ":\n      type: object\n      properties:\n"
           "        concepto:\n          type: string\n          maxLength: 40\n"
           "        valor:\n          type: number\n"
           "        unidades:\n          type: integer\n          minimum: 1\n";
}

// The YAML twin of path(), with the same operations for the same numbers. The status codes are
// quoted so that they are string keys, as in the JSON text, and not integers.
void yamlPath(QByteArray& out, int i) {
    const QByteArray n = QByteArray::number(i);
    out += "  /recursos" + n + ":\n"
           "    get:\n      operationId: listar" + n + "\n      parameters:\n        - name: pagina\n          in: query\n"
           "          schema:\n            type: integer\n      responses:\n        '200':\n          description: La lista\n";
    if (i % 2 == 0)
        out += "    post:\n      operationId: crear" + n + "\n      summary: Crea un recurso " + n + "\n"
               "      parameters:\n        - name: X-Canal\n          in: header\n          required: true\n"
               "          schema:\n            type: string\n            example: web\n"
               "      requestBody:\n        content:\n          application/json:\n            schema:\n"
               "              $ref: '#/components/schemas/Recurso" + n + "'\n"
               "      responses:\n        '201':\n          description: Creado\n";
}

// Builds a whole description with `schemas` resources: twice that number of schemas, since each
// brings its Linea, and one path for each. The text depends on the arguments alone, so runs can be
// compared.
QByteArray generate(int schemas, bool yaml) {
    if (yaml) {
        QByteArray out = "openapi: 3.0.3\ninfo:\n  title: Nómina generada\n  version: '1.0'\nservers:\n"
                         "  - url: https://api.example.com/v1\ncomponents:\n  schemas:\n";
        for (int i = 0; i < schemas; ++i) yamlSchema(out, i);
        out += "paths:\n";
        for (int i = 0; i < schemas; ++i) yamlPath(out, i);
        return out;
    }
    QByteArray out = "{\n  \"openapi\": \"3.0.3\",\n  \"info\": { \"title\": \"Nómina generada\", \"version\": \"1.0\" },\n"
                     "  \"servers\": [ { \"url\": \"https://api.example.com/v1\" } ],\n  \"components\": {\n  \"schemas\": {\n";
    for (int i = 0; i < schemas; ++i) {
        // The comma goes before every schema but the first, because JSON allows none after the
        // last. The loop over the paths does the same.
        if (i) out += ",\n";
        schema(out, i);
    }
    out += "\n  }\n  },\n  \"paths\": {\n";
    for (int i = 0; i < schemas; ++i) {
        if (i) out += ",\n";
        path(out, i);
    }
    out += "\n  }\n}\n";
    return out;
}

// A document of about `megabytes` MB, in JSON or YAML.
const QByteArray& document(int megabytes, bool yaml) {
    // Each text is made once per process and kept. Adding to a std::map does not move its other
    // elements, so the references handed out earlier stay valid.
    static std::map<std::pair<int, bool>, QByteArray> made;
    if (auto it = made.find({megabytes, yaml}); it != made.end()) return it->second;
    // The average size of a resource is taken from a sample of 200, and the count follows from it:
    // at 2,500 bytes each, 1 MB would give int(1048576 / 2500) = 419. Larger documents have
    // numbers with more digits than the sample, so the size is near the one asked for, not exact.
    const double perSchema = double(generate(200, yaml).size()) / 200;
    return made[{megabytes, yaml}] = generate(int(megabytes * 1024.0 * 1024.0 / perSchema), yaml);
}

// The handler for parseEvents(): it builds nothing, so the time is that of yaml-cpp's scanner and
// parser. It only adds up the lengths of the scalars, which gives the parse a result to return.
class NoHandler final : public YAML::EventHandler {
public:
    void OnDocumentStart(const YAML::Mark&) override {}
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
    void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
    void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string& v) override { bytes += v.size(); }
    void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
    void OnSequenceEnd() override {}
    void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
    void OnMapEnd() override {}
    std::size_t bytes = 0;
};

// The time includes copying the text into a string and a stream, which yaml-cpp's parser reads
// from. The stream is declared before the parser because it has to outlive it. One call of
// HandleNextDocument is enough, as a generated text holds a single document.
std::size_t parseEvents(const QByteArray& text) {
    std::istringstream in(text.toStdString());
    YAML::Parser parser(in);
    NoHandler h;
    parser.HandleNextDocument(h);
    return h.bytes;
}

// Returns the number of paths. The node tree is a temporary, so it is freed before the function
// returns and its release counts in tree_ms. JSON text goes through the same call, read as YAML
// flow style.
std::size_t parseTree(const QByteArray& text) { return YAML::Load(text.toStdString())["paths"].size(); }

kv::OpenApiImport import(const QByteArray& text) {
    kv::OpenApiImportOptions o;
    o.groupCode = 1;
    return kv::mapOpenApi(text, o);
}

// Returns the number of a line of /proc/self/status, in kB, or -1 if no line starts with `field`.
// The field is given with its colon; std::stol skips the blanks after it and stops at the unit, so
// "VmRSS:   1234 kB" gives 1234.
long statusKb(const char* field) {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
    return -1;
}

// The peak memory of one import (or YAML::Load) of the text above what the process held with
// the text read, in bytes: a process of its own reads the text from a file, as the command
// does, resets its high-water mark, and works.
double peakBytes(const char* what, const QByteArray& text) {
    QTemporaryFile f;
    // The flush matters because the child opens the file by its name and would miss what is still
    // in this process's buffer. The file is removed when `f` goes out of scope, so `f` has to live
    // until the child has finished.
    if (!f.open() || f.write(text) != text.size() || !f.flush()) return -1;
    QProcess p;
    // Starts this same program again; main() sees --peak and goes to measurePeak() without running
    // any benchmark.
    p.start(QStringLiteral("/proc/self/exe"), {QStringLiteral("--peak"), QString::fromLatin1(what), f.fileName()});
    // -1 means no time limit: the default of 30 seconds could cut off a large document. A failure
    // at any step makes the function return -1 in place of a size.
    if (!p.waitForFinished(-1) || p.exitCode() != 0) return -1;
    return p.readAllStandardOutput().trimmed().toDouble();
}

// The child's side of peakBytes(). The benchmark asks for "import" and "tree"; "document" and
// "events" can be given by hand, and any other word measures the tree.
int measurePeak(const QString& what, const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return 1;
    const QByteArray text = f.readAll();
    // Writing 5 to clear_refs sets the high-water mark back to the current resident size, so
    // memory used earlier does not count. The stream is a temporary, closed at the end of the
    // statement, so the reset is done before the next reading.
    std::ofstream("/proc/self/clear_refs") << "5";
    // Taken after the text is read, so the difference leaves the text out; the benchmark adds its
    // size again.
    const long before = statusKb("VmRSS:");
    if (what == QLatin1String("import")) benchmark::DoNotOptimize(import(text));
    else if (what == QLatin1String("document")) benchmark::DoNotOptimize(kv::openapi::Document(text).footprint());
    else if (what == QLatin1String("events")) benchmark::DoNotOptimize(parseEvents(text));
    else benchmark::DoNotOptimize(parseTree(text));
    // The parent parses all of the standard output as one number, so nothing else may be printed
    // in this mode. A mark of 52,000 kB over 12,000 kB held before gives 40,960,000 bytes.
    std::printf("%.0f\n", double(statusKb("VmHWM:") - before) * 1024);
    return 0;
}

// Takes a copy, so the caller's figures keep their order. An even count gives the mean of the two
// middle values: 4, 1, 3, 2 gives 2.5. No values give 0.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void BM_OpenApiImportAgainstParse(benchmark::State& state) {
    const QByteArray& text = document(int(state.range(0)), state.range(1) != 0);
    // An import outside the timing: it checks that the text yields endpoints at all, and supplies
    // the count reported at the end.
    const kv::OpenApiImport first = import(text);
    if (first.group.endpoints.isEmpty()) {
        state.SkipWithError("nothing imported");
        return;
    }
    using Clock = std::chrono::steady_clock;
    auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    std::vector<double> importMs, documentMs, treeMs, eventsMs, ratioTree, ratioEvents;
    int turn = 0;
    for (auto _ : state) {
        double t[4] = {0, 0, 0, 0};
        for (int k = 0; k < 4; ++k) { // each turn starts with another of the four
            // Turn 0 runs 0, 1, 2, 3 and turn 1 runs 1, 2, 3, 0, so no reader always has the same
            // one before it. Times are stored by reader, not by position.
            const int which = (k + turn) % 4;
            const auto t0 = Clock::now();
            // Each case lets go of its result before the clock is read again, so all four times
            // include freeing what was built. The braces of case 1 end the life of the document
            // there.
            switch (which) {
            case 0: benchmark::DoNotOptimize(import(text)); break;
            case 1: { const kv::openapi::Document d(text); benchmark::DoNotOptimize(d.root().size()); } break;
            case 2: benchmark::DoNotOptimize(parseTree(text)); break;
            case 3: benchmark::DoNotOptimize(parseEvents(text)); break;
            }
            t[which] = ms(Clock::now() - t0);
        }
        ++turn;
        importMs.push_back(t[0]);
        documentMs.push_back(t[1]);
        treeMs.push_back(t[2]);
        eventsMs.push_back(t[3]);
        // Both times come from the same turn, so a slow spell of the machine tends to weigh on
        // both. The median of these ratios need not equal the ratio of the two medians.
        ratioTree.push_back(t[0] / t[2]);
        ratioEvents.push_back(t[0] / t[3]);
        // The library's own time column, in seconds, is the sum of the four readers; the time of
        // each one is in the counters.
        state.SetIterationTime((t[0] + t[1] + t[2] + t[3]) / 1e3);
    }
    const double size = double(text.size());
    state.counters["MB"] = size / (1024 * 1024);
    state.counters["endpoints"] = double(first.group.endpoints.size());
    state.counters["import_ms"] = median(importMs);
    state.counters["document_ms"] = median(documentMs);
    state.counters["tree_ms"] = median(treeMs);
    state.counters["events_ms"] = median(eventsMs);
    state.counters["ratio_tree"] = median(ratioTree);
    state.counters["ratio_events"] = median(ratioEvents);
    // The text is held by the caller; the peak counts it too (it is the file read whole).
    state.counters["peak_x"] = (peakBytes("import", text) + size) / size;
    // Both peaks are measured after the loop, so starting the children adds nothing to the times.
    // With 40,960,000 bytes above a text of 10,485,760 the multiple is about 4.91.
    state.counters["tree_peak_x"] = (peakBytes("tree", text) + size) / size;
}

// Arguments: megabytes, and 0 for JSON or 1 for YAML.
BENCHMARK(BM_OpenApiImportAgainstParse)
    ->ArgsProduct({{1, 10, 50}, {0, 1}})
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Both special modes are handled before the benchmark library reads the arguments, and return
    // without running it.
    if (argc == 4 && std::strcmp(argv[1], "--peak") == 0) // import|document|tree|events FILE
        return measurePeak(QString::fromLatin1(argv[2]), QString::fromLocal8Bit(argv[3]));
    if (argc == 4 && std::strcmp(argv[1], "--write") == 0) { // MB FILE(.json|.yaml): a generated document
        QFile f(QString::fromLocal8Bit(argv[3]));
        // Only a name ending in ".yaml", in lower case, gives YAML; any other name gives JSON. The
        // exit code is 0 once something has been written.
        const bool yaml = f.fileName().endsWith(QLatin1String(".yaml"));
        return f.open(QIODevice::WriteOnly) && f.write(document(std::atoi(argv[2]), yaml)) > 0 ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
