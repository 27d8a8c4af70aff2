// The index of possible section header lines per file. Sections: building
// an index in one pass over the raw bytes; the indexes of the files last
// read.
#include "server/ifm/section_index.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "server/ifm/thread_context.h"

namespace {

// FNV-1a, 64 bits: names differ in their last characters as often as in
// their first, so every byte counts.
constexpr uint64_t kHashStart = 14695981039346656037ull;
constexpr uint64_t kHashPrime = 1099511628211ull;

uint64_t NameHash(std::string_view name) {
  uint64_t h = kHashStart;
  for (unsigned char c : name) h = (h ^ c) * kHashPrime;
  return h;
}

struct Entry {
  uint64_t hash;    // of the text between the line's "[" and its first "]"
  uint64_t offset;  // of the line's "[" on disk
};

struct FileIndex {
  std::string path;
  uint64_t generation = 0;
  platform::FileIdentity identity;
  std::vector<Entry> entries;  // by hash, then offset
  uint64_t last_use = 0;
};

constexpr size_t kMaxFiles = 8;  // working copies and a few more
constexpr size_t kScanBlock = 1 << 18;
// A header with a longer name does not fit a line buffer, so it heads no
// section: the read of such a line sees only its first piece.
constexpr size_t kMaxName = kLineBufferSize;

std::mutex g_mu;  // see the header: SectionMutex is the real guard
std::vector<std::unique_ptr<FileIndex>> g_files;
uint64_t g_uses = 0;

// Indexes path in one pass over its bytes as they lie on disk. A line starts
// at offset 0 or right after an LF byte: a text-mode read turns CR LF into
// LF and leaves every other byte, so these are exactly the lines it sees,
// and the bytes from "[" to the first "]" before the LF are the name it
// sees. false when the file is not the one the caller has open, changes
// while it is read, or cannot be read.
bool Build(const std::string& path, const platform::FileIdentity& identity,
           std::vector<Entry>* entries) {
  std::unique_ptr<platform::SequentialFile> file;
  if (platform::Env::Current()->NewSequentialFile(path, &file) != 0) return false;
  platform::FileIdentity seen;
  if (file->Identify(&seen) != 0 || !(seen == identity)) return false;
  std::unique_ptr<char[]> block(new char[kScanBlock]);
  enum { kLineStart, kName, kRest } state = kLineStart;
  uint64_t base = 0, line = 0, hash = 0;
  size_t name_size = 0;
  for (;;) {
    size_t got = 0;
    if (file->Read(block.get(), kScanBlock, &got) != 0) return false;
    if (got == 0) break;
    const char* p = block.get();
    const char* const end = p + got;
    while (p < end) {
      if (state == kRest) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', end - p));
        if (nl == nullptr) break;
        p = nl + 1;
        state = kLineStart;
      } else if (state == kLineStart) {
        if (*p == '[') {
          line = base + static_cast<uint64_t>(p - block.get());
          hash = kHashStart;
          name_size = 0;
          state = kName;
          ++p;
        } else {
          state = kRest;
        }
      } else {
        for (; p < end; ++p) {
          const unsigned char c = static_cast<unsigned char>(*p);
          if (c == ']') {
            entries->push_back({hash, line});
            state = kRest;
            ++p;
            break;
          }
          if (c == '\n') {
            state = kLineStart;
            ++p;
            break;
          }
          if (++name_size > kMaxName) {
            state = kRest;
            break;
          }
          hash = (hash ^ c) * kHashPrime;
        }
      }
    }
    base += got;
  }
  if (file->Identify(&seen) != 0 || !(seen == identity)) return false;
  std::sort(entries->begin(), entries->end(), [](const Entry& a, const Entry& b) {
    return a.hash != b.hash ? a.hash < b.hash : a.offset < b.offset;
  });
  entries->shrink_to_fit();
  return true;
}

std::vector<std::unique_ptr<FileIndex>>::iterator Find(const std::string& path) {
  return std::find_if(g_files.begin(), g_files.end(),
                      [&](const std::unique_ptr<FileIndex>& f) { return f->path == path; });
}

}  // namespace

bool SectionOffsetsHeld(const std::string& path, uint64_t generation,
                        const platform::FileIdentity& identity, std::string_view section,
                        std::vector<uint64_t>* offsets) {
  offsets->clear();
  if (section.find(']') != std::string_view::npos) return false;
  std::lock_guard<std::mutex> lock(g_mu);
  auto it = Find(path);
  if (it == g_files.end() || (*it)->generation != generation ||
      !((*it)->identity == identity)) {
    if (it != g_files.end()) g_files.erase(it);
    auto fresh = std::make_unique<FileIndex>();
    if (!Build(path, identity, &fresh->entries)) return false;
    fresh->path = path;
    fresh->generation = generation;
    fresh->identity = identity;
    if (g_files.size() >= kMaxFiles) {
      g_files.erase(std::min_element(
          g_files.begin(), g_files.end(),
          [](const auto& a, const auto& b) { return a->last_use < b->last_use; }));
    }
    g_files.push_back(std::move(fresh));
    it = g_files.end() - 1;
  }
  FileIndex& index = **it;
  index.last_use = ++g_uses;
  const uint64_t hash = NameHash(section);
  auto first = std::lower_bound(index.entries.begin(), index.entries.end(), hash,
                                [](const Entry& e, uint64_t h) { return e.hash < h; });
  for (auto e = first; e != index.entries.end() && e->hash == hash; ++e) {
    offsets->push_back(e->offset);
  }
  return true;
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
