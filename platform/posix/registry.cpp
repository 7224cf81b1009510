/*
 * Keeps registry keys as directories under a per-user root, with each key's values in one text
 * file that is read whole and rewritten whole on every change. KeyDirectory turns a root and a
 * backslash-separated subkey into a directory path. It matches existing entries without regard to
 * ASCII case and can create the missing ones. Open and create wrap that path in a heap
 * RegistryKeyRecord that also holds the access mask. Each query loads the values file again
 * through LoadValues and Unescape. Each change loads it, edits the vector and writes it back
 * through Escape and StoreValues. A handle lives until RegistryCloseKey deletes it.
 */
#include "platform/registry.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "platform/code_page.h"

namespace platform {

// What a handle points to: the key's resolved directory and the access mask it was opened with,
// which every value call checks before it touches the files.
struct RegistryKeyRecord {
  std::string Directory;
  std::uint32_t Access = 0;
};

namespace {

const char ValuesFileName[] = "values";
const char DefaultValueToken[] = "@";
const char NoDataToken[] = "-";

// One line of the values file after unescaping; an empty Name is the default value.
struct StoredValue {
  std::string Name;
  std::uint32_t Type = RegNone;
  std::string Data;
};

// The override variable comes first, then the config directory. The result is empty when none of
// the three variables is set, and every open and create then fails.
std::string RegistryRootDirectory() {
  if (const char* root = std::getenv("KURA_REGISTRY"); root && *root) return root;
  std::string config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
    config = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    config = std::string(home) + "/.config";
  } else {
    return std::string();
  }
  return config + "/kura/registry";
}

const char* RootName(RegistryRoot root) {
  switch (root) {
    case RegistryRoot::ClassesRoot: return "HKEY_CLASSES_ROOT";
    case RegistryRoot::CurrentUser: return "HKEY_CURRENT_USER";
    case RegistryRoot::LocalMachine: return "HKEY_LOCAL_MACHINE";
    case RegistryRoot::Users: return "HKEY_USERS";
  }
  // Reached only for a root outside the four named ones; KeyDirectory then returns empty.
  return nullptr;
}

bool IsDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Case folding covers ASCII only, so bytes at or above 0x80 must match exactly. Both strings must
// end together, so a prefix never matches.
bool EqualNoCase(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x -= 0x20;
    if (y >= 'a' && y <= 'z') y -= 0x20;
    if (x != y) return false;
  }
  return i == a.size() && !b[i];
}

// The existing entry of `directory` that matches `part` (ASCII case
// ignored), or `part` itself when there is none.
std::string FindEntry(const std::string& directory, const std::string& part) {
  DIR* listing = opendir(directory.c_str());
  if (!listing) return part;
  // Without an exact match, the last case-insensitive match in the listing wins; an exact match
  // stops the search. Asking for "Software" when only "SOFTWARE" exists gives "SOFTWARE". A
  // missing or unreadable directory returns part unchanged.
  std::string found = part;
  while (dirent* entry = readdir(listing)) {
    if (EqualNoCase(part, entry->d_name)) {
      found = entry->d_name;
      if (found == part) break;
    }
  }
  closedir(listing);
  return found;
}

// The key's directory; empty when a path part is unusable. With `create`,
// missing directories are made.
std::string KeyDirectory(RegistryRoot root, const char* subKey, bool create) {
  const std::string base = RegistryRootDirectory();
  const char* rootName = RootName(root);
  if (base.empty() || !rootName) return std::string();
  if (create) {
    std::string prefix;
    // Creates each ancestor of the root in turn and skips the leading slash. For /h/u/r this makes
    // /h, /h/u and then /h/u/r, and directories that already exist are accepted.
    for (std::size_t i = 0; i <= base.size(); ++i) {
      if (i == base.size() || (base[i] == '/' && i > 0)) {
        prefix = base.substr(0, i);
        if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return std::string();
      }
    }
  }
  std::string directory = base + "/" + rootName;
  if (create && mkdir(directory.c_str(), 0777) != 0 && errno != EEXIST) return std::string();
  std::string rest = subKey ? subKey : "";
  std::size_t start = 0;
  // The <= lets the part after the last separator be handled. Empty parts are skipped, so doubled,
  // leading or trailing backslashes change nothing.
  while (start <= rest.size()) {
    std::size_t end = rest.find('\\', start);
    if (end == std::string::npos) end = rest.size();
    const std::string part = rest.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    // Refuses parts that would step out of the key's directory or name the values file.
    if (part == "." || part == ".." || part.find('/') != std::string::npos || part == ValuesFileName) return std::string();
    // Without create, a part that is not found is appended as given, and the caller's IsDirectory
    // check then fails.
    const std::string entry = FindEntry(directory, part);
    directory += '/';
    directory += entry;
    if (create && mkdir(directory.c_str(), 0777) != 0 && errno != EEXIST) return std::string();
  }
  return directory;
}

