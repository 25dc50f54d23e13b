// The object placement mode: the creation mode in which the player builds
// contraptions. The player picks an entry (a solution kit's, or one of the
// object catalogue), sees it as a preview at the pointer that shows whether
// it may go there (hover when it may, red when not), turns and mirrors it
// and places it within the level's object limit and the budget. Placed
// objects can be grabbed and dragged physically, turned, mirrored, hooked
// onto hook points and deleted; in free creation one can be marked object A
// (a goal object is then placed near it) and any as a key object.
//
// A placement is tested with a temporary copy of the object: its bodies must
// touch no other object and not the region blocking body built from the
// current puzzle's placement and anti-placement regions.
//
// Positions are building-plane units (z 0), angles radians, the pointer's
// screen side is not used. What the mode needs of the HUD, sound, pointer
// and menus comes through `PlacementLinks`, whose defaults do nothing (no
// pointer: the plane's origin); what it draws (hook points, the preview's
// strings) goes through the physics render services, and without them
// nothing is drawn. Main thread only; one mode object.
// Bad input: an entry index outside the list wraps; a missing entry leaves
// the mode without a preview; a cyclic chain of attached props is deleted
// once each.
#ifndef ZANVIL_GAMEPLAY_PLACEMENT_OBJECT_PLACEMENT_H_
#define ZANVIL_GAMEPLAY_PLACEMENT_OBJECT_PLACEMENT_H_

#include <cstdint>
#include <functional>
#include <string>

#include "datamodel/reference/object_reference.h"
#include "gameplay/game/game.h"
#include "objects/gob/game_objects.h"

class p2Body;
struct MovieSlot;

namespace datamodel {
struct Puzzle;
struct SolutionKit;
struct StoredBlock;
}  // namespace datamodel

// Why a place is refused: the object would overlap another, it would stand
// in an area of the puzzle closed to building, or scenery in front of the
// building plane stands in the pointer's way.
enum class PlacementRefusal { kOverlaps, kClosedArea, kBehindScenery };

// What the mode asks of the rest of the game.
class PlacementLinks {
 public:
  virtual ~PlacementLinks() = default;
  // How many render objects the shader core holds now (the materials the
  // level and its objects draw with); none without a renderer.
  virtual int32_t LiveRenderObjects() { return 0; }
  // The Game's pointer position on the building plane.
  virtual void PointerOnPlane(float* x, float* y) {
    *x = 0;
    *y = 0;
  }
  // A ray from the camera through the pointer; false without a camera.
  virtual bool PointerRay(cVector* origin, cVector* direction) {
    (void)origin;
    (void)direction;
    return false;
  }
  // A point of the world on the interface screen (ShaderCore's projection
  // through the Game's view); false without a view.
  virtual bool WorldToScreen(float x, float y, float z, float* screenX, float* screenY) {
    (void)x;
    (void)y;
    (void)z;
    (void)screenX;
    (void)screenY;
    return false;
  }
  // The object under the pointer that the physics plug-in offers.
  virtual gob::GameObject* HoverCandidate();
  virtual void PlayAudioEvent(int32_t event) { (void)event; }
  virtual void PlaySoundByName(const char* name) { (void)name; }
  virtual void SetSoundParameter(const char* name, float value) {
    (void)name;
    (void)value;
  }
  virtual MovieSlot* HudMovie() { return nullptr; }
  virtual bool IsUnlocked(const gob::GameObjectDictionaryEntry* entry) {
    (void)entry;
    return true;
  }
  virtual bool PassesHudFilter(const gob::GameObjectDictionaryEntry* entry) {
    (void)entry;
    return true;
  }
  // The Game's object limit of the current challenge (game modes 2-4).
  virtual int32_t ChallengeObjectLimit() { return 0; }
  // The radial menu is open on its context page.
  virtual bool ContextPageOpen() { return false; }
  // Asks the radial menu to open the context menu (it calls back
  // OpenContextMenu of the mode).
  virtual void RequestContextMenu() {}
  struct ContextItem {
    const char* identifier;
    const char* label;
    const char* direction;
    const char* textKey;
    bool enabled;
  };
  virtual void SendContextMenu(const ContextItem* items, int32_t count) {
    (void)items;
    (void)count;
  }
  virtual void RadialMenuFade(bool in) { (void)in; }
  virtual float PadStickX() { return 0; }
  virtual int32_t SparksTotal() { return 0; }
  virtual bool TutorialRunning() { return false; }
  // A one-button dialog 320 x 180; `confirmed` runs when it is closed.
  virtual void ShowDialog(const char* bodyKey, std::function<void()> confirmed) {
    (void)bodyKey;
    (void)confirmed;
  }
  virtual void SpawnBurstEffect(float x, float y) {
    (void)x;
    (void)y;
  }
  virtual void ShowCoverflow(bool show) { (void)show; }
  // The particles a loaded effect definition keeps alive at its usual rate
  // (the effects runtime's emission load); 0 when it is not loaded.
  virtual float EffectEmissionLoad(const char* oefName) { return (void)oefName, 0.0f; }
  // Stickers and sprite stamps of a deleted world object.
  virtual void RemovePaintOf(gob::GameObject* object) { (void)object; }
  virtual void SetLevelChanged() {}
  virtual void ClearFreeGoalFlag() {}
  virtual void StepWorld() {}
  // Counted by the Game for an object the mode placed.
  virtual void ObjectPlaced(gob::GameObject* object) { (void)object; }
  // The player tried to place where the preview is refused, and why.
  virtual void PlacementRefused(PlacementRefusal why) { (void)why; }
};

