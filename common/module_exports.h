// The two exports every deliverable has, written once: ZQ_MODULE_EXPORTS(Module, GuiModule, what),
// what being the module's zq::Description or a function that fills the host's record.
#pragma once

#include <new>

#include "common/module_base.h"
#include "platform/library.h"
#include "sdk/SEGUI_base.h"
#include "sdk/SEModule_base.h"

#if defined(_WIN32)
#define ZQ_EXPORT extern "C" __declspec(dllexport)
#else
#define ZQ_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace zq {

enum : int32_t { kMakeAudio = 1, kMakePanel = 2 };

inline int32_t GetModuleProperties(int32_t index, ModuleDescription* description, void (*fill)(ModuleDescription*)) {
  if (index != 0 || description == nullptr) return 0;
  fill(description);
  return 1;
}
inline int32_t GetModuleProperties(int32_t index, ModuleDescription* description, const Description& module) {
  if (index != 0 || description == nullptr) return 0;
  FillDescription(module, description);
  return 1;
}

template <class Module, class GuiModule>
void* MakeModule(int32_t index, int32_t type, seaudioMasterProc master, int32_t hostHandle) {
  if (index != 0) return nullptr;
  if (type == kMakeAudio) {
    Module* module = new (std::nothrow) Module(master, hostHandle);
    return module != nullptr ? module->Record() : nullptr;
  }
  if (type == kMakePanel) {
    GuiModule* gui = new (std::nothrow) GuiModule(master, hostHandle);
    return gui != nullptr ? gui->Record() : nullptr;
  }
  return nullptr;
}

// Modules with an audio side only (the older interface build).
template <class Module>
void* MakeAudioOnly(int32_t index, int32_t type, seaudioMasterProc master, int32_t hostHandle) {
  if (index != 0 || type != kMakeAudio) return nullptr;
  Module* module = new (std::nothrow) Module(master, hostHandle);
  return module != nullptr ? module->Record() : nullptr;
}

}  // namespace zq

// Runs when the library is mapped: it stays mapped until the process ends (platform/library.h),
// so a host that unloads and reloads it, as a rescan of its module folder does, costs nothing.
#define ZQ_LIBRARY_STAYS_LOADED                                                          \
  namespace {                                                                            \
  [[maybe_unused]] const bool zq_library_stays_loaded = platform::KeepLoadedUntilExit(); \
  }

#define ZQ_MODULE_EXPORTS(ModuleT, GuiModuleT, what)                                                      \
  ZQ_LIBRARY_STAYS_LOADED                                                                                 \
  ZQ_EXPORT int32_t getModuleProperties(int32_t index, ModuleDescription* description) {                  \
    return zq::GetModuleProperties(index, description, what);                                             \
  }                                                                                                       \
  ZQ_EXPORT void* makeModule(int32_t index, int32_t type, seaudioMasterProc master, int32_t hostHandle) { \
    return zq::MakeModule<ModuleT, GuiModuleT>(index, type, master, hostHandle);                          \
  }

// Older interface: the interface version is written before the index is looked at, and
// there is no panel object.
#define ZQ_MODULE_EXPORTS_AUDIO_ONLY(ModuleT, what)                                                       \
  ZQ_LIBRARY_STAYS_LOADED                                                                                 \
  ZQ_EXPORT int32_t getModuleProperties(int32_t index, ModuleDescription* description) {                  \
    if (description != nullptr) description->interfaceVersion = kInterfaceVersionOld;                     \
    return zq::GetModuleProperties(index, description, what);                                             \
  }                                                                                                       \
  ZQ_EXPORT void* makeModule(int32_t index, int32_t type, seaudioMasterProc master, int32_t hostHandle) { \
    return zq::MakeAudioOnly<ModuleT>(index, type, master, hostHandle);                                   \
  }
