// A whole view as one text in the syntax of the view file, named for a
// target view: export (to send it to a client), import (to put such a text
// into the file) and copy (export followed by import within a data source).
//
// The text holds the view's header line without "SQL", its lists, and its
// "Select", "Condition", "Expression" and "Relation" sections, values as the
// file holds them. It is at most kExportTextMax bytes; a longer one is
// refused with 0x9009, never cut.
#ifndef SERVER_STORE_VIEW_TRANSFER_H_
#define SERVER_STORE_VIEW_TRANSFER_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "server/core/status.h"

constexpr size_t kExportTextMax = 65509;

// Fails with the engine's status when the source view has no "Security", or
// when a required key of one of its parts is missing.
int ExportView(int32_t handle, const char* ds, const char* source, const char* target,
               std::string* text, Status* status);
// Deletes the target view (a part that is not there is no error), registers
// it and appends text to the view working copy unchanged. A failure after
// the deletion leaves the target deleted.
int ImportView(int32_t handle, const char* ds, const char* view, const char* text,
               size_t length, Status* status);
// Both handles must be known (0x9011).
int CopyView(int32_t source_handle, const char* ds, const char* source,
             int32_t target_handle, const char* target, Status* status);

#endif  // SERVER_STORE_VIEW_TRANSFER_H_
