// Puzzle objectives: arming a puzzle's objectives when play starts or stops,
// following them through physics contacts and once per play update, and
// deciding success, failure and the result tier (1-3). A level without a
// puzzle gets the implicit free-creation goal when it has a start object
// (flag 0x100) and a goal object (flag 0x200).
//
// `PuzzleObjectives` holds the objective table and the result; the Game
// calls `SetupObjectives` at every start and stop of play and at layout,
// `UpdateObjectives` once per play update while no result is decided, and
// the physics contact listener reaches `OnObjectiveContact` through the
// marks that arming puts on the objects' physics components. The current
// level (layout, puzzle, solution kit, game mode) comes in as an
// `ObjectiveLevel`; bonuses and the score go through `ObjectiveScoreSink`,
// the timed objectives' progress effect and the HUD texts through
// `ObjectiveFeedback` (both default to doing nothing). What follows a
// decision (camera bits, play block, result flows, sparks) is the caller's:
// `UpdateObjectives` answers what it decided.
//
// Units: play time and objective times in seconds; the result time is the
// clock in ticks of 1/3000 s. Threading: main thread only; the contact
// callback runs inside the world step. Bad input: puzzle records come from
// relocated data blocks; objectives past the tenth are ignored, unknown
// types never complete, names of missing objects stay unbound, and an
// object list longer than 12 entries counts its first 12 (logged).
#ifndef ZANVIL_GAMEPLAY_PUZZLES_PUZZLE_OBJECTIVES_H_
#define ZANVIL_GAMEPLAY_PUZZLES_PUZZLE_OBJECTIVES_H_

#include <cstdint>
#include <string>

#include "datamodel/core/stored_offset.h"
#include "datamodel/reference/object_reference.h"
#include "datamodel/schema_objects/schema_objects.h"

struct MovieSlot;
namespace gob {
class GameObject;
}  // namespace gob

// The score side of the objectives (Tallyrama scoring fills it in).
class ObjectiveScoreSink {
 public:
  virtual ~ObjectiveScoreSink() = default;
  // Arming the objectives resets the score state.
  virtual void ResetScore() {}
  // A goal bonus by name ("GOAL_IN", "TURBO_GOAL", "SLOW_GOAL") for the
  // object that earned it; ignored outside score puzzles.
  virtual void AddBonus(const char* name, gob::GameObject* object) {
    (void)name;
    (void)object;
  }
  virtual int32_t Score() { return 0; }
  // A result was just decided: a score still counting jumps to its end,
  // stops, and plays game audio event 34.
  virtual void StopCountingAtResult() {}
};

// What the objectives show.
class ObjectiveFeedback {
 public:
  virtual ~ObjectiveFeedback() = default;
  // Effect purpose 21 of the object's emitters: progress of a timed contact
  // objective, on while its timer runs, with the elapsed fraction.
  virtual void ShowTimedProgress(gob::GameObject* object, bool active, float fraction) {
    (void)object;
    (void)active;
    (void)fraction;
  }
  // The HUD movie that takes the objective and debug texts; null skips them.
  virtual const MovieSlot* HudMovie() { return nullptr; }
};

// The current level as the objectives read it.
struct ObjectiveLevel {
  const datamodel::Layout* layout = nullptr;      // null: no fall-out test
  const datamodel::Puzzle* puzzle = nullptr;      // null: implicit goal
  const datamodel::StoredBlock* block = nullptr;  // resolves the puzzle's arrays and texts
  bool solutionKitHasObjects = false;             // the current solution kit is not null
  int32_t gameMode = 0;
};

struct ObjectivePlayClock {
  float playTime = 0;         // seconds of play so far
  float step = 1.0f / 30.0f;  // seconds this update added
  int32_t clock = 0;          // ticks of 1/3000 s, kept as the result time
};

enum ObjectiveResultBits : uint8_t { kResultSuccess = 1, kResultFailure = 2 };
enum class ObjectiveOutcome { kUndecided, kSucceeded, kFailed };

constexpr int kMaxObjectives = 10;
constexpr int kMaxObjectListCounters = 12;

// The run-time state of one armed objective.
struct ObjectiveSlot {
  uint8_t completed = 0;
  float timer = 0;  // seconds; type 12 keeps the entry side here instead
  int16_t counters[kMaxObjectListCounters] = {};
  datamodel::ObjectReference refA;
  datamodel::ObjectReference refB;
  int32_t interactions = 0;
  float lastAngle = 0;
  float accumulatedAngle = 0;
  bool anglePrimed = false;
};

