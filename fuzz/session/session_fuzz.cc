// A session's request handling: arbitrary request bodies, routed as a
// session routes them, against a started definition store in a temporary
// folder. Each input is a client's stream of bodies, every body a 16-bit
// little-endian length followed by its bytes; the store starts afresh from
// the same stored files for every input, so every finding replays. Lock
// handles are drawn at random: the bytes "HNDL" in a body stand for the
// handle the last 300110 or 100210 of the input was given.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "platform/env.h"
#include "server/core/memory.h"
#include "server/core/server_state.h"
#include "server/core/settings.h"
#include "server/core/sync.h"
#include "server/services/dispatch.h"

namespace {

namespace fs = std::filesystem;

std::string g_zirure;
ServiceHooks g_hooks;

std::string Stored(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += static_cast<char>(~'\r');
    out += static_cast<char>(~c);
  }
  return out;
}

// A data source of two tables and one view over it, the shapes the
// services read.
const char kDataSources[] =
    "[Data Source Information]\t\tData Source List=:DS:\n"
    "[DS]\t\tSecurity=1\t\tButton Name=Sales\t\tData Source Table List=:T1:T2:\n"
    "[DS.T1]\t\tSecurity=1\t\tButton Name=Orders\n"
    "@ Data Source Column List=:C0:C1:\n"
    "[DS.T1.C0]\t\tSecurity=1\t\tButton Name=Code\n"
    "[DS.T1.C1]\t\tSecurity=2\t\tButton Name=Name\n"
    "[DS.T2]\t\tSecurity=3\n"
    "@ Data Source Column List=:C0:\n"
    "[DS.T2.C0]\t\tSecurity=1\n";
const char kViews[] =
    "[View Information]\t\tData Source List=:DS:\n"
    "[DS]\t\tView List=:V1:\n"
    "[DS.V1]\t\tSecurity=1,3\t\tGroup=Sales\t\tSQL=SELECT C0 FROM T1\n"
    "@ Select List=:T1.C0:T1.C1:\n"
    "@ Select Table List=:T1:\n"
    "@ Condition List=:1:\n"
    "[Select.DS.V1.T1]\t\tColumn List=:C0:C1:\n";

void WriteFile(const std::string& path, const std::string& bytes) {
  platform::AtomicFile f(path, path + ".tmp");
  if (f.Open() != 0 || f.Append(bytes.data(), bytes.size()) != 0 || f.Commit(false) != 0)
    std::abort();
}

void SetUpOnce() {
  fs::path dir = fs::temp_directory_path() / ("session_fuzz_" + std::to_string(std::random_device()()));
  fs::create_directories(dir / "registry");
  fs::create_directories(dir / "pub");
  setenv("VANDRO_REGISTRY", (dir / "registry").c_str(), 1);
  setenv("TMP", dir.c_str(), 1);
  PrepareRegistryOnFirstRun();
  Status st;
  std::string pub = (dir / "pub").string() + "/";
  if (SetTextSetting(kSettingPubPath, pub.c_str(), &st) != 0 || CheckStartSettings(&st) != 0)
    std::abort();
  g_zirure = pub + "ZIRURE/";
  if (MutexCreate(&ServerMutex) != 0) std::abort();
  ServerState = kStateRunning;
  g_hooks = ServerServices();
}

// The stored files as they were, nothing else in the definition folder.
void ResetStore() {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(g_zirure, ec)) fs::remove_all(e.path(), ec);
  WriteFile(g_zirure + "QDBDSC.DAT", Stored(kDataSources));
  WriteFile(g_zirure + "QDBVIW.DAT", Stored(kViews));
}

int32_t TelidOf(const uint8_t* body, size_t n) {
  uint8_t bytes[4] = {};
  for (size_t i = 0; i < 4 && i < n; ++i) bytes[i] = body[i];
  return static_cast<int32_t>(LoadLE32(bytes));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetUpOnce();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ResetStore();
  Status st = 0;
  if (g_hooks.start_store(&st) != 0) std::abort();
  if (g_hooks.open_context(&st) != 0) std::abort();
  size_t at = 0;
  uint32_t handle = 0;
  while (at + 2 <= size) {
    size_t n = LoadLE16(data + at);
    at += 2;
    if (n > size - at) n = size - at;
    const uint8_t* body = data + at;
    at += n;
    uint8_t* p = nullptr;
    Frame request = AllocFrame(static_cast<uint32_t>(n), &p);
    if (!request) std::abort();
    if (n > 0) std::memcpy(p, body, n);
    for (size_t i = 0; i + 4 <= n; ++i) {
      if (std::memcmp(p + i, "HNDL", 4) == 0) StoreLE32(p + i, handle);
    }
    int32_t telid = TelidOf(body, n);
    // A session ends at 400110 or an empty body; the client connects again.
    if (n == 0 || telid == 400110) continue;
    Dispatcher dispatch = g_hooks.dispatcher_for(telid);
    if (dispatch == nullptr) continue;
    ReplyList replies;
    Status status = 0;
    int r = dispatch(request.get(), &replies, &status);
    if (r != 0 && !replies.empty()) std::abort();  // a failure answers nothing
    if (r == 0 && replies.size() > static_cast<size_t>(kMaxReplies)) std::abort();
    for (const Frame& f : replies) {
      if (!f || FrameBodyLength(f.get()) < 4) std::abort();
    }
    if (r == 0 && (telid == 300110 || telid == 100210) && !replies.empty() &&
        FrameBodyLength(replies[0].get()) >= 16)
      handle = LoadLE32(FrameBody(replies[0].get()) + 12);
  }
  if (g_hooks.close_context(&st) != 0) std::abort();
  if (g_hooks.stop_store(&st) != 0) std::abort();
  return 0;
}
