// SPDX-License-Identifier: Apache-2.0
#include "phonesim/SparseFlash.h"

#include <algorithm>
#include <cstring>

namespace tarnflow::phonesim {

// Bytes at or past 4 GiB are cut off and the rest is copied page by page. For example, address
// 1000 with count 100 puts 24 bytes in page 0 and 76 in page 1.
void SparseFlash::Write(uint64_t address, const uint8_t* bytes, size_t count) {
    const uint64_t end = std::min(address + count, kSpaceEnd);
    for (uint64_t at = address; at < end;) {
        const auto pageNumber = static_cast<uint32_t>(at / kPageSize);
        const uint64_t pageStart = uint64_t{pageNumber} * kPageSize;
        const uint64_t chunk = std::min(end, pageStart + kPageSize) - at;
        // A new page starts all 0xFF, so its untouched bytes still read as erased.
        auto [page, created] = pages_.try_emplace(pageNumber);
        if (created) {
            page->second.fill(0xFF);
        }
        std::memcpy(page->second.data() + (at - pageStart), bytes + (at - address), chunk);
        at += chunk;
    }
}

// A page wholly covered is removed from the map, so it no longer counts in WrittenRanges or Empty.
// A page only partly covered is set to 0xFF but kept.
void SparseFlash::Erase(uint64_t address, uint64_t length) {
    const uint64_t start = std::min(address, kSpaceEnd);
    const uint64_t end = std::min(address + length, kSpaceEnd);
    // lower_bound starts at the first held page at or after the start's page, so the gaps between
    // held pages cost nothing.
    auto page = pages_.lower_bound(static_cast<uint32_t>(start / kPageSize));
    while (page != pages_.end()) {
        const uint64_t pageStart = uint64_t{page->first} * kPageSize;
        if (pageStart >= end) {
            break;
        }
        const uint64_t from = std::max(start, pageStart);
        const uint64_t to = std::min(end, pageStart + kPageSize);
        if (from >= to) {
            ++page;
            continue;
        }
        if (from == pageStart && to == pageStart + kPageSize) {
            page = pages_.erase(page);
            continue;
        }
        std::fill(page->second.begin() + static_cast<ptrdiff_t>(from - pageStart),
                  page->second.begin() + static_cast<ptrdiff_t>(to - pageStart), 0xFF);
        ++page;
    }
}

std::vector<uint8_t> SparseFlash::Read(uint64_t address, size_t length) const {
    // Bytes that fall in no held page stay 0xFF, and an address at or beyond 4 GiB yields all
    // 0xFF.
    std::vector<uint8_t> out(length, 0xFF);
    const uint64_t end = std::min(address + length, kSpaceEnd);
    if (address >= end) {
        return out;
    }
    for (auto page = pages_.lower_bound(static_cast<uint32_t>(address / kPageSize));
         page != pages_.end(); ++page) {
        const uint64_t pageStart = uint64_t{page->first} * kPageSize;
        if (pageStart >= end) {
            break;
        }
        const uint64_t from = std::max(address, pageStart);
        const uint64_t to = std::min(end, pageStart + kPageSize);
        // Only the overlap of each held page with [address, end) is copied.
        std::memcpy(out.data() + (from - address), page->second.data() + (from - pageStart),
                    to - from);
    }
    return out;
}

std::vector<SparseFlash::Range> SparseFlash::WrittenRanges() const {
    std::vector<Range> ranges;
    for (const auto& [number, page] : pages_) {
        const uint64_t pageStart = uint64_t{number} * kPageSize;
        // Pages come in ascending number (map order), so a page that starts where the last range
        // ends extends that range. For example, pages 2, 3 and 5 give 2048+2048 and 5120+1024. A
        // partly erased page still counts whole.
        if (!ranges.empty() && ranges.back().address + ranges.back().length == pageStart) {
            ranges.back().length += kPageSize;
        } else {
            ranges.push_back({number * kPageSize, kPageSize});
        }
    }
    return ranges;
}

}  // namespace tarnflow::phonesim
