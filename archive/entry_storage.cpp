#include "archive/entry_storage.h"

#include <new>

#include "archive/context_chain_reader.h"
#include "archive/context_chain_writer.h"
#include "archive/encode_type.h"
#include "core/little_endian.h"
#include "archive/stored_entry_reader.h"
#include "archive/stored_entry_writer.h"
#include "archive/word_cipher_reader.h"
#include "archive/word_cipher_writer.h"

namespace entry_storage {

namespace {

const Status UnknownType(StatusCode::Unsupported, "unknown encode type");

// The streamed reader of an encoded entry.
Expected<std::unique_ptr<EntryStream>> OpenChain(const EntryRecord& record, const EKURAArchive::EFileEntry& entry,
                                                 EntryStorage storage, const PassPhrase& passPhrase) {
  if (storage == EntryStorage::ContextChain)
    return ContextChainReader::Open(record, entry.EncodeType, entry.Length, passPhrase.Bytes);
  // The multiplier and the CRC-32 live in the 8 extra bytes: without them
  // the entry can be neither deciphered nor verified.
  if (entry.ExtraLength < EncodeCRCExtraLength || !entry.ExtraData)
    return Status(StatusCode::Damaged, "the entry lacks its stored multiplier and CRC-32");
  WordCipherReader::StoredValues stored;
  stored.CRC = le::Load32(entry.ExtraData.get() + ExtraCRCOffset);
  stored.Multiplier = le::Load32(entry.ExtraData.get() + ExtraMultiplierOffset);
  return WordCipherReader::Open(record, entry.EncodeType, entry.Length, stored, passPhrase);
}

}  // namespace

Expected<std::unique_ptr<EntryStream>> OpenReader(const EntryRecord& record, const EKURAArchive::EFileEntry& entry,
                                                  const PassPhrase& passPhrase, bool streamed,
                                                  const MemoryEntryReader::Progress& progress) {
  const EntryStorage storage = ekuraEntryStorage(entry.EncodeType);
  switch (storage) {
    case EntryStorage::Unknown:
      return UnknownType;
    case EntryStorage::Stored: {
      // A stored entry is its whole record (the writer sets the length from
      // it): a record that holds more would give bytes that are not the
      // entry's, or be cut at a length that does not say where it ends.
      // One that holds less shows as a short read.
      if (record.GetLength() > entry.Length)
        return Status(StatusCode::Damaged, "the entry's record holds more bytes than the entry");
      std::unique_ptr<EntryStream> reader(new (std::nothrow) StoredEntryReader(record, entry.Length));
      if (!reader) return Status(StatusCode::OutOfMemory);
      return reader;
    }
    case EntryStorage::ContextChain:
    case EntryStorage::WordCipherChain:
      break;
  }
  Expected<std::unique_ptr<EntryStream>> chain = OpenChain(record, entry, storage, passPhrase);
  if (!chain.IsOk() || streamed) return chain;
  return MemoryEntryReader::Load(record, chain.Take(), progress);
}

Expected<std::unique_ptr<EntryStream>> OpenWriter(const EntryRecord& record, EKURAArchive::EFileEntry& entry,
                                                  const PassPhrase& passPhrase) {
  switch (ekuraEntryStorage(entry.EncodeType)) {
    case EntryStorage::Unknown:
      return UnknownType;
    case EntryStorage::Stored: {
      std::unique_ptr<EntryStream> writer(new (std::nothrow) StoredEntryWriter(record, entry));
      if (!writer) return Status(StatusCode::OutOfMemory);
      return writer;
    }
    case EntryStorage::ContextChain:
      return ContextChainWriter::Open(record, entry, passPhrase.Bytes);
    case EntryStorage::WordCipherChain:
      return WordCipherWriter::Open(record, entry, passPhrase);
  }
  return UnknownType;
}

}  // namespace entry_storage
