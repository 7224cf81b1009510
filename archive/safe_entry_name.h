// Whether an archive entry name may be written under a target directory:
// a name from an archive is outside input and must not reach anywhere else.
#pragma once

namespace archive_name {

// False for a name that is empty, "." or "..", contains '\', '/' or ':' or a
// control character, ends with a dot or a space, or is a Windows device name
// (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9; any case, with or without an
// extension). `name` is in the system ANSI code page; the trail bytes of
// double-byte characters are not taken for separators.
bool IsSafeEntryName(const char* name);

}  // namespace archive_name
