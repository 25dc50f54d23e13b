// The script manager module ("ScriptManager"): 32 positional sound emitters
// registered with the sound engine, and 384 timed fades that make game
// objects disappear or reappear smoothly. A fade moves the object's fade
// value (0 visible, 1 faded) along the time left; reversing a fade half-way
// continues from the value reached instead of jumping. A fade out ends with
// the object's models hidden; a fade in ends with them shown again unless a
// fade mode other than 0 holds them.
//
// Clocks are ticks of 1/3000 s from the update's time record. A destroyed
// object's reference unbinds, which frees its entry. A full table refuses a
// new fade. Main thread only.
#ifndef ZANVIL_GAMEPLAY_SCRIPT_MANAGER_SCRIPT_MANAGER_H_
#define ZANVIL_GAMEPLAY_SCRIPT_MANAGER_SCRIPT_MANAGER_H_

#include <cstdint>

#include "datamodel/reference/object_reference.h"
#include "framework/module/module.h"

namespace gob {
class GameObject;
}

class ScriptManager : public Module {
 public:
  static constexpr int kEmitters = 32;
  static constexpr int kFades = 384;
  static constexpr int32_t kTicksPerSecond = 3000;

  struct Emitter {
    uint32_t soundObject = 0;
    float position[4] = {};
    uint32_t active = 0;
  };
  struct Fade {
    datamodel::ObjectReference object;
    int32_t start = 0;
    int32_t mode = 0;
    float duration = 0.0f;
    uint8_t fadeOut = 0;
  };

  static ScriptManager& Get();
  ~ScriptManager() override;

  const char* GetName() const override { return "ScriptManager"; }
  ModuleResult Start() override;
  ModuleResult Stop() override;
  ModuleResult Update(const int32_t* time) override;

  // True when an entry took the fade; `fadeOut` 1 hides, 0 shows.
  bool StartFade(gob::GameObject* object, float seconds, uint8_t fadeOut);

  // The Game's fade-mode word; while it is not 0 a finished fade in leaves
  // the models hidden. Null reads 0.
  void SetFadeModeSource(int32_t (*source)()) { fadeModeSource_ = source; }

  Emitter& GetEmitter(int i) { return mEmitters[i]; }
  int32_t Clock() const { return mClock; }
  // Entries holding an object.
  int ActiveFades() const;
  uint32_t mLoadingLevel = 0;

 private:
  ScriptManager() = default;
  int32_t mClock = 0;
  Emitter mEmitters[kEmitters];
  Fade mFades[kFades];
  int32_t (*fadeModeSource_)() = nullptr;
};

#endif  // ZANVIL_GAMEPLAY_SCRIPT_MANAGER_SCRIPT_MANAGER_H_
