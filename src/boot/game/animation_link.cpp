/*
 * Connects the animation plug-ins to the renderer's skinned models. A plug-in creates a skin by
 * mesh hash, waits for its skeleton, binds the skin to a Murlo node and then publishes a player
 * state, which is copied into the skin's actor and written to that node's variables. Motions cross
 * the link as adapted copies identified by a key, and Publish maps the key back to the renderer's
 * motion. GobModule reports banks and skeletons that come and go, and pointers into them are
 * cleared here before they are lost. The link lives from ConstructAnimationLink to
 * DestroyAnimationLink, while the report outlasts it.
 */
#include "boot/game/animation_link.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "boot/game/murlo_link.h"
#include "framework/text/name_hash.h"
#include "objects/animation/animation_events.h"
#include "objects/animation/animation_plugin.h"
#include "objects/creature/creature_plugin.h"
#include "objects/level_resources/level_resources.h"
#include "render/animation/anim_actor.h"
#include "render/iface/render_iface.h"
#include "render/models/model_instances.h"
#include "render/models/model_skins.h"
#include "render/murlo/murlo.h"
#include "render/murlo/murlo_types.h"
#include "services/core/print.h"

namespace {

// Kept outside Link and cleared only when a link is constructed, so the summary can still be
// printed after the link has gone.
AnimationReport g_report;

// A skin of the animation plug-ins: the renderer's skinned model, and the
// actor that its published variables carry.
struct Skin {
  uint32_t meshHash = 0;  // the model reference: its first word names the model
  bool used = false;
  // Makes actorsBound count a skeleton once rather than at every SkeletonLoaded call.
  // SkeletonRemoved clears it, so finding a skeleton again counts again.
  bool bound = false;
  cTrevoActor actor;
  RFW::ModelSkin* model = nullptr;
  Murlo::Writer* actorWriter = nullptr;
  Murlo::Writer* locatorWriter = nullptr;
  Murlo::Writer* timeWriter = nullptr;
  Murlo::Writer* selectionWriter = nullptr;
  // The pose the actor gives, for readers of single bones (the skin's
  // locator and lighting bones) and of a ready-made stack; the element
  // names are the writers' to free, the records ours.
  Murlo::Writer* boneWriter = nullptr;
  Murlo::Writer* shapeWriter = nullptr;
  Murlo::ElementNames boneNames{};
  Murlo::ElementNames shapeNames{};
};

// Stamp for writes made outside Publish, which gets its own stamp from the caller.
int32_t Stamp() { return MurloWriteStamp(RFW::GetCurrentWriteStamp()); }

// One skin's pose at a time, on the main thread.
cSkinBones g_stack;
// Scratch space shared by the skins: Publish must write the result out before another skin is
// built into it.
cSkinBlendShapes g_shapes;

// Each pointer is nulled after detaching, so a second call does nothing. Both rebinding and
// destroying a skin rely on that.
void DetachWriters(Skin& s) {
  for (Murlo::Writer** w :
       {&s.actorWriter, &s.locatorWriter, &s.timeWriter, &s.selectionWriter, &s.boneWriter, &s.shapeWriter}) {
    if (*w != nullptr) Murlo::DetachWriter(*w, Stamp());
    *w = nullptr;
  }
}

class RenderAnimationLinks : public gob::AnimationLinks, public AnimBankListener {
 public:
  RenderAnimationLinks() { GobModule::Get().AddListener(this); }
  // Stops listening first, so no bank or skeleton callback can arrive while the skins are being
  // taken down.
  ~RenderAnimationLinks() override {
    GobModule::Get().RemoveListener(this);
    // Skins the plug-ins still hold when the game goes.
    for (uint32_t handle = 1; handle <= skins_.size(); ++handle) DestroySkin(handle);
  }

