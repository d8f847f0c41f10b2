// The Status JSON and update::set: stored, renamed and sent as the event "update".

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/fault.hpp"
#include "support/update_app.hpp"
#include "update/update.hpp"

namespace shell::update {
namespace {

using testing::UpdateApp;

// Each row pairs a status with the exact JSON text it must produce, including key order.
struct JsonCase {
  Status status;
  const char* json;
};

TEST(StatusJson, StateFirstThenTheFieldsInTheirOrder) {
  const JsonCase cases[] = {
      {Status{Status::Idle{}}, R"({"state":"idle"})"},
      {Status{Status::NotInThisBuild{}}, R"({"state":"not-in-this-build"})"},
      {Status{Status::Checking{}}, R"({"state":"checking"})"},
      {Status{Status::UpToDate{}}, R"({"state":"up-to-date"})"},
      {Status{Status::Downloading{"1.3.0", 0, 0}},
       R"({"state":"downloading","version":"1.3.0","received":0,"total":0})"},
      {Status{Status::Downloading{"2.0.0-beta.1", 18446744073709551615u, 7}},
       R"({"state":"downloading","version":"2.0.0-beta.1","received":18446744073709551615,"total":7})"},
      {Status{Status::Ready{"1.3.0"}}, R"({"state":"ready","version":"1.3.0"})"},
      {Status{Status::Installing{"1.3.0"}}, R"({"state":"installing","version":"1.3.0"})"},
      {Status{Status::Installed{"1.3.0"}}, R"({"state":"installed","version":"1.3.0"})"},
      {Status{Status::Failed{"say \"no\"\\\n\x01 \xc3\xa9"}},
       R"({"state":"failed","detail":"say \"no\"\\\n\u0001 é"})"},
      {Status{Status::Failed{"bad \xff byte"}},
       "{\"state\":\"failed\",\"detail\":\"bad \xef\xbf\xbd byte\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_json(c.status), c.json);
}

// The status reads idle before any set. Two identical sets give two events, so set does not skip
// unchanged values.
TEST(UpdateSet, StartsIdleAndEverySetIsStoredAndSent) {
  UpdateApp app(testing::UpdateAppOptions::without_reports());
  EXPECT_EQ(to_json(status(app.handle())), R"({"state":"idle"})");
  set(app.handle(), Status{Status::Ready{"1.3.0"}});
  set(app.handle(), Status{Status::Ready{"1.3.0"}});  // unchanged values are sent again
  EXPECT_EQ(to_json(status(app.handle())), R"({"state":"ready","version":"1.3.0"})");
  const auto events = app.sink().events();
  ASSERT_EQ(events.size(), 2u);
  for (const auto& event : events) {
    EXPECT_EQ(event.name, "update");
    EXPECT_EQ(event.payload, nlohmann::json::parse(R"({"state":"ready","version":"1.3.0"})"));
  }
}

// The sink fails every emit. set reports the failure on stderr only and still stores the new
// value.
TEST(UpdateSet, AFailedEmitKeepsTheNewValue) {
  UpdateApp app(testing::UpdateAppOptions::without_reports());
  app.sink().fail_with("no page");
  ::testing::internal::CaptureStderr();
  set(app.handle(), Status{Status::Failed{"the download failed"}});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "update: emitting the status failed: no page\n");
  EXPECT_EQ(to_json(status(app.handle())), R"({"state":"failed","detail":"the download failed"})");
}

// A fault raised while the guard is held poisons the lock. Each later lock() then throws a Fault
// carrying the message given at construction.
TEST(UpdateSet, APoisonedLockStopsWithItsMessage) {
  Locked<int> value("update status lock poisoned", 1);
  EXPECT_THROW(
      {
        auto held = value.lock();
        base::fault("failed while holding");
      },
      base::Fault);
  EXPECT_THAT([&] { (void)value.lock(); },
              ::testing::ThrowsMessage<base::Fault>("update status lock poisoned"));
}

}  // namespace
}  // namespace shell::update
