#pragma once
// Internal: how the commands read their arguments and answer.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <desktop/app_handle.hpp>
#include <desktop/args.hpp>
#include <desktop/command_request.hpp>
#include <desktop/invocation.hpp>
#include <desktop/page_life.hpp>
#include <desktop/responder.hpp>
#include <desktop/runtime.hpp>
#include <desktop/task.hpp>
#include <nlohmann/json.hpp>

#include "wire_op.hpp"
#include "worker.hpp"
#include "yarn_sim/error.hpp"

namespace yarn_sim_plugin::commands {

// The `ops` argument read as a list of Op; a refused element refuses the whole list with the
// bridge's argument error naming `ops`, the command and the reader's message.
std::expected<std::vector<Op>, std::string> arg_ops(const desktop::CommandRequest& request);

// The bridge's argument error: a plain text, not a WireError.
void answer_arg_error(desktop::Responder& responder, std::string text);
// The WireError object of `error`.
void answer_error(desktop::Responder& responder, yarn_sim::SimError error);
// Raw bytes, or the WireError.
void answer(desktop::Responder& responder, std::expected<Bytes, yarn_sim::SimError> result);
// JSON null, or the WireError.
void answer(desktop::Responder& responder, std::expected<void, yarn_sim::SimError> result);

// The handle of the worker numbered by the id argument in the registry `Workers` (Sims,
// Relaxes); answers the refusal itself and returns null then.
template <class Workers>
std::shared_ptr<typename Workers::Handle> find_worker(
    desktop::Invocation& inv, const std::expected<std::uint32_t, std::string>& id) {
  if (!id) {
    answer_arg_error(inv.responder, id.error());
    return nullptr;
  }
  auto handle = inv.app.state<Workers>().get(*id);
  if (!handle) {
    answer_error(inv.responder, std::move(handle.error()));
    return nullptr;
  }
  return std::move(*handle);
}

// Finds the worker of `id`, sends it the message `make` builds and answers its reply of type T.
template <class Workers, class T, class Make>
desktop::Task<void> ask_worker(desktop::Invocation inv,
                               std::expected<std::uint32_t, std::string> id, Make make) {
  auto handle = find_worker<Workers>(inv, id);
  if (!handle) co_return;
  auto result = co_await Workers::Handle::template request<T>(std::move(handle), std::move(make));
  answer(inv.responder, std::move(result));
}

// Ends a worker taken out of its registry, as a destroy does: work in progress is asked to give
// up (it would only delay the destroy queued behind it), the worker destroys its engine and ends,
// and is joined; its place in the bound is given back after that. Command task.
template <class Workers>
desktop::Task<std::expected<void, yarn_sim::SimError>> end_worker(
    typename Workers::Removed removed) {
  using Message = typename Workers::Handle::Message;
  std::shared_ptr<typename Workers::Handle> handle = std::move(removed.handle);
  handle->request_stop();
  auto make = [](ReplyTo<void> to) { return Message{DestroyMsg{std::move(to)}}; };
  auto destroyed = co_await Workers::Handle::template request<void>(handle, std::move(make));
  if (!destroyed) co_return destroyed;
  co_return handle->join();
}

// The destroy command of either worker: the id is taken out of the registry first, then the
// worker is ended (end_worker).
template <class Workers>
desktop::Task<void> destroy_worker(desktop::Invocation inv) {
  const auto id = desktop::arg_u32(inv.request, "id");
  if (!id) co_return answer_arg_error(inv.responder, id.error());
  // The id is gone from here on, whatever follows.
  auto removed = inv.app.state<Workers>().remove(*id);
  if (!removed) co_return answer_error(inv.responder, std::move(removed.error()));
  // Answered once the worker has ended and its place is free again.
  auto ended = co_await end_worker<Workers>(std::move(*removed));
  answer(inv.responder, std::move(ended));
}

// The destroy of a worker whose page has ended; nobody waits for its answer. An id the page
// destroyed itself is gone already. Command task.
template <class Workers>
desktop::Task<void> destroy_left_worker(desktop::AppHandle app, std::uint32_t id) {
  auto removed = app.state<Workers>().remove(id);
  if (!removed) co_return;
  // A worker that stopped on a fault said so on standard error; there is no page to tell.
  (void)co_await end_worker<Workers>(std::move(*removed));
}

// Ties the worker registered as `id` in `Workers` to the page that created it: when that page
// ends (its window loads a page anew, or its web process ends), the worker is destroyed as its
// destroy command would, since that page can no longer send it. A caller without a page (no
// window) ties nothing. Command task.
template <class Workers>
void tie_to_page(const desktop::Invocation& inv, std::uint32_t id) {
  const std::shared_ptr<desktop::PageLife>& page = inv.request.caller.page;
  if (!page) return;
  // Weak: the watch is kept in the registry, which the application owns.
  std::weak_ptr<desktop::detail::AppCore> weak_app = inv.app.core();
  auto watch = page->on_end([weak_app, id] {
    auto core = weak_app.lock();
    if (!core) return;  // the application has ended, and its registries with it
    const desktop::AppHandle app(std::move(core));
    app.runtime().spawn(destroy_left_worker<Workers>(app, id));
  });
  inv.app.state<Workers>().tie(id, std::move(watch));
}

}  // namespace yarn_sim_plugin::commands
