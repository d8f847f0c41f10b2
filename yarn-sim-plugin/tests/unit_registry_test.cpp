// The registries' bound on live workers: places kept for creations count with the registered
// workers, a failed creation gives its place back, a destroy makes room once its worker has
// ended, and a creation past the bound is refused with a sentence naming the bound.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "registry.hpp"
#include "support/fake_page.hpp"
#include "wire_error.hpp"

namespace yarn_sim_plugin {
namespace {

using namespace fakes;
using nlohmann::json;

// A handle as the registry sees one.
struct StubHandle {
  void request_stop() { ++stops; }
  int stops = 0;
};

constexpr RegistryTexts kTwoAtOnce{"There is no stub numbered {}.",
                                   "There are already {} stubs, the most at once.",
                                   "All {} stub numbers are given.", 2};

class TwoStubs final : public Registry<StubHandle> {
 public:
  TwoStubs() : Registry(kTwoAtOnce) {}
  using Registry::set_last_id;
};

std::string refusal_of(const yarn_sim::SimError& error) {
  return WireError::from(error).to_json().dump();
}

const std::string kStubsFull =
    R"({"message":"There are already 2 stubs, the most at once.","simAction":"report",)"
    R"("simLabel":"App"})";

TEST(RegistryBound, PlacesBeingCreatedCountWithTheRegisteredWorkers) {
  TwoStubs stubs;
  auto first = stubs.keep_place();
  ASSERT_TRUE(first);
  {
    auto second = stubs.keep_place();
    ASSERT_TRUE(second);
    const auto third = stubs.keep_place();
    ASSERT_FALSE(third);
    EXPECT_EQ(refusal_of(third.error()), kStubsFull);
  }  // the second creation failed: its place is free again
  EXPECT_TRUE(stubs.keep_place());
  const std::uint32_t id = stubs.insert(std::move(*first), std::make_shared<StubHandle>());
  EXPECT_EQ(id, 1u);
  auto second = stubs.keep_place();
  ASSERT_TRUE(second);
  EXPECT_FALSE(stubs.keep_place());
  // Destroying the registered one makes room.
  ASSERT_TRUE(stubs.remove(id));
  EXPECT_TRUE(stubs.keep_place());
}

// A destroy takes the id out at once, but the worker keeps its device until it has ended: the
// place counts until whoever ends it lets go.
TEST(RegistryBound, ARemovedWorkerCountsUntilItsRemovalIsDropped) {
  TwoStubs stubs;
  const auto one = stubs.insert(*stubs.keep_place(), std::make_shared<StubHandle>());
  stubs.insert(*stubs.keep_place(), std::make_shared<StubHandle>());
  {
    auto removed = stubs.remove(one);
    ASSERT_TRUE(removed);
    EXPECT_FALSE(stubs.get(one));
    EXPECT_FALSE(stubs.remove(one));
    const auto refused = stubs.keep_place();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refusal_of(refused.error()), kStubsFull);
  }  // the worker has ended
  EXPECT_TRUE(stubs.keep_place());
}

TEST(RegistryBound, StoppingLiveWorkKeepsTheirIdsAndShuttingDownFreesTheirPlaces) {
  TwoStubs stubs;
  const auto one = std::make_shared<StubHandle>();
  const auto two = std::make_shared<StubHandle>();
  stubs.insert(*stubs.keep_place(), one);
  stubs.insert(*stubs.keep_place(), two);
  EXPECT_FALSE(stubs.keep_place());
  stubs.stop_all();
  EXPECT_EQ(one->stops, 1);
  EXPECT_EQ(two->stops, 1);
  EXPECT_TRUE(stubs.get(1));
  EXPECT_FALSE(stubs.keep_place());
  stubs.shutdown();
  EXPECT_FALSE(stubs.get(2));
  EXPECT_TRUE(stubs.keep_place());
}

// Ids are never given twice: near the last id a creation is refused once every id left may go
// to a place already kept, and after the last one every creation is; the live runs stay.
TEST(RegistryIds, CreationsPastTheLastIdAreRefusedAndNoLiveRunIsReplaced) {
  TwoStubs stubs;
  const auto first = std::make_shared<StubHandle>();
  ASSERT_EQ(stubs.insert(*stubs.keep_place(), first), 1u);
  stubs.set_last_id(kLastRunId - 1);
  auto last = stubs.keep_place();
  ASSERT_TRUE(last);
  const auto beyond = stubs.keep_place();  // the one id left is the kept place's
  ASSERT_FALSE(beyond);
  EXPECT_EQ(refusal_of(beyond.error()),
            R"({"message":"All 4294967295 stub numbers are given.","simAction":"report",)"
            R"("simLabel":"App"})");
  EXPECT_EQ(stubs.insert(std::move(*last), std::make_shared<StubHandle>()), kLastRunId);
  ASSERT_TRUE(stubs.remove(kLastRunId));
  EXPECT_FALSE(stubs.keep_place()) << "the last id is given: no place, though there is room";
  // A wrap would have given 0, then 1 again: the run numbered 1 is still the first.
  EXPECT_EQ(stubs.get(1).value(), first);
}

// Through the page: eight of each kind live at once; the ninth is refused, uses no id and
// leaves the others working; a destroy makes room, and a creation that fails gives its
// place back.
TEST(RegistryBound, APageCreatingPastTheBoundIsToldWhatToDo) {
  FakePage page;
  for (std::uint32_t id = 1; id <= kMostLiveSims; ++id) {
    ASSERT_EQ(json_text(page.create_sim()).substr(0, 7), R"({"id":)" + std::to_string(id)) << id;
  }
  for (std::uint32_t id = 1; id <= kMostLiveSettles; ++id) {
    ASSERT_EQ(json_text(page.create_settle()).substr(0, 7), R"({"id":)" + std::to_string(id)) << id;
  }
  EXPECT_EQ(
      error_json(page.create_sim()),
      R"({"message":"There are already 8 live simulations, the most at once; destroy one before )"
      R"(creating another.","simAction":"report","simLabel":"App"})");
  EXPECT_EQ(error_json(page.create_settle()),
            R"({"message":"There are already 8 live settles, the most at once; destroy one before )"
            R"(starting another.","simAction":"report","simLabel":"App"})");
  // A request that is wrong in itself is told so first.
  EXPECT_EQ(error_json(page.call("create", {{"init", 0}, {"tier", "Mid"}})),
            app_error_json(R"(The memory tier is "Mid"; it must be "default" or "mid".)"));
  EXPECT_EQ(bytes_of(page.call("step", {{"id", 8}, {"chunk", 1}})).size(), 176u);

  EXPECT_EQ(json_text(page.call("destroy", {{"id", 3}})), "null");
  page.sim->open_error = yarn_sim::SimError::tier_differs("default", "mid");
  EXPECT_NE(error_json(page.create_sim()).find("tier_differs"), std::string::npos);
  page.sim->open_error.reset();
  EXPECT_EQ(json_text(page.create_sim()).substr(0, 7), R"({"id":9)");
  EXPECT_EQ(json_text(page.call("relax_destroy", {{"id", 8}})), "null");
  EXPECT_EQ(json_text(page.create_settle()).substr(0, 7), R"({"id":9)");
}

