// The stored form of the definition files (QDBVIW.DAT, QDBDSC.DAT): the
// plain section text with every byte complemented. Decoding gives the plain
// text as the server's working copy holds it (Shift-JIS, CR LF line ends),
// or that text in UTF-8; encoding turns such a text back into the stored
// form. Decoding and then encoding in the same mode gives the same bytes.
#ifndef CLIENT_DAT_FILE_H_
#define CLIENT_DAT_FILE_H_

#include <string>

namespace qlclient {

// Every byte replaced by its complement; its own inverse.
std::string Complement(const std::string& bytes);

// The plain text of stored bytes. With utf8 the Shift-JIS text is converted
// to UTF-8; a text with a byte sequence that would not come back unchanged
// from UTF-8 is refused (false, *why names its line), so that no stored
// file is changed by reading it in UTF-8.
bool DecodeStored(const std::string& stored, bool utf8, std::string* plain, std::string* why);
// Shift-JIS text in UTF-8, refused (false, *why names the line) when it
// would not come back unchanged.
bool SjisToUtf8Exact(const std::string& sjis, std::string* utf8, std::string* why);

// The stored bytes of a plain text (UTF-8 when utf8); false with *why when a
// UTF-8 text holds something Shift-JIS cannot write.
bool EncodePlain(const std::string& plain, bool utf8, std::string* stored, std::string* why);

}  // namespace qlclient

#endif  // CLIENT_DAT_FILE_H_
