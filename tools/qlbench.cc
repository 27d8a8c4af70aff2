// qlbench: a load generator in the manner of redis-benchmark. N connections,
// one thread each, send one request over and over and time every round trip;
// it prints p50, p90, p99, max and requests per second. With --redis it sends
// RESP PING instead of a frame, so that one client measures both servers.
//
// Sections: options and their checks; one connection (frames or RESP
// replies, read through one buffer); setting a connection up; the loop of
// one connection; the report.
//
// Exit codes: 0 the run happened (error replies and lost connections are
// counted, not fatal); 1 a connection could not be set up or nothing was
// answered; 2 the command line is wrong.
#include <algorithm>
#include <atomic>
#include <barrier>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "server/core/memory.h"

namespace {

using Clock = std::chrono::steady_clock;

// A reply frame whose body starts with this telid is an error reply: ReadFrames stops the reply
// there and reads a 16-bit status at body offset 8.
constexpr int32_t kErrorReplyTelid = 900000;
// Telid of the one-word body that Finish sends before it closes a frame-mode connection.
constexpr int32_t kEndSessionTelid = 400110;
// Telid of the default request body, a single little-endian word, used when neither --body-hex nor
// --body-file is given.
constexpr int32_t kProtocolLevelTelid = 600110;
// The server refuses request bodies above 64 MiB; a reply frame claiming more
// than this means the stream is out of step.
constexpr size_t kMaxRequestBody = 64u << 20;
// Largest body length a reply frame or RESP bulk string may claim; anything larger is treated as a
// lost connection, since parsing cannot go on.
constexpr uint32_t kMaxReplyBody = 256u << 20;
// The whole RESP request in --redis mode: an array of one bulk string, sent as is for every round
// trip.
constexpr char kPing[] = "*1\r\n$4\r\nPING\r\n";

// Printed on stdout by --help; the option parser below enforces what it describes.
const char kUsage[] =
    "usage: qlbench [options]\n"
    "  --host HOST        server address (default 127.0.0.1)\n"
    "  --port PORT        server port (default 4000, or 6379 with --redis)\n"
    "  --conns N          connections, one thread each (default 1)\n"
    "  --requests N       requests in all, shared among the connections (default 10000)\n"
    "  --seconds S        run for S seconds instead of a request count\n"
    "  --warmup N         untimed requests on each connection first (default 0)\n"
    "  --body-hex HEX     the request body, telid first, as hex digits (default 600110)\n"
    "  --body-file PATH   the request body read from a file\n"
    "  --reply-frames N   frames in a successful reply (default 1); an error reply\n"
    "                     (telid 900000) ends a reply at once\n"
    "  --setup-hex HEX    a request body sent once on each connection before the\n"
    "                     timed ones (repeatable, sent in order); an error reply to\n"
    "                     it ends the run\n"
    "  --handle-at OFF    put the 32-bit value at body offset 12 of the first setup\n"
    "                     reply (a lock handle) at body offset OFF of the later setup\n"
    "                     requests and of the request\n"
    "  --timeout MS       give up on a reply after MS ms without data (default 10000)\n"
    "  --redis            send RESP PING and expect +PONG instead of frames\n"
    "  --label TEXT       name of the run in the report (default the telid, or PING)\n"
    "  --csv              print only one line: label,conns,requests,answered,errors,\n"
    "                     closed,timeouts,seconds,rps,p50_us,p90_us,p99_us,max_us,status\n"
    "                     (status: the last error reply's status, 0 when none)\n"
    "  --free-port        print a local TCP port that nobody listens on, and exit\n"
    "A connection the server closes, or that times out, is counted and opened again;\n"
    "one that is lost before answering anything ends its thread.\n"
    "Exit codes: 0 run done, 1 set-up failed or nothing answered, 2 bad arguments.\n";

// ---------------------------------------------------------------------------
// Options

struct Options {
  std::string host = "127.0.0.1";
  int port = -1;  // -1: the default of the mode
  int conns = 1;
  // -1 until parsed, and stays -1 in a timed run, so a positive value is what selects
  // request-count mode in RunConnection.
  int64_t requests = -1;
  // Zero unless --seconds is given; only then does it set the deadline.
  double seconds = 0;
  int64_t warmup = 0;
  // Left empty only in --redis mode once ParseOptions returns; frame mode gets the default body
  // there.
  std::optional<std::string> body;
  int reply_frames = 1;
  // Raw setup bodies in command-line order; main wraps each in a frame.
  std::vector<std::string> setups;
  // -1 means no handle is copied; otherwise a body offset of at least 4, so the telid word is
  // never overwritten.
  int64_t handle_at = -1;
  // Handed to the socket when a connection opens; per the usage text it bounds each wait for data,
  // not a whole reply.
  int timeout_ms = 10000;
  bool redis = false;
  // Becomes the first CSV field, hence the ban on commas and line breaks.
  std::string label;
  bool csv = false;
};

// Every command-line problem ends here, with the message on stderr and exit code 2; it never
// returns.
[[noreturn]] void UsageError(const std::string& message) {
  std::fprintf(stderr, "qlbench: %s\nTry 'qlbench --help'.\n", message.c_str());
  std::exit(2);
}

// Parses a base-10 whole number that must fill the whole text and lie in [lo, hi]. strtoll alone
// would accept leading spaces or a plus sign and stop at junk, so the first character must be a
// digit or a minus followed by more, and end must reach the terminator. Example: '12x' leaves end
// at 'x' and is refused; '70000' for --port parses but fails the 1..65535 range.
int64_t ParseInteger(const std::string& option, const std::string& text, int64_t lo,
                     int64_t hi) {
  // strtoll reports overflow only through errno, so errno is cleared first.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  bool digits = !text.empty() && (std::isdigit(static_cast<unsigned char>(text[0])) ||
                                  (text[0] == '-' && text.size() > 1));
  if (!digits || *end != '\0' || errno == ERANGE)
    UsageError(option + ": '" + text + "' is not a whole number");
  if (v < lo || v > hi)
    UsageError(option + ": " + text + " is out of range (" + std::to_string(lo) + " to " +
               std::to_string(hi) + ")");
  return v;
}

