/*
 * Runs jobs on a fixed set of threads fed from one first-in, first-out queue guarded by m_mutex.
 * The constructor returns only once m_init has succeeded on each thread. After that, post queues a
 * job and wakes one thread, whose loop takes it, checks a connection that may be stale and runs
 * the job outside the lock.
 */
#include "WorkerPool.h"

#include "appserver/Database.h"

#include <QSqlQuery>

namespace kv::netserver {

WorkerPool::WorkerPool(int count, Init init, QueueLimits limits) : m_init(std::move(init)), m_limits(limits) {
    std::vector<std::promise<void>> started;
    // Sized before any thread starts: each keeps a pointer to its element, which later growth
    // could move.
    started.resize(size_t(count));
    for (int i = 0; i < count; ++i) {
        m_threads.emplace_back([this, p = &started[size_t(i)]] {
            Worker w;
            try {
                m_init(w);
                p->set_value();
            } catch (...) {
                p->set_exception(std::current_exception());
                return;
            }
            loop(w);
        });
    }
    try {
        for (auto& p : started) p.get_future().get();
    } catch (...) {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_cv.notify_all();
        // Joined before the rethrow: the threads point into started, and destroying a joinable
        // std::thread ends the process.
        for (auto& t : m_threads) t.join();
        throw;
    }
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_cv.notify_all();
    for (auto& t : m_threads) t.join();
}

void WorkerPool::post(std::function<void(Worker&)> job) {
    {
        std::lock_guard lock(m_mutex);
        // Counts jobs not yet taken, even those whose caller gave up; a size of 0 refuses every
        // job.
        if (m_jobs.size() >= size_t(m_limits.size))
            throw Busy(QStringLiteral("El servidor de aplicaciones está ocupado: hay %1 llamadas en espera y la "
                                      "llamada no se ejecutó")
                           .arg(m_jobs.size()));
        m_jobs.push_back(std::move(job));
    }
    m_cv.notify_one();
}

bool WorkerPool::alive(Worker& w) {
    try {
        return w.bridge.isConfigured() && QSqlQuery(w.bridge.database().db()).exec(QStringLiteral("SELECT 1"));
    } catch (...) {
        return false;
    }
}

bool WorkerPool::reopen(Worker& w) {
    try {
        m_init(w);
        return true;
    } catch (...) {
        return false;
    }
}

void WorkerPool::loop(Worker& w) {
    for (;;) {
        std::function<void(Worker&)> job;
        {
            std::unique_lock lock(m_mutex);
            m_cv.wait(lock, [&] { return m_stop || !m_jobs.empty(); });
            // An empty queue here means stopping, so jobs already queued still run first.
            if (m_jobs.empty()) return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        // After a failed call, or a pause long enough for the database to have restarted, the
        // connection is checked first and, when it is gone, opened again.
        const auto now = std::chrono::steady_clock::now();
        if ((w.suspect || now - w.lastUsed > std::chrono::seconds(1)) && !alive(w)) reopen(w);
        w.suspect = false;
        // Read before the job ran: after a job of 3 s the next one checks the connection, even
        // without a pause.
        w.lastUsed = now;
        job(w);
    }
}

} // namespace kv::netserver
