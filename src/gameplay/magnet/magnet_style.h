// The magnet mode: the creation mode in which the player decorates the
// scenery in front of and behind the building plane with props (magnets,
// architectural props) that stick to its surfaces. The player picks an entry
// in the coverflow, sees it as a preview that slides over the scenery under
// a smoothed cursor (red where it may not stand), turns and scales it, and
// places it with accept; a placed prop can be picked up with back and moved,
// and deleted with the delete action. While a prop is moved a ghost copy
// shows where it would go (red where it may not stand) and the prop itself
// is hidden; a click on a prop opens its context menu (Scale, Delete,
// Rotate) at the grab point, whose Scale and Rotate follow the pointer.
// The pointer's motion with the adjust action held turns (across) and
// scales (up and down). A picked-up creature plays its placement again.
//
// Props are game objects of kind 1: placed ones carry flag 2, previews flag
// 2 | 0x20. A prop's attached-to id names the scenery object it stands on;
// deleting scenery deletes the props on it first. Instance names "Prop_%d"
// count from 0 for the whole run, previews included. While the mode is
// current the budget bar holds its memory categories and "PropCount" (each
// placed prop weighs 1, 2 with an animated model, 6 with a creature's); a
// full budget refuses a new preview.
//
// What the mode needs of the camera, HUD, sound and coverflow comes through
// `MagnetLinks`, whose defaults do nothing (no camera: nothing is hit).
// Positions are world units; angles radians. Main thread only; one mode
// object. Bad input: an entry index outside the dictionary wraps; entries
// that are not placeable magnets are skipped.
#ifndef ZANVIL_GAMEPLAY_MAGNET_MAGNET_STYLE_H_
#define ZANVIL_GAMEPLAY_MAGNET_MAGNET_STYLE_H_

#include <cstdint>
#include <string>

#include "datamodel/reference/object_reference.h"
#include "gameplay/game/game.h"
#include "objects/gob/game_objects.h"

class MagnetLinks {
 public:
  virtual ~MagnetLinks() = default;
  // The pointer's place on the building plane (z 0).
  virtual void PointerOnPlane(float* x, float* y) {
    *x = 0;
    *y = 0;
  }
  // Where the camera is; false without one.
  virtual bool CameraPosition(cVector* position) {
    (void)position;
    return false;
  }
  // The last drawn frame's view-projection (row vectors: a point in front
  // of the camera has a positive clip w); false before any frame.
  virtual bool ViewProjection(cMatrix* out) {
    (void)out;
    return false;
  }
  virtual void PlayAudioEvent(int32_t event) { (void)event; }
  virtual void PlaySoundByName(const char* name) { (void)name; }
  // What a root object's effects add to the budget, as the object placement
  // mode counts it (0 to 2).
  virtual int32_t EffectLoad(gob::GameObject* root) {
    (void)root;
    return 0;
  }
  virtual bool IsUnlocked(const gob::GameObjectDictionaryEntry* entry) {
    (void)entry;
    return true;
  }
  virtual bool PassesHudFilter(const gob::GameObjectDictionaryEntry* entry) {
    (void)entry;
    return true;
  }
  virtual void ShowCoverflow(bool show) { (void)show; }
  virtual void SetLevelChanged() {}
  // The level "Home" allows fuller memory budgets.
  virtual bool IsHomeLevel() { return false; }
  // Stickers and sprite stamps of a deleted scenery prop.
  virtual void RemovePaintOf(gob::GameObject* object) { (void)object; }
  // Whether the object standing at `candidate` would cover a sticky tag.
  virtual bool MeetsStickyTag(gob::GameObject* object, const cMatrix& candidate) {
    (void)object;
    (void)candidate;
    return false;
  }
  // A prop was placed on `surface` (null when it stands on nothing).
  virtual void PropPlaced(gob::GameObject* prop, gob::GameObject* surface) {
    (void)prop;
    (void)surface;
  }
  // The pointer on the 800 x 450 interface stage (y down): its motion
  // turns and scales what the player holds.
  virtual void PointerOnScreen(float* x, float* y) {
    *x = 0;
    *y = 0;
  }
  // A world point on the 800 x 450 stage; false without a view.
  virtual bool WorldToScreen(const cVector& point, float* x, float* y) {
    (void)point;
    (void)x;
    (void)y;
    return false;
  }
  // The context menu: whether the radial menu is up (on any page) and on its
  // context page, asking for it, handing it the items, fading it.
  virtual bool RadialMenuOpen() { return false; }
  virtual bool ContextPageOpen() { return false; }
  virtual void RequestContextMenu() {}
  struct ContextItem {
    const char* identifier;
    const char* label;
    const char* direction;
    const char* textKey;
    bool enabled;
  };
  virtual bool SendContextMenu(const ContextItem* items, int32_t count) {
    (void)items;
    (void)count;
    return false;
  }
  virtual void RadialMenuFade(bool in) { (void)in; }
  // The first pad's horizontal push (-1 to 1).
  virtual float PadStickX() { return 0; }
  // A creature picked up plays its placement again (its state machine
  // restarts); nothing for a prop without one.
  virtual void RestartCreature(gob::GameObject* prop) { (void)prop; }
};

