// The bulk column read (302510) on a data source of 2000 tables of 20
// columns each, the whole series of reply buffers built by the service as a
// session would have it. Prints the median as "bulk-columns p50_ms=..." and
// the ratio of the medians for 2000 and 1000 tables, which stays near 2 as
// long as the cost grows linearly with the number of columns.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "server/core/memory.h"
#include "server/core/settings.h"
#include "server/store/definition_store.h"
#include "server/engine/thread_context.h"
#include "server/services/dispatch.h"
#include "server/locks/lock_table.h"

namespace {

constexpr int kColumns = 20;
constexpr int kRuns = 15;

// The working copy of one data source with tables x kColumns columns, as
// the store writes it (CR LF on disk).
std::string WorkingCopy(int tables) {
  std::string text = "[Data Source Information]\t\tData Source List=:SALES:\r\n";
  std::string list;
  for (int t = 0; t < tables; ++t) list += ":TABLE" + std::to_string(t);
  text += "[SALES]\t\tData Source Table List=" + list + ":\t\tBkColor=4\r\n";
  for (int t = 0; t < tables; ++t) {
    const std::string table = "SALES.TABLE" + std::to_string(t);
    std::string columns, sections;
    for (int c = 0; c < kColumns; ++c) {
      const std::string column = "COLUMN_" + std::to_string(c);
      columns += ":" + column;
      sections += "[" + table + "." + column + "]\t\tSecurity=" + std::to_string(c % 5 + 1) +
                  "\t\tButton Name=Caption of " + column + "\r\n";
    }
    text += "[" + table + "]\t\tSecurity=1\t\tButton Name=Table " + std::to_string(t) + "\r\n";
    text += "@ Data Source Column List=" + columns + ":\r\n" + sections;
  }
  return text;
}

std::string Request(int32_t handle, int tables) {
  std::string body(48 + static_cast<size_t>(tables) * 162, '\0');
  auto put32 = [&](size_t at, int32_t v) {
    StoreLE32(reinterpret_cast<uint8_t*>(&body[at]), static_cast<uint32_t>(v));
  };
  put32(0, 302510);
  body.replace(4, 5, "SALES");
  put32(40, handle);
  put32(44, tables);
  for (int t = 0; t < tables; ++t) {
    const std::string name = "TABLE" + std::to_string(t);
    body.replace(48 + static_cast<size_t>(t) * 162, name.size(), name);
  }
  std::string frame(8, '\0');
  StoreLE32(reinterpret_cast<uint8_t*>(&frame[4]), static_cast<uint32_t>(body.size()));
  return frame + body;
}

// Median milliseconds of the bulk read over every table of a data source of
// the given size.
double MedianMs(int32_t handle, int tables) {
  std::FILE* f = std::fopen(StorePath(kPathDsWork), "wb");
  const std::string text = WorkingCopy(tables);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  const std::string request = Request(handle, tables);
  const size_t want = static_cast<size_t>(tables) * kColumns / 1000 + 2;
  std::vector<double> ms;
  for (int run = 0; run <= kRuns; ++run) {
    ReplyList replies;
    Status status = 0;
    auto from = std::chrono::steady_clock::now();
    int r = DispatchDataSourceService(reinterpret_cast<const uint8_t*>(request.data()),
                                      &replies, &status);
    double elapsed =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from)
            .count();
    if (r != 0 || replies.size() != want) {
      std::fprintf(stderr, "302510 failed: 0x%04x, %zu buffers\n", status, replies.size());
      std::exit(1);
    }
    if (run > 0) ms.push_back(elapsed);  // the first run warms the caches
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

}  // namespace

int main() {
  std::random_device rd;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("qlbench-ds-" + std::to_string(rd()));
  std::filesystem::create_directories(dir / "registry");
  ::setenv("VANDRO_REGISTRY", (dir / "registry").c_str(), 1);
  PrepareRegistryOnFirstRun();
  Status st = 0;
  const std::string pub = dir.string() + "/";
  if (SetTextSetting(kSettingPubPath, pub.c_str(), &st) != 0 || CheckStartSettings(&st) != 0 ||
      StartDefinitionStore(&st) != 0 || OpenThreadContext(&st) != 0) {
    std::fprintf(stderr, "store start failed: 0x%04x\n", st);
    return 1;
  }
  int32_t handle = 0;
  LockHandleNew(&handle, &st);

  const double half = MedianMs(handle, 1000);
  const double full = MedianMs(handle, 2000);
  std::printf("bulk-columns tables=1000 columns=%d p50_ms=%.2f\n", 1000 * kColumns, half);
  std::printf("bulk-columns tables=2000 columns=%d p50_ms=%.2f\n", 2000 * kColumns, full);
  std::printf("bulk-columns p50_ms=%.2f\n", full);
  std::printf("bulk-columns ratio 2000/1000 tables: %.2f\n", full / half);

  CloseThreadContext(&st);
  StopDefinitionStore(&st);
  std::filesystem::remove_all(dir);
  return 0;
}
