#include "core/path.h"

#include "platform/code_page.h"

namespace {

template <class Unit>
bool IsSeparator(Unit unit) {
  return unit == Unit('\\') || unit == Unit('/');
}

// Steps over one character: two bytes for a lead byte of the ANSI code page
// (unless the string ends after it), one unit otherwise.
std::uint32_t CharacterSize(const char* text, std::uint32_t at) {
  return platform::IsLeadByte(static_cast<unsigned char>(text[at])) && text[at + 1] ? 2 : 1;
}
std::uint32_t CharacterSize(const char16_t*, std::uint32_t) { return 1; }

// The length of the drive part: up to and with a ':' before any separator.
template <class Unit>
std::uint32_t DriveLength(const Unit* path) {
  if (!path) return 0;
  for (std::uint32_t i = 0; path[i]; ++i) {
    if (path[i] == Unit(':')) return i + 1;
    if (IsSeparator(path[i])) break;
  }
  return 0;
}

template <class String, class Unit>
String DrivePart(const Unit* path) {
  if (!path) return String();
  return String(path, DriveLength(path));
}

template <class String, class Unit>
String FileDirectory(const Unit* path) {
  if (!path) return String();
  std::uint32_t end = 0;  // one past the last separator
  for (std::uint32_t i = 0; path[i]; i += CharacterSize(path, i))
    if (IsSeparator(path[i])) end = i + 1;
  return String(path, end);
}

// True when the last character is a separator; for bytes the whole text is
// walked so that a trail byte 0x5C does not count.
template <class Unit>
bool EndsWithSeparator(const Unit* text, std::uint32_t length) {
  bool last = false;
  for (std::uint32_t i = 0; i < length; i += CharacterSize(text, i)) last = IsSeparator(text[i]);
  return last;
}

// A join that lost a part for want of memory would name another file (the
// name alone, one in the working directory): empty instead.
template <class String>
String Whole(String joined, std::uint32_t length) {
  return joined.GetLength() == length ? joined : String();
}

template <class String, class Unit>
String Combine(const Unit* directory, const Unit* name) {
  const std::uint32_t directoryLength = String::TextLength(directory);
  if (!name || !name[0]) return Whole(String(directory, directoryLength), directoryLength);
  const std::uint32_t nameLength = String::TextLength(name);
  if (IsSeparator(name[0])) {
    const String drive = DrivePart<String>(directory);
    const std::uint32_t driveLength = DriveLength(directory);
    if (drive.GetLength() != driveLength) return String();
    return Whole(drive + name, driveLength + nameLength);
  }
  for (std::uint32_t i = 0; name[i]; ++i) {
    if (name[i] == Unit(':')) return Whole(String(name, nameLength), nameLength);
    if (IsSeparator(name[i])) break;
  }
  String result(directory, directoryLength);
  if (result.GetLength() != directoryLength) return String();
  std::uint32_t length = directoryLength + nameLength;
  if (!result.IsEmpty() && !EndsWithSeparator(result.GetBuffer(), result.GetLength())) {
    result.Append(Unit('\\'));
    ++length;
  }
  result.Append(name);
  return Whole(result, length);
}

}  // namespace

EString GetDrivePart(const char* path) { return DrivePart<EString>(path); }
EWideString GetDrivePart(const char16_t* path) { return DrivePart<EWideString>(path); }
EString GetFileDirectory(const char* path) { return FileDirectory<EString>(path); }
EWideString GetFileDirectory(const char16_t* path) { return FileDirectory<EWideString>(path); }
EString CombinePath(const char* directory, const char* name) { return Combine<EString>(directory, name); }
EWideString CombinePath(const char16_t* directory, const char16_t* name) {
  return Combine<EWideString>(directory, name);
}
