#pragma once
// Private-profile (ini) files with Windows' rules: section and key names compared without
// regard to case, a missing file, section or key reads as nothing, a write creates what
// is missing and replaces the value, one value per call and nothing cached. Writes go to
// a temp file beside the ini file and are renamed into place, so a crash never leaves
// half a file, and they are serialised between processes.
// Plain C++ (UTF-8 text), native paths.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::profile {

// Windows' error codes for the failures callers report.
enum class ErrorCode : int {
    None = 0,
    FileNotFound = 2,
    PathNotFound = 3,
    AccessDenied = 5,
    InvalidData = 13,
    DiskFull = 112,
    InvalidName = 123,
};

// The code the last call of this thread left, and its message text as the system
// gives it (with its trailing line break), empty for None.
ErrorCode lastError();
std::string errorText(ErrorCode code);

// The value, trimmed of blanks and of one pair of enclosing quotes; nothing when the
// file, section or key is missing.
std::optional<std::string> readString(const std::filesystem::path& file, std::string_view section,
                                      std::string_view key);

// The leading decimal number of the value (with sign), or `defaultValue` when the key is
// missing; a value that does not start with a number reads as 0.
long long readInt(const std::filesystem::path& file, std::string_view section, std::string_view key,
                  long long defaultValue);

// Writes one value; nothing as value deletes the key. False with lastError() set when the
// file cannot be read or written; an unreadable file is never replaced.
bool writeString(const std::filesystem::path& file, std::string_view section, std::string_view key,
                 std::optional<std::string_view> value);

// One value of writeStrings: nothing as value deletes the key.
struct Value {
    std::string section;
    std::string key;
    std::optional<std::string> value;
};

// Writes the values in their order, as that many writeString calls would leave the file, in
// one replace of it: all of them or, with lastError() set, none.
bool writeStrings(const std::filesystem::path& file, const std::vector<Value>& values);

bool deleteSection(const std::filesystem::path& file, std::string_view section);

std::vector<std::string> sectionNames(const std::filesystem::path& file);
std::vector<std::string> keyNames(const std::filesystem::path& file, std::string_view section);

}  // namespace platform::profile