// Like ParseInteger, but for a positive duration: the text must be one finite number above 0 and
// at most 86400 seconds.
double ParseSeconds(const std::string& option, const std::string& text) {
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  // strtod skips leading white space on its own, so that case is refused explicitly to keep the
  // whole-text rule.
  if (text.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(v) ||
      std::isspace(static_cast<unsigned char>(text[0])))
    UsageError(option + ": '" + text + "' is not a number");
  if (v <= 0 || v > 86400) UsageError(option + ": " + text + " is out of range (0 to 86400)");
  return v;
}

// Hex digits, white space between pairs allowed, into bytes.
std::string ParseHex(const std::string& option, const std::string& text) {
  // Digits are gathered first so that the parity and size checks count them without the white
  // space.
  std::string digits;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    if (!std::isxdigit(static_cast<unsigned char>(c)))
      UsageError(option + ": '" + std::string(1, c) + "' is not a hex digit");
    digits.push_back(c);
  }
  // Each byte needs two digits; '123' is refused, not padded.
  if (digits.size() % 2 != 0) UsageError(option + ": an odd number of hex digits");
  if (digits.size() / 2 > kMaxRequestBody) UsageError(option + ": the body is over 64 MiB");
  std::string bytes;
  for (size_t i = 0; i < digits.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return bytes;
}

// Reads the whole file in binary and exits 2 if it cannot be opened or read, or if it grows past
// the 64 MiB body limit.
std::string ReadBodyFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) UsageError("--body-file: cannot open '" + path + "'");
  std::string bytes;
  char chunk[65536];
  // A short last read sets the fail state, yet gcount still holds its bytes, so the loop goes on
  // while either is true.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    bytes.append(chunk, static_cast<size_t>(in.gcount()));
    // Checked as the file is read, so an oversized file is refused without reading all of it.
    if (bytes.size() > kMaxRequestBody) UsageError("--body-file: '" + path + "' is over 64 MiB");
  }
  if (in.bad()) UsageError("--body-file: cannot read '" + path + "'");
  return bytes;
}

// The first four body bytes read as a little-endian telid, or 0 for a shorter body; used only for
// the default label.
int32_t TelidOf(const std::string& body) {
  if (body.size() < 4) return 0;
  return static_cast<int32_t>(LoadLE32(reinterpret_cast<const uint8_t*>(body.data())));
}

// Binds a socket to port 0 so that the system picks a free port, prints that port and exits 0. The
// socket is closed before the exit, so nothing listens on the printed port.
void PrintFreePort() {
  platform::SocketHandle s = platform::SocketCreateTcp();
  if (s == platform::kInvalidSocket || !platform::SocketBindAny(s, 0)) {
    std::fprintf(stderr, "qlbench: cannot bind a socket (error %d)\n",
                 platform::LastSocketError());
    std::exit(1);
  }
  std::printf("%u\n", platform::SocketLocalPort(s));
  platform::SocketClose(s);
  std::exit(0);
}

