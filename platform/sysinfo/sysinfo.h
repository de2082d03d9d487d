#pragma once
// What the system tells about itself, for the suite's information and locale queries: the
// kernel's name and release, the C library's number format of the current locale, the
// environment looked up the Windows way, and where the shared system libraries live.
// Plain C++.
#include <optional>
#include <string>
#include <string_view>

namespace platform::sysinfo {

// "Linux" and "6.1.0-18-amd64"; nothing when the kernel does not answer.
struct Kernel {
    std::string systemName;
    std::string release;
};
std::optional<Kernel> kernel();

// The number format of the current C locale. A field the locale leaves unset is empty.
struct NumberFormat {
    std::optional<int> positiveSignPosition;
    std::optional<int> negativeSignPosition;
    std::optional<int> fractionalDigits;
    // Group sizes from the right, as POSIX lists them: the last one repeats unless the list
    // ends with a stop (noted in `groupsRepeat`). Empty: no grouping.
    std::string groupSizes;
    bool groupsRepeat = true;
};
NumberFormat numberFormat();

// An environment value, its name matched without regard to case as Windows does; the bytes
// as they stand.
std::optional<std::string> environmentValue(std::string_view name);

// The folder that holds the system's shared libraries (what Windows calls its system
// folder): "/usr/lib", else "/lib"; empty when neither is there.
std::string systemLibraryFolder();

}  // namespace platform::sysinfo
