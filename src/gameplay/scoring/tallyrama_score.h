// Tallyrama scoring: while play runs, the key objects of a puzzle earn
// bonuses for what they do (flips and hang time in the air, touching new
// objects, touching each other, gluing, bouncing, and what other parts of
// the game report by bonus row), each multiplied by a multiplier that grows
// by one per bonus (at most 99) and falls back to 0 two seconds after the
// last one. The score (at most 999,999) counts up on the HUD, and each
// bonus may show a score box and start a burst effect.
//
// The Game calls, in its own order: `Start` at its Start phase, `ResetScore`
// from objective setup (start and stop of play), `AdvanceScoreBoxRing` once
// per update, `UpdateScore` once per play update while no result is
// decided, `UpdateScoreHUD` once per update, and `OnResultDecided`. Other
// parts of the game report bonuses with `AddBonus` or `AwardBonusRow`; the
// contact listener reaches `OnKeyObjectContact` through the callback that
// `ResetScore` installs. What scoring needs of the Game, the objects, the
// effects runtime and the HUD movie comes through the three interfaces
// below; the HUD methods are "_level4.*" invokes on the context's HUD
// movie (skipped without one), the multiplier goes to the sound engine as
// the parameter "Score_Multiplier" for all game objects.
//
// Units: seconds and radians; screen positions in pixels of the render
// target, score boxes at 0.8 of them. Threading: main thread only;
// `OnKeyObjectContact` runs inside the world step. Bad input: row numbers
// outside the table, disabled rows and objects the world does not know are
// ignored; full lists, a full score-box ring and busy burst slots skip
// their work.
#ifndef ZANVIL_GAMEPLAY_SCORING_TALLYRAMA_SCORE_H_
#define ZANVIL_GAMEPLAY_SCORING_TALLYRAMA_SCORE_H_

#include <cstdint>

#include "datamodel/reference/object_reference.h"
#include "framework/math/vector_maths.h"

struct MovieSlot;

namespace tallyrama {

using Object = datamodel::ReferenceTarget;

enum BonusRowId : int32_t {
  kBonusFlip = 0,
  kBonusDoubleFlip,
  kBonusTripleFlip,
  kBonusHangTime,
  kBonusSuperHangTime,
  kBonusNewObject,
  kBonusKeyObjectHit,
  kBonusGlued,
  kBonusBounce,
  kBonusSelfDestruction,
  kBonusBurster,
  kBonusMultiplier,
  kBonusGoalIn,
  kBonusTurboGoal,
  kBonusSlowGoal,
  kBonusRows
};

struct BonusRow {
  int32_t points;  // -1 disables the row
  const char* textKey;
};

constexpr int32_t kMaxMultiplier = 99;
constexpr int32_t kMaxScore = 999999;
constexpr float kMultiplierSeconds = 2.0f;
constexpr int32_t kKeyObjectSlots = 8;
constexpr int32_t kTouchedObjects = 32;
constexpr int32_t kBurstSlots = 16;
constexpr int32_t kScoreBoxRing = 30;
constexpr int32_t kScoreBoxesPerRing = 10;
constexpr float kHangTimeSeconds = 2.0f;
constexpr float kSuperHangTimeSeconds = 5.0f;
constexpr const char* kScoreBurstEffect = "ScoreBurst";
constexpr int32_t kPuzzleKindContraption = 1;

// Game audio events that scoring plays.
enum ScoreAudioEvent : int32_t {
  kAudioCountStart = 33,
  kAudioCountStop = 34,
  kAudioBonus = 35,
  kAudioMultiplierLost = 36,
};

// What scoring reads and changes of the live objects. Objects are their
// reference targets (a game object is one).
class ScoreObjects {
 public:
  virtual ~ScoreObjects() = default;
  // Live objects in pool order, parts included; null after the last.
  virtual Object* FirstObject() = 0;
  virtual Object* NextObject(Object* object) = 0;
  virtual Object* Root(Object* object) = 0;
  // The next part of the chain that starts at the root; null after the last.
  virtual Object* NextPart(Object* object) = 0;
  // Whether `a` comes before `b` in pool order.
  virtual bool Before(Object* a, Object* b) = 0;
  virtual int32_t Role(Object* object) = 0;  // 2: key object
  // Identity of the object's dictionary entry.
  virtual const void* Entry(Object* object) = 0;

  // What decides whether touching an object earns anything.
  struct ContactTraits {
    bool worldObject = false;    // WorldObject, or Magnet with ArchitecturalProp
    bool floatingShelf = false;  // the entry is "FloatingShelf"
    bool sensor = false;
    bool bouncer = false;  // a bouncer power other than 0
    bool teleporterVortex = false;
  };
  virtual ContactTraits Traits(Object* object) = 0;

  // The object's world position and its angle (atan2 of the world matrix's
  // first row).
  virtual cVector Position(Object* object) = 0;
  virtual float Angle(Object* object) = 0;
  // False when the object has no physics body.
  virtual bool HasBody(Object* object) = 0;
  virtual bool BodyAsleep(Object* object) = 0;
  // Play time of the last contact between different objects.
  virtual float LastContactTime(Object* object) = 0;
  virtual void SetLastContactTime(Object* object, float seconds) = 0;
  // The part bounced off a bouncer since the physics update cleared it.
  virtual bool Bounced(Object* part) = 0;
  // The object the part's glue holds on to, or null.
  virtual Object* GluePartner(Object* part) = 0;

