// The installer's script: every phase over the input as the comment text,
// with every effect (programs, deletions, shortcuts, folders, registry,
// window) replaced by one that does nothing. Also the field splitter and
// the block reader on their own.
#include <string>

#include "fuzz_support.h"
#include "sfx/script.h"

namespace {

constexpr ScriptEffects kNoEffects = {
    [](char*, bool) {},
    [](const char*) {},
    [](const ScriptFields&) {},
    [](const char*, const char*, const char*, HWND) {},
    [](char*) {},
    [](char* folder, int) {
      folder[0] = 0;
      return false;
    },
    [](HWND, const char*) {},
    [](HWND, const char*, const char*) {},
};

constexpr ScriptPhase kPhases[] = {
    ScriptPhase::OptionsPhase, ScriptPhase::WindowPhase,   ScriptPhase::LicensePhase,
    ScriptPhase::TempFolderPhase, ScriptPhase::PresetupPhase, ScriptPhase::DeletePhase,
    ScriptPhase::ShortcutPhase, ScriptPhase::SetupPhase,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The script is a zero-terminated text: it ends at its first zero byte.
  const std::string script(reinterpret_cast<const char*>(data), size);
  ScriptEffectTable = kNoEffects;
  fuzz::Guarded([&] {
    Options = SfxOptions{};
    for (ScriptPhase phase : kPhases) RunScript(nullptr, script.c_str(), phase);
    ScriptFields fields;
    SplitValue(script.c_str(), fields);
    DynArray<char> block;
    ReadScriptBlock(script.c_str(), block);
  });
  return 0;
}
