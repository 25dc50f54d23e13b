// Post-processing effects: the channels of an effect definition's
// post-processing part, the nine plug-ins that turn a channel's parameter
// records into a screen pass (BLOOM, BULGE, CAMERASHAKE, FLEXIBLETINT, GLOOM,
// LENS, MOTIONBLUR, FASTTINT, TEXTURETINT), and the manager that gathers the
// running channels once per view and pass, weighs them by their envelopes,
// blends the records of each plug-in and hands the result to its render
// operation.
//
// Layout: a loaded definition keeps every reference as an offset from the
// block start (0: none), so the channel and record words below hold block
// offsets while loaded and self-relative offsets while stored. Runtime
// words that would hold addresses hold small ids instead: a channel's
// plug-in word is the plug-in's kind + 1, a record's pass words are the
// renderer's pass ids. Stored bytes are untrusted: `ValidatePart` checks the
// part, every channel, string and record against the block (channel count
// against the chain, records inside the block and not overlapping, at most
// kMaxChannels channels and kMaxKeys keys per channel) and says why a block
// is refused.
//
// The render side of eight plug-ins (resources and draws) is the installed
// OrviPostProRenderer's; CAMERASHAKE is whole here and moves the camera
// through OrviHost::SetCameraOffsets. Times are the clock's ticks (1/3000
// s); weights 0..1. Main thread only; nothing allocates per frame.
#ifndef ZANVIL_EFFECTS_ORVI_ORVI_POSTPRO_H_
#define ZANVIL_EFFECTS_ORVI_ORVI_POSTPRO_H_

#include <cstddef>
#include <cstdint>

#include "effects/orvi/orvi_keywords.h"
#include "effects/orvi/orvi_waveform.h"

class MemoryPartition;
struct OrviInstance;
struct OrviPack;
struct OrviInstanceContext;

// The post-processing part of a definition (24 bytes).
struct OrviPostProPart {
  uint32_t reserved[2];
  uint32_t channelCount;
  uint32_t RENDER_GROUP;
  uint32_t firstChannel;  // reference
  uint32_t link;          // runtime, 0 in the file
};
static_assert(sizeof(OrviPostProPart) == 24, "post-processing part is 24 bytes");

enum : uint32_t {
  kPostProDisabled = 0x1,
  kPostProInfinite = 0x2,
  kPostProLooping = 0x4,
};

// One channel (76 bytes).
struct OrviPostProChannel {
  float DURATION;
  uint32_t unused4;
  float FADE_IN_TIME;
  float FADE_OUT_TIME;
  uint32_t flags;
  float LOOP_TIME;
  float PAUSE_TIME;
  int32_t PRIORITY;
  uint32_t RENDER_GROUP;
  uint32_t TEXTURENAME;     // reference to a name
  uint32_t LAYERGROUPNAME;  // reference to a name
  uint32_t current;         // runtime: the record in use
  uint32_t firstKey;        // reference; each key's first word links the next
  uint32_t base;            // reference
  uint32_t owner;           // runtime: non-zero while the definition is registered
  uint32_t plugin;          // runtime: plug-in kind + 1, 0 for none
  uint32_t PLUGIN;          // reference to the plug-in name
  uint32_t next;            // reference to the next channel
  uint32_t unused72;
};
static_assert(sizeof(OrviPostProChannel) == 76, "post-processing channel is 76 bytes");

// A channel with the block that holds it, for the names it refers to.
struct OrviPostProChannelRef {
  const uint8_t* block = nullptr;
  const OrviPostProChannel* channel = nullptr;
  const char* TextureName() const;
  const char* LayerName() const;
};

// Parameter records. The first word is the next-key link in a key list.
struct OrviBloomLevel {
  float U0, U1, V0, V1;
  uint32_t RGBA;
};
struct OrviBloomRecord {  // BLOOM and GLOOM
  uint32_t link;
  OrviBloomLevel level[4];
  float LUMINANCE;
  uint32_t ownedPass;
  uint32_t pass;
};
struct OrviBulgeRecord {
  uint32_t link;
  float BASE, FREQ, AMP, SIZE;
  float rangeMin, rangeMax;
  int32_t RADSTEPS, ARCSTEPS;
  uint32_t ownedPass;
  uint32_t pass;
};
struct OrviCameraShakeRecord {
  uint32_t link;
  uint32_t unused[3];
  float POS_BASE[4];
  float ROT_BASE[4];
  float DECAY_RADIUS_MIN;
  float DECAY_RADIUS_MAX;
  uint32_t flags;        // kShakeDecay
  OrviWaveform wave[6];  // POS_WAVEX, Y, Z, ROT_WAVEX, Y, Z
  uint32_t end;
};
struct OrviFastTintRecord {
  uint32_t link;
  uint32_t RGBA;
};
struct OrviFlexibleTintRecord {
  uint32_t link;
  uint32_t RGBA;
  uint32_t BLENDMODE;
  uint32_t ownedPass;
  uint32_t pass;
};
struct OrviTextureTintRecord {
  uint32_t link;
  uint32_t RGBA;
  uint32_t BLENDMODE;
  uint32_t TINTTYPE;  // 0 full, 1 quadrant, 2 ring
  uint32_t DIVISIONS;
  float INNERRADIUS;
  float OUTERRADIUS;
  uint32_t TEXREPEAT;
  uint32_t ownedPass;
  uint32_t pass;
};
struct OrviLensRecord {
  uint32_t link;
  float STRETCH;
  float ZOOM;
  uint32_t STEPSX;
  uint32_t STEPSY;
  uint32_t ownedPass;
  uint32_t pass;
};
struct OrviMotionBlurRecord {
  uint32_t link;
  float BLURRINESS;
};
static_assert(sizeof(OrviBloomRecord) == 96 && sizeof(OrviBulgeRecord) == 44 &&
                  sizeof(OrviCameraShakeRecord) == 400 && sizeof(OrviFastTintRecord) == 8 &&
                  sizeof(OrviFlexibleTintRecord) == 20 && sizeof(OrviTextureTintRecord) == 40 &&
                  sizeof(OrviLensRecord) == 28 && sizeof(OrviMotionBlurRecord) == 8,
              "post-processing records have their stored sizes");
