/*
 * Judges entry names as UTF-16 text: each character is screened, then the last one, then the part
 * before the first dot is matched against device names. The narrow overload and DecodeEntryName
 * decode first and then run the same check, so a name is judged only in the form the file system
 * receives. DecodeEntryName also turns away names whose reading was invalid or lossy before it
 * decodes them.
 */
#include "archive/safe_entry_name.h"

#include <initializer_list>

namespace archive_name {

namespace {

constexpr char16_t FirstPrintable = 0x20;
constexpr char16_t Delete = 0x7F;

// ASCII only: the device names are ASCII, so no other letters need folding.
char16_t Upper(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - u'a' + u'A') : c; }

// `upper` must already be upper case; only `text` is folded.
bool EqualsNoCase(std::u16string_view text, std::u16string_view upper) {
  if (text.size() != upper.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (Upper(text[i]) != upper[i]) return false;
  }
  return true;
}

// Windows takes the superscripts of ISO 8859-1 for digits of port names.
bool IsPortDigit(char16_t c) { return (c >= u'1' && c <= u'9') || c == u'\u00B9' || c == u'\u00B2' || c == u'\u00B3'; }

// The part before the first dot names the device ("nul.txt" is NUL too).
bool IsDeviceName(std::u16string_view name) {
  // With no dot, find yields npos and the base is the whole name, so "aux" and "aux.tar.gz" both
  // match.
  const std::u16string_view base = name.substr(0, name.find(u'.'));
  for (std::u16string_view device : {u"CON", u"PRN", u"AUX", u"NUL"}) {
    if (EqualsNoCase(base, device)) return true;
  }
  // A port needs exactly four characters: "com1" matches, while "com10" and "com0" do not.
  if (base.size() == 4 && IsPortDigit(base[3])) {
    const std::u16string_view port = base.substr(0, 3);
    if (EqualsNoCase(port, u"COM") || EqualsNoCase(port, u"LPT")) return true;
  }
  return false;
}

}  // namespace

bool IsSafeEntryName(std::u16string_view name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  for (char16_t c : name) {
    // Everything below the space, NUL included, and DEL are refused.
    if (c < FirstPrintable || c == Delete) return false;
    if (c == u'\\' || c == u'/' || c == u':') return false;
  }
  const char16_t last = name.back();
  if (last == u'.' || last == u' ') return false;
  return !IsDeviceName(name);
}

bool IsSafeEntryName(const char* name) {
  std::u16string wide;
  return name && ToWide(name, &wide) && IsSafeEntryName(wide);
}

Expected<std::u16string> DecodeEntryName(const EKURAArchive::EFileEntry& entry) {
  switch (entry.NameRead) {
    case NameConversion::Invalid:
      return Status(StatusCode::Damaged, "the name is no valid UTF-8");
    case NameConversion::Lossy:
      return Status(StatusCode::Unsupported, "the name has characters the ANSI code page lacks");
    case NameConversion::Exact:
      break;
  }
  std::u16string name;
  if (!ToWide(entry.GetName(), &name)) return Status(StatusCode::Damaged, "the name is no text of the ANSI code page");
  if (!IsSafeEntryName(name))
    return Status(StatusCode::InvalidArgument, "the name could leave the directory or misname a file");
  return name;
}

}  // namespace archive_name
