// The registry of the POSIX stand-in: a per-user text file for
// HKEY_CURRENT_USER and one computed value under HKEY_LOCAL_MACHINE (the
// format is described in win_shell.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/posix/shim_internal.h"

namespace {

// This is one line of the store file. When HasValue is false it records that key `Key` exists.
// Otherwise it is value `Name` of that key, holding the text `Data`.
struct RegistryLine {
  std::string Key;
  std::string Name;
  std::string Data;
  bool HasValue = false;
};

// An open key: its root and path. Handles are small numbers in disguise, like
// file handles, so a forged or closed key is refused rather than followed.
struct OpenKey {
  HKEY Root;
  std::string Path;
};
// Slot i holds the key whose handle is kKeyBase + i * 4. A closed slot is null and is reused by
// AddKey. Each slot owns its OpenKey until RegCloseKey deletes it.
std::vector<OpenKey*> Keys;
constexpr uintptr_t kKeyBase = 0x200000;

// This is the only path under HKEY_LOCAL_MACHINE that opens, and ProgramFilesDir is the only value
// read from it.
const char kProgramFilesKey[] = "Software\\Microsoft\\Windows\\CurrentVersion";

// The comparison ignores ASCII case; key paths and value names are both matched this way.
bool SameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  return home != nullptr ? home : "";
}

std::string XdgFolder(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  // Relative values are ignored, as the base directory rules ask.
  if (value != nullptr && value[0] == '/') return value;
  return HomeFolder() + fallback;
}

// For example, with XDG_CONFIG_HOME unset and HOME=/home/u, the store file is
// /home/u/.config/oxbow-sfx/registry.
std::string StoreFolder() { return XdgFolder("XDG_CONFIG_HOME", "/.config") + "/oxbow-sfx"; }
std::string StorePath() { return StoreFolder() + "/registry"; }

// The backslash and the three characters that would break the tab- and newline-separated lines are
// escaped. Unescape reverses this.
std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); i++) {
    // A lone backslash at the end is kept as it is. An unknown escape such as "\q" yields the
    // character after the backslash.
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    char c = text[++i];
    out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return out;
}

// The whole file is read on every call. A missing or unreadable file counts as an empty store, not
// as an error. Each line is either "key" or "key<TAB>name<TAB>data".
std::vector<RegistryLine> LoadStore() {
  std::vector<RegistryLine> lines;
  FILE* file = std::fopen(StorePath().c_str(), "rb");
  if (file == nullptr) return lines;
  std::string text;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
  std::fclose(file);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    RegistryLine entry;
    size_t tab1 = line.find('\t');
    entry.Key = Unescape(line.substr(0, tab1));
    if (tab1 != std::string::npos) {
      size_t tab2 = line.find('\t', tab1 + 1);
      // A value line without its data is damaged; it is dropped.
      if (tab2 == std::string::npos) continue;
      entry.Name = Unescape(line.substr(tab1 + 1, tab2 - tab1 - 1));
      // Everything after the second tab is the data. Any tab that was in the data is stored
      // escaped, so it cannot end the field early.
      entry.Data = Unescape(line.substr(tab2 + 1));
      entry.HasValue = true;
    }
    lines.push_back(entry);
  }
  return lines;
}

// The whole store is rewritten from `lines`. Each writer loads, changes and saves in one call, so
// nothing is cached between calls.
LSTATUS SaveStore(const std::vector<RegistryLine>& lines) {
  std::string folder = StoreFolder();
  // Only the parent folder and the store folder are created. mkdir errors, such as a folder that
  // already exists, are ignored; a real problem shows up when the file is opened.
  std::string parent = folder.substr(0, folder.rfind('/'));
  mkdir(parent.c_str(), 0700);
  mkdir(folder.c_str(), 0700);
  std::string text;
  for (const RegistryLine& line : lines) {
    text += Escape(line.Key);
    if (line.HasValue) text += '\t' + Escape(line.Name) + '\t' + Escape(line.Data);
    text += '\n';
  }
  // Written beside the store and renamed over it, so a crash never leaves
  // half a store behind.
  std::string temporary = StorePath() + ".new";
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // An open failure is mapped from errno. All later write failures report ERROR_WRITE_PROTECT.
  if (fd < 0) return LSTATUS(shim::ErrorFromErrno(errno, temporary));
  size_t done = 0;
  // The loop is needed because write may accept fewer bytes than asked.
  while (done < text.size()) {
    ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    if (wrote <= 0) {
      close(fd);
      unlink(temporary.c_str());
      return ERROR_WRITE_PROTECT;
    }
    done += size_t(wrote);
  }
  // The temporary file is removed if either the close or the rename fails, so the old store stays
  // as it was.
  if (close(fd) != 0 || rename(temporary.c_str(), StorePath().c_str()) != 0) {
    unlink(temporary.c_str());
    return ERROR_WRITE_PROTECT;
  }
  return ERROR_SUCCESS;
}

