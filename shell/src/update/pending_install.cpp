/*
 * Turns a PendingInstall into one compact JSON object and back, and writes it durably under a
 * fixed name in the app data folder. encode writes the keys in the order of kFields, and
 * read_pending_install takes the values by their index in kFields, so the struct, the field table
 * and both functions must change together.
 */
#include "update/pending_install.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "base/fault.hpp"
#include "base/json_text.hpp"
#include "files.hpp"
#include "shell/update/settings.hpp"

namespace shell::update {
namespace {

constexpr std::string_view kFileName = "pending-install.json";
// The order here fixes the indexes used when reading: 0 from, 1 to, 2 via, 3 at_ms. Each type must
// match the std::get below.
constexpr std::array<JsonField, 4> kFields{{
    {"from", JsonFieldType::string},
    {"to", JsonFieldType::string},
    {"via", JsonFieldType::string},
    {"at_ms", JsonFieldType::u64},
}};

}  // namespace

std::string encode(const PendingInstall& record) {
  const nlohmann::ordered_json value{
      {"from", record.from}, {"to", record.to}, {"via", record.via}, {"at_ms", record.at_ms}};
  return base::compact_json(value);
}

std::expected<PendingInstall, JsonReadError> read_pending_install(std::string_view bytes) {
  auto values = read_json_record(bytes, "PendingInstall", kFields);
  if (!values) return std::unexpected(values.error());
  auto& v = *values;
  return PendingInstall{std::get<std::string>(std::move(v[0])),
                        std::get<std::string>(std::move(v[1])),
                        std::get<std::string>(std::move(v[2])), std::get<std::uint64_t>(v[3])};
}

std::filesystem::path pending_install_path(const desktop::AppHandle& app) {
  return data_dir(app) / kFileName;
}

std::expected<void, std::string> write_pending_install(const std::filesystem::path& path,
                                                       const PendingInstall& record,
                                                       FileSystem& file_system) {
  return files::write_durable(path, encode(record), file_system);
}

std::uint64_t wall_clock_ms(std::chrono::system_clock::time_point now) {
  const auto since = now.time_since_epoch();
  // A time before the epoch would wrap to a huge unsigned value in the cast below, so it stops
  // with a fault instead.
  if (since < std::chrono::nanoseconds::zero()) base::fault("the clock is after 1970");
  // duration_cast truncates toward zero: 1,999,999 ns since the epoch becomes 1 ms.
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace shell::update