// Walks argv once, accepting both '--name value' and '--name=value', then checks the options
// against each other and fills in the defaults of the mode. Any error exits 2 through UsageError.
// --help and --free-port exit as soon as they are reached, so options after them are never
// checked.
Options ParseOptions(int argc, char** argv) {
  Options o;
  bool body_given = false, seconds_given = false;
  std::vector<std::string> frame_only;  // options that make no sense with --redis
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i], value;
    bool has_value = false;
    // Only double-dash arguments are split, at the first '='; the rest becomes the value, and
    // has_value stops next() from taking the following argument.
    if (arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos) {
      value = arg.substr(arg.find('=') + 1);
      arg = arg.substr(0, arg.find('='));
      has_value = true;
    }
    // For options that take no value, so '--csv=yes' is refused rather than ignored.
    auto flag = [&] {
      if (has_value) UsageError(arg + " takes no value");
    };
    // Returns the inline value or else the next argv entry, moving i past it.
    auto next = [&]() -> std::string {
      if (has_value) return value;
      if (i + 1 >= argc) UsageError(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (arg == "--free-port") {
      flag();
      PrintFreePort();
    } else if (arg == "--host") {
      o.host = next();
      if (o.host.empty()) UsageError("--host: empty");
    } else if (arg == "--port") {
      o.port = static_cast<int>(ParseInteger(arg, next(), 1, 65535));
    } else if (arg == "--conns") {
      o.conns = static_cast<int>(ParseInteger(arg, next(), 1, 1024));
    } else if (arg == "--requests") {
      o.requests = ParseInteger(arg, next(), 1, int64_t{1} << 40);
    } else if (arg == "--seconds") {
      o.seconds = ParseSeconds(arg, next());
      seconds_given = true;
    } else if (arg == "--warmup") {
      o.warmup = ParseInteger(arg, next(), 0, 1000000000);
    } else if (arg == "--body-hex" || arg == "--body-file") {
      // --body-hex and --body-file share one slot; giving either one twice is refused as well.
      if (body_given) UsageError("give the body once (--body-hex or --body-file)");
      body_given = true;
      std::string v = next();
      o.body = arg == "--body-hex" ? ParseHex(arg, v) : ReadBodyFile(v);
      // Recorded so that a clash with --redis can be refused after the loop, whatever order the
      // options came in.
      frame_only.push_back(arg);
    } else if (arg == "--reply-frames") {
      o.reply_frames = static_cast<int>(ParseInteger(arg, next(), 1, 2048));
      frame_only.push_back(arg);
    } else if (arg == "--setup-hex") {
      o.setups.push_back(ParseHex(arg, next()));
      frame_only.push_back(arg);
    } else if (arg == "--handle-at") {
      // The lower bound keeps the telid intact; the upper bound leaves room for the four handle
      // bytes inside the largest body.
      o.handle_at = ParseInteger(arg, next(), 4, static_cast<int64_t>(kMaxRequestBody) - 4);
      frame_only.push_back(arg);
    } else if (arg == "--timeout") {
      o.timeout_ms = static_cast<int>(ParseInteger(arg, next(), 1, 3600000));
    } else if (arg == "--redis") {
      flag();
      o.redis = true;
    } else if (arg == "--label") {
      o.label = next();
      if (o.label.empty() || o.label.find_first_of(",\r\n") != std::string::npos)
        UsageError("--label: must be non-empty, without commas or line breaks");
    } else if (arg == "--csv") {
      flag();
      o.csv = true;
    } else {
      UsageError("unknown argument '" + std::string(argv[i]) + "'");
    }
  }
  // Exactly one of the two modes is allowed; a timed run keeps requests at -1.
  if (seconds_given && o.requests >= 0) UsageError("give --requests or --seconds, not both");
  if (!seconds_given && o.requests < 0) o.requests = 10000;
  if (o.redis && !frame_only.empty())
    UsageError(frame_only.front() + " cannot be used with --redis");
  if (o.port < 0) o.port = o.redis ? 6379 : 4000;
  // The default frame body is the four-byte protocol-level telid.
  if (!o.redis && !o.body) {
    std::string b(4, '\0');
    StoreLE32(reinterpret_cast<uint8_t*>(b.data()), kProtocolLevelTelid);
    o.body = b;
  }
  // The handle comes from the first setup reply, so it is patched into setups 2 onward and into
  // the request, and each of them needs four bytes at handle_at. Example: the default 4-byte body
  // with --handle-at 8 would need 12 bytes and is refused.
  if (o.handle_at >= 0) {
    if (o.setups.empty()) UsageError("--handle-at needs a --setup-hex request to get it from");
    auto fits = [&](const std::string& b) {
      return static_cast<size_t>(o.handle_at) + 4 <= b.size();
    };
    if (!fits(*o.body))
      UsageError("--handle-at " + std::to_string(o.handle_at) + " lies past the end of the " +
                 std::to_string(o.body->size()) + "-byte request body");
    // Starts at index 1 because setup 1 returns the handle and is sent unpatched.
    for (size_t i = 1; i < o.setups.size(); ++i)
      if (!fits(o.setups[i]))
        UsageError("--handle-at " + std::to_string(o.handle_at) + " lies past the end of setup "
                   "request " + std::to_string(i + 1));
  }
  // Default label: 'PING' in Redis mode, otherwise the body's telid in decimal, e.g. '600110' for
  // the default body.
  if (o.label.empty()) o.label = o.redis ? "PING" : std::to_string(TelidOf(*o.body));
  return o;
}

