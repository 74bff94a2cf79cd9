#include "WorkerPool.h"

#include "appserver/Database.h"

#include <QSqlQuery>

namespace kv::netserver {

WorkerPool::WorkerPool(int count, Init init, QueueLimits limits) : m_init(std::move(init)), m_limits(limits) {
    std::vector<std::promise<void>> started;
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
        if (m_jobs.size() >= size_t(m_limits.size))
            throw Busy(QStringLiteral("El servidor de aplicaciones está ocupado: hay %1 llamadas en espera y la "
                                      "llamada no se ejecutó")
                           .arg(m_jobs.size()));
        m_jobs.push_back(std::move(job));
    }
    m_cv.notify_one();
}

void WorkerPool::loop(Worker& w) {
    for (;;) {
        std::function<void(Worker&)> job;
        {
            std::unique_lock lock(m_mutex);
            m_cv.wait(lock, [&] { return m_stop || !m_jobs.empty(); });
            if (m_jobs.empty()) return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        if (w.suspect) {
            // The last call failed on the database: when the connection is gone, open it again.
            bool alive = false;
            try {
                alive = w.bridge.isConfigured() && QSqlQuery(w.bridge.database().db()).exec(QStringLiteral("SELECT 1"));
            } catch (...) {
            }
            if (!alive) {
                try {
                    m_init(w);
                } catch (...) {
                }
            }
            w.suspect = false;
        }
        job(w);
    }
}

} // namespace kv::netserver
