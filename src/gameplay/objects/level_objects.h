// The level object manager: applies a level's `Layout` data object to the
// game world (its placed objects, camera bounds, music, ambience and theme),
// unloads it again, starts and unloads one of its puzzles, and spawns or
// respawns single placed objects. It keeps the current level: the layout,
// the puzzle and the puzzle's solution kit (`gCurrentLayout`,
// `gCurrentPuzzle`, `gCurrentSolutionKit`), whose arrays and texts resolve
// against `CurrentBlock()`. Also whether a video player object exists
// (music stays unmuted while one does).
//
// The layout is the first `Layout` data object of the active resources; its
// placed objects name dictionary entries that must already be bound. A
// placed object whose entry is missing, or that the pool has no room for,
// is skipped with a report on the stream channel; the rest still loads. A
// malformed record (a placed object of the layout or of one of its puzzles
// without an instance or definition name) refuses the whole layout, or the
// whole puzzle, before anything of it is created, with a report on the alert
// channel. Music, themes and the ambience's sound ids go through the
// installed `LayoutLinks`; without one the layout is silent and keeps the
// look it has.
//
// Threading: main thread only.
#ifndef ZANVIL_GAMEPLAY_OBJECTS_LEVEL_OBJECTS_H_
#define ZANVIL_GAMEPLAY_OBJECTS_LEVEL_OBJECTS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "datamodel/core/data_types.h"
#include "datamodel/schema_objects/schema_objects.h"
#include "framework/module/module.h"
#include "objects/gob/game_objects.h"

// Object roles given to placed objects.
enum ObjectRole : int32_t {
  kRoleNone = 0,
  kRolePickup = 1,
  kRoleKeyObject = 2,
  kRolePuzzleLoader = 3,
  kRoleLevelLoader = 4,
  kRoleScreenLoader = 5,
};


struct CameraBounds {
  float xMin = 0, xMax = 0, yMin = 0, yMax = 0;
};

// What a layout asks of the owners of music, sound and the level's look.
// Every answer defaults to doing nothing (no music, audio disabled, the look
// unchanged).
class LayoutLinks {
 public:
  virtual ~LayoutLinks() = default;
  // Starts the layout's "DobMusicSequence" data object.
  virtual void PlayMusicSequence(const datamodel::DataObject& sequence) { (void)sequence; }
  virtual void StopMusic() {}
  // Makes a "DobEnvironmentalTheme" data object's theme value current.
  virtual void SetEnvironmentalTheme(const datamodel::DataObject& theme) { (void)theme; }
  virtual void RestoreDefaultTheme() {}
  // Whether game code may post sound events now.
  virtual bool IsAudioEnabled() { return false; }
  // The sound engine's id of an event name.
  virtual uint32_t SoundEventId(const char* name) {
    (void)name;
    return 0;
  }
  // The sound-engine game object that global events are posted on.
  virtual uint64_t GlobalSoundObject() { return 0; }
};

// Room for the current theme name; longer names are cut, their hash is kept
// whole.
constexpr size_t kThemeNameCapacity = 64;

class ObjectLevelManager : public Module {
 public:
  ObjectLevelManager();
  ~ObjectLevelManager() override;
  static ObjectLevelManager* sInstance;

  const char* GetName() const override { return "ObjectLevelManager"; }
  ModuleResult Start() override;

  // Unloads the current layout, then applies the first `Layout` data
  // object; true when one was applied (false without one, or when it is
  // malformed: then no layout is current).
  bool ApplyLayout();
  // Unloads the puzzle, destroys the objects of the layout's placed objects
  // (found by identifier, so a player object carrying one goes too, and any
  // object still marked as the layout's), stops its music and ambience and
  // restores the default theme. Nothing without a current layout.
  void UnloadLayout();

  // Unloads the current puzzle, then makes the current layout's puzzle of
  // that name current and spawns its placed objects; true when a puzzle is
  // current afterwards.
  bool StartPuzzle(const char* name);
  // Clears the kit, destroys the puzzle's placed objects (by identifier) and
  // clears the puzzle. Nothing without a current puzzle.
  void UnloadPuzzle();
  // The current layout's first puzzle whose name hash equals the name's
  // (names compare without case); null when absent or without a layout.
  const datamodel::Puzzle* FindPuzzle(const char* name) const;
  // Its index among the layout's puzzles, -1 when absent or without a layout.
  int32_t FindPuzzleIndex(const char* name) const;
  // Destroys every live root object placed by the player; objects A, goal
  // and key objects of a player puzzle survive unless `includeGoalObjects`.
  void DestroyTransientObjects(bool includeGoalObjects = false);