// Wraps a body in a frame whose header of kFrameHeaderSize bytes is zero except for the body
// length, stored little-endian at header offset 4, where ReadFrames reads it.
std::string FrameOf(const std::string& body) {
  std::string f(kFrameHeaderSize, '\0');
  StoreLE32(reinterpret_cast<uint8_t*>(f.data()) + 4, static_cast<uint32_t>(body.size()));
  return f + body;
}

// Words for a few socket error numbers that a connect can give; any other number is shown as
// 'error N'.
std::string SocketErrorText(int wsa) {
  switch (wsa) {
    case 10061: return "connection refused";
    case 10060: return "timed out";
    case 10065: return "host unreachable";
    case 10051: return "network unreachable";
    case 11001: return "host not found";
    default: return "error " + std::to_string(wsa);
  }
}

// ---------------------------------------------------------------------------
// One connection

enum class Got { kOk, kError, kClosed, kTimeout };

// One TCP connection with a 64 KiB receive buffer; the bytes between begin_ and end_ have been
// received but not yet consumed. The public readers parse replies out of that window, while the
// private helpers advance it, move it to the front and refill it from the socket. A lost,
// out-of-step or timed-out stream comes back as a Got value, never as an exception; the destructor
// closes the socket.
class Connection {
 public:
  Connection() : buf_(64 * 1024) {}
  ~Connection() { Close(); }
  // Not copyable, since a copy would close the same socket twice.
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Connects; on failure *why says so.
  bool Open(const Options& o, std::string* why) {
    // Any earlier socket is closed first, so Open also serves to reconnect.
    Close();
    s_ = platform::SocketConnect(o.host, static_cast<uint16_t>(o.port));
    if (s_ == platform::kInvalidSocket) {
      *why = "cannot connect to " + o.host + ":" + std::to_string(o.port) + " (" +
             SocketErrorText(platform::LastSocketError()) + ")";
      return false;
    }
    // Applies --timeout to the socket; Send and Fill report a would-block error from it as
    // kTimeout.
    platform::SocketSetTimeouts(s_, o.timeout_ms);
    // Bytes left over from the old connection belong to another stream and are dropped.
    begin_ = end_ = 0;
    return true;
  }
  bool open() const { return s_ != platform::kInvalidSocket; }
  void Close() {
    if (open()) platform::SocketClose(s_);
    s_ = platform::kInvalidSocket;
  }

