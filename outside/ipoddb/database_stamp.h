#pragma once
// What tells one state of the iPod's database from another: its size and a 128-bit hash of
// its bytes, so neither a clock of two-second steps nor another machine's clock can hide a
// change. The program that read the database and the tool that writes it back compute it
// the same way: the tool refuses to replace a database that is no longer the one its caller
// merged onto.
#include <string>
#include <string_view>

namespace ipoddb {

// The environment variable through which the caller hands the tool the stamp of the
// database its work file was measured against.
inline constexpr const char* kExpectedDatabaseVariable = "MELLOWIN_IPOD_DB_EXPECTED";

// "<size>:<hash>" of what the open file holds from its start; "" when it cannot be read.
std::string databaseStamp(int fd);
// The same for the file at the path; "" when there is none or it cannot be read.
std::string databaseStampOf(const std::string& path);
// The same for bytes already read.
std::string databaseStampOfBytes(std::string_view bytes);

}  // namespace ipoddb
