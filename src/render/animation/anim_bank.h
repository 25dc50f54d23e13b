// Skeletal animation data of the renderer: motion banks ("WNK", named
// animations of one skeleton with their compressed key frames) and skeletons
// ("JCB": bone hierarchy, channel tables, names of float channels), the list
// of loaded banks, look-up of animations by name or name hash, and the
// decoder that turns one frame of a motion into per-channel rotations and
// translations plus float channels (blend-shape weights).
//
// Both kinds of block are used in place: their stored offsets stay byte
// offsets from the block start (16 bytes into the resource data) and are
// resolved against it, so the bytes never change. Everything a block offers
// is checked when it loads: the fix-up list (each listed field and the
// offset it holds lie in the block), every record, array, name and section
// the reader will touch, the chains of forwarding motion nodes (capped),
// frame counts and time ranges (0 frames or an empty range is refused), and
// the limits of the evaluation arrays (at most 128 channels or bones and 64
// float channels). A block that fails is refused with a message on the
// animation print channel and never registered. Per-frame data is read
// through bounded cursors, so a motion whose channel flags name absent
// sections decodes zeros instead of reading outside its sections.
//
// Times are seconds; frames are counted at 59.94 a second times the motion's
// rate. Main thread only; sampling needs no allocation.
#ifndef ZANVIL_RENDER_ANIMATION_ANIM_BANK_H_
#define ZANVIL_RENDER_ANIMATION_ANIM_BANK_H_

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "framework/module/module.h"
#include "services/streaming/resource_table.h"

// Sizes of the evaluation arrays: channels and bones per skeleton or motion,
// one more transform for the cross-fade (which blends bone count + 1), and
// float channels.
constexpr uint32_t kAnimMaxBones = 128;
constexpr uint32_t kAnimMaxTransforms = kAnimMaxBones + 1;
constexpr uint32_t kAnimMaxFloats = 64;
// Offset of the block in the resource data.
constexpr uint32_t kAnimBlockStart = 16;

// One sampled channel: rotation quaternion, translation, then 1.0.
struct AnimBoneTransform {
  float qx, qy, qz, qw;
  float tx, ty, tz;
  float one;
};
static_assert(sizeof(AnimBoneTransform) == 32, "a bone transform is eight floats");
constexpr AnimBoneTransform kAnimIdentityTransform = {0, 0, 0, 1, 0, 0, 0, 1};

// A byte range of a block: offset from the block start and size (0, 0 when
// the section is absent).
struct AnimSection {
  uint32_t at = 0;
  uint32_t size = 0;
};

// A prepared motion object of a bank (kind 0 with stream data).
struct AnimMotion {
  const uint8_t* block = nullptr;
  uint32_t at = 0;      // motion object's offset
  uint32_t header = 0;  // header offset; 0 when the motion has no stream data
  int32_t frameCount = 0;
  float frameRate = 0.0f;
  uint16_t kind = 0;
  uint16_t channelCount = 0;
  uint16_t floatCount = 0;
  uint32_t quatDeltaEntry = 1;  // bytes of an entry of the quaternion-delta section

  // Per-channel and per-frame sections the sampler reads.
  AnimSection flags, rotMasks, trans16Masks, trans8Masks, staticRot, base, rawTrans, trans16, trans8,
      staticTrans, transBase16, transBase8, frameTable, keyStream, quatDelta, floatData, floatTable;
  int32_t rawPerFrame = 0, trans16PerFrame = 0, trans8PerFrame = 0, quatDeltaPerFrame = 0;
  int32_t rotMaskCount = 0;
  uint32_t layoutEnd = 0;  // first byte after the last section
};

// A named animation of a bank: the final node's motion and time range.
struct AnimAnimation {
  const char* name = nullptr;
  uint32_t hash = 0;  // FNV-1 of the name, A-Z folded
  const AnimMotion* motion = nullptr;
  float firstTime = 0.0f, lastTime = 0.0f;
};

struct AnimBank {
  const uint8_t* block = nullptr;
  uint32_t size = 0;
  uint32_t skeletonId = 0;
  std::vector<AnimMotion> motions;
  std::vector<AnimAnimation> animations;
  AnimBank* next = nullptr;  // the loaded-bank list
};

struct AnimSkeleton {
  const uint8_t* block = nullptr;
  uint32_t size = 0;
  uint32_t id = 0;
  uint32_t boneCount = 0;
  std::vector<int32_t> parents;       // -1 for a root; always below the bone's own index
  std::vector<uint32_t> boneChannel;  // bone -> channel
  uint32_t channelTable = 0;          // 20-byte entries, sorted by hash; boneCount of them
  std::vector<const char*> floatNames;
  std::vector<uint32_t> floatHashes;
};

// Checks and describes a block (the resource data without its first 16
// bytes). Null with `error` set when anything is out of place.
std::unique_ptr<AnimBank> AnimLoadBank(const uint8_t* block, uint32_t size, const char** error);
std::unique_ptr<AnimSkeleton> AnimLoadSkeleton(const uint8_t* block, uint32_t size, const char** error);

// Index of the 20-byte entry whose hash matches, by binary search of a table
// sorted by hash; -1 when absent.
int32_t AnimFindChannelByHash(uint32_t count, uint32_t hash, const uint8_t* table);
// The channel index stored in the entry of the name's registry hash, or -1.
int32_t AnimFindChannelByName(const char* name, const uint8_t* table, uint32_t count);
int32_t AnimFindChannelByName(const char* name, const AnimSkeleton& skeleton);

