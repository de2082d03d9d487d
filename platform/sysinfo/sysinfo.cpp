/*
 * Answers queries about the system by asking the C library, the environment or the file system
 * afresh at each call. Results are copied into strings and optionals, so callers hold nothing that
 * a later localeconv or environment change could overwrite. The number format follows the C locale
 * in force at the call.
 */
#include "platform/sysinfo/sysinfo.h"

#include <sys/utsname.h>

#include <cctype>
#include <climits>
#include <clocale>
#include <cstring>
#include <filesystem>
#include <system_error>

extern char** environ;

namespace platform::sysinfo {

namespace {

// POSIX leaves a field unset with CHAR_MAX.
std::optional<int> localeField(char value) {
    if (value == CHAR_MAX || value < 0) return std::nullopt;
    return static_cast<int>(value);
}

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

std::optional<Kernel> kernel() {
    struct utsname u {};
    if (::uname(&u) != 0) return std::nullopt;
    return Kernel{u.sysname, u.release};
}

NumberFormat numberFormat() {
    const std::lconv* c = std::localeconv();
    NumberFormat f;
    f.positiveSignPosition = localeField(c->p_sign_posn);
    f.negativeSignPosition = localeField(c->n_sign_posn);
    f.fractionalDigits = localeField(c->frac_digits);
    // Bytes 3, 0 give one repeating size, so 1234567 groups as 1,234,567; bytes 3, CHAR_MAX stop
    // after one group, giving 1234,567.
    for (const char* g = c->grouping; g && *g; ++g) {
        if (*g == CHAR_MAX || *g <= 0) {
            f.groupsRepeat = false;
            break;
        }
        f.groupSizes.push_back(*g);
    }
    return f;
}

std::optional<std::string> environmentValue(std::string_view name) {
    for (char** e = environ; e && *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (!eq) continue;
        // The name ends at the first '=', so later ones stay in the value; among names differing
        // only in case, the first entry wins.
        if (sameName(std::string_view(*e, eq - *e), name)) return std::string(eq + 1);
    }
    return std::nullopt;
}

std::string systemLibraryFolder() {
    std::error_code ec;
    for (const char* candidate : {"/usr/lib", "/lib"})
        if (std::filesystem::is_directory(candidate, ec)) return candidate;
    return {};
}

}  // namespace platform::sysinfo
