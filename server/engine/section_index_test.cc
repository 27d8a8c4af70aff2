// Reads that go straight to their section must give exactly what a scan of
// the whole file gives. Each read of the engine is compared with a reference
// reader written from the file rules alone (text mode, pieces of at most one
// line buffer, the two header matches), over generated files full of awkward
// lines and after random edits, by this thread and by others, and after the
// file has been replaced behind the engine's back.
#include "server/engine/section_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/env.h"
#include "server/engine/colon_list.h"
#include "server/engine/file_ops.h"
#include "server/engine/section_update.h"
#include "server/engine/thread_context.h"
#include "tests/util/test_util.h"

namespace {

// ---- The reference: one scan of the whole file ------------------------------

struct Piece {
  std::string_view text;  // with its LF, if it has one
  bool starts_line;
  bool whole_line;
};

// The file as a text-mode read gives it: CR LF becomes LF, nothing else moves.
std::string TextMode(const std::string& disk) {
  std::string mem;
  mem.reserve(disk.size());
  for (size_t i = 0; i < disk.size(); ++i) {
    if (disk[i] == '\r' && i + 1 < disk.size() && disk[i + 1] == '\n') continue;
    mem += disk[i];
  }
  return mem;
}

// The file in pieces of at most one line buffer, each ending at its LF.
std::vector<Piece> Pieces(const std::string& mem) {
  constexpr size_t kMax = kLineBufferSize - 1;
  std::vector<Piece> out;
  bool starts = true;
  for (size_t pos = 0; pos < mem.size();) {
    size_t n = std::min(kMax, mem.size() - pos);
    size_t nl = mem.find('\n', pos);
    if (nl != std::string::npos && nl < pos + n) n = nl - pos + 1;
    std::string_view t(mem.data() + pos, n);
    const bool ends = t.back() == '\n';
    out.push_back({t, starts, starts && (ends || n < kMax)});
    starts = ends;
    pos += n;
  }
  return out;
}

bool BeginsWith(const Piece& p, std::string_view prefix) {
  return p.starts_line && p.text.substr(0, prefix.size()) == prefix &&
         p.text.size() >= prefix.size();
}

bool IsHeader(const Piece& p, std::string_view bare) {
  if (!BeginsWith(p, bare)) return false;
  std::string_view rest = p.text.substr(bare.size());
  return rest == "\n" || (rest.empty() && p.whole_line) || rest.substr(0, 2) == "\t\t";
}

std::string WithoutLf(std::string_view t) {
  if (!t.empty() && t.back() == '\n') t.remove_suffix(1);
  return std::string(t);
}

std::string Failure(Status st) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "!%04x", st);
  return hex;
}

// A file as the reference reads it.
struct RefFile {
  RefFile(const RefFile&) = delete;
  RefFile(bool exists, const std::string& disk)
      : exists(exists), mem(TextMode(disk)), pieces(Pieces(mem)) {}
  bool exists;
  std::string mem;
  std::vector<Piece> pieces;  // into mem
};

// What a read of key from the file puts into a buffer of size bytes: the
// whole buffer, or "!" and the status.
std::string RefGet(const RefFile& file, const std::string& section, const std::string& key,
                   size_t size) {
  if (!file.exists) return Failure(kStatusOpenForRead);
  const std::vector<Piece>& pieces = file.pieces;
  const std::string bare = "[" + section + "]";
  size_t i = 0;
  while (i < pieces.size() && !IsHeader(pieces[i], bare)) ++i;
  if (i == pieces.size()) return Failure(kStatusSectionNotFound);
  const std::string pattern = key + "=";
  for (++i; i < pieces.size(); ++i) {
    if (BeginsWith(pieces[i], "[")) break;
    if (!BeginsWith(pieces[i], pattern)) continue;
    if (!pieces[i].whole_line) return Failure(kStatusListTooLong);
    std::string value = WithoutLf(pieces[i].text).substr(pattern.size());
    if (value.size() >= size) return Failure(kStatusListTooLong);
    value.resize(size, '\0');
    return value;
  }
  return Failure(kStatusKeyNotFound);
}

// What SecLoad puts into the cache: the header line, or "!" and the status.
std::string RefLoad(const RefFile& file, const std::string& section) {
  const std::string bare = "[" + section + "]";
  if (!file.exists) return bare;
  for (const Piece& p : file.pieces) {
    if (!BeginsWith(p, bare)) continue;
    if (!p.whole_line) return Failure(kStatusListTooLong);
    return WithoutLf(p.text);
  }
  return bare;
}