constexpr uint32_t kShakeDecay = 0x1;

// The plug-ins in the order they are registered.
enum class OrviPostProKind : uint32_t {
  kBloom = 0,
  kBulge,
  kCameraShake,
  kFlexibleTint,
  kGloom,
  kLens,
  kMotionBlur,
  kFastTint,
  kTextureTint,
};
constexpr uint32_t kOrviPostProKinds = 9;

// Keyword tables of the post-processing records.
extern const OefKeyword kOrviPostProChannelKeywords[];
extern const OefKeyword kOrviPostProPartKeywords[];
extern const OefKeyword kOrviBloomKeywords[];
extern const OefKeyword kOrviGloomKeywords[];
extern const OefKeyword kOrviBulgeKeywords[];
extern const OefKeyword kOrviCameraShakeKeywords[];
extern const OefKeyword kOrviFastTintKeywords[];
extern const OefKeyword kOrviFlexibleTintKeywords[];
extern const OefKeyword kOrviTextureTintKeywords[];
extern const OefKeyword kOrviLensKeywords[];
extern const OefKeyword kOrviMotionBlurKeywords[];
extern const NameHashTable kOrviTintTypeNames;
extern const NameHashTable kOrviPostProChannelFlagNames;
// The post-processing tables with their records' names and sizes.
const OefKeywordTable* OrviPostProKeywordTables(size_t* count);

// The render side of the plug-ins with passes; the default draws nothing.
class OrviPostProRenderer {
 public:
  virtual ~OrviPostProRenderer();
  // A record's pass: sets its owned and carried pass words. channel may be
  // null (the plug-in's own records).
  virtual void CreateResources(OrviPostProKind kind, void* record, const OrviPostProChannelRef* channel);
  // Drops the owned pass; the carried one stays.
  virtual void ReleaseResources(OrviPostProKind kind, void* record);
  virtual void Render(OrviPostProKind kind, void* record, const OrviPostProChannelRef& channel,
                      const OrviInstanceContext* instance, float localTime);
};

class OrviPostProPlugin {
 public:
  OrviPostProKind kind() const { return kind_; }
  const char* GetName() const;
  uint32_t GetRecordSize() const;
  // Rounded up to 16 as packed in a definition.
  uint32_t GetPackedSize() const { return (GetRecordSize() + 15) & ~15u; }
  bool IsBlendable() const;
  const OefKeyword* GetKeywordTable() const;
  void InitZeroRecord(void* record) const;
  void InitDefaultRecord(void* record) const;
  // Big-endian stored records to ours, field by field, when flag is set.
  void SwapRecord(void* record, bool flag) const;
  // Packing into a definition: the packed size added to total when flag is
  // set, and a 16-aligned copy of the record (null for none or no room).
  void MeasureRecord(bool flag, uint32_t* total) const;
  void* PackRecord(const void* record, OrviPack* pack) const;
  void BlendFromZero(void* out, const void* to, float weight) const;
  void Blend(void* out, const void* from, const void* to, float weight) const;
  void CreateResources(void* record, const OrviPostProChannelRef* channel) const;
  void ReleaseResources(void* record) const;
  void Render(void* record, const OrviPostProChannelRef& channel, const OrviInstanceContext* instance,
              float localTime);

  uint32_t index() const { return index_; }
  OrviPostProPlugin* next() const { return next_; }
  void* zeroRecord() const { return zero_; }
  void* scratch(int which) const { return scratch_[which]; }  // 0 A, 1 C, 2 D

  // Camera-shake state: the waveforms' held frequencies and phases.
  float shakeFrequency[6] = {};
  float shakePhase[6] = {};
  float shakePreviousTime = 0;

 private:
  friend class OrviPostProPluginManager;
  explicit OrviPostProPlugin(OrviPostProKind kind) : kind_(kind) {}
  void Init(MemoryPartition* partition);