// Only a whole path matches, ignoring case. Storing a line for "A\B" does not make "A" exist.
bool KeyExists(const std::vector<RegistryLine>& lines, const std::string& path) {
  for (const RegistryLine& line : lines) {
    if (SameText(line.Key, path)) return true;
  }
  return false;
}

// The key path the store uses: single backslashes, none at either end.
std::string NormalKey(const std::string& parent, const char* subKey) {
  // Example: parent "A" with subKey "\B\\C\" joins to "A\\B\\C\". Repeated backslashes and those
  // at the ends are then dropped, giving "A\B\C".
  std::string joined = parent;
  if (subKey != nullptr && subKey[0] != 0) {
    if (!joined.empty()) joined += '\\';
    joined.append(subKey);
  }
  std::string out;
  for (char c : joined) {
    if (c == '\\' && (out.empty() || out.back() == '\\')) continue;
    out += c;
  }
  while (!out.empty() && out.back() == '\\') out.pop_back();
  return out;
}

// The first free slot is reused so handle values stay small. An OpenKey added here is freed only
// by RegCloseKey.
HKEY AddKey(HKEY root, const std::string& path) {
  auto* key = new OpenKey{root, path};
  for (size_t i = 0; i < Keys.size(); i++) {
    if (Keys[i] == nullptr) {
      Keys[i] = key;
      return reinterpret_cast<HKEY>(kKeyBase + i * 4);
    }
  }
  Keys.push_back(key);
  return reinterpret_cast<HKEY>(kKeyBase + (Keys.size() - 1) * 4);
}

OpenKey* FindKey(HKEY key) {
  uintptr_t v = reinterpret_cast<uintptr_t>(key);
  // A value below the base, or one not on a step of 4, is refused. So is an index past the table,
  // and a closed slot yields null.
  if (v < kKeyBase || (v - kKeyBase) % 4 != 0) return nullptr;
  size_t index = (v - kKeyBase) / 4;
  return index < Keys.size() ? Keys[index] : nullptr;
}

// Root and path of a predefined or open key.
bool ResolveKey(HKEY key, HKEY* root, std::string* path) {
  // A predefined root resolves to itself with an empty path.
  if (key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE) {
    *root = key;
    path->clear();
    return true;
  }
  OpenKey* open = FindKey(key);
  if (open == nullptr) return false;
  *root = open->Root;
  *path = open->Path;
  return true;
}

std::string ProgramFilesFolder() {
  // Processes running as root get "/opt". Others get the XDG data folder, e.g. $HOME/.local/share.
  if (geteuid() == 0) return "/opt";
  return XdgFolder("XDG_DATA_HOME", "/.local/share");
}

}  // namespace

// Options and access are ignored. Under HKEY_LOCAL_MACHINE only the fixed path opens, so even the
// empty path fails there. Under HKEY_CURRENT_USER the empty path always opens, and any other path
// must appear in the store.
LSTATUS RegOpenKeyExA(HKEY root, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  HKEY base;
  std::string parent;
  if (!ResolveKey(root, &base, &parent)) return ERROR_INVALID_HANDLE;
  std::string path = NormalKey(parent, subKey);
  if (base == HKEY_LOCAL_MACHINE) {
    if (!SameText(path, kProgramFilesKey)) return ERROR_FILE_NOT_FOUND;
  } else if (!path.empty() && !KeyExists(LoadStore(), path)) {
    return ERROR_FILE_NOT_FOUND;
  }
  *result = AddKey(base, path);
  return ERROR_SUCCESS;
}

