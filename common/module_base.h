// The audio side's common opening: the description as data, and a base that describes the pins
// from the module's table of bound pins.
#pragma once

#include <cstdint>

#include "common/pin_binding.h"
#include "sdk/SEModule_base.h"

namespace zq {

// What getModuleProperties writes for a module: its three texts and its interface version. The
// flag fields are left as the host put them unless a module writes them itself.
struct Description {
  const char* name;
  const char* id;
  const char* about;
  int32_t interface_version = kInterfaceVersion;
};

inline void FillDescription(const Description& description, ModuleDescription* d) {
  d->moduleName = description.name;
  d->moduleId = description.id;
  d->aboutText = description.about;
  d->interfaceVersion = description.interface_version;
}

// An audio side whose pins are described from its table of BoundPin<Derived> rows: the static array
// Derived::kPins, or what a static Derived::Pins() answers (a table built at first use). Derived
// names this base a friend when its table is private.
template <class Derived>
class BoundModule : public SEModule_base {
 public:
  BoundModule(seaudioMasterProc master, int32_t hostHandle) : SEModule_base(master, hostHandle) {}

  bool DescribePin(int32_t index, SEPinProperties* properties) override {
    return DescribeBound(Derived::Pins(), static_cast<Derived&>(*this), index, properties);
  }

 protected:
  static const auto& Pins() { return Derived::kPins; }
};

}  // namespace zq