// ---- Generated files ------------------------------------------------------

// Names that are prefixes of each other, a name with "]" (never indexed), the
// empty name, a two-byte name, a name with a tab.
const std::vector<std::string> kNames = {"A", "B", "AB", "A.B", "Ab", "", "A]B",
                                         "\x8c\x8f", "A\tB"};
const std::vector<std::string> kKeys = {"@ L", "@ M", "K", "Key", "@ L2"};

class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  int Pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }
  const std::string& Name() { return kNames[Pick(static_cast<int>(kNames.size()))]; }
  const std::string& Key() { return kKeys[Pick(static_cast<int>(kKeys.size()))]; }
  std::string Value() {
    static const char* values[] = {"v", "1", ":a:b:", "x=y", "", "\t\tz", "a\rb"};
    if (Pick(10) == 0) return std::string(100 + Pick(300), 'w');
    return values[Pick(7)];
  }

  // A line without its end.
  std::string Line() {
    const std::string name = Name();
    switch (Pick(12)) {
      case 0: return "[" + name + "]";
      case 1: return "[" + name + "]\t\t" + Key() + "=" + Value();
      case 2: return "[" + name + (Pick(2) ? "]x" : "]\t");  // a prefix, not a header
      case 3: return "[" + name;                             // never closed
      case 4: return "[" + name + "]\r";                     // a CR before the line end
      case 5: return "";
      case 6: return " [" + name + "]";
      case 7: return Pick(3) == 0 ? "junk[" + name + "]" : Key();
      case 8: return LongLine();
      default: return Key() + "=" + Value();
    }
  }

  // Lines around the length of one line buffer: whole, just too long, cut
  // with a header or a key line where the next piece starts.
  std::string LongLine() {
    if (Pick(3) != 0) return Key() + "=" + Value();  // long lines only now and then
    static const size_t lengths[] = {kLineBufferSize - 3, kLineBufferSize - 2,
                                     kLineBufferSize - 1, kLineBufferSize, 70000,
                                     2 * kLineBufferSize + 5};
    std::string start;
    switch (Pick(3)) {
      case 0: start = "[" + Name() + "]\t\tK="; break;
      case 1: start = Key() + "="; break;
      default: start = "x"; break;
    }
    std::string s = start + std::string(lengths[Pick(6)], 'v');
    s.resize(std::max(start.size(), s.size() - 100 + Pick(100)));
    if (Pick(2) == 0) {
      // Where the second piece begins: a line of its own only in appearance.
      const size_t at = kLineBufferSize - 1;
      if (s.size() > at) s.replace(at, 0, Pick(2) ? "[" + Name() + "]" : Key() + "=x");
    }
    if (Pick(3) == 0) s[1 + Pick(static_cast<int>(s.size() - 1))] = '\r';
    return s;
  }

  std::string LineEnd(bool last) {
    if (last) {
      static const char* ends[] = {"\r\n", "\n", "", "\r"};
      return ends[Pick(4)];
    }
    int p = Pick(20);
    if (p < 12) return "\r\n";
    if (p < 16) return "\n";
    if (p < 18) return "\r";  // no line end at all: the next line joins this one
    return "\r\r\n";
  }

  // A whole file as it lies on disk.
  std::string File() {
    const int lines = 5 + Pick(60);
    std::string disk;
    for (int i = 0; i < lines; ++i) disk += Line() + LineEnd(i == lines - 1);
    return disk;
  }

 private:
  std::mt19937 rng_;
};

// ---- The engine's reads ---------------------------------------------------

class SectionIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Status st;
    ASSERT_EQ(ContextSlotAlloc(&st), 0);
    ASSERT_EQ(SectionMutexCreate(&st), 0);
    ASSERT_EQ(OpenThreadContext(&st), 0);
    path_ = dir_.path() + "QDBVIW.WRK";
  }
  void TearDown() override {
    Status st;
    CloseThreadContext(&st);
    SectionMutexClose(&st);
    ContextSlotFree(&st);
  }

  // A read of key from the file (the cache emptied first): the whole buffer,
  // or "!" and the status.
  static std::string Get(const std::string& path, const std::string& section,
                         const std::string& key, size_t size, bool held = false) {
    IfmThreadContext* ctx = nullptr;
    Status st = 0;
    EXPECT_EQ(GetThreadContext(&ctx, &st), 0);
    ctx->CachePath[0] = '\0';
    std::string buf(size, 'x');
    int r = held ? SecGetStrHeld(path.c_str(), section.c_str(), key.c_str(), buf.data(),
                                 size, &st)
                 : SecGetStr(path.c_str(), section.c_str(), key.c_str(), buf.data(), size,
                             &st);
    if (r != 0) return Failure(st);
    return buf;
  }

  // SecLoad into an emptied cache: the cached header line, or "!" and the
  // status.
  static std::string Load(const std::string& path, const std::string& section,
                          bool held = false) {
    IfmThreadContext* ctx = nullptr;
    Status st = 0;
    EXPECT_EQ(GetThreadContext(&ctx, &st), 0);
    ctx->CachePath[0] = '\0';
    int r = held ? LoadSectionHeld(ctx, path.c_str(), section.c_str(), &st)
                 : SecLoad(path.c_str(), section.c_str(), &st);
    if (r != 0) return Failure(st);
    return ctx->CacheText;
  }

  // Compares every read of every name and key with the reference over the
  // file as it is now. Returns the number of mismatches (each one reported).
  static int CompareAll(const std::string& path, const std::string& label,
                        bool held = false) {
    const bool exists = testutil::FileExists(path);
    const RefFile file(exists, exists ? testutil::ReadFile(path) : "");
    int bad = 0;
    std::vector<std::string> names = kNames;
    names.push_back("Z");  // in no file
    for (const std::string& name : names) {
      for (const std::string& key : kKeys) {
        for (size_t size : {kLineBufferSize, size_t{4}}) {
          std::string want = RefGet(file, name, key, size);
          std::string got = Get(path, name, key, size, held);
          if (got != want) {
            ++bad;
            ADD_FAILURE() << label << ": get [" << name << "] " << key << " size " << size
                          << "\n got  " << got.substr(0, 40) << "\n want "
                          << want.substr(0, 40);
          }
        }
      }
      std::string want = RefLoad(file, name);
      std::string got = Load(path, name, held);
      if (got != want) {
        ++bad;
        ADD_FAILURE() << label << ": load [" << name << "]\n got  " << got.substr(0, 40)
                      << "\n want " << want.substr(0, 40);
      }
    }
    return bad;
  }

  testutil::TempDir dir_;
  std::string path_;
};

// One random edit through the engine, or a new file from outside it.
void RandomEdit(Generator& gen, const std::string& path) {
  Status st;
  const std::string name = gen.Name();
  const std::string key = gen.Key();
  switch (gen.Pick(8)) {
    case 0:
      SecPut(path.c_str(), name.c_str(), key.c_str(), ("e" + gen.Value()).c_str(), &st);
      break;
    case 1:
      SecPut(path.c_str(), name.c_str(), key.c_str(), nullptr, &st);
      break;
    case 2:
      SecPut(path.c_str(), name.c_str(), nullptr, nullptr, &st);
      break;
    case 3:
      if (SecBegin(path.c_str(), name.c_str(), &st) == 0) {
        if (key[0] != '@') SecPutHeld(path.c_str(), name.c_str(), key.c_str(), "r", &st);
        SecCommit(path.c_str(), name.c_str(), &st);
      }
      break;
    case 4:
      ListAddToKey(path.c_str(), name.c_str(), "@ L", "item", &st);
      break;
    case 5: {
      const std::string more = "[" + name + "]\r\n" + key + "=app\r\n";
      FileAppend(path.c_str(), more.data(), more.size(), &st);
      break;
    }
    case 6: {
      // Replaced behind the engine's back, in one rename.
      const std::string temp = path + ".new";
      testutil::WriteFile(temp, gen.File());
      ASSERT_EQ(platform::ReplaceFile(temp, path, platform::ReplaceOptions()), 0);
      break;
    }
    default: {
      // Rewritten in place behind the engine's back, one byte longer or shorter.
      std::string disk = testutil::ReadFile(path);
      if (gen.Pick(2) == 0 || disk.empty()) {
        disk.insert(0, "[" + name + "]\r\n");
      } else {
        disk.erase(0, 1);
      }
      testutil::WriteFile(path, disk);
      break;
    }
  }
}

