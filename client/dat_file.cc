/*
 * Converts definition files between their stored form and plain text. Decoding complements every
 * byte, refuses anything that does not look like section text, and in UTF-8 mode converts
 * Shift-JIS to UTF-8 only when the result converts back to the same bytes. Encoding runs the same
 * path backwards: an optional strict UTF-8 to Shift-JIS conversion, then the complement. When a
 * whole-text conversion fails, FirstBadLine rescans the text line by line with the same test so
 * that the error can name a line.
 */
#include "client/dat_file.h"

#include "platform/sjis.h"

namespace qlclient {

namespace {

// The 1-based number of the first line of text that good() refuses.
template <typename Good>
size_t FirstBadLine(const std::string& text, Good good) {
  size_t line = 1;
  for (size_t begin = 0; begin < text.size(); ++line) {
    size_t end = text.find('\n', begin);
    // Each piece keeps its '\n', so a CR LF pair stays inside one line, and a last line without a
    // newline is still tested.
    end = end == std::string::npos ? text.size() : end + 1;
    if (!good(text.substr(begin, end - begin))) return line;
    begin = end;
  }
  // When every line passes on its own, this is one past the last line: "a\nb\n" gives 3.
  return line;
}

bool SurvivesUtf8(const std::string& sjis) {
  std::string utf8, back;
  return platform::Cp932ToUtf8Strict(sjis, &utf8) && platform::Utf8ToCp932Strict(utf8, &back) &&
         back == sjis;
}

bool WritesAsSjis(const std::string& utf8) {
  std::string sjis;
  return platform::Utf8ToCp932Strict(utf8, &sjis);
}

}  // namespace

std::string Complement(const std::string& bytes) {
  std::string out(bytes);
  for (char& c : out) c = static_cast<char>(~static_cast<unsigned char>(c));
  return out;
}

bool SjisToUtf8Exact(const std::string& sjis, std::string* utf8, std::string* why) {
  std::string back;
  if (platform::Cp932ToUtf8Strict(sjis, utf8) && platform::Utf8ToCp932Strict(*utf8, &back) &&
      back == sjis) {
    return true;
  }
  *why = "line " + std::to_string(FirstBadLine(sjis, SurvivesUtf8)) +
         " holds bytes that do not survive UTF-8 unchanged; use it without --utf8";
  return false;
}

bool DecodeStored(const std::string& stored, bool utf8, std::string* plain, std::string* why) {
  std::string text = Complement(stored);
  // Section text: its first line opens a section, and it holds no control
  // bytes but tabs and line ends. Anything else is no stored definition file.
  size_t first = text.find_first_not_of("\r\n");
  // An empty text, or one of line ends only, counts as section text and decodes to itself.
  bool section_text = first == std::string::npos || text[first] == '[';
  for (unsigned char c : text)
    if (c < 0x20 && c != '\t' && c != '\r' && c != '\n') section_text = false;
  if (!section_text) {
    *why = "does not decode to section text: it is no stored definition file";
    return false;
  }
  if (!utf8) {
    *plain = std::move(text);
    return true;
  }
  return SjisToUtf8Exact(text, plain, why);
}

bool EncodePlain(const std::string& plain, bool utf8, std::string* stored, std::string* why) {
  std::string text;
  if (!utf8) {
    text = plain;
  } else if (!platform::Utf8ToCp932Strict(plain, &text)) {
    *why = "line " + std::to_string(FirstBadLine(plain, WritesAsSjis)) +
           " holds text that Shift-JIS cannot write (or that is not UTF-8)";
    return false;
  }
  *stored = Complement(text);
  return true;
}

}  // namespace qlclient
