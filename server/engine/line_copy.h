// Copying a section file in text mode, fast: the lines of the old file as
// they are on disk, and the new file written beside it and put in its place.
#ifndef SERVER_ENGINE_LINE_COPY_H_
#define SERVER_ENGINE_LINE_COPY_H_

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "platform/text_file.h"
#include "server/core/status.h"

// ---- Copying a file in text mode -------------------------------------------
//
// Section files are text: CR LF on disk, LF in memory. A rewrite keeps most
// lines unchanged, and turning each of them into memory form and back costs
// more than the rest of the rewrite together. So unchanged lines pass as the
// bytes they are on disk, with exactly the one change a text-mode read and
// write would make to them: a bare LF becomes CR LF. (CR LF stays CR LF; a CR
// not followed by LF, and an unended last line, stay as they are.) Lines the
// engine writes itself go through the text-mode writer. The result is byte
// for byte what reading with TextReader and writing with TextWriter gives.

// Hands out the lines of a section file as they are on disk, read in large
// blocks: a whole line through its LF, or a part of a line longer than the
// block. Only a segment that starts a line can be a header or key line; the
// rest of a long line shares the fate of its start.
class SectionSource {
 public:
  SectionSource() = default;
  SectionSource(const SectionSource&) = delete;
  SectionSource& operator=(const SectionSource&) = delete;

  platform::OsError Open(const std::string& path) {
    platform::OsError e = platform::Env::Current()->NewSequentialFile(path, &file_);
    if (e == 0) block_.reset(new char[kBlockSize]);
    return e;
  }

  // 1 with the next segment, 0 at the end of the file, -1 with 0x9020.
  int Next(Status* status) {
    if (size_ > 0) prev_cr_ = block_[pos_ + size_ - 1] == '\r';
    pos_ += size_;
    size_ = 0;
    starts_line_ = next_starts_line_;
    for (;;) {
      const char* from = block_.get() + pos_;
      const char* nl = static_cast<const char*>(std::memchr(from, '\n', end_ - pos_));
      if (nl != nullptr) {
        size_ = static_cast<size_t>(nl - from) + 1;
        break;
      }
      // No line end in the block: read on, unless the line fills the block.
      if (eof_ || (pos_ == 0 && end_ == kBlockSize)) {
        size_ = end_ - pos_;
        break;
      }
      std::memmove(block_.get(), from, end_ - pos_);
      end_ -= pos_;
      pos_ = 0;
      size_t got = 0;
      if (file_->Read(block_.get() + end_, kBlockSize - end_, &got) != 0) {
        *status = kStatusReadError;
        return -1;
      }
      if (got == 0) eof_ = true;
      end_ += got;
    }
    next_starts_line_ = ends_line();
    return size_ > 0 ? 1 : 0;
  }

  std::string_view segment() const { return {block_.get() + pos_, size_}; }
  size_t size() const { return size_; }
  bool starts_line() const { return starts_line_; }
  bool ends_line() const { return size_ > 0 && block_[pos_ + size_ - 1] == '\n'; }
  // The byte before this segment was a CR (it may pair with a leading LF).
  bool prev_cr() const { return prev_cr_; }

  // The segment holds a whole line: through its LF, or the unended last one.
  bool whole_line() const { return starts_line_ && (ends_line() || pos_ + size_ == end_); }
  // The whole line as a text-mode read gives it, without its line end.
  std::string_view text() const {
    std::string_view s = segment();
    if (!s.empty() && s.back() == '\n') {
      s.remove_suffix(1);
      if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
    }
    return s;
  }
  // The segment starts a line that begins with prefix.
  bool LineBeginsWith(std::string_view prefix) const {
    return starts_line_ && size_ >= prefix.size() &&
           (prefix.empty() || block_[pos_] == prefix[0]) &&
           std::memcmp(block_.get() + pos_, prefix.data(), prefix.size()) == 0;
  }
  // The segment is the header line of the section whose bare header is
  // bare ("[name]"): exactly "[name]", or "[name]\t\t..."
  bool IsHeaderLine(std::string_view bare) const {
    if (!LineBeginsWith(bare)) return false;
    std::string_view rest = segment().substr(bare.size());
    if (rest == "\n" || rest == "\r\n" || (rest.empty() && whole_line())) return true;
    return rest.substr(0, 2) == "\t\t";
  }

 private:
  static constexpr size_t kBlockSize = 1 << 18;

  std::unique_ptr<platform::SequentialFile> file_;
  std::unique_ptr<char[]> block_;
  size_t pos_ = 0, end_ = 0, size_ = 0;
  bool eof_ = false;
  bool starts_line_ = true;
  bool next_starts_line_ = true;
  bool prev_cr_ = false;
};

