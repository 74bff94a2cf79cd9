#pragma once
// Busy calls: a long transfer (an HTTP call) runs on a worker thread while the window
// keeps painting under the busy cursor and user input waits. Only the transfer leaves the
// user-interface thread; datasets and windows stay on it. The result (or the transfer's
// error) comes back on the user-interface thread.
//
//   QString reply = kv::runBusy<QString>([req] { return client.post(req); });
//
// The transfer must not touch widgets or datasets. User input that arrives while the call
// runs (clicks, keys, the close box) is dropped, never delivered once the call has ended:
// no handler runs twice into one call and a late "Cancelar" does nothing.

#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>

class QLabel;

namespace kv {

// Shows `text` and the seconds elapsed ("Consumiendo… 3 s") in `label` from construction
// until destruction, counting once a second while a busy call keeps the window painting;
// the label is hidden again at the end.
class BusyStatus {
public:
    BusyStatus(QLabel* label, const QString& text);
    ~BusyStatus();
    BusyStatus(const BusyStatus&) = delete;
    BusyStatus& operator=(const BusyStatus&) = delete;

    // The label's text after `seconds` seconds.
    static QString format(const QString& text, qint64 seconds);

private:
    void show();
    QPointer<QLabel> m_label;
    QString m_text;
    QElapsedTimer m_clock;
    QTimer m_timer;
};

// Runs `transfer` on a worker thread and keeps the user-interface thread painting (input
// excluded) until it ends. Rethrows what the transfer threw.
void runBusyVoid(const std::function<void()>& transfer);

// True while a busy call is in progress on the user-interface thread.
bool busy();

template <class T>
T runBusy(const std::function<T()>& transfer) {
    if constexpr (std::is_void_v<T>) {
        runBusyVoid(transfer);
    } else {
        std::optional<T> result;
        runBusyVoid([&] { result.emplace(transfer()); });
        return std::move(*result);
    }
}

template <class F>
auto runBusy(F&& transfer) -> decltype(transfer()) {
    using T = decltype(transfer());
    return runBusy<T>(std::function<T()>(std::forward<F>(transfer)));
}

} // namespace kv