TEST_F(SectionIndexTest, ReferenceReaderAgreesWithHandWrittenCases) {
  // The reference itself, on the cases the engine's own tests spell out.
  struct Case {
    std::string disk, section, key, want;
  } cases[] = {
      {"[S]\r\nK=1\r\n", "S", "K", "1"},
      {"[S]x\r\nK=1\r\n[S]\r\nK=2\r\n", "S", "K", "2"},      // a prefix is no header
      {"[S]\t\tK=h\r\nK=1\r\n[S]\r\nK=2\r\n", "S", "K", "1"},  // the first header wins
      {"[S]\r\n[T]\r\nK=1\r\n", "S", "K", "!9019"},
      {"[S]\rK=1\r\n", "S", "K", "!9018"},  // a lone CR ends no line
      {"[S]\nK=1", "S", "K", "1"},          // bare LF; unended last line
      {"[S]", "S", "K", "!9019"},
  };
  for (const Case& c : cases) {
    std::string got = RefGet(RefFile(true, c.disk), c.section, c.key, 16);
    EXPECT_EQ(got.substr(0, got.find('\0')), c.want) << c.disk;
  }
  EXPECT_EQ(RefLoad(RefFile(true, "[S]x\r\n[S]\r\n"), "S"), "[S]x");
  EXPECT_EQ(RefLoad(RefFile(true, "[T]\r\n"), "S"), "[S]");
}

// Generated files with every awkward line there is, then random edits: each
// read equals the reference after every step.
TEST_F(SectionIndexTest, ReadsMatchAWholeFileScanOverRandomFilesAndEdits) {
  Generator gen(20240611);
  for (int file = 0; file < 25; ++file) {
    testutil::WriteFile(path_, gen.File());
    ASSERT_EQ(CompareAll(path_, "file " + std::to_string(file)), 0);
    for (int edit = 0; edit < 8; ++edit) {
      RandomEdit(gen, path_);
      ASSERT_EQ(CompareAll(path_, "file " + std::to_string(file) + " edit " +
                                      std::to_string(edit)),
                0);
    }
  }
}

// The index reads the file in stretches of 64 KiB, then 64 KiB more, then
// 128 KiB...: header lines, names, CR LF pairs and line ends cut by the end
// of a stretch are found all the same.
TEST_F(SectionIndexTest, HeadersCutByTheIndexStretchesAreFound) {
  for (size_t boundary : {size_t{1} << 16, size_t{1} << 17, size_t{1} << 18}) {
    for (int shift = -9; shift <= 3; ++shift) {
      // Filler lines, then "[A]" starting shift bytes from the boundary.
      std::string disk = "[B]\r\n@ L=b\r\n";
      const size_t at = boundary + shift;
      while (disk.size() + 1000 < at) disk += std::string(995, 'f') + "\r\n";
      disk += std::string(at - disk.size() - 2, 'g') + "\r\n";
      disk += "[A]\r\n@ L=a\r\n[A.B]\t\tK=1\r\n[Ab]x\r\n[A]\r\n@ L=second\r\n";
      ASSERT_EQ(disk.substr(at, 3), "[A]");
      testutil::WriteFile(path_, disk);
      ASSERT_EQ(CompareAll(path_, "boundary " + std::to_string(boundary) + " shift " +
                                      std::to_string(shift)),
                0);
    }
  }
}

// One thread adds and removes sections and keys while another reads under
// SectionMutex: every read sees the file as it is at that moment.
TEST_F(SectionIndexTest, ReadsStayExactWhileAnotherThreadEdits) {
  Generator seed_gen(77);
  testutil::WriteFile(path_, seed_gen.File());
  std::atomic<bool> done{false};
  std::thread writer([&] {
    Status st;
    ASSERT_EQ(OpenThreadContext(&st), 0);
    Generator gen(78);
    for (int i = 0; i < 150; ++i) {
      const std::string name = gen.Name();
      switch (gen.Pick(4)) {
        case 0: SecPut(path_.c_str(), name.c_str(), "@ L", "w", &st); break;
        case 1: SecPut(path_.c_str(), name.c_str(), nullptr, nullptr, &st); break;
        case 2: ListAddToKey(path_.c_str(), name.c_str(), "@ M", "x", &st); break;
        default:
          if (SecBegin(path_.c_str(), name.c_str(), &st) == 0) {
            SecPutHeld(path_.c_str(), name.c_str(), "K", "t", &st);
            SecCommit(path_.c_str(), name.c_str(), &st);
          }
      }
    }
    done = true;
    CloseThreadContext(&st);
  });
  int rounds = 0;
  while (!done || rounds == 0) {
    Status st;
    ASSERT_EQ(MutexWait(SectionMutexHandle(), &st), 0);
    int bad = CompareAll(path_, "round " + std::to_string(rounds), /*held=*/true);
    MutexRelease(SectionMutexHandle());
    ++rounds;
    if (bad != 0) break;
  }
  writer.join();
}

