// Pin rows that carry their variable: one row per pin declares the pin and the member that holds its
// value, so describing the pins and finding their variables is written once for every module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "common/pin_table.h"
#include "sdk/se_types.h"

namespace zq {

// The audio-side variable of each pin type, as the host writes it.
template <int32_t Type>
struct PinStorage;
template <>
struct PinStorage<DT_FSAMPLE> {
  using type = float*;  // the address of the pin's buffer
};
template <>
struct PinStorage<DT_CHOICE> {
  using type = int16_t;
};
template <>
struct PinStorage<DT_SWITCH> {
  using type = bool;  // one byte, 0 or 1
};
template <>
struct PinStorage<DT_REAL> {
  using type = float;
};
template <>
struct PinStorage<DT_WHOLE> {
  using type = int32_t;
};
template <>
struct PinStorage<DT_STRING> {
  using type = const char*;  // a terminated text the host owns
};

template <class T>
struct MemberTraits;
template <class C, class T>
struct MemberTraits<T C::*> {
  using owner = C;
  using value = T;
};

// One pin of Module: its row and, where it has one, the address of its variable in an instance.
template <class Module>
struct BoundPin {
  PinRow row;
  void* (*variable)(Module&);  // null: no audio-side variable (MIDI pins, panel-only pins)
};

template <auto Member>
void* AddressOf(typename MemberTraits<decltype(Member)>::owner& module) {
  return &(module.*Member);
}

// A pin bound to Member; the member's type must be the one the host writes for Type.
template <int32_t Type, auto Member>
constexpr BoundPin<typename MemberTraits<decltype(Member)>::owner> Bind(const char* name, int32_t direction,
                                                                        const char* defaultText, const char* extraText,
                                                                        int32_t flags = 0) {
  static_assert(std::is_same<typename MemberTraits<decltype(Member)>::value, typename PinStorage<Type>::type>::value,
                "the variable's type does not match the pin's type");
  return {{name, direction, Type, defaultText, extraText, flags}, &AddressOf<Member>};
}

template <auto Member, size_t Index>
void* AddressOfElement(typename MemberTraits<decltype(Member)>::owner& module) {
  return &(module.*Member)[Index];
}

template <auto Member, size_t... Index>
constexpr auto ElementAddresses(std::index_sequence<Index...>) {
  using Owner = typename MemberTraits<decltype(Member)>::owner;
  using Resolver = void* (*)(Owner&);
  struct Table {
    Resolver at[sizeof...(Index)];
  };
  return Table{{&AddressOfElement<Member, Index>...}};
}

// A pin bound to element index of the array Member (a group of pins whose variables are one array,
// rows written out or built in a loop); the element's type must be the one the host writes for
// Type. An index outside the array binds no variable.
template <int32_t Type, auto Member>
BoundPin<typename MemberTraits<decltype(Member)>::owner> BindElement(int32_t index, const char* name, int32_t direction,
                                                                     const char* defaultText, const char* extraText,
                                                                     int32_t flags = 0) {
  using Array = typename MemberTraits<decltype(Member)>::value;
  static_assert(std::is_array<Array>::value && std::rank<Array>::value == 1, "the variable is not an array");
  static_assert(std::is_same<std::remove_extent_t<Array>, typename PinStorage<Type>::type>::value,
                "the array's element type does not match the pin's type");
  constexpr size_t kCount = std::extent<Array>::value;
  static constexpr auto kAddresses = ElementAddresses<Member>(std::make_index_sequence<kCount>());
  const bool inside = index >= 0 && static_cast<size_t>(index) < kCount;
  return {{name, direction, Type, defaultText, extraText, flags}, inside ? kAddresses.at[index] : nullptr};
}

template <auto Array, auto Field, size_t Index>
void* AddressOfElementField(typename MemberTraits<decltype(Array)>::owner& module) {
  return &((module.*Array)[Index].*Field);
}

template <auto Array, auto Field, size_t... Index>
constexpr auto ElementFieldAddresses(std::index_sequence<Index...>) {
  using Owner = typename MemberTraits<decltype(Array)>::owner;
  using Resolver = void* (*)(Owner&);
  struct Table {
    Resolver at[sizeof...(Index)];
  };
  return Table{{&AddressOfElementField<Array, Field, Index>...}};
}

// A pin bound to the field Field of element index of the array Member (pins whose variables sit
// in an array of records, one record per group of pins); the field's type must be the one the
// host writes for Type. An index outside the array binds no variable.
template <int32_t Type, auto Member, auto Field>
BoundPin<typename MemberTraits<decltype(Member)>::owner> BindElementField(int32_t index, const char* name,
                                                                          int32_t direction, const char* defaultText,
                                                                          const char* extraText, int32_t flags = 0) {
  using Array = typename MemberTraits<decltype(Member)>::value;
  static_assert(std::is_array<Array>::value && std::rank<Array>::value == 1, "the variable is not an array");
  static_assert(std::is_same<std::remove_extent_t<Array>, typename MemberTraits<decltype(Field)>::owner>::value,
                "the field is not one of the array's elements");
  static_assert(std::is_same<typename MemberTraits<decltype(Field)>::value, typename PinStorage<Type>::type>::value,
                "the field's type does not match the pin's type");
  constexpr size_t kCount = std::extent<Array>::value;
  static constexpr auto kAddresses = ElementFieldAddresses<Member, Field>(std::make_index_sequence<kCount>());
  const bool inside = index >= 0 && static_cast<size_t>(index) < kCount;
  return {{name, direction, Type, defaultText, extraText, flags}, inside ? kAddresses.at[index] : nullptr};
}

// A pin without an audio-side variable: MIDI pins (words arrive as events) and panel-only pins.
template <class Module>
constexpr BoundPin<Module> Unbound(const char* name, int32_t direction, int32_t type, const char* defaultText,
                                   const char* extraText, int32_t flags = 0) {
  return {{name, direction, type, defaultText, extraText, flags}, nullptr};
}

// A pin table whose rows are made at run time (numbered names, list texts built once): Table holds
// `rows` and fills them in its constructor, which runs at the table's first use; the table stays
// for the library's life.
template <class Table>
const Table& PinTableAtFirstUse() {
  static const Table table;
  return table;
}

// The value a choice pin's variable holds for an item of the module's enum of that pin.
template <class Enum>
constexpr int16_t ChoiceValue(Enum item) {
  static_assert(std::is_enum<Enum>::value && sizeof(Enum) == sizeof(int16_t), "a 16-bit enum of the pin's items");
  return static_cast<int16_t>(item);
}

// DescribePin from a table of bound pins; false past the last row.
template <class Module>
bool DescribeBound(const BoundPin<Module>* pins, int32_t count, Module& module, int32_t index,
                   SEPinProperties* properties) {
  if (pins == nullptr || index < 0 || index >= count) return false;
  const BoundPin<Module>& pin = pins[index];
  return DescribeFromTable(&pin.row, 1, 0, pin.variable != nullptr ? pin.variable(module) : nullptr, properties);
}
template <class Module, int32_t Count>
bool DescribeBound(const BoundPin<Module> (&pins)[Count], Module& module, int32_t index, SEPinProperties* properties) {
  return DescribeBound(&pins[0], Count, module, index, properties);
}

}  // namespace zq
