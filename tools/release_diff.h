// What sets a new release folder apart from the old one, for patches that
// carry only what changed (kura build-patch --base). Files are matched by
// their paths with ASCII letters folded, as Windows and the archive match
// names; a file is changed when its bytes differ.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kura_tool {

// Paths relative to the release folders, components joined by '/', each
// list in path order.
struct ReleaseDiff {
  std::vector<std::string> Added;      // in NEW only: the patch carries them
  std::vector<std::string> Changed;    // in both, bytes differ: carried
  std::vector<std::string> Unchanged;  // in both, same bytes: left out
  std::vector<std::string> Removed;    // in OLD only: a patch cannot remove them
  // Folders of NEW that OLD lacks and that hold no file: the patcher
  // creates no folders, so they are left out.
  std::vector<std::string> EmptyNewFolders;
};

// Compares `newDir` with `oldDir`. False with a message in *error when a
// folder cannot be read, when a file of NEW would need a folder that OLD
// lacks (the patcher creates no folders: the folder is named), or when
// one release has a file where the other has a folder.
bool CompareReleases(const std::filesystem::path& oldDir, const std::filesystem::path& newDir, ReleaseDiff* diff,
                     std::string* error);

}  // namespace kura_tool
