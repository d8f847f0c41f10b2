// Every command gets exactly one answer: answered, dropped, moved or with the bridge gone.

#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

#include "base/fault.hpp"
#include "desktop/responder.hpp"
#include "support/recording.hpp"

// While set, every allocation on this thread fails, as it would with memory exhausted.
thread_local bool allocations_fail = false;

// GCC takes a replaced operator new that calls malloc for a mismatch with the delete that frees.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  // While the flag is set, the allocation fails before malloc is reached, so any allocation inside
  // the code under test throws.
  if (allocations_fail) throw std::bad_alloc();
  // malloc(0) may return null; asking for one byte keeps a zero-size new from throwing.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Both delete forms free with std::free, to match the malloc in the replaced new.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace desktop {
namespace {

using testing::Answer;
using testing::error_text;
using testing::RecordingReplySink;

// A Responder destroyed without an answer sends exactly one reply: an error carrying
// kUnansweredText.
TEST(Responder, DroppedUnansweredAnswersAnError) {
  auto sink = std::make_shared<RecordingReplySink>();
  { Responder responder(sink); }
  const auto replies = sink->replies();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(error_text(replies[0]), kUnansweredText);
}

// Each Answer pairs a responder with its own sink. JSON text passes through byte for byte, spacing
// kept. A json value is serialized, here with "a" before "b" although it was built the other way
// round.
TEST(Responder, AnswersReachTheSinkUnchanged) {
  Answer text, value, bytes, error;
  text.responder.answer_json_text("{ \"kept\" : 1 }");
  value.responder.answer_json(nlohmann::json{{"b", 1}, {"a", "x"}});
  bytes.responder.answer_bytes({0, 255});
  error.responder.answer_error(nlohmann::json{{"message", "m"}});

  EXPECT_EQ(testing::json_text(text.sink->wait_first()), "{ \"kept\" : 1 }");
  EXPECT_EQ(testing::json_text(value.sink->wait_first()), R"({"a":"x","b":1})");
  EXPECT_EQ(std::get<Reply::Bytes>(bytes.sink->wait_first().body).data,
            (std::vector<std::uint8_t>{0, 255}));
  EXPECT_EQ(std::get<Reply::Error>(error.sink->wait_first().body).value,
            (nlohmann::json{{"message", "m"}}));
}

TEST(Responder, OnlyTheFirstAnswerCounts) {
  auto sink = std::make_shared<RecordingReplySink>();
  {
    Responder responder(sink);
    responder.answer_json_text("1");
    EXPECT_FALSE(responder.pending());
    // A second answer is a Fault and never reaches the sink: only "1" is recorded.
    EXPECT_THROW(responder.answer_json_text("2"), base::Fault);
  }
  const auto replies = sink->replies();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(testing::json_text(replies[0]), "1");
}

// Moving transfers the duty to answer. The moved-from responder is no longer pending and faults if
// it answers, so the sink sees one reply, the one from `second`.
TEST(Responder, MovingKeepsOneAnswer) {
  auto sink = std::make_shared<RecordingReplySink>();
  {
    Responder first(sink);
    Responder second(std::move(first));
    EXPECT_FALSE(first.pending());
    EXPECT_THROW(first.answer_json_text("1"), base::Fault);
    second.answer_json_text("2");
  }
  ASSERT_EQ(sink->replies().size(), 1u);
  EXPECT_EQ(testing::json_text(sink->replies()[0]), "2");
}

// Assigning over a pending responder first answers the old sink with the unanswered error, then
// takes over the new one. Each sink ends with exactly one reply.
TEST(Responder, AssigningOverAPendingResponderAnswersIt) {
  auto overwritten = std::make_shared<RecordingReplySink>();
  auto kept = std::make_shared<RecordingReplySink>();
  {
    Responder target(overwritten);
    target = Responder(kept);
    target.answer_json_text("null");
  }
  ASSERT_EQ(overwritten->replies().size(), 1u);
  EXPECT_EQ(error_text(overwritten->replies()[0]), kUnansweredText);
  ASSERT_EQ(kept->replies().size(), 1u);
}

TEST(Responder, AssignmentThatCannotAnswerThrowsAndKeepsBoth) {
  auto overwritten = std::make_shared<RecordingReplySink>();
  auto kept = std::make_shared<RecordingReplySink>();
  {
    Responder target(overwritten);
    Responder source(kept);
    // With every allocation failing, the move assignment throws bad_alloc before either side
    // changes. The target still owes `overwritten`, the source still owes `kept`, and nothing has
    // been sent yet.
    allocations_fail = true;
    EXPECT_THROW(target = std::move(source), std::bad_alloc);
    allocations_fail = false;
    EXPECT_TRUE(target.pending());
    EXPECT_TRUE(source.pending());
    EXPECT_TRUE(overwritten->replies().empty());
  }
  // Each still gets exactly one answer, when its responder is dropped.
  ASSERT_EQ(overwritten->replies().size(), 1u);
  EXPECT_EQ(error_text(overwritten->replies()[0]), kUnansweredText);
  ASSERT_EQ(kept->replies().size(), 1u);
  EXPECT_EQ(error_text(kept->replies()[0]), kUnansweredText);
}

// After the test drops its own shared_ptr, answering still clears pending and nothing fails.
TEST(Responder, AnsweringAfterTheBridgeIsGoneDoesNothing) {
  auto sink = std::make_shared<RecordingReplySink>();
  Responder answered(sink);
  Responder dropped(sink);
  sink.reset();
  answered.answer_json_text("null");
  EXPECT_FALSE(answered.pending());
  // `dropped` goes out of scope unanswered with no sink to reach: also harmless.
}

}  // namespace
}  // namespace desktop
