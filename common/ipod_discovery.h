#pragma once
// Finding the iPod among the drives, and what kind of iPod it is: a hardware type from its
// device information file (for the info log) and a model class from its capacity (for the
// database tools, through iPodModel.txt in the temp folder).
#include <QString>

#include <cstdint>
#include <functional>

namespace ModMainCode {

// The iPod the discovery found. Discovery makes it; the windows read it whole. Each
// program that runs the discovery has its own.
struct IPodIdentity {
    // The drive letter and colon ("E:"), without a trailing backslash.
    QString root;
    // The display name and FireWire GUID (either may be empty).
    QString name;
    QString firewireGuid;
    // "classic", "nano_3g", "video", "nano"; empty until FindiPod has run.
    QString model;
    // "OLD", "NANO", "VIDEO" or empty.
    QString type;
    // The drive's total size / 100000, kept by the discovery and used nowhere else.
    qint64 capacity = 0;
};
const IPodIdentity& iPod();
// Replaces what is known of the iPod with the whole value: the main program's session does it
// with its song database's identity after each change of that (the options window's rename,
// the load's name and GUID), so that the two never disagree.
void setIPod(IPodIdentity identity);
// Changes part of it in place: the discovery's own steps.
void updateIPod(const std::function<void(IPodIdentity&)>& change);
// Tests stand in for the discovery through this.
IPodIdentity& iPodForTests();

// Empties what the discovery found.
void resetDiscoveryGlobals();

// The logical drive list: "C:\<NUL>E:\<NUL>...<NUL>", four characters an entry.
QString GetDriveStrings();
// Finds the drive holding iPod_Control\iTunes\iTunesDB; sets the iPod's root and name.
QString FindIPodDrive();
// The volume label of a drive ("E", "E:" or "E:\"); throws platform::errors::Error when
// the drive cannot be asked.
QString GetVolumeLabel(const QString& drive);
// Sets the iPod's type from the iPod's device information file and logs what it found.
void FindIPodType();
// Runs the discovery again, sets the iPod's model, writes iPodModel.txt, refreshes its
// FireWire GUID.
void FindiPod();

// The model class, in upper case, for a drive of that many bytes; `neverIndexMarker` is
// whether the drive holds ".metadata_never_index".
QString modelClassForSize(std::uint64_t totalBytes, bool neverIndexMarker);
// "27.94 GB": two decimals from 1073741824 bytes, 1024-based, in the locale's form.
QString formatByteSize(double bytes);

// What the discovery needs of its neighbours, replaceable by the program and by tests.
struct DiscoveryServices {
    // The debug log entry: module text, message, detail (the info log by default).
    std::function<void(const QString&, const QString&, const QString&)> debugLog;
    // The iPod's FireWire GUID (the disk enumeration's by default).
    std::function<QString()> firewireGuid;
    // Ends the program at once, without any window's close handling.
    std::function<void()> endProgram;
};
DiscoveryServices& discoveryServices();

}  // namespace ModMainCode
