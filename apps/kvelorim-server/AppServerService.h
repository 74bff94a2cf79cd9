#pragma once
// The gRPC service AppServer: each call loads its session from the database, runs on a worker's
// bridge, and turns the bridge's errors into statuses (a missing session UNAUTHENTICATED, a
// malformed message INVALID_ARGUMENT, the bridge's refusals FAILED_PRECONDITION with their text).

#include "LoginGuard.h"
#include "Sessions.h"
#include "WorkerPool.h"
#include "kvelorim/appserver/v1/appserver.grpc.pb.h"

#include <atomic>
#include <memory>

namespace kv::netserver {

namespace pb = ::kvelorim::appserver::v1;

struct ServiceLimits {
    SessionLimits sessions;
    qint64 maxStreamBytes = 256LL * 1024 * 1024;
    qsizetype chunkBytes = 1024 * 1024;
};

class AppServerService final : public pb::AppServer::Service {
public:
    AppServerService(WorkerPool& pool, ServiceLimits limits);
    // Logins run on `logins` (a pool of their own) under `limits` (LoginGuard.h).
    void guardLogins(WorkerPool& logins, LoginLimits limits);

    grpc::Status Login(grpc::ServerContext* ctx, const pb::LoginRequest* req, pb::LoginReply* res) override;
    grpc::Status Logout(grpc::ServerContext* ctx, const pb::LogoutRequest* req, pb::LogoutReply* res) override;
    grpc::Status Call(grpc::ServerContext* ctx, const pb::CallRequest* req, pb::CallReply* res) override;
    grpc::Status Open(grpc::ServerContext* ctx, const pb::OpenRequest* req,
                      grpc::ServerWriter<pb::PacketChunk>* writer) override;
    grpc::Status Execute(grpc::ServerContext* ctx, const pb::ExecuteRequest* req, pb::ExecuteReply* res) override;
    grpc::Status Apply(grpc::ServerContext* ctx, grpc::ServerReader<pb::ApplyChunk>* reader,
                       pb::ApplyResult* res) override;
    grpc::Status Batch(grpc::ServerContext* ctx, grpc::ServerReader<pb::BatchChunk>* reader,
                       pb::BatchReply* res) override;

private:
    WorkerPool& m_pool;
    ServiceLimits m_limits;
    std::atomic<qint64> m_lastSweep{0};
    WorkerPool* m_loginPool = nullptr;
    std::unique_ptr<LoginGuard> m_loginGuard;
    std::atomic<int> m_loginsInFlight{0};
};

// "ipv4:10.0.0.5:41234" -> "10.0.0.5"; "ipv6:[::1]:5000" -> "::1".
QString peerAddress(const std::string& peer);

} // namespace kv::netserver
