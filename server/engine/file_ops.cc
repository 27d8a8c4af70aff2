/*
 * Appends a block to a file, or writes a target whose every byte is the complement of a source's,
 * each with SectionMutex held throughout. The public functions check arguments, wait on the mutex,
 * run the matching ...Held helper and pass its result through ReleaseSectionMutex, which keeps
 * that result unless the release itself fails.
 */
#include "server/engine/file_ops.h"

#include <memory>
#include <string>

#include "platform/env.h"
#include "server/core/sync.h"
#include "server/engine/section_file.h"

namespace {

// Big blocks: the bytes do not depend on the block size.
constexpr size_t kCopyBlock = 1 << 16;

int AppendHeld(const char* path, const void* block, size_t length, Status* status) {
  std::unique_ptr<platform::WritableFile> file;
  if (platform::Env::Current()->NewWritableFile(path, /*append=*/true, &file) != 0) {
    *status = kStatusCreateTemp;
    return -1;
  }
  // Marked changed once opened and before any write, so cached sections of the file are reread
  // even when the write below fails.
  NoteFileChanged(path);
  if (length > 0) {
    // A null block with a nonzero length fails here without writing anything.
    platform::OsError e =
        block == nullptr ? -1 : file->Append(static_cast<const char*>(block), length);
    if (e != 0) {
      *status = platform::IsNoSpace(e) ? kStatusDiskFull : kStatusWriteError;
      // The write error decides the status; the result of this close is dropped.
      file->Close();
      return -1;
    }
  }
  platform::OsError e = file->Close();
  if (e != 0) {
    *status = platform::IsNoSpace(e) ? kStatusDiskFull : kStatusCloseFailed;
    return -1;
  }
  return 0;
}

int CopyComplementedHeld(const char* source, const char* target, Status* status) {
  platform::Env* env = platform::Env::Current();
  std::unique_ptr<platform::SequentialFile> in;
  // A source that cannot be opened, for any reason, yields an empty target rather than an error.
  if (env->NewSequentialFile(source, &in) != 0) in.reset();  // counts as empty
  std::unique_ptr<platform::WritableFile> out;
  if (env->NewWritableFile(target, /*append=*/false, &out) != 0) {
    *status = kStatusCopyCreate;
    return -1;
  }
  NoteFileChanged(target);
  if (in) {
    std::unique_ptr<unsigned char[]> buf(new unsigned char[kCopyBlock]);
    for (;;) {
      size_t got = 0;
      if (in->Read(reinterpret_cast<char*>(buf.get()), kCopyBlock, &got) != 0) {
        *status = kStatusCopyRead;
        out->Close();
        return -1;
      }
      // A read of 0 bytes ends the copy.
      if (got == 0) break;
      // Complementing is its own inverse: 'a' (0x61) becomes 0x9E, and copying that again gives
      // 0x61.
      for (size_t i = 0; i < got; ++i) buf[i] = static_cast<unsigned char>(~buf[i]);
      platform::OsError e = out->Append(reinterpret_cast<const char*>(buf.get()), got);
      if (e != 0) {
        *status = platform::IsNoSpace(e) ? kStatusCopyDiskFull : kStatusCopyWrite;
        out->Close();
        return -1;
      }
    }
  }
  platform::OsError e = out->Close();
  if (e != 0) {
    *status = platform::IsNoSpace(e) ? kStatusCopyDiskFull : kStatusCopyClose;
    return -1;
  }
  return 0;
}

}  // namespace

int FileAppend(const char* path, const void* block, size_t length, Status* status) {
  *status = 0;
  if (path == nullptr) {
    *status = kStatusCreateTemp;
    return -1;
  }
  // A failed wait returns with the wait's status and nothing to release.
  if (MutexWait(SectionMutexHandle(), status) != 0) return -1;
  int r = AppendHeld(path, block, length, status);
  return ReleaseSectionMutex(r, status);
}

int FileCopyComplemented(const char* source, const char* target, Status* status) {
  *status = 0;
  if (source == nullptr || target == nullptr) {
    *status = kStatusCopyCreate;
    return -1;
  }
  if (MutexWait(SectionMutexHandle(), status) != 0) return -1;
  int r = CopyComplementedHeld(source, target, status);
  return ReleaseSectionMutex(r, status);
}