// Reserved, class, options, access and security are ignored.
LSTATUS RegCreateKeyExA(HKEY root, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options, REGSAM access,
                        LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  HKEY base;
  std::string parent;
  if (!ResolveKey(root, &base, &parent)) return ERROR_INVALID_HANDLE;
  std::string path = NormalKey(parent, subKey);
  if (base == HKEY_LOCAL_MACHINE) {
    // Only the fixed path can be created here. It always reports as already existing and is never
    // written.
    if (!SameText(path, kProgramFilesKey)) return ERROR_ACCESS_DENIED;
    if (disposition != nullptr) *disposition = REG_OPENED_EXISTING_KEY;
    *result = AddKey(base, path);
    return ERROR_SUCCESS;
  }
  std::vector<RegistryLine> lines = LoadStore();
  // The empty path is the root itself and needs no line in the store.
  bool exists = path.empty() || KeyExists(lines, path);
  if (!exists) {
    RegistryLine line;
    line.Key = path;
    lines.push_back(line);
    // The store is saved before any handle is handed out. If the save fails, its status is
    // returned and no key is opened.
    LSTATUS saved = SaveStore(lines);
    if (saved != ERROR_SUCCESS) return saved;
  }
  if (disposition != nullptr) *disposition = exists ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
  *result = AddKey(base, path);
  return ERROR_SUCCESS;
}

// Every value found reads back as REG_SZ, whatever type was given when it was set.
LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size) {
  HKEY base;
  std::string path;
  if (!ResolveKey(key, &base, &path)) return ERROR_INVALID_HANDLE;
  // A null name and "" both address the same value.
  std::string name = valueName != nullptr ? valueName : "";
  std::string value;
  bool found = false;
  if (base == HKEY_LOCAL_MACHINE) {
    if (SameText(path, kProgramFilesKey) && SameText(name, "ProgramFilesDir")) {
      value = shim::Utf8ToAnsi(ProgramFilesFolder());
      found = true;
    }
  } else {
    // If several lines match, the last one wins.
    for (const RegistryLine& line : LoadStore()) {
      if (line.HasValue && SameText(line.Key, path) && SameText(line.Name, name)) {
        value = line.Data;
        found = true;
      }
    }
  }
  if (!found) return ERROR_FILE_NOT_FOUND;
  if (type != nullptr) *type = REG_SZ;
  DWORD needed = DWORD(value.size() + 1);
  // With no buffer the call is a size query. `size` gets the bytes needed with the terminator,
  // e.g. 4 for "abc".
  if (data == nullptr) {
    if (size != nullptr) *size = needed;
    return ERROR_SUCCESS;
  }
  if (size == nullptr) return ERROR_INVALID_PARAMETER;
  // If the buffer is too small, the needed size and ERROR_MORE_DATA are returned and nothing is
  // copied.
  if (*size < needed) {
    *size = needed;
    return ERROR_MORE_DATA;
  }
  std::memcpy(data, value.c_str(), needed);
  *size = needed;
  return ERROR_SUCCESS;
}

LSTATUS RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD size) {
  HKEY base;
  std::string path;
  if (!ResolveKey(key, &base, &path)) return ERROR_INVALID_HANDLE;
  if (base == HKEY_LOCAL_MACHINE) return ERROR_ACCESS_DENIED;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_PARAMETER;
  if (data == nullptr && size != 0) return ERROR_INVALID_PARAMETER;
  std::string value;
  if (data != nullptr) {
    const char* text = reinterpret_cast<const char*>(data);
    // The text stops at the first NUL or after `size` bytes. So a size that counts the terminator
    // and one that does not store the same text.
    value.assign(text, strnlen(text, size));
  }
  std::string name = valueName != nullptr ? valueName : "";
  std::vector<RegistryLine> lines = LoadStore();
  bool replaced = false;
  // Every matching line is updated, so duplicate lines stay the same.
  for (RegistryLine& line : lines) {
    if (line.HasValue && SameText(line.Key, path) && SameText(line.Name, name)) {
      line.Data = value;
      replaced = true;
    }
  }
  // The value line is appended even if no key line exists for its path.
  if (!replaced) {
    RegistryLine line;
    line.Key = path;
    line.Name = name;
    line.Data = value;
    line.HasValue = true;
    lines.push_back(line);
  }
  return SaveStore(lines);
}

// Closing a predefined root succeeds and does nothing. A second close of the same handle fails,
// because its slot is already null.
LSTATUS RegCloseKey(HKEY key) {
  if (key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE) return ERROR_SUCCESS;
  uintptr_t v = reinterpret_cast<uintptr_t>(key);
  OpenKey* open = FindKey(key);
  if (open == nullptr) return ERROR_INVALID_HANDLE;
  delete open;
  // The slot is worked out again from the handle value, which FindKey has already checked.
  Keys[(v - kKeyBase) / 4] = nullptr;
  return ERROR_SUCCESS;
}
