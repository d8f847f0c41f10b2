// The seven storage commands: parameters, arguments, origin, then one Store operation on the
// pool for blocking work.

#include <array>

#include "app/shell_command_names.hpp"
#include "storage_commands/frame.hpp"
#include "storage_commands/storage_commands.hpp"

namespace shell::storage_commands {
namespace {

// Pairs a command's name with the coroutine that serves it.
struct Entry {
  std::string_view name;
  Body body;
};

// Searched front to back by find, so with two equal names only the first would ever be reached.
constexpr std::array<Entry, 7> kCommands{{
    {app::shell_command_names::kStorageSettingsRead, storage_settings_read},
    {app::shell_command_names::kStorageSettingsWrite, storage_settings_write},
    {app::shell_command_names::kStorageGet, storage_get},
    {app::shell_command_names::kStoragePut, storage_put},
    {app::shell_command_names::kStorageDelete, storage_delete},
    {app::shell_command_names::kStorageList, storage_list},
    {app::shell_command_names::kStorageClear, storage_clear},
}};

// The reply of storage_get: 0x00 alone for a missing key, else 0x01 and the value.
std::vector<std::uint8_t> found_reply(const std::optional<std::vector<std::uint8_t>>& value) {
  // Example: a value {0x61, 0x62} answers {0x01, 0x61, 0x62}. A stored empty value answers {0x01}
  // alone, which keeps it distinct from a missing key's {0x00}.
  if (!value) return {0x00};
  std::vector<std::uint8_t> reply;
  reply.reserve(value->size() + 1);
  reply.push_back(0x01);
  reply.insert(reply.end(), value->begin(), value->end());
  return reply;
}

}  // namespace

// Returns nullptr for a name not in the table; handle turns that into false.
Body find(std::string_view command) {
  for (const auto& entry : kCommands)
    if (entry.name == command) return entry.body;
  return nullptr;
}

// True means the command was claimed. Its body runs later as a task on the runtime. The invocation
// is moved into it, so it must not be used here afterwards.
bool handle(desktop::Invocation& invocation) {
  const Body body = find(invocation.command());
  if (body == nullptr) return false;
  // Refused after shutdown: the dropped task's responder answers that nothing answered.
  invocation.app.runtime().spawn(body(std::move(invocation)));
  return true;
}

desktop::Task<void> storage_settings_read(desktop::Invocation inv) {
  // With no names, enter only checks both states and the caller's origin. It has already answered
  // any refusal, so the task just returns.
  auto entered = enter(inv, {});
  if (!entered) co_return;
  auto read = [storage = std::move(entered->storage)] { return storage.read_settings(); };
  // The read runs on the pool for blocking work; the task resumes with its result.
  auto settings = co_await blocking(inv.app.runtime(), std::move(read));
  if (!settings) co_return answer_error(inv.responder, std::move(settings.error()));
  answer_json(inv.responder, nlohmann::json(*settings));
}

desktop::Task<void> storage_settings_write(desktop::Invocation inv) {
  // enter is not used here because the changes must be read from the request first. The order is
  // state, then changes, then origin.
  auto frame = parameters(inv);
  if (!frame) co_return answer_error(inv.responder, std::move(frame.error()));
  auto changes = read_changes(inv.request);
  if (!changes) co_return answer_error(inv.responder, std::move(changes.error()));
  if (auto allowed = frame->origin->require(inv.request.caller); !allowed)
    co_return answer_error(inv.responder, std::move(allowed.error()));
  auto write = [storage = frame->storage, changes = std::move(*changes)] {
    return storage.write_settings(changes);
  };
  answer_null(inv.responder, co_await blocking(inv.app.runtime(), std::move(write)));
}

desktop::Task<void> storage_get(desktop::Invocation inv) {
  // The names give the order of the arguments: args[0] is the store and args[1] the key.
  auto entered = enter(inv, {"store", "key"});
  if (!entered) co_return;
  auto get = [storage = std::move(entered->storage), args = std::move(entered->args)] {
    return storage.get(args[0], args[1]);
  };
  auto value = co_await blocking(inv.app.runtime(), std::move(get));
  if (!value) co_return answer_error(inv.responder, std::move(value.error()));
  inv.responder.answer_bytes(found_reply(*value));
}

desktop::Task<void> storage_put(desktop::Invocation inv) {
  // Checks state and origin before any header is read. The store and key then come from the
  // x-store and x-key headers, not from named arguments.
  auto entered = enter(inv, {});
  if (!entered) co_return;
  auto store = header(inv.request, "x-store");
  if (!store) co_return answer_error(inv.responder, std::move(store.error()));
  auto key = header(inv.request, "x-key");
  if (!key) co_return answer_error(inv.responder, std::move(key.error()));
  desktop::RawBody* raw = std::get_if<desktop::RawBody>(&inv.request.body);
  // A body of any other kind than raw is refused without touching the store.
  if (raw == nullptr)
    co_return answer_error(inv.responder, "storage_put takes the value as a raw body");
  // The request is this task's own: its bytes move into the operation uncopied.
  auto put = [storage = std::move(entered->storage), store = std::move(*store),
              key = std::move(*key),
              value = std::move(raw->bytes)] { return storage.put(store, key, value); };
  // Answers the JSON text null on success, or the operation's error text.
  answer_null(inv.responder, co_await blocking(inv.app.runtime(), std::move(put)));
}

desktop::Task<void> storage_delete(desktop::Invocation inv) {
  auto entered = enter(inv, {"store", "key"});
  if (!entered) co_return;
  auto remove = [storage = std::move(entered->storage), args = std::move(entered->args)] {
    return storage.remove(args[0], args[1]);
  };
  answer_null(inv.responder, co_await blocking(inv.app.runtime(), std::move(remove)));
}

desktop::Task<void> storage_list(desktop::Invocation inv) {
  auto entered = enter(inv, {"store"});
  if (!entered) co_return;
  auto list = [storage = std::move(entered->storage), args = std::move(entered->args)] {
    return storage.list(args[0]);
  };
  // A failed listing is answered as an error; otherwise the keys go back as JSON.
  auto keys = co_await blocking(inv.app.runtime(), std::move(list));
  if (!keys) co_return answer_error(inv.responder, std::move(keys.error()));
  answer_json(inv.responder, nlohmann::json(*keys));
}

desktop::Task<void> storage_clear(desktop::Invocation inv) {
  auto entered = enter(inv, {"store"});
  if (!entered) co_return;
  auto clear = [storage = std::move(entered->storage), args = std::move(entered->args)] {
    return storage.clear(args[0]);
  };
  answer_null(inv.responder, co_await blocking(inv.app.runtime(), std::move(clear)));
}

}  // namespace shell::storage_commands
