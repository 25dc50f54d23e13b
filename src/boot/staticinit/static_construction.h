// What exists before the entry runs, built by one ordered start routine
// rather than by the link order of static initialisers: the input layer's
// pointer module and the shape allocator's published address, the modules
// and objects that take their starting state before the entry (the movie
// module with its unstarted job manager, the movie audio lock, the paint
// manager's module, tables and descriptor type clients, the online module
// with its core-less heap, the sound engine's file hook, bank handler record
// and audio module, the interface-kit manager with its resource tables, the
// level object manager, the memory view module), and last the memory map
// with its manager, whose pre-initialisation hook and post-heap hook the
// renderer's start-up calls. Every module is in the module registry when
// the routine returns; nothing else registers or starts itself.
//
// Also the memory view module and the read access to the streaming system's
// current-delivery value. Main thread only, before WinMain.
#ifndef ZANVIL_BOOT_STATICINIT_STATIC_CONSTRUCTION_H_
#define ZANVIL_BOOT_STATICINIT_STATIC_CONSTRUCTION_H_

#include <cstdint>

#include "framework/module/module.h"

void RunStaticConstruction();
// Destroys what RunStaticConstruction built, in reverse order (tests; the
// game ends its process without it).
void EndStaticConstruction();
bool IsStaticConstructionDone();

// The debug memory view: a module that keeps a render object on the debug
// layer "FEDEBUG" and draws nothing.
class MemVisManager : public Module {
 public:
  MemVisManager();
  ~MemVisManager() override;
  static MemVisManager* sInstance;
  const char* GetName() const override { return "MemVisManager"; }
  ModuleResult Start() override;
  ModuleResult Update(const int32_t* time) override;
  ModuleResult RenderView(RFW::View* view, const int32_t* time) override;
  void ReleaseRenderObject();
  uint16_t RenderObject() const { return mRenderObject; }

 private:
  uint16_t mRenderObject = 0;
  uint8_t mFlags[2] = {};
};

// The value the streaming system publishes while it delivers or removes a
// block of streamed data (its slot number; 0 when it publishes none).
uint32_t GetStreamPublishedValue();

#endif  // ZANVIL_BOOT_STATICINIT_STATIC_CONSTRUCTION_H_
