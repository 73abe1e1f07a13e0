// The path grammar: separators ('\' and '/'), the drive separator ':', name
// part, extension, drive and network roots, cleaning of stored paths, invalid
// characters, volume numbering, and wildcard matching. Narrow paths are ANSI
// and walked with NextChar, so a trail byte is never taken for a separator, a
// dot or a wildcard.
#pragma once

#include <cstdint>

#include "platform/win.h"

// Paths and names live in buffers of this many characters (1023 + NUL).
constexpr int kMaxPath = 1024;

inline bool IsPathSeparator(int c) { return c == '\\' || c == '/'; }

// Position after the last separator; when there is none and the second
// character is ':' (a drive), the position after it; else the start.
const char* NamePartOf(const char* path);
const WCHAR* NamePartOf(const WCHAR* path);
inline char* NamePartOf(char* path) { return const_cast<char*>(NamePartOf(static_cast<const char*>(path))); }
inline WCHAR* NamePartOf(WCHAR* path) { return const_cast<WCHAR*>(NamePartOf(static_cast<const WCHAR*>(path))); }

// Position of the last character (code-page aware); the start for "".
const char* LastCharOf(const char* s);
// The last '.' of the name part, or null.
const char* ExtensionOf(const char* path);
inline char* ExtensionOf(char* path) { return const_cast<char*>(ExtensionOf(static_cast<const char*>(path))); }
// True when the text after the last '.' of the name part equals `extension`
// (CompareNoCase).
bool ExtensionIs(const char* path, const char* extension);
// The wide string when given and not empty, else the narrow one, has '*' or '?'.
bool HasWildcards(const char* narrow, const WCHAR* wide = nullptr);
bool HasWildcards(const WCHAR* wide);

// Copies the part before the name part, with its trailing separator, into
// `buffer` of `capacity` bytes (empty when it does not fit).
void FolderPartOf(const char* path, char* buffer, int capacity = kMaxPath);
// Cuts the path at its name part and the separator before it, keeping roots:
// C:\file -> C:\ , \file -> \ , C:\dir\file -> C:\dir , file -> "".
void StripNamePart(char* path);
// First character (OEM upper case) 'A'-'Z' followed by ':'.
bool IsDriveLetter(const char* path);
// "X:\" for a drive path; \\server\share\ for a network path (the whole path
// when nothing follows the share name; empty when no backslash follows the
// server name); else empty. Cut to `capacity`.
void RootPartOf(const char* path, char* buffer, int capacity = kMaxPath);

// Windows takes certain names for devices in every folder; elsewhere they
// are ordinary names.
#ifdef _WIN32
constexpr bool kDeviceNamesReserved = true;
#else
constexpr bool kDeviceNamesReserved = false;
#endif

// False for an empty name, a character below 32, one of ?*<>|" or a ':' after
// the first two characters; where device names are reserved, also for a path
// with a component that names a device (HasDeviceName).
bool IsValidFileName(const char* name);
bool IsValidFileName(const WCHAR* name);
// Whether a component of the path names a device: CON, PRN, AUX, NUL,
// COM1-COM9, LPT1-LPT9 (also with the superscript digits 1-3), CONIN$ or
// CONOUT$, in any case, also followed by an extension, a ':' or spaces and
// dots (Windows drops those and opens the device: con.txt, NUL., "com1 ").
bool HasDeviceName(const char* path);
bool HasDeviceName(const WCHAR* path);
// Puts a '_' before every component that names a device (NUL -> _NUL,
// con.txt -> _con.txt) within `capacity` characters; false (path unchanged)
// when the result would not fit.
bool PrefixDeviceNames(char* path, int capacity);
bool PrefixDeviceNames(WCHAR* path, int capacity);
// Replaces with '_' the characters of ?*<>|" (strict) or ?* (not strict),
// characters below 32 (strict only) and every ':' after the first two
// characters.
void FixFileName(char* name, bool strict);
void FixFileName(WCHAR* name, bool strict);
// '/' to '\', in place (buffer null) or into `buffer` of `capacity` bytes,
// which receives an empty string when the path does not fit.
void SlashesToBackslashes(char* path, char* buffer, int capacity);
// A line or name about to be shown to a person, in place: on Linux every '\'
// (the separator of stored paths) becomes '/', the system's own; on Windows
// nothing changes. Stored names and paths given to the file system keep their
// separators; only what is shown goes through here.
void ShowSeparatorsLocally(char* text);

// Turns a path stored in an archive into one that stays inside the
// destination: drops drives, network roots, leading separators and dots, and
// everything up to the last "\..\". Returns the position of the result inside
// `path`; when `buffer` is given, also copies it there (cut to `capacity`).
// The result never begins with a separator, a drive, or ".." and a separator.
const char* CleanPath(const char* path, char* buffer = nullptr, int capacity = kMaxPath);
const WCHAR* CleanPath(const WCHAR* path, WCHAR* buffer = nullptr, int capacity = kMaxPath);

// GetFullPathNameA into `buffer` (kMaxPath bytes); the path unchanged on failure.
void GetFullPath(const char* path, char* buffer);

// Position of the last digit of the volume number inside `name`.
const char* VolumeNumberPos(const char* name);
// Turns the name of a volume into the name of the next one, in place, within
// `capacity` bytes. Returns false (name unchanged) when the result would not fit.
bool NameOfNextVolume(char* name, bool oldNumbering, int capacity = kMaxPath);

// Case-insensitive wildcard match ('*' and '?') of a whole name.
bool MatchWildcard(const char* mask, const char* name);
// Whether an archive entry name is selected by a mask: the mask names the
// entry, a folder holding it, or matches it by wildcards. Entries whose name
// part begins with "__tav_" are never selected by wildcards.
bool MatchMask(const char* mask, const char* name);