  OrviPostProKind kind_;
  void* zero_ = nullptr;
  void* scratch_[3] = {};
  uint32_t index_ = 0;
  OrviPostProPlugin* next_ = nullptr;
  MemoryPartition* partition_ = nullptr;
};

// The two pass words (owned pass, pass id) of a record of the plug-in kinds
// that draw through shared passes; null for the others.
uint32_t* OrviPostProPassWords(OrviPostProKind kind, void* record);

class OrviPostProPluginManager {
 public:
  static OrviPostProPluginManager& Get();
  void SetPartition(MemoryPartition* partition) { partition_ = partition; }
  void Register(OrviPostProPlugin* plugin);
  void Unregister(OrviPostProPlugin* plugin);
  // Ignores case; null when no registered plug-in has the name.
  OrviPostProPlugin* FindByName(const char* name) const;
  // The plug-in of a kind, registered or not.
  static OrviPostProPlugin* OfKind(OrviPostProKind kind);
  OrviPostProPlugin* head() const { return head_; }
  uint32_t count() const { return count_; }
  // A record of the plug-in from the partition: zero record, then defaults,
  // first word 0; null for size 0 or no room.
  void* AllocRecord(const OrviPostProPlugin* plugin);
  void FreeRecord(void* record);

  void SetRenderer(OrviPostProRenderer* renderer) { renderer_ = renderer; }
  OrviPostProRenderer& renderer();

 private:
  void Renumber();
  MemoryPartition* partition_ = nullptr;
  OrviPostProPlugin* head_ = nullptr;
  uint32_t count_ = 0;
  OrviPostProRenderer* renderer_ = nullptr;
};

struct OrviPostProEntry {
  OrviPostProChannelRef channel;
  const OrviInstanceContext* instance = nullptr;
  float scaler = 0;
  float weight = 0;
  float localTime = 0;
  float distance = 0;  // to the camera; the squared distance and then the share while blending
  OrviPostProEntry* next = nullptr;
};

class OrviPostProEffectManager {
 public:
  static constexpr uint32_t kMaxEntries = 32;
  static constexpr uint32_t kLists = 16;
  static constexpr uint32_t kMaxChannels = 64;
  static constexpr uint32_t kMaxKeys = 64;

  static OrviPostProEffectManager& Get();

  void Init(MemoryPartition* partition);
  void Shutdown();
  bool initialised() const { return initialised_; }

  // Stored-block checks; part is the part's offset in the block. False
  // with the reason (a short text naming the bad word) when refused.
  // marks (one byte per block byte, 0 free, 1 record, 2 name) lets the
  // caller's own check see the part's bytes; null for a check of its own.
  static bool ValidatePart(const uint8_t* block, uint32_t size, uint32_t part, const char** why = nullptr,
                           uint8_t* marks = nullptr);
  // Stored to loaded offsets and back (the part offset is the loaded one);
  // the channels find their plug-ins by name.
  static void RelocatePart(uint8_t* block, uint32_t part);
  static void DelocatePart(uint8_t* block, uint32_t part);
  // Render resources of every record of every channel with a plug-in.
  static void CreatePartResources(uint8_t* block, uint32_t part);
  static void ReleasePartResources(uint8_t* block, uint32_t part);
  // Marks the channels as owned by a registered definition and back.
  static void RegisterPart(uint8_t* block, uint32_t part);
  static void UnregisterPart(uint8_t* block, uint32_t part);
  // Seconds; -1 as soon as a channel is infinite.
  static float PartDuration(const uint8_t* block, uint32_t part);
  // The largest FADE_OUT_TIME of the channels (0 without any).
  static float PartLinger(const uint8_t* block, uint32_t part);

  // An instance with a post-processing part joins the gather; false when
  // it has none or the node pool is full.
  bool CreateInstancePart(OrviInstance* instance);
  void DestroyInstancePart(OrviInstance* instance);
  uint32_t instancePartCount() const;

  // Once per view and pass: gathers the channels of the instances under
  // key and renders each plug-in's result.
  void Update(uint32_t time, uint32_t key);

  // The gather table of the last Update.
  uint32_t entryCount() const { return count_; }
  const OrviPostProEntry* entries() const { return entries_; }

  // Fills out (a record of the channel's plug-in) from the channel's keys.
  static void SampleKeys(void* out, const OrviPostProChannelRef& channel, float scaler, float weight);
  // Channel phase (0 off .. 3 fading out), weight and local time seconds.
  static int ChannelWeight(const OrviPostProChannel& channel, const OrviTrigger& trigger, uint32_t now,
                           float* weight, float* localTime);

 private:
  void BlendAndRender();

  static constexpr uint32_t kMaxNodes = 700;
  struct Node {
    OrviInstance* instance;
    Node* next;
  };
  bool initialised_ = false;
  MemoryPartition* partition_ = nullptr;
  Node nodes_[kMaxNodes] = {};
  Node* live_ = nullptr;
  Node* free_ = nullptr;
  uint32_t count_ = 0;
  OrviPostProEntry entries_[kMaxEntries];
  OrviPostProEntry* heads_[kLists] = {};
};

#endif  // ZANVIL_EFFECTS_ORVI_ORVI_POSTPRO_H_
