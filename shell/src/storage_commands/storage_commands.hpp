#pragma once
// The page's storage commands: the key-value stores and the settings map of the shared Store,
// for the app's own page only. Each runs as a task on the asynchronous runtime and hands its disk
// work to the pool for blocking work; values travel as raw bytes both ways.
//
// Each body answers its invocation exactly once, in this order of checks: the framework's
// parameters (managed `OwnOrigin` and `Store`) and the JSON arguments (the bridge's argument
// error), OwnOrigin::require, the headers and then the body kind (storage_put), then the Store.

#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <desktop/command_request.hpp>
#include <desktop/invocation.hpp>
#include <desktop/runtime.hpp>
#include <desktop/task.hpp>

#include "shell/store/settings.hpp"

namespace shell::storage_commands {

// One command from decoding its parameters to its answer.
using Body = desktop::Task<void> (*)(desktop::Invocation invocation);

// The body of the storage command with this name (byte for byte), or nullptr. Any thread.
Body find(std::string_view command);

// Starts the invocation's storage command as a detached task on the runtime and answers true;
// false, with the invocation untouched, for any other command. Delivering thread.
bool handle(desktop::Invocation& invocation);

// Reply: JSON object of every setting, names in ascending byte order.
desktop::Task<void> storage_settings_read(desktop::Invocation invocation);
// "changes": JSON array of changes (see read_changes), applied as one unit. Reply: null.
desktop::Task<void> storage_settings_write(desktop::Invocation invocation);
// "store", "key". Reply: raw bytes, 0x00 for a missing key, else 0x01 and the value.
desktop::Task<void> storage_get(desktop::Invocation invocation);
// Raw body (the value); headers "x-store" and "x-key", percent-encoded. Reply: null.
desktop::Task<void> storage_put(desktop::Invocation invocation);
// "store", "key". Reply: null, also for a missing key.
desktop::Task<void> storage_delete(desktop::Invocation invocation);
// "store". Reply: JSON array of the keys, ascending.
desktop::Task<void> storage_list(desktop::Invocation invocation);
// "store". Reply: null.
desktop::Task<void> storage_clear(desktop::Invocation invocation);

// The decoded text of the request's first header of this name (any letter case). Errors: "the
// request has no {} header", "the {} header is not ASCII" (a byte other than tab and 0x20 to
// 0x7E) and those of percent_decode. Any thread.
std::expected<std::string, std::string> header(const desktop::CommandRequest& request,
                                               std::string_view name);

// The "changes" argument: an array whose elements are {"key": text, "value": text | null |
// absent} or [key, text | null]. Error: the bridge's argument error naming "changes" and the
// first refused element. Any thread.
std::expected<std::vector<SettingsChange>, std::string> read_changes(
    const desktop::CommandRequest& request);

// Runs `operation` (which owns what it uses and returns std::expected<T, std::string>) on the
// runtime's pool for blocking work and gives its result unchanged, or "the storage task failed:
// {}" when the pool task failed or was cancelled. The operation always runs to its end once
// started. Await from a runtime task; pass a named closure (see desktop/task.hpp).
template <class F>
desktop::Task<std::invoke_result_t<F&>> blocking(desktop::Runtime& runtime, F operation) {
  using Result = std::invoke_result_t<F&>;
  auto ran = co_await runtime.run_blocking(std::move(operation));
  if (!ran) co_return Result(std::unexpect, "the storage task failed: " + ran.error());
  co_return std::move(*ran);
}

}  // namespace shell::storage_commands
