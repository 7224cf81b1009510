/*
 * Implements ContextChainReader. Build attaches a cipher context to the record's file and a
 * VUZER-I context to that file or to the cipher's output. Read pulls expanded bytes from the outer
 * context and folds them into the XOR check. Finish drops both contexts and compares that check
 * with the record's last bytes. Open returns a reader only after Build succeeds, and once Finish
 * has run Read returns 0 because no context is left.
 */
#include "archive/context_chain_reader.h"

#include <new>

#include "archive/encode_type.h"
#include "codec/decode_context.h"

namespace {

// A context that cannot be made, or that reports itself invalid, becomes an OutOfMemory status, so
// callers never see a half-usable context.
Expected<std::unique_ptr<EKURADecodeContext>> NewDecodeContext() {
  std::unique_ptr<EKURADecodeContext> context(new EKURADecodeContext(DecodeBufferSize));
  if (!context || !context->IsValid()) return Status(StatusCode::OutOfMemory, "no memory for a decode context");
  return context;
}

}  // namespace

Expected<std::unique_ptr<EntryStream>> ContextChainReader::Open(const EntryRecord& record, std::uint32_t encodeType,
                                                                std::uint64_t length, const char* password) {
  std::unique_ptr<ContextChainReader> reader(new (std::nothrow) ContextChainReader(record, length));
  if (!reader) return Status(StatusCode::OutOfMemory);
  // When Build fails, the partly built reader is destroyed with its unique_ptr, along with any
  // context already made, and only the status is returned.
  if (Status built = reader->Build(encodeType, password); built.Failed()) return built;
  return std::unique_ptr<EntryStream>(std::move(reader));
}

ContextChainReader::ContextChainReader(const EntryRecord& record, std::uint64_t length)
    : EntryStream(record), Length(length) {}

ContextChainReader::~ContextChainReader() = default;

Status ContextChainReader::Build(std::uint32_t encodeType, const char* password) {
  OSLFileObject* file = Record.GetFile();
  if (ekuraIsEncipheredType(encodeType)) {
    Expected<std::unique_ptr<EKURADecodeContext>> cipher = NewDecodeContext();
    if (!cipher.IsOk()) return cipher.GetStatus();
    Cipher = cipher.Take();
    Cipher->SetSourceFile(file);
    // A null or empty password means the default pass phrase.
    if (!Cipher->InitCipherDecoding(password)) return Status(StatusCode::OutOfMemory, "no memory for the cipher");
  }
  // For vuzer_crypt both branches run, and data flows from the file through Cipher into VUZER; for
  // vuzer_code VUZER reads the file directly.
  if (ekuraIsCompressedType(encodeType)) {
    Expected<std::unique_ptr<EKURADecodeContext>> vuzer = NewDecodeContext();
    if (!vuzer.IsOk()) return vuzer.GetStatus();
    VUZER = vuzer.Take();
    if (Cipher) {
      VUZER->SetSourceContext(Cipher.get());
    } else {
      VUZER->SetSourceFile(file);
    }
    if (!VUZER->InitVUZERDecoding()) return Status(StatusCode::OutOfMemory, "no memory for the VUZER-I model");
  }
  // Types that are neither enciphered nor compressed, such as a raw entry, build nothing and are
  // refused here.
  if (!VUZER && !Cipher) return Status(StatusCode::Unsupported, "not a context-chain encode type");
  return Status::Ok();
}

std::uint32_t ContextChainReader::Read(void* buffer, std::uint32_t count) {
  // Reads are clipped to the expanded bytes still owed: with Length 10 and Expanded 8, a request
  // for 4 reads 2, and the next call returns 0.
  const std::uint64_t left = Length - Expanded;
  if (count > left) count = static_cast<std::uint32_t>(left);
  if (count == 0 || (!VUZER && !Cipher)) return 0;  // nothing left, or finished
  // VUZER is the outer end whenever it exists, since it reads the cipher itself; Cipher is read
  // directly only for bshf_crypt.
  const std::uint32_t done = VUZER ? VUZER->DecodeVUZER(buffer, count) : Cipher->DecodeCipherBlocks(buffer, count);
  Check.Fold(buffer, done);
  Expanded += done;
  return done;
}

Status ContextChainReader::Finish() {
  // The check covers the bytes delivered; an entry left half read fails
  // even when its unread bytes would have added nothing to the check.
  const bool complete = Expanded == Length;
  // Destroys VUZER before Cipher, so the context that reads the cipher goes first.
  VUZER.reset();
  Cipher.reset();
  std::uint8_t stored[EntryCheck::Size];
  // The stored check is read and compared even when the entry was left half read, so a short
  // record or a mismatch is reported before an unfinished read.
  Record.Seek(-static_cast<std::int64_t>(EntryCheck::Size), seekEnd);
  if (Record.Read(stored, EntryCheck::Size) != EntryCheck::Size)
    return Status(StatusCode::Damaged, "the record ends before its check bytes");
  if (!Check.Matches(stored)) return Status(StatusCode::Damaged, "the check value does not match");
  if (!complete) return Status(StatusCode::Damaged, "the entry was not read to its end");
  return Status::Ok();
}
