// qlping: asks a running server for its protocol level, many times over one
// connection, and prints the round-trip times.
//   qlping [PORT] [COUNT] [CLIENTS]    (defaults 4000, 200, 1)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/socket.h"
#include "server/core/memory.h"

namespace {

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

// Round trips in microseconds; empty on failure.
std::vector<double> Run(uint16_t port, int count) {
  std::vector<double> times;
  platform::SocketHandle s = platform::SocketConnectLoopback(port);
  if (s == platform::kInvalidSocket) return times;
  uint8_t req[12] = {};
  StoreLE32(req + 4, 4);
  StoreLE32(req + 8, 600110);
  for (int i = 0; i < count; ++i) {
    int64_t start = platform::MonotonicUs();
    uint8_t reply[24];
    if (!SendAll(s, req, sizeof req) || !RecvAll(s, reply, sizeof reply) ||
        LoadLE32(reply + 20) != 3001) {
      times.clear();
      break;
    }
    times.push_back(static_cast<double>(platform::MonotonicUs() - start));
  }
  uint8_t end[12] = {};
  StoreLE32(end + 4, 4);
  StoreLE32(end + 8, 400110);
  SendAll(s, end, sizeof end);
  platform::SocketClose(s);
  return times;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    std::printf("usage: qlping [PORT] [COUNT] [CLIENTS]\n");
    return 0;
  }
  uint16_t port = static_cast<uint16_t>(argc > 1 ? std::atoi(argv[1]) : 4000);
  int count = argc > 2 ? std::atoi(argv[2]) : 200;
  int clients = argc > 3 ? std::atoi(argv[3]) : 1;
  std::vector<std::vector<double>> results(static_cast<size_t>(clients));
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c)
    threads.emplace_back([&, c] { results[static_cast<size_t>(c)] = Run(port, count); });
  for (auto& t : threads) t.join();
  std::vector<double> all;
  for (const auto& r : results) {
    if (r.empty()) {
      std::fprintf(stderr, "qlping: no answer from port %u\n", port);
      return 1;
    }
    all.insert(all.end(), r.begin(), r.end());
  }
  std::sort(all.begin(), all.end());
  auto pct = [&](double p) { return all[static_cast<size_t>(p * (all.size() - 1))]; };
  std::printf("%zu round trips: min %.0f us, median %.0f us, p99 %.0f us, max %.0f us\n",
              all.size(), all.front(), pct(0.5), pct(0.99), all.back());
  return 0;
}
