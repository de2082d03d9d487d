// A program that only records how it was started: its arguments, one a line, appended to
// the file named by MLW_ITUNES_STUB_LOG. Tests start it in the place of iTunes.
#include <cstdlib>
#include <fstream>

int main(int argc, char** argv) {
    const char* log = std::getenv("MLW_ITUNES_STUB_LOG");
    if (!log) return 2;
    std::ofstream out(log, std::ios::app);
    for (int i = 1; i < argc; ++i) out << argv[i] << '\n';
    out << "--\n";
    return out ? 0 : 1;
}
