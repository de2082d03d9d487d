#pragma once
// The iTunesDB changed where it lies: the songs' records found in the file's bytes, their
// fixed-size fields written in place, and the signature the iPods that check their database
// need, made over the changed bytes. A change that leaves every record's length as it was
// needs no other byte of the file touched.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/memory/present_memory.h"

struct evp_md_ctx_st;
using EVP_MD_CTX = evp_md_ctx_st;

namespace ipoddb {

// One string element of a song's record: its type and its text's bytes as they lie, UTF-8
// or UTF-16 (little-endian) as the element says. Decoded only where it is needed: most
// songs of a large database are only compared with what a line holds.
struct RecordText {
    std::uint32_t type = 0;
    std::string_view raw;
    bool utf16 = false;
};

// The text as UTF-8, as libgpod reads it.
std::string textUtf8(const RecordText& text);
// Whether the text reads as `utf8`, found without decoding it when it does.
bool holdsText(const RecordText& text, std::string_view utf8);

// Bytes changed where they lie: they grow into the room their buffer holds beyond them, and
// only past it are they copied into a larger one. The buffer's pages were written once
// already (by the read that filled it); a page written for the first time costs a trap into
// the kernel, on a virtual machine more than the copy itself.
class RoomBytes {
public:
    RoomBytes() = default;
    RoomBytes(platform::memory::PresentBuffer buffer, std::size_t size)
        : buffer_(std::move(buffer)), size_(std::min(size, buffer_.size())) {}
    char* data() { return buffer_.data(); }
    const char* data() const { return buffer_.data(); }
    std::size_t size() const { return size_; }
    operator std::string_view() const { return {buffer_.data(), size_}; }
    operator std::span<char>() { return {buffer_.data(), size_}; }
    // Bytes gained are not set.
    void resize(std::size_t size);
    // The `len` bytes at `pos` replaced by `n` bytes, those after them moved.
    void replace(std::size_t pos, std::size_t len, const char* bytes, std::size_t n);
    platform::memory::PresentBuffer release() { return std::move(buffer_); }

private:
    platform::memory::PresentBuffer buffer_;
    std::size_t size_ = 0;
};

// One song's record: where it starts, how long its header is, and its strings.
struct TrackRecord {
    std::size_t at = 0;
    std::uint32_t header = 0;
    std::vector<RecordText> texts;
};

// Every song's record in the file's order; nothing when the bytes do not hold together as
// an uncompressed, little-endian database. Without `withTexts` the records' texts are
// checked but left out: a reader that takes one record at a time finds them with
// recordTexts, into a list it keeps from record to record, instead of a list for each.
// Without `textsChecked` too, only where each record lies is found: a writer that copies
// every record but a few as it stands checks the texts of those few alone.
std::optional<std::vector<TrackRecord>> trackRecords(std::string_view db, bool withTexts = true,
                                                     bool textsChecked = true);
// The texts of a record trackRecords found, as it would have given them, into `out`.
void recordTexts(std::string_view db, const TrackRecord& r, std::vector<RecordText>& out);

// Whether `len` bytes from `at` lie inside the bytes; whether a record's four-letter tag
// stands at `at`.
bool fits(std::string_view db, std::size_t at, std::size_t len);
bool tagAt(std::string_view db, std::size_t at, const char* tag);

// Little-endian numbers in the bytes; the caller has made sure they fit.
std::uint64_t readLe(std::string_view db, std::size_t at, std::size_t width);
void writeLe(std::span<char> db, std::size_t at, std::size_t width, std::uint64_t value);

// The database without the songs whose `kept` is false, in the file's order of songs: their
// records and every playlist's entries naming them are dropped (both playlist sections), the
// songs kept are numbered anew from `firstId` in their order, as libgpod numbers them when
// it writes, the master playlist's sorted indexes and letter tables keep the songs kept in
// their order, the album and artist lists are made again for the songs kept, and every
// length and count around them is fixed. Made in the bytes' own buffer, which shrinks. False
// when the bytes are not laid out so (an entry of a podcast group, a song not numbered from
// `firstId`): they may then be half changed, and the caller lets them go.
bool withoutTracks(RoomBytes& bytes, const std::vector<bool>& kept, std::uint32_t firstId);

// How the database's header says it is signed.
enum class DbSignature { None, Hash58, Other };
DbSignature signatureOf(std::string_view db);

// The eight bytes of a FireWire GUID written as hex ("0x000A27001A2B3C4D" or without the
// prefix); nothing when the text is none.
std::optional<std::vector<unsigned char>> parseFirewireGuid(std::string_view text);

// Signs the database with the 0x58 hash keyed by the GUID, as the iPods of that kind check
// it. False, with the bytes unchanged, when the file is too short to carry it.
bool signHash58(std::span<char> db, const std::vector<unsigned char>& guid);

// The same signature made as the database's bytes come, in their order from its first: a
// large database is hashed while the later bytes are still being settled.
class Hash58 {
public:
    // The header the signature lies in.
    static constexpr std::size_t kSignedHeader = 0x6C;
    // `guid`: its eight bytes; with fewer nothing can be signed.
    explicit Hash58(const std::vector<unsigned char>& guid);
    ~Hash58();
    Hash58(const Hash58&) = delete;
    Hash58& operator=(const Hash58&) = delete;
    // The database's next bytes, as they will stand but for the signature; false once the
    // hash cannot be made.
    bool add(std::string_view bytes);
    // Puts the signature into `header` (the database's first bytes, at least its header)
    // once every byte was added; false, with the header unchanged, when none was made.
    bool finish(std::span<char> header);

private:
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx_;
    std::array<unsigned char, 64> outer_{};
    std::array<char, kSignedHeader> header_{};
    std::size_t taken_ = 0;
    bool ok_ = false;
};

}  // namespace ipoddb
