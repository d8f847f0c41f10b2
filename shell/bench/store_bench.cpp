// The store's cost: a put of 1 KiB and 1 MiB and a settings write, each timed beside the floor
// of the same write done bare (write, fsync, rename, folder fsync) in the same iteration, so the
// counter x_floor is their ratio under the same disk conditions; and a listing and a read of
// every value of a store of 10,000 keys. The folder is $TESSALUNE_BENCH_DIR, else the system's
// temporary folder.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>

#include "shell/store/store.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A fresh folder for one benchmark, removed afterwards.
class BenchFolder {
 public:
  BenchFolder() {
    const char* chosen = std::getenv("TESSALUNE_BENCH_DIR");
    const fs::path base =
        chosen != nullptr && *chosen != '\0' ? fs::path(chosen) : fs::temp_directory_path();
    std::string pattern = (base / "tessalune-store-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("mkdtemp failed in " + base.string());
    path_ = pattern;
  }
  ~BenchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// The floor: the same durable replacement with nothing around it.
void bare_write(const fs::path& folder, const std::string& data) {
  const fs::path temp = folder / ".tmp-floor";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  check(fd >= 0, "open");
  check(::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size()), "write");
  check(::fsync(fd) == 0, "fsync");
  check(::rename(temp.c_str(), (folder / "floor").c_str()) == 0, "rename");
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  check(dir >= 0 && ::fsync(dir) == 0, "folder fsync");
  ::close(dir);
  ::close(fd);
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Times `operation` (manual time) and the floor write of `floor_bytes` in `floor_folder`.
template <class Operation>
void against_floor(benchmark::State& state, const fs::path& floor_folder,
                   const std::string& floor_bytes, Operation operation) {
  double floor_total = 0;
  double store_total = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    bare_write(floor_folder, floor_bytes);
    floor_total += seconds_since(start);
    start = Clock::now();
    operation();
    const double elapsed = seconds_since(start);
    store_total += elapsed;
    state.SetIterationTime(elapsed);
  }
  const auto runs = static_cast<double>(state.iterations());
  state.counters["floor_us"] = floor_total / runs * 1e6;
  state.counters["x_floor"] = store_total / floor_total;
}

void BM_Put(benchmark::State& state) {
  BenchFolder folder;
  const shell::Store store(folder.path() / "root");
  const std::vector<std::uint8_t> value(static_cast<std::size_t>(state.range(0)), 0x5A);
  check(store.put("bench", "value", value).has_value(), "first put");
  // The floor writes in the same kind of folder, one level deeper than the root, as the store's.
  const fs::path floor_folder = folder.path() / "floor";
  fs::create_directories(floor_folder);
  const std::string floor_bytes(value.begin(), value.end());
  against_floor(state, floor_folder, floor_bytes,
                [&] { check(store.put("bench", "value", value).has_value(), "put"); });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Put)->Arg(1 << 10)->Arg(1 << 20)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_SettingsWrite(benchmark::State& state) {
  BenchFolder folder;
  const shell::Store store(folder.path() / "root");
  // A page's settings: a few dozen names, one of which changes per write.
  std::vector<shell::SettingsChange> initial;
  for (int i = 0; i < 40; ++i)
    initial.push_back({"setting." + std::to_string(i), std::string(24, 'v')});
  check(store.write_settings(initial).has_value(), "first settings write");
  const fs::path file = folder.path() / "root" / "settings.json";
  const std::string floor_bytes(fs::file_size(file), 'x');
  const fs::path floor_folder = folder.path() / "floor";
  fs::create_directories(floor_folder);
  int n = 0;
  against_floor(state, floor_folder, floor_bytes, [&] {
    const std::vector<shell::SettingsChange> change{
        {"setting.7", std::string(24, static_cast<char>('a' + n++ % 26))}};
    check(store.write_settings(change).has_value(), "settings write");
  });
}
BENCHMARK(BM_SettingsWrite)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A store of 10,000 keys of 100 bytes each, made once for the two benchmarks below.
const shell::Store& store_of_10000() {
  static BenchFolder folder;
  static const shell::Store store = [] {
    shell::Store made(folder.path() / "root");
    const std::vector<std::uint8_t> value(100, 0x42);
    for (int i = 0; i < 10000; ++i)
      check(made.put("many", "key." + std::to_string(i), value).has_value(), "fill");
    return made;
  }();
  return store;
}

void BM_List10000(benchmark::State& state) {
  const shell::Store& store = store_of_10000();
  for (auto _ : state) {
    auto keys = store.list("many");
    check(keys && keys->size() == 10000, "list");
    benchmark::DoNotOptimize(keys);
  }
}
BENCHMARK(BM_List10000)->Unit(benchmark::kMillisecond);

void BM_GetAll10000(benchmark::State& state) {
  const shell::Store& store = store_of_10000();
  const auto keys = store.list("many").value();
  for (auto _ : state) {
    for (const auto& key : keys) {
      auto value = store.get("many", key);
      check(value && *value && (*value)->size() == 100, "get");
      benchmark::DoNotOptimize(value);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * keys.size()));
}
BENCHMARK(BM_GetAll10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