  // `block` resolves the instance's texts (the block of the resource that
  // holds it). Null when the object could not be created.
  gob::GameObject* SpawnInstance(const datamodel::GameObjectInstance& instance,
                                 const datamodel::StoredBlock& block);
  // Destroys the live object with the instance's identifier and spawns the
  // instance again; nothing when no such object lives.
  gob::GameObject* RespawnInstance(const datamodel::GameObjectInstance& instance,
                                   const datamodel::StoredBlock& block);
  void SetCameraBounds(const datamodel::Layout& layout);
  const CameraBounds& GetCameraBounds() const { return mCameraBounds; }

  // Called with each loader object (kind 2) a layout spawns; null for none.
  using LoaderHook = void (*)(gob::GameObject* object);
  void SetLoaderHook(LoaderHook hook) { mLoaderHook = hook; }

  // Music, sound and theme links; null restores the do-nothing default.
  void SetLinks(LayoutLinks* links);

  const datamodel::Layout* CurrentLayout() const { return mLayout; }
  const datamodel::Puzzle* CurrentPuzzle() const { return mPuzzle; }
  const datamodel::SolutionKit* CurrentSolutionKit() const { return mSolutionKit; }
  // The block the current kit resolves against: the layout's, or the replay
  // kit's own while that is the kit.
  const datamodel::StoredBlock* CurrentKitBlock() const;
  // The replay kit: the dictionary entries (by name) of a stored puzzle's
  // objects that a replay left for the player to place. Made the current
  // solution kit, it stays so until the puzzle or the layout goes; an empty
  // one makes no kit.
  void ClearReplayKit();
  void AddToReplayKit(const char* entryName);
  void UseReplayKitAsSolution();
  // The block the current layout, puzzle and kit resolve against; null
  // without a layout.
  const datamodel::StoredBlock* CurrentBlock() const { return mLayoutBlock; }
  // The current layout's name ("" without one).
  const char* CurrentLayoutName() const;
  // The theme the last applied layout named: its name (cut to the capacity)
  // and the hash of the whole name (0 for none), which finds its data object.
  const char* CurrentThemeName() const { return mThemeName; }
  uint32_t CurrentThemeHash() const { return mThemeHash; }

 private:
  void PostAmbience(const datamodel::StoredString& event);
  // Forgets the replay kit, and the current kit with it when it is that one.
  void DropReplayKit();
  static constexpr uint32_t kReplayKitAt = 8;  // offset 0 stands for "none"
  LayoutLinks& Links();

  const datamodel::Layout* mLayout = nullptr;
  const datamodel::StoredBlock* mLayoutBlock = nullptr;
  const datamodel::Puzzle* mPuzzle = nullptr;
  const datamodel::SolutionKit* mSolutionKit = nullptr;
  std::vector<std::string> mReplayNames;
  std::vector<uint8_t> mReplayBytes;  // the kit record, its items and names
  datamodel::StoredBlock mReplayBlock;
  LayoutLinks* mLinks = nullptr;
  char mThemeName[kThemeNameCapacity] = {};
  uint32_t mThemeHash = 0;
  CameraBounds mCameraBounds;
  LoaderHook mLoaderHook = nullptr;
  uint32_t mState[4] = {};
};

// The current level: layout, puzzle and solution kit (null without one).
// The kit is the puzzle's first, and stays null when that kit lists no
// objects or its first object names nothing.
extern const datamodel::Layout* gCurrentLayout;
extern const datamodel::Puzzle* gCurrentPuzzle;
extern const datamodel::SolutionKit* gCurrentSolutionKit;

// The type clients of placed objects and layouts: binding does nothing; a
// change respawns the placed object or copies the layout's camera bounds.
// Built by the game's static construction, after the level object manager.
void ConstructLevelTypeClients();
void DestroyLevelTypeClients();

class DobVideoPlayer {
 public:
  DobVideoPlayer();
  ~DobVideoPlayer();
  // True while any video player object lives.
  static bool Exists();
};

#endif  // ZANVIL_GAMEPLAY_OBJECTS_LEVEL_OBJECTS_H_
