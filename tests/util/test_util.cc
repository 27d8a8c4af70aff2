/*
 * Temporary folders and whole-file helpers for the tests, built on std::filesystem and binary
 * streams. None of them report errors: a missing file reads as empty, and a missing folder lists
 * as empty because of the error_code overload.
 */
#include "tests/util/test_util.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace testutil {

TempDir::TempDir() {
  std::random_device rd;
  auto base = std::filesystem::temp_directory_path();
  // create_directory returns false when the name already exists, so the loop draws new random
  // names until it makes a folder that no other test holds.
  for (;;) {
    auto p = base / ("qltest-" + std::to_string(rd()));
    if (std::filesystem::create_directory(p)) {
      path_ = p.string() + "/";
      break;
    }
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::string Complemented(std::string bytes) {
  // Complementing is its own inverse, so applying it twice gives back the original bytes.
  for (char& ch : bytes) ch = static_cast<char>(~ch);
  return bytes;
}

}  // namespace testutil
