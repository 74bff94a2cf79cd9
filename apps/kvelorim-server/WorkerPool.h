#pragma once
// The server's worker threads. Each owns a bridge with its own database connection (a QtSql
// connection belongs to the thread that opened it); a call runs whole on one worker while the
// gRPC thread that received it waits. A worker whose connection was lost opens it again
// before its next call.

#include "Sessions.h"
#include "appserver/LocalBridge.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace kv::netserver {

struct Worker {
    SessionStatements statements; // before the bridge: its queries end before the connection
    LocalBridge bridge;
    bool suspect = false; // the last call failed: check the connection before the next
};

class WorkerPool {
public:
    using Init = std::function<void(Worker&)>;
    // Starts `count` workers and runs `init` on each (opening its database); throws the first
    // failure of an `init`.
    WorkerPool(int count, Init init);
    ~WorkerPool();

    // Runs `job` on a free worker and returns its result (or throws its exception).
    template <typename F> auto run(F&& job) -> decltype(job(std::declval<Worker&>())) {
        using R = decltype(job(std::declval<Worker&>()));
        std::promise<R> promise;
        auto future = promise.get_future();
        post([&](Worker& w) {
            try {
                if constexpr (std::is_void_v<R>) {
                    job(w);
                    promise.set_value();
                } else {
                    promise.set_value(job(w));
                }
            } catch (...) {
                w.suspect = true;
                promise.set_exception(std::current_exception());
            }
        });
        return future.get();
    }

private:
    void post(std::function<void(Worker&)> job);
    void loop(Worker& w);

    Init m_init;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void(Worker&)>> m_jobs;
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};

} // namespace kv::netserver
