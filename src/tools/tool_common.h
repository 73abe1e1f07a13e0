// Shared pieces of the tav command-line tool: argument lists, messages and
// exit codes, and the UTF-8 <-> WCHAR conversions at the platform boundary.
// The tool keeps every path and name as UTF-8 internally.
#pragma once

#include <string>
#include <vector>

#include "platform/error_state.h"
#include "platform/printable.h"
#include "platform/win.h"

namespace tav {

using WString = std::basic_string<WCHAR>;
WString ToWide(const std::string& utf8);
std::string ToUtf8(const WCHAR* wide);

// One line on stderr: "tav: <message>".
void PrintError(const std::string& message);

// A usage mistake: message, a pointer to --help, exit code 2.
int UsageError(const std::string& command, const std::string& message);

// The arguments after the command name, with "--name value" and "--name=value"
// options taken out as they are met.
struct Arguments {
  std::vector<std::string> items;
  size_t next = 0;
  bool Done() const { return next >= items.size(); }
  const std::string& Peek() const { return items[next]; }
  std::string Take() { return items[next++]; }
};

int RunCreate(Arguments& args);
int RunSfx(Arguments& args);
int RunList(Arguments& args);
int RunTest(Arguments& args);
int RunExtract(Arguments& args);

}  // namespace tav