  // Returns slot index plus one, or 0 on failure. The lowest free slot is used again: with skins 1
  // to 3 alive, destroying 2 makes the next skin 2, so a handle must not be used after
  // DestroySkin.
  uint32_t CreateSkin(uint32_t meshHash) override {
    ModelSkinManager* manager = ModelSkinManager::Instance();
    if (manager == nullptr) return 0;
    size_t i = 0;
    while (i < skins_.size() && skins_[i]->used) ++i;
    // Held by pointer so that a Skin keeps its address when the vector grows; the model is created
    // from the address of its meshHash.
    if (i == skins_.size()) skins_.push_back(std::make_unique<Skin>());
    Skin& s = *skins_[i];
    s = Skin();
    s.meshHash = meshHash;
    s.model = ModelSkinManager::CreateSkin(&s.meshHash, manager);
    // The slot is not marked used yet, so a failed creation leaves it free for the next call.
    if (s.model == nullptr) return 0;
    s.used = true;
    GobModule::InitAnimPlayer(&s.actor);
    ++g_report.skins;
    return static_cast<uint32_t>(i + 1);
  }
  // The slot stays in skins_, because removing it would renumber the later handles. The writers
  // are detached before the model goes.
  void DestroySkin(uint32_t skin) override {
    Skin* s = Find(skin);
    if (s == nullptr) return;
    DetachWriters(*s);
    ModelSkinManager::DestroySkin(ModelSkinManager::Instance(), s->model);
    s->model = nullptr;
    s->used = false;
  }
  // Tells whether the model has loaded; the skeleton arrives separately through SkeletonLoaded.
  bool SkinLoaded(uint32_t skin) override {
    const Skin* s = Find(skin);
    return s != nullptr && s->model->listener.IsLoaded();
  }
  // Binding again replaces the earlier writers; a null node leaves them untouched.
  void BindVariables(uint32_t skin, const char* node) override {
    Skin* s = Find(skin);
    if (s == nullptr || node == nullptr) return;
    DetachWriters(*s);
    const int32_t stamp = Stamp();
    s->actorWriter =
        Murlo::AttachWriter(node, "ACTOR", "cTrevoActor", sizeof(cTrevoActor), false, false, stamp);
    s->locatorWriter = Murlo::AttachWriter(node, "LOCATOR", "cMatrix", sizeof(cMatrix), true, false, stamp);
    s->timeWriter = Murlo::AttachWriter(node, "GAMETIME", "FP32", sizeof(float), true, false, stamp);
    s->selectionWriter = Murlo::AttachWriter(node, "SELECTIONEFFECT", "U32", sizeof(uint32_t), false, false, stamp);
    s->boneWriter = Murlo::AttachWriter(node, "BONESTACK", "cSkinBones", sizeof(cSkinBones), true, true, stamp);
    s->shapeWriter =
        Murlo::AttachWriter(node, "BLENDSHAPES", "cSkinBlendShapes", sizeof(cSkinBlendShapes), true, true, stamp);
    // Needs the skeleton: a skin bound before SkeletonLoaded has found one gets no element names
    // from this call.
    NameElements(*s);
    ModelSkinManager::BindVariables(stamp, node, s->model);
  }
  // The skin's selection tint reads this under the same node.
  void WriteSelection(uint32_t skin, int32_t state) override {
    Skin* s = Find(skin);
    if (s == nullptr || s->selectionWriter == nullptr) return;
    const uint32_t value = static_cast<uint32_t>(state);
    Murlo::Write(s->selectionWriter->var, &value, Stamp());
  }
  // A colour of 0 and a lighting value other than 1 mean "leave as it is", so neither restores
  // what an earlier call has set. Hiding, fade and opacity are set every time.
  void ApplySkin(uint32_t skin, const gob::SkinSettings& settings) override {
    Skin* s = Find(skin);
    if (s == nullptr) return;
    ModelSkinManager* manager = ModelSkinManager::Instance();
    ModelSkinManager::SetSubordinate(s->model, manager, settings.hidden ? 1u : 0u);
    if (settings.colour != 0) s->model->colour = settings.colour;
    if (settings.lighting == 1) s->model->renderType = RFW::kRenderFlatColour;
    ModelSkinManager::SetFade(manager, s->model, settings.fadeCopy);
    s->model->fade = settings.fade;
    s->model->opacity = settings.opacity;
  }
  // Unlike ApplySkin, which follows settings.fadeCopy, this always passes true to SetFade.
  void SetSkinFade(uint32_t skin, float fade, float opacity) override {
    Skin* s = Find(skin);
    if (s == nullptr) return;
    ModelSkinManager::SetFade(ModelSkinManager::Instance(), s->model, true);
    s->model->fade = fade;
    s->model->opacity = opacity;
  }
  void SetSkinHidden(uint32_t skin, bool hidden) override {
    Skin* s = Find(skin);
    if (s != nullptr) ModelSkinManager::SetSubordinate(s->model, ModelSkinManager::Instance(), hidden ? 1u : 0u);
  }
  // Gives 0 until SkeletonLoaded has found the skeleton.
  int32_t SkeletonBones(uint32_t skin) override {
    const Skin* s = Find(skin);
    return s != nullptr && s->actor.skeleton != nullptr ? static_cast<int32_t>(s->actor.skeleton->boneCount)
                                                        : 0;
  }
  // More than a query: it looks the skeleton up by mesh hash and stores it in the actor.
  // FindAnimation and Publish do nothing for a skin until this has succeeded, so it has to be
  // polled first.
  bool SkeletonLoaded(uint32_t skin) override {
    Skin* s = Find(skin);
    if (s == nullptr) return false;
    if (s->actor.skeleton == nullptr) s->actor.skeleton = GobModule::Get().FindSkeleton(s->meshHash);
    if (s->actor.skeleton != nullptr && !s->bound) {
      s->bound = true;
      ++g_report.actorsBound;
    }
    return s->actor.skeleton != nullptr;
  }
  const gob::AnimMotion* FindAnimation(uint32_t skin, const char* name) override {
    Skin* s = Find(skin);
    if (s == nullptr || s->actor.skeleton == nullptr) return nullptr;
    const AnimBank* bank = nullptr;
    const AnimMotion* motion = GobModule::Get().FindAnimation(name, s->actor.skeleton, &bank);
    if (motion == nullptr) return nullptr;
    // Each renderer motion is adapted once and then served from motions_. A std::map does not move
    // its elements, so the returned pointer stays valid until BankRemoved erases the entry.
    auto [it, added] = motions_.try_emplace(motion);
    if (added) {
      Adapted& a = it->second;
      // The hash of the name is the only link from the plug-in's motion back to the renderer's;
      // Publish looks it up in byKey_.
      a.motion.key = StringHashUntil(name, 0);
      a.motion.bank = BankId(bank);
      a.motion.frameCount = static_cast<float>(motion->frameCount);
      a.motion.rate = motion->frameRate;
      a.render = motion;
      byKey_[a.motion.key] = motion;
    }
    // Counts successful lookups, repeated ones included, not distinct motions.
    ++g_report.motionsFound;
    return &it->second.motion;
  }
  void Publish(uint32_t skin, const gob::AnimPlayer& player, const cMatrix& locator, float time,
               uint32_t stamp) override {
    Skin* s = Find(skin);
    if (s == nullptr || s->actor.skeleton == nullptr) return;
    const gob::AnimPlayer::Channel& current = player.channels[0];
    // Switches on the first motion or when the key differs from the one in slot 0. Publishing the
    // same key again leaves the actor's slots alone.
    if (current.motion != nullptr && (!s->actor.hasMotion || current.motion->key != s->actor.slots[0].hash)) {
      auto it = byKey_.find(current.motion->key);
      // A cross-fade needs something to fade from: a motion in the player's second channel and one
      // already set on the actor.
      const bool blend = player.channels[1].motion != nullptr && s->actor.hasMotion;
      // A key that is no longer known, for instance after its bank went, is passed with a null
      // motion.
      AnimSetMotion(&s->actor, it != byKey_.end() ? it->second : nullptr, current.motion->key, current.start,
                    blend);
      ++g_report.motionSwitches;
      if (blend) ++g_report.crossFades;
    }
    // The skinned model evaluates the actor itself at the published time.
    const int32_t writeStamp = MurloWriteStamp(stamp);
    if (s->actorWriter != nullptr) Murlo::Write(s->actorWriter->var, &s->actor, writeStamp);
    if (s->locatorWriter != nullptr) Murlo::Write(s->locatorWriter->var, &locator, writeStamp);
    if (s->timeWriter != nullptr) Murlo::Write(s->timeWriter->var, &time, writeStamp);
    // The ready-made stack is written only if both writers exist and the build succeeds; otherwise
    // neither variable is touched.
    if (s->boneWriter != nullptr && s->shapeWriter != nullptr &&
        ModelSkinManager::BuildBoneStack(s->actor, locator, time, &g_stack, &g_shapes)) {
      Murlo::Write(s->boneWriter->var, &g_stack, writeStamp);
      Murlo::Write(s->shapeWriter->var, &g_shapes, writeStamp);
    }
    // Counts each publish that reaches the actor, whether or not writers are bound.
    ++g_report.evaluations;
    g_report.bones = s->actor.skeleton->boneCount;
  }

