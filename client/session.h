// The services of the server as calls: one request, its reply frames read
// and checked, the records taken apart. Every call answers an Outcome: the
// data it promised, the status of an error reply, or why the connection or
// the reply could not be used. Names are Shift-JIS bytes as on the wire.
//
// Sections: outcome and records; the session with its generic calls;
// server information and users (no locks); views and data sources (lock
// handles); group folders (no locks); held locks.
#ifndef CLIENT_SESSION_H_
#define CLIENT_SESSION_H_

#include <cstdint>
#include <string>
#include <vector>

#include "client/connection.h"
#include "client/wire.h"

namespace qlclient {

struct Outcome {
  enum Kind {
    kOk,
    kServerError,  // an error reply: status holds its status
    kLost,         // no connection, or it failed or timed out (detail)
    kProtocol,     // a reply that does not fit its service (detail)
  };
  Kind kind = kOk;
  uint16_t status = 0;
  std::string detail;

  bool ok() const { return kind == kOk; }
  // "error 0x9007: locked by another client", or the detail.
  std::string Message() const;
  static Outcome ServerError(uint16_t status);
  static Outcome Lost(const std::string& detail);
  static Outcome Protocol(const std::string& detail);
};

// Field widths of the requests; a name must be shorter than its width.
constexpr size_t kDataSourceNameMax = 32;
constexpr size_t kViewNameMax = 293;
constexpr size_t kTableNameMax = 161;
constexpr size_t kUserNameMax = 16;
constexpr size_t kPasswordMax = 8;
// The longest view export text the server makes or an import may carry.
constexpr size_t kViewTextMax = 65509;
constexpr size_t kGroupHeaderSize = 564;
constexpr int kMaxItemsPerFolder = 1000;

struct UserRecord {
  std::string name;
  std::string password;
  int32_t level = 0;
  int number = 0;  // record number 0-255; 256 when no live record has the name
};

struct DsTable {
  std::string name, caption;
  int32_t level = 0;
};
struct DsColumn {
  std::string name, caption;
  int32_t level = 0;
};

struct GroupHeader {
  int number = 0;
  std::string bytes;  // the 564 bytes as the clients wrote them
  // The three fields the server reads: 0 = the group takes part in
  // searches; the members' user numbers.
  int32_t search_flag = 0;
  std::vector<uint16_t> members;
};

struct GroupFolder {
  std::string name;
  int32_t item_count = 0;
  std::vector<std::string> items;
};

class Session {
 public:
  // The connection stays the caller's; every wait gives up after timeout_ms.
  explicit Session(Connection* connection, int timeout_ms = 60000)
      : c_(connection), timeout_ms_(timeout_ms) {}

  // Sends body and reads frames replies, numbered as the service table
  // numbers them (one frame: the request + 10; several: + 11, + 12, ...).
  // An error reply ends the call with its status. The server ends the
  // session after an error reply, so the next call connects again: lock
  // handles outlive sessions and can still be released.
  Outcome Call(const std::string& body, int frames, std::vector<Frame>* replies);
  // Sends body and reads whatever the server answers to it, however many
  // frames that is (none for 100510): a protocol-level request sent right
  // behind it marks the end of the answer, and an error reply (after which
  // the server closes the connection) ends it too.
  Outcome CallAll(const std::string& body, std::vector<Frame>* replies);
  // Ends the session (400110); the server closes the connection.
  void End();

  Outcome ProtocolLevel(int32_t* level);

  Outcome ListUsers(std::vector<std::string>* names);
  Outcome ReadUser(const std::string& name, UserRecord* out);
  // 200310; an empty password with level 0 or -1 deletes the user.
  Outcome WriteUser(const std::string& name, const UserRecord& record);
  // Deleting a name that no user has succeeds and changes nothing.
  Outcome DeleteUser(const std::string& name);

  Outcome ListViews(const std::string& ds, std::vector<std::string>* views);
  // A new lock handle with a shared lock on the data source and a shared or
  // exclusive lock on the view; no rights check.
  Outcome OpenView(const std::string& ds, const std::string& view, bool exclusive, int32_t* handle);
  // Releases both locks and the handle; the last exclusive holder's release
  // commits the views to the stored file.
  Outcome CloseView(int32_t handle);
  Outcome ExportView(int32_t handle, const std::string& ds, const std::string& view,
                     const std::string& target, std::string* text);
  Outcome ImportView(int32_t handle, const std::string& ds, const std::string& view,
                     const std::string& text);
  Outcome CopyView(const std::string& ds, int32_t source_handle, const std::string& source,
                   int32_t target_handle, const std::string& target);
  Outcome DeleteView(int32_t handle, const std::string& ds, const std::string& view);

  Outcome OpenDataSource(const std::string& ds, bool exclusive, int32_t* handle);
  Outcome CloseDataSource(int32_t handle);
  // The tables with their properties, and the data source's background
  // colour number (the server answers 9 when the description has none).
  Outcome ListTables(int32_t handle, const std::string& ds, int32_t* colour,
                     std::vector<DsTable>* tables);
  Outcome ListColumns(int32_t handle, const std::string& ds, const std::string& table,
                      std::vector<DsColumn>* columns);

  Outcome ReadGroups(std::vector<GroupHeader>* groups);
  Outcome ReadFolders(int group, std::vector<GroupFolder>* folders);

 private:
  Outcome Receive(Frame* frame);
  Outcome Connected();

  Connection* c_;
  int timeout_ms_;
};

// A lock handle held for a scope: a view (with its data source shared) or a
// data source. The destructor releases what is still held; Release() does
// it now and tells how it went (a commit may fail there).
class HeldLock {
 public:
  explicit HeldLock(Session* session) : s_(session) {}
  ~HeldLock();
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

  Outcome TakeView(const std::string& ds, const std::string& view, bool exclusive);
  Outcome TakeDataSource(const std::string& ds, bool exclusive);
  int32_t handle() const { return handle_; }
  Outcome Release();

 private:
  enum class Held { kNone, kView, kDataSource };
  Session* s_;
  Held held_ = Held::kNone;
  int32_t handle_ = 0;
};

}  // namespace qlclient

#endif  // CLIENT_SESSION_H_
