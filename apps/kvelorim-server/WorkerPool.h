#pragma once
// The server's worker threads. Each owns a bridge with its own database connection (a QtSql
// connection belongs to the thread that opened it); a call runs whole on one worker while the
// gRPC thread that received it waits. Calls beyond the busy workers wait in a bounded queue for
// a bounded time; one turned away (a full queue, a wait past the limit) never ran, and says so
// (Busy). A worker whose connection was lost opens it again before its next call.

#include "Sessions.h"
#include "appserver/LocalBridge.h"
#include "platform/text/Error.h"

#include <atomic>
#include <chrono>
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
    std::chrono::steady_clock::time_point lastUsed{}; // idle for long: check it too
};

// A call turned away before any worker took it: nothing of it ran.
class Busy : public Error {
public:
    using Error::Error;
};

// The worker's own database connection was found dead before the call ran anything (its first
// statement failed and the connection no longer answers): it is opened again and the call runs
// once more on the new one.
class ConnectionLost : public Error {
public:
    using Error::Error;
};

struct QueueLimits {
    int size = 256;      // calls waiting for a worker
    int waitMs = 30000;  // how long one may wait
};

class WorkerPool {
public:
    using Init = std::function<void(Worker&)>;
    // Starts `count` workers and runs `init` on each (opening its database); throws the first
    // failure of an `init`.
    WorkerPool(int count, Init init, QueueLimits limits = {});
    ~WorkerPool();

    // Runs `job` on a free worker and returns its result (or throws its exception). Throws Busy
    // when the queue is full or no worker took the job within the wait.
    template <typename F> auto run(F&& job) -> decltype(job(std::declval<Worker&>())) {
        using R = decltype(job(std::declval<Worker&>()));
        struct State {
            std::promise<R> promise;
            std::atomic<int> phase{0}; // 0 waiting, 1 taken by a worker, 2 given up by its caller
        };
        auto state = std::make_shared<State>();
        auto future = state->promise.get_future();
        post([state, &job, this](Worker& w) {
            int waiting = 0;
            if (!state->phase.compare_exchange_strong(waiting, 1)) return; // its caller left
            for (int attempt = 1;; ++attempt) {
                try {
                    if constexpr (std::is_void_v<R>) {
                        job(w);
                        state->promise.set_value();
                    } else {
                        state->promise.set_value(job(w));
                    }
                } catch (const ConnectionLost& e) {
                    if (attempt == 1 && reopen(w)) continue;
                    w.suspect = true;
                    state->promise.set_exception(std::make_exception_ptr(
                        Busy(QStringLiteral("El servidor de aplicaciones no tiene conexión con la base de datos y "
                                            "la llamada no se ejecutó: %1")
                                 .arg(e.message()))));
                } catch (...) {
                    w.suspect = true;
                    state->promise.set_exception(std::current_exception());
                }
                return;
            }
        });
        if (future.wait_for(std::chrono::milliseconds(m_limits.waitMs)) == std::future_status::timeout) {
            int waiting = 0;
            if (state->phase.compare_exchange_strong(waiting, 2))
                throw Busy(QStringLiteral("El servidor de aplicaciones está ocupado: la llamada esperó %1 s sin que "
                                          "un trabajador la tomara y no se ejecutó")
                               .arg(m_limits.waitMs / 1000.0));
        }
        return future.get();
    }

    // Whether the worker's connection answers a trivial statement.
    static bool alive(Worker& w);

private:
    void post(std::function<void(Worker&)> job); // throws Busy when the queue is full
    bool reopen(Worker& w);                       // the worker's connection again; false when it fails
    void loop(Worker& w);

    Init m_init;
    QueueLimits m_limits;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void(Worker&)>> m_jobs;
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};

} // namespace kv::netserver
