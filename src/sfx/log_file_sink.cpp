#include "sfx/log_file_sink.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/paths.h"
#include "platform/presenter.h"
#include "platform/strings.h"

#ifndef _WIN32
#include <unistd.h>
#endif

LogFileSink::LogFileSink() : logPath_{}, toTerminal_(false) {
  const char* path = getenv("TAVSFX_LOG");
  // A name that does not fit is not cut to another file's name: no log then.
  if (path != nullptr && strlen(path) < sizeof logPath_) strcpy(logPath_, path);
#ifndef _WIN32
  toTerminal_ = isatty(2) != 0;
#endif
}

void LogFileSink::AppendLine(const char* line, bool isError) {
  const char* prefix = isError ? "! " : "";
  // On Linux the names in the lines show '/' as their separator.
  char text[4096 + 8];
  CopyStringSafe(text, line, sizeof text);
  ShowSeparatorsLocally(text);
  if (logPath_[0] != 0) {
    if (FILE* log = fopen(logPath_, "ab")) {
      fprintf(log, "%s%s\n", prefix, text);
      fclose(log);
    }
  }
  // A presenter on the terminal shows the lines itself.
  Presenter* presenter = CurrentPresenter();
  if (toTerminal_ && (presenter == nullptr || !presenter->ShowsLog())) fprintf(stderr, "%s%s\n", prefix, text);
}
