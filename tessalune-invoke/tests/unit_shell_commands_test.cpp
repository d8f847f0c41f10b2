// The shell's commands through the built driver: the store under the driver's own XDG data
// folder, raw bodies with their headers, and the origin policy after the grants.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/invoke_process.hpp"

namespace tessalune_invoke {
namespace {

using nlohmann::json;
using testing::InvokeProcess;
using testing::refused;

json answered(std::string_view text) { return {{"ok", true}, {"kind", "json"}, {"text", text}}; }
json bytes(std::string_view b64) { return {{"ok", true}, {"kind", "bytes"}, {"b64", b64}}; }

json put(std::string_view store, std::string_view key, std::string_view b64) {
  return {
      {"cmd", "storage_put"}, {"body_b64", b64}, {"headers", {{"x-store", store}, {"x-key", key}}}};
}
json get(std::string_view store, std::string_view key) {
  return {{"cmd", "storage_get"}, {"args", {{"store", store}, {"key", key}}}};
}

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(DriverStorage, APutValueIsReadListedAndDeleted) {
  InvokeProcess driver;
  // The key travels percent-encoded in its header, as the page sends it.
  EXPECT_EQ(driver.ask(put("drafts", "a%20b", "aGk=")), answered("null"));
  EXPECT_EQ(driver.ask(get("drafts", "a b")), bytes("AWhp"));  // 0x01, then "hi"
  EXPECT_EQ(driver.ask(get("drafts", "missing")), bytes("AA=="));
  EXPECT_EQ(driver.ask({{"cmd", "storage_list"}, {"args", {{"store", "drafts"}}}}),
            answered(R"(["a b"])"));
  EXPECT_EQ(
      driver.ask({{"cmd", "storage_delete"}, {"args", {{"store", "drafts"}, {"key", "a b"}}}}),
      answered("null"));
  EXPECT_EQ(driver.ask(get("drafts", "a b")), bytes("AA=="));
  EXPECT_EQ(
      driver.ask(
          {{"cmd", "storage_put"}, {"body_b64", "aGk="}, {"headers", {{"x-store", "drafts"}}}}),
      refused("the request has no x-key header"));
  EXPECT_EQ(driver.finish(), 0);
}

TEST(DriverStorage, SettingsWrittenAreReadBackAndLandInTheXdgDataFolder) {
  InvokeProcess driver;
  const json changes =
      json::array({{{"key", "theme"}, {"value", "dark"}}, json::array({"units", "cm"})});
  EXPECT_EQ(driver.ask({{"cmd", "storage_settings_write"}, {"args", {{"changes", changes}}}}),
            answered("null"));
  EXPECT_EQ(driver.ask({{"cmd", "storage_settings_read"}}),
            answered(R"({"theme":"dark","units":"cm"})"));
  EXPECT_EQ(driver.finish(), 0);
  const json on_disk = json::parse(
      file_text(driver.data_home() / "co.quorvane.tessalune" / "settings.json"), nullptr, false);
  EXPECT_EQ(on_disk, (json{{"theme", "dark"}, {"units", "cm"}}));
}

TEST(DriverStorage, OnlyTheAppsOwnOriginIsAnswered) {
  InvokeProcess driver;
  struct Case {
    const char* origin;
    json answer;
  };
  const Case cases[] = {
      {"http://localhost:8080/index.html", bytes("AA==")},
      {"http://LOCALHOST:8080/a/b?q=1#f", bytes("AA==")},
      {"http://localhost:9999/index.html",
       refused("Refused: the page at http://localhost:9999 is not this app's page.")},
      {"http://localhost/",
       refused("Refused: the page at http://localhost is not this app's page.")},
      // The grants refuse first, before the shell sees the command.
      {"https://localhost:8080/", refused("Command storage_get not allowed by ACL")},
      {"https://evil.example/", refused("Command storage_get not allowed by ACL")},
  };
  for (const auto& c : cases) {
    json line = get("drafts", "k");
    line["origin"] = c.origin;
    EXPECT_EQ(driver.ask(line), c.answer) << c.origin;
  }
  json refused_put = put("drafts", "k", "aGk=");
  refused_put["origin"] = "http://localhost:9999/";
  EXPECT_EQ(driver.ask(refused_put),
            refused("Refused: the page at http://localhost:9999 is not this app's page."));
  EXPECT_EQ(driver.ask(get("drafts", "k")), bytes("AA=="));  // the refused put wrote nothing
  EXPECT_EQ(driver.finish(), 0);
}

TEST(DriverShellCommands, TheOtherShellCommandsAnswerWithoutAWindow) {
  InvokeProcess driver;
  EXPECT_EQ(driver.ask({{"cmd", "get_pending_files"}}), answered("[]"));
  EXPECT_EQ(driver.ask({{"cmd", "open_external_url"}, {"args", {{"url", "file:///etc/passwd"}}}}),
            refused("Only http/https URLs allowed"));
  // The feed is on a closed loopback port here: the check fails locally and answers null.
  EXPECT_EQ(driver.ask({{"cmd", "update_check"}}), answered("null"));
  const json status = driver.ask({{"cmd", "update_status"}});
  EXPECT_EQ(status.value("ok", false), true) << status;
  // Nothing was downloaded, so there is nothing to install.
  EXPECT_EQ(driver.ask({{"cmd", "update_now"}}).value("ok", true), false);
  EXPECT_EQ(driver.finish(), 0);
}

}  // namespace
}  // namespace tessalune_invoke
