// qlping: asks a running server for its protocol level, many times over one
// connection per client, and prints the round-trip times.
//   qlping [PORT] [COUNT] [CLIENTS]
// PORT defaults to SRVPORT of the registry (4000 when unset), COUNT to 200,
// CLIENTS to 1.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/env.h"
#include "platform/registry.h"
#include "platform/socket.h"
#include "server/core/memory.h"
#include "server/core/settings.h"

namespace {

constexpr char kUsage[] =
    "Usage: qlping [PORT] [COUNT] [CLIENTS]\n"
    "\n"
    "Asks a server on this machine for its protocol level COUNT times over\n"
    "each of CLIENTS connections at once and prints the round-trip times.\n"
    "\n"
    "  PORT     TCP port, 1-65535 (default: SRVPORT of the registry, else 4000)\n"
    "  COUNT    round trips per client, 1-1000000 (default 200)\n"
    "  CLIENTS  connections at once, 1-255 (default 1)\n"
    "\n"
    "The registry folder is $VANDRO_REGISTRY, else $XDG_CONFIG_HOME/vandro-se/registry,\n"
    "else ~/.config/vandro-se/registry.\n"
    "Exit status: 0 every round trip answered, 1 no or a wrong answer, 2 bad arguments.\n";

constexpr int kExitUsage = 2;

// Prints the reason and then the whole usage text on stderr, and returns the bad-arguments status
// so callers can return it directly.
int UsageError(const std::string& message) {
  std::fprintf(stderr, "qlping: %s\n%s", message.c_str(), kUsage);
  return kExitUsage;
}

// A whole decimal number within [low, high]; false otherwise.
bool ParseNumber(const char* text, long low, long high, long* out) {
  // Requiring a digit first rejects an empty string, a sign and leading spaces, which strtol would
  // otherwise accept; "-5" and " 7" fail here.
  if (*text < '0' || *text > '9') return false;
  errno = 0;
  char* end = nullptr;
  long n = std::strtol(text, &end, 10);
  // *end must reach the terminator, so trailing text such as "4000x" or "1e3" is refused; ERANGE
  // from an overflowing value fails through the cleared errno.
  if (errno != 0 || *end != '\0' || n < low || n > high) return false;
  *out = n;
  return true;
}

// Repeats until all n bytes are sent, because one send may take only part of them; a zero or
// negative return fails. RecvAll reads the same way.
bool SendAll(platform::SocketHandle s, const uint8_t* p, size_t n) {
  while (n > 0) {
    long w = platform::SocketSend(s, reinterpret_cast<const char*>(p), n);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool RecvAll(platform::SocketHandle s, uint8_t* p, size_t n) {
  while (n > 0) {
    long r = platform::SocketRecv(s, reinterpret_cast<char*>(p), n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// The outcome of one client. error stays empty only when every round trip was answered, and times
// then holds count entries.
struct Result {
  std::vector<double> times;  // round trips in microseconds
  std::string error;          // why the client stopped early
};

// One reply frame: its header, then as many body bytes as it says (within
// reason), so that an error reply of another length is read whole and told.
bool ReadReply(platform::SocketHandle s, std::string* error) {
  uint8_t head[8];
  if (!RecvAll(s, head, sizeof head)) {
    *error = "the connection ended";
    return false;
  }
  uint32_t length = LoadLE32(head + 4);
  if (length < 4 || length > 4096) {
    *error = "a reply of " + std::to_string(length) + " bytes";
    return false;
  }
  std::vector<uint8_t> body(length);
  if (!RecvAll(s, body.data(), length)) {
    *error = "the connection ended";
    return false;
  }
  // The body begins with a 32-bit id. An answer needs the matching id, a body of at least 16 bytes
  // and the expected word at offset 12.
  uint32_t telid = LoadLE32(body.data());
  if (telid == 600120 && length >= 16 && LoadLE32(body.data() + 12) == 3001) return true;
  char buf[96];
  // Any other reply is described. An error reply gives its 16-bit little-endian status from body
  // bytes 8 and 9; bytes 0x34 0x12 show as status 0x1234.
  if (telid == 900000 && length >= 10)
    std::snprintf(buf, sizeof buf, "an error reply, status 0x%04x",
                  body[8] | (body[9] << 8));
  else
    std::snprintf(buf, sizeof buf, "an unexpected reply %u", telid);
  *error = buf;
  return false;
}

// One client connects to the loopback port and sends the same request count times. It times each
// trip from just before the send to just after its reply is read, and stops at the first failure
// with the reason.
Result Run(uint16_t port, long count) {
  Result result;
  platform::SocketHandle s = platform::SocketConnectLoopback(port);
  if (s == platform::kInvalidSocket) {
    result.error = platform::OsErrorText(platform::LastSocketOsError());
    return result;
  }
  // Request frame: an 8-byte header whose length field at offset 4 gives a 4-byte body, then that
  // body, which holds only the request id.
  uint8_t req[12] = {};
  StoreLE32(req + 4, 4);
  StoreLE32(req + 8, 600110);
  for (long i = 0; i < count; ++i) {
    int64_t start = platform::MonotonicUs();
    if (!SendAll(s, req, sizeof req)) {
      result.error = "the request could not be sent";
      break;
    }
    if (!ReadReply(s, &result.error)) break;
    result.times.push_back(static_cast<double>(platform::MonotonicUs() - start));
  }
  // A closing frame of the same shape is sent whether or not the loop failed, and its send result
  // is not checked before the close.
  uint8_t end[12] = {};
  StoreLE32(end + 4, 4);
  StoreLE32(end + 8, 400110);
  SendAll(s, end, sizeof end);
  platform::SocketClose(s);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  if (argc > 4) return UsageError("too many arguments");
  long port = 0, count = 200, clients = 1;
  std::string port_source;
  if (argc > 1) {
    if (!ParseNumber(argv[1], 1, 65535, &port))
      return UsageError(std::string("PORT must be a number from 1 to 65535, not '") + argv[1] +
                        "'");
  } else {
    // With no PORT the registry setting is read. Any nonzero return from GetIntSetting falls back
    // to 4000, and a stored value outside 1-65535 is a usage error.
    int32_t setting = 0;
    Status status;
    if (GetIntSetting(kSettingPort, &setting, &status) != 0) setting = 4000;
    if (setting < 1 || setting > 65535)
      return UsageError("SRVPORT in the registry " + platform::RegistryFolder() + " is " +
                        std::to_string(setting) + ", not a port; give PORT");
    port = setting;
    port_source = " (SRVPORT of the registry " + platform::RegistryFolder() + ")";
  }
  if (argc > 2 && !ParseNumber(argv[2], 1, 1000000, &count))
    return UsageError(std::string("COUNT must be a number from 1 to 1000000, not '") +
                      argv[2] + "'");
  if (argc > 3 && !ParseNumber(argv[3], 1, 255, &clients))
    return UsageError(std::string("CLIENTS must be a number from 1 to 255, not '") + argv[3] +
                      "'");

  // Each thread writes only its own slot, which exists before any thread starts, so the vector
  // never reallocates and no lock is needed. Slots are read only after every join.
  std::vector<Result> results(static_cast<size_t>(clients));
  std::vector<std::thread> threads;
  for (long c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      results[static_cast<size_t>(c)] = Run(static_cast<uint16_t>(port), count);
    });
  }
  for (auto& t : threads) t.join();
  std::vector<double> all;
  // The first failed client in index order decides the message and exit 1, even when other clients
  // succeeded.
  for (const auto& r : results) {
    if (!r.error.empty()) {
      std::fprintf(stderr, "qlping: no answer from port %ld%s: %s\n", port,
                   port_source.c_str(), r.error.c_str());
      return 1;
    }
    all.insert(all.end(), r.times.begin(), r.times.end());
  }
  std::sort(all.begin(), all.end());
  // Index floor(p*(n-1)): with 200 samples the median is sorted[99] and p99 is sorted[197]. all is
  // nonempty here, since every client finished count >= 1 trips.
  auto pct = [&](double p) { return all[static_cast<size_t>(p * (all.size() - 1))]; };
  std::printf("%zu round trips: min %.0f us, median %.0f us, p99 %.0f us, max %.0f us\n",
              all.size(), all.front(), pct(0.5), pct(0.99), all.back());
  return 0;
}
