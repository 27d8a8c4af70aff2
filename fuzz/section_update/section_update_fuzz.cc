// The section-file updater: an arbitrary file, then a sequence of updates
// (keys set and deleted, sections deleted and rewritten, colon lists
// edited). Afterwards the file must still read, and no "$S$" file or open
// rewrite may be left behind.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "platform/env.h"
#include "server/engine/colon_list.h"
#include "server/engine/section_file.h"
#include "server/engine/section_update.h"
#include "server/engine/thread_context.h"

namespace {

// The one file that every input rewrites, in a folder that is new for each process.
std::string g_path;

void SetUpOnce() {
  auto dir = std::filesystem::temp_directory_path() /
             ("section_update_fuzz_" + std::to_string(std::random_device()()));
  std::filesystem::create_directories(dir);
  g_path = (dir / "QDBVIW.WRK").string();
  Status st;
  if (SectionMutexCreate(&st) != 0 || ContextSlotAlloc(&st) != 0 || OpenThreadContext(&st) != 0)
    std::abort();
}

// Truncates and rewrites the file, then tells the engine so that no cached copy serves the old
// bytes.
void WriteFile(const std::string& bytes) {
  std::unique_ptr<platform::WritableFile> f;
  if (platform::Env::Current()->NewWritableFile(g_path, false, &f) != 0) std::abort();
  f->Append(bytes.data(), bytes.size());
  f->Close();
  NoteFileChanged(g_path);
}

// Names mostly from a small set, so that updates meet what is in the file.
std::string Name(FuzzedDataProvider& in, const char* const* common, size_t n) {
  // The index range is 0 to n - 1, so n must be at least 1; both tables below have entries.
  if (in.ConsumeBool()) return common[in.ConsumeIntegralInRange<size_t>(0, n - 1)];
  return in.ConsumeRandomLengthString(300);
}

// The empty name lets updates meet a section with no name.
const char* const kSections[] = {"DS1", "DS1.V1", "View Information", "Select.DS1.V1.T1", ""};
const char* const kKeys[] = {"Security", "@ Select List", "View List", "Group", "@", "=",
                             "@ Condition List"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetUpOnce();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // At most 8192 bytes go to the file; a shorter input gives a shorter file, and the rest drives
  // the updates.
  const size_t file_size = in.ConsumeIntegralInRange<size_t>(0, 8192);
  WriteFile(in.ConsumeBytesAsString(file_size));
  const char* path = g_path.c_str();
  Status st;
  // At most eight updates, and fewer when the input runs out first.
  for (int op = 0; op < 8 && in.remaining_bytes() > 0; ++op) {
    std::string section = Name(in, kSections, std::size(kSections));
    std::string key = Name(in, kKeys, std::size(kKeys));
    std::string value = in.ConsumeRandomLengthString(200);
    // The names and value are drawn before the operation, so every case consumes the same bytes up
    // to this point.
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
      case 0: SecPut(path, section.c_str(), key.c_str(), value.c_str(), &st); break;
      case 1: SecPut(path, section.c_str(), key.c_str(), "", &st); break;
      // Both key and value are null here, the one form of SecPut that passes no key.
      case 2: SecPut(path, section.c_str(), nullptr, nullptr, &st); break;
      case 3:
        // The held calls run only after SecBegin succeeded, and each branch ends in SecCommit or
        // SecAbort, so no update leaves a rewrite open.
        if (SecBegin(path, section.c_str(), &st) == 0) {
          SecPutHeld(path, section.c_str(), key.c_str(), value.c_str(), &st);
          // The value is at most 200 characters, so its size fits int16_t; "abc" stores 3.
          SecPutShortHeld(path, section.c_str(), "Security", static_cast<int16_t>(value.size()),
                          &st);
          if (in.ConsumeBool())
            SecCommit(path, section.c_str(), &st);
          else
            SecAbort(&st);
        }
        break;
      case 4: ListAddToKey(path, section.c_str(), key.c_str(), value.c_str(), &st); break;
      case 5: ListRemoveFromKey(path, section.c_str(), key.c_str(), value.c_str(), &st); break;
      case 6: ListAddInSection(path, section.c_str(), key.c_str(), value.c_str(), &st); break;
      case 7: ListRemoveInSection(path, section.c_str(), key.c_str(), value.c_str(), &st); break;
    }
  }
  // Nothing left open, nothing left behind.
  IfmThreadContext* ctx = nullptr;
  // After all updates, this thread's context must hold no rewrite temporary, whether the held
  // updates were committed or aborted.
  if (GetThreadContext(&ctx, &st) != 0 || ctx->RewriteTemp != nullptr) std::abort();
  // No ".$S$" file may remain beside the target.
  if (platform::Env::Current()->FileExists(g_path + ".$S$")) std::abort();
  static char value[kValueBufferSize];
  // A last read over the updated file checks that it still reads.
  SecGetStr(path, "DS1", "@ Select List", value, sizeof value, &st);
  return 0;
}
