#pragma once
// Large buffers whose pages are made present when they are mapped.
// A buffer of a hundred megabytes filled by a read or by appends takes a trap into the
// kernel at the first touch of each of its 4 KiB pages; on a virtual machine that costs
// several times the copy itself. Mapped with their pages present, the kernel fills them in
// one step. Small buffers take ordinary memory: mapping and unmapping cost more than they
// save there.
#include <cstddef>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::memory {

// From this size on, memory is mapped with its pages present.
inline constexpr std::size_t kPresentFrom = std::size_t(1) << 20;

// Memory taken already (a container's reserved room) made present in one step: the whole
// pages of [data, data + bytes) are filled by the kernel at once, their bytes left as they
// are, instead of a trap at the first touch of each. Nothing below kPresentFrom, nor where
// the kernel cannot.
void makePresent(const void* data, std::size_t bytes) noexcept;

// Room for `n` elements reserved and made present before they are made: a large array
// sized in one step then costs the copy alone.
template <class T>
void reservePresent(std::vector<T>& v, std::size_t n) {
    if (n <= v.size()) return;
    v.reserve(n);
    makePresent(v.data() + v.size(), (n - v.size()) * sizeof(T));
}

// `bytes` of memory, its pages present from kPresentFrom on; throws std::bad_alloc.
// Released with releasePresent and the same size.
char* allocatePresent(std::size_t bytes);
void releasePresent(char* p, std::size_t bytes) noexcept;

// A buffer of a fixed size, not zeroed by the program (a large one is zeroed by the kernel).
class PresentBuffer {
public:
    PresentBuffer() = default;
    explicit PresentBuffer(std::size_t size)
        : data_(size ? allocatePresent(size) : nullptr), size_(size) {}
    PresentBuffer(PresentBuffer&& other) noexcept;
    PresentBuffer& operator=(PresentBuffer&& other) noexcept;
    PresentBuffer(const PresentBuffer&) = delete;
    PresentBuffer& operator=(const PresentBuffer&) = delete;
    ~PresentBuffer() { releasePresent(data_, size_); }
    char* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::span<char> span() const { return {data_, size_}; }
    std::string_view view() const { return {data_, size_}; }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
};

// The same memory for a container that grows: reserve the size first, so that the
// appends fill pages already there.
template <class T>
struct PresentAllocator {
    using value_type = T;
    PresentAllocator() = default;
    template <class U>
    PresentAllocator(const PresentAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        if (n > std::size_t(-1) / sizeof(T)) throw std::bad_alloc();
        return reinterpret_cast<T*>(allocatePresent(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept {
        releasePresent(reinterpret_cast<char*>(p), n * sizeof(T));
    }
    template <class U>
    bool operator==(const PresentAllocator<U>&) const noexcept {
        return true;
    }
};

using PresentString = std::basic_string<char, std::char_traits<char>, PresentAllocator<char>>;

}  // namespace platform::memory