struct HookPointRecord {
  float x = 0, y = 0;
  datamodel::ObjectReference object;
  uint8_t snapped = 0;
  float brightness = 0;
};

// Preview states as the selection effect shows them.
enum SelectionState : int32_t {
  kSelectionOff = 0,
  kSelectionGreen = 1,
  kSelectionRed = 2,
  kSelectionHover = 3
};

class ObjectPlacementStyle : public ToolStyle {
 public:
  static constexpr int32_t kMaxHookPoints = 32;
  static constexpr int32_t kMaxRegions = 4;
  static constexpr int32_t kNoLimit = -1;
  static constexpr float kTurnStep = 0.1f;
  static constexpr float kHookReach = 0.5f;
  static constexpr float kHookRadius = 11.0f;
  static constexpr float kDragSpeedCap = 30.0f;
  static constexpr uint32_t kDragMoving = 9999;
  static constexpr int32_t kObjectCountLimit = 160;
  static constexpr int32_t kPhysicsShapeLimit = 400;
  static constexpr int32_t kMaterialCountLimit = 4000;

  static ObjectPlacementStyle& Get();
  ObjectPlacementStyle();
  ~ObjectPlacementStyle() override;

  void SetLinks(PlacementLinks* links);
  PlacementLinks& Links() { return *mLinks; }

  Kind GetKind() const override { return Kind::kObjectPlacement; }
  ActivityMode GetActivityMode() const override { return ActivityMode::ObjectPlacement; }
  const char* GetShortName() const override { return "OBJECT MODE"; }
  const char* GetStyleName() const override { return "ObjectPlacementStyle"; }
  const char* GetTitleKey() const override { return "$GUI_MODE_TITLE_OBJECTS"; }
  const char* GetBodyKey() const override { return "$GUI_MODE_BODY_OBJECTS"; }
  void OnGameStart() override;
  void OnGameStop() override;
  void Enter() override;
  void Leave() override;
  void OnPlayStarted() override;
  void OnPlayStopped() override;
  void Update(GameActionSet& actions) override;
  // The main view only: the preview's joint strings and the hook points.
  void RenderView(RFW::View* view, const int32_t* time) override;
  void Restart() override;
  void SelectByIndex(int32_t index) override;
  void FillThumbnails() override;
  void OnWorldReset() override;
  bool OpenContextMenu() override;
  bool GetContextMenuAnchor(float* x, float* y) override;
  int32_t OnContextAction(int32_t code) override;
  void OnContextMenuClosed() override;
  bool SupportsFiltering() const override { return true; }

