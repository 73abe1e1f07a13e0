// Entry points of the installer module: WinMain on Windows (GUI subsystem),
// main on Linux, where the POSIX layer first builds the process command line.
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
