/*
 * Keeps the list of working copies in the public folder and uses it to remove what a crashed run
 * left. WorkListAdd appends one line per path in a single write. WorkListRead returns only whole
 * lines whose base name starts with the work prefix. WorkListWrite replaces the whole list through
 * a ".tmp" file that is committed, or deletes the list when it would be empty; WorkListRemove is a
 * read, filter and rewrite built on those two. RemoveLeftoverWorkFiles deletes each listed file,
 * its rewrite file and the staging files of the stored files, and keeps listed only what it could
 * not delete.
 */
#include "server/store/work_files.h"

#include <cstring>
#include <memory>

#include "server/core/event_log.h"
#include "server/engine/store_paths.h"
#include "server/store/store_texts.h"

namespace {

constexpr char kListName[] = "QLTSWORK.LST";
constexpr char kWorkPrefix[] = "qlts";
constexpr char kRewriteSuffix[] = ".$S$";

// Only the base name after the last '/' is checked, so a "qlts" folder in the path does not count.
// For example, "/tmp/qlts0001" passes, but "/tmp/qltsdir/a" fails because its base is "a". A path
// with an embedded NUL is refused as well.
bool IsWorkCopyName(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  return base.compare(0, std::strlen(kWorkPrefix), kWorkPrefix) == 0 &&
         path.find('\0') == std::string::npos;
}

// Removes path when it exists: true when it is gone (or never was).
bool RemoveAndSay(const std::string& path) {
  platform::Env* env = platform::Env::Current();
  // A file that is already missing counts as removed and writes no event line.
  if (!env->FileExists(path)) return true;
  if (env->RemoveFile(path) != 0) return false;
  EventLine(Format(kTxtLeftoverRemoved, path.c_str()).c_str());
  return true;
}

}  // namespace

std::string WorkListPath(const std::string& pub) {
  std::string p = pub;
  // A slash is added only when it is missing, so both "pub" and "pub/" give "pub/QLTSWORK.LST". An
  // empty pub gives the bare name.
  if (!p.empty() && p.back() != '/') p.push_back('/');
  return p + kListName;
}

platform::OsError WorkListAdd(const std::string& pub, const std::string& path) {
  std::unique_ptr<platform::WritableFile> f;
  platform::OsError e = platform::Env::Current()->NewWritableFile(WorkListPath(pub), true, &f);
  if (e != 0) return e;
  std::string line = path + "\n";
  // The line goes out in one Append, so a crash can at most leave a last line without its '\n',
  // which WorkListRead then drops.
  e = f->Append(line.data(), line.size());
  platform::OsError c = f->Close();
  // Close runs even after a failed Append, and the Append error wins over the Close error.
  return e != 0 ? e : c;
}

std::vector<std::string> WorkListRead(const std::string& pub) {
  std::string text;
  std::vector<std::string> out;
  if (platform::ReadWholeFile(WorkListPath(pub), &text) != 0) return out;
  size_t start = 0;
  // Text after the last '\n' never becomes an entry, so a line cut short is ignored.
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string line = text.substr(start, nl - start);
    if (IsWorkCopyName(line)) out.push_back(line);
  }
  return out;
}

platform::OsError WorkListWrite(const std::string& pub, const std::vector<std::string>& paths) {
  std::string list = WorkListPath(pub);
  platform::Env* env = platform::Env::Current();
  if (paths.empty()) {
    platform::OsError e = env->RemoveFile(list);
    // A list that is already gone is not an error.
    return platform::IsNotFound(e) ? 0 : e;
  }
  platform::AtomicFile f(list, list + ".tmp");
  platform::OsError e = f.Open();
  for (const std::string& p : paths) {
    // Stops at the first failed write, and Commit runs only when every line was written, so a
    // failure leaves the old list in place.
    if (e != 0) break;
    std::string line = p + "\n";
    e = f.Append(line.data(), line.size());
  }
  if (e == 0) e = f.Commit(/*sync=*/false);
  return e;
}

platform::OsError WorkListRemove(const std::string& pub, const std::vector<std::string>& paths) {
  if (paths.empty()) return 0;
  std::vector<std::string> listed = WorkListRead(pub);
  // Drops every listed copy of each given path, duplicates included.
  std::erase_if(listed, [&](const std::string& p) {
    for (const std::string& gone : paths)
      if (p == gone) return true;
    return false;
  });
  return WorkListWrite(pub, listed);
}

void RemoveLeftoverWorkFiles(const std::string& pub, const std::vector<std::string>& stored) {
  std::vector<std::string> left;
  for (const std::string& work : WorkListRead(pub)) {
    // Both removals are attempted even when the rewrite file cannot be removed, because
    // RemoveAndSay(work) is evaluated first. If either removal fails, the working copy stays
    // listed.
    bool gone = RemoveAndSay(work + kRewriteSuffix);
    gone = RemoveAndSay(work) && gone;
    if (!gone) left.push_back(work);
  }
  for (const std::string& s : stored)
    if (!s.empty()) RemoveAndSay(StagingPath(s));
  // The list is rewritten with only the survivors, and its error is ignored at start.
  WorkListWrite(pub, left);
}