  // Sends all of bytes, looping over partial sends. A would-block error counts as kTimeout; a zero
  // result or any other error counts as kClosed.
  Got Send(const std::string& bytes) {
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
      long n = platform::SocketSend(s_, p, left);
      if (n < 0 && platform::LastSocketError() == platform::kWsaEWouldBlock) return Got::kTimeout;
      if (n <= 0) return Got::kClosed;
      p += n;
      left -= static_cast<size_t>(n);
    }
    return Got::kOk;
  }

  // Reads one reply of `frames` frames; an error frame ends it early with
  // *status set from it. *head gets up to 16 leading body bytes of the first
  // frame (reply number, result, status, first data word).
  Got ReadFrames(int frames, uint16_t* status, std::string* head) {
    // Frames are read one after another; in a successful reply each is consumed whole, so the next
    // header starts at begin_.
    for (int i = 0; i < frames; ++i) {
      if (Got g = Need(kFrameHeaderSize); g != Got::kOk) return g;
      uint32_t length = LoadLE32(Data() + 4);
      // A body must at least hold the telid; a shorter or oversized length means the byte stream
      // is out of step and parsing cannot go on.
      if (length < 4 || length > kMaxReplyBody) return Got::kClosed;  // out of step
      begin_ += kFrameHeaderSize;
      // At most 16 body bytes are made contiguous, well within the buffer, so Need's size rule
      // holds whatever the length; Skip drops the rest, including bodies larger than the buffer.
      size_t peek = std::min<size_t>(length, 16);
      if (Got g = Need(peek); g != Got::kOk) return g;
      int32_t telid = static_cast<int32_t>(LoadLE32(Data()));
      if (i == 0 && head) head->assign(reinterpret_cast<const char*>(Data()), peek);
      bool error = telid == kErrorReplyTelid;
      // The status is the 16-bit little-endian word at body offset 8, or 0 when the body is
      // shorter than 10 bytes. Example: a body of 900000, -1, 0x9011, 0 gives status 0x9011.
      if (error) *status = length >= 10 ? LoadLE16(Data() + 8) : 0;
      // The whole body is consumed even for an error, so the next reply starts at a frame header.
      if (Got g = Skip(length); g != Got::kOk) return g;
      // An error frame ends the reply even when fewer than `frames` frames were read.
      if (error) return Got::kError;
    }
    return Got::kOk;
  }

  // Reads one RESP reply: a simple string, integer or bulk string is an
  // answer, "-..." an error reply.
  Got ReadResp() {
    std::string line;
    if (Got g = ReadLine(&line); g != Got::kOk) return g;
    // An empty line is no RESP reply, so it is treated as an out-of-step stream.
    if (line.empty()) return Got::kClosed;
    switch (line[0]) {
      case '+':
      case ':':
        return Got::kOk;
      case '-':
        return Got::kError;
      case '$': {
        // atoll reads the length after '$'; '$-1' is the null bulk string, which has no payload.
        long long n = std::atoll(line.c_str() + 1);
        if (n < 0) return Got::kOk;  // null bulk string
        if (n > kMaxReplyBody) return Got::kClosed;
        // The payload plus its trailing CRLF: '$4' skips 6 bytes, 'PONG\r\n'.
        return Skip(static_cast<size_t>(n) + 2);
      }
      default:
        return Got::kClosed;  // not a reply PING can get: out of step
    }
  }

 private:
  // Points at the first unconsumed byte; it is valid only until the next Fill or Need, which may
  // move the data.
  const uint8_t* Data() const { return reinterpret_cast<const uint8_t*>(buf_.data()) + begin_; }
  size_t Held() const { return end_ - begin_; }

  // One receive into the free end of the buffer.
  Got Fill() {
    // The held data is moved to the front only once the free end is used up, so most receives need
    // no move.
    if (end_ == buf_.size()) {
      std::memmove(buf_.data(), buf_.data() + begin_, Held());
      end_ -= begin_;
      begin_ = 0;
    }
    // One receive may bring fewer bytes than a caller needs, so Need and Skip call this in a loop.
    long n = platform::SocketRecv(s_, buf_.data() + end_, buf_.size() - end_);
    if (n > 0) {
      end_ += static_cast<size_t>(n);
      return Got::kOk;
    }
    // A would-block error is how a receive time-out shows up here; zero (the peer closed) or any
    // other error is kClosed.
    if (n < 0 && platform::LastSocketError() == platform::kWsaEWouldBlock) return Got::kTimeout;
    return Got::kClosed;
  }

  // Makes n (at most the buffer's size) bytes available from begin_.
  Got Need(size_t n) {
    // If n bytes from begin_ would run past the buffer, the held bytes are first moved to offset
    // 0; callers keep n within the 64 KiB buffer.
    if (begin_ + n > buf_.size()) {
      std::memmove(buf_.data(), buf_.data() + begin_, Held());
      end_ -= begin_;
      begin_ = 0;
    }
    while (Held() < n)
      if (Got g = Fill(); g != Got::kOk) return g;
    return Got::kOk;
  }

  // Drops n bytes, receiving what is not here yet.
  Got Skip(size_t n) {
    // Drops what is held first, then receives and drops more until n bytes are gone, so a body
    // larger than the buffer passes through in pieces. Example: for a 69716-byte body with 100
    // bytes held, those 100 go at once, and the rest goes one buffer load at a time.
    for (;;) {
      size_t take = std::min(n, Held());
      begin_ += take;
      n -= take;
      // An empty window is reset to the start, so the next Fill gets the whole buffer.
      if (begin_ == end_) begin_ = end_ = 0;
      if (n == 0) return Got::kOk;
      if (Got g = Fill(); g != Got::kOk) return g;
    }
  }

  // Takes one CRLF-terminated line, returned without its CRLF, and consumes it.
  Got ReadLine(std::string* line) {
    size_t scanned = 0;
    for (;;) {
      const char* start = buf_.data() + begin_;
      // Stops one byte short of Held() because a CR needs the LF after it; after more data arrives
      // the scan resumes at scanned rather than at 0.
      for (size_t i = scanned; i + 1 < Held(); ++i) {
        if (start[i] == '\r' && start[i + 1] == '\n') {
          line->assign(start, i);
          // The CRLF is consumed along with the line.
          begin_ += i + 2;
          return Got::kOk;
        }
      }
      // Offsets are relative to begin_, which Need's move keeps on the same byte, so the scan
      // resumes one byte back, where a CR may still be waiting for its LF.
      scanned = Held() > 0 ? Held() - 1 : 0;
      // A full buffer with no CRLF in it cannot grow, so the stream is treated as out of step.
      if (Held() == buf_.size()) return Got::kClosed;  // no line end in 64 KiB
      // Waits for at least one more byte, moving the window to the front first if it touches the
      // buffer's end.
      if (Got g = Need(Held() + 1); g != Got::kOk) return g;
    }
  }

  platform::SocketHandle s_ = platform::kInvalidSocket;
  std::vector<char> buf_;
  size_t begin_ = 0, end_ = 0;
};

// ---------------------------------------------------------------------------
// Setting a connection up

