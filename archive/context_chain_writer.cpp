/*
 * Implements ContextChainWriter. Build puts the cipher encoder on the record's file and the
 * VUZER-I encoder on that file or on the cipher. Write feeds the outer encoder and folds the bytes
 * it takes into the XOR check. Finish flushes the encoders, appends the check to the record and
 * sets the entry's Length. Finish runs once: afterwards Write returns 0 and a second Finish fails.
 */
#include "archive/context_chain_writer.h"

#include <new>

#include "archive/encode_type.h"
#include "codec/encode_context.h"

namespace {

// A missing or invalid encode context is reported as OutOfMemory instead of being handed out.
Expected<std::unique_ptr<EKURAEncodeContext>> NewEncodeContext() {
  std::unique_ptr<EKURAEncodeContext> context(new EKURAEncodeContext(EncodeBufferSize));
  if (!context || !context->IsValid()) return Status(StatusCode::OutOfMemory, "no memory for an encode context");
  return context;
}

}  // namespace

Expected<std::unique_ptr<EntryStream>> ContextChainWriter::Open(const EntryRecord& record,
                                                                EKURAArchive::EFileEntry& entry,
                                                                const char* password) {
  std::unique_ptr<ContextChainWriter> writer(new (std::nothrow) ContextChainWriter(record, entry));
  if (!writer) return Status(StatusCode::OutOfMemory);
  // A failed Build destroys the writer and any encoder it made; only the status reaches the
  // caller.
  if (Status built = writer->Build(password); built.Failed()) return built;
  return std::unique_ptr<EntryStream>(std::move(writer));
}

ContextChainWriter::ContextChainWriter(const EntryRecord& record, EKURAArchive::EFileEntry& entry)
    : EntryStream(record), Entry(entry) {}

ContextChainWriter::~ContextChainWriter() = default;

Status ContextChainWriter::Build(const char* password) {
  const std::uint32_t type = Entry.EncodeType;
  OSLFileObject* file = Record.GetFile();
  if (ekuraIsEncipheredType(type)) {
    Expected<std::unique_ptr<EKURAEncodeContext>> cipher = NewEncodeContext();
    if (!cipher.IsOk()) return cipher.GetStatus();
    Cipher = cipher.Take();
    Cipher->SetDestinationFile(file);
    if (!Cipher->InitCipherEncoding(password)) return Status(StatusCode::OutOfMemory, "no memory for the cipher");
  }
  // For vuzer_crypt the compressor writes into the cipher, which writes into the record: data,
  // then VUZER, then Cipher, then the file.
  if (ekuraIsCompressedType(type)) {
    Expected<std::unique_ptr<EKURAEncodeContext>> vuzer = NewEncodeContext();
    if (!vuzer.IsOk()) return vuzer.GetStatus();
    VUZER = vuzer.Take();
    if (Cipher) {
      VUZER->SetDestinationContext(Cipher.get());
    } else {
      VUZER->SetDestinationFile(file);
    }
    if (!VUZER->InitVUZEREncoding(EntrySearchFlags))
      return Status(StatusCode::OutOfMemory, "no memory for the VUZER-I model");
  }
  // A type that is neither enciphered nor compressed leaves both encoders empty and is refused as
  // Unsupported.
  if (!VUZER && !Cipher) return Status(StatusCode::Unsupported, "not a context-chain encode type");
  return Status::Ok();
}

std::uint32_t ContextChainWriter::Write(const void* bytes, std::uint32_t count) {
  if (!VUZER && !Cipher) return 0;  // finished
  const std::uint32_t done = VUZER ? VUZER->EncodeVUZER(bytes, count) : Cipher->EncodeCipherBlocks(bytes, count);
  // Only the bytes the encoder reports as taken enter the check and the count, so the check and
  // Length agree with the data actually encoded.
  Check.Fold(bytes, done);
  Expanded += done;
  return done;
}

Status ContextChainWriter::Finish() {
  if (!VUZER && !Cipher) return Status(StatusCode::Failed, "the entry is already finished");
  bool ok = true;
  // ok keeps any failure, but every step still runs, so the check is written even after an encoder
  // failed.
  if (VUZER) ok = VUZER->FinishVUZER() && ok;
  if (Cipher) ok = Cipher->FinishCipherBlocks() && ok;
  ok = Record.Write(Check.GetBytes(), EntryCheck::Size) == EntryCheck::Size && ok;
  VUZER.reset();
  Cipher.reset();
  // Entry.Length becomes the count of input bytes taken, not the size of the code in the record.
  Entry.Length = Expanded;
  return ok ? Status::Ok() : Status(StatusCode::IoError, "the record did not take the entry's last bytes");
}
