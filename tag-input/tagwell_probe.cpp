// Loads Tagwell the way the programs do and prints its answers, one line per question:
//   tagwell_probe <path> <field>...   ->  "usable=<0|1>" then one answer per field.
// Tests copy it beside a copy of the library to see how Tagwell behaves without its
// tag components.
#include <cstdio>
#include <cstring>

#include "platform/tags/bstr.h"
#include "platform/tags/library.h"
#include "platform/tags/names.h"
#include "tag-input/tagwell.h"

int main(int argc, char** argv) {
    auto lib = platform::tags::SharedLibrary::open(platform::tags::kTagwellLibrary);
    auto usable = reinterpret_cast<tagwell::IsDLLUsableFn>(lib.symbol("IsDLLUsable"));
    auto info = reinterpret_cast<tagwell::GetFileInfoFn>(lib.symbol("GetFileInfo"));
    if (!usable || !info) {
        std::puts("missing");
        return 1;
    }
    std::printf("usable=%d\n", usable());
    for (int i = 2; i < argc; ++i) {
        char field[tagwell::kFieldBufferSize] = {};
        std::strncpy(field, argv[i], tagwell::kFieldBufferSize - 1);
        platform::tags::Bstr answer = info(argv[1], field);
        const auto bytes = platform::tags::bstrBytes(answer);
        std::printf("%.*s\n", static_cast<int>(bytes.size()), bytes.data());
        platform::tags::bstrFree(answer);
    }
    return 0;
}