// The new content of one file, written beside it as its path followed by
// ".$S$" and renamed over it in one step: there is never a moment without the
// file, and a failure at any point leaves the old file as it was.
class SectionTempFile {
 public:
  explicit SectionTempFile(std::string target)
      : target_(std::move(target)), temp_(target_ + ".$S$") {}
  ~SectionTempFile() { Discard(); }
  SectionTempFile(const SectionTempFile&) = delete;
  SectionTempFile& operator=(const SectionTempFile&) = delete;

  const std::string& target() const { return target_; }

  // Creates or truncates the "$S$" file. false with 0x901F.
  bool Create(Status* status) {
    if (platform::Env::Current()->NewWritableFile(temp_, false, &file_) != 0) {
      *status = kStatusCreateTemp;
      return false;
    }
    batch_.reset(new char[kBatchSize]);
    text_.Attach(file_.get());
    open_ = true;
    return true;
  }

  // Copies an unchanged segment of the old file (see above). false with
  // 0x901E (disk full) or 0x9022.
  bool Copy(const SectionSource& source, Status* status) {
    std::string_view s = source.segment();
    if (s.empty()) return true;
    if (text_pending_) {
      text_pending_ = false;
      if (!Check(text_.Flush(), status)) return false;
    }
    const bool bare_lf =
        s.back() == '\n' && (s.size() >= 2 ? s[s.size() - 2] != '\r' : !source.prev_cr());
    if (kBatchSize - used_ < s.size() + 1 && !FlushBatch(status)) return false;
    if (s.size() + 1 > kBatchSize) {  // a line that fills a whole block
      if (!bare_lf) return Check(file_->Append(s.data(), s.size()), status);
      last_ = '\n';
      return Check(file_->Append(s.data(), s.size() - 1), status) &&
             Check(file_->Append("\r\n", 2), status);
    }
    char* to = batch_.get() + used_;
    if (bare_lf) {
      std::memcpy(to, s.data(), s.size() - 1);
      to[s.size() - 1] = '\r';
      to[s.size()] = '\n';
      used_ += s.size() + 1;
    } else {
      std::memcpy(to, s.data(), s.size());
      used_ += s.size();
    }
    last_ = s.back();
    return true;
  }

  // Writes text of the engine's own (LF line ends) in text mode. false with
  // 0x901E (disk full) or 0x9022.
  bool Write(std::string_view text, Status* status) {
    if (text.empty()) return true;
    if (!FlushBatch(status) || !Check(text_.Write(text.data(), text.size()), status)) {
      return false;
    }
    text_pending_ = true;
    last_ = text.back();
    return true;
  }

  // Ends the last line written if it has no line end (an old file whose last
  // line was unended), so that what follows starts a line of its own.
  bool EndLine(Status* status) { return last_ == '\n' || Write("\n", status); }

  // Closes and removes the "$S$" file; the target is untouched.
  void Discard() {
    if (!open_) return;
    open_ = false;
    text_.Close();
    file_->Close();
    platform::Env::Current()->RemoveFile(temp_);
  }

  // Closes the "$S$" file and renames it over the target. On failure it is
  // removed and the target stays as it was: 0x901E / 0x9022 (last writes),
  // 0x901E / 0x901D (close), 0x9021 (rename). On success returns the
  // target's new change count.
  bool Replace(Status* status, uint64_t* generation) {
    if (!Check(text_.Close(), status) || !FlushBatch(status)) {
      Discard();
      return false;
    }
    open_ = false;
    platform::Env* env = platform::Env::Current();
    platform::OsError e = file_->Close();
    if (e != 0) {
      env->RemoveFile(temp_);
      *status = platform::IsNoSpace(e) ? kStatusDiskFull : kStatusCloseFailed;
      return false;
    }
    if (platform::ReplaceFile(temp_, target_, platform::ReplaceOptions()) != 0) {
      *status = kStatusRenameTemp;
      return false;
    }
    *generation = NoteFileChanged(target_);
    return true;
  }

 private:
  static constexpr size_t kBatchSize = 1 << 18;

  static bool Check(platform::OsError e, Status* status) {
    if (e == 0) return true;
    *status = platform::IsNoSpace(e) ? kStatusDiskFull : kStatusWriteError;
    return false;
  }
  bool FlushBatch(Status* status) {
    size_t n = used_;
    used_ = 0;
    return n == 0 || Check(file_->Append(batch_.get(), n), status);
  }

  std::string target_;
  std::string temp_;
  std::unique_ptr<platform::WritableFile> file_;  // before text_, which points at it
  platform::TextWriter text_;
  std::unique_ptr<char[]> batch_;  // unchanged bytes not yet written
  size_t used_ = 0;
  bool text_pending_ = false;  // text_ may hold bytes that go before the batch's
  bool open_ = false;
  char last_ = '\n';
};

#endif  // SERVER_ENGINE_LINE_COPY_H_
