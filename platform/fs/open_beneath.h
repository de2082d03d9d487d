#pragma once
// Opening beneath a folder held open, never through a link: the rule that keeps a program's
// reads and writes inside the folder they belong to, whatever links someone put there. The
// iPod root and the station's folders both go through it. No Qt here.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace platform::fs {

// The components of a relative path, without empty ones and ".".
std::vector<std::string> relativeComponents(const std::string& rel);

// open(2) of `rel` beneath the folder open as `folder` (AT_FDCWD: the current folder): a link
// anywhere on the way, the last component included, fails with ELOOP (or ENOTDIR), and a
// ".." that would leave the folder with EXDEV. The descriptor is close-on-exec.
int openBeneath(int folder, const std::string& rel, int flags, mode_t mode = 0);

// A plain file beneath the folder, opened for reading as openBeneath does, without waiting:
// a FIFO, a device or a folder at its name is refused (EINVAL) rather than read or waited
// for, and a file larger than maxBytes too (EFBIG). The descriptor, or -1 with errno set;
// `st` gets the file's status when given.
int openPlainFileBeneath(int folder, const std::string& rel, std::uint64_t maxBytes,
                         struct ::stat* st = nullptr);

}  // namespace platform::fs
