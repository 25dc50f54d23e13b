// The paint manager's module, "cPainterManager". It is built before the
// entry so that it is in the module registry with the others; until the
// backdrop, strokes, stamps, tags and acetates are drawn here, every phase
// keeps the module default and the module does nothing. Main thread only.
#ifndef ZANVIL_PAINT_MANAGER_PAINTER_MANAGER_H_
#define ZANVIL_PAINT_MANAGER_PAINTER_MANAGER_H_

#include "framework/module/module.h"

class cPainterManager : public Module {
 public:
  cPainterManager();
  ~cPainterManager() override;
  static cPainterManager* sInstance;
  const char* GetName() const override { return "cPainterManager"; }
};

#endif  // ZANVIL_PAINT_MANAGER_PAINTER_MANAGER_H_
