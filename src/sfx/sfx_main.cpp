// The module's run from start to exit code.
#include "sfx/sfx_main.h"

#include <cstring>

#include "extract/extraction_run.h"
#include "crypt/crc32.h"
#include "platform/codepage.h"
#include "platform/error_state.h"
#include "platform/ui_sink.h"
#include "platform/win.h"
#include "sfx/log_file_sink.h"

SfxOptions Options;
char ModulePath[kModulePathSize];

namespace {

// GetModuleFileNameA cuts a path that does not fit (older systems even without
// a terminator); a cut path names another file, so it is not used at all.
void ReadModulePath() {
  DWORD length = GetModuleFileNameA(nullptr, ModulePath, kModulePathSize);
  if (length == 0 || length >= static_cast<DWORD>(kModulePathSize)) ModulePath[0] = 0;
  SetEnvironmentVariableA("sfxname", ModulePath);
}

}  // namespace

void ExtractOwnArchive() {
  Crc32Init();
  Errors.Reset();
  tav::ExtractOptions options;
  options.Command = 'X';
  options.FileMasks.AppendText("*");
  options.ArchiveNames.AppendText(ModulePath);
  options.RestoreSecurity = true;
  tav::ExtractionRun run(options);
  run.Run();
}

void SfxMain() {
  BuildLeadByteTable(LeadByteTable);
  ParseCommandLine(GetCommandLineA(), CommandLineTail, sizeof CommandLineTail, Options);
  ReadModulePath();

  static LogFileSink logSink;
  SetUiSink(&logSink);

  // The installer window is not part of the module yet: every run behaves like
  // a silent one (SilentMode 1) and extracts into the current folder.
  ExtractOwnArchive();

  if (Errors.ExitCode == ExitSuccess && StopState != StopStateValue::Running) Errors.SetCode(ExitUserBreak);
  StopState = StopStateValue::Closed;
  ExitProcess(static_cast<UINT>(Errors.ExitCode));
  __builtin_unreachable();
}
