// Shared helpers of the tests: temporary folders and files.
#ifndef TESTS_UTIL_TEST_UTIL_H_
#define TESTS_UTIL_TEST_UTIL_H_

#include <string>
#include <vector>

namespace testutil {

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes away. path() ends with '/'.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);  // "" when missing
void WriteFile(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);
// The names of the entries of a folder, sorted; empty when it is missing.
std::vector<std::string> ListDir(const std::string& dir);
// Every byte complemented: the stored form of a definition file's text.
std::string Complemented(std::string bytes);

}  // namespace testutil

#endif  // TESTS_UTIL_TEST_UTIL_H_