// Space is excluded because the fields of a line are separated by whitespace, and backslash
// because it starts an escape.
bool IsPlainByte(unsigned char c) { return c > 0x20 && c < 0x7F && c != '\\'; }

std::string Escape(const std::string& bytes) {
  if (bytes.empty()) return NoDataToken;
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    // A leading '@' or '-' is escaped so that it cannot be read as the default-name or no-data
    // token: a name "@" is written as \x40 and data "-" as \x2d.
    const bool reservedStart = i == 0 && (c == '@' || c == '-');
    if (IsPlainByte(c) && !reservedStart) {
      text += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      text += hex;
    }
  }
  return text;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Unescape(const std::string& text, std::string* bytes) {
  bytes->clear();
  if (text == NoDataToken) return true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      *bytes += text[i];
      continue;
    }
    // Only \xHH escapes exist. Anything else after a backslash, or fewer than two characters after
    // the x, rejects the whole field. Hex digits of either case are accepted.
    if (i + 3 >= text.size() || text[i + 1] != 'x') return false;
    const int high = HexDigit(text[i + 2]), low = HexDigit(text[i + 3]);
    if (high < 0 || low < 0) return false;
    *bytes += static_cast<char>(high * 16 + low);
    i += 3;
  }
  return true;
}

// Reads the key's values; a missing file is an empty key, a line that does
// not parse is skipped.
std::vector<StoredValue> LoadValues(const std::string& directory) {
  std::vector<StoredValue> values;
  std::ifstream in(directory + "/" + ValuesFileName, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string type, name, data;
    // Lines with fewer than three fields are skipped, and any fields after the third are ignored.
    if (!(fields >> type >> name >> data)) continue;
    StoredValue value;
    char* end = nullptr;
    const unsigned long number = std::strtoul(type.c_str(), &end, 10);
    // The type must be all decimal digits and fit in 32 bits, a check that matters where unsigned
    // long is 64-bit.
    if (*end || number > 0xFFFFFFFFul) continue;
    value.Type = static_cast<std::uint32_t>(number);
    // "@" becomes the empty default name. A bad escape in either field drops only this line.
    if (name != DefaultValueToken && !Unescape(name, &value.Name)) continue;
    if (!Unescape(data, &value.Data)) continue;
    values.push_back(std::move(value));
  }
  return values;
}

