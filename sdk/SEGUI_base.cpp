// SEGUI_base and the panel pin handle.
#include "SEGUI_base.h"

#include <cstring>
#include <vector>

namespace {
// Every PanelPinAt call, from any panel, refills this one object, so a reference kept from an
// earlier call then names the newer pin. Use the handle at once or copy it.
PanelPinHandle g_panel_pin;  // one per library, as the host interface has it
}

int32_t PanelPinHandle::GetPinText(char* buffer, int32_t capacity) const {
  // With nowhere to write, the request carries capacity 0 and a null buffer, so the caller still
  // learns the length.
  if (buffer == nullptr || capacity <= 0) return gui_->PanelHostRequest(PR_GET_PIN_TEXT, index_, 0, nullptr);
  // Leaves an empty string when nothing gets written, as when the panel has no callback.
  buffer[0] = '\0';
  const int32_t length = gui_->PanelHostRequest(PR_GET_PIN_TEXT, index_, capacity, buffer);
  // Terminates the text even if the host filled the buffer. A length of capacity or more means the
  // text was cut: capacity 8 and length 10 leave at most 7 characters.
  buffer[capacity - 1] = '\0';
  return length;
}

std::string PanelPinHandle::GetPinText() const {
  const int32_t length = gui_->PanelHostRequest(PR_GET_PIN_TEXT, index_, 0, nullptr);
  if (length <= 0) return std::string();
  // The first request asks only for the length, the second fetches the text. Length 5 gives a
  // 6-byte buffer, with the terminator at index 5.
  std::vector<char> buffer(static_cast<size_t>(length) + 1, '\0');
  gui_->PanelHostRequest(PR_GET_PIN_TEXT, index_, length + 1, buffer.data());
  buffer[static_cast<size_t>(length)] = '\0';
  return std::string(buffer.data());
}

void PanelPinHandle::SetPinText(const char* text) const {
  gui_->PanelHostRequest(PR_SET_PIN_TEXT, index_, 0, const_cast<char*>(text != nullptr ? text : ""));
}

int32_t PanelPinHandle::GetPinInt() const { return gui_->PanelHostRequest(PR_GET_PIN_VALUE, index_); }

float PanelPinHandle::GetPinFloat() const {
  const int32_t bits = gui_->PanelHostRequest(PR_GET_PIN_VALUE, index_);
  float value;
  // The answer is the float's bit pattern, not a converted number: 0x3F800000 must become 1.0,
  // where a cast would give 1065353216.
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

void PanelPinHandle::SetPinInt(int32_t value) const { gui_->PanelHostRequest(PR_SET_PIN_VALUE, index_, value); }

void PanelPinHandle::SetPinFloat(float value) const {
  // Unlike the read, a float is written through the float argument, and value stays 0.
  gui_->PanelHostRequest(PR_SET_PIN_VALUE, index_, 0, nullptr, value);
}

SEGUI_base::SEGUI_base(seaudioMasterProc master, int32_t hostHandle) : master_(master) {
  std::memset(&record_, 0, sizeof record_);
  record_.magic = kPanelRecordMagic;
  record_.version = 1;
  record_.opcode = &SEGUI_base::OpcodeEntryFn;
  record_.hostHandle = hostHandle;
  // OpcodeEntryFn casts this pointer straight back to SEGUI_base, so it must be stored as exactly
  // that type.
  record_.object = this;
}

SEGUI_base::~SEGUI_base() = default;

void SEGUI_base::Startup(bool) {}
void SEGUI_base::Shutdown() {}
void SEGUI_base::DrawPanel(int32_t, PanelArea*) {}
void SEGUI_base::MouseDown(int32_t, PanelPoint*) {}
void SEGUI_base::MouseUp(int32_t, PanelPoint*) {}
void SEGUI_base::MouseMove(int32_t, PanelPoint*) {}
void SEGUI_base::PanelOpcode8(int32_t, int32_t, void*) {}
void SEGUI_base::PanelOpcode9(int32_t, int32_t, void*) {}
void SEGUI_base::PanelOpcode10(int32_t, int32_t, void*) {}
void SEGUI_base::PanelOpcode11(int32_t, int32_t, void*) {}
void SEGUI_base::PanelOpcode12(int32_t, int32_t, void*) {}
void SEGUI_base::OnModuleMessage(int32_t, int32_t, void*) {}
void SEGUI_base::OnPinChange(int32_t) {}

int32_t SEGUI_base::HandleOpcode(int32_t opcode, int32_t index, int32_t value, void* pointer, float) {
  PanelPoint* point = static_cast<PanelPoint*>(pointer);
  switch (opcode) {
    case PO_STARTUP: Startup(index == 1); return 0;
    case PO_DRAW: DrawPanel(value, static_cast<PanelArea*>(pointer)); return 0;
    case PO_MOUSE_DOWN: MouseDown(value, point); return 0;
    case PO_MOUSE_UP: MouseUp(value, point); return 0;
    case PO_MOUSE_MOVE: MouseMove(value, point); return 0;
    // OnModuleMessage takes value before index, while the numbered handlers below take index
    // first.
    case PO_MODULE_MESSAGE: OnModuleMessage(value, index, pointer); return 0;
    case PO_PIN_CHANGE: OnPinChange(index); return 0;
    case 8: PanelOpcode8(index, value, pointer); return 0;
    case 9: PanelOpcode9(index, value, pointer); return 0;
    case 10: PanelOpcode10(index, value, pointer); return 0;
    case 11: PanelOpcode11(index, value, pointer); return 0;
    case 12: PanelOpcode12(index, value, pointer); return 0;
    default: return 0;
  }
}

int32_t SEGUI_base::OpcodeEntryFn(void* record, int32_t opcode, int32_t index, int32_t value, void* pointer,
                                  float opt) {
  PanelHostRecord* r = static_cast<PanelHostRecord*>(record);
  SEGUI_base* gui = static_cast<SEGUI_base*>(r->object);
  if (opcode == PO_SHUTDOWN) {
    // Shutdown runs while the derived object is still whole; called from the base destructor it
    // would not reach an override. The record is part of the object, so it dies with the delete as
    // well.
    gui->Shutdown();
    delete gui;
    return 0;
  }
  return gui->HandleOpcode(opcode, index, value, pointer, opt);
}

int32_t SEGUI_base::PanelHostRequest(int32_t request, int32_t index, int32_t value, void* pointer, float opt) {
  // Without a callback the answer is 0 and whatever pointer refers to stays untouched.
  if (master_ == nullptr) return 0;
  return master_(&record_, request, index, value, pointer, opt);
}

PanelPinHandle& SEGUI_base::PanelPinAt(int32_t index) {
  g_panel_pin.Set(this, index);
  return g_panel_pin;
}