struct Run {
  // Holds the options by reference; main keeps both the options and the Run on its stack for the
  // whole run.
  explicit Run(const Options& options) : o(options) {}
  const Options& o;
  std::string request;              // the whole frame, or the RESP command
  std::vector<std::string> setups;  // whole frames
  // Shared count of requests still to send in count mode; each thread's fetch_sub claims one, so
  // all connections together send exactly --requests.
  std::atomic<int64_t> remaining{0};
  // Set once, by the barrier's completion step, when every thread has finished set-up and warm-up;
  // deadline is start plus --seconds and matters only in a timed run.
  Clock::time_point start, deadline;
};

// The offset is into the body, so the frame header size is added; ParseOptions has already checked
// that the four bytes fit.
void PutHandle(std::string* frame, int64_t body_offset, uint32_t handle) {
  StoreLE32(reinterpret_cast<uint8_t*>(frame->data()) + kFrameHeaderSize + body_offset, handle);
}

// Connects and sends the setup requests; *request gets the handle they
// returned when --handle-at asks for it.
bool SetUp(const Run& run, Connection* c, std::string* request, std::string* why) {
  // Also used to reconnect, since Open closes any old socket.
  if (!c->Open(run.o, why)) return false;
  // Stays 0 unless --handle-at is given, in which case it is read from the first setup reply.
  uint32_t handle = 0;
  for (size_t i = 0; i < run.setups.size(); ++i) {
    // A copy, because a handle is patched in per connection and run.setups is shared by all
    // threads.
    std::string frame = run.setups[i];
    if (i > 0 && run.o.handle_at >= 0) PutHandle(&frame, run.o.handle_at, handle);
    uint16_t status = 0;
    std::string head;
    Got g = c->Send(frame);
    // A setup reply is always read as one frame, whatever --reply-frames says.
    if (g == Got::kOk) g = c->ReadFrames(1, &status, &head);
    const std::string which = "setup request " + std::to_string(i + 1);
    if (g == Got::kError) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%04x", status);
      *why = which + " was refused with status " + hex;
    } else if (g == Got::kClosed) {
      *why = "the server closed the connection during " + which;
    } else if (g == Got::kTimeout) {
      *why = which + " was not answered";
    } else if (i == 0 && run.o.handle_at >= 0 && head.size() < 16) {
      *why = "the reply to setup request 1 is too short to carry a handle";
      // Not a transport failure, but set to a failure value so that the shared close-and-fail path
      // below runs.
      g = Got::kClosed;
    }
    if (g != Got::kOk) {
      c->Close();
      return false;
    }
    // Bytes 12 to 15 of the first reply body, little-endian; head holds 16 bytes here, as checked
    // above.
    if (i == 0 && run.o.handle_at >= 0)
      handle = LoadLE32(reinterpret_cast<const uint8_t*>(head.data()) + 12);
  }
  // The caller's copy of the request gets the handle; every setup after the first already got it
  // in the loop.
  if (run.o.handle_at >= 0) PutHandle(request, run.o.handle_at, handle);
  return true;
}

// One request and its whole reply; when the send fails its result is returned as is. In frame mode
// the status of an error reply goes to *status.
Got RoundTrip(const Run& run, Connection* c, const std::string& request, uint16_t* status) {
  if (Got g = c->Send(request); g != Got::kOk) return g;
  return run.o.redis ? c->ReadResp() : c->ReadFrames(run.o.reply_frames, status, nullptr);
}

// Ends the session the way a client does, so the server logs an orderly end.
void Finish(const Run& run, Connection* c) {
  // Nothing to do on a connection that was lost or never opened.
  if (!c->open()) return;
  if (!run.o.redis) {
    std::string body(4, '\0');
    StoreLE32(reinterpret_cast<uint8_t*>(body.data()), kEndSessionTelid);
    // The send result is ignored, because the socket is closed right afterwards either way.
    c->Send(FrameOf(body));
  }
  c->Close();
}

// ---------------------------------------------------------------------------
// The loop of one connection

struct Tally {
  std::vector<uint32_t> ns;  // answered round trips, capped at ~4.3 s
  // Kept uncapped, so the reported max stays exact even past the cap on ns.
  uint64_t max_ns = 0;
  // sent counts every claimed request, and each one ends as answered (with errors a subset of
  // those), closed or timeouts, so sent = answered + closed + timeouts.
  uint64_t sent = 0, answered = 0, errors = 0, closed = 0, timeouts = 0;
  // Status of the latest error reply on this thread, 0 when there was none.
  uint16_t status = 0;
  std::string failure;  // set when the connection could not start
  std::string ended;    // set when it was lost and could not be opened again
  // When the timed loop stopped; main takes the latest of these as the end of the run.
  Clock::time_point end;
};

