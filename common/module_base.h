// The audio side's common opening: the description as data, and a base that describes the pins
// from the module's table of bound pins.
#pragma once

#include <cstdint>

#include "common/pin_binding.h"
#include "sdk/SEModule_base.h"

namespace zq {

// How getModuleProperties writes one of the two flag fields: left as the host put it, with bits
// added to it, or replaced.
struct FlagsWrite {
  enum class How : uint8_t { kKeep, kAdd, kReplace };
  How how = How::kKeep;
  int32_t bits = 0;

  void WriteTo(int32_t* field) const {
    if (how == How::kAdd) *field |= bits;
    if (how == How::kReplace) *field = bits;
  }
};
constexpr FlagsWrite AddFlags(int32_t bits) { return {FlagsWrite::How::kAdd, bits}; }
constexpr FlagsWrite ReplaceFlags(int32_t bits) { return {FlagsWrite::How::kReplace, bits}; }

// What getModuleProperties writes for a module: its three texts, its interface version and, where
// the module says so, its flags (ZQ_MODULE_EXPORTS takes it as it is).
struct Description {
  const char* name;
  const char* id;
  const char* about;
  int32_t interface_version = kInterfaceVersion;
  FlagsWrite module_flags = {};
  FlagsWrite panel_flags = {};
};

inline void FillDescription(const Description& description, ModuleDescription* d) {
  d->moduleName = description.name;
  d->moduleId = description.id;
  d->aboutText = description.about;
  d->interfaceVersion = description.interface_version;
  description.module_flags.WriteTo(&d->moduleFlags);
  description.panel_flags.WriteTo(&d->panelFlags);
}

// An audio side whose pins are described from its table of BoundPin<Derived> rows: the static array
// Derived::kPins, or what a static Derived::Pins() answers (a table built at first use). The class
// begins with one of the two glue lines below, which give it the host's constructor and declare
// its table.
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

// The glue a module class with a fixed pin table begins with: the host's constructor, and its table
// Module::kPins of one row per pin index below count, defined after the class
// (`const zq::BoundPin<Module> Module::kPins[PN_COUNT] = {...};`). What follows it is public.
#define ZQ_BOUND_MODULE(ModuleT, count)        \
 public:                                       \
  using zq::BoundModule<ModuleT>::BoundModule; \
  static const zq::BoundPin<ModuleT> kPins[count]

// The same for a table whose rows are made at run time: TableT, a type of the class, holds `rows`
// and fills them in its constructor, run at the table's first use (zq::PinTableAtFirstUse).
#define ZQ_BOUND_MODULE_BUILT(ModuleT, TableT) \
 public:                                       \
  using zq::BoundModule<ModuleT>::BoundModule; \
  static const auto& Pins() { return zq::PinTableAtFirstUse<TableT>().rows; }