// An objective as armed: the stored record's values with names turned into
// identifiers (the implicit goal has no record).
struct ObjectiveDef {
  const datamodel::PuzzleObjective* record = nullptr;
  int32_t type = 0;
  uint32_t idA = 0;  // object identifier, or dictionary entry for types 4 and 5
  uint32_t idB = 0;
  float time = 0;
  int32_t condition = 0;  // 0 required; else reaching it fails the puzzle
  bool includePlayerObjects = false;
  int32_t counter = 0;
  uint32_t list[kMaxObjectListCounters] = {};
  int32_t listCount = 0;
};

class PuzzleObjectives {
 public:
  PuzzleObjectives();
  ~PuzzleObjectives();
  PuzzleObjectives(const PuzzleObjectives&) = delete;
  PuzzleObjectives& operator=(const PuzzleObjectives&) = delete;

  // Null installs the sink or feedback that does nothing.
  void SetScoreSink(ObjectiveScoreSink* sink);
  void SetFeedback(ObjectiveFeedback* feedback);

  // Clears the result and every slot, takes the marks of the last arming
  // off the objects and arms the level's puzzle (at most 10 objectives) or
  // the implicit free-creation goal. Contacts reach this table from now on.
  void SetupObjectives(const ObjectiveLevel& level);
  // Fall-out test, per-type checks, then the decision (at most once per
  // arming; a failure in the same update wins). Nothing in game mode 5.
  ObjectiveOutcome UpdateObjectives(const ObjectiveLevel& level, const ObjectivePlayClock& clock);
  // The contact listener's callback: both objects, the OR of their masks
  // and 1 when the contact begins, 0 when it ends.
  static void OnObjectiveContact(gob::GameObject* object, gob::GameObject* other, uint32_t mask, int added);
  // The goal bonus of a reached objective; either object may be null.
  void CompleteObjective(gob::GameObject* x, gob::GameObject* y);

  // Marks every part from `firstPart` on for objective n.
  static void MarkObjectiveParts(gob::GameObject* firstPart, int n);
  // Marks every live object made from the dictionary entry `entryId`,
  // leaving out objects placed by the player unless asked.
  static void MarkObjectiveObjectsById(int n, uint32_t entryId, bool includePlayerObjects);

  uint8_t ResultBits() const { return mResultBits; }
  bool ResultDecided() const { return mResultBits != 0; }
  int32_t ResultTier() const { return mResultTier; }  // -1 none
  int32_t ResultTime() const { return mResultTime; }
  bool PublishedSuccess() const { return mPublishedSuccess; }
  bool FreeCreationGoalReached() const { return mFreeCreationGoal; }
  void ClearFreeCreationGoal() { mFreeCreationGoal = false; }
  bool HasPlayTimeObjective() const { return mHasPlayTimeObjective; }
  int32_t RequiredCount() const { return mRequiredCount; }
  int32_t ObjectiveCount() const { return mCount; }
  const ObjectiveDef& Objective(int n) const { return mDefs[n]; }
  const ObjectiveSlot& Slot(int n) const { return mSlots[n]; }
  // The objective's text as the last arming gave it to the HUD ("" none).
  const std::string& ObjectiveText() const { return mObjectiveText; }
  // Gives the HUD movie the objective's text again: a HUD that was cleared
  // for a result flow or the paint mode, or loaded anew after another
  // screen, shows what the puzzle asks once more.
  void ShowObjectiveText();

 private:
  void ClearSlots();
  void Arm(int n);
  void ArmPuzzle(const datamodel::Puzzle& puzzle, const datamodel::StoredBlock& block);
  void ArmFreeCreationGoal();
  void HandleContact(gob::GameObject* object, gob::GameObject* other, uint32_t mask, bool begins);
  void ContactStep(int n, int32_t count, bool begins, gob::GameObject* r1, gob::GameObject* r2);
  void Complete(int n, gob::GameObject* x, gob::GameObject* y);
  bool FailTest(const datamodel::Layout& layout) const;
  bool CheckPerUpdate(int n, const ObjectivePlayClock& clock);
  int32_t Tier(const ObjectiveLevel& level);

  ObjectiveScoreSink* mSink;
  ObjectiveFeedback* mFeedback;
  ObjectiveDef mDefs[kMaxObjectives];
  ObjectiveSlot mSlots[kMaxObjectives];
  int32_t mCount = 0;
  int32_t mRequiredCount = 0;
  bool mHasPlayTimeObjective = false;
  uint8_t mResultBits = 0;
  int32_t mResultTier = -1;
  int32_t mResultTime = 0;
  bool mPublishedSuccess = false;
  bool mFreeCreationGoal = false;
  float mPlayTime = 0;  // of the last update; contacts complete with it
  std::string mObjectiveText;
};

// Position of the puzzle's name (by hash) among the puzzles that are not
// hidden, counted over every `Layout` data object in data order; -1 when
// absent.
int32_t GetPuzzleIndex(const datamodel::Puzzle& puzzle);

#endif  // ZANVIL_GAMEPLAY_PUZZLES_PUZZLE_OBJECTIVES_H_
