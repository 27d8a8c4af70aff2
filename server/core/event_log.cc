// Event lines, pending-line buffer, debug log, WinSock error texts.
#include "server/core/event_log.h"

#include <cstdarg>
#include <cstdio>
#include <atomic>
#include <cstring>

#include <memory>
#include <mutex>
#include <shared_mutex>

#include "platform/clock.h"
#include "platform/env.h"
#include "platform/file_lock.h"
#include "platform/sjis.h"
#include "platform/socket.h"
#include "platform/text_file.h"
#include "platform/thread.h"
#include "server/core/core_texts.h"
#include "server/core/server_state.h"

std::string Format(const char* fmt, ...) {
  char small[512];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string out(static_cast<size_t>(n) + 1, '\0');
  va_start(ap, fmt);
  std::vsnprintf(out.data(), out.size(), fmt, ap);
  va_end(ap);
  out.resize(static_cast<size_t>(n));
  return out;
}

// ---------------------------------------------------------------------------
// Pending-line buffer

namespace {
uint8_t* g_pending = nullptr;  // guarded by ServerMutex

// Builds "[hh:mm:ss]<tid> message" cut to the line maximum on a character
// boundary, then "\r\n", into a slot of 255 bytes.
void BuildEventLine(const char* message, char* slot) {
  platform::LocalTime t = platform::LocalNow();
  char prefix[64];
  int n = std::snprintf(prefix, sizeof prefix, "[%02d:%02d:%02d]<%05u> ", t.hour, t.minute,
                        t.second, platform::CurrentThreadId());
  size_t plen = static_cast<size_t>(n);
  if (plen > kEventLineMax) plen = kEventLineMax;
  std::memcpy(slot, prefix, plen);
  size_t mlen = std::strlen(message);
  size_t keep = platform::SjisCutLength(message, mlen, kEventLineMax - plen);
  std::memcpy(slot + plen, message, keep);
  std::memcpy(slot + plen + keep, "\r\n", 3);
}
}  // namespace

void EventLine(const char* message) {
  if (message == nullptr) return;
  Status st;
  bool held = MutexWait(ServerMutex, &st) == 0;  // a failed wait is ignored
  if (g_pending != nullptr) {
    uint16_t count = LoadLE16(g_pending);
    if (count < kPendingSlots) {
      BuildEventLine(message, reinterpret_cast<char*>(g_pending + 2 + kPendingSlotSize * count));
      StoreLE16(g_pending, static_cast<uint16_t>(count + 1));
    }
  }
  if (held) MutexRelease(ServerMutex);
  DebugLine(message);
}

int PendingLinesInit(Status* status) {
  *status = 0;
  MutexLock lock(ServerMutex);
  if (g_pending != nullptr) return 0;
  g_pending = static_cast<uint8_t*>(MemAlloc(kPendingBufferSize));
  if (g_pending == nullptr) {
    *status = kStatusNoMemory;
    return -1;
  }
  return 0;
}

int PendingLinesTake(std::unique_ptr<uint8_t, MemDeleter>* copy, Status* status) {
  *status = 0;
  MutexLock lock(ServerMutex);
  if (g_pending == nullptr) return 0;
  std::unique_ptr<uint8_t, MemDeleter> block(static_cast<uint8_t*>(MemAlloc(kPendingBufferSize)));
  if (!block) {
    *status = kStatusNoMemory;
    return -1;
  }
  std::memcpy(block.get(), g_pending, kPendingBufferSize);
  std::memset(g_pending, 0, kPendingBufferSize);
  *copy = std::move(block);
  return 0;
}

void PendingLinesFree() {
  MutexLock lock(ServerMutex);
  MemFree(g_pending);
  g_pending = nullptr;
}

int PendingLineCount(const uint8_t* copy) {
  int n = LoadLE16(copy);
  return n > kPendingSlots ? kPendingSlots : n;
}

const char* PendingLine(const uint8_t* copy, int n) {
  return reinterpret_cast<const char*>(copy + 2 + kPendingSlotSize * n);
}

// ---------------------------------------------------------------------------
// Debug log

namespace {
// Sessions write their lines side by side: each line is built in the
// writer's own buffer and goes to the file, opened for appending, in one
// write, which the system keeps whole. The lock is held shared while a line
// is written and exclusively only to open or close the log.
std::shared_mutex g_log_lock;
std::unique_ptr<platform::WritableFile> g_log;  // null while closed
std::string g_log_path;

// The text-mode form of an entry: "\n<pid:tid>[mm/dd/yy-hh:mm:ss]  " and the
// message, every LF written as CR LF, as the log has always been written.
void AppendEntry(const char* message, size_t len, std::string* out) {
  platform::LocalTime t = platform::LocalNow();
  char prefix[96];
  int n = std::snprintf(prefix, sizeof prefix, "\r\n<%u:%u>[%02d/%02d/%02d-%02d:%02d:%02d]  ",
                        platform::CurrentProcessId(), platform::CurrentThreadId(), t.month,
                        t.day, t.year % 100, t.hour, t.minute, t.second);
  out->append(prefix, static_cast<size_t>(n));
  for (size_t i = 0; i < len; ++i) {
    if (message[i] == '\n') out->push_back('\r');
    out->push_back(message[i]);
  }
}

void WriteEntry(platform::WritableFile* file, const char* message, size_t len) {
  std::string entry;
  entry.reserve(len + 64);
  AppendEntry(message, len, &entry);
  file->Append(entry.data(), entry.size());  // a log that cannot be written is no failure
}
}  // namespace

