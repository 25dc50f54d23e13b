// Gameplay objects the framework's start-up and services look at: the level
// object manager module (a static object of the game) and whether a video
// player object exists (music stays unmuted while one does). Main thread
// only.
#pragma once

#include "framework/module/module.h"

class ObjectLevelManager : public Module {
 public:
  const char* GetName() const override { return "ObjectLevelManager"; }
};

class DobVideoPlayer {
 public:
  DobVideoPlayer();
  ~DobVideoPlayer();
  // True while any video player object lives.
  static bool Exists();
};
