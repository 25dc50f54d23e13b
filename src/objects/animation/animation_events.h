// Timed events of animations: effects switched on and off and sounds posted
// at given times of a motion. Each animated object has a process that
// listens to its animation player: when a motion starts it takes one effect
// record per effect channel of the motion (switched off), when the motion's
// time moves on it fires the key frames that fall in the last thirtieth of a
// second, [t - 1/30, t), and every update it keeps the effects and its sound
// object on the object.
//
// A record carries the keys of the player and motion that made it, and only
// their own motion's key frames switch it. A motion's events are found
// through the installed finder (the motion-bank index of the level's
// resources); without one no motion has events. Records come from a fixed
// pool; a full pool leaves an effect out. Main thread only.
#ifndef ZANVIL_OBJECTS_ANIMATION_ANIMATION_EVENTS_H_
#define ZANVIL_OBJECTS_ANIMATION_ANIMATION_EVENTS_H_

#include <cstdint>

#include "datamodel/schema_content/content_records.h"
#include "objects/animation/anim_player.h"

namespace gob {

constexpr float kEventWindowSeconds = 0.033333f;

// The first entry of the motion's container in the motion-bank index, with
// the block that holds it; null when the motion has none.
using MotionEventsFinder = const datamodel::DobMotionBankEntry* (*)(uint32_t motionKey,
                                                                    const datamodel::StoredBlock** block);
void SetMotionEventsFinder(MotionEventsFinder finder);

class AnimationEventsProcess : public AnimPlayerListener {
 public:
  static constexpr int kRecordPool = 256;

  struct Record {
    uint32_t handle = 0;
    uint32_t playerKey = 0;
    uint32_t motionKey = 0;
    uint32_t effectKey = 0;
    uint8_t on = 0;
    Record* next = nullptr;
  };

  ~AnimationEventsProcess() override;
  void Bind(AnimPlayer* player) override;
  void Unbind() override;
  void Update(GameObject* object) override;
  void MotionStarted(uint32_t motionKey) override;
  void TimeAdvanced(uint32_t playerKey, uint32_t motionKey, float t) override;

  int RecordCount() const;
  const Record* Records() const { return records_; }
  uint32_t SoundObject() const { return soundObject_; }

 private:
  AnimPlayer* player_ = nullptr;
  uint32_t soundObject_ = 0;
  Record* records_ = nullptr;
};

}  // namespace gob

#endif  // ZANVIL_OBJECTS_ANIMATION_ANIMATION_EVENTS_H_
