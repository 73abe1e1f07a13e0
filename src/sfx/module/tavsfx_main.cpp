// Entry points of the installer module: WinMain on Windows (GUI subsystem),
// main on Linux, where the POSIX layer first builds the process command line
// and the presenter is chosen.
#include <cstdlib>

#include "platform/win.h"
#include "sfx/sfx_main.h"
#ifndef _WIN32
#include "platform/scripted_presenter.h"
#include "platform/terminal_presenter.h"
#include "sfx/sfx_options.h"
#endif

#ifdef _WIN32
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { SfxMain(); }
#else
int main(int argc, char** argv) {
  SetPosixCommandLine(argc, argv);
  // TAVSFX_PRESENTER names a script that plays the user; without one, a
  // terminal on stdin and stdout is the user; without that nobody is in front
  // of the window and the run is a silent one.
  UseScriptedPresenterFromEnvironment();
  UseTerminalPresenter([] { return Options.SilentMode == 1; });
  SfxMain();
}
#endif

#ifdef __GLIBCXX__
// The library's verbose terminate handler prints the uncaught exception's
// demangled type and brings the whole demangler into the module (tens of KB).
// The module throws nothing it does not catch; should terminate ever be
// reached, ending at once does as well.
namespace __gnu_cxx {
void __verbose_terminate_handler() { abort(); }
}  // namespace __gnu_cxx
#endif
