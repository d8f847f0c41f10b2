#pragma once
// A coroutine task on the asynchronous runtime.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace desktop {

// Lazily started: nothing runs until it is spawned, awaited or blocked on. Take parameters by
// value; a task may outlive the caller's stack frame.
//
// GCC 12 destroys a capturing lambda twice when it is written inside an expression that holds a
// co_await (its captures are released twice). In coroutines, name such a lambda in a statement of
// its own and pass it on with std::move:
//   auto job = [store] { return store->read(); };
//   auto value = co_await runtime.run_blocking(std::move(job));
template <class T = void>
using Task = boost::asio::awaitable<T>;

}  // namespace desktop
