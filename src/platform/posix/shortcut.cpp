// Shortcuts as freedesktop desktop entries: "<name>.desktop" in the folder of
// the requested link, with the target and its arguments on the Exec line.
#include "platform/shortcut.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/posix/shim_internal.h"

namespace {

// The general escaping of desktop entry values: a value is one line.
std::string EscapeValue(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// One argument of an Exec line: quoted when it holds a reserved character,
// with '"', '`', '$' and '\' escaped inside the quotes; '%' doubled so that no
// field code is expanded.
std::string ExecArgument(const std::string& argument) {
  std::string out;
  bool quote = argument.empty() || argument.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string::npos;
  if (quote) out += '"';
  for (char c : argument) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    out += c;
    if (c == '%') out += '%';
  }
  if (quote) out += '"';
  return out;
}

// The arguments text of a shortcut split by the Windows rules (blanks
// separate, double quotes group), as the program would receive them there.
std::vector<std::string> SplitArguments(const std::string& text) {
  std::vector<std::string> arguments;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) i++;
    if (i == text.size()) break;
    std::string argument;
    bool quoted = false;
    while (i < text.size() && (quoted || (text[i] != ' ' && text[i] != '\t'))) {
      if (text[i] == '"') {
        quoted = !quoted;
      } else {
        argument += text[i];
      }
      i++;
    }
    arguments.push_back(argument);
  }
  return arguments;
}

bool WriteAll(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    if (wrote <= 0) {
      close(fd);
      return false;
    }
    done += size_t(wrote);
  }
  return close(fd) == 0;
}

std::string Utf8(const char* ansi) { return ansi != nullptr ? shim::AnsiToUtf8(ansi) : std::string(); }

}  // namespace

bool CreateShortcutFile(const char* target, const char* linkPath, const char* description, const char* arguments,
                        const char* iconFile, const char* workingFolder) {
  if (target == nullptr || linkPath == nullptr || linkPath[0] == 0) return false;
  std::string path = shim::NativePathA(linkPath);
  size_t slash = path.rfind('/');
  size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = path.rfind('.');
  if (dot != std::string::npos && dot > nameStart && strcasecmp(path.c_str() + dot, ".lnk") == 0) path.resize(dot);
  std::string name = path.substr(nameStart);
  path += ".desktop";

  std::string exec = ExecArgument(shim::NativePathA(target));
  for (const std::string& argument : SplitArguments(Utf8(arguments))) exec += ' ' + ExecArgument(argument);

  std::string text = "[Desktop Entry]\nType=Application\n";
  text += "Name=" + EscapeValue(name) + "\n";
  text += "Exec=" + EscapeValue(exec) + "\n";
  if (description != nullptr && description[0] != 0) text += "Comment=" + EscapeValue(Utf8(description)) + "\n";
  if (iconFile != nullptr && iconFile[0] != 0) text += "Icon=" + EscapeValue(shim::NativePathA(iconFile)) + "\n";
  if (workingFolder != nullptr && workingFolder[0] != 0) {
    text += "Path=" + EscapeValue(shim::NativePathA(workingFolder)) + "\n";
  }
  return WriteAll(path, text);
}