bool StoreValues(const std::string& directory, const std::vector<StoredValue>& values) {
  const std::string target = directory + "/" + ValuesFileName;
  // The process id keeps two processes that write the same key from sharing a temporary file. The
  // rename then swaps in the complete file, so a reader sees either the old contents or the new.
  const std::string temporary = target + ".tmp." + std::to_string(getpid());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << "# kura registry stand-in: <type> <name> <data>\n";
    for (const StoredValue& value : values)
      out << value.Type << ' ' << (value.Name.empty() ? DefaultValueToken : Escape(value.Name)) << ' '
          << Escape(value.Data) << '\n';
    // Flushing before the stream is tested exposes write errors that buffering would hide. On
    // failure the temporary file is removed and the old file stays.
    out.flush();
    if (!out) {
      out.close();
      std::remove(temporary.c_str());
      return false;
    }
  }
  // The stream's scope has ended by this point, so the file is closed before the rename.
  if (std::rename(temporary.c_str(), target.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

// A null name looks up the default value. Matching ignores ASCII case, and the first match wins.
const StoredValue* FindValue(const std::vector<StoredValue>& values, const char* name) {
  for (const StoredValue& value : values)
    if (EqualNoCase(value.Name, name ? name : "")) return &value;
  return nullptr;
}

bool MayAccess(const std::string& directory, std::uint32_t access) {
  // Read and search rights are always required, and either write bit also requires write. KeyRead
  // (0x20019) therefore checks R and X, and KeyWrite (0x20006) checks R, W and X.
  int mode = R_OK | X_OK;
  if (access & (KeySetValue | KeyCreateSubKey)) mode |= W_OK;
  return ::access(directory.c_str(), mode) == 0;
}

RegistryHandle MakeHandle(std::string directory, std::uint32_t access) {
  // Allocation failure gives null instead of throwing. The record belongs to the caller until
  // RegistryCloseKey.
  auto* record = new (std::nothrow) RegistryKeyRecord;
  if (!record) return nullptr;
  record->Directory = std::move(directory);
  record->Access = access;
  return record;
}

}  // namespace

RegistryHandle RegistryOpenKey(RegistryRoot root, const char* subKey, std::uint32_t access) {
  std::string directory = KeyDirectory(root, subKey, false);
  // The key must already exist as a directory and grant the rights the mask asks for.
  if (directory.empty() || !IsDirectory(directory) || !MayAccess(directory, access)) return nullptr;
  return MakeHandle(std::move(directory), access);
}

RegistryHandle RegistryCreateKey(RegistryRoot root, const char* subKey, std::uint32_t access) {
  std::string directory = KeyDirectory(root, subKey, true);
  if (directory.empty() || !IsDirectory(directory) || !MayAccess(directory, access)) return nullptr;
  return MakeHandle(std::move(directory), access);
}

bool RegistryCloseKey(RegistryHandle key) {
  if (!key) return false;
  // Only a null handle fails.
  delete key;
  return true;
}

bool RegistryQueryMaxValueDataSize(RegistryHandle key, std::uint32_t* size) {
  // Unlike the value reads, this checks that the directory still exists. A missing values file
  // gives 0.
  if (!key || !(key->Access & KeyQueryValue) || !IsDirectory(key->Directory)) return false;
  std::size_t largest = 0;
  for (const StoredValue& value : LoadValues(key->Directory))
    if (value.Data.size() > largest) largest = value.Data.size();
  *size = static_cast<std::uint32_t>(largest);
  return true;
}

bool RegistryQueryValue(RegistryHandle key, const char* name, void* buffer, std::uint32_t* size, std::uint32_t* type) {
  if (!key || !(key->Access & KeyQueryValue)) return false;
  const std::vector<StoredValue> values = LoadValues(key->Directory);
  const StoredValue* value = FindValue(values, name);
  if (!value) return false;
  // A buffer that is too small still receives the needed size and type before the call fails, so
  // the caller can resize and retry. For example, *size 4 with 6 bytes of data returns false with
  // *size 6.
  const std::uint32_t available = *size;
  *size = static_cast<std::uint32_t>(value->Data.size());
  *type = value->Type;
  if (value->Data.size() > available) return false;
  if (buffer && !value->Data.empty()) std::memcpy(buffer, value->Data.data(), value->Data.size());
  return true;
}

bool RegistrySetValue(RegistryHandle key, const char* name, std::uint32_t type, const void* data, std::uint32_t size) {
  if (!key || !(key->Access & KeySetValue) || (size && !data)) return false;
  // Write permission is checked on the directory itself, whatever the handle's mask allows.
  if (!IsDirectory(key->Directory) || access(key->Directory.c_str(), W_OK) != 0) return false;
  std::vector<StoredValue> values = LoadValues(key->Directory);
  StoredValue* target = const_cast<StoredValue*>(FindValue(values, name));
  // A new value keeps its name as given. An existing value keeps its stored spelling and changes
  // only its type and data.
  if (!target) {
    values.emplace_back();
    target = &values.back();
    target->Name = name ? name : "";
  }
  target->Type = type;
  // A zero size stores empty data, which is written as the no-data token.
  target->Data.assign(size ? static_cast<const char*>(data) : "", size);
  return StoreValues(key->Directory, values);
}

bool RegistryQueryText(RegistryHandle key, const char* name, std::u16string* text) {
  text->clear();
  std::vector<std::uint8_t> data;
  std::uint32_t type = RegNone;
  if (RegistryQueryRawValue(key, name, &data, &type) != RegistryValueState::Present) return false;
  const std::string bytes(data.begin(), data.end());
  const char* zero = bytes.c_str();  // up to the first zero byte
  // Empty data, or data that starts with a zero byte, gives empty text and success.
  if (!*zero) return true;
  // A length of -1 converts up to and including the terminating zero; the final resize drops it.
  const int needed = AnsiToWide(zero, -1, nullptr, 0);
  if (needed <= 0) return false;
  text->resize(static_cast<std::size_t>(needed));
  AnsiToWide(zero, -1, text->data(), needed);
  text->resize(std::char_traits<char16_t>::length(text->c_str()));
  return true;
}

RegistryValueState RegistryQueryRawValue(RegistryHandle key, const char* name, std::vector<std::uint8_t>* data,
                                         std::uint32_t* type) {
  data->clear();
  // Failed is kept apart from Absent so a caller can tell a refused read from a missing value.
  if (!key || !(key->Access & KeyQueryValue)) return RegistryValueState::Failed;
  const std::vector<StoredValue> values = LoadValues(key->Directory);
  const StoredValue* value = FindValue(values, name);
  if (!value) return RegistryValueState::Absent;
  data->assign(value->Data.begin(), value->Data.end());
  *type = value->Type;
  return RegistryValueState::Present;
}

bool RegistrySetRawValue(RegistryHandle key, const char* name, std::uint32_t type, const void* data,
                         std::uint32_t size) {
  return RegistrySetValue(key, name, type, data, size);
}

bool RegistryDeleteValue(RegistryHandle key, const char* name) {
  if (!key || !(key->Access & KeySetValue)) return false;
  if (!IsDirectory(key->Directory) || access(key->Directory.c_str(), W_OK) != 0) return false;
  std::vector<StoredValue> values = LoadValues(key->Directory);
  const StoredValue* found = FindValue(values, name);
  if (!found) return false;
  // The found pointer is turned into an index for erase. The other values keep their order in the
  // rewritten file.
  values.erase(values.begin() + (found - values.data()));
  return StoreValues(key->Directory, values);
}

}  // namespace platform