// Decodes frame `frame` (clamped to the motion's frames) into one transform
// per channel and one float per float channel. A motion without stream data
// writes nothing.
void AnimSampleMotion(int32_t frame, AnimBoneTransform* transforms, float* floats, const AnimMotion& motion);

// Decodes one key of a key stream: `bitPos` is the position of the key's
// 2-bit code, counted from the most significant bit of byte 0; it moves past
// the key. Bytes past `size` read as zeros.
uint32_t AnimReadKey(const uint8_t* stream, uint32_t size, uint32_t* bitPos);
// Byte offset of frame f's keys in the key stream.
uint32_t AnimKeyFrameOffset(const uint8_t* table, uint32_t tableBytes, int32_t f);

// Told of banks and skeletons as they come and go.
class AnimBankListener {
 public:
  virtual ~AnimBankListener() = default;
  virtual void BankAdded(const AnimBank* bank) { (void)bank; }
  virtual void BankRemoved(const AnimBank* bank) { (void)bank; }
  virtual void SkeletonAdded(const AnimSkeleton* skeleton) { (void)skeleton; }
  virtual void SkeletonRemoved(const AnimSkeleton* skeleton) { (void)skeleton; }
  AnimBankListener* next = nullptr;
};

// Checks the block at Load, registers it at Activate, forgets it at
// Deactivate and drops it at Unload.
class AnimTypeHandler : public SAS::TypeHandler {
 public:
  explicit AnimTypeHandler(bool skeletons) : skeletons_(skeletons) {}
  bool CanHandle(void* data, uint32_t size, SAS::ResourceEntry* entry) override;
  bool Load(void* data, uint32_t size, SAS::ResourceEntry* entry) override;
  bool Unload(void* data, uint32_t size, SAS::ResourceEntry* entry) override;
  bool Activate(void* data, uint32_t size, SAS::ResourceEntry* entry) override;
  bool Deactivate(void* data, uint32_t size, SAS::ResourceEntry* entry) override;

 private:
  bool skeletons_;
};

// The renderer's owner of skeletal animation data (its module name is the
// same string as the game-object system's, a different module).
struct cTrevoActor;
struct cMatrix;

class GobModule : public Module {
 public:
  // The animation actor (anim_actor.h). InitAnimPlayer: both slots back to
  // start 0, blend 0.2, no motion; skeleton, flags and listeners cleared.
  static void InitAnimPlayer(cTrevoActor* actor);
  // Pose at `time` into transforms (per channel) and floats.
  static void EvaluateAnimPlayer(cTrevoActor* actor, float* floats, float time,
                                 AnimBoneTransform* transforms);
  // Matrix 0 = root; matrix i + 1 = bone i's local matrix x its parent's.
  static void BuildBoneMatrices(cTrevoActor* actor, const cMatrix& root, const AnimBoneTransform* transforms,
                                cMatrix* matrices);
  static void EvaluateAndBuild(cTrevoActor* actor, float* floats, AnimBoneTransform* transforms,
                               const cMatrix& root, float time, cMatrix* matrices);

  GobModule();
  ~GobModule() override;
  static GobModule& Get();

  const char* GetName() const override { return "GobModule"; }
  ModuleResult Init(void*) override { return ModuleResult::Done; }
  ModuleResult Shutdown() override { return ModuleResult::Done; }
  ModuleResult Start() override;
  ModuleResult Stop() override;
  ModuleResult Reserved() override { return ModuleResult::NotImplemented; }
  ModuleResult Update(const int32_t*) override { return ModuleResult::Done; }
  ModuleResult LateUpdate(const int32_t*) override { return ModuleResult::NotImplemented; }
  ModuleResult RenderFrame(RFW::FrameData*, const int32_t*) override { return ModuleResult::NotImplemented; }
  ModuleResult RenderView(RFW::View*, const int32_t*) override { return ModuleResult::NotImplemented; }
  void OnFailed() override {}
  int32_t GetPriority() const override { return 0; }

  // The motion of the first animation of that name (case ignored) among the
  // loaded banks of the skeleton, newest bank first; its bank in outBank.
  const AnimMotion* FindAnimation(const char* name, const AnimSkeleton* skeleton,
                                  const AnimBank** outBank = nullptr) const;
  const AnimMotion* FindAnimationByHash(const AnimSkeleton* skeleton, uint32_t hash,
                                        const AnimBank** outBank = nullptr) const;
  // The animation record of a motion found above (time range, name).
  const AnimAnimation* FindAnimationRecord(const AnimSkeleton* skeleton, uint32_t hash) const;
  // A loaded skeleton by id, or null.
  const AnimSkeleton* FindSkeleton(uint32_t id) const;

  void AddListener(AnimBankListener* listener);
  void RemoveListener(AnimBankListener* listener);

  // The handlers' steps, also for callers that hold blocks themselves. The
  // data is the whole resource (the block starts 16 bytes in).
  bool LoadData(void* data, uint32_t size, bool skeleton);
  bool UnloadData(void* data);
  bool ActivateData(void* data);
  bool DeactivateData(void* data);

  const AnimBank* banks() const { return banks_; }

 private:
  struct Loaded {
    std::unique_ptr<AnimBank> bank;
    std::unique_ptr<AnimSkeleton> skeleton;
    bool active = false;
  };
  std::map<const void*, Loaded> loaded_;
  AnimBank* banks_ = nullptr;
  std::vector<const AnimSkeleton*> skeletons_;
  AnimBankListener* listeners_ = nullptr;
  AnimTypeHandler wnk_{false};
  AnimTypeHandler jcb_{true};
  bool registered_ = false;
};

#endif  // ZANVIL_RENDER_ANIMATION_ANIM_BANK_H_
