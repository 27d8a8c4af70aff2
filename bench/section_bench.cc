// Section-file engine costs on working copies of realistic view text:
// reading a header entry through the cache, reading a key line from the file,
// setting a key (a whole-file rewrite) and a section rewrite, each beside the
// floor of any whole-file rewrite: copying the file to a new one and renaming
// it over the old. Ends with one "write-vs-floor <size>: <ratio>" line per
// size (key write time / floor time).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"
#include "server/engine/section_file.h"
#include "server/engine/section_update.h"
#include "server/engine/thread_context.h"

namespace {

struct Size {
  const char* label;
  size_t bytes;
};
const Size kSizes[] = {{"100KB", 100 * 1024}, {"1MB", 1024 * 1024}, {"10MB", 10 * 1024 * 1024}};

std::string g_dir;

std::string ViewSection(int n) {
  const std::string v = "DS" + std::to_string(n % 7) + ".View" + std::to_string(n);
  std::string s = "[" + v + "]\t\tSecurity=1,3\t\tGroup=Sales\t\tBkColor=16777215\t\t"
                  "SQL=SELECT T1.CODE, T1.NAME, T2.AMOUNT FROM T1, T2 WHERE T1.CODE = T2.CODE\n";
  s += "@ Select List=:T1.CODE:T1.NAME:T2.AMOUNT:T2.DATE:T2.REMARK:\n";
  s += "@ Select Table List=:T1:T2:\n";
  s += "@ Condition List=:1:2:\n";
  s += "@ Relation List=:T1.CODE=T2.CODE:\n";
  s += "[Select." + v + ".T1]\t\tColumn List=:CODE:NAME:KANA:ADDRESS:\n";
  return s;
}

// Section text of about the given size; *middle names a view near its middle.
std::string MakeText(size_t bytes, std::string* middle) {
  std::string text = "[View Information]\t\tData Source List=:DS0:DS1:DS2:DS3:DS4:DS5:DS6:\n";
  int n = 0;
  while (text.size() < bytes) {
    if (text.size() < bytes / 2) *middle = "DS" + std::to_string(n % 7) + ".View" +
                                           std::to_string(n);
    text += ViewSection(n++);
  }
  return text;
}

std::string WorkingCopy(const Size& size, std::string* middle) {
  const std::string path = g_dir + "QDBVIW_" + size.label + ".WRK";
  std::string text = MakeText(size.bytes, middle);
  // On disk as the engine's text mode writes it: CR LF.
  std::unique_ptr<platform::WritableFile> f;
  platform::Env::Current()->NewWritableFile(path, false, &f);
  std::string disk;
  disk.reserve(text.size() * 11 / 10);
  for (char c : text) {
    if (c == '\n') disk += '\r';
    disk += c;
  }
  f->Append(disk.data(), disk.size());
  f->Close();
  return path;
}

void Check(int r, Status st, benchmark::State& state) {
  if (r != 0) state.SkipWithError(("status " + std::to_string(st)).c_str());
}

double Seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// The floor of any whole-file rewrite: copy path to a new file and rename it
// over path. Returns the seconds it took.
double CopyRename(const std::string& path) {
  static std::unique_ptr<char[]> buf(new char[1 << 16]);
  const auto start = std::chrono::steady_clock::now();
  {
    platform::Env* env = platform::Env::Current();
    const std::string temp = path + ".copy";
    std::unique_ptr<platform::SequentialFile> in;
    std::unique_ptr<platform::WritableFile> out;
    env->NewSequentialFile(path, &in);
    env->NewWritableFile(temp, false, &out);
    for (;;) {
      size_t got = 0;
      in->Read(buf.get(), 1 << 16, &got);
      if (got == 0) break;
      out->Append(buf.get(), got);
    }
    out->Close();
    platform::ReplaceFile(temp, path, platform::ReplaceOptions());
    // Closing the old file after the rename frees it, as a rewrite does.
  }
  return Seconds(start);
}

// Puts the floor beside an operation's row: the mean time of back-to-back
// copy-and-rename runs, measured right before the operation's own runs.
void ReportFloor(benchmark::State& state, double op_seconds, double floor_seconds) {
  const double n = static_cast<double>(state.iterations());
  if (n == 0 || floor_seconds <= 0) return;
  state.counters["floor_us"] = floor_seconds * 1e6;
  state.counters["vs_floor"] = op_seconds / n / floor_seconds;
}

// Seconds per copy-and-rename of path, over at least a quarter second.
double FloorSample(const std::string& path) {
  double total = 0;
  int n = 0;
  while (total < 0.25 || n < 5) {
    total += CopyRename(path);
    ++n;
  }
  return total / n;
}

void BM_ReadHeaderKey(benchmark::State& state, const Size* size) {
  std::string middle;
  const std::string path = WorkingCopy(*size, &middle);
  const double floor = FloorSample(path);
  Status st;
  Check(SecLoad(path.c_str(), middle.c_str(), &st), st, state);
  char value[4096];
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    int r = SecGetStr(path.c_str(), middle.c_str(), "Group", value, sizeof value, &st);
    Check(r, st, state);
  }
  ReportFloor(state, Seconds(start), floor);
}

