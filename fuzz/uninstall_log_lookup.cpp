// Arbitrary bytes as an uninstall log and a path to look up in it: the
// first line is the path (UTF-8), the rest the log, read as the patch reads
// it. Two lookups must agree with what they stand for:
// - FindInstallDirectoryNode with the search the log's format describes,
//   written out again here over plain strings;
// - in every `directory` node, the index of listed file names (the set the
//   patch builds once per level) with the scan that AddFileEntry makes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/utf8.h"
#include "files/memory_file.h"
#include "patch/folded_name_set.h"
#include "patch/path_separator.h"
#include "patch/uninstall_log.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// Texts as CompareNoCase sees them: up to the first zero unit.
std::u16string Text(const EWideString& s) {
  std::u16string text(s.GetText(), s.GetLength());
  return text.substr(0, text.find(u'\0'));
}

char16_t Fold(char16_t unit) { return unit >= u'a' && unit <= u'z' ? char16_t(unit - 32) : unit; }

bool EqualFolded(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Fold(a[i]) != Fold(b[i])) return false;
  }
  return true;
}

// The search as the log's format describes it: a child `directory` whose
// path equals the path, or is a prefix of it whose subtree holds the rest.
const EDescription* Search(const EDescription& node, const EWideString& path) {
  for (int i = 0; i < node.GetChildCount(); ++i) {
    const EDescription* child = node.GetChildAt(i);
    if (!child || child->GetTag().Compare(u"directory") != 0) continue;
    const EWideString own = child->GetAttribute(u"path", nullptr);
    if (EqualFolded(Text(own), Text(path))) return child;
    const std::uint32_t n = own.GetLength();
    if (!EqualFolded(Text(path.Left(n)), Text(own))) continue;
    const std::uint32_t rest = path[n] == char16_t(PathSeparator) ? n + 1 : n;
    if (const EDescription* found = Search(*child, path.Middle(rest))) return found;
  }
  return nullptr;
}

bool IsTag(const EDescription& node, const char16_t* tag) { return node.GetTag().Compare(tag) == 0; }

// The name with its ASCII letters in one case.
EWideString InCase(const EWideString& name, bool upper) {
  std::u16string units(name.GetText(), name.GetLength());
  for (char16_t& unit : units) {
    if (upper && unit >= u'a' && unit <= u'z') unit = char16_t(unit - 32);
    if (!upper && unit >= u'A' && unit <= u'Z') unit = char16_t(unit + 32);
  }
  return EWideString(units.data(), static_cast<std::uint32_t>(units.size()));
}

// The index of a directory's listed names against the scan, for names
// taken from the log and changed in case.
void CheckIndex(const EDescription& directory, const std::vector<EWideString>& probes) {
  EFoldedNameSet listed;
  std::vector<EWideString> names;
  for (int i = 0; i < directory.GetChildCount(); ++i) {
    const EDescription* child = directory.GetChildAt(i);
    if (!child || !IsTag(*child, u"file")) continue;
    names.push_back(child->GetAttribute(u"path", nullptr));
  }
  for (const EWideString& name : names) listed.Insert(name.GetBuffer(), name.GetLength());
  auto scan = [&](const EWideString& probe) {
    for (const EWideString& name : names) {
      if (name.CompareNoCase(probe) == 0) return true;
    }
    return false;
  };
  for (const EWideString& probe : probes) Check(listed.Contains(probe.GetBuffer(), probe.GetLength()) == scan(probe));
  for (const EWideString& name : names) {
    Check(listed.Contains(name.GetBuffer(), name.GetLength()));
    const EWideString upper = InCase(name, true), lower = InCase(name, false);
    Check(listed.Contains(upper.GetBuffer(), upper.GetLength()) == scan(upper));
    Check(listed.Contains(lower.GetBuffer(), lower.GetLength()) == scan(lower));
  }
}

void CheckEveryDirectory(const EDescription& node, const std::vector<EWideString>& probes, int depth) {
  if (depth > 64) return;
  for (int i = 0; i < node.GetChildCount(); ++i) {
    const EDescription* child = node.GetChildAt(i);
    if (!child) continue;
    if (IsTag(*child, u"directory")) CheckIndex(*child, probes);
    CheckEveryDirectory(*child, probes, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  std::size_t line = 0;
  while (line < size && data[line] != '\n') ++line;
  const EWideString path = UTF8ToUnicode(reinterpret_cast<const char*>(data), static_cast<std::uint32_t>(line));

  EMemoryFile file;
  file.Create(0);
  if (line + 1 < size) file.Write(data + line + 1, static_cast<std::uint32_t>(size - line - 1));
  file.Seek(0, seekBegin);
  EDescription root;
  LoadUninstallLog(root, &file);

  const EDescription* setup = root.FindChild(0, u"setup", nullptr);
  Check(FindInstallDirectoryNode(root, path) == (setup ? Search(*setup, path) : nullptr));

  std::vector<EWideString> probes{path, EWideString(u"")};
  const std::uint32_t cut = path.GetLength() / 2;
  probes.push_back(path.Left(cut));
  probes.push_back(path.Middle(cut));
  CheckEveryDirectory(root, probes, 0);
  return 0;
}
