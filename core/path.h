// Joining and splitting file paths held in EString (system ANSI code page)
// and EWideString. Both '\' and '/' separate; a drive is a prefix ending in
// ':' before any separator.
#pragma once

#include "core/string.h"

// The drive letter and its colon ("C:"), or empty when the first of '\',
// '/' and ':' is a separator or there is none (a UNC path has no drive part).
EString GetDrivePart(const char* path);
EWideString GetDrivePart(const char16_t* path);

// Everything up to and including the last separator; empty when there is
// none. The byte form steps over double-byte characters, so a Shift_JIS
// trail byte 0x5C is never taken for a backslash.
EString GetFileDirectory(const char* path);
EWideString GetFileDirectory(const char16_t* path);

// Joins `name` to `directory`: an empty name gives the directory; a name
// starting with a separator keeps only the directory's drive; a name with a
// drive (':' before any separator) stands alone; otherwise one '\' is put
// between them unless the directory is empty or already ends in '\' or '/'.
// Nothing else is normalised. Empty when memory ran out on the way.
EString CombinePath(const char* directory, const char* name);
EWideString CombinePath(const char16_t* directory, const char16_t* name);

inline EString GetDrivePart(const EString& path) { return GetDrivePart(path.GetBuffer()); }
inline EWideString GetDrivePart(const EWideString& path) { return GetDrivePart(path.GetBuffer()); }
inline EString GetFileDirectory(const EString& path) { return GetFileDirectory(path.GetBuffer()); }
inline EWideString GetFileDirectory(const EWideString& path) { return GetFileDirectory(path.GetBuffer()); }
inline EString CombinePath(const EString& directory, const EString& name) {
  return CombinePath(directory.GetBuffer(), name.GetBuffer());
}
inline EWideString CombinePath(const EWideString& directory, const EWideString& name) {
  return CombinePath(directory.GetBuffer(), name.GetBuffer());
}
