// The HTTP client's cost per call against bare libcurl, one loopback server per protocol.
// Bare libcurl keeps its connection open between calls (as a hand-written loop would); the client
// closes it after each call, so the "fresh connection" row is the like-for-like figure.
#include "platform/net/HttpClient.h"
#include "tests/support/http/TestHttpServer.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <curl/curl.h>

namespace {

// Lives for the whole process, which the bare libcurl side depends on because it sends from this
// memory.
const QByteArray kBody = QByteArray(1024, 'j');

kv::test::TestHttpServer& server(bool tls) {
    // Both servers are function statics, started on the first call and shared by all the runs, so
    // their start-up falls outside the timed loops.
    static kv::test::TestHttpServer plain;
    static kv::test::TestHttpServer secure(kv::test::TlsMode::Default);
    // A static initialised by a lambda, so the replies are registered exactly once however often
    // server() is called.
    static bool ready = [] {
        plain.replyWith("/b", 200, std::string(512, 'r'));
        secure.replyWith("/b", 200, std::string(512, 'r'));
        return true;
    }();
    (void)ready;
    return tls ? secure : plain;
}

// Discards the reply. It has to return the full byte count, since libcurl treats any other value
// as a write error and aborts the transfer.
size_t sink(char*, size_t size, size_t n, void*) { return size * n; }

void BM_HttpClientPost(benchmark::State& state) {
    const bool tls = state.range(0) != 0;
    kv::HttpSettings s;
    s.caBundle = kv::test::TestHttpServer::caFile();
    kv::HttpClient client(s);
    kv::HttpRequest r;
    r.url = server(tls).url(QStringLiteral("/b"));
    r.body = kBody;
    r.contentType = r.accept = "application/json";
    r.headers = {{"Authorization", "Bearer t"}, {"X-Company", "1"}};
    r.minTls = kv::TlsVersion::Tls12;
    for (auto _ : state) {
        const kv::HttpResponse res = client.post(r);
        // A failed call marks the run as failed, so fast errors are not reported as fast calls.
        if (!res.isSuccess())
            state.SkipWithError(res.error.toUtf8().constData());
        benchmark::DoNotOptimize(res.body.size());
    }
    state.SetBytesProcessed(state.iterations() * kBody.size());
}

void BM_BareCurlPost(benchmark::State& state) {
    const bool tls = state.range(0) != 0;
    const bool fresh = state.range(1) != 0;
    const QByteArray url = server(tls).url(QStringLiteral("/b")).toUtf8();
    const QByteArray ca = kv::test::TestHttpServer::caFile().toUtf8();
    CURL* h = curl_easy_init();
    curl_slist* headers = nullptr;
    // "Expect:" with no value stops libcurl from adding that header itself, which could cost a
    // wait for the server's 100 reply.
    for (const char* line : {"Accept: application/json", "Content-Type: application/json", "Authorization: Bearer t",
                             "X-Company: 1", "Expect:"})
        headers = curl_slist_append(headers, line);
    curl_easy_setopt(h, CURLOPT_URL, url.constData());
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    // libcurl keeps this pointer without copying, so the body must outlive each perform. The
    // explicit size below means it need not end in a zero.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, kBody.constData());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(kBody.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, sink);
    curl_easy_setopt(h, CURLOPT_CAINFO, ca.constData());
    // 1 closes the connection after each transfer, so each call pays for connecting and, over
    // https, for the handshake.
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, fresh ? 1L : 0L);
    for (auto _ : state) {
        const CURLcode rc = curl_easy_perform(h);
        if (rc != CURLE_OK)
            state.SkipWithError(curl_easy_strerror(rc));
    }
    // The handle refers to this list during transfers, so it is freed only after the last one.
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
    state.SetBytesProcessed(state.iterations() * kBody.size());
}

BENCHMARK(BM_HttpClientPost)->ArgName("https")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
// All four combinations are run. Compare the client's rows with fresh = 1, and read fresh = 0 as
// the gain from reuse.
BENCHMARK(BM_BareCurlPost)->ArgNames({"https", "fresh"})->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
