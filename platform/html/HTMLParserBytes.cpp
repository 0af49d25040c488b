/*
 * Keeps a growable byte buffer in private anonymous mappings instead of the heap, so its memory
 * can be given back to the system with munmap. Reserve maps a larger region, copies the old bytes
 * over, then unmaps the old region; regions of 2 MiB or more are aligned to 2 MiB and advised for
 * huge pages. Append reserves first, trim empties the buffer and unmaps it only past kKept, and
 * populate faults pages in for writing ahead of use.
 */
#include "platform/html/HTMLParserProcess.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

namespace clipora::platform {

bool HTMLParserProcess::Bytes::reserve(std::size_t bytes) {
    if (bytes <= capacity_) return true;
    constexpr std::size_t kHuge = std::size_t{2} << 20;
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Refusing such sizes keeps the page rounding below and mapAligned's extra alignment bytes
    // from overflowing.
    if (bytes > (std::numeric_limits<std::size_t>::max() >> 2)) return false;
    const std::size_t wanted = std::max(bytes, capacity_ + capacity_ / 2);
    // Grows by at least half again, rounded up to whole pages: with 4096-byte pages, capacity 4096
    // and a request for 5000 give 6144, then 8192.
    const std::size_t capacity = (wanted + page - 1) / page * page;
    // Large enough to hold huge pages: at an address that lets it.
    const std::size_t alignment = capacity >= kHuge ? kHuge : page;
    void* mapped = mapAligned(capacity, alignment);
    if (!mapped) return false;
    if (alignment == kHuge) ::madvise(mapped, capacity, MADV_HUGEPAGE);
    char* moved = static_cast<char*>(mapped);
    if (size_ > 0) std::memcpy(moved, data_, size_);
    // The old region is unmapped only after its bytes are copied, so a failed map leaves the
    // buffer as it was.
    if (data_) ::munmap(data_, capacity_);
    data_ = moved;
    capacity_ = capacity;
    return true;
}

void* HTMLParserProcess::Bytes::mapAligned(std::size_t bytes, std::size_t alignment) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Mapped start is page-aligned, so alignment minus one page of slack always holds an aligned
    // start followed by `bytes`.
    void* mapped =
        ::mmap(nullptr, bytes + alignment - page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + alignment - 1) & ~(alignment - 1);
    const std::size_t before = aligned - start;
    if (before > 0) ::munmap(mapped, before);
    // Unmaps the slack left past the aligned region; the slack before it and after it add up to
    // alignment minus one page.
    if (alignment - page > before) ::munmap(reinterpret_cast<void*>(aligned + bytes), alignment - page - before);
    return reinterpret_cast<void*>(aligned);
}

bool HTMLParserProcess::Bytes::append(const void* bytes, std::size_t count) {
    // Checks for overflow before size_ + count is computed.
    if (count > std::numeric_limits<std::size_t>::max() - size_ || !reserve(size_ + count)) return false;
    if (count > 0) std::memcpy(data_ + size_, bytes, count);
    size_ += count;
    return true;
}

void HTMLParserProcess::Bytes::trim() {
    size_ = 0;
    if (capacity_ > kKept) release();
}

void HTMLParserProcess::Bytes::release() {
    if (data_) ::munmap(data_, capacity_);
    data_ = nullptr;
    size_ = capacity_ = 0;
}

void HTMLParserProcess::populate(void* at, std::size_t bytes) {
#ifndef MADV_POPULATE_WRITE
    constexpr int MADV_POPULATE_WRITE = 23;  // Linux 5.14 on; refused (and nothing done) before
#endif
    if (!at || bytes == 0) return;
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // The range is widened to whole pages, as madvise requires a page-aligned start.
    const auto start = reinterpret_cast<std::uintptr_t>(at) & ~(page - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(at) + bytes + page - 1) & ~(page - 1);
    ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
}

}  // namespace clipora::platform
