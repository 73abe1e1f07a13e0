// Entry points of the installer module: WinMain on Windows (GUI subsystem),
// main on Linux, where the POSIX layer first builds the process command line.
#include <cstdlib>

#include "platform/win.h"
#include "sfx/sfx_main.h"

#ifdef _WIN32
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { SfxMain(); }
#else
int main(int argc, char** argv) {
  SetPosixCommandLine(argc, argv);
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
