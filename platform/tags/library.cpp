/*
 * Wraps a dlopen handle that one object owns at a time: open fills it, a move hands it on and
 * leaves the source unloaded, and close or the destructor releases it, after which addresses from
 * symbol must not be used.
 */
#include "platform/tags/library.h"

#include <dlfcn.h>

#include <filesystem>
#include <utility>

#include "platform/fs/fs.h"

namespace platform::tags {

SharedLibrary::~SharedLibrary() {
    close();
}

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), fileName_(std::move(other.fileName_)) {}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
    // A self-move would otherwise close the library it should keep.
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, nullptr);
        fileName_ = std::move(other.fileName_);
    }
    return *this;
}

SharedLibrary SharedLibrary::open(const std::string& fileName) {
    SharedLibrary lib;
    lib.fileName_ = fileName;
    // A bare file name only: a name with a folder in it would let the caller reach
    // outside the places searched below.
    if (fileName.empty() || fileName.find('/') != std::string::npos) return lib;
    const std::filesystem::path program = platform::fs::programFolderNative();
    for (const auto& candidate : {program / ".." / "lib" / fileName, program / fileName}) {
        std::error_code ec;
        // With an error_code, a missing path gives false instead of an exception.
        if (!std::filesystem::is_regular_file(candidate, ec)) continue;
        lib.handle_ = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        // A candidate that exists but does not load lets the search go on.
        if (lib.handle_) return lib;
    }
    lib.handle_ = ::dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
    return lib;
}

void* SharedLibrary::symbol(const char* name) const {
    if (!handle_ || !name) return nullptr;
    return ::dlsym(handle_, name);
}

void SharedLibrary::close() {
    if (handle_) ::dlclose(handle_);
    // Cleared so that a second close, such as the destructor's, does nothing.
    handle_ = nullptr;
}

}  // namespace platform::tags
