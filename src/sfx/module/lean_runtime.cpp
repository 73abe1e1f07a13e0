// Small stand-ins for C++ and C runtime pieces, linked into the installer
// module only (the tool and the tests keep the library's own).
//
// The module's code is built without exceptions (TAV_LEAN_OPTIONS in the top
// CMakeLists.txt). The library's throwing operator new and its __throw_*
// helpers would still bring in the whole exception machinery: the unwinder,
// the exception classes and, through them, a second std::string and the
// random-device code (over 50 KB on Windows). Nothing in the module catches,
// so each of those throws ended in terminate, which ends the process at once
// (tavsfx_main.cpp); the stand-ins below end it the same way without the
// detour. Allocation failures the module expects are checked where they
// happen (DynArray, the decoders) and reported as "Not enough memory".
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <new>

namespace {
[[noreturn]] void AllocationFailed() { abort(); }

void* Allocate(std::size_t size) {
  void* p = malloc(size == 0 ? 1 : size);
  if (p == nullptr) AllocationFailed();
  return p;
}
}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return malloc(size == 0 ? 1 : size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return malloc(size == 0 ? 1 : size); }
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, std::size_t) noexcept { free(p); }
void operator delete[](void* p, std::size_t) noexcept { free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { free(p); }

// Guards of static locals. The module runs its code on one thread (the
// system's dialogs and the browser control call back on it), so the first
// byte of the guard, which the compiler's own check reads, is all it takes;
// the library's versions bring its thread support (on Windows a whole POSIX
// threads layer, 26 KB).
namespace __cxxabiv1 {
extern "C" int __cxa_guard_acquire(__guard* guard) { return *reinterpret_cast<char*>(guard) == 0; }
extern "C" void __cxa_guard_release(__guard* guard) noexcept { *reinterpret_cast<char*>(guard) = 1; }
extern "C" void __cxa_guard_abort(__guard*) noexcept {}
}  // namespace __cxxabiv1

#ifdef __GLIBCXX__
// What the containers and strings call when a size is out of range or an
// allocation fails; with exceptions off these end the process.
namespace std {
void __throw_bad_alloc() { AllocationFailed(); }
void __throw_bad_array_new_length() { AllocationFailed(); }
void __throw_length_error(const char*) { abort(); }
void __throw_logic_error(const char*) { abort(); }
void __throw_out_of_range(const char*) { abort(); }
void __throw_out_of_range_fmt(const char*, ...) { abort(); }
void __throw_invalid_argument(const char*) { abort(); }
void __throw_bad_function_call() { abort(); }
}  // namespace std
#endif

#ifdef __MINGW32__
// The C++ library asks mingw-w64 for its own printf family, a complete
// reimplementation with floating point (about 20 KB). The module formats only
// texts and integers (%s, %u, %d, %x with width and flags; translated texts
// must carry the same conversions as the built-in ones), which the system's C
// runtime formats the same way; these two entry points hand the work to it,
// keeping the C99 results: a cut text still ends with a zero, and the count is
// that of the whole text. The system's runtime does not know the size_t and
// intmax_t length letters (z, j, t): module code prints such values as
// unsigned or unsigned long long (%llu).
extern "C" int __cdecl __ms_vsnprintf(char* dest, size_t capacity, const char* format, va_list args);
extern "C" int __cdecl SystemVfprintf(FILE* stream, const char* format, va_list args) __asm__("vfprintf");

extern "C" int __cdecl __mingw_vsnprintf(char* __restrict__ dest, size_t capacity, const char* __restrict__ format,
                                         va_list args) {
  return __ms_vsnprintf(dest, capacity, format, args);
}

extern "C" int __cdecl __mingw_vfprintf(FILE* __restrict__ stream, const char* __restrict__ format, va_list args) {
  return SystemVfprintf(stream, format, args);
}
#endif
