// Event lines, the pending-line buffer of the event pane, the debug log and
// the WinSock error texts.
//
// An event line goes to the pending-line buffer (under ServerMutex), from
// which the window thread moves it into the pane, and to the debug log under
// the debug-log mutex. Callers may hold the lock-table mutex, SectionMutex
// or ServerMutex when they write a line: ServerMutex comes after the other
// two, and the debug-log mutex is a leaf, taken last and never holding
// another. Texts are Shift-JIS.
#ifndef SERVER_CORE_EVENT_LOG_H_
#define SERVER_CORE_EVENT_LOG_H_

#include <cstddef>
#include <string>

#include "server/core/memory.h"
#include "server/core/status.h"

// Pending-line buffer: a 16-bit line count, then 128 slots of 255 bytes.
constexpr int kPendingSlots = 128;
constexpr int kPendingSlotSize = 255;
constexpr size_t kPendingBufferSize = 2 + kPendingSlots * kPendingSlotSize;  // 32,642
// An event line is at most this long before its "\r\n".
constexpr size_t kEventLineMax = 125;
constexpr size_t kDebugMessageMax = 2000;

// Queues "[hh:mm:ss]<tid> message\r\n" for the pane and logs the message.
void EventLine(const char* message);
// Writes one debug-log entry; nothing when the log is closed or message null.
void DebugLine(const char* message);

int PendingLinesInit(Status* status);
// Hands over a copy of the buffer and empties it. The copy's first two bytes
// are the line count; slot n starts at 2 + 255 * n.
int PendingLinesTake(std::unique_ptr<uint8_t, MemDeleter>* copy, Status* status);
void PendingLinesFree();
// The lines of a taken copy, in order.
int PendingLineCount(const uint8_t* copy);
const char* PendingLine(const uint8_t* copy, int n);

// Opens QLDB_S.log in pub_path/log (pub_path is the setting PUB_PATH),
// keeping the previous one as QLDB_S2.log. -1 when the log cannot be
// created; then *why (when given) names the file and the system's reason.
// Without a log, DebugLine does nothing.
int DebugLogOpen(const char* pub_path, Status* status, std::string* why = nullptr);
void DebugLogClose();
// The log file's path while it is open ("" otherwise).
std::string DebugLogPath();

// "    WINSOCK ERR  API = <fn> DETAIL = <name>" for the calling thread's last
// WinSock error, or for the given code. out must hold 256 bytes.
void WinSockErrorText(const char* function, char* out);
void WinSockErrorTextOf(const char* function, int code, char* out);
// The symbolic name of a WinSock error code, "WSA_ELSE" when unknown.
const char* WinSockErrorName(int code);

// Formats into a std::string, printf style (the texts are Shift-JIS).
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

#endif  // SERVER_CORE_EVENT_LOG_H_
