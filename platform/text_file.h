// Text-mode file streams: CR LF on disk, LF in memory, as the original
// platform's runtime reads and writes text files. A CR that is not followed by
// LF passes unchanged in both directions.
#ifndef PLATFORM_TEXT_FILE_H_
#define PLATFORM_TEXT_FILE_H_

#include <memory>
#include <string>

#include "platform/env.h"

namespace platform {

class TextReader {
 public:
  TextReader() = default;
  // Opens path for reading; returns the error when it cannot.
  OsError Open(const std::string& path);
  bool is_open() const { return file_ != nullptr; }
  void Close() { file_.reset(); }

  // Reads one line the way fgets does: at most cap - 1 characters, stopping
  // after the first LF, always terminated. Returns 1 with *len set when
  // something was read, 0 at the end of the file, -1 on a read error.
  int ReadLine(char* buf, size_t cap, size_t* len);
  bool at_eof() const { return eof_ && pos_ == end_; }
  OsError error() const { return error_; }

  // Goes to offset bytes from the start of the file as it lies on disk,
  // dropping whatever was read ahead. What follows reads like a file that
  // began there; from a line start (0, or right after an LF on disk) it is
  // exactly what a read from the start gives from that line on. The first
  // refills after it are small, since such a read usually wants a few lines.
  OsError Seek(uint64_t offset);
  // The identity of the open file (see FileIdentity).
  OsError Identify(FileIdentity* id) const;
  // Reads up to n bytes as they lie on disk from offset, leaving the lines
  // where they were. *got = 0 with result 0 beyond the end.
  OsError ReadAt(uint64_t offset, char* buf, size_t n, size_t* got) const;

 private:
  bool Fill();

  std::unique_ptr<SequentialFile> file_;
  std::unique_ptr<char[]> buf_;
  size_t pos_ = 0, end_ = 0, raw_end_ = 0;
  size_t read_size_ = 0;  // bytes the next refill asks for
  bool eof_ = false;
  OsError error_ = 0;
};

class TextWriter {
 public:
  TextWriter() = default;
  ~TextWriter();
  // Creates or truncates path (or appends to it).
  OsError Open(const std::string& path, bool append = false);
  // Takes over an open file (for example the one of an AtomicFile).
  void Attach(WritableFile* file);
  bool is_open() const { return file_ != nullptr; }

  // Buffers the text, writing each LF as CR LF. The first error sticks.
  OsError Write(const char* data, size_t n);
  OsError Write(const std::string& s) { return Write(s.data(), s.size()); }
  OsError Flush();
  // Flushes and closes an owned file; an attached one is only flushed.
  OsError Close();
  OsError error() const { return error_; }

 private:
  std::unique_ptr<WritableFile> owned_;
  WritableFile* file_ = nullptr;
  std::unique_ptr<char[]> buf_;
  size_t used_ = 0;
  OsError error_ = 0;
};

}  // namespace platform

#endif  // PLATFORM_TEXT_FILE_H_
