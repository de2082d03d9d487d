#pragma once
// Playing time of MP3 bytes as they go out, so that a stream can be sent at the pace it plays
// at. Frames may be cut anywhere by the blocks; bytes that are no frame (tags, junk) take no
// time.
#include <cstddef>
#include <cstdint>

namespace brindle {

class Mp3Clock {
public:
    // Takes the next bytes of the stream; returns the playing time they complete, in seconds.
    double feed(const std::uint8_t* data, std::size_t size);
    // At a new file: a frame cut short at the end of the last one is not waited for.
    void newFile();

    // Length of the frame whose header this is, and its playing time; 0 when it is no
    // MPEG audio header.
    static int frameLength(const std::uint8_t header[4], double* seconds = nullptr);

    // Bytes fed since the last frame or tag that were neither: a file that goes on for long
    // without a frame (a damaged or padded file) holds no more audio worth sending.
    std::size_t bytesWithoutAudio() const { return junk_; }

private:
    std::size_t skip_ = 0;     // bytes of the current frame or tag still to pass
    std::uint8_t header_[10];  // a header cut by the end of a block
    std::size_t have_ = 0;
    std::size_t junk_ = 0;
};

}  // namespace brindle
