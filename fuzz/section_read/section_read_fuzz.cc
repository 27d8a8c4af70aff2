// The section-file reader: an arbitrary file, then a section and a key to
// read from it and the colon lists it holds.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "platform/env.h"
#include "server/engine/section_file.h"
#include "server/engine/thread_context.h"

namespace {

// The one file that every input is written to, in a folder that is new for each process.
std::string g_path;

void SetUpOnce() {
  auto dir = std::filesystem::temp_directory_path() /
             ("section_read_fuzz_" + std::to_string(std::random_device()()));
  std::filesystem::create_directories(dir);
  g_path = (dir / "QDBVIW.WRK").string();
  Status st;
  // The section mutex, a context slot and this thread's context must exist before any section
  // call; without them no input could be tested, so failure aborts.
  if (SectionMutexCreate(&st) != 0 || ContextSlotAlloc(&st) != 0 || OpenThreadContext(&st) != 0)
    std::abort();
}

// Truncates and rewrites the file, since append is false.
void WriteFile(const std::string& bytes) {
  std::unique_ptr<platform::WritableFile> f;
  if (platform::Env::Current()->NewWritableFile(g_path, false, &f) != 0) std::abort();
  f->Append(bytes.data(), bytes.size());
  f->Close();
  // The file changed behind the engine's back: no cache may serve it.
  NoteFileChanged(g_path);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetUpOnce();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // Inputs are drawn in order: section, key, item and width first, then every remaining byte
  // becomes the file.
  const std::string section = in.ConsumeRandomLengthString(300);
  const std::string key = in.ConsumeRandomLengthString(80);
  const std::string item = in.ConsumeRandomLengthString(40);
  // The width is never zero.
  const size_t width = in.ConsumeIntegralInRange<size_t>(1, 300);
  WriteFile(in.ConsumeRemainingBytesAsString());

  Status st;
  // The reads that follow run whatever loading reported.
  SecLoad(g_path.c_str(), section.c_str(), &st);
  static char value[kValueBufferSize];
  // The lists are parsed only when the read returned 0 and value was filled.
  if (SecGetStr(g_path.c_str(), section.c_str(), key.c_str(), value, sizeof value, &st) == 0) {
    ParsedList list;
    ListParse(width, 4, value, &list, &st);
    QualifiedList qualified;
    ListParseQualified(value, &qualified, &st);
  }
  int16_t number = 0;
  SecGetShort(g_path.c_str(), section.c_str(), key.c_str(), &number, &st);
  int others = 0;
  ListCountOthers(g_path.c_str(), section.c_str(), key.c_str(), item.c_str(), &others, &st);
  return 0;
}
