// The index of possible section header lines per file. Sections: the scan of
// raw bytes; the indexes of the files last read and their growth.
#include "server/engine/section_index.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "server/engine/thread_context.h"

namespace {

// ---- Scanning raw bytes ---------------------------------------------------

// FNV-1a, 64 bits: names differ in their last characters as often as in
// their first, so every byte counts.
constexpr uint64_t kHashStart = 14695981039346656037ull;
constexpr uint64_t kHashPrime = 1099511628211ull;

uint64_t NameHash(std::string_view name) {
  uint64_t h = kHashStart;
  for (unsigned char c : name) h = (h ^ c) * kHashPrime;
  return h;
}

// A header with a longer name does not fit a line buffer, so it heads no
// section: a read of such a line sees only its first piece.
constexpr size_t kMaxName = kLineBufferSize;

struct Entry {
  uint64_t hash;    // of the text between the line's "[" and its first "]"
  uint64_t offset;  // of the line's "[" on disk
};

// The entries of one stretch of the file, by hash and then by offset. Every
// entry of a stretch lies behind every entry of the stretches before it.
using Stretch = std::vector<Entry>;

// Finds the possible header lines in the raw bytes of a file fed to it in
// order, in pieces of any size. A line starts at offset 0 or right after an
// LF byte: a text-mode read turns CR LF into LF and leaves every other byte,
// so these are exactly the lines it sees, and the bytes from "[" to the first
// "]" before the LF are the name it sees there.
class Scanner {
 public:
  void Feed(const char* bytes, size_t n, uint64_t base, Stretch* out) {
    const char* p = bytes;
    const char* const end = bytes + n;
    while (p < end) {
      if (state_ == kRest) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', end - p));
        if (nl == nullptr) return;
        p = nl + 1;
        state_ = kLineStart;
      } else if (state_ == kLineStart) {
        if (*p == '[') {
          line_ = base + static_cast<uint64_t>(p - bytes);
          hash_ = kHashStart;
          name_size_ = 0;
          state_ = kName;
          ++p;
        } else {
          state_ = kRest;
        }
      } else {
        for (; p < end; ++p) {
          const unsigned char c = static_cast<unsigned char>(*p);
          if (c == ']') {
            out->push_back({hash_, line_});
            state_ = kRest;
            ++p;
            break;
          }
          if (c == '\n') {
            state_ = kLineStart;
            ++p;
            break;
          }
          if (++name_size_ > kMaxName) {
            state_ = kRest;
            break;
          }
          hash_ = (hash_ ^ c) * kHashPrime;
        }
      }
    }
  }

 private:
  enum { kLineStart, kName, kRest } state_ = kLineStart;
  uint64_t line_ = 0;  // offset of the line whose name is being read
  uint64_t hash_ = 0;
  size_t name_size_ = 0;
};

// ---- The indexes of the files last read ---------------------------------

struct FileIndex {
  std::string path;
  uint64_t generation = 0;
  platform::FileIdentity identity;
  std::vector<Stretch> stretches;  // in file order
  uint64_t indexed = 0;            // bytes looked at so far
  bool complete = false;           // the end of the file has been reached
  Scanner scanner;
  uint64_t last_use = 0;
};

constexpr size_t kMaxFiles = 8;  // the working copies and a few more
constexpr uint64_t kFirstStretch = uint64_t{1} << 16;
constexpr uint64_t kLargestStretch = uint64_t{1} << 22;
constexpr size_t kReadBlock = size_t{1} << 16;

std::mutex g_mu;  // see the header: SectionMutex is the real guard
std::vector<std::unique_ptr<FileIndex>> g_files;
uint64_t g_uses = 0;

std::vector<std::unique_ptr<FileIndex>>::iterator Find(const std::string& path) {
  return std::find_if(g_files.begin(), g_files.end(),
                      [&](const std::unique_ptr<FileIndex>& f) { return f->path == path; });
}

// The index of path for this version of the file; a new, empty one when it
// has none or its index was made for another version.
FileIndex* Current(const std::string& path, uint64_t generation,
                   const platform::FileIdentity& identity) {
  auto it = Find(path);
  if (it != g_files.end()) {
    if ((*it)->generation == generation && (*it)->identity == identity) return it->get();
    g_files.erase(it);
  }
  if (g_files.size() >= kMaxFiles) {
    g_files.erase(std::min_element(
        g_files.begin(), g_files.end(),
        [](const auto& a, const auto& b) { return a->last_use < b->last_use; }));
  }
  auto fresh = std::make_unique<FileIndex>();
  fresh->path = path;
  fresh->generation = generation;
  fresh->identity = identity;
  g_files.push_back(std::move(fresh));
  return g_files.back().get();
}

// Indexes the next stretch of the file, as large as all of it before (within
// bounds), so that a file is read in few stretches. false on a read error.
bool Extend(FileIndex* index, const platform::TextReader& reader, char* block) {
  const uint64_t size = std::clamp(index->indexed, kFirstStretch, kLargestStretch);
  const uint64_t end = index->indexed + size;
  Stretch stretch;
  while (index->indexed < end) {
    size_t got = 0;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kReadBlock, end - index->indexed));
    if (reader.ReadAt(index->indexed, block, want, &got) != 0) return false;
    if (got == 0) {
      index->complete = true;
      break;
    }
    index->scanner.Feed(block, got, index->indexed, &stretch);
    index->indexed += got;
  }
  std::sort(stretch.begin(), stretch.end(), [](const Entry& a, const Entry& b) {
    return a.hash != b.hash ? a.hash < b.hash : a.offset < b.offset;
  });
  stretch.shrink_to_fit();
  index->stretches.push_back(std::move(stretch));
  return true;
}

// Visits the offsets of hash in one stretch, in order, until visit answers.
int VisitStretch(const Stretch& stretch, uint64_t hash,
                 const std::function<int(uint64_t)>& visit) {
  auto it = std::lower_bound(stretch.begin(), stretch.end(), hash,
                             [](const Entry& e, uint64_t h) { return e.hash < h; });
  for (; it != stretch.end() && it->hash == hash; ++it) {
    int r = visit(it->offset);
    if (r != 0) return r;
  }
  return 0;
}

}  // namespace

int VisitSectionOffsetsHeld(const std::string& path, uint64_t generation,
                            const platform::TextReader& reader, std::string_view section,
                            const std::function<int(uint64_t)>& visit, Status* status) {
  if (section.find(']') != std::string_view::npos) return kNoSectionIndex;
  platform::FileIdentity identity;
  if (reader.Identify(&identity) != 0) return kNoSectionIndex;
  const uint64_t hash = NameHash(section);
  std::lock_guard<std::mutex> lock(g_mu);
  FileIndex* index = Current(path, generation, identity);
  index->last_use = ++g_uses;
  for (const Stretch& stretch : index->stretches) {
    int r = VisitStretch(stretch, hash, visit);
    if (r != 0) return r;
  }
  std::unique_ptr<char[]> block;
  while (!index->complete) {
    if (!block) block.reset(new char[kReadBlock]);
    if (!Extend(index, reader, block.get())) {
      g_files.erase(Find(path));
      *status = kStatusReadError;
      return -1;
    }
    int r = VisitStretch(index->stretches.back(), hash, visit);
    if (r != 0) return r;
  }
  return 0;
}

void ForgetSectionIndex(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_mu);
  auto it = Find(path);
  if (it != g_files.end()) g_files.erase(it);
}

void ForgetSectionIndexes() {
  std::lock_guard<std::mutex> lock(g_mu);
  g_files.clear();
}