  // Entries.
  void SelectEntry(int32_t index);
  int32_t EntryIndex() const { return mEntryIndex; }
  // The chosen entry and its dictionary name; null/"" when there is none.
  const gob::GameObjectDictionaryEntry* CurrentEntry() const;
  const char* CurrentEntryName() const;
  // kNoLimit or the number of objects the player may use.
  int32_t GetObjectLimit() const;
  bool UnderObjectLimit() const;
  // 0, 1 or 2 by how many particles the effects of a root object's parts
  // keep alive (the effects shown while building and playing).
  int32_t CountEffectLoad(gob::GameObject* root) const;

  void CreatePreview();
  void ClearPreview();
  gob::GameObject* Preview() const { return Obj(mPreview); }
  bool PreviewReady() const { return mPreviewReady != 0; }
  bool Mirrored() const { return mMirrored != 0; }
  float Angle() const { return mAngle; }
  float Scale() const { return mScale; }
  // The matrix a placement at (x, y) uses: rotation by the angle, the scale
  // and the translation.
  cMatrix PlacementMatrix(float x, float y, float scale) const;

  void UpdateToolText();
  void UpdateModeText();
  const std::string& ToolText() const { return mToolText; }
  const std::string& ModeText() const { return mModeText; }
  void DeleteObject(gob::GameObject* object);

  // Placement test, regions and hook points.
  bool TestPlacement(uint32_t flags, const cMatrix& matrix, const char* entryName, gob::GameObject* excluded,
                     int32_t excludedPart, bool skipBurstables);
  bool TestPreviewPlacement(int32_t hookPart, const cMatrix& matrix);
  bool FindHookPoint(float x, float y, float* outX, float* outY, gob::GameObject** outTarget,
                     gob::GameObject* excluded);
  bool AddHookPoint(float x, float y, gob::GameObject* object);
  void ClearHookPoints();
  int32_t HookCount() const { return mHookCount; }
  const HookPointRecord& HookPoint(int32_t i) const { return mHooks[i]; }
  void CreateRegionMarkers();
  void DestroyRegionMarkers();
  // A timed fade of each marker (the script manager's): out as play starts,
  // in as it stops.
  void FadeRegionMarkers(bool out);
  static constexpr float kMarkerFadeSeconds = 0.25f;
  void BuildRegionBody();
  void DestroyRegionBody();
  // Forgets the body without destroying it (the world that held it is gone).
  void ForgetRegionBody() { mRegionBody = nullptr; }
  p2Body* RegionBody() const { return mRegionBody; }

  // The hook icon ("hook_point_icon" on the layer "FE") through the physics
  // render services; 0 without them.
  void CreateHookIcon();
  void ReleaseHookIcon();
  uint16_t HookIconObject() const { return mHookIcon; }
  // The overlay of one view at `clock` (ticks of 1/3000 s): each hook point a
  // square of side 1.2 at z 0, grey 0x70 with alpha brightness x 128, or
  // pulsing five times a second when snapped.
  void DrawOverlay(void* view, int32_t clock);
  gob::GameObject* RegionMarker(int32_t i) const { return Obj(mMarkers[i]); }

  // Dragging.
  void StartDrag(gob::GameObject* object);
  void ReleaseDrag();
  void UpdateDrag(GameActionSet& actions);
  gob::GameObject* Dragged() const { return Obj(mDragged); }
  gob::GameObject* Hovered() const { return Obj(mHovered); }
  gob::GameObject* ContextTarget() const { return Obj(mContextTarget); }
  uint32_t DragCounter() const { return mDragCounter; }
  bool ContextMenuIsOpen() const { return mContextMenuOpen != 0; }
  void ReadAngle(gob::GameObject* object);
  int32_t TestMirror();
  void ApplyMirror(int32_t result);
  // The turn impulse of one update on the dragged object and its jointed
  // bodies.
  void ApplyTurnImpulse(float m);
  void TurnDragged();

