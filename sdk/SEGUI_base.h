// SEGUI_base: the panel side of a module as the host sees it.
#pragma once

#include <string>

#include "se_types.h"

class SEGUI_base;

// One handle per library, refilled by each PanelPinAt call: it names one pin of one panel.
class PanelPinHandle {
 public:
  void Set(SEGUI_base* gui, int32_t index) {
    gui_ = gui;
    index_ = index;
  }
  int32_t Index() const { return index_; }
  // Copies the pin's text into buffer (always terminated); answers the full text length.
  int32_t GetPinText(char* buffer, int32_t capacity) const;
  std::string GetPinText() const;
  void SetPinText(const char* text) const;
  int32_t GetPinInt() const;
  float GetPinFloat() const;
  void SetPinInt(int32_t value) const;
  void SetPinFloat(float value) const;

 private:
  SEGUI_base* gui_ = nullptr;
  int32_t index_ = -1;
};

class SEGUI_base {
 public:
  SEGUI_base(seaudioMasterProc master, int32_t hostHandle);
  SEGUI_base(const SEGUI_base&) = delete;
  SEGUI_base& operator=(const SEGUI_base&) = delete;

  // ---- Virtual operations, in the host's slot order ----
  virtual ~SEGUI_base();
  virtual int32_t HandleOpcode(int32_t opcode, int32_t index, int32_t value, void* pointer, float opt);
  virtual void Startup(bool indexFlag);
  virtual void Shutdown();
  virtual void DrawPanel(int32_t deviceContext, PanelArea* area);
  virtual void MouseDown(int32_t keyFlags, PanelPoint* point);
  virtual void MouseUp(int32_t keyFlags, PanelPoint* point);
  virtual void MouseMove(int32_t keyFlags, PanelPoint* point);
  virtual void PanelOpcode8(int32_t index, int32_t value, void* pointer);
  virtual void PanelOpcode9(int32_t index, int32_t value, void* pointer);
  virtual void PanelOpcode10(int32_t index, int32_t value, void* pointer);
  virtual void PanelOpcode11(int32_t index, int32_t value, void* pointer);
  virtual void PanelOpcode12(int32_t index, int32_t value, void* pointer);
  virtual void OnModuleMessage(int32_t value, int32_t index, void* pointer);
  virtual void OnPinChange(int32_t index);

  // ---- Services for panels ----
  PanelHostRecord* Record() { return &record_; }
  bool HasCallback() const { return master_ != nullptr; }
  // Requires a callback: a panel without one answers 0 and sends nothing.
  int32_t PanelHostRequest(int32_t request, int32_t index = 0, int32_t value = 0, void* pointer = nullptr,
                           float opt = 0.0f);
  PanelPinHandle& PanelPinAt(int32_t index);
  void SendToModule(int32_t value, int32_t index, void* pointer) {
    PanelHostRequest(PR_TO_MODULE, index, value, pointer);
  }

 private:
  static int32_t OpcodeEntryFn(void* record, int32_t opcode, int32_t index, int32_t value, void* pointer, float opt);

  PanelHostRecord record_;
  seaudioMasterProc master_;
};
