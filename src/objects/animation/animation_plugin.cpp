/*
 * Runs the animated models of game objects: it sets up a skin per component, resolves its motions,
 * chooses what to play and publishes the result. Each update may first raise a reaction request,
 * then binds the actor, runs the chooser, advances the player, updates the events and publishes,
 * in that order. Binding comes before choosing because the chooser needs resolved motions. The
 * render side is reached through one global link object, with a do-nothing default when none is
 * installed. The weighted picks and repeat counts draw from the shared random table.
 */
#include "objects/animation/animation_plugin.h"

#include <cstdio>
#include <new>

#include "framework/text/name_hash.h"
#include "objects/animation/shared_random.h"

namespace gob {
namespace {

AnimationLinks gNoLinks;
AnimationLinks* gLinks = nullptr;

constexpr float kMinWeight = 0.000001f;
constexpr int32_t kKeyObjectRole = 2;
constexpr float kReactDistanceSquared = 4.0f;

bool Named(const char* text) { return text != nullptr && text[0] != '\0'; }

// The added 0.9 lets truncation reach `high`. For 1 to 3 the product spans 0 to just under 2.9, so
// the sum stays below 3.9 and gives 1, 2 or 3, with 3 slightly rarer. Equal bounds give that bound
// but still use up one shared number.
uint32_t RandomInRange(uint32_t low, uint32_t high) {
  const float r = NextSharedRandom();
  return static_cast<uint32_t>((static_cast<float>(high) + 0.9f - static_cast<float>(low)) * r +
                               static_cast<float>(low));
}

}  // namespace

void SetAnimationLinks(AnimationLinks* links) { gLinks = links; }
AnimationLinks& GetAnimationLinks() { return gLinks != nullptr ? *gLinks : gNoLinks; }

AnimationComponent* GetAnimationComponent(GameObject* object) {
  return object != nullptr ? static_cast<AnimationComponent*>(object->components[kPluginAnimation]) : nullptr;
}

// --- component ---

const datamodel::AnimationState* AnimationComponent::States(bool reactions, uint32_t* count) const {
  *count = 0;
  const datamodel::StoredBlock* block = GameObjectManager::Get().GetEntryBlock(owner->entry);
  if (descriptor == nullptr || block == nullptr) return nullptr;
  const auto& list = reactions ? descriptor->ReactionAnimationStates : descriptor->IdleAnimationStates;
  const datamodel::AnimationState* states = list.In(*block);
  if (states != nullptr) *count = list.count;
  return states;
}

// One array holds both lists, so reactions start after the idles: with one idle state, reaction 0
// is slot 1. The reference lets BindActor fill the slot. The index is not checked here.
const AnimMotion*& AnimationComponent::Motion(bool reaction, int32_t index) {
  return motions[static_cast<size_t>(index) + (reaction ? descriptor->IdleAnimationStates.count : 0)];
}

void AnimationComponent::Setup(const GameObjectDescriptor* part) {
  // Every requirement is tested before anything is written: a mesh name, at least one idle state
  // and a name for each state. A part that fails leaves the component not set up, which the other
  // methods treat as nothing to do. An empty reaction list is accepted.
  if (setUp || part == nullptr) return;
  const datamodel::PluginAnimationDescriptor* d = &part->Animation;
  GameObjectManager& m = GameObjectManager::Get();
  const datamodel::StoredBlock* block = m.GetEntryBlock(owner->entry);
  if (block == nullptr || !Named(m.Text(owner->entry, d->MeshName)) || d->IdleAnimationStates.count == 0)
    return;
  for (const auto* list : {&d->IdleAnimationStates, &d->ReactionAnimationStates}) {
    const datamodel::AnimationState* s = list->In(*block);
    for (uint32_t i = 0; i < list->count; ++i) {
      if (s == nullptr || !Named(m.Text(owner->entry, s[i].AnimationName))) return;
    }
  }
  descriptor = d;
  skin = GetAnimationLinks().CreateSkin(HashNameNoCase(m.Text(owner->entry, d->MeshName)));
  player.Reset();
  player.key = owner->GetId();
  player.AddListener(&events);
  chooser = Chooser();
  chooser.enabled = true;
  // Slots start null and are filled by BindActor as the motions become available.
  motions.assign(d->IdleAnimationStates.count + d->ReactionAnimationStates.count, nullptr);
  actorBound = false;
  setUp = true;
}

void AnimationComponent::Shutdown() {
  chooser.enabled = false;
  player.UnbindListeners();
  if (skin != 0) GetAnimationLinks().DestroySkin(skin);
  skin = 0;
  setUp = false;
  actorBound = false;
  motions.clear();
}

// A component without an animation part counts as loaded, so it does not hold its object back. One
// that is set up counts only after its first successful bind.
bool AnimationComponent::IsLoaded() const { return !setUp || actorBound; }

void AnimationComponent::WriteSelectionState(int32_t state) {
  if (setUp) GetAnimationLinks().WriteSelection(skin, state);
}

void AnimationComponent::SetModelFade(float fade) {
  if (!setUp || descriptor->Fadeable == 0) return;
  modelFade = fade;
  GetAnimationLinks().SetSkinFade(skin, fade, 1.0f - fade);
}

void AnimationComponent::SetHidden(bool hidden) {
  if (setUp) GetAnimationLinks().SetSkinHidden(skin, hidden);
}

void AnimationComponent::ApplyModelSettings() {
  if (!setUp) return;
  SkinSettings s;
  s.hidden = descriptor->Hidden != 0;
  s.colour = descriptor->Colour;
  s.lighting = descriptor->Lighting == 1 ? 1 : 0;
  s.fadeCopy = descriptor->Fadeable != 0;
  s.fade = descriptor->FadeLevel;
  s.opacity = 1.0f - descriptor->FadeLevel;
  GetAnimationLinks().ApplySkin(skin, s);
}

bool AnimationComponent::BindActor() {
  if (!setUp) return false;
  AnimationLinks& links = GetAnimationLinks();
  // `resolved` also ends the search: after the first missing motion the loops look up nothing more
  // in this update. Slots already filled are kept, so later calls ask only for those still null.
  bool resolved = links.SkinLoaded(skin) && links.SkeletonLoaded(skin);
  for (bool reactions : {false, true}) {
    uint32_t count = 0;
    const datamodel::AnimationState* states = States(reactions, &count);
    for (uint32_t i = 0; resolved && i < count; ++i) {
      const AnimMotion*& motion = Motion(reactions, static_cast<int32_t>(i));
      if (motion == nullptr) {
        motion =
            links.FindAnimation(skin, GameObjectManager::Get().Text(owner->entry, states[i].AnimationName));
      }
      resolved = motion != nullptr;
    }
  }
  if (!resolved) {
    player.Reset();
    return false;
  }
  // Binding the variables and applying the part's settings happens once per setup. Later calls
  // only confirm that the skin, skeleton and motions are still there.
  if (!actorBound) {
    char node[16];
    // The node name is the low 32 bits of the owner's address as eight hex digits, which with the
    // terminator takes 9 of the 16 bytes.
    std::snprintf(node, sizeof(node), "%08X", static_cast<unsigned>(reinterpret_cast<uintptr_t>(owner)));
    links.BindVariables(skin, node);
    actorBound = true;
    ApplyModelSettings();
  }
  return true;
}

void AnimationComponent::RequestReaction() {
  if (!setUp) return;
  // Request and cancel clear each other, so the latest call wins. Both only set flags; RunChooser
  // acts on them in the next update that gets that far.
  chooser.reactionRequest = 1;
  chooser.reactionCancel = 0;
}

void AnimationComponent::CancelReaction() {
  chooser.reactionRequest = 0;
  chooser.reactionCancel = 1;
}

bool AnimationComponent::HasReaction() const {
  uint32_t count = 0;
  const datamodel::AnimationState* states = States(true, &count);
  return count > 0 && Named(GameObjectManager::Get().Text(owner->entry, states[0].AnimationName));
}

// Weighted pick: a state wins when the running sum first passes r times the total. With weights 1
// and 3, r = 0.2 gives 0.8 and picks state 0, while r = 0.5 gives 2 and picks state 1. When no
// weight counts, the sum never passes and state 0 is the answer.
int32_t AnimationComponent::Pick(bool reactions) {
  uint32_t count = 0;
  const datamodel::AnimationState* states = States(reactions, &count);
  float sum = 0.0f;
  for (uint32_t i = 0; i < count; ++i) sum += states[i].PickingWeight;
  const float r = NextSharedRandom();
  float running = 0.0f;
  for (uint32_t i = 0; i < count; ++i) {
    if (states[i].PickingWeight > kMinWeight) running += states[i].PickingWeight;
    if (running > r * sum) return static_cast<int32_t>(i);
  }
  return 0;
}

bool AnimationComponent::Start(bool reaction, int32_t index, float t) {
  uint32_t count = 0;
  const datamodel::AnimationState* states = States(reaction, &count);
  if (index < 0 || static_cast<uint32_t>(index) >= count) return false;
  const AnimMotion* motion = Motion(reaction, index);
  if (motion == nullptr) return false;
  // The repeats are drawn anew at each start. A result of 0 means no end: RunChooser then keeps
  // the motion until a reaction request or cancel changes it.
  chooser.repeats = RandomInRange(states[index].MinNumRepeats, states[index].MaxNumRepeats);
  chooser.duration = motion->Duration();
  chooser.start = t;
  player.SetMotion(motion, t, true);
  return true;
}

void AnimationComponent::RunChooser(float t) {
  uint32_t idleCount = 0, reactionCount = 0;
  const datamodel::AnimationState* idles = States(false, &idleCount);
  States(true, &reactionCount);
  Chooser& c = chooser;
  if (idleCount == 0) return;
  // The first run has nothing to finish, so it starts an idle at once. If that start fails,
  // `current` stays negative and the next update tries again.
  if (c.current < 0) {
    const int32_t pick = Pick(false);
    if (Start(false, pick, t)) {
      c.current = pick;
      c.currentIsReaction = false;
    }
    c.pending = -1;
    return;
  }
  bool now = false;
  if (c.reactionRequest != 0 && !c.currentIsReaction && c.pending < 0) {
    // Without reaction states there is nothing to switch to.
    if (reactionCount > 0) {
      // `current` indexes the idle list here because the condition above has ruled out a running
      // reaction.
      if (idles[c.current].CanBeInterrupted != 0) {
        now = true;
      } else if (c.duration > 0.0f) {
        // Cuts the repeats down to the cycle now running. At 0.6 s into a one-second motion this
        // gives 0 + 1 = 1, so the idle ends at 1.0 s; at 2.3 s it gives 3. The reaction waits in
        // `pending` until then.
        c.repeats = static_cast<uint32_t>((t - c.start) / c.duration) + 1;
      }
      c.pending = Pick(true);
      c.pendingIsReaction = true;
    }
    c.reactionRequest = 0;
  }
  // A cancel acts only while a reaction is playing. Dropping `pending` makes the code below pick
  // an idle, and `now` skips the wait for the end of the cycle.
  if (c.reactionCancel != 0 && c.currentIsReaction) {
    c.pending = -1;
    c.reactionCancel = 0;
    now = true;
  } else if (!now && (c.repeats == 0 || t - c.start < static_cast<float>(c.repeats) * c.duration)) {
    return;
  }
  if (c.pending < 0) {
    c.pending = Pick(false);
    c.pendingIsReaction = false;
  }
  if (Start(c.pendingIsReaction, c.pending, t)) c.current = c.pending;
  c.currentIsReaction = c.pendingIsReaction;
  c.pending = -1;
}

// Clears each channel and slot that points into the bank, so no pointer outlives its data.
// BindActor then fails until it can find the motions again.
void AnimationComponent::ForgetBank(uint32_t bank) {
  for (AnimPlayer::Channel& channel : player.channels) {
    if (channel.motion != nullptr && channel.bank == bank) channel = AnimPlayer::Channel();
  }
  for (const AnimMotion*& motion : motions) {
    if (motion != nullptr && motion->bank == bank) motion = nullptr;
  }
}

// --- plug-in ---

PluginAnimation& PluginAnimation::Get() {
  static PluginAnimation plugin;
  return plugin;
}

GameObjectComponent* PluginAnimation::ConstructComponent(void* block) {
  // The caller supplies the memory, which must hold at least ComponentSize() bytes.
  return new (block) AnimationComponent();
}

void PluginAnimation::OnMotionBankUnloaded(uint32_t bank) {
  ComponentIterator it(pool);
  while (GameObjectComponent* c = it.Next()) static_cast<AnimationComponent*>(c)->ForgetBank(bank);
}

void PluginAnimation::Update(ComponentIterator& components) {
  GameObjectManager& m = GameObjectManager::Get();
  GameObject* key = nullptr;
  for (GameObject* o = m.FirstObject(); o != nullptr && key == nullptr; o = m.NextObject(o)) {
    if (o->role == kKeyObjectRole) key = o;
  }
  const bool editMode = editMode_ == nullptr || editMode_();
  const uint32_t stamp = m.GetUpdateWord();
  // The update word counts 3000 per second, so 1500 is 0.5 s.
  const float t = static_cast<float>(stamp) / 3000.0f;
  while (GameObjectComponent* base = components.Next()) {
    auto* c = static_cast<AnimationComponent*>(base);
    if (!c->setUp) continue;
    GameObject* o = c->owner;
    // Reactions to the key object are off in edit mode, and having no mode source counts as edit
    // mode. The request precedes RunChooser so that an interruptible idle can react in this same
    // update.
    if (key != nullptr && !editMode && o->kind == 1 && c->HasReaction()) {
      const float dx = o->matrix.m[3][0] - key->matrix.m[3][0], dy = o->matrix.m[3][1] - key->matrix.m[3][1];
      // Compares squares to avoid a root, using x and y only. Offsets of 1.2 and 1.5 give 1.44 +
      // 2.25 = 3.69, below 4, so the object reacts.
      if (dx * dx + dy * dy < kReactDistanceSquared) c->RequestReaction();
    }
    // Until everything is bound, the chooser, the events and the publishing are skipped; a
    // reaction request stays set meanwhile.
    if (!c->BindActor()) continue;
    if (c->chooser.enabled) c->RunChooser(t);
    c->player.Advance(t);
    c->events.Update(o);
    GetAnimationLinks().Publish(c->skin, c->player, o->matrix, t, stamp);
  }
}

}  // namespace gob
