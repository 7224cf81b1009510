#include "patch/patch_data.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "archive/sha256.h"
#include "core/heap_failures.h"
#include "files/file_status.h"
#include "platform/file_error.h"
#include "platform/module_path.h"

namespace {

// The longest path of the running executable that is used.
constexpr std::size_t ModulePathLimit = 1024;
constexpr char ExecutableSignature[2] = {'M', 'Z'};

constexpr char ModulePathUnknown[] = "the system does not tell the executable's path";
constexpr char ModulePathTooLong[] = "the executable's path is too long";
constexpr char HeldByAnotherProgram[] = "in use by another program";
constexpr char DigestMalformed[] = "the patch data's digest is malformed";
constexpr char DigestMismatch[] = "the patch data do not match their digest";
constexpr char PatchDataCutShort[] = "the patch data end early";
constexpr std::uint32_t DigestReadPiece = 0x10000;

StatusCode CodeOf(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return StatusCode::NotFound;
    case EACCES:
    case EPERM:
      return StatusCode::AccessDenied;
    case EISDIR:
      return StatusCode::InvalidArgument;
    default:
      return StatusCode::IoError;
  }
}

// Why `path` would not open, as far as the system tells. The file object
// opens with sharing rules of its own: a file that a plain read opens is
// held by another program.
PatchFailure OpenFailure(const EString& path) {
  PatchFailure failure(EWideString(path), PatchStep::OpenPatchFile, Status(StatusCode::Failed));
  errno = 0;
  std::FILE* probe = std::fopen(path.GetText(), "rb");
  int error = errno;
  if (probe) {
    // A directory opens as a stream on some systems and fails its first read.
    char byte = 0;
    const bool unreadable = std::fread(&byte, 1, 1, probe) == 0 && std::ferror(probe);
    error = unreadable ? errno : 0;
    std::fclose(probe);
    if (!unreadable) {
      failure.Cause = Status(StatusCode::InUse, HeldByAnotherProgram);
      return failure;
    }
  }
  if (error != 0) {
    failure.Cause = Status(CodeOf(error));
    failure.SystemReason = std::strerror(error);
  }
  return failure;
}

// The file objects and the archive answer only that they failed; having run
// out of memory on the way (since `failuresBefore`) is the cause then, not
// the file.
std::optional<PatchFailure> BlameMemory(std::optional<PatchFailure> failure, std::uint64_t failuresBefore) {
  if (failure && HeapFailureCount() != failuresBefore) {
    failure->Cause = Status(StatusCode::OutOfMemory);
    failure->SystemReason.clear();
  }
  return failure;
}

bool StartsWithExecutableSignature(ERawFile& file) {
  char signature[sizeof ExecutableSignature] = {};
  const bool executable = file.Read(signature, sizeof signature) == sizeof signature &&
                          std::memcmp(signature, ExecutableSignature, sizeof signature) == 0;
  file.Seek(0, seekBegin);
  return executable;
}

}  // namespace

PatchData::~PatchData() { Close(); }

std::optional<PatchFailure> PatchData::OpenOwnExecutable() {
  // Its own path through the wide API: a patch saved under a folder the
  // ANSI code page cannot name still finds itself.
  const std::u16string module = platform::GetModulePathWide();
  const EWideString path(module.c_str());
  if (module.empty()) return PatchFailure(path, PatchStep::OpenPatchFile, Status(StatusCode::NotFound, ModulePathUnknown));
  if (module.size() > ModulePathLimit) {
    return PatchFailure(path, PatchStep::OpenPatchFile, Status(StatusCode::LimitExceeded, ModulePathTooLong));
  }
  return Open(path, Source::OwnExecutable);
}

std::optional<PatchFailure> PatchData::OpenFile(const EString& path) { return Open(path, Source::NamedFile); }

std::optional<PatchFailure> PatchData::OpenFile(const EWideString& path) { return Open(path, Source::NamedFile); }

std::optional<PatchFailure> PatchData::Open(const EString& path, Source source) {
  const std::uint64_t failures = HeapFailureCount();
  return BlameMemory(OpenAs(path, source), failures);
}

std::optional<PatchFailure> PatchData::Open(const EWideString& path, Source source) {
  const std::uint64_t failures = HeapFailureCount();
  return BlameMemory(OpenAs(path, source), failures);
}