  // Player-puzzle goal objects.
  bool SetKeyObjectFlag(gob::GameObject* object, bool set);
  void ToggleKeyObject();
  void ToggleObjectA();
  void SyncGoalObject(const float* position);
  bool GoalMessagesShown() const { return mGoalMessagesShown; }
  void ResetGoalMessagesForTesting() { mGoalMessagesShown = false; }

  int32_t PlacedCount() const { return mPlacedNumber; }
  // The last placement: the object and its name ("" before the first).
  const std::string& LastPlacedName() const { return mLastPlaced; }

 private:
  static gob::GameObject* Obj(const datamodel::ObjectReference& r) {
    return static_cast<gob::GameObject*>(r.object);
  }
  bool HasKit() const;
  int32_t KitCount() const;
  const char* KitEntryName(int32_t i) const;
  bool EntryQualifies(const gob::GameObjectDictionaryEntry* entry) const;
  void UpdateHover();
  void HandleInput(GameActionSet& actions);
  void Place(GameActionSet& actions);
  void RegisterBudget();
  void DeleteAttachedProps(gob::GameObject* object);
  void ReglueBuildingBlocks();
  bool FreeCreation() const;
  void PlaceGoal(const float* position);
  void DragMove();
  float PointerTurn(float scale) const;

  PlacementLinks* mLinks;
  uint8_t mPreviewReady = 0;
  uint8_t mAcceptWhenReady = 0;  // a place pressed while the preview was loading
  uint8_t mBehindScenery = 0;  // the last preview test met scenery in front
  uint8_t mInClosedArea = 0;   // the last placement test met a closed area
  uint8_t mMirrored = 0;
  int32_t mEntryIndex = 0;
  // The list mEntryIndex counts in: the solution kit it was chosen from, or
  // none (the dictionary). An index of one list names another object in the
  // other, so a change of list starts it again at the first entry.
  const void* mEntryIndexList = nullptr;
  uint8_t mTurnByStick = 0;
  uint8_t mStickDirection = 0;
  datamodel::ObjectReference mPreview;
  datamodel::ObjectReference mDragged;
  datamodel::ObjectReference mHovered;
  datamodel::ObjectReference mContextTarget;
  float mAngle = 0;
  float mScale = 1.0f;
  HookPointRecord mHooks[kMaxHookPoints];
  int32_t mHookCount = 0;
  int32_t mBudgetObjects = -1;
  int32_t mBudgetMaterials = -1;
  int32_t mBudgetShapes = -1;
  uint32_t mDragCounter = 0;
  float mDragStartX = 0, mDragStartY = 0;
  float mPreviousPointerX = 0;
  uint8_t mContextMenuOpen = 0;
  uint8_t mContextMenuWasOpen = 0;
  uint8_t mModeTextPending = 0;
  int32_t mHeldByContextMenu = 0;
  int32_t mRotateRequested = 0;
  datamodel::ObjectReference mMarkers[kMaxRegions];
  p2Body* mRegionBody = nullptr;
  void* mHookIconTexture = nullptr;
  uint16_t mHookIcon = 0;
  int32_t mHookPart = -1;
  bool mGoalMessagesShown = false;
  int32_t mPlacedNumber = 0;  // never reset: names run on through the program
  std::string mToolText;
  std::string mModeText;
  std::string mLastPlaced;
};

// Building-block glue: every joint of every building block goes; then each
// glued set of blocks takes the largest (closest to zero) of its members'
// negative group indices.
void UnglueBuildingBlocks();
void RelinkGlueGroups();

#endif  // ZANVIL_GAMEPLAY_PLACEMENT_OBJECT_PLACEMENT_H_
