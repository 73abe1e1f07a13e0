// A library that carries the file name of a system library, for the test that
// the installer never loads such a library from its own folder. Its one export
// tells it apart from the system's library of that name.
extern "C" __declspec(dllexport) int PlantedLibraryMarker() { return 1; }
