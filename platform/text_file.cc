/*
 * Reads and writes text through the Env file abstraction, turning CR LF on disk into LF in memory
 * and back again. TextReader keeps one 64 KiB buffer: Fill translates newly read bytes in place,
 * and ReadLine copies out at most one line per call. Seek drops the buffer and starts again with
 * small reads that double up to the full size. TextWriter buffers its writes, expands each LF to
 * CR LF, and keeps the first error so that later calls return it.
 */
#include "platform/text_file.h"

#include <cerrno>
#include <cstring>

namespace platform {

namespace {
constexpr size_t kBufSize = 1 << 16;
// After a seek, refills ask for 4, 8, 16, 32 and then 64 KiB.
constexpr size_t kFirstReadAfterSeek = 1 << 12;
}  // namespace

OsError TextReader::Open(const std::string& path) {
  file_.reset();
  pos_ = end_ = raw_end_ = 0;
  read_size_ = kBufSize;
  eof_ = false;
  error_ = 0;
  OsError e = Env::Current()->NewSequentialFile(path, &file_);
  if (e != 0) return e;
  // Allocated once and reused across later Open calls.
  if (!buf_) buf_.reset(new char[kBufSize]);
  return 0;
}

OsError TextReader::Seek(uint64_t offset) {
  if (!file_) return EBADF;
  pos_ = end_ = raw_end_ = 0;
  read_size_ = kFirstReadAfterSeek;
  eof_ = false;
  // A seek error becomes the sticky error, so ReadLine then fails.
  error_ = file_->Seek(offset);
  return error_;
}

OsError TextReader::Identify(FileIdentity* id) const {
  if (!file_) return EBADF;
  return file_->Identify(id);
}

OsError TextReader::ReadAt(uint64_t offset, char* buf, size_t n, size_t* got) const {
  *got = 0;
  if (!file_) return EBADF;
  return file_->ReadAt(offset, buf, n, got);
}

// Refills the buffer and turns CR LF into LF. Bytes [pos_, end_) are ready
// text; [end_, raw_end_) holds a CR kept back until the next byte is known.
bool TextReader::Fill() {
  char* b = buf_.get();
  // Ready text and a held CR both slide to the front, so that new bytes land after them.
  size_t keep = raw_end_ - pos_;
  std::memmove(b, b + pos_, keep);
  size_t ready = end_ - pos_;
  pos_ = 0;
  end_ = ready;
  raw_end_ = keep;
  if (eof_) {
    end_ = raw_end_;  // a held CR at the very end is plain text
    return end_ > 0;
  }
  size_t got = 0;
  // Asks for no more than fits after the held bytes, and no more than read_size_.
  size_t want = kBufSize - raw_end_;
  if (want > read_size_) want = read_size_;
  if (read_size_ < kBufSize) read_size_ *= 2;
  OsError e = file_->Read(b + raw_end_, want, &got);
  if (e != 0) {
    error_ = e;
    return false;
  }
  // A zero-byte read marks the end of the file; translation below then releases any held CR.
  if (got == 0) eof_ = true;
  raw_end_ += got;
  // Translate [end_, raw_end_) in place.
  size_t in = end_, out = end_;
  while (in < raw_end_) {
    char* cr = static_cast<char*>(std::memchr(b + in, '\r', raw_end_ - in));
    size_t stop = cr ? static_cast<size_t>(cr - b) : raw_end_;
    // out trails in by one byte for each CR dropped so far, so moving bytes left never overwrites
    // unread input.
    if (out != in) std::memmove(b + out, b + in, stop - in);
    out += stop - in;
    in = stop;
    if (!cr) break;
    if (in + 1 < raw_end_) {
      if (b[in + 1] == '\n') {
        ++in;  // drop the CR, the LF follows
      } else {
        b[out++] = '\r';
        ++in;
      }
    } else if (eof_) {
      // At the end of the file, a final CR has no LF after it and stays.
      b[out++] = '\r';
      ++in;
    } else {
      // Last byte is a CR: hold it back until the next read.
      b[out] = '\r';
      // end_ stops before the CR and raw_end_ includes it, so the next Fill decides it: "ab\r"
      // followed by "\nc" gives "ab\nc".
      end_ = out;
      raw_end_ = out + 1;
      return true;
    }
  }
  end_ = out;
  raw_end_ = out;
  return true;
}

int TextReader::ReadLine(char* buf, size_t cap, size_t* len) {
  *len = 0;
  if (!file_ || cap == 0) return -1;
  size_t n = 0;
  // Leaves one byte for the terminator.
  while (n + 1 < cap) {
    if (pos_ == end_) {
      if (error_ != 0) return -1;
      if (!Fill()) {
        if (error_ != 0) return -1;
        break;
      }
      if (pos_ == end_) {
        // Fill can succeed without producing ready text. At the end of the file with nothing held,
        // this ends the read; otherwise a held CR needs another refill.
        if (eof_ && raw_end_ == 0) break;
        continue;
      }
    }
    size_t avail = end_ - pos_;
    size_t room = cap - 1 - n;
    size_t take = avail < room ? avail : room;
    const char* src = buf_.get() + pos_;
    const char* nl = static_cast<const char*>(std::memchr(src, '\n', take));
    // Stops just after the first LF, so the LF is part of the line.
    if (nl) take = static_cast<size_t>(nl - src) + 1;
    std::memcpy(buf + n, src, take);
    n += take;
    pos_ += take;
    if (nl) break;
  }
  buf[n] = '\0';
  *len = n;
  return n > 0 ? 1 : 0;
}

TextWriter::~TextWriter() { Close(); }

OsError TextWriter::Open(const std::string& path, bool append) {
  Close();
  error_ = 0;
  OsError e = Env::Current()->NewWritableFile(path, append, &owned_);
  if (e != 0) return e;
  // file_ points at owned_'s file, which is what lets Close tell an owned file from an attached
  // one.
  file_ = owned_.get();
  if (!buf_) buf_.reset(new char[kBufSize]);
  used_ = 0;
  return 0;
}

void TextWriter::Attach(WritableFile* file) {
  Close();
  error_ = 0;
  file_ = file;
  if (!buf_) buf_.reset(new char[kBufSize]);
  used_ = 0;
}

OsError TextWriter::Flush() {
  if (error_ != 0) return error_;
  if (file_ && used_ > 0) {
    error_ = file_->Append(buf_.get(), used_);
    used_ = 0;
  }
  return error_;
}

OsError TextWriter::Write(const char* data, size_t n) {
  if (error_ != 0) return error_;
  // Assigns EBADF before returning it, which makes it sticky.
  if (!file_) return error_ = EBADF;
  while (n > 0) {
    // Leave room for one CR LF pair.
    if (used_ + 2 > kBufSize && Flush() != 0) return error_;
    // One byte stays free, so an LF found in this chunk still fits when it is written as CR LF.
    size_t room = kBufSize - used_ - 1;
    size_t take = n < room ? n : room;
    const char* nl = static_cast<const char*>(std::memchr(data, '\n', take));
    // Copies only the text before the LF; the LF itself is written as the pair below.
    if (nl) take = static_cast<size_t>(nl - data);
    std::memcpy(buf_.get() + used_, data, take);
    used_ += take;
    data += take;
    n -= take;
    if (nl) {
      buf_[used_++] = '\r';
      buf_[used_++] = '\n';
      ++data;
      --n;
    }
  }
  return 0;
}

OsError TextWriter::Close() {
  if (!file_) return error_;
  OsError e = Flush();
  if (owned_) {
    OsError c = owned_->Close();
    // A flush error takes precedence over a close error.
    if (e == 0) e = c;
    owned_.reset();
  }
  file_ = nullptr;
  // Keeps the first error for error() even after closing.
  if (error_ == 0) error_ = e;
  return e;
}

}  // namespace platform
