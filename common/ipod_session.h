#pragma once
// The iPod session of a program: the iPod it found at start, known by its root folder's
// device and inode. Every write on the iPod, of this program and of the tools and programs
// it starts, goes through it (platform/fs/ipod_root.h): it checks the iPod is still the one
// found at start and resolves paths beneath its root without following a link out.
#include <QString>
#include <filesystem>
#include <optional>

#include "platform/fs/ipod_root.h"

namespace ModMainCode {

// Starts the session on the iPod at `root` ("E:"): its identity is taken now and handed to
// every program this one starts, so a tool started after the iPod was swapped refuses. False
// when the root names no folder. The suite's own unfinished copies a cut run left on the iPod
// are the caller's to remove (platform::fs::removeStaleParts): the main program's session
// sweeps them while the database is read.
bool StartIPodSession(const QString& root);
// The session's iPod when it holds the native path (or is its root); nothing otherwise.
std::optional<platform::fs::IpodRoot> IPodSessionHolding(const std::filesystem::path& native);
// The session's iPod for a Windows root ("E:", "E:\").
std::optional<platform::fs::IpodRoot> IPodSessionOf(const QString& root);
// Ends the session (for tests: the next start takes the iPod anew).
void EndIPodSession();

}  // namespace ModMainCode
