/*
 * Compares two release trees folder by folder. Comparison::CompareFolder lists a NEW folder and
 * its OLD counterpart with ListFolder, matches names with ASCII letters folded, recurses into
 * subfolders and sorts each NEW file into Added, Changed or Unchanged, using SameBytes. OLD
 * entries left unmatched go through ListRemoved into Removed. CompareReleases resets the diff,
 * walks from the top at depth 0 and then sorts every list. Any error stops the comparison with
 * *error set.
 */
#include "tools/release_diff.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <system_error>

#include "tools/archive_input.h"

namespace kura_tool {

namespace {

namespace fs = std::filesystem;

// 64 KiB per read in SameBytes.
constexpr std::size_t ComparePiece = 0x10000;

// One entry of a folder as a release holds it.
struct Item {
  // Only the last component; paths are built by joining the parent's `shown` prefix and Name.
  std::string Name;  // system form (UTF-8)
  fs::path Path;
  bool Directory = false;
};

std::string Utf8Of(const fs::path& path) {
  // u8string yields char8_t; its bytes are copied into a plain std::string.
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The key names are matched by: ASCII letters folded, as CompareNoCase
// folds them.
std::string Folded(std::string name) {
  // Only A to Z change and bytes of multibyte UTF-8 stay as they are: "Data.PAK" folds to
  // "data.pak", but "Ä" and "ä" stay apart.
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name;
}

// The entries of `directory`, in name order.
bool ListFolder(const fs::path& directory, const std::string& shown, std::vector<Item>* items, std::string* error) {
  std::error_code ec;
  // The error_code forms throw nothing: a failure to open or to step sets ec, which ends the loop
  // and is reported below.
  fs::directory_iterator it(directory, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    Item item;
    item.Path = it->path();
    item.Name = Utf8Of(item.Path.filename());
    // directory_entry::status follows symbolic links, so a link to a folder counts as a folder.
    const fs::file_status status = it->status(ec);
    if (ec) break;
    if (fs::is_directory(status)) {
      item.Directory = true;
    } else if (!fs::is_regular_file(status)) {
      *error = InQuotes(shown + item.Name) + " is not a regular file or folder";
      return false;
    }
    items->push_back(std::move(item));
  }
  if (ec) {
    *error = "cannot read the folder " + InQuotes(Utf8Of(directory)) + ": " + ec.message();
    return false;
  }
  // Byte order of the UTF-8 names, letter case kept, so each listing comes out the same.
  std::sort(items->begin(), items->end(), [](const Item& a, const Item& b) { return a.Name < b.Name; });
  return true;
}

// Whether the two files hold the same bytes; false with *error set when
// either cannot be read.
bool SameBytes(const fs::path& a, const fs::path& b, bool* same, std::string* error) {
  std::error_code ec;
  // Sizes come first: different sizes settle "not the same" without opening either file.
  const std::uintmax_t sizeA = fs::file_size(a, ec);
  if (ec) {
    *error = "cannot read " + InQuotes(Utf8Of(a)) + ": " + ec.message();
    return false;
  }
  const std::uintmax_t sizeB = fs::file_size(b, ec);
  if (ec) {
    *error = "cannot read " + InQuotes(Utf8Of(b)) + ": " + ec.message();
    return false;
  }
  *same = false;
  if (sizeA != sizeB) return true;
  std::ifstream inA(a, std::ios::binary), inB(b, std::ios::binary);
  if (!inA || !inB) {
    *error = "cannot read " + InQuotes(Utf8Of(inA ? b : a));
    return false;
  }
  std::vector<char> pieceA(ComparePiece), pieceB(ComparePiece);
  for (;;) {
    inA.read(pieceA.data(), ComparePiece);
    inB.read(pieceB.data(), ComparePiece);
    const std::streamsize gotA = inA.gcount(), gotB = inB.gcount();
    // The sizes are equal, so unequal counts mean a read fell short and are reported as an error.
    if (gotA != gotB || inA.bad() || inB.bad()) {
      *error = "cannot read " + InQuotes(Utf8Of(inA.bad() ? a : b)) + " to its end";
      return false;
    }
    // Only the bytes read are compared, since the last piece may be short.
    if (!std::equal(pieceA.begin(), pieceA.begin() + gotA, pieceB.begin())) return true;
    // A short piece marks the end. A size of exactly 131072 reads two full pieces, then 0 bytes,
    // which compare equal and end the loop.
    if (gotA < static_cast<std::streamsize>(ComparePiece)) break;
  }
  *same = true;
  return true;
}

class Comparison {
public:
  explicit Comparison(ReleaseDiff& diff) : Diff(diff) {}

  // Compares the NEW folder `fresh` with its OLD counterpart `old`; `shown`
  // is its path with a trailing '/' ("" for the top). Where OLD lacks the
  // folder, `old` is none and `missing` names the outermost folder OLD
  // lacks. Sets *holdsFiles when the NEW folder holds a file at any depth.
  bool CompareFolder(const fs::path& fresh, const std::optional<fs::path>& old, const std::string& shown,
                     const std::string& missing, int depth, bool* holdsFiles, std::string* error) {
    // Each level is checked on entry, so the recursion is bounded.
    if (depth > MaxDirectoryDepth) {
      *error = "folders nest deeper than " + std::to_string(MaxDirectoryDepth) + " levels at " + InQuotes(shown);
      return false;
    }
    std::vector<Item> items, oldItems;
    if (!ListFolder(fresh, shown, &items, error)) return false;
    // Without an OLD folder the OLD list stays empty and no NEW entry finds a counterpart.
    if (old && !ListFolder(*old, shown, &oldItems, error)) return false;
    std::map<std::string, const Item*> oldByName;
    for (const Item& item : oldItems) {
      // Two OLD names that fold alike, such as "Readme.txt" and "README.TXT", would make a match
      // ambiguous, so they are rejected.
      const auto [place, added] = oldByName.emplace(Folded(item.Name), &item);
      if (!added) {
        *error = "the old release holds both " + InQuotes(shown + place->second->Name) + " and " +
                 InQuotes(shown + item.Name) + ", which Windows takes for one name";
        return false;
      }
    }

    *holdsFiles = false;
    for (const Item& item : items) {
      const auto match = oldByName.find(Folded(item.Name));
      const Item* counterpart = match == oldByName.end() ? nullptr : match->second;
      // Matched names are erased, so what stays in the map is exactly the OLD-only entries.
      if (counterpart) oldByName.erase(match);
      const std::string path = shown + item.Name;
      if (item.Directory) {
        if (counterpart && !counterpart->Directory) {
          *error = InQuotes(path) + " is a folder in the new release and a file in the old one: a patch cannot "
                   "replace a file with a folder";
          return false;
        }
        bool below = false;
        const std::optional<fs::path> oldFolder = counterpart ? std::optional<fs::path>(counterpart->Path) : std::nullopt;
        // Where OLD has this level, a child's missing name is the child itself; otherwise it keeps
        // the outer one. With OLD lacking "a/", a NEW "a/b/c.dat" is reported against "a/".
        if (!CompareFolder(item.Path, oldFolder, path + "/", old ? path + "/" : missing, depth + 1, &below, error))
          return false;
        // Named once, at the outermost folder OLD lacks.
        if (!below && !counterpart && old) Diff.EmptyNewFolders.push_back(path + "/");
        *holdsFiles = *holdsFiles || below;
        continue;
      }
      *holdsFiles = true;
      // A file inside a folder OLD lacks stops the comparison instead of being Added.
      if (!old) {
        *error = "the old release has no folder " + InQuotes(missing) + ": the patch would need it for " +
                 InQuotes(path) + ", and the patcher creates no folders";
        return false;
      }
      if (!counterpart) {
        Diff.Added.push_back(path);
        continue;
      }
      if (counterpart->Directory) {
        *error = InQuotes(path) + " is a file in the new release and a folder in the old one: a patch cannot "
                 "replace a folder with a file";
        return false;
      }
      bool same = false;
      // The OLD file is passed first, so a read error names the right side.
      if (!SameBytes(counterpart->Path, item.Path, &same, error)) return false;
      (same ? Diff.Unchanged : Diff.Changed).push_back(path);
    }
    // What is left of OLD is gone from NEW.
    for (const auto& [folded, item] : oldByName) {
      // Removed folders are walked at the current depth so their depth limit still holds.
      if (!ListRemoved(*item, shown, depth, error)) return false;
    }
    return true;
  }

private:
  // Lists every file under an OLD-only item into Removed. Folders add only their files, so an
  // empty one adds nothing.
  bool ListRemoved(const Item& item, const std::string& shown, int depth, std::string* error) {
    const std::string path = shown + item.Name;
    if (!item.Directory) {
      Diff.Removed.push_back(path);
      return true;
    }
    if (depth > MaxDirectoryDepth) {
      *error = "folders nest deeper than " + std::to_string(MaxDirectoryDepth) + " levels at " + InQuotes(path);
      return false;
    }
    std::vector<Item> items;
    if (!ListFolder(item.Path, path + "/", &items, error)) return false;
    for (const Item& child : items)
      if (!ListRemoved(child, path + "/", depth + 1, error)) return false;
    return true;
  }

  ReleaseDiff& Diff;
};

}  // namespace

bool CompareReleases(const fs::path& oldDir, const fs::path& newDir, ReleaseDiff* diff, std::string* error) {
  *diff = ReleaseDiff();
  bool holdsFiles = false;
  // The walk starts at NEW, with OLD present, so the top level never counts as missing.
  if (!Comparison(*diff).CompareFolder(newDir, oldDir, "", "", 0, &holdsFiles, error)) return false;
  // The walk orders each level by name, which is not the order of whole paths: "a/x" is found
  // before "a-b", but sorting puts "a-b" first, since '-' sorts before '/'.
  for (std::vector<std::string>* list : {&diff->Added, &diff->Changed, &diff->Unchanged, &diff->Removed,
                                         &diff->EmptyNewFolders})
    std::sort(list->begin(), list->end());
  return true;
}

}  // namespace kura_tool
