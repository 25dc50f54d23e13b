// Test support of level storage: a host that keeps the level's look in
// memory, object listings for before/after comparisons and a filled look.
#ifndef ZANVIL_GAMEPLAY_LEVELSTORE_LEVEL_STORAGE_TESTUTIL_H_
#define ZANVIL_GAMEPLAY_LEVELSTORE_LEVEL_STORAGE_TESTUTIL_H_

#include <string>
#include <vector>

#include "framework/math/vector_maths.h"
#include "gameplay/levelstore/level_storage.h"
#include "objects/gob/game_objects.h"

struct TestLevelHost : LevelStorageHost {
  uint32_t LevelNameHash() override { return level; }
  uint32_t PuzzleNameHash() override { return puzzle; }
  int32_t GameMode() override { return mode; }
  bool KnowsDescriptor(uint32_t, uint32_t hash) override { return hash != 0; }
  uint32_t TutorialFlags() override { return tutorials; }
  void SetTutorialFlags(uint32_t bits) override { tutorials = bits; }
  bool RequestScreenCapture(ScreenRowSink* sink) override;
  // Feeds the screen to `sink` (size first, then the rows bottom up).
  void DeliverCapture(ScreenRowSink* sink) const;
  void ClearReplayKit() override { replay_kit.clear(); }
  void AddToReplayKit(uint32_t entry_hash) override { replay_kit.push_back(entry_hash); }
  void UseReplayKitAsSolution() override { replay_kit_is_solution = true; }
  void StopPlayForced() override { ++forced_stops; }

  uint32_t level = 0;
  uint32_t puzzle = 0;
  int32_t mode = 0;
  uint32_t tutorials = 0;
  std::vector<uint32_t> replay_kit;
  bool replay_kit_is_solution = false;
  int32_t forced_stops = 0;
  // The screen a capture reads: width x height pixels of `bits` bits.
  int32_t screen_width = 0, screen_height = 0, screen_bits = 32;
  std::vector<uint8_t> screen;
  // The capture comes later, as a frame's does: the sink waits here.
  bool defer_capture = false;
  ScreenRowSink* deferred = nullptr;
};

// One live object: roots by identifier, each followed by its parts.
struct ObjectPose {
  uint32_t id;  // 0 for a part (parts get fresh identifiers when rebuilt)
  uint32_t entry;
  uint32_t flags;
  cMatrix matrix;
  std::string name;
};
std::vector<ObjectPose> PlacedObjects();
void SetRotationAboutZ(gob::GameObject* object, float angle, float scale);
// Stamps, sticky tags (one of scale 0), acetates (one beyond the range) and
// a 64 x 64 back plane with a gradient picture.
void FillLook(TestLevelHost* host, uint32_t owner);
// `restored` holds what `saved` did, up to the stored ranges and steps.
void ExpectSameLook(const TestLevelHost& saved, const TestLevelHost& restored);

#endif  // ZANVIL_GAMEPLAY_LEVELSTORE_LEVEL_STORAGE_TESTUTIL_H_
