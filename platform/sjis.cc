/*
 * Walks zero-terminated CP932 text one character at a time, so that searches and cuts never land
 * on the trail byte of a two-byte character. It also converts between CP932, UTF-8 and UTF-16LE
 * through iconv, either substituting for input that does not convert or failing on it.
 */
#include "platform/sjis.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

namespace platform {

const char* SjisFindChar(const char* s, char c) {
  for (const char* p = s; *p != '\0'; ++p) {
    if (IsSjisLeadByte(static_cast<unsigned char>(*p))) {
      // A lead byte just before the terminator has no trail byte, so stopping here keeps the loop
      // from stepping past the terminator.
      if (p[1] == '\0') return nullptr;
      ++p;
      continue;
    }
    if (*p == c) return p;
  }
  return nullptr;
}

char* SjisFindChar(char* s, char c) {
  return const_cast<char*>(SjisFindChar(static_cast<const char*>(s), c));
}

const char* SjisFindStr(const char* s, const char* needle) {
  size_t n = std::strlen(needle);
  if (n == 0) return s;
  for (const char* p = s; *p != '\0'; ++p) {
    // The comparison runs before the lead-byte step, so a match can only start at a character
    // boundary: in 83 40 'a' '@' 'b', the trail byte 40 is skipped and "@b" matches at offset 3.
    if (*p == *needle && std::strncmp(p, needle, n) == 0) return p;
    if (IsSjisLeadByte(static_cast<unsigned char>(*p))) {
      if (p[1] == '\0') return nullptr;
      ++p;
    }
  }
  return nullptr;
}

char* SjisFindStr(char* s, const char* needle) {
  return const_cast<char*>(SjisFindStr(static_cast<const char*>(s), needle));
}

int SjisCompare(const char* a, const char* b) { return std::strcmp(a, b); }

size_t SjisCutLength(const char* s, size_t len, size_t max_bytes) {
  if (len <= max_bytes) return len;
  size_t i = 0;
  while (i < max_bytes) {
    // With "a", 82 A0, 82 A2 and max_bytes 4, i goes 0, 1, 3, then stops because 3 + 2 > 4, giving
    // 3.
    size_t w = IsSjisLeadByte(static_cast<unsigned char>(s[i])) ? 2 : 1;
    if (i + w > max_bytes) break;
    i += w;
  }
  return i;
}

namespace {

bool Convert(const char* to, const char* from, const std::string& in, std::string* out,
             bool strict, const char* replacement) {
  out->clear();
  iconv_t cd = ::iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  char buf[4096];
  bool ok = true;
  while (src_left > 0) {
    char* dst = buf;
    size_t dst_left = sizeof buf;
    size_t r = ::iconv(cd, &src, &src_left, &dst, &dst_left);
    // Keeps whatever iconv wrote before it stopped; on E2BIG the loop only drains the full buffer
    // and goes on.
    out->append(buf, sizeof buf - dst_left);
    if (r == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      ok = false;
      if (strict) break;
      // In lenient mode the replacement stands for the bad input, and then one byte is skipped so
      // that iconv can continue after it.
      out->append(replacement);
      // Skip one byte (EILSEQ) or the incomplete tail (EINVAL).
      if (errno == EINVAL) break;
      ++src;
      --src_left;
    }
  }
  ::iconv_close(cd);
  return ok;
}

}  // namespace

std::string Cp932ToUtf8(const std::string& s) {
  std::string out;
  Convert("UTF-8", "CP932", s, &out, false, "\xEF\xBF\xBD");
  return out;
}

std::string Utf8ToCp932(const std::string& s) {
  std::string out;
  Convert("CP932", "UTF-8", s, &out, false, "?");
  return out;
}

bool Cp932ToUtf8Strict(const std::string& s, std::string* out) {
  return Convert("UTF-8", "CP932", s, out, true, "");
}

bool Utf8ToCp932Strict(const std::string& s, std::string* out) {
  return Convert("CP932", "UTF-8", s, out, true, "");
}

bool Utf16LeToUtf8(const std::string& s, std::string* out) {
  return Convert("UTF-8", "UTF-16LE", s, out, true, "");
}

}  // namespace platform
