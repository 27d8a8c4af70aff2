// Registry hive costs as a key grows: importing N values into one key in one
// batch (as qlreg import does), and a later single add from a fresh process,
// which reads the whole hive, adds the value and writes the hive again.
// Both should cost the same per value at any N. Ends with one
// "<operation> per-value growth <small>-><large>: <ratio>" line each: about
// 1 when the cost is linear in the hive's size, about 10 when quadratic.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/registry.h"

namespace {

using platform::RegEdit;
using platform::RegResult;
using platform::RegRoot;
using platform::RegValue;

constexpr int64_t kSmall = 10000;
constexpr int64_t kLarge = 100000;

std::string g_dir;

std::string Dword(uint32_t n) {
  std::string d(4, '\0');
  for (int i = 0; i < 4; ++i) d[i] = static_cast<char>(n >> (8 * i));
  return d;
}

std::vector<RegEdit> ImportBatch(int64_t n) {
  std::vector<RegEdit> edits(1);
  edits[0].op = RegEdit::kCreateKey;
  edits[0].path = "Software\\Many";
  for (int64_t i = 0; i < n; ++i) {
    RegEdit e;
    e.op = RegEdit::kSetValue;
    e.value = RegValue{"Value" + std::to_string(i), platform::kRegDword,
                       Dword(static_cast<uint32_t>(i))};
    edits.push_back(std::move(e));
  }
  return edits;
}

// A fresh registry folder of its own for each run.
void FreshRegistry(int64_t n, int run) {
  std::string folder = g_dir + std::to_string(n) + "_" + std::to_string(run) + "/";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  setenv("VANDRO_REGISTRY", folder.c_str(), 1);
}

// The hive replaced by a copy of itself: the next call reads it from the
// file, as a new qlreg process would.
void ForgetCache() {
  const std::string hive = platform::HivePath(RegRoot::kCurrentUser);
  std::filesystem::copy_file(hive, hive + ".copy",
                             std::filesystem::copy_options::overwrite_existing);
  platform::ReplaceFile(hive + ".copy", hive, platform::ReplaceOptions());
}

void BM_Import(benchmark::State& state) {
  const int64_t n = state.range(0);
  const std::vector<RegEdit> edits = ImportBatch(n);
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    FreshRegistry(n, run++);
    state.ResumeTiming();
    if (platform::RegStatus r = platform::ApplyRegEdits(RegRoot::kCurrentUser, edits); !r.ok())
      state.SkipWithError(r.text().c_str());
  }
  state.counters["per_value_us"] = benchmark::Counter(
      static_cast<double>(n) * static_cast<double>(state.iterations()) / 1e6,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_AddAfterImport(benchmark::State& state) {
  const int64_t n = state.range(0);
  FreshRegistry(n, -1);
  if (platform::RegStatus r = platform::ApplyRegEdits(RegRoot::kCurrentUser, ImportBatch(n));
      !r.ok()) {
    state.SkipWithError(r.text().c_str());
    return;
  }
  uint32_t i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ForgetCache();
    state.ResumeTiming();
    // A name in the middle, in another case: found, not appended.
    platform::RegStatus r =
        platform::WriteRegValue(RegRoot::kCurrentUser, "Software\\Many",
                                "VALUE" + std::to_string(n / 2), platform::kRegDword, Dword(++i));
    if (!r.ok()) state.SkipWithError(r.text().c_str());
  }
  state.counters["per_value_us"] = benchmark::Counter(
      static_cast<double>(n) * static_cast<double>(state.iterations()) / 1e6,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_Import)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_AddAfterImport)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

// Google Benchmark's rows, then the growth of the per-value cost.
class GrowthReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.iterations == 0) continue;
      auto c = run.counters.find("per_value_us");
      if (c != run.counters.end()) {
        per_value_[run.run_name.function_name + "/" + run.run_name.args] = c->second.value;
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n");
    for (const char* op : {"BM_Import", "BM_AddAfterImport"}) {
      double small = per_value_[std::string(op) + "/" + std::to_string(kSmall)];
      double large = per_value_[std::string(op) + "/" + std::to_string(kLarge)];
      std::printf("%s per-value growth %lld->%lld: %.2f\n", op + 3,
                  static_cast<long long>(kSmall), static_cast<long long>(kLarge),
                  small > 0 ? large / small : 0.0);
    }
  }

 private:
  std::map<std::string, double> per_value_;
};

}  // namespace

int main(int argc, char** argv) {
  auto dir = std::filesystem::temp_directory_path() /
             ("registry_bench_" + std::to_string(std::random_device()()));
  std::filesystem::create_directories(dir);
  g_dir = dir.string() + "/";
  benchmark::Initialize(&argc, argv);
  GrowthReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