class MagnetStyle : public ToolStyle {
 public:
  // The entry sets of the radial menu.
  static constexpr int32_t kSetMagnets = 2;
  static constexpr int32_t kSetArchitectural = 4;
  static constexpr int32_t kSetCreatures = 8;
  static constexpr uint32_t kFlagPlaced = 2;
  static constexpr uint32_t kFlagMoving = 0x20;
  static constexpr float kCursorSmoothing = 0.3f;
  static constexpr float kRayLength = 10000.0f;
  static constexpr float kPreviewHeight = 1000000.0f;

  static MagnetStyle& Get();
  MagnetStyle();

  void SetLinks(MagnetLinks* links);
  MagnetLinks& Links() { return *mLinks; }

  Kind GetKind() const override { return Kind::kMagnet; }
  ActivityMode GetActivityMode() const override { return ActivityMode::Magnet; }
  bool PlacesCreatures() const override { return (mSet & kSetCreatures) != 0; }
  const char* GetShortName() const override { return "test"; }
  const char* GetStyleName() const override { return "MagnetStyle"; }
  const char* GetTitleKey() const override;
  const char* GetBodyKey() const override;
  void OnGameStart() override;
  void Enter() override;
  void Leave() override;
  void Update(GameActionSet& actions) override;
  void SelectByIndex(int32_t index) override;
  void FillThumbnails() override;
  bool SupportsFiltering() const override { return (mSet & kSetCreatures) == 0; }
  // Counts the placed props into the budget's "PropCount" (limit 100).
  void OnWorldReset() override;
  static constexpr int32_t kPropBudget = 100;
  // The moved prop's menu: Scale, Delete, Rotate.
  bool OpenContextMenu() override;
  // The grab point on the screen while a prop is moved.
  bool GetContextMenuAnchor(float* x, float* y) override;
  int32_t OnContextAction(int32_t code) override;
  void OnContextMenuClosed() override;
  void OnRadialMenuOpening() override;

  void SetEntrySet(int32_t set) { mSet = set; }
  int32_t EntrySet() const { return mSet; }
  void SelectEntry(int32_t index);
  int32_t EntryIndex() const { return mEntryIndex; }
  const gob::GameObjectDictionaryEntry* CurrentEntry() const;
  // Whether an entry may be offered by this mode at all (placeable magnet).
  static bool IsMagnetEntry(const gob::GameObjectDictionaryEntry* entry);
  static bool IsSurfaceObject(const gob::GameObject* object);

  void CreatePreview();
  void ClearPreview();
  // The intro tutorial's hint: while set, no preview outlives its update,
  // so the player moves the props already placed instead of placing more.
  void SetPlacingLock(bool on) { mPlacingLock = on ? 1 : 0; }
  bool PlacingLock() const { return mPlacingLock != 0; }
  gob::GameObject* Preview() const { return Obj(mPreview); }
  gob::GameObject* Moved() const { return Obj(mMoved); }
  gob::GameObject* Hovered() const { return Obj(mHovered); }
  // The copy that shows where a moved prop would go (red where it may not).
  gob::GameObject* Ghost() const { return Obj(mGhost); }
  gob::GameObject* ContextTarget() const { return Obj(mContextTarget); }
  bool HeldByContextMenu() const { return mHeldByContext != 0; }
  // 0 none, 1 the context menu's Rotate, 2 its Scale.
  int32_t ContextTurn() const { return mContextTurn; }
  bool Placeable() const { return mPlaceable != 0; }
  float Angle() const { return mAngle; }
  float Scale() const { return mScale; }
  void SetAngleAndScale(float angle, float scale);
  const std::string& ToolText() const { return mToolText; }

