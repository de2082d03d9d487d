#pragma once
// Putting the main program's shared state back between tests.

namespace shell {
// Back to the start values, for tests.
void resetShellGlobals();
}  // namespace shell
