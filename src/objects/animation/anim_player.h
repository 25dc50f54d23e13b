// The two-channel animation player as the object plug-ins see it until the
// render framework's own lands: the motion playing on each channel, and the
// listeners told when a motion starts and when its time moves on (the
// animation events of animation_events.h listen here).
//
// A motion is known by its key (the name hash) and its bank. Times are
// seconds; a motion's time is counted from its start. Main thread only.
#ifndef ZANVIL_OBJECTS_ANIMATION_ANIM_PLAYER_H_
#define ZANVIL_OBJECTS_ANIMATION_ANIM_PLAYER_H_

#include <cstdint>

namespace gob {

class GameObject;
struct AnimPlayer;

struct AnimMotion {
  uint32_t key = 0;
  uint32_t bank = 0;
  float frameCount = 0.0f;
  float rate = 1.0f;  // frames are played at rate x 59.94 a second

  // One cycle in seconds.
  float Duration() const { return rate > 0.0f ? frameCount / (rate * 59.94f) : 0.0f; }
};

class AnimPlayerListener {
 public:
  virtual ~AnimPlayerListener() = default;
  virtual void Bind(AnimPlayer* player) = 0;
  virtual void Unbind() = 0;
  virtual void Update(GameObject* object) = 0;
  virtual void MotionStarted(uint32_t motionKey) = 0;
  // The motion of `motionKey` on the player `playerKey` reached time `t`.
  virtual void TimeAdvanced(uint32_t playerKey, uint32_t motionKey, float t) = 0;

  AnimPlayerListener* next = nullptr;
};

struct AnimPlayer {
  struct Channel {
    const AnimMotion* motion = nullptr;
    uint32_t bank = 0;
    float start = 0.0f;
  };
  Channel channels[2];
  AnimPlayerListener* listeners = nullptr;
  uint32_t key = 0;  // told to listeners with every time step

  void Reset();
  // Links at the head and binds the listener to this player.
  void AddListener(AnimPlayerListener* listener);
  // Tells every listener it is unbound and forgets them.
  void UnbindListeners();
  // Channel 0 takes the motion (channel 1 the one it blends from); the
  // listeners hear of the start.
  void SetMotion(const AnimMotion* motion, float time, bool blend);
  // The playing motion's time: `time` - its start.
  void Advance(float time);
};

}  // namespace gob

#endif  // ZANVIL_OBJECTS_ANIMATION_ANIM_PLAYER_H_
