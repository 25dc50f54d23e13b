// The AI plug-in (slot 0): objects that move by themselves. Walkers and
// hoppers look around them on the spatial grid, hunt the nearest prey or
// flee the nearest predator, and push their own body (and, by reaction, the
// body they stand on); motorised objects drive the motors of their wheel
// joints towards the ground speed of their descriptor, with engine braking,
// traction control and an on/off duty cycle.
//
// Targets and threats are held by reference, so a destroyed one simply goes.
// While the player builds, targets are still taken but nothing moves.
// Positions are world-matrix positions, distances 3D; the play clock comes
// from the installed source (the physics plug-in's clock by default). Main
// thread only.
#ifndef ZANVIL_OBJECTS_AI_AI_PLUGIN_H_
#define ZANVIL_OBJECTS_AI_AI_PLUGIN_H_

#include <cstdint>

#include "datamodel/reference/object_reference.h"
#include "objects/gob/game_objects.h"

namespace gob {

enum AiBehaviour : int32_t { kAiNone = 0, kAiWalk = 1, kAiHop = 2, kAiMotor = 3 };

class AIComponent : public GameObjectComponent {
 public:
  ~AIComponent() override;
  void Setup(const GameObjectDescriptor* part) override;
  void Shutdown() override {}
  // Forgets threat, target and hops and takes the motor speed again.
  void Reset();

  datamodel::ObjectReference threat;
  datamodel::ObjectReference target;
  int32_t hopCounter = 0;
  float motorSpeed = 0.0f;
  const datamodel::PluginAIDescriptor* descriptor = nullptr;
};

class PluginAI : public GameObjectPlugin {
 public:
  static constexpr int32_t kHopWait = 10;

  static PluginAI& Get();
  void Update(ComponentIterator& components) override;
  GameObjectComponent* ConstructComponent(void* block) override;
  uint32_t ComponentSize() const override { return sizeof(AIComponent); }

  // The play time in seconds; null restores the physics plug-in's clock.
  void SetPlayClock(float (*clock)()) { playClock_ = clock; }
  float PlayTime() const;

 private:
  void Run(AIComponent& c, bool editMode);
  float (*playClock_)() = nullptr;
};

AIComponent* GetAIComponent(GameObject* object);

}  // namespace gob

#endif  // ZANVIL_OBJECTS_AI_AI_PLUGIN_H_
