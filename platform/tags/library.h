#pragma once
// Shared libraries bound by file name at run time, as the suite's tag components are.
// The program's own library folder is searched before the system's.
#include <string>

namespace platform::tags {

class SharedLibrary {
public:
    SharedLibrary() = default;
    ~SharedLibrary();
    SharedLibrary(SharedLibrary&& other) noexcept;
    SharedLibrary& operator=(SharedLibrary&& other) noexcept;
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // Looks in <program folder>/../lib, then the program folder, then the system's
    // library path. A library that is not found leaves the object unloaded.
    static SharedLibrary open(const std::string& fileName);

    bool loaded() const { return handle_ != nullptr; }
    // The address of an exported name, or null.
    void* symbol(const char* name) const;
    const std::string& fileName() const { return fileName_; }
    void close();

private:
    void* handle_ = nullptr;
    std::string fileName_;
};

}  // namespace platform::tags
