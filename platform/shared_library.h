// Shared libraries loaded at run time by name, and the file a piece of
// loaded code came from.
#ifndef PLATFORM_SHARED_LIBRARY_H_
#define PLATFORM_SHARED_LIBRARY_H_

#include <string>

namespace platform {

// A shared library loaded with Open. It stays loaded for the rest of the
// process, also when the object goes away: the libraries loaded this way
// bring the desktop toolkit, whose libraries start threads and register
// types that outlive any call, and cannot be unloaded safely (nor under
// ThreadSanitizer, whose ignored libraries must stay). Symbols found through
// an object are to be used only while it lives.
class SharedLibrary {
 public:
  SharedLibrary() = default;
  ~SharedLibrary();
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // Loads the library at path (resolving all its symbols now). false with
  // error() saying why.
  bool Open(const std::string& path);
  // The address of an exported symbol, null when it is not exported.
  void* Symbol(const char* name) const;
  bool loaded() const { return handle_ != nullptr; }
  const std::string& error() const { return error_; }

 private:
  void* handle_ = nullptr;
  std::string error_;
};

// The file of the executable or shared library that holds address; "" when
// it cannot be told.
std::string ModulePathOf(const void* address);

}  // namespace platform

#endif  // PLATFORM_SHARED_LIBRARY_H_
