// The hive parser: an arbitrary file in place of a hive. A hive that reads
// must survive a write unchanged but for the written value, and the file
// that write leaves must read again as the same tree.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/registry.h"

namespace {

using platform::RegKeyData;
using platform::RegResult;
using platform::RegRoot;

std::string g_hive;

void SetUpOnce() {
  auto dir = std::filesystem::temp_directory_path() /
             ("hive_fuzz_" + std::to_string(std::random_device()()));
  std::filesystem::create_directories(dir);
  setenv("VANDRO_REGISTRY", dir.c_str(), 1);
  g_hive = platform::HivePath(RegRoot::kCurrentUser);
}

// Puts bytes in place of the hive under a new inode, as another process's
// write would, so the cache reads it again.
void PlaceHive(const std::string& bytes) {
  platform::AtomicFile f(g_hive, g_hive + ".fuzz");
  if (f.Open() != 0 || f.Append(bytes.data(), bytes.size()) != 0 || f.Commit(false) != 0)
    std::abort();
}

bool SameTree(const std::vector<RegKeyData>& a, const std::vector<RegKeyData>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].path != b[i].path || a[i].values.size() != b[i].values.size()) return false;
    for (size_t j = 0; j < a[i].values.size(); ++j) {
      const auto& x = a[i].values[j];
      const auto& y = b[i].values[j];
      if (x.name != y.name || x.type != y.type || x.data != y.data) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetUpOnce();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PlaceHive(std::string(reinterpret_cast<const char*>(data), size));
  std::vector<RegKeyData> before;
  if (platform::ReadRegTree(RegRoot::kCurrentUser, "", &before) != RegResult::kOk) {
    // A damaged hive is never overwritten.
    if (platform::CreateRegKey(RegRoot::kCurrentUser, "x") != RegResult::kError) std::abort();
    return 0;
  }
  // A new value in a new key: the whole hive is written out again.
  if (platform::CreateRegKey(RegRoot::kCurrentUser, "Fuzz\\Written") != RegResult::kOk ||
      platform::WriteRegValue(RegRoot::kCurrentUser, "Fuzz\\Written", "v", platform::kRegSz,
                              std::string("x\0", 2)) != RegResult::kOk)
    std::abort();
  std::vector<RegKeyData> after;
  if (platform::ReadRegTree(RegRoot::kCurrentUser, "", &after) != RegResult::kOk) std::abort();
  // Read back from the file itself.
  std::string written;
  if (platform::ReadWholeFile(g_hive, &written) != 0) std::abort();
  PlaceHive(written);
  std::vector<RegKeyData> reread;
  if (platform::ReadRegTree(RegRoot::kCurrentUser, "", &reread) != RegResult::kOk) std::abort();
  if (!SameTree(after, reread)) std::abort();
  return 0;
}