// Runs on its own thread: set-up and warm-up, then the barrier, then the timed loop until the
// shared count or the deadline runs out. Every thread reaches the barrier, even one whose set-up
// failed, because the barrier waits for all conns threads; a failed thread returns right after it.
template <typename Barrier>
void RunConnection(Run* run, Barrier* start_line, Tally* t) {
  const Options& o = run->o;
  Connection c;
  // A per-thread copy, since SetUp may write a handle into it.
  std::string request = run->request;
  bool ready = SetUp(*run, &c, &request, &t->failure);
  for (int64_t i = 0; ready && i < o.warmup; ++i) {
    uint16_t status = 0;
    Got g = RoundTrip(*run, &c, request, &status);
    // An error reply still counts as an answer and the warm-up goes on; only a lost or silent
    // connection ends it.
    if (g == Got::kClosed || g == Got::kTimeout) {
      t->failure = g == Got::kClosed ? "the server closed the connection during the warm-up"
                                     : "a warm-up request was not answered";
      ready = false;
    }
  }
  // Keeps set-up and warm-up out of the timed span: the completion step sets run->start only once
  // all threads have arrived.
  start_line->arrive_and_wait();
  if (!ready) return;
  // Reserves room for this thread's fair share; e.g. 301 requests over 3 connections reserves 101
  // each.
  if (o.requests > 0) t->ns.reserve(static_cast<size_t>(o.requests / o.conns + 1));
  // A finished warm-up of at least one request means the connection has already answered.
  bool answered_on_connection = o.warmup > 0;
  for (;;) {
    // In count mode fetch_sub returns the value before the decrement, so with remaining at 3 the
    // calls see 3, 2 and 1 and send, and 0 stops; the count may go below zero as the other threads
    // stop as well. In timed mode the loop stops at the deadline, but a request already sent is
    // still waited for.
    if (o.requests > 0 ? run->remaining.fetch_sub(1) <= 0 : Clock::now() >= run->deadline) break;
    ++t->sent;
    uint16_t status = 0;
    // Only the round trip is timed, not the claim above.
    Clock::time_point t0 = Clock::now();
    Got g = RoundTrip(*run, &c, request, &status);
    if (g == Got::kOk || g == Got::kError) {
      uint64_t ns = static_cast<uint64_t>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count());
      // Samples are stored as 32-bit nanoseconds; longer round trips are clamped to UINT32_MAX,
      // about 4.29 s, for the percentiles.
      t->ns.push_back(static_cast<uint32_t>(std::min<uint64_t>(ns, UINT32_MAX)));
      t->max_ns = std::max(t->max_ns, ns);
      ++t->answered;
      if (g == Got::kError) {
        ++t->errors;
        t->status = status;
      }
      answered_on_connection = true;
      continue;
    }
    // The request counts as sent but not answered.
    ++(g == Got::kClosed ? t->closed : t->timeouts);
    c.Close();
    // A server that drops every connection before answering would otherwise
    // be hammered with connects.
    if (!answered_on_connection) {
      t->ended = g == Got::kClosed ? "the server closed it before answering anything on it"
                                   : "nothing on it was answered within the time-out";
      break;
    }
    // A fresh copy of the request, so that SetUp can patch in the new connection's handle.
    request = run->request;
    // The setup requests are sent again on the new connection; if that fails, the thread ends with
    // the reason in ended.
    if (!SetUp(*run, &c, &request, &t->ended)) break;
    // The new connection must answer once before another loss is forgiven.
    answered_on_connection = false;
  }
  // Taken before Finish, so ending the session is not part of the measured time.
  t->end = Clock::now();
  Finish(*run, &c);
}

// ---------------------------------------------------------------------------
// The report

double Percentile(const std::vector<uint32_t>& sorted, double q) {
  // An empty sample gives 0 for every percentile.
  if (sorted.empty()) return 0;
  // Nearest rank over sorted nanoseconds, returned in microseconds. Example: with 300 samples and
  // q = 0.99, ceil(297) = 297, which is the 297th value at index 296; one sample at q = 0.5 gives
  // rank 1. The clamp keeps the rank within 1..size.
  size_t rank = static_cast<size_t>(std::ceil(q * static_cast<double>(sorted.size())));
  return sorted[std::clamp<size_t>(rank, 1, sorted.size()) - 1] / 1000.0;
}

}  // namespace

