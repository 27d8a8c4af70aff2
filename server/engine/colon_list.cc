// Colon lists (":a:b:c:"): adding and removing items in a buffer, in a
// key line, and in a header-line entry of a section.
#include "server/engine/colon_list.h"

#include <cstring>
#include <string>

#include "platform/sjis.h"
#include "server/engine/section_file.h"
#include "server/engine/section_update.h"
#include "server/engine/thread_context.h"

namespace {

std::string ItemPattern(const char* item) {
  std::string p = ":";
  p += item;
  p += ':';
  return p;
}

bool IsAbsence(Status s) {
  return s == kStatusOpenForRead || s == kStatusSectionNotFound || s == kStatusKeyNotFound;
}

}  // namespace

int ListAddItem(char* list, const char* item, Status* status) {
  *status = 0;
  const std::string pattern = ItemPattern(item);
  if (platform::SjisFindStr(list, pattern.c_str()) != nullptr) return 0;
  size_t len = std::strlen(list);
  const size_t item_len = pattern.size() - 2;
  const size_t new_len = (len == 0 ? 1 : len) + item_len + 1;
  if (new_len + 1 > kListValueSize) {
    *status = kStatusListTooLong;
    return -1;
  }
  if (len == 0) list[len++] = ':';
  std::memcpy(list + len, item, item_len);
  list[len + item_len] = ':';
  list[len + item_len + 1] = '\0';
  return 0;
}

int ListRemoveItem(char* list, const char* item, Status* status) {
  *status = 0;
  const std::string pattern = ItemPattern(item);
  char* at = platform::SjisFindStr(list, pattern.c_str());
  if (at == nullptr) {
    *status = kStatusItemNotInList;
    return -1;
  }
  // Keep the colon before the item, drop the item and the colon after it.
  char* tail = at + pattern.size();
  std::memmove(at + 1, tail, std::strlen(tail) + 1);
  if (std::strcmp(list, ":") == 0) list[0] = '\0';
  return 0;
}

namespace {

// Reads key's list, applies edit and writes it back, each file access under
// SectionMutex. A missing key reads as the empty list when absent_ok.
template <typename Edit>
int EditKeyList(const char* path, const char* section, const char* key, bool absent_ok,
                Edit edit, Status* status) {
  *status = 0;
  IfmBlock<char> list(static_cast<char*>(IfmAlloc(__FILE__, __LINE__, kListValueSize)));
  if (!list) {
    *status = kStatusIfmNoMemory;
    return -1;
  }
  if (SecGetStr(path, section, key, list.get(), kListValueSize, status) != 0) {
    // Only absence may read as empty: after any other failure, writing an
    // edited empty list would throw the real one away.
    if (!absent_ok || !IsAbsence(*status)) return -1;
    *status = 0;
  }
  if (edit(list.get(), status) != 0) return -1;
  return SecPut(path, section, key, list.get(), status);
}

template <typename Edit>
int EditSectionList(const char* path, const char* section, const char* key, bool is_add,
                    Edit edit, Status* status) {
  *status = 0;
  IfmBlock<char> list(static_cast<char*>(IfmAlloc(__FILE__, __LINE__, kListValueSize)));
  if (!list) {
    *status = kStatusIfmNoMemory;
    return -1;
  }
  if (SecBegin(path, section, status) != 0) return -1;
  Status ignored;
  if (SecGetStrHeld(path, section, key, list.get(), kListValueSize, status) != 0) {
    if (*status != kStatusKeyNotFound) {
      Status failed = *status;
      SecAbort(&ignored);
      *status = failed;
      return -1;
    }
    if (!is_add) {  // nothing to remove from
      SecAbort(&ignored);
      *status = 0;
      return 0;
    }
    *status = 0;
  }
  if (edit(list.get(), status) != 0) {
    Status failed = *status;
    SecAbort(&ignored);
    if (!is_add && failed == kStatusItemNotInList) {
      *status = 0;
      return 0;
    }
    *status = failed;
    return -1;
  }
  if (SecPutHeld(path, section, key, list.get(), status) != 0) {
    Status failed = *status;
    SecAbort(&ignored);
    *status = failed;
    return -1;
  }
  return SecCommit(path, section, status);
}

}  // namespace

int ListAddToKey(const char* path, const char* section, const char* key, const char* item,
                 Status* status) {
  return EditKeyList(
      path, section, key, true,
      [item](char* list, Status* st) { return ListAddItem(list, item, st); }, status);
}

int ListRemoveFromKey(const char* path, const char* section, const char* key,
                      const char* item, Status* status) {
  return EditKeyList(
      path, section, key, false,
      [item](char* list, Status* st) { return ListRemoveItem(list, item, st); }, status);
}

int ListAddInSection(const char* path, const char* section, const char* key,
                     const char* item, Status* status) {
  return EditSectionList(
      path, section, key, true,
      [item](char* list, Status* st) { return ListAddItem(list, item, st); }, status);
}

int ListRemoveInSection(const char* path, const char* section, const char* key,
                        const char* item, Status* status) {
  return EditSectionList(
      path, section, key, false,
      [item](char* list, Status* st) { return ListRemoveItem(list, item, st); }, status);
}
