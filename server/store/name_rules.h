// What the section text of the definition files can hold: the one rule for
// every name and text that the data-source and view services store.
//
// A definition file is lines. A section begins with "[name]", alone or
// followed by its header entries "\t\tkey=value"; lists are values of the
// form ":a:b:"; view items join a qualifier and a name with '.'. No part
// is escaped, so a text that holds one of these marks changes what the file
// says when it is read back:
//
//   text                        refused when it holds
//   a name (section part,       ':' (splits its list), CR or LF (ends the
//   list item, qualifier)       line: what follows becomes lines of its
//                               own), two TABs in a row (ends a header
//                               entry), a ']' of its own (SecLoad takes the
//                               line "[a]b]..." as the header of section
//                               "a"), or a last byte that begins a two-byte
//                               character (it swallows the ':' or '.'
//                               written after it); or when it is empty
//   a section name              more bytes than the engine caches
//   a header entry's value      CR or LF, two TABs in a row, a TAB at its
//                               end (read back without it)
//
// ':' and the line ends are refused as bytes wherever they stand; ']' only
// as a character of its own, never as the second byte of a two-byte
// character. Callers refuse what fails with 0x9002 before they write.
#ifndef SERVER_STORE_NAME_RULES_H_
#define SERVER_STORE_NAME_RULES_H_

#include <cstddef>
#include <string_view>

// A name the file can hold as a part of a section name and as an item of a
// colon list. empty_ok: the name may be empty (a part of a qualified item,
// which always holds its '.').
bool NameFits(std::string_view name, bool empty_ok = false);
// A section name short enough for the engine's section cache.
bool SectionNameFits(std::string_view section);
// A value of a header-line entry (a caption, a token's text).
bool EntryTextFits(std::string_view value);
// A header line of length bytes, without its line end: the engine reads and
// caches at most 65509.
bool HeaderLineFits(size_t length);

#endif  // SERVER_STORE_NAME_RULES_H_
