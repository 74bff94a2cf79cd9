#pragma once
// Busy calls: a long transfer (an HTTP call) runs on a worker thread while the window
// keeps painting under the busy cursor and user input waits. Only the transfer leaves the
// user-interface thread; datasets and windows stay on it. The result (or the transfer's
// error) comes back on the user-interface thread.
//
//   QString reply = kv::runBusy<QString>([req] { return client.post(req); });
//
// The transfer must not touch widgets or datasets. Input from the window system is held
// back until the call ends; input sent straight to widgets meanwhile is dropped, so no
// handler runs twice into one call.

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>

namespace kv {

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