  class ContactSink {
   public:
    virtual ~ContactSink() = default;
    virtual void OnKeyObjectContact(Object* object, Object* other) = 0;
  };
  // Makes the sink the game's key-object contact callback; removing takes
  // it away only while it is still the installed one.
  virtual void InstallKeyObjectContact(ContactSink* sink) = 0;
  virtual void RemoveKeyObjectContact(ContactSink* sink) = 0;
};

// The 16 burst-effect slots of the effects runtime.
class ScoreEffects {
 public:
  virtual ~ScoreEffects() = default;
  virtual bool IsPlaying(int32_t slot) = 0;
  // Requests the definition for the slot and starts it at the position.
  virtual void Play(int32_t slot, const char* definition, const cVector& position, float scale) = 0;
  virtual void StopAll() = 0;
};

// What scoring needs of the Game and the level: the state that decides
// whether bonuses count, the clocks, audio, the HUD movie and the view.
class ScoreContext {
 public:
  virtual ~ScoreContext() = default;
  virtual bool ResultDecided() = 0;
  virtual bool EditMode() = 0;
  virtual bool PuzzleCurrent() = 0;
  virtual int32_t PuzzleKind() = 0;
  virtual bool SolutionKitCurrent() = 0;
  virtual float PlayTime() = 0;
  // Seconds of the update being run.
  virtual float UpdateStep() = 0;
  virtual bool AudioOn() = 0;
  virtual void PlayAudioEvent(int32_t event) = 0;
  virtual MovieSlot* HudMovie() = 0;
  // The point through the main view's matrix to render-target pixels;
  // false when there is no view.
  virtual bool ProjectToScreen(const cVector& point, float* x, float* y) = 0;
};

class TallyramaScore : public ScoreObjects::ContactSink {
 public:
  TallyramaScore(ScoreContext& context, ScoreObjects& objects, ScoreEffects& effects);
  ~TallyramaScore() override;
  TallyramaScore(const TallyramaScore&) = delete;
  TallyramaScore& operator=(const TallyramaScore&) = delete;

  // The Game's Start: fills the bonus table and clears the score, the
  // multiplier, the burst effects and the score-box ring.
  void Start();
  void InitBonusNames();
  const BonusRow& Row(int32_t row) const { return mRows[row]; }
  // Row of a bonus named by its key's last part ("SELF_DESTRUCTION"), or -1.
  static int32_t FindBonusRow(const char* name);

  void ResetScore();
  void AddBonus(int32_t points, Object* object, const char* textKey);
  void AwardBonusRow(int32_t row, Object* object);
  void UpdateScore();
  void OnKeyObjectContact(Object* object, Object* other) override;
  void UpdateScoreHUD();
  void SpawnBurstEffect(const cVector& position);
  void AdvanceScoreBoxRing();
  // The shown score jumps to the score.
  void OnResultDecided() { mShownScore = mScore; }

  int32_t Score() const { return mScore; }
  int32_t ShownScore() const { return mShownScore; }
  bool Counting() const { return mCounting != 0; }
  int32_t Multiplier() const { return mMultiplier; }
  float MultiplierTimer() const { return mMultiplierTimer; }
  int32_t ScoreBoxMaximum() const { return mRingMaximum; }
  // Key object of a slot, or null.
  Object* KeyObject(int32_t slot) const;
  float HangTime(int32_t slot) const { return mKeys[slot].hangTime; }
  float Rotation(int32_t slot) const { return mKeys[slot].rotation; }
  int32_t TouchedCount(int32_t slot) const { return mKeys[slot].touchedCount; }

 private:
  struct KeySlot {
    datamodel::ObjectReference object;
    float lastAngle = 0;
    float rotation = 0;
    float hangTime = 0;
    int32_t touchedCount = 0;
    datamodel::ObjectReference touched[kTouchedObjects];
  };

  bool BonusesCount();
  bool ScoreShown();
  bool IsTracked(Object* root) const;
  KeySlot* SlotOf(Object* root);
  void UpdateKeySlot(KeySlot& slot);

  ScoreContext& mContext;
  ScoreObjects& mObjects;
  ScoreEffects& mEffects;
  BonusRow mRows[kBonusRows];
  int32_t mScore = 0;
  int32_t mShownScore = 0;
  uint8_t mCounting = 0;
  int32_t mMultiplier = 0;
  float mMultiplierTimer = 0;
  int32_t mRing[kScoreBoxRing] = {};
  int32_t mRingIndex = 0;
  int32_t mRingSum = 0;
  int32_t mRingMaximum = 0;
  KeySlot mKeys[kKeyObjectSlots];
};

}  // namespace tallyrama

#endif  // ZANVIL_GAMEPLAY_SCORING_TALLYRAMA_SCORE_H_
