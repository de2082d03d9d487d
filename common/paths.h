#pragma once
// The common module's file and drive helpers, over the platform's drive map.
#include <QString>
#include <functional>

namespace ModMainCode {

// The temp folder in Windows form, with its trailing backslash.
QString GetTempFolder();

// True when a file or folder of that name exists. One trailing backslash is removed
// first, in the caller's variable too. Never fails.
bool PathExists(QString& path);
// The same, but only for folders.
bool FolderExists(QString& path);

// The logical drive list: "C:\<NUL>E:\<NUL>..." four characters an entry.
QString GetDriveList();
// 0 to 6 as Windows' drive types; the argument becomes "E:" in the caller's variable.
int GetDriveTypeCode(QString& drive);
// True when the drive is listed, has a type, and (for a longer path) the path exists.
bool DriveExists(const QString& path);
// True when the iPod on that root ("E:") is there: its drive exists and holds its
// iPod_Control folder. A mount folder left behind by an unmount, or emptied, is no iPod; a
// look this process could not make is no answer of gone (platform::fs::IpodLook).
bool IPodPresent(const QString& root);
// True when the folder of the iPod on that root holds another iPod now: one mounted there
// after the session's iPod was taken away (which may even read the same device and inode).
bool IPodSwappedOut(const QString& root);
// True when the session's lock on the iPod on that root is lost: the file under the lock's
// name is not the one it locked, or lacks its token (another iPod of the same image in its
// place, or the file replaced), so another copy may be writing to the iPod.
bool IPodLockLost(const QString& root);
// What the user is told when the iPod on that root is no longer the one the program works
// on: its lock lost, another iPod connected in its place, or the iPod disconnected. Every path that
// finds the iPod gone says it in these words; nothing is written in any case.
QString IPodGoneText(const QString& root);
// Work under way that must settle before the user is told the iPod is gone and the program
// ends (an import unmarks the songs it marked, none of which reached the iPod's database):
// the presence check runs it first. It answers what the user must be told beside (the songs
// it left on the iPod unlisted), or nothing. One at a time; an empty function clears it.
void SetIPodGoneHook(std::function<QString()> hook);
QString RunIPodGoneHook();

}  // namespace ModMainCode
