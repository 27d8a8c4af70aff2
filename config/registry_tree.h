// The default registry tree of a new installation, for the server side or
// the client side, with the folders it names.
//
// Everything lies in the current user's hive under
// Software\Tavik\VandroSE\Client (K):
//   server: K, K\Server, K\Server\User, K\Server\User\USER_ID_000, K\Common;
//           TBL_LEVEL, PUB_PATH (the installation folder), PUBSAVE (its
//           ZIRURE/ folder) and SRVPORT.
//   client: K, K\AppInfo with its applications and the OPTION keys of six
//           profiles, K\Client with Current, Info, LastView and Max,
//           K\Common with Max and Rdb, K\Startup; the values the client
//           programs start from, among them HOST, PRV_PATH and TMP_PATH.
// K\Common and SRVPORT belong to both sides.
//
// The client folder D is the documents folder + "/Vandro SE/Client/"; the
// installation folder A is AppPath of the local machine's key
// Software\Tavik\Vandro SE Server\1.0.0.0.
#ifndef CONFIG_REGISTRY_TREE_H_
#define CONFIG_REGISTRY_TREE_H_

#include <string>

#include "config/config_validation.h"

namespace cnf {

// Folders the tree is built from, as the file system names them.
struct TreePlaces {
  std::string documents;  // the user's documents folder (no trailing '/')
  std::string temp;       // the temporary folder, ending with '/'
};
// The XDG documents folder and the system's temporary folder.
TreePlaces DefaultTreePlaces();

// The installation folder A as the program holds it (Shift-JIS, ending
// with '/'); "" when missing.
std::string InstallFolder();

// Unless the side's key (K\Server or K\Client) exists, creates the
// folders, then writes the side's keys and values in one step, so that a
// hive never holds half a tree. Folders that exist are left as they are;
// folders that cannot be created are skipped.
// Answers 0 when the tree was written, 1 when the side's key existed and
// nothing was done, -1 when the hive could not be written (it is then as
// it was, and a later call tries again).
int BuildDefaultTree(DialogKind kind, const TreePlaces& places);

}  // namespace cnf

#endif  // CONFIG_REGISTRY_TREE_H_
