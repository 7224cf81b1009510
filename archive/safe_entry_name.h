// Whether an archive entry name may be written under a target directory:
// a name from an archive is outside input and must not reach anywhere else,
// nor be written under another name. Names are judged as the file system
// will see them, after decoding.
#pragma once

#include <string>
#include <string_view>

#include "archive/archive.h"
#include "core/status.h"

namespace archive_name {

// False for a name that is empty, "." or "..", contains '\', '/' or ':' or a
// control character, ends with a dot or a space, or is a Windows device name
// (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, also with the digits ¹ ² ³;
// any case, with or without an extension).
bool IsSafeEntryName(std::u16string_view name);

// The same for a name in the system ANSI code page, decoded first: also
// false for bytes that are no text of the code page (an invalid sequence,
// a lone lead byte), whose meaning differs between readers.
bool IsSafeEntryName(const char* name);

// The name of `entry` as the file system will see it (UTF-16), when it may
// name a file under the target: the name as stored, exactly, in the ANSI
// code page in force, and safe. Otherwise why not: Damaged for stored bytes
// that are no valid UTF-8, or no text of the code page; Unsupported for
// characters the code page lacks (reading put its replacement in their
// place); InvalidArgument for a name IsSafeEntryName refuses.
Expected<std::u16string> DecodeEntryName(const EKURAArchive::EFileEntry& entry);

}  // namespace archive_name