  // Casts the ray from the camera through the plane point (x, y) at the
  // scenery and builds `object`'s matrix on the last surface object hit.
  // Without a hit the object floats where the ray meets its own depth.
  // Answers whether it may stand there; `surface` gets the object hit.
  bool SnapToSurface(gob::GameObject* object, float x, float y, cMatrix* out, gob::GameObject** surface);
  // The same tests for an object held where it is.
  bool SnapInPlace(gob::GameObject* object, cMatrix* out);
  // The placed prop the pointer at the plane point (x, y) shows, or null:
  // the nearest object its ray meets on a mesh when that is a prop; else
  // the nearest prop whose picking box the ray meets (open shapes, thin
  // parts); else, with no preview, the prop nearest the pointer on the
  // screen within a fifth of its height (tiny or far props).
  gob::GameObject* PickProp(float x, float y);
  // Whether a creature at `m` stands with its front and its back on one
  // surface; other objects always do. A creature without both picking
  // meshes never does.
  bool TestFooting(gob::GameObject* object, const cMatrix& m);

  void BeginMove(gob::GameObject* prop);
  void EndMove();
  void DeleteProp(gob::GameObject* prop);
  void DeleteAllProps();
  // Props placed since the game started.
  int32_t PlacedCount() const { return mPlacedCount; }
  // The next "Prop_%d" number.
  static int32_t NextPropNumber();

 private:
  static gob::GameObject* Obj(const datamodel::ObjectReference& r) {
    return static_cast<gob::GameObject*>(r.object);
  }
  bool RayThrough(float x, float y, cVector* origin, cVector* delta);
  bool TestsPass(gob::GameObject* object, const cMatrix& m);
  void TurnAndScale(GameActionSet& actions);
  // The pointer's motion on the stage since the previous update, as a
  // signed power: the feel of turning and scaling by pointer.
  void PointerMotion(float* dx, float* dy) const;
  void DestroyGhost();
  // Snaps the held prop where it stands or at the cursor: when it fits, the
  // prop and the ghost take the matrix (the ghost tinted as hovered);
  // otherwise only the ghost moves, red.
  void MoveHeld(gob::GameObject* prop, bool atCursor);
  void UpdatePreview(GameActionSet& actions);
  void UpdatePreviewSteps(GameActionSet& actions);
  void Place(gob::GameObject* preview, gob::GameObject* surface, GameActionSet& actions);
  void UpdateMove(GameActionSet& actions);
  void UpdateHover();
  void UpdateToolText();
  void SetMatrix(gob::GameObject* object, const cMatrix& m, bool refresh);

  MagnetLinks mDefaultLinks;
  MagnetLinks* mLinks = &mDefaultLinks;
  int32_t mSet = kSetMagnets | kSetArchitectural;
  int32_t mEntryIndex = 0;
  int32_t mSavedEntryIndex = 0;
  float mAngle = 0;
  float mScale = 1.0f;
  float mCursorX = 0, mCursorY = 0;
  float mPrevX = 0, mPrevY = 0;
  float mMoveStartX = 0, mMoveStartY = 0;
  int32_t mMoveCounter = 0;
  uint8_t mPlaceable = 0;
  uint8_t mPreviewReady = 0;
  uint8_t mPlacingLock = 0;
  int32_t mPlacedCount = 0;
  int32_t mPropCategory = -1;
  datamodel::ObjectReference mPreview;
  datamodel::ObjectReference mMoved;
  datamodel::ObjectReference mHovered;
  datamodel::ObjectReference mGhost;
  datamodel::ObjectReference mContextTarget;
  cVector mGrab{};  // where the pointer's ray met the moved prop's depth
  float mScreenPrevX = 0, mScreenPrevY = 0;
  int32_t mHeldByContext = 0;
  int32_t mContextTurn = 0;
  uint8_t mContextOpen = 0, mContextWasOpen = 0;
  uint8_t mTurnByStick = 0, mStickDirection = 0;
  uint8_t mTurnEndArmed = 0;  // accept went down since the turn began
  std::string mToolText;
};

#endif  // ZANVIL_GAMEPLAY_MAGNET_MAGNET_STYLE_H_