  // Counts arrivals only; the removal of a bank does not lower the number.
  void BankAdded(const AnimBank*) override { ++g_report.banksLoaded; }
  void SkeletonAdded(const AnimSkeleton*) override { ++g_report.skeletonsLoaded; }
  // The players let go of the bank's motions first, then the actors.
  void BankRemoved(const AnimBank* bank) override {
    // Only banks that FindAnimation has taken a motion from have a number. The plug-ins know a
    // bank by that number, so it is told to them before it is forgotten.
    auto id = banks_.find(bank);
    if (id != banks_.end()) {
      gob::PluginAnimation::Get().OnMotionBankUnloaded(id->second);
      gob::PluginCreature::Get().OnMotionBankUnloaded(id->second);
      banks_.erase(id);
    }
    for (std::unique_ptr<Skin>& s : skins_) {
      bool changed = false;
      for (AnimMotionSlot& slot : s->actor.slots) {
        // A slot is cleared if it names the bank or if its motion lies inside it, so either
        // pointer alone is enough.
        if (slot.bank == bank || Owns(bank, slot.motion)) {
          slot.motion = nullptr;
          slot.bank = nullptr;
          changed = true;
        }
      }
      // The published copy must not keep pointers into the bank that goes.
      if (changed) Republish(*s);
    }
    for (auto it = motions_.begin(); it != motions_.end();) {
      if (Owns(bank, it->first)) {
        // The key is read from the entry itself, so this has to come before the entry is erased.
        byKey_.erase(it->second.motion.key);
        it = motions_.erase(it);
      } else {
        ++it;
      }
    }
  }
  void SkeletonRemoved(const AnimSkeleton* skeleton) override {
    for (std::unique_ptr<Skin>& s : skins_) {
      if (s->actor.skeleton != skeleton) continue;
      // Left null until SkeletonLoaded finds a skeleton for the mesh again; until then Publish
      // skips this skin.
      s->actor.skeleton = nullptr;
      s->bound = false;
      Republish(*s);
    }
  }

