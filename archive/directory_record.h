// The contents of a "DirEntry" record: an entry count, then per entry its
// fixed fields (length, attribute, encode type, offset, time), its extra
// data and its name, little-endian, no padding. Names are stored as UTF-8
// and held in memory in the system ANSI code page.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "archive/archive.h"

namespace directory_record {

// The level stored in `bytes`, in name order; each entry's NameRead says
// whether its name converted exactly. A count, extra length or
// name length that reaches past the bytes refuses the record before
// anything is allocated for it (Damaged); OutOfMemory.
Expected<std::unique_ptr<EKURAArchive::EFileList>> Parse(std::span<const std::uint8_t> bytes);

// The stored form of `list`'s entries (items without an entry skipped).
// CRC-checked types get room for their check values. InvalidArgument when
// a name would not read back as itself (bytes that are no text of the code
// page, or a name that reading altered); LimitExceeded beyond 4 GiB.
Expected<std::vector<std::uint8_t>> Serialize(const EKURAArchive::EFileList& list);

}  // namespace directory_record
