#pragma once
// Where blanks, "=" and quotes stand among sixteen bytes, as the bits of a number (bit k for
// the byte at k). Every song line of a large iPod is read at every write: where the processor
// compares sixteen bytes side by side (SSE2, which every x86-64 has) a few instructions tell
// them, elsewhere eight bytes at a time.
#include <cstddef>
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

// How many of the first `n` bytes at `a` and at `b` are the same before the first that
// differs, eight bytes at a time: on any processor.
inline std::size_t portableSameBytes(const char* a, const char* b, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        // The lowest differing byte is the first (little-endian).
        if (x != y) return i + static_cast<std::size_t>(__builtin_ctzll(x ^ y) / 8);
    }
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

// The same, sixteen bytes at a time where the processor compares them side by side: the two
// lines of every song of a large iPod are set side by side at every write.
inline std::size_t sameBytes(const char* a, const char* b, std::size_t n) {
#if defined(__SSE2__)
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        const auto same = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)));
        if (same != 0xFFFFu) return i + static_cast<std::size_t>(__builtin_ctz(~same));
    }
    return i + portableSameBytes(a + i, b + i, n - i);
#else
    return portableSameBytes(a, b, n);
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
