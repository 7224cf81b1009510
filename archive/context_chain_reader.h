// Reading vuzer_code, bshf_crypt and vuzer_crypt entries through the older
// decode contexts: a cipher context on the record's bytes, a VUZER-I
// context on the record or on the cipher's output, or both. The 4 bytes
// that end the record are the XOR check of the expanded data.
#pragma once

#include <cstdint>
#include <memory>

#include "archive/entry_check.h"
#include "archive/entry_stream.h"

class EKURADecodeContext;

class ContextChainReader final : public EntryStream {
public:
  // Builds the chain for `encodeType` (a context-chain type) on the file
  // under `record`; `length` is the entry's expanded size. OutOfMemory when
  // a context cannot be made.
  static Expected<std::unique_ptr<EntryStream>> Open(const EntryRecord& record, std::uint32_t encodeType,
                                                     std::uint64_t length, const char* password);
  ~ContextChainReader() override;

  std::uint32_t Read(void* buffer, std::uint32_t count) override;
  std::uint64_t GetLength() override { return Length; }
  std::uint64_t GetPosition() override { return Expanded; }
  std::uint64_t Seek(std::int64_t, int) override { return Expanded; }
  // Destroys the contexts and compares the check with the record's last 4
  // bytes; an entry not read to its end fails too.
  Status Finish() override;

private:
  ContextChainReader(const EntryRecord& record, std::uint64_t length);
  Status Build(std::uint32_t encodeType, const char* password);

  // Declared in reading order: the VUZER-I context reads the cipher's
  // output, so it goes first.
  std::unique_ptr<EKURADecodeContext> Cipher;  // deciphers the record (bshf_crypt, vuzer_crypt)
  std::unique_ptr<EKURADecodeContext> VUZER;   // expands the record or Cipher's output
  std::uint64_t Length;
  std::uint64_t Expanded = 0;
  EntryCheck Check;
};
