// Shift-JIS (code page 932) helpers: character boundaries, multibyte-aware
// searches that never match the second byte of a two-byte character, and
// conversion to and from UTF-8 for the places where a person reads text.
#ifndef PLATFORM_SJIS_H_
#define PLATFORM_SJIS_H_

#include <cstddef>
#include <string>

namespace platform {

// True for the first byte of a two-byte character (0x81-0x9F, 0xE0-0xFC).
inline bool IsSjisLeadByte(unsigned char c) {
  return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

// First occurrence of the single-byte character c in the zero-terminated s,
// stepping over two-byte characters; null when absent.
const char* SjisFindChar(const char* s, char c);
char* SjisFindChar(char* s, char c);
// First occurrence of needle in s at a character boundary; null when absent.
const char* SjisFindStr(const char* s, const char* needle);
char* SjisFindStr(char* s, const char* needle);
// Multibyte-aware byte comparison (case-sensitive): 0 when equal.
int SjisCompare(const char* a, const char* b);

// The longest prefix of s[0..len) of at most max_bytes bytes that does not end
// in the middle of a two-byte character.
size_t SjisCutLength(const char* s, size_t len, size_t max_bytes);

// Conversions. Bytes that do not convert become '?' (or U+FFFD); strict
// returns false instead.
std::string Cp932ToUtf8(const std::string& s);
std::string Utf8ToCp932(const std::string& s);
bool Cp932ToUtf8Strict(const std::string& s, std::string* out);
bool Utf8ToCp932Strict(const std::string& s, std::string* out);
// UTF-16LE bytes to UTF-8 (for Windows registry exports).
bool Utf16LeToUtf8(const std::string& s, std::string* out);

}  // namespace platform

#endif  // PLATFORM_SJIS_H_
