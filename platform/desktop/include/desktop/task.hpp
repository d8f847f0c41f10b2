#pragma once
// A coroutine task on the asynchronous runtime.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace desktop {

// Lazily started: nothing runs until it is spawned, awaited or blocked on. Take parameters by
// value; a task may outlive the caller's stack frame.
template <class T = void>
using Task = boost::asio::awaitable<T>;

}  // namespace desktop
