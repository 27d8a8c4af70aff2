// Event lines, pending-line buffer, debug log, WinSock error texts.
#include "server/core/event_log.h"

#include <cstdarg>
#include <cstdio>
#include <atomic>
#include <cstring>

#include "platform/clock.h"
#include "platform/env.h"
#include "platform/file_lock.h"
#include "platform/sjis.h"
#include "platform/socket.h"
#include "platform/text_file.h"
#include "platform/thread.h"
#include "server/core/core_texts.h"
#include "server/core/server_state.h"
#include "server/core/settings.h"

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
// The debug-log mutex guards the file and the line buffer.
MutexHandle g_log_mutex = nullptr;
std::atomic<platform::TextWriter*> g_log{nullptr};
std::string g_log_path;
char g_line[2048];

void WriteEntryPrefix(platform::TextWriter* w, char* buf, size_t cap) {
  platform::LocalTime t = platform::LocalNow();
  int n = std::snprintf(buf, cap, "\n<%u:%u>[%02d/%02d/%02d-%02d:%02d:%02d]  ",
                        platform::CurrentProcessId(), platform::CurrentThreadId(), t.month,
                        t.day, t.year % 100, t.hour, t.minute, t.second);
  w->Write(buf, static_cast<size_t>(n));
}
}  // namespace

int DebugLogOpen(Status* status) {
  *status = 0;
  char pub[261];
  if (GetTextSetting(kSettingPubPath, pub, status) != 0) return -1;
  if (std::strlen(pub) > 244) return -1;
  std::string dir = pub;
  if (dir.empty() || dir.back() != '/') dir.push_back('/');
  dir += "log";
  platform::Env* env = platform::Env::Current();
  env->CreateDir(dir);  // an existing folder is no error
  std::string path = dir + "/QLDB_S.log";
  // The previous log becomes the second generation; there may be none.
  platform::ReplaceFile(path, dir + "/QLDB_S2.log", platform::ReplaceOptions());
  auto* w = new platform::TextWriter();
  if (w->Open(path) != 0) {
    delete w;
    return -1;
  }
  char buf[128];
  WriteEntryPrefix(w, buf, sizeof buf);
  w->Write(kTxtLogStart, std::strlen(kTxtLogStart));
  w->Flush();
  if (MutexCreate(&g_log_mutex) != 0) {
    WriteEntryPrefix(w, buf, sizeof buf);
    w->Write(kTxtLogMutexErr, std::strlen(kTxtLogMutexErr));
    w->Close();
    delete w;
    return -1;
  }
  g_log_path = path;
  g_log = w;
  return 0;
}

void DebugLogClose() {
  if (g_log == nullptr) return;
  Status st;
  MutexWait(g_log_mutex, &st);
  platform::TextWriter* w = g_log.exchange(nullptr);
  char buf[128];
  WriteEntryPrefix(w, buf, sizeof buf);
  w->Write(kTxtLogEnd, std::strlen(kTxtLogEnd));
  w->Close();
  delete w;
  g_log_path.clear();
  MutexRelease(g_log_mutex);
  MutexClose(g_log_mutex);
  g_log_mutex = nullptr;
}

std::string DebugLogPath() { return g_log_path; }

void DebugLine(const char* message) {
  if (g_log == nullptr || message == nullptr) return;
  Status st;
  if (MutexWait(g_log_mutex, &st) != 0) return;
  if (platform::TextWriter* w = g_log.load(); w != nullptr) {
    WriteEntryPrefix(w, g_line, sizeof g_line);
    size_t len = std::strlen(message);
    w->Write(message, platform::SjisCutLength(message, len, kDebugMessageMax));
    w->Flush();
  }
  MutexRelease(g_log_mutex);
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