void BM_ReadLineKey(benchmark::State& state, const Size* size) {
  std::string middle;
  const std::string path = WorkingCopy(*size, &middle);
  const double floor = FloorSample(path);
  Status st;
  char value[4096];
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    int r = SecGetStr(path.c_str(), middle.c_str(), "@ Select List", value, sizeof value, &st);
    Check(r, st, state);
  }
  ReportFloor(state, Seconds(start), floor);
}

void BM_SetKey(benchmark::State& state, const Size* size) {
  std::string middle;
  const std::string path = WorkingCopy(*size, &middle);
  Status st;
  const char* values[] = {":T1.CODE:T1.NAME:", ":T1.NAME:T1.CODE:"};
  int i = 0;
  const double floor = FloorSample(path);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    int r = SecPut(path.c_str(), middle.c_str(), "@ Condition List", values[i ^= 1], &st);
    Check(r, st, state);
  }
  ReportFloor(state, Seconds(start), floor);
}

void BM_SectionRewrite(benchmark::State& state, const Size* size) {
  std::string middle;
  const std::string path = WorkingCopy(*size, &middle);
  Status st;
  const char* values[] = {"Sales", "Sells"};
  int i = 0;
  const double floor = FloorSample(path);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    int r = SecBegin(path.c_str(), middle.c_str(), &st);
    if (r == 0) r = SecPutHeld(path.c_str(), middle.c_str(), "Group", values[i ^= 1], &st);
    if (r == 0) {
      r = SecCommit(path.c_str(), middle.c_str(), &st);
    } else {
      Status ignored;
      SecAbort(&ignored);
    }
    Check(r, st, state);
  }
  ReportFloor(state, Seconds(start), floor);
}

// Prints Google Benchmark's rows, then a table and the summary lines.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.iterations == 0) continue;
      Row& row = rows_[run.benchmark_name()];
      row.us = run.real_accumulated_time * 1e6 / static_cast<double>(run.iterations);
      auto floor = run.counters.find("floor_us");
      if (floor != run.counters.end()) row.floor_us = floor->second.value;
      auto ratio = run.counters.find("vs_floor");
      if (ratio != run.counters.end()) row.ratio = ratio->second.value;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const char* ops[] = {"ReadHeaderKey", "ReadLineKey", "SetKey", "SectionRewrite"};
    std::printf("\n%-15s %-6s %12s %16s %9s\n", "operation", "size", "time", "copy+rename",
                "ratio");
    for (const Size& s : kSizes) {
      for (const char* op : ops) {
        const Row& r = rows_[std::string(op) + "/" + s.label];
        std::printf("%-15s %-6s %10.1fus %14.1fus %9.3f\n", op, s.label, r.us, r.floor_us,
                    r.ratio);
      }
    }
    std::printf("\n");
    for (const Size& s : kSizes) {
      std::printf("write-vs-floor %s: %.2f\n", s.label,
                  rows_[std::string("SetKey/") + s.label].ratio);
    }
  }

 private:
  struct Row {
    double us = 0, floor_us = 0, ratio = 0;
  };
  std::map<std::string, Row> rows_;
};

}  // namespace

int main(int argc, char** argv) {
  std::error_code ec;
  auto dir = std::filesystem::temp_directory_path() /
             ("section_bench_" + std::to_string(std::random_device()()));
  std::filesystem::create_directories(dir, ec);
  g_dir = dir.string() + "/";

  Status st;
  if (SectionMutexCreate(&st) != 0 || ContextSlotAlloc(&st) != 0 ||
      OpenThreadContext(&st) != 0) {
    std::fprintf(stderr, "engine start failed: 0x%04x\n", st);
    return 1;
  }
  for (const Size& s : kSizes) {
    std::string l = s.label;
    benchmark::RegisterBenchmark(("ReadHeaderKey/" + l).c_str(), BM_ReadHeaderKey, &s)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("ReadLineKey/" + l).c_str(), BM_ReadLineKey, &s)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("SetKey/" + l).c_str(), BM_SetKey, &s)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("SectionRewrite/" + l).c_str(), BM_SectionRewrite, &s)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::Initialize(&argc, argv);
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::filesystem::remove_all(dir, ec);
  CloseThreadContext(&st);
  ContextSlotFree(&st);
  SectionMutexClose(&st);
  return 0;
}
