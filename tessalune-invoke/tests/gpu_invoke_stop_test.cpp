// The built driver on lavapipe with work that would take days (a chunk of 2^32 - 1 steps under
// as many total steps, a batch of 2^32 - 1 frames of a net millions of frames from rest): a
// destroy stops it and is answered however the lines arrived (sent into a running step, in the
// same write as a step still waiting, behind thousands of lines held by the step, behind more
// lines than the driver holds), the lines after it are answered in order, and the end of the
// input ends the driver, also where the work would only start after it, with the bound full, and
// with creations still waiting (answered as not run). A read of the input that fails ends the
// driver, and so does a write of an answer that fails, whatever SIGPIPE's setting. And creations
// past the plug-in's bound are refused with a sentence that says what to do.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/base64.hpp"
#include "base/le.hpp"
#include "support/invoke_process.hpp"
#include "support/plugin_lines.hpp"
#include "yarn_sim_plugin/wire_le.hpp"

namespace tessalune_invoke {
namespace {

using nlohmann::json;
using testing::Bytes;
using testing::InvokeOptions;
using testing::InvokeProcess;
using testing::refused;
using namespace std::chrono_literals;

constexpr std::uint32_t kEndless = UINT32_MAX;
const json kNull = {{"ok", true}, {"kind", "json"}, {"text", "null"}};
const json kDefault = {{"ok", true}, {"kind", "json"}, {"text", "\"default\""}};
// Long enough for any answer on a loaded machine; a driver that never answers fails here
// rather than at the test runner's timeout.
constexpr auto kPatience = 60s;
// Time for a step sent on its own to reach its worker before the destroy follows.
constexpr auto kStepUnderWay = 1s;

using testing::bytes_of;
const auto command = testing::plugin_command;

json answer(InvokeProcess& driver) {
  auto line = driver.read(kPatience);
  EXPECT_TRUE(line.has_value()) << "no answer within a minute";
  return line.value_or(json());
}

// A simulation whose total steps are as many as a chunk can ask for.
void create_endless_sim(InvokeProcess& driver) {
  const json created =
      driver.ask(command("create", {{"init", testing::two_yarns_init()}, {"tier", "default"}}));
  ASSERT_EQ(json::parse(created.value("text", "{}")).value("id", 0u), 1u) << created;
  const json ops = json::array({json::array({"setTotalSteps", kEndless})});
  ASSERT_EQ(driver.ask(command("apply", {{"id", 1}, {"ops", ops}})), kNull);
}

// Three nodes a thousand rest lengths apart, moved a quarter of their thickness a sweep at most:
// millions of frames from rest, with a frame cap and tolerance that let them take all of those.
json far_from_rest_settle() {
  Bytes bytes = testing::three_node_net(kEndless);
  const auto out = std::as_writable_bytes(std::span(bytes));
  base::le::put_f32(out, 41 + 4 * 9, 1e-6f);    // thickness_ref
  base::le::put_f32(out, 41 + 4 * 14, 1e-30f);  // tolerance
  base::le::put_u32(out, 101, 1024);            // sweeps a frame
  for (std::size_t i = 0; i < 3; ++i) {
    base::le::put_f32(out, 109 + 12 * i, 1000.0f * static_cast<float>(i));  // x
    base::le::put_f32(out, 157 + 4 * i, 1e-6f);                             // thickness
  }
  return {{"cmd", "plugin:yarn-sim|relax_create"},
          {"body_b64", base::encode_base64(bytes)},
          {"headers", {{"tier", "default"}}}};
}

void expect_cut_short(const json& step) {
  const Bytes frame = bytes_of(step);
  ASSERT_GE(frame.size(), 80u) << step;
  EXPECT_EQ(yarn_sim_plugin::le::get_u32(frame, 0), 1u);        // the first frame
  EXPECT_LT(yarn_sim_plugin::le::get_u32(frame, 4), kEndless);  // steps completed
}

TEST(InvokeStop, ADestroySentIntoAnEndlessStepStopsItAndTheNextLinesAnswerInOrder) {
  InvokeProcess driver;
  create_endless_sim(driver);
  driver.send(command("step", {{"id", 1}, {"chunk", kEndless}}));
  std::this_thread::sleep_for(kStepUnderWay);
  driver.send(command("destroy", {{"id", 1}}));
  driver.send({{"cmd", "plugin:yarn-sim|probe_tier"}});
  expect_cut_short(answer(driver));
  EXPECT_EQ(answer(driver), kNull);
  EXPECT_EQ(answer(driver), kDefault);
  EXPECT_EQ(driver.finish_within(kPatience), 0);
}

TEST(InvokeStop, ASettleDestroySentIntoAnEndlessBatchStopsIt) {
  InvokeProcess driver;
  const json created = driver.ask(far_from_rest_settle());
  ASSERT_EQ(json::parse(created.value("text", "{}")).value("id", 0u), 1u) << created;
  driver.send(command("relax_step", {{"id", 1}, {"frames", kEndless}}));
  std::this_thread::sleep_for(kStepUnderWay);
  driver.send(command("relax_destroy", {{"id", 1}}));
  const json stopped = {
      {"message", "The settle was stopped before its batch ended."},
      {"simAction", "report"},
      {"simLabel", "App"},
  };
  EXPECT_EQ(answer(driver), (json{{"ok", false}, {"text", stopped.dump()}}));
  EXPECT_EQ(answer(driver), kNull);
  EXPECT_EQ(driver.finish_within(kPatience), 0);
}

TEST(InvokeStop, TheEndOfTheInputStopsEndlessWorkAndEndsTheDriver) {
  InvokeProcess driver;
  create_endless_sim(driver);
  driver.send(command("step", {{"id", 1}, {"chunk", kEndless}}));
  std::this_thread::sleep_for(kStepUnderWay);
  EXPECT_EQ(driver.finish_within(kPatience), 0);
}

// What a line of a shape is answered.
enum class Answer { created, null, cut_short, settle_stopped, default_tier, refused, not_run };

void expect_answer(const json& line, Answer expected) {
  const json stopped = {
      {"message", "The settle was stopped before its batch ended."},
      {"simAction", "report"},
      {"simLabel", "App"},
  };
  switch (expected) {
    case Answer::created:
      EXPECT_EQ(json::parse(line.value("text", "{}")).value("id", 0u), 1u) << line;
      return;
    case Answer::null: EXPECT_EQ(line, kNull); return;
    case Answer::cut_short: expect_cut_short(line); return;
    case Answer::settle_stopped:
      EXPECT_EQ(line, (json{{"ok", false}, {"text", stopped.dump()}}));
      return;
    case Answer::default_tier: EXPECT_EQ(line, kDefault); return;
    case Answer::refused: EXPECT_EQ(line.value("ok", true), false) << line; return;
    case Answer::not_run:
      EXPECT_EQ(line, refused("Not run: the input ended before it was sent."));
      return;
  }
}

// What is done before a shape's one write.
enum class Before { nothing, created, endless };

struct Shape {
  const char* name;
  Before before;
  std::vector<json> lines;  // written at once
  bool then_end;            // the input closed right after them
  std::vector<Answer> answers;
};

std::vector<Shape> stop_shapes() {
  const json create = command("create", {{"init", testing::two_yarns_init()}, {"tier", "default"}});
  const json endless = command(
      "apply", {{"id", 1}, {"ops", json::array({json::array({"setTotalSteps", kEndless})})}});
  const json step = command("step", {{"id", 1}, {"chunk", kEndless}});
  const json destroy = command("destroy", {{"id", 1}});
  std::vector<json> crowd{step};
  std::vector<Answer> crowd_answers{Answer::cut_short};
  // More lines than the driver once held, all answered at once but written after the step.
  for (int i = 0; i < 1100; ++i) {
    crowd.push_back({{"cmd", "plugin:yarn-sim|probe_tier"}});
    crowd_answers.push_back(Answer::default_tier);
  }
  crowd.push_back(destroy);
  crowd_answers.push_back(Answer::null);
  using enum Answer;
  return {
      {"a creation, its step and its destroy in one write",
       Before::nothing,
       {create, endless, step, destroy},
       false,
       {created, null, cut_short, null}},
      {"a step and its destroy in one write after the creation answered",
       Before::created,
       {endless, step, destroy},
       false,
       {null, cut_short, null}},
      {"a settle's creation, batch and destroy in one write",
       Before::nothing,
       {far_from_rest_settle(), command("relax_step", {{"id", 1}, {"frames", kEndless}}),
        command("relax_destroy", {{"id", 1}})},
       false,
       {created, settle_stopped, null}},
      {"a destroy behind a thousand lines held by the running step", Before::endless, crowd, false,
       crowd_answers},
      {"the input ended right after a creation and its step",
       Before::nothing,
       {create, endless, step},
       true,
       {created, null, cut_short}},
      // A destroy whose id cannot be read waits for every simulation line before it, the step
      // too, and the creations wait for it: they are still waiting when the input ends.
      {"creations queued behind the running step when the input ended",
       Before::endless,
       {step, command("destroy", {{"id", "one"}}), create, create},
       true,
       {cut_short, refused, not_run, not_run}},
  };
}

TEST(InvokeStop, ADestroyOrTheEndOfTheInputStopsAStepHoweverTheLinesArrived) {
  for (const Shape& shape : stop_shapes()) {
    SCOPED_TRACE(shape.name);
    InvokeProcess driver;
    if (shape.before == Before::created) {
      const json created =
          driver.ask(command("create", {{"init", testing::two_yarns_init()}, {"tier", "default"}}));
      ASSERT_EQ(json::parse(created.value("text", "{}")).value("id", 0u), 1u) << created;
    }
    if (shape.before == Before::endless) create_endless_sim(driver);
    driver.send_all(shape.lines);
    if (shape.then_end) driver.close_input();
    for (std::size_t i = 0; i < shape.answers.size(); ++i) {
      const auto line = driver.read(kPatience);
      if (!line) {
        ADD_FAILURE() << "answer " << i << " did not come within a minute";
        break;
      }
      expect_answer(*line, shape.answers[i]);
    }
    EXPECT_EQ(driver.finish_within(kPatience), 0);
  }
}

// A bound of a few dozen lines, so that the tests pass it with thousands of lines rather than
// with the real bound's tens of thousands (test builds only).
constexpr std::size_t kSmallBound = 64 * 1024;

InvokeOptions small_bound() {
  InvokeOptions options;
  options.env = {{"TESSALUNE_TEST_INVOKE_HELD_BYTES", std::to_string(kSmallBound)}};
  return options;
}

TEST(InvokeStop, PastTheBoundWorkIsRefusedAtOnceWhileADestroyAndTheEndStillAct) {
  const json waiting = refused(
      "Not run: the lines waiting for their answers hold 65536 bytes, the most the driver "
      "keeps; send this line again once their answers are in.");
  constexpr std::size_t kProbes = 3000;
  const struct {
    const char* name;
    bool destroy;  // else the input is closed
  } rows[] = {
      {"a destroy behind more lines than the bound", true},
      {"the input closed with the bound full", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    InvokeProcess driver(small_bound());
    create_endless_sim(driver);
    std::vector<json> lines{command("step", {{"id", 1}, {"chunk", kEndless}})};
    lines.insert(lines.end(), kProbes, json{{"cmd", "plugin:yarn-sim|probe_tier"}});
    if (row.destroy) lines.push_back(command("destroy", {{"id", 1}}));
    driver.send_all(lines);
    if (!row.destroy) driver.close_input();
    expect_cut_short(answer(driver));
    // The probes held before the bound are answered; those after it are refused at once.
    std::size_t answered = 0, refusals = 0;
    for (std::size_t i = 0; i < kProbes; ++i) {
      const json line = answer(driver);
      if (line.is_null()) break;
      if (refusals == 0 && line == kDefault) {
        ++answered;
      } else {
        EXPECT_EQ(line, waiting) << "probe " << i;
        ++refusals;
      }
    }
    EXPECT_GT(answered, 0u);
    EXPECT_GT(refusals, 0u) << "the bound was never reached";
    EXPECT_EQ(answered + refusals, kProbes);
    if (row.destroy) {
      EXPECT_EQ(answer(driver), kNull);
    }
    EXPECT_EQ(driver.finish_within(kPatience), 0);
  }
}

TEST(InvokeStop, AnAnswerThatCannotBeWrittenEndsTheDriverWithOneLine) {
  for (const bool ignored : {true, false}) {
    SCOPED_TRACE(ignored ? "SIGPIPE ignored" : "SIGPIPE at its default");
    InvokeOptions options;
    options.ignore_broken_pipe = ignored;
    options.keep_stderr = true;
    InvokeProcess driver(options);
    create_endless_sim(driver);
    driver.close_output();
    driver.send({{"cmd", "plugin:yarn-sim|probe_tier"}});
    // The input stays open: the driver ends because nobody reads its answers.
    EXPECT_EQ(driver.exit_within(kPatience), 1);
    const std::string broken = std::error_code(EPIPE, std::system_category()).message();
    EXPECT_EQ(driver.stderr_text(),
              "tessalune-invoke: the answers could not be written: " + broken + "\n");
  }
}

TEST(InvokeStop, AFailedReadOfTheInputEndsTheDriverWithWhyAndAFailure) {
  // A folder opens for reading, but every read of it fails: there is no end of input to wait for.
  InvokeProcess driver(std::filesystem::temp_directory_path());
  const std::string why = std::error_code(EISDIR, std::system_category()).message();
  EXPECT_EQ(driver.read(kPatience),
            (json{{"ok", false}, {"input_error", "the input could not be read: " + why}}));
  EXPECT_EQ(driver.read(kPatience), std::nullopt) << "the input's last word is its failure";
  EXPECT_EQ(driver.finish_within(kPatience), 1);
}

TEST(InvokeStop, ALineWrittenBeforeItsCreationIsAnsweredRunsAfterIt) {
  InvokeProcess driver;
  driver.send(command("create", {{"init", testing::two_yarns_init()}, {"tier", "default"}}));
  driver.send(command("rest_lengths", {{"id", 1}}));
  driver.send(command("destroy", {{"id", 1}}));
  driver.send(command("destroy", {{"id", 1}}));
  EXPECT_EQ(json::parse(answer(driver).value("text", "{}")).value("id", 0u), 1u);
  EXPECT_EQ(bytes_of(answer(driver)).size(), 4u * 6);
  EXPECT_EQ(answer(driver), kNull);
  EXPECT_EQ(
      answer(driver).value("text", ""),
      R"({"message":"There is no simulation numbered 1.","simAction":"report","simLabel":"App"})");
  EXPECT_EQ(driver.finish_within(kPatience), 0);
}

TEST(InvokeStop, CreationsPastTheBoundAreRefusedWithWhatToDo) {
  InvokeProcess driver;
  const json create = command("create", {{"init", testing::two_yarns_init()}, {"tier", "default"}});
  for (std::uint32_t id = 1; id <= 8; ++id) {
    const json created = driver.ask(create);
    ASSERT_EQ(json::parse(created.value("text", "{}")).value("id", 0u), id) << created;
  }
  const json full = {
      {"message",
       "There are already 8 live simulations, the most at once; destroy one before creating "
       "another."},
      {"simAction", "report"},
      {"simLabel", "App"},
  };
  EXPECT_EQ(driver.ask(create), (json{{"ok", false}, {"text", full.dump()}}));
  EXPECT_EQ(driver.ask(command("destroy", {{"id", 5}})), kNull);
  EXPECT_EQ(json::parse(driver.ask(create).value("text", "{}")).value("id", 0u), 9u);
  EXPECT_EQ(driver.finish_within(kPatience), 0);
}

}  // namespace
}  // namespace tessalune_invoke
