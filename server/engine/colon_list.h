// Colon lists: values of the form ":a:b:c:" held in a key line ("@..."
// keys) or in a header-line entry of a section.
//
// Every operation returns 0 or -1 and writes a status from
// server/core/status.h through its last argument (0 first).
#ifndef SERVER_ENGINE_COLON_LIST_H_
#define SERVER_ENGINE_COLON_LIST_H_

#include "server/core/status.h"

// Adds item to the list in a buffer of kListValueSize bytes; an item already
// there changes nothing. 0x9002 when the list would not fit.
int ListAddItem(char* list, const char* item, Status* status);
// Removes item from the list; the last one leaves "". 0x9008 when absent.
int ListRemoveItem(char* list, const char* item, Status* status);

// Lists held in key lines ("@..." keys): one read and one write, each under
// SectionMutex. Adding to a missing key creates it; removing fails when the
// key is missing (its read status) or the item is absent (0x9008); emptying
// the list deletes the key line.
int ListAddToKey(const char* path, const char* section, const char* key, const char* item,
                 Status* status);
int ListRemoveFromKey(const char* path, const char* section, const char* key,
                      const char* item, Status* status);
// Lists held in header-line entries: one rewrite of the section. Removing an
// absent item (or from a missing entry) succeeds without touching the file;
// emptying the list deletes the entry.
int ListAddInSection(const char* path, const char* section, const char* key,
                     const char* item, Status* status);
int ListRemoveInSection(const char* path, const char* section, const char* key,
                        const char* item, Status* status);

#endif  // SERVER_ENGINE_COLON_LIST_H_