// Parses the options, starts one thread per connection, waits for them all, then adds up the
// tallies and prints the report. It exits 1 if any connection failed to start (and then prints
// nothing on stdout) or if no request was answered.
int main(int argc, char** argv) {
  Options o = ParseOptions(argc, argv);
  Run run(o);
  // Built once; each thread takes its own copy.
  run.request = o.redis ? std::string(kPing) : FrameOf(*o.body);
  for (const std::string& s : o.setups) run.setups.push_back(FrameOf(s));
  // In a timed run the shared count is 0 and never used.
  run.remaining = o.requests > 0 ? o.requests : 0;

  std::vector<Tally> tallies(static_cast<size_t>(o.conns));
  // The barrier's completion step runs once, when the last thread arrives and before any thread
  // goes on; std::barrier requires it to be noexcept.
  auto on_start = [&run]() noexcept {
    run.start = Clock::now();
    run.deadline = run.start + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(run.o.seconds));
  };
  // One slot per connection thread; the main thread takes no part.
  std::barrier start_line(o.conns, on_start);
  std::vector<std::thread> threads;
  // Each thread gets its own Tally by reference; tallies is sized up front, so those references
  // stay valid.
  for (Tally& t : tallies) threads.emplace_back([&] { RunConnection(&run, &start_line, &t); });
  for (std::thread& th : threads) th.join();

  std::vector<uint32_t> all;
  Tally sum;
  // The run ends when the last thread stopped; starting from run.start keeps seconds at 0 if no
  // thread ran.
  Clock::time_point end = run.start;
  int failed = 0;
  for (Tally& t : tallies) {
    // Only the first start failure is printed, and failed tallies add nothing to the sums.
    if (!t.failure.empty()) {
      if (failed++ == 0) std::fprintf(stderr, "qlbench: %s\n", t.failure.c_str());
      continue;
    }
    all.insert(all.end(), t.ns.begin(), t.ns.end());
    sum.max_ns = std::max(sum.max_ns, t.max_ns);
    sum.sent += t.sent;
    sum.answered += t.answered;
    sum.errors += t.errors;
    sum.closed += t.closed;
    sum.timeouts += t.timeouts;
    // The reported status comes from the last connection, in order, that saw an error reply.
    if (t.status != 0) sum.status = t.status;
    end = std::max(end, t.end);
  }
  int ended = 0;
  // Connections lost in the middle of the run are reported, but the run still counts.
  for (const Tally& t : tallies) {
    if (t.failure.empty() && !t.ended.empty() && ended++ == 0)
      std::fprintf(stderr, "qlbench: a connection ended early: %s\n", t.ended.c_str());
  }
  if (ended > 1) std::fprintf(stderr, "qlbench: %d connections ended early\n", ended);
  // Any connection that could not start makes the whole run fail, before the report is printed.
  if (failed > 0) {
    if (failed > 1) std::fprintf(stderr, "qlbench: %d of %d connections could not start\n",
                                 failed, o.conns);
    return 1;
  }
  std::sort(all.begin(), all.end());
  // Measured from the barrier to the last thread's end, so rps covers all connections working
  // together. Example: 300 answered in 0.150 s gives 2000 requests per second.
  double seconds = std::chrono::duration<double>(end - run.start).count();
  double rps = seconds > 0 ? static_cast<double>(sum.answered) / seconds : 0;
  double p50 = Percentile(all, 0.50), p90 = Percentile(all, 0.90), p99 = Percentile(all, 0.99);
  double max = sum.max_ns / 1000.0;
  // '0' when no error reply came, otherwise the status as 0x%04x: six characters plus the
  // terminator.
  char status[8] = "0";
  if (sum.status != 0) std::snprintf(status, sizeof status, "0x%04x", sum.status);

  if (o.csv) {
    // The field order matches the --csv line in the usage text.
    std::printf("%s,%d,%llu,%llu,%llu,%llu,%llu,%.3f,%.0f,%.1f,%.1f,%.1f,%.1f,%s\n",
                o.label.c_str(), o.conns, static_cast<unsigned long long>(sum.sent),
                static_cast<unsigned long long>(sum.answered),
                static_cast<unsigned long long>(sum.errors),
                static_cast<unsigned long long>(sum.closed),
                static_cast<unsigned long long>(sum.timeouts), seconds, rps, p50, p90, p99, max,
                status);
  } else {
    std::printf("%s on %s:%d: %d connection%s, warm-up %lld per connection\n", o.label.c_str(),
                o.host.c_str(), o.port, o.conns, o.conns == 1 ? "" : "s",
                static_cast<long long>(o.warmup));
    std::printf("  requests %llu, answered %llu (error replies %llu, last status %s)\n",
                static_cast<unsigned long long>(sum.sent),
                static_cast<unsigned long long>(sum.answered),
                static_cast<unsigned long long>(sum.errors), status);
    std::printf("  connections closed by the server %llu, replies timed out %llu\n",
                static_cast<unsigned long long>(sum.closed),
                static_cast<unsigned long long>(sum.timeouts));
    std::printf("  latency us: p50 %.1f  p90 %.1f  p99 %.1f  max %.1f\n", p50, p90, p99, max);
    std::printf("  %.0f requests per second (%.3f s)\n", rps, seconds);
  }
  // Checked after printing, so a run with no answer still prints its report before it exits 1.
  if (sum.answered == 0) {
    std::fprintf(stderr, "qlbench: no request was answered\n");
    return 1;
  }
  return 0;
}