 private:
  struct Adapted {
    gob::AnimMotion motion;
    const AnimMotion* render = nullptr;
  };

  // Null for handle 0, for one past the end and for a destroyed skin, so callers need just the one
  // check.
  Skin* Find(uint32_t skin) {
    if (skin == 0 || skin > skins_.size() || !skins_[skin - 1]->used) return nullptr;
    return skins_[skin - 1].get();
  }
  // The skeleton's bones by the names the skin's model gives them, and its
  // float channels by their own.
  static void NameElements(Skin& s) {
    if (s.actor.skeleton == nullptr) return;
    std::vector<std::string> bones;
    if (s.boneWriter != nullptr && ModelSkinManager::SkeletonBoneNames(s.model, *s.actor.skeleton, &bones) &&
        !bones.empty()) {
      std::vector<const char*> names;
      for (const std::string& b : bones) names.push_back(b.c_str());
      if (Murlo::AddElementNames(&s.boneNames, static_cast<uint32_t>(names.size()), "BONES", "cMatrix",
                                 names.data()))
        Murlo::LinkElementNames(s.boneWriter, &s.boneNames);
    }
    const std::vector<const char*>& shapes = s.actor.skeleton->floatNames;
    // Channels beyond kSkinMaxBlendShapes get no name.
    const uint32_t count = static_cast<uint32_t>(std::min<size_t>(shapes.size(), RFW::kSkinMaxBlendShapes));
    if (s.shapeWriter != nullptr && count != 0 &&
        Murlo::AddElementNames(&s.shapeNames, count, "WEIGHTS", "FP32", shapes.data()))
      Murlo::LinkElementNames(s.shapeWriter, &s.shapeNames);
  }
  // BankRemoved also visits unused slots, hence the test of used. It writes the whole actor again,
  // so the node's copy loses the cleared pointers too.
  static void Republish(Skin& s) {
    if (s.used && s.actorWriter != nullptr) Murlo::Write(s.actorWriter->var, &s.actor, Stamp());
  }
  // Numbers start at 1 and are not given out twice by the same link. A new bank that lands at a
  // removed bank's address therefore gets a fresh number.
  uint32_t BankId(const AnimBank* bank) {
    auto [it, added] = banks_.try_emplace(bank, nextBank_);
    if (added) ++nextBank_;
    return it->second;
  }
  // Compares addresses with the bank's own motion array, so the bank must still be intact when
  // BankRemoved is called.
  static bool Owns(const AnimBank* bank, const AnimMotion* motion) {
    if (motion == nullptr) return false;
    for (const AnimMotion& m : bank->motions) {
      if (&m == motion) return true;
    }
    return false;
  }

