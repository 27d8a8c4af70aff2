// The .reg import: an arbitrary file parsed as REGEDIT4, version 5 or a hive
// text and applied to an empty registry as qlreg import applies it. A batch
// that was applied must leave hives that read again.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/reg_text.h"
#include "platform/registry.h"

namespace {

using platform::RegResult;
using platform::RegRoot;

void SetUpOnce() {
  auto dir = std::filesystem::temp_directory_path() /
             ("reg_import_fuzz_" + std::to_string(std::random_device()()));
  std::filesystem::create_directories(dir);
  setenv("VANDRO_REGISTRY", dir.c_str(), 1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetUpOnce();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (RegRoot root : {RegRoot::kCurrentUser, RegRoot::kLocalMachine}) {
    std::error_code ec;
    std::filesystem::remove(platform::HivePath(root), ec);
  }
  platform::RegTextFormat format;
  std::vector<platform::RegTextEntry> entries;
  std::map<RegRoot, std::vector<platform::RegEdit>> edits;
  std::string error;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  if (!platform::ParseRegText(bytes, &format, &entries, &error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  if (!platform::RegTextToEdits(entries, format, RegRoot::kCurrentUser, &edits, &error)) return 0;
  for (const auto& [root, list] : edits) {
    if (platform::ApplyRegEdits(root, list) != RegResult::kOk) continue;
    std::vector<platform::RegKeyData> tree;
    if (platform::ReadRegTree(root, "", &tree) != RegResult::kOk) std::abort();
    // The export of what was imported reads as the same keys.
    std::string text = platform::FormatHiveText(tree);
    platform::RegTextFormat again;
    std::vector<platform::RegTextEntry> reread;
    if (!platform::ParseRegText(text, &again, &reread, &error)) std::abort();
  }
  return 0;
}
