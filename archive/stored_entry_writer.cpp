#include "archive/stored_entry_writer.h"

Status StoredEntryWriter::Finish() {
  // A seek back leaves the record's length at the furthest byte written.
  const std::uint64_t extent = Record.GetPosition();
  const std::uint64_t length = Record.GetLength();
  Entry.Length = extent > length ? extent : length;
  return Status::Ok();
}
