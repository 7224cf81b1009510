// Opening an open entry's stream: the one place that chooses, by the
// entry's encode type, the storage that reads or writes it.
#pragma once

#include <memory>

#include "archive/archive.h"
#include "archive/entry_stream.h"
#include "archive/memory_entry_reader.h"

namespace entry_storage {

// A reading stream on `entry`, whose record `record` has entered. An
// encoded entry opened with `streamed` false is expanded into memory here
// and verified (`progress` is told as it goes); a raw entry is read from
// its record either way and ignores the pass phrase. Unsupported for an
// encode type outside the format, Damaged for a raw entry whose record
// holds more than its length or a word-cipher entry without its 8 extra
// bytes, or the failure of the stream.
Expected<std::unique_ptr<EntryStream>> OpenReader(const EntryRecord& record, const EKURAArchive::EFileEntry& entry,
                                                  const PassPhrase& passPhrase, bool streamed,
                                                  const MemoryEntryReader::Progress& progress);

// A writing stream on `entry` (an item of the level being written, which
// outlives the stream), whose new record `record` has entered.
// Unsupported for an encode type outside the format, or the failure of
// the stream.
Expected<std::unique_ptr<EntryStream>> OpenWriter(const EntryRecord& record, EKURAArchive::EFileEntry& entry,
                                                  const PassPhrase& passPhrase);

}  // namespace entry_storage
