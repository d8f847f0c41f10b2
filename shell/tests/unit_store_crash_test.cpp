// Crash safety: a child process writes values and settings through a Store and is killed with
// SIGKILL at random moments. After each kill every acknowledged write reads back whole, the one
// write in flight is either wholly there or wholly absent, and no temporary file is listed.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "base/le.hpp"
#include "shell/store/store.hpp"
#include "support/crash_script.hpp"
#include "support/store_folder.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing::crash::kStore;
using testing::crash::Write;

// What the disk must hold: the values and settings of every acknowledged write.
struct Model {
  std::map<std::string, Bytes> values;
  Settings settings;
};

// Starts the child for `seed`; gives its process id and the read end of its acknowledgements.
std::pair<pid_t, int> start_child(const fs::path& root, std::uint64_t seed) {
  int acks[2];
  if (::pipe(acks) != 0) throw std::runtime_error("no pipe");
  const std::string seed_text = std::to_string(seed);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("no fork");
  if (pid == 0) {
    ::dup2(acks[1], STDOUT_FILENO);
    ::close(acks[0]);
    ::close(acks[1]);
    ::execl(TESSALUNE_STORE_CRASH_CHILD, TESSALUNE_STORE_CRASH_CHILD, root.c_str(),
            seed_text.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(acks[1]);
  return {pid, acks[0]};
}

// Reads acknowledgements (8 bytes each, little-endian) into `acks` until it holds at least
// `goal` of them or the pipe ends.
void read_acks(int fd, std::vector<std::uint64_t>& acks, std::size_t goal, std::string& partial) {
  char buffer[4096];
  while (acks.size() < goal) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return;
    partial.append(buffer, static_cast<std::size_t>(n));
    std::size_t at = 0;
    for (; at + 8 <= partial.size(); at += 8)
      acks.push_back(base::le::get_u64(
          {reinterpret_cast<const std::uint8_t*>(partial.data()), partial.size()}, at));
    partial.erase(0, at);
  }
}

// Checks the disk against the model and the write in flight, then takes what the disk holds as
// the new model. Counts an in-flight write that landed.
void verify(const fs::path& root, Model& model, const Write& in_flight, int& landed) {
  const Store store(root);
  const auto keys = store.list(kStore);
  ASSERT_TRUE(keys) << keys.error();
  for (const auto& key : *keys)
    ASSERT_TRUE(model.values.contains(key) || (!in_flight.setting && key == in_flight.key))
        << "listed: " << key;
  for (const auto& key : *keys) {
    const auto got = store.get(kStore, key);
    ASSERT_TRUE(got && *got) << key;
    const Bytes& value = **got;
    const auto known = model.values.find(key);
    if (known != model.values.end() && value == known->second) continue;
    ASSERT_TRUE(!in_flight.setting && key == in_flight.key && value == in_flight.value)
        << key << ": " << value.size()
        << " bytes, neither the acknowledged value nor the one in flight";
    model.values[key] = value;
    ++landed;
  }
  ASSERT_EQ(keys->size(), model.values.size()) << "an acknowledged value is missing";

  const auto settings = store.read_settings();
  ASSERT_TRUE(settings) << settings.error();
  if (*settings == model.settings) return;
  ASSERT_TRUE(in_flight.setting) << "the settings differ from every acknowledged write";
  Settings with = model.settings;
  with[in_flight.key] = std::string(in_flight.value.begin(), in_flight.value.end());
  ASSERT_EQ(*settings, with);
  model.settings = std::move(with);
  ++landed;
}

TEST(StoreCrash, EveryAcknowledgedWriteSurvivesAKillAtAnyMoment) {
  testing::TempFolder folder;
  const fs::path root = folder.path() / "root";
  constexpr int kKills = 300;
  std::mt19937_64 timing(20261216);
  Model model;
  std::uint64_t acknowledged = 0;
  int landed = 0;
  for (int run = 0; run < kKills; ++run) {
    SCOPED_TRACE(::testing::Message() << "run " << run);
    const std::uint64_t seed = static_cast<std::uint64_t>(run) + 1;
    const auto [pid, acks_fd] = start_child(root, seed);
    // The moment of the kill: after a few acknowledged writes (so that a slow start does not eat
    // every run), then anywhere within the next writes.
    std::vector<std::uint64_t> acks;
    std::string partial;
    read_acks(acks_fd, acks, timing() % 5, partial);
    std::this_thread::sleep_for(std::chrono::microseconds(timing() % 20000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    read_acks(acks_fd, acks, SIZE_MAX, partial);
    ::close(acks_fd);
    ASSERT_TRUE(WIFSIGNALED(status))
        << "the child ended by itself with status " << WEXITSTATUS(status);
    for (std::uint64_t i = 0; i < acks.size(); ++i) {
      ASSERT_EQ(acks[i], i);
      const Write done = testing::crash::write_at(seed, i);
      if (done.setting)
        model.settings[done.key] = std::string(done.value.begin(), done.value.end());
      else
        model.values[done.key] = done.value;
    }
    acknowledged += acks.size();
    verify(root, model, testing::crash::write_at(seed, acks.size()), landed);
    if (HasFatalFailure()) return;
    // Temporary files of killed writes stay where they are; the test clears them to bound the disk.
    for (const auto& dir : {root, root / "db" / "k_crash%20test"})
      for (const auto& name : testing::temp_names_in(dir)) fs::remove(dir / name);
  }
  std::cout << acknowledged << " writes acknowledged over " << kKills << " kills; " << landed
            << " writes in flight had landed\n";
  EXPECT_GT(acknowledged, static_cast<std::uint64_t>(kKills));
  EXPECT_GT(model.values.size(), 0u);
  EXPECT_GT(model.settings.size(), 0u);
}

}  // namespace
}  // namespace shell
