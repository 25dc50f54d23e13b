/*
 * Keeps the current motion and the one it blends from, and passes starts and time steps to
 * listeners chained through their own next pointers, newest first, so a listener can serve one
 * player at a time.
 */
#include "objects/animation/anim_player.h"

namespace gob {

void AnimPlayer::Reset() {
  channels[0] = Channel();
  channels[1] = Channel();
}

void AnimPlayer::AddListener(AnimPlayerListener* listener) {
  listener->next = listeners;
  listeners = listener;
  listener->Bind(this);
}

void AnimPlayer::UnbindListeners() {
  while (AnimPlayerListener* l = listeners) {
    // Unlinked before Unbind, so the listener may link itself elsewhere during the call.
    listeners = l->next;
    l->next = nullptr;
    l->Unbind();
  }
}

void AnimPlayer::SetMotion(const AnimMotion* motion, float time, bool blend) {
  channels[1] = blend ? channels[0] : Channel();
  channels[0] = Channel{motion, motion != nullptr ? motion->bank : 0, time};
  for (AnimPlayerListener* l = listeners; l != nullptr; l = l->next) {
    if (motion != nullptr) l->MotionStarted(motion->key);
  }
}

void AnimPlayer::Advance(float time) {
  const Channel& c = channels[0];
  if (c.motion == nullptr) return;
  for (AnimPlayerListener* l = listeners; l != nullptr; l = l->next) {
    l->TimeAdvanced(key, c.motion->key, time - c.start);
  }
}

}  // namespace gob
