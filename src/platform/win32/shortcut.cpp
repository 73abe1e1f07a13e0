// Shortcuts through the shell's link object: IShellLinkA filled in and saved
// with IPersistFile as a ".lnk" file.
#include "platform/shortcut.h"

#include <windows.h>
#include <objbase.h>
#include <ole2.h>
#include <shlobj.h>

namespace {

// The class and interfaces of the link object, spelled out here so that no
// import library of GUIDs is needed.
const CLSID kShellLinkClass = {0x00021401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID kShellLinkA = {0x000214EE, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID kPersistFile = {0x0000010B, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

bool Given(const char* text) { return text != nullptr && text[0] != 0; }

bool SaveLink(const char* target, const char* linkPath, const char* description, const char* arguments,
              const char* iconFile, const char* workingFolder) {
  IShellLinkA* link = nullptr;
  if (FAILED(CoCreateInstance(kShellLinkClass, nullptr, CLSCTX_INPROC_SERVER, kShellLinkA,
                              reinterpret_cast<void**>(&link)))) {
    return false;
  }
  link->SetPath(target);
  link->SetDescription(description != nullptr ? description : "");
  if (Given(iconFile)) link->SetIconLocation(iconFile, 0);
  if (Given(arguments)) link->SetArguments(arguments);
  if (Given(workingFolder)) link->SetWorkingDirectory(workingFolder);

  bool saved = false;
  IPersistFile* file = nullptr;
  if (SUCCEEDED(link->QueryInterface(kPersistFile, reinterpret_cast<void**>(&file)))) {
    WCHAR wide[MAX_PATH];
    if (MultiByteToWideChar(CP_ACP, 0, linkPath, -1, wide, MAX_PATH) > 0) saved = SUCCEEDED(file->Save(wide, TRUE));
    file->Release();
  }
  link->Release();
  return saved;
}

}  // namespace

bool CreateShortcutFile(const char* target, const char* linkPath, const char* description, const char* arguments,
                        const char* iconFile, const char* workingFolder) {
  if (target == nullptr || linkPath == nullptr || linkPath[0] == 0) return false;
  HRESULT initialised = OleInitialize(nullptr);
  bool saved = SaveLink(target, linkPath, description, arguments, iconFile, workingFolder);
  // Only a successful initialisation (S_OK or S_FALSE) is to be balanced.
  if (SUCCEEDED(initialised)) OleUninitialize();
  return saved;
}
