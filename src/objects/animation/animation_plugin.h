// The animation plug-in (slot 2): objects with a skinned, animated model.
// Each component plays its part's idle animation states, picked by weight
// with a random number of repeats, and switches to a reaction state when
// asked (at once when the idle may be interrupted, else at the end of the
// running cycle); the key object passing within 2.0 asks every kind-1 object
// with a reaction. Every update the player, the object's matrix and the time
// go to the skin through its variables.
//
// The skin, the skeleton's motions and the variables belong to the render
// framework, reached through `AnimationLinks`; without links no skin exists
// and nothing is set up. A motion bank that unloads takes its motions from
// the players and the states, which find them again once it is back. The
// owner's animation events listen to the player. Main thread only.
#ifndef ZANVIL_OBJECTS_ANIMATION_ANIMATION_PLUGIN_H_
#define ZANVIL_OBJECTS_ANIMATION_ANIMATION_PLUGIN_H_

#include <cstdint>
#include <vector>

#include "objects/animation/anim_player.h"
#include "objects/animation/animation_events.h"
#include "objects/gob/game_objects.h"

namespace gob {

struct SkinSettings {
  bool hidden = false;
  uint32_t colour = 0;
  int32_t lighting = 0;
  bool fadeCopy = false;
  float fade = 0.0f;
  float opacity = 1.0f;
};

class AnimationLinks {
 public:
  virtual ~AnimationLinks() = default;
  virtual uint32_t CreateSkin(uint32_t meshHash) { return (void)meshHash, 0; }
  virtual void DestroySkin(uint32_t skin) { (void)skin; }
  virtual bool SkinLoaded(uint32_t skin) { return (void)skin, false; }
  virtual bool SkeletonLoaded(uint32_t skin) { return (void)skin, false; }
  // The bone count of the skin's loaded skeleton; 0 while none is loaded.
  virtual int32_t SkeletonBones(uint32_t skin) { return (void)skin, 0; }
  // A motion among the skeleton's loaded banks, or null.
  virtual const AnimMotion* FindAnimation(uint32_t skin, const char* name) {
    return (void)skin, (void)name, nullptr;
  }
  virtual void BindVariables(uint32_t skin, const char* node) { (void)skin, (void)node; }
  virtual void ApplySkin(uint32_t skin, const SkinSettings& settings) { (void)skin, (void)settings; }
  // The object's fade reaching a skin whose fade copy is on, and the
  // object's hidden flag (the skin leaves or rejoins the drawn skins).
  virtual void SetSkinFade(uint32_t skin, float fade, float opacity) { (void)skin, (void)fade, (void)opacity; }
  virtual void SetSkinHidden(uint32_t skin, bool hidden) { (void)skin, (void)hidden; }
  // Writes of the published values: "ACTOR" (the player), "LOCATOR" (the
  // matrix), "GAMETIME" (seconds) and "SELECTIONEFFECT".
  virtual void Publish(uint32_t skin, const AnimPlayer& player, const cMatrix& locator, float time,
                       uint32_t stamp) {
    (void)skin, (void)player, (void)locator, (void)time, (void)stamp;
  }
  virtual void WriteSelection(uint32_t skin, int32_t state) { (void)skin, (void)state; }
};
void SetAnimationLinks(AnimationLinks* links);
AnimationLinks& GetAnimationLinks();

class AnimationComponent : public GameObjectComponent {
 public:
  void Setup(const GameObjectDescriptor* part) override;
  void Shutdown() override;
  bool IsLoaded() const override;
  bool SelectionModelLoaded() const override { return setUp && GetAnimationLinks().SkinLoaded(skin); }
  void WriteSelectionState(int32_t state) override;
  // The object's fade reaches the skin only when the part's fade copy is on.
  void SetModelFade(float fade) override;
  float GetModelFade() const override { return modelFade; }
  void SetHidden(bool hidden) override;

  // True once the skin, the skeleton and every state's motion are there.
  bool BindActor();
  void RequestReaction();
  void CancelReaction();
  bool HasReaction() const;
  void RunChooser(float t);
  void ApplyModelSettings();
  void ForgetBank(uint32_t bank);

  struct Chooser {
    bool enabled = false;
    uint32_t repeats = 0;
    float duration = 0.0f;
    float start = 0.0f;
    int32_t current = -1;
    int32_t pending = -1;
    bool currentIsReaction = false;
    bool pendingIsReaction = false;
    uint8_t reactionRequest = 0;
    uint8_t reactionCancel = 0;
  };

  bool setUp = false;
  bool actorBound = false;
  const datamodel::PluginAnimationDescriptor* descriptor = nullptr;
  uint32_t skin = 0;
  float modelFade = 0.0f;
  AnimPlayer player;
  AnimationEventsProcess events;
  Chooser chooser;
  // Resolved motions per state: idle states first, then reactions.
  std::vector<const AnimMotion*> motions;

 private:
  const datamodel::AnimationState* States(bool reactions, uint32_t* count) const;
  const AnimMotion*& Motion(bool reaction, int32_t index);
  int32_t Pick(bool reactions);
  bool Start(bool reaction, int32_t index, float t);
};

class PluginAnimation : public GameObjectPlugin {
 public:
  static PluginAnimation& Get();
  void Update(ComponentIterator& components) override;
  GameObjectComponent* ConstructComponent(void* block) override;
  uint32_t ComponentSize() const override { return sizeof(AnimationComponent); }
  // A motion bank unloaded.
  void OnMotionBankUnloaded(uint32_t bank);
  // Edit mode comes from the installed source (building when none).
  void SetEditModeSource(bool (*source)()) { editMode_ = source; }

 private:
  bool (*editMode_)() = nullptr;
};

AnimationComponent* GetAnimationComponent(GameObject* object);

}  // namespace gob

#endif  // ZANVIL_OBJECTS_ANIMATION_ANIMATION_PLUGIN_H_
