#pragma once
// Putting the main program's shared state back between tests.

namespace modDB {
struct SongModel;
}

namespace shell {
// Back to the start values, for tests.
void resetShellGlobals(modDB::SongModel& model);
}  // namespace shell
