#include "patch/patch_data.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/heap_failures.h"
#include "platform/module_path.h"

namespace {

// The longest path of the running executable that is used.
constexpr std::size_t ModulePathLimit = 1024;
constexpr char ExecutableSignature[2] = {'M', 'Z'};

constexpr char ModulePathUnknown[] = "the system does not tell the executable's path";
constexpr char ModulePathTooLong[] = "the executable's path is too long";
constexpr char HeldByAnotherProgram[] = "in use by another program";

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
  PatchFailure failure(path, PatchStep::OpenPatchFile, Status(StatusCode::Failed));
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
  const std::string module = platform::GetModulePath();
  const EString path(module.c_str());
  if (module.empty()) return PatchFailure(path, PatchStep::OpenPatchFile, Status(StatusCode::NotFound, ModulePathUnknown));
  if (module.size() > ModulePathLimit) {
    return PatchFailure(path, PatchStep::OpenPatchFile, Status(StatusCode::LimitExceeded, ModulePathTooLong));
  }
  return Open(path, Source::OwnExecutable);
}

std::optional<PatchFailure> PatchData::OpenFile(const EString& path) { return Open(path, Source::NamedFile); }

// The one rule: a file that starts like an executable is read as one and
// must carry the patch data; any other file someone named is read as a
// bare archive. The running executable is always read as an executable.
std::optional<PatchFailure> PatchData::Open(const EString& path, Source source) {
  const std::uint64_t failures = HeapFailureCount();
  std::optional<PatchFailure> failure = OpenAs(path, source);
  // The file objects and the archive answer only that they failed; having
  // run out of memory on the way is the cause then, not the file.
  if (failure && HeapFailureCount() != failures) {
    failure->Cause = Status(StatusCode::OutOfMemory);
    failure->SystemReason.clear();
  }
  return failure;
}

std::optional<PatchFailure> PatchData::OpenAs(const EString& path, Source source) {
  Close();
  if (m_exeFile.Open(path.GetText(), modeRead | shareRead) != 0) return OpenFailure(path);
  const PatchFailure notAnArchive(path, PatchStep::OpenArchive, Status(StatusCode::Damaged));
  if (source == Source::NamedFile && !StartsWithExecutableSignature(m_exeFile)) {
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

void PatchData::Close() {
  m_archive.Close();
  m_exeImage.Close();
  m_exeFile.Close();
}
