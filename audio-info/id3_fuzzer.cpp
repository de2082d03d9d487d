// libFuzzer entry: any bytes as a whole file for the ID3 reader. A damaged tag may end
// the reading with ID3Error; anything else (a crash, a read outside the buffers, a hang)
// is a fault.
#include <cstddef>
#include <cstdint>

#include "audio-info/mdlID3.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const mdlID3::MemorySource source(
        QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    mdlID3::TagRecord tag;
    try {
        mdlID3::ReadID3v2(source, tag);
    } catch (const mdlID3::ID3Error&) {
        // A damaged tag refused with its error is the right answer; only a crash is a finding.
    }
    mdlID3::ReadID3v1(source, tag);
    return 0;
}
