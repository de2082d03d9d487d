// A stand-in for Tagwell with answers set by the test, for the wrapper's number rules
// (lengths of long audiobooks, halves, odd track texts) that no short fixture file has.
#include <cstring>
#include <map>
#include <string>

#include "platform/tags/bstr.h"
#include "tag-input/tagwell.h"

namespace {
std::map<std::string, std::string> gAnswers;
}

extern "C" {

// Sets the answer to a field name; a field without one is echoed, as Tagwell does.
void FakeTagwellSet(const char* field, const char* answer) {
    if (answer)
        gAnswers[field] = answer;
    else
        gAnswers.erase(field);
}

platform::tags::Bstr GetFileInfo(const char*, char* field) {
    const std::string name(field, ::strnlen(field, tagwell::kFieldBufferSize - 1));
    const auto it = gAnswers.find(name);
    const std::string answer = it == gAnswers.end() ? name : it->second;
    std::memset(field, 0, tagwell::kFieldBufferSize);
    std::memcpy(field, answer.data(),
                std::min<size_t>(answer.size(), tagwell::kFieldBufferSize - 1));
    return platform::tags::bstrFromBytes(answer);
}

std::int32_t IsDLLUsable() {
    return 1;
}
}
