// Writing a raw entry: its bytes go straight into its record, seeks
// included; the entry's Length becomes the record's extent.
#pragma once

#include "archive/archive.h"
#include "archive/entry_stream.h"

class StoredEntryWriter final : public EntryStream {
public:
  // `entry` (an item of the level being written) outlives the stream.
  StoredEntryWriter(const EntryRecord& record, EKURAArchive::EFileEntry& entry) : EntryStream(record), Entry(entry) {}

  // Sets the entry's Length to the record's extent.
  Status Finish() override;

private:
  EKURAArchive::EFileEntry& Entry;
};
