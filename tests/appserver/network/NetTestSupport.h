#pragma once
// Raw gRPC access to a kvelorim-server for tests that must send what a well-behaved client never
// would (forged tokens, malformed values, a repeated request id), and health checks.

#include "../bridge/NetServer.h"
#include "grpc/health/v1/health.grpc.pb.h"
#include "kvelorim/appserver/v1/appserver.grpc.pb.h"

#include <QVariantList>
#include <grpcpp/grpcpp.h>
#include <string>

namespace kvtest {

namespace pb = ::kvelorim::appserver::v1;

std::shared_ptr<grpc::Channel> testChannel(const QString& address);
bool isServing(const QString& address);

struct RawClient {
    explicit RawClient(const QString& address);
    // Logs in; the session token (empty when refused).
    std::string login(const QString& user, const QString& password);
    grpc::Status call(const std::string& token, const QString& method, const QVariantList& args,
                      pb::CallReply* reply = nullptr, const std::string& requestId = {});
    grpc::Status apply(const std::string& token, const std::vector<pb::ApplyChunk>& chunks, pb::ApplyResult* res);
    grpc::Status batch(const std::string& token, const std::vector<pb::BatchChunk>& chunks, pb::BatchReply* res);

    std::shared_ptr<grpc::Channel> channel;
    std::unique_ptr<pb::AppServer::Stub> stub;
};

} // namespace kvtest
