// Runs end with the page that created them: when the window loads its page anew (a reload, a
// navigation, the web process ended), the old page's simulations and settles are destroyed as
// their destroy commands would destroy them, since that page can no longer send them. Runs of
// the new page stay; a creation that finishes after its page ended is destroyed as it registers.
// Engines are fakes.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "registry.hpp"
#include "support/fake_page.hpp"

namespace yarn_sim_plugin {
namespace {

using namespace fakes;
using nlohmann::json;

// Whether `holds` comes true within a hang limit; the destroys of a page that ended run on
// their own, with nobody answered when they are done.
bool eventually(const std::function<bool()>& holds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!holds()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool gone(FakePage& page, std::string_view command, std::uint32_t id) {
  return error_json(page.call(command, {{"id", id}})).find("There is no") != std::string::npos;
}

TEST(PageRuns, AnEndedPagesRunsAreDestroyedAndTheirPlacesFreed) {
  FakePage page;
  for (std::uint32_t id = 1; id <= kMostLiveSims; ++id)
    ASSERT_EQ(json_text(page.create_sim()).substr(0, 7), R"({"id":)" + std::to_string(id));
  for (std::uint32_t id = 1; id <= kMostLiveSettles; ++id)
    ASSERT_EQ(json_text(page.create_settle()).substr(0, 7), R"({"id":)" + std::to_string(id));

  page.load_anew();
  EXPECT_TRUE(eventually([&] {
    return page.sim->destroy_count() == static_cast<int>(kMostLiveSims) &&
           page.relax->destroy_count() == static_cast<int>(kMostLiveSettles);
  }));
  for (std::uint32_t id = 1; id <= kMostLiveSims; ++id) {
    EXPECT_TRUE(gone(page, "rest_lengths", id)) << id;
    EXPECT_TRUE(gone(page, "relax_positions", id)) << id;
  }
  // The new page has the whole bound to itself once the old workers have ended.
  EXPECT_TRUE(eventually([&] { return json_text(page.create_settle()).starts_with("{\"id\":9"); }));
  for (std::uint32_t id = 10; id < 9 + kMostLiveSettles; ++id)
    EXPECT_EQ(json_text(page.create_settle()).substr(0, 8), R"({"id":)" + std::to_string(id));
  EXPECT_TRUE(eventually([&] { return json_text(page.create_sim()).starts_with("{\"id\":9"); }));
}

TEST(PageRuns, TheNewPagesRunsStayAndADestroyedRunIsNotDestroyedTwice) {
  FakePage page;
  ASSERT_EQ(json_text(page.create_sim()).substr(0, 7), R"({"id":1)");
  ASSERT_EQ(json_text(page.create_settle()).substr(0, 7), R"({"id":1)");
  ASSERT_EQ(json_text(page.call("destroy", {{"id", 1}})), "null");
  page.load_anew();
  ASSERT_EQ(json_text(page.create_settle()).substr(0, 7), R"({"id":2)");
  EXPECT_TRUE(eventually([&] { return page.relax->destroy_count() == 1; }));
  EXPECT_TRUE(gone(page, "relax_positions", 1));
  EXPECT_TRUE(is_bytes(page.call("relax_step", {{"id", 2}, {"frames", 1}})));
  EXPECT_EQ(page.sim->destroy_count(), 1);

  // The new page ends in its turn: only its own settle goes with it.
  page.load_anew();
  EXPECT_TRUE(eventually([&] { return page.relax->destroy_count() == 2; }));
  EXPECT_TRUE(gone(page, "relax_positions", 2));
  EXPECT_EQ(page.sim->destroy_count(), 1);
}

// The page ends while its settle's device is being opened: the creation still answers (to
// nobody), and the settle is destroyed as it registers.
TEST(PageRuns, ACreationFinishingAfterItsPageEndedIsDestroyed) {
  FakePage page;
  page.relax->open_gate = std::make_shared<Signal>();
  auto creating = page.start_raw("relax_create", sample_net(), tier_header("default"));
  page.load_anew();
  page.relax->open_gate->set();
  EXPECT_EQ(json_text(creating.wait()).substr(0, 7), R"({"id":1)");
  EXPECT_TRUE(eventually([&] { return page.relax->destroy_count() == 1; }));
  EXPECT_TRUE(gone(page, "relax_positions", 1));
}

}  // namespace
}  // namespace yarn_sim_plugin
