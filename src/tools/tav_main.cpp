// The tav command-line tool: makes, lists, tests and extracts Tav archives and
// builds installers.
#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/error_state.h"
#include "tools/tool_common.h"

namespace {

// Goes to stdout for an explicit help request and to stderr when no command is given.
const char kToolHelp[] =
    "Usage: tav COMMAND [OPTIONS] ...\n"
    "\n"
    "Commands:\n"
    "  create [--level N] [--method M] [--solid] [--comment FILE] ARCHIVE PATH...\n"
    "                       make an archive of files and folders\n"
    "  list ARCHIVE         list the entries of an archive\n"
    "  test ARCHIVE         check every entry's CRC\n"
    "  extract [--overwrite | --skip-existing] ARCHIVE [DEST]\n"
    "                       extract an archive\n"
    "  sfx --module MODULE [--script FILE] [--messages FILE] [--level N] [--method M]\n"
    "      OUTPUT PATH...\n"
    "                       build an installer from a module and files\n"
    "\n"
    "'tav COMMAND --help' describes each command; 'tav --version' (or -V)\n"
    "prints the version. On a terminal, create, extract, test and sfx show a\n"
    "progress line on stderr; their option -q (--quiet) leaves it out.\n"
    "\n"
    "Exit codes: 0 success, 1 warning, 2 fatal error, 3 CRC error or damaged\n"
    "data, 5 write error, 6 cannot open, 8 out of memory, 9 cannot create,\n"
    "255 stopped.\n";

// The first argument is the command; the rest become that command's Arguments, read from next 0.
int Dispatch(std::vector<std::string> items) {
  if (items.empty()) {
    std::fputs(kToolHelp, stderr);
    // No arguments is treated as a usage mistake: help text on stderr and the fatal exit code.
    return ExitFatal;
  }
  std::string command = items[0];
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kToolHelp, stdout);
    return ExitSuccess;
  }
  if (command == "--version" || command == "-V") {
    std::fputs("tav (Oxbow SFX) " TAV_VERSION "\n", stdout);
    return ExitSuccess;
  }
  tav::Arguments args;
  // The command name itself is dropped, so each Run function sees only its own arguments.
  args.items.assign(items.begin() + 1, items.end());
  if (command == "create") return tav::RunCreate(args);
  if (command == "list") return tav::RunList(args);
  if (command == "test") return tav::RunTest(args);
  if (command == "extract") return tav::RunExtract(args);
  if (command == "sfx") return tav::RunSfx(args);
  // An empty command name makes the hint read 'tav --help'.
  return tav::UsageError("", "Unknown command " + command);
}

void StartUp() {
  // Takes character classification from the user's environment instead of the default C locale.
  std::setlocale(LC_CTYPE, "");
  // LeadByteTable is filled before any command runs.
  BuildLeadByteTable(LeadByteTable);
}

}  // namespace

#ifdef _WIN32
// Wide arguments, so that names outside the ANSI code page reach the tool.
int wmain(int argc, wchar_t** argv) {
  StartUp();
  std::vector<std::string> items;
  // Each wide argument is converted to UTF-8; one that fails to convert becomes an empty string.
  for (int i = 1; i < argc; i++) items.push_back(tav::ToUtf8(argv[i]));
  return Dispatch(items);
}
#else
int main(int argc, char** argv) {
  StartUp();
  // Arguments are passed on byte for byte, without conversion.
  return Dispatch(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
