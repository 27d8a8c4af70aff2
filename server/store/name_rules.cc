/*
 * Checks names and header-entry texts for the bytes the section text can't hold: ':', CR, LF, two
 * TABs, a standalone ']', or a name ending on a Shift-JIS lead byte.
 */
#include "server/store/name_rules.h"

#include "platform/sjis.h"
#include "server/engine/thread_context.h"

namespace {

// True for a single CR or LF anywhere, or for two TABs in a row.
bool HoldsLineEndOrEntryEnd(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos ||
         text.find("\t\t") != std::string_view::npos;
}

}  // namespace

bool NameFits(std::string_view name, bool empty_ok) {
  if (name.empty()) return empty_ok;
  if (name.find(':') != std::string_view::npos || HoldsLineEndOrEntryEnd(name)) return false;
  // Character by character: a ']' of its own, or a two-byte character cut
  // at the end.
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    // A lead byte takes the next byte with it, so a ']' as a trail byte passes, while a lead byte
    // in last place fails.
    if (platform::IsSjisLeadByte(c)) {
      if (i + 1 == name.size()) return false;
      ++i;
    } else if (c == ']') {
      return false;
    }
  }
  return true;
}

// Strictly shorter, so a name of exactly kCacheSectionSize bytes is refused.
bool SectionNameFits(std::string_view section) { return section.size() < kCacheSectionSize; }

bool EntryTextFits(std::string_view value) {
  return !HoldsLineEndOrEntryEnd(value) && (value.empty() || value.back() != '\t');
}

bool HeaderLineFits(size_t length) { return length < kCacheTextSize; }
