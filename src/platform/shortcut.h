// Creating a shortcut file. On Windows this is the shell's link object
// (IShellLinkA saved through IPersistFile as a ".lnk" file); on POSIX a
// freedesktop desktop entry written beside the requested name, with its
// ".lnk" extension replaced by ".desktop".
#pragma once

// Creates the shortcut `linkPath` that starts `target` with `arguments` in
// `workingFolder`, shown with `description` and the icon of `iconFile`. Null
// or empty optional texts are left out. True when the file was written.
bool CreateShortcutFile(const char* target, const char* linkPath, const char* description, const char* arguments,
                        const char* iconFile, const char* workingFolder);