// The file replaced or changed after its index was built: through the
// engine, by a rename, by another process, in place with the same size.
TEST_F(SectionIndexTest, IndexFollowsEveryChangeOfTheFile) {
  const std::string first = "[A]\r\n@ L=a1\r\n[B]\r\n@ L=b1\r\n";
  // Same length, the sections swapped and their values changed.
  const std::string swapped = "[B]\r\n@ L=b2\r\n[A]\r\n@ L=a2\r\n";
  ASSERT_EQ(first.size(), swapped.size());
  auto same_size_in_place = [&](const std::string& disk) {
    testutil::WriteFile(path_, disk);
    // A different modification time even on a coarse clock.
    std::filesystem::last_write_time(
        path_, std::filesystem::last_write_time(path_) + std::chrono::seconds(2));
  };
  struct Case {
    const char* what;
    std::function<void()> change;
    const char* a;  // "@ L" of [A] afterwards
    const char* b;
  } cases[] = {
      {"a longer value and a new section through the engine",
       [&] {
         Status st;
         ASSERT_EQ(SecPut(path_.c_str(), "Z", "@ L", "z", &st), 0);
         ASSERT_EQ(SecPut(path_.c_str(), "A", "@ L", "a33", &st), 0);
       },
       "a33", "b1"},
      {"a section removed through the engine",
       [&] {
         Status st;
         ASSERT_EQ(SecPut(path_.c_str(), "A", nullptr, nullptr, &st), 0);
       },
       "!9018", "b1"},
      {"a rewrite of a section through the engine",
       [&] {
         Status st;
         ASSERT_EQ(SecBegin(path_.c_str(), "A", &st), 0);
         ASSERT_EQ(SecPutHeld(path_.c_str(), "A", "Long Entry", std::string(300, 'x').c_str(),
                              &st),
                   0);
         ASSERT_EQ(SecCommit(path_.c_str(), "A", &st), 0);
       },
       "a1", "b1"},
      {"a complemented copy onto the file",
       [&] {
         const std::string plain = dir_.path() + "plain";
         const std::string stored = dir_.path() + "stored";
         testutil::WriteFile(plain, swapped);
         Status st;
         ASSERT_EQ(FileCopyComplemented(plain.c_str(), stored.c_str(), &st), 0);
         ASSERT_EQ(FileCopyComplemented(stored.c_str(), path_.c_str(), &st), 0);
       },
       "a2", "b2"},
      {"an append through the engine",
       [&] {
         Status st;
         ASSERT_EQ(FileAppend(path_.c_str(), "[C]\r\n", 5, &st), 0);
       },
       "a1", "b1"},
      {"a rename over the file (a commit)",
       [&] {
         testutil::WriteFile(path_ + ".$S$", swapped);
         ASSERT_EQ(platform::ReplaceFile(path_ + ".$S$", path_, platform::ReplaceOptions()),
                   0);
       },
       "a2", "b2"},
      {"another process replacing the file",
       [&] {
         const std::string cmd = "printf '[B]\\r\\n@ L=b2\\r\\n[A]\\r\\n@ L=a2\\r\\n' > '" +
                                 path_ + ".tmp' && mv '" + path_ + ".tmp' '" + path_ + "'";
         ASSERT_EQ(std::system(cmd.c_str()), 0);
       },
       "a2", "b2"},
      {"the same size written in place", [&] { same_size_in_place(swapped); }, "a2", "b2"},
      {"a shorter file written in place",
       [&] { testutil::WriteFile(path_, "[A]\r\n@ L=a4\r\n"); }, "a4", "!9018"},
      {"the file removed", [&] { std::filesystem::remove(path_); }, "!9017", "!9017"},
  };
  for (const Case& c : cases) {
    testutil::WriteFile(path_, first);
    // Reads build the index and use it.
    ASSERT_EQ(Get(path_, "B", "@ L", 3).substr(0, 2), "b1");
    ASSERT_EQ(Get(path_, "A", "@ L", 3).substr(0, 2), "a1");
    c.change();
    auto value = [](const std::string& got) { return got.substr(0, got.find('\0')); };
    EXPECT_EQ(value(Get(path_, "A", "@ L", 8)), c.a) << c.what;
    EXPECT_EQ(value(Get(path_, "B", "@ L", 8)), c.b) << c.what;
    EXPECT_EQ(CompareAll(path_, c.what), 0);
  }
}

}  // namespace
