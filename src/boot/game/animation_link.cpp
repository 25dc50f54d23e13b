#include "boot/game/animation_link.h"

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "framework/text/name_hash.h"
#include "objects/animation/animation_plugin.h"
#include "objects/creature/creature_plugin.h"
#include "render/animation/anim_actor.h"
#include "services/core/print.h"

namespace {

AnimationReport g_report;

struct Skin {
  uint32_t meshHash = 0;
  bool used = false;
  bool bound = false;
  cTrevoActor actor;
};

class RenderAnimationLinks : public gob::AnimationLinks, public AnimBankListener {
 public:
  RenderAnimationLinks() { GobModule::Get().AddListener(this); }
  ~RenderAnimationLinks() override { GobModule::Get().RemoveListener(this); }

  uint32_t CreateSkin(uint32_t meshHash) override {
    size_t i = 0;
    while (i < skins_.size() && skins_[i].used) ++i;
    if (i == skins_.size()) skins_.emplace_back();
    Skin& s = skins_[i];
    s = Skin();
    s.used = true;
    s.meshHash = meshHash;
    GobModule::InitAnimPlayer(&s.actor);
    ++g_report.skins;
    return static_cast<uint32_t>(i + 1);
  }
  void DestroySkin(uint32_t skin) override {
    if (Skin* s = Find(skin)) s->used = false;
  }
  // No skinned models yet: a skin is there as soon as it exists.
  bool SkinLoaded(uint32_t skin) override { return Find(skin) != nullptr; }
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
    auto [it, added] = motions_.try_emplace(motion);
    if (added) {
      Adapted& a = it->second;
      a.motion.key = StringHashUntil(name, 0);
      a.motion.bank = BankId(bank);
      a.motion.frameCount = static_cast<float>(motion->frameCount);
      a.motion.rate = motion->frameRate;
      a.render = motion;
      byKey_[a.motion.key] = motion;
    }
    ++g_report.motionsFound;
    return &it->second.motion;
  }
  void Publish(uint32_t skin, const gob::AnimPlayer& player, const cMatrix& locator, float time,
               uint32_t) override {
    Skin* s = Find(skin);
    if (s == nullptr || s->actor.skeleton == nullptr) return;
    const gob::AnimPlayer::Channel& current = player.channels[0];
    if (current.motion != nullptr && (!s->actor.hasMotion || current.motion->key != s->actor.slots[0].hash)) {
      auto it = byKey_.find(current.motion->key);
      const bool blend = player.channels[1].motion != nullptr && s->actor.hasMotion;
      AnimSetMotion(&s->actor, it != byKey_.end() ? it->second : nullptr, current.motion->key, current.start,
                    blend);
      ++g_report.motionSwitches;
      if (blend) ++g_report.crossFades;
    }
    GobModule::EvaluateAndBuild(&s->actor, floats_, transforms_, locator, time, matrices_);
    ++g_report.evaluations;
    g_report.bones = s->actor.skeleton->boneCount;
  }

  void BankAdded(const AnimBank*) override { ++g_report.banksLoaded; }
  void SkeletonAdded(const AnimSkeleton*) override { ++g_report.skeletonsLoaded; }
  // The players let go of the bank's motions first, then the actors.
  void BankRemoved(const AnimBank* bank) override {
    auto id = banks_.find(bank);
    if (id != banks_.end()) {
      gob::PluginAnimation::Get().OnMotionBankUnloaded(id->second);
      gob::PluginCreature::Get().OnMotionBankUnloaded(id->second);
      banks_.erase(id);
    }
    for (Skin& s : skins_) {
      for (AnimMotionSlot& slot : s.actor.slots) {
        if (slot.bank == bank || Owns(bank, slot.motion)) {
          slot.motion = nullptr;
          slot.bank = nullptr;
        }
      }
    }
    for (auto it = motions_.begin(); it != motions_.end();) {
      if (Owns(bank, it->first)) {
        byKey_.erase(it->second.motion.key);
        it = motions_.erase(it);
      } else {
        ++it;
      }
    }
  }
  void SkeletonRemoved(const AnimSkeleton* skeleton) override {
    for (Skin& s : skins_) {
      if (s.actor.skeleton == skeleton) s.actor.skeleton = nullptr;
    }
  }

 private:
  struct Adapted {
    gob::AnimMotion motion;
    const AnimMotion* render = nullptr;
  };

  Skin* Find(uint32_t skin) {
    if (skin == 0 || skin > skins_.size() || !skins_[skin - 1].used) return nullptr;
    return &skins_[skin - 1];
  }
  uint32_t BankId(const AnimBank* bank) {
    auto [it, added] = banks_.try_emplace(bank, nextBank_);
    if (added) ++nextBank_;
    return it->second;
  }
  static bool Owns(const AnimBank* bank, const AnimMotion* motion) {
    if (motion == nullptr) return false;
    for (const AnimMotion& m : bank->motions) {
      if (&m == motion) return true;
    }
    return false;
  }

  std::vector<Skin> skins_;
  std::map<const AnimMotion*, Adapted> motions_;
  std::map<uint32_t, const AnimMotion*> byKey_;
  std::map<const AnimBank*, uint32_t> banks_;
  uint32_t nextBank_ = 1;
  AnimBoneTransform transforms_[kAnimMaxTransforms];
  float floats_[kAnimMaxFloats] = {};
  cMatrix matrices_[kAnimMaxTransforms];
};

struct Link {
  GobModule module;
  RenderAnimationLinks links;
};
std::optional<Link> g_link;

}  // namespace

void ConstructAnimationLink() {
  if (g_link.has_value()) return;
  g_report = AnimationReport();
  g_link.emplace();
  gob::SetAnimationLinks(&g_link->links);
}

void DestroyAnimationLink() {
  if (!g_link.has_value()) return;
  gob::SetAnimationLinks(nullptr);
  g_link.reset();
}

const AnimationReport& GetAnimationReport() { return g_report; }

void PrintAnimationSummary() {
  Plim::PrintChannel(
      Plim::kPrintChStd,
      "zanvil: summary: animation: %d skeleton%s and %d motion bank%s loaded, %d of %d skins bound "
      "to an actor, %d motion switches (%d cross-faded), %llu evaluations of %u bones\n",
      g_report.skeletonsLoaded, g_report.skeletonsLoaded == 1 ? "" : "s", g_report.banksLoaded,
      g_report.banksLoaded == 1 ? "" : "s", g_report.actorsBound, g_report.skins, g_report.motionSwitches,
      g_report.crossFades, static_cast<unsigned long long>(g_report.evaluations), g_report.bones);
}