  std::vector<std::unique_ptr<Skin>> skins_;
  std::map<const AnimMotion*, Adapted> motions_;
  std::map<uint32_t, const AnimMotion*> byKey_;
  std::map<const AnimBank*, uint32_t> banks_;
  uint32_t nextBank_ = 1;
};

// Animations' timed events come from the motion banks the level has in use.
const datamodel::DobMotionBankEntry* FindLevelMotionEvents(uint32_t motionKey,
                                                           const datamodel::StoredBlock** block) {
  return LevelResources::Get().FindMotionEvents(motionKey, block);
}

// The order of the members matters: links registers with the module in its constructor and
// unregisters in its destructor, so module must be built first and destroyed last.
struct Link {
  GobModule module;
  RenderAnimationLinks links;
};
std::optional<Link> g_link;

}  // namespace

// A second call while the link exists does nothing and keeps the report. The link is complete
// before the plug-ins are given its address.
void ConstructAnimationLink() {
  if (g_link.has_value()) return;
  g_report = AnimationReport();
  g_link.emplace();
  gob::SetAnimationLinks(&g_link->links);
  gob::SetMotionEventsFinder(&FindLevelMotionEvents);
}

// The plug-ins' hooks are cleared before the link is destroyed, so they are not left with a
// pointer to it.
void DestroyAnimationLink() {
  if (!g_link.has_value()) return;
  gob::SetMotionEventsFinder(nullptr);
  gob::SetAnimationLinks(nullptr);
  g_link.reset();
}

const AnimationReport& GetAnimationReport() { return g_report; }

// Reads the report alone, so it works both with a live link and after DestroyAnimationLink.
void PrintAnimationSummary() {
  Plim::PrintChannel(
      Plim::kPrintChStd,
      "zanvil: summary: animation: %d skeleton%s and %d motion bank%s loaded, %d of %d skins bound "
      "to an actor, %d motion switches (%d cross-faded), %llu evaluations of %u bones\n",
      g_report.skeletonsLoaded, g_report.skeletonsLoaded == 1 ? "" : "s", g_report.banksLoaded,
      g_report.banksLoaded == 1 ? "" : "s", g_report.actorsBound, g_report.skins, g_report.motionSwitches,
      g_report.crossFades, static_cast<unsigned long long>(g_report.evaluations), g_report.bones);
}