// A creation from the page while a destroy is still ending its worker would open a ninth device:
// the settle being destroyed counts until its worker has ended, and the destroy is answered
// only then.
TEST(RegistryBound, ASettleBeingDestroyedCountsUntilItsWorkerHasEnded) {
  FakePage page;
  for (std::uint32_t id = 1; id <= kMostLiveSettles; ++id)
    ASSERT_EQ(json_text(page.create_settle()).substr(0, 7), R"({"id":)" + std::to_string(id));
  page.relax->destroy_gate = std::make_shared<Signal>();
  auto destroying = page.start("relax_destroy", {{"id", 1}});
  page.relax->destroy_entered.wait();

  EXPECT_EQ(error_json(page.call("relax_positions", {{"id", 1}})),
            app_error_json("There is no settle numbered 1."));
  EXPECT_EQ(error_json(page.create_settle()),
            R"({"message":"There are already 8 live settles, the most at once; destroy one before )"
            R"(starting another.","simAction":"report","simLabel":"App"})");
  EXPECT_EQ(destroying.box->count(), 0);

  page.relax->destroy_gate->set();
  EXPECT_EQ(json_text(destroying.wait()), "null");
  EXPECT_EQ(json_text(page.create_settle()).substr(0, 7), R"({"id":9)");
}

}  // namespace
}  // namespace yarn_sim_plugin