std::optional<PatchFailure> PatchData::OpenAs(const EString& path, Source source) {
  Close();
  if (m_exeFile.Open(path.GetText(), modeRead | shareRead) != 0) return OpenFailure(path);
  return OpenOpened(EWideString(path), source);
}

std::optional<PatchFailure> PatchData::OpenAs(const EWideString& path, Source source) {
  Close();
  if (m_exeFile.Open(path, modeRead | shareRead) != 0) {
    PatchFailure failure(path, PatchStep::OpenPatchFile, LastFileStatus());
    failure.SystemReason = platform::LastFileErrorText();
    return failure;
  }
  return OpenOpened(path, source);
}

// The one rule: a file that starts like an executable is read as one and
// must carry the patch data; any other file someone named is read as a
// bare archive. The running executable is always read as an executable.
std::optional<PatchFailure> PatchData::OpenOpened(const EWideString& path, Source source) {
  const PatchFailure notAnArchive(path, PatchStep::OpenArchive, Status(StatusCode::Damaged));
  if (source == Source::NamedFile && !StartsWithExecutableSignature(m_exeFile)) {
    BareArchive = true;
    if (m_archive.Open(&m_exeFile, nullptr) != 0) return notAnArchive;
    return std::nullopt;
  }
  if (const char* message = m_exeImage.OpenPEImageFile(&m_exeFile)) {
    return PatchFailure(path, PatchStep::ReadExecutable, Status(StatusCode::Unsupported, message));
  }
  if (const char* message =
          m_exeImage.OpenResource(PatchDataResourceType, PatchDataResourceName, PatchDataReadLanguage)) {
    return PatchFailure(path, PatchStep::FindPatchData, Status(StatusCode::NotFound, message));
  }
  if (m_archive.Open(&m_exeImage, nullptr) != 0) return notAnArchive;
  return std::nullopt;
}

Expected<bool> PatchData::VerifyDigest(const ReadProgress& progress) {
  if (BareArchive || !m_exeFile.IsOpen()) return false;
  // A file object of its own: the archive's stack keeps its positions.
  std::unique_ptr<OSLFileObject> file(m_exeFile.Duplicate());
  if (!file) return Status(StatusCode::OutOfMemory);
  EXEImageFileObject image;
  if (image.OpenPEImageFile(file.get())) return Status(StatusCode::Damaged, DigestMalformed);
  std::uint32_t digestOffset = 0, digestSize = 0;
  if (const char* message = image.FindResourceData(PatchDataResourceType, PatchDigestResourceName,
                                                   PatchDataReadLanguage, &digestOffset, &digestSize)) {
    if (message == exeMessageNameNotFound) return false;  // made before digests
    return Status(StatusCode::Damaged, DigestMalformed);
  }
  ZededuZU::SHA256Context::Digest expected{};
  if (digestSize != expected.size()) return Status(StatusCode::Damaged, DigestMalformed);
  if (file->SeekLarge(digestOffset, seekBegin) != digestOffset ||
      file->Read(expected.data(), digestSize) != digestSize) {
    return Status(StatusCode::Damaged, DigestMalformed);
  }
  if (image.OpenResource(PatchDataResourceType, PatchDataResourceName, PatchDataReadLanguage)) {
    return Status(StatusCode::Damaged, DigestMalformed);
  }
  const std::uint64_t total = image.GetLargeLength();
  ZededuZU::SHA256Context context;
  std::unique_ptr<std::uint8_t[]> piece(new std::uint8_t[DigestReadPiece]);
  for (std::uint64_t done = 0; done < total;) {
    if (progress && !progress(done, total)) return Status(StatusCode::Cancelled);
    const std::uint64_t rest = total - done;
    const std::uint32_t want = rest < DigestReadPiece ? static_cast<std::uint32_t>(rest) : DigestReadPiece;
    const std::uint32_t got = image.Read(piece.get(), want);
    if (got != want) return Status(StatusCode::Damaged, PatchDataCutShort);
    context.Update(piece.get(), got);
    done += got;
  }
  if (progress && !progress(total, total)) return Status(StatusCode::Cancelled);
  if (context.Finish() != expected) return Status(StatusCode::Damaged, DigestMismatch);
  return true;
}

void PatchData::Close() {
  BareArchive = false;
  m_archive.Close();
  m_exeImage.Close();
  m_exeFile.Close();
}
