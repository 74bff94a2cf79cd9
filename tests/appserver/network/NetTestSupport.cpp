/*
 * Opens TLS channels to a server and sends it hand-built requests, so that a test decides the
 * token, the arguments and the chunks itself. A channel trusts the CA of the shared test
 * certificates. A RawClient keeps one channel and stub for all its calls, while a health check
 * opens a channel of its own. Login gives the token that the caller then passes to the other
 * calls.
 */
#include "NetTestSupport.h"

#include "appserver/network/ValueCodec.h"

#include <QFile>
#include <chrono>

namespace kvtest {

namespace {
auto inSeconds(int s) { return std::chrono::system_clock::now() + std::chrono::seconds(s); }
} // namespace

std::shared_ptr<grpc::Channel> testChannel(const QString& address) {
    QFile ca(NetCertFiles::shared().ca);
    ca.open(QIODevice::ReadOnly);
    grpc::SslCredentialsOptions o;
    o.pem_root_certs = ca.readAll().toStdString();
    // Creating a channel does not connect yet, so a bad address or certificate shows only in the
    // status of the first call.
    return grpc::CreateChannel("dns:///" + address.toStdString(), grpc::SslCredentials(o));
}

bool isServing(const QString& address) {
    auto stub = grpc::health::v1::Health::NewStub(testChannel(address));
    grpc::ClientContext ctx;
    ctx.set_deadline(inSeconds(5));
    grpc::health::v1::HealthCheckRequest req;
    grpc::health::v1::HealthCheckResponse res;
    // A failed or late call counts as not serving, just like any other health status.
    return stub->Check(&ctx, req, &res).ok() && res.status() == grpc::health::v1::HealthCheckResponse::SERVING;
}

RawClient::RawClient(const QString& address) : channel(testChannel(address)), stub(pb::AppServer::NewStub(channel)) {}

std::string RawClient::login(const QString& user, const QString& password) {
    grpc::ClientContext ctx;
    ctx.set_deadline(inSeconds(30));
    pb::LoginRequest req;
    // The values go by position; the seventh is the address the client claims for itself, which
    // RefusalTest looks for in GN_SESIO.
    kv::net::toWire(QVariantList{QStringLiteral("opaco"), user, password, QStringLiteral("C"), 1,
                                 QStringLiteral("KVelorim"), QStringLiteral("10.9.8.7"), QStringLiteral("DCOM")},
                    req.mutable_input());
    pb::LoginReply res;
    // A network failure gives the same empty string as a refusal.
    if (!stub->Login(&ctx, req, &res).ok()) return {};
    return res.token();
}

grpc::Status RawClient::call(const std::string& token, const QString& method, const QVariantList& args,
                             pb::CallReply* reply, const std::string& requestId) {
    grpc::ClientContext ctx;
    ctx.set_deadline(inSeconds(30));
    // An empty token sends no authorization header at all.
    if (!token.empty()) ctx.AddMetadata("authorization", "Bearer " + token);
    pb::CallRequest req;
    req.set_method(method.toStdString());
    kv::net::toWire(args, req.mutable_args());
    req.set_request_id(requestId);
    pb::CallReply local;
    // The stub needs a place for the reply even if the caller wants none.
    return stub->Call(&ctx, req, reply ? reply : &local);
}

grpc::Status RawClient::apply(const std::string& token, const std::vector<pb::ApplyChunk>& chunks, pb::ApplyResult* res) {
    grpc::ClientContext ctx;
    ctx.set_deadline(inSeconds(60));
    if (!token.empty()) ctx.AddMetadata("authorization", "Bearer " + token);
    auto writer = stub->Apply(&ctx, res);
    for (const pb::ApplyChunk& c : chunks)
        if (!writer->Write(c)) break;
    // Tells the server that no chunk follows; a server reading to the end would otherwise wait
    // until the deadline.
    writer->WritesDone();
    return writer->Finish();
}

grpc::Status RawClient::batch(const std::string& token, const std::vector<pb::BatchChunk>& chunks, pb::BatchReply* res) {
    grpc::ClientContext ctx;
    ctx.set_deadline(inSeconds(60));
    if (!token.empty()) ctx.AddMetadata("authorization", "Bearer " + token);
    auto writer = stub->Batch(&ctx, res);
    for (const pb::BatchChunk& c : chunks)
        if (!writer->Write(c)) break;
    writer->WritesDone();
    return writer->Finish();
}

} // namespace kvtest
