#pragma once
// Where blanks, "=" and quotes stand among sixteen bytes, as the bits of a number (bit k for
// the byte at k). Every song line of a large iPod is read at every write: where the processor
// compares sixteen bytes side by side (SSE2, which every x86-64 has) a few instructions tell
// them, elsewhere eight bytes at a time.
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace bytemasks {

struct Masks {
    std::uint32_t blank = 0, equals = 0, quote = 0;
};

// The bit of each byte of the eight at `at` that is `c`.
inline std::uint32_t eightOf(const char* at, char c) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kLow7 = 0x7F7F7F7F7F7F7F7FULL;
    std::uint64_t word;
    std::memcpy(&word, at, 8);
    const std::uint64_t x = word ^ (kOnes * static_cast<unsigned char>(c));
    const std::uint64_t high = ~(((x & kLow7) + kLow7) | x | kLow7);  // bit 7 of each
    // The eight bits, each moved to its byte's place in the top byte.
    return static_cast<std::uint32_t>(((high >> 7) * 0x0102040810204080ULL) >> 56);
}

// The masks of the sixteen bytes at `at`, eight bytes at a time: on any processor.
inline Masks portableMasksOf(const char* at) {
    Masks m;
    m.blank = eightOf(at, ' ') | (eightOf(at + 8, ' ') << 8);
    m.equals = eightOf(at, '=') | (eightOf(at + 8, '=') << 8);
    m.quote = eightOf(at, '"') | (eightOf(at + 8, '"') << 8);
    return m;
}

inline Masks masksOf(const char* at) {
#if defined(__SSE2__)
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const auto of = [&](char c) {
        return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c))));
    };
    return Masks{of(' '), of('='), of('"')};
#else
    return portableMasksOf(at);
#endif
}

// How many bits of a sixteen-bit mask are set: without a call into the compiler's library
// on a processor not known to count bits.
inline unsigned bitsIn(std::uint32_t m) {
    m = m - ((m >> 1) & 0x5555u);
    m = (m & 0x3333u) + ((m >> 2) & 0x3333u);
    m = (m + (m >> 4)) & 0x0F0Fu;
    return (m + (m >> 8)) & 0x1Fu;
}

}  // namespace bytemasks