int DebugLogOpen(const char* pub, Status* status, std::string* why) {
  *status = 0;
  if (std::strlen(pub) > 244) {
    if (why) *why = std::string(pub) + ": the path is too long for the log folder";
    return -1;
  }
  std::string dir = pub;
  if (dir.empty() || dir.back() != '/') dir.push_back('/');
  dir += "log";
  platform::Env* env = platform::Env::Current();
  platform::OsError made = env->CreateDir(dir);  // an existing folder is no error
  std::string path = dir + "/QLDB_S.log";
  if (!env->IsDirectory(dir)) {
    // Something that is not a folder in its place: say that, not "exists".
    if (made == 0 || env->FileExists(dir)) made = platform::CheckDirectory(dir);
    if (why)
      *why = path + ": cannot create its folder " + dir + ": " + platform::OsErrorText(made);
    return -1;
  }
  // The previous log becomes the second generation; there may be none. A
  // log that could not be moved is started afresh all the same.
  platform::ReplaceFile(path, dir + "/QLDB_S2.log", platform::ReplaceOptions());
  env->RemoveFile(path);
  std::unique_ptr<platform::WritableFile> file;
  if (platform::OsError e = env->NewWritableFile(path, /*append=*/true, &file); e != 0) {
    if (why) *why = path + ": " + platform::OsErrorText(e);
    return -1;
  }
  WriteEntry(file.get(), kTxtLogStart, std::strlen(kTxtLogStart));
  std::unique_lock<std::shared_mutex> hold(g_log_lock);
  g_log = std::move(file);
  g_log_path = path;
  return 0;
}

void DebugLogClose() {
  std::unique_lock<std::shared_mutex> hold(g_log_lock);
  if (!g_log) return;
  WriteEntry(g_log.get(), kTxtLogEnd, std::strlen(kTxtLogEnd));
  g_log->Close();
  g_log.reset();
  g_log_path.clear();
}

std::string DebugLogPath() {
  std::shared_lock<std::shared_mutex> hold(g_log_lock);
  return g_log_path;
}

void DebugLine(const char* message) {
  if (message == nullptr) return;
  size_t len = platform::SjisCutLength(message, std::strlen(message), kDebugMessageMax);
  std::string entry;
  entry.reserve(len + 64);
  AppendEntry(message, len, &entry);
  std::shared_lock<std::shared_mutex> hold(g_log_lock);
  if (g_log) g_log->Append(entry.data(), entry.size());
}

// ---------------------------------------------------------------------------
// WinSock error texts

const char* WinSockErrorName(int code) {
  static const struct {
    int code;
    const char* name;
  } kNames[] = {
      {10004, "WSAEINTR"},        {10009, "WSAEBADF"},          {10013, "WSAEACCES"},
      {10014, "WSAEFAULT"},       {10022, "WSAEINVAL"},         {10024, "WSAEMFILE"},
      {10035, "WSAEWOULDBLOCK"},  {10036, "WSAEINPROGRESS"},    {10037, "WSAEALREADY"},
      {10038, "WSAENOTSOCK"},     {10039, "WSAEDESTADDRREQ"},   {10040, "WSAEMSGSIZE"},
      {10041, "WSAEPROTOTYPE"},   {10042, "WSAENOPROTOOPT"},    {10043, "WSAEPROTONOSUPPORT"},
      {10044, "WSAESOCKTNOSUPPORT"}, {10045, "WSAEOPNOTSUPP"},  {10046, "WSAEPFNOSUPPORT"},
      {10047, "WSAEAFNOSUPPORT"}, {10048, "WSAEADDRINUSE"},     {10049, "WSAEADDRNOTAVAIL"},
      {10050, "WSAENETDOWN"},     {10051, "WSAENETUNREACH"},    {10052, "WSAENETRESET"},
      {10053, "WSAECONNABORTED"}, {10054, "WSAECONNRESET"},     {10055, "WSAENOBUFS"},
      {10056, "WSAEISCONN"},      {10057, "WSAENOTCONN"},       {10058, "WSAESHUTDOWN"},
      {10059, "WSAETOOMANYREFS"}, {10060, "WSAETIMEDOUT"},      {10061, "WSAECONNREFUSED"},
      {10062, "WSAELOOP"},        {10063, "WSAENAMETOOLONG"},   {10064, "WSAEHOSTDOWN"},
      {10065, "WSAEHOSTUNREACH"}, {10066, "WSAENOTEMPTY"},      {10067, "WSAEPROCLIM"},
      {10068, "WSAEUSERS"},       {10069, "WSAEDQUOT"},         {10070, "WSAESTALE"},
      {10071, "WSAEREMOTE"},      {10091, "WSASYSNOTREADY"},    {10092, "WSAVERNOTSUPPORTED"},
      {10093, "WSANOTINITIALISED"}, {11001, "WSAHOST_NOT_FOUND"}, {11002, "WSATRY_AGAIN"},
      {11003, "WSANO_RECOVERY"},  {11004, "WSANO_DATA"},
  };
  for (const auto& e : kNames)
    if (e.code == code) return e.name;
  return "WSA_ELSE";
}

void WinSockErrorTextOf(const char* function, int code, char* out) {
  int n = std::snprintf(out, 256, kTxtWinSockErr, function);
  if (n < 0 || n >= 256) return;
  std::snprintf(out + n, 256 - static_cast<size_t>(n), "%s", WinSockErrorName(code));
}

void WinSockErrorText(const char* function, char* out) {
  WinSockErrorTextOf(function, platform::LastSocketError(), out);
}
