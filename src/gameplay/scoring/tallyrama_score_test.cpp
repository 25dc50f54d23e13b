// Scoring over stand-in objects, a recording effects runtime and a stand-in
// HUD movie: the movie transcript shows the score boxes and HUD texts, the
// sound kit's transcript the multiplier parameter.
#include "gameplay/scoring/tallyrama_score.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "framework/locale/locale.h"
#include "framework/text/name_hash.h"
#include "framework/text/wide_text.h"
#include "frontend/gfx/gfx_manager.h"
#include "platform/moviekit/moviekit.h"
#include "platform/soundkit/sound_kit.h"

namespace mk = platform::moviekit;
namespace sk = platform::soundkit;

namespace tallyrama {
namespace {

// Stands in for a live game object. Parts, roots and glue partners link to each other by plain
// pointer, so an object has to stay at one address for its whole life; the pool therefore holds
// each one in a unique_ptr.
struct FakeObject {
  Object target;  // first: the scoring hands targets back
  // Pointing at itself makes a new object its own root; Make changes this for parts.
  FakeObject* root = this;
  FakeObject* nextPart = nullptr;
  int32_t role = 0;
  // Stands for the dictionary entry: equal numbers mean the same entry, so objects made without
  // one share entry 0.
  int entry = 0;
  ScoreObjects::ContactTraits traits;
  cVector position{0, 0, 0, 1};
  float angle = 0;
  bool body = true;
  bool asleep = false;
  float lastContact = 0;
  bool bounced = false;
  FakeObject* gluePartner = nullptr;
};

// Works because target is the first member, so both have the same address. The pointer must come
// from a FakeObject; null is not handled here.
FakeObject* F(Object* o) { return reinterpret_cast<FakeObject*>(o); }

// Owns the objects, and their order in the vector is the pool order, so creation order decides
// which key objects come first.
class FakeObjects : public ScoreObjects {
 public:
  // References to the targets are parked before the vector frees the memory they point into.
  ~FakeObjects() override {
    for (auto& o : objects) datamodel::ParkObjectReferences(&o->target);
  }
  // Adds an object at the end of the pool. A part is also hung at the end of its root's chain, so
  // partOf must be a root itself: the new object's root is set to partOf as given, without
  // following it further.
  FakeObject* Make(int32_t role, int entry = 0, FakeObject* partOf = nullptr) {
    objects.push_back(std::make_unique<FakeObject>());
    FakeObject* o = objects.back().get();
    o->target.id = static_cast<uint32_t>(objects.size());
    o->role = role;
    o->entry = entry;
    if (partOf) {
      o->root = partOf;
      FakeObject* last = partOf;
      while (last->nextPart) last = last->nextPart;
      last->nextPart = o;
    }
    return o;
  }
  // Position in the pool, found by address, or -1 for an object that is not in it.
  int32_t Index(Object* o) const {
    for (size_t i = 0; i < objects.size(); ++i) {
      if (&objects[i]->target == o) return static_cast<int32_t>(i);
    }
    return -1;
  }
  // Parks the references first, while the target still exists, then frees the object, which must
  // be in the pool. The plain pointers root, nextPart and gluePartner of other objects are not
  // cleared, so nothing may follow them to this object afterwards.
  void Destroy(FakeObject* o) {
    datamodel::ParkObjectReferences(&o->target);
    objects.erase(objects.begin() + Index(&o->target));
  }

  Object* FirstObject() override { return objects.empty() ? nullptr : &objects[0]->target; }
  // Looks the position up again on each call, so the walk follows the vector as it is now; after
  // the last object the index equals the size and the result is null.
  Object* NextObject(Object* o) override {
    const size_t next = static_cast<size_t>(Index(o) + 1);
    return next < objects.size() ? &objects[next]->target : nullptr;
  }
  Object* Root(Object* o) override { return &F(o)->root->target; }
  Object* NextPart(Object* o) override { return F(o)->nextPart ? &F(o)->nextPart->target : nullptr; }
  bool Before(Object* a, Object* b) override { return Index(a) < Index(b); }
  int32_t Role(Object* o) override { return F(o)->role; }
  // The number itself becomes the pointer value. It serves for comparing identities and must not
  // be dereferenced; entry 0 comes out as null.
  const void* Entry(Object* o) override { return reinterpret_cast<const void*>(intptr_t{F(o)->entry}); }
  ContactTraits Traits(Object* o) override { return F(o)->traits; }
  cVector Position(Object* o) override { return F(o)->position; }
  float Angle(Object* o) override { return F(o)->angle; }
  bool HasBody(Object* o) override { return F(o)->body; }
  bool BodyAsleep(Object* o) override { return F(o)->asleep; }
  float LastContactTime(Object* o) override { return F(o)->lastContact; }
  void SetLastContactTime(Object* o, float t) override { F(o)->lastContact = t; }
  bool Bounced(Object* o) override { return F(o)->bounced; }
  Object* GluePartner(Object* o) override { return F(o)->gluePartner ? &F(o)->gluePartner->target : nullptr; }
  void InstallKeyObjectContact(ContactSink* s) override { sink = s; }
  void RemoveKeyObjectContact(ContactSink* s) override {
    if (sink == s) sink = nullptr;
  }

  std::vector<std::unique_ptr<FakeObject>> objects;
  ContactSink* sink = nullptr;
};

// A started slot stays busy until a test clears its flag or StopAll runs, since nothing here ends
// an effect by itself. StopAll leaves the list of starts alone, so it covers the whole test.
class RecordingEffects : public ScoreEffects {
 public:
  bool IsPlaying(int32_t slot) override { return playing[slot]; }
  void Play(int32_t slot, const char* definition, const cVector& position, float scale) override {
    playing[slot] = true;
    started.push_back({slot, definition, position.y, scale});
  }
  void StopAll() override {
    for (bool& p : playing) p = false;
  }
  struct Start {
    int32_t slot;
    std::string definition;
    float y;
    float scale;
  };
  bool playing[kBurstSlots] = {};
  std::vector<Start> started;
};

// The defaults describe a state in which bonuses count, so a test changes just the one field it is
// about.
class FakeContext : public ScoreContext {
 public:
  bool ResultDecided() override { return resultDecided; }
  bool EditMode() override { return editMode; }
  bool PuzzleCurrent() override { return puzzle; }
  int32_t PuzzleKind() override { return kind; }
  bool SolutionKitCurrent() override { return kit; }
  float PlayTime() override { return playTime; }
  float UpdateStep() override { return step; }
  bool AudioOn() override { return audio; }
  void PlayAudioEvent(int32_t e) override { events.push_back(e); }
  MovieSlot* HudMovie() override { return hud; }
  // One world unit becomes 100 pixels, which keeps the expected box positions easy to work out by
  // hand.
  bool ProjectToScreen(const cVector& p, float* x, float* y) override {
    *x = 100 * p.x;
    *y = 100 * p.y;
    return true;
  }

  bool resultDecided = false, editMode = false, puzzle = true, kit = false, audio = true;
  int32_t kind = 0;  // a Tallyrama puzzle
  float playTime = 0;
  float step = 1.0f / 30;
  std::vector<int32_t> events;
  MovieSlot* hud = nullptr;
};

// Finds no translation for any key, so the score boxes show the raw keys and the tests can compare
// those.
const char16_t* NoTexts(const char*, void*) { return nullptr; }

class TallyramaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mk::ResetForTesting();
    mk::SetContractFolder(std::string(ZANVIL_TEST_DATA_DIR) + "/testdata");
    context.hud = ScaleformGFxManager::LoadMovie("HUD.gfx", 0, 1);
    ASSERT_TRUE(context.hud->IsLoaded());
    SetStringLookupHook(NoTexts, nullptr);
    sk::SetInitialised(true);
    sk::ResetTranscript();
    score.Start();
  }
  // The lookup hook is set for the whole process, so it is cleared here to keep one test's texts
  // out of the next.
  void TearDown() override {
    ScaleformGFxManager::ReleaseMovie(context.hud);
    SetStringLookupHook(nullptr, nullptr);
  }
  // One play update of the scoring, as the Game runs it.
  void PlayUpdate() {
    // The clock moves first, so UpdateScore compares contact times with the time at the end of
    // this update. The HUD is not updated here; tests that need it call UpdateScoreHUD themselves.
    context.playTime += context.step;
    score.AdvanceScoreBoxRing();
    score.UpdateScore();
  }
  // Returns the argument part of each movie call whose line contains the given text, for example
  // ("", 0) from a SetScoreText call. The search covers the whole line, so a shared ending such as
  // MultiplierText would match several methods.
  std::vector<std::string> Lines(const std::string& method) {
    std::vector<std::string> out;
    for (const std::string& line : mk::Transcript()) {
      if (line.find(method) != std::string::npos) out.push_back(line.substr(line.find('(')));
    }
    return out;
  }

  FakeContext context;
  FakeObjects objects;
  RecordingEffects effects;
  // Declared last because it keeps references to the three members above: it is built after them
  // and destroyed before them.
  TallyramaScore score{context, objects, effects};
};

// The multiplier goes up before it is applied, so the first bonus counts once, the second twice
// and the third three times.
TEST_F(TallyramaTest, MultiplierGrowsPerBonusAndLapsesAfterTwoSeconds) {
  for (int i = 0; i < 3; ++i) score.AddBonus(100, nullptr, "");
  EXPECT_EQ(score.Score(), 100 + 200 + 300);
  EXPECT_EQ(score.Multiplier(), 3);
  EXPECT_EQ(context.events, (std::vector<int32_t>{kAudioBonus, kAudioBonus, kAudioBonus}));

  context.events.clear();
  // Half-second steps are exact in binary: three updates leave 0.5 s of the two seconds, and the
  // fourth brings the timer to exactly 0.
  context.step = 0.5f;
  for (int i = 0; i < 3; ++i) PlayUpdate();
  EXPECT_EQ(score.Multiplier(), 3);
  PlayUpdate();
  EXPECT_EQ(score.Multiplier(), 0);
  EXPECT_EQ(context.events, std::vector<int32_t>{kAudioMultiplierLost});
  // Worth 100 and not 400, because the multiplier starts again at 1: 600 + 100 = 700.
  score.AddBonus(100, nullptr, "");
  EXPECT_EQ(score.Score(), 700);
}

// The first 99 bonuses of one point add 1 + 2 + ... + 99 = 4950; the 100th is again multiplied by
// 99 and gives 5049.
TEST_F(TallyramaTest, MultiplierStopsAt99AndScoreAt999999) {
  for (int i = 0; i < 99; ++i) score.AddBonus(1, nullptr, "");
  EXPECT_EQ(score.Score(), 99 * 100 / 2);
  score.AddBonus(1, nullptr, "");  // the 100th
  EXPECT_EQ(score.Multiplier(), 99);
  EXPECT_EQ(score.Score(), 99 * 100 / 2 + 99);
  // The points fit in 32 bits but 99 times them do not, so this also checks that the product ends
  // at the limit instead of wrapping round.
  score.AddBonus(2000000000, nullptr, "");
  EXPECT_EQ(score.Score(), kMaxScore);
}

// Each case spoils one condition of a context that otherwise counts, and then nothing at all may
// happen: no points, sound, movie call or burst effect.
TEST_F(TallyramaTest, BonusesCountOnlyInPlayOfAScoredPuzzle) {
  struct Case {
    const char* name;
    void (*set)(FakeContext&);
  } cases[] = {
      {"result decided", [](FakeContext& c) { c.resultDecided = true; }},
      {"edit mode", [](FakeContext& c) { c.editMode = true; }},
      {"no puzzle", [](FakeContext& c) { c.puzzle = false; }},
      {"solution kit", [](FakeContext& c) { c.kit = true; }},
      {"contraption puzzle", [](FakeContext& c) { c.kind = kPuzzleKindContraption; }},
  };
  FakeObject* key = objects.Make(2);
  score.ResetScore();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Assigning a new FakeContext restores the defaults in the object that the scoring refers to,
    // but it would also drop the loaded movie, so that is carried over. Without a movie the
    // transcript would be empty for the wrong reason.
    MovieSlot* hud = context.hud;
    context = FakeContext();
    context.hud = hud;
    c.set(context);
    mk::ClearTranscript();
    score.AwardBonusRow(kBonusGoalIn, &key->target);
    EXPECT_EQ(score.Score(), 0);
    EXPECT_TRUE(context.events.empty());
    EXPECT_TRUE(mk::Transcript().empty());
    EXPECT_TRUE(effects.started.empty());
  }
}

TEST_F(TallyramaTest, ContraptionPuzzleKeepsTheScoreHudEmpty) {
  objects.Make(2);
  score.ResetScore();
  context.kind = kPuzzleKindContraption;
  score.AddBonus(100, nullptr, "");
  mk::ClearTranscript();
  score.UpdateScoreHUD();
  EXPECT_EQ(mk::Transcript(), (std::vector<std::string>{"HUD.gfx:_level4.SetScoreText(\"\", 0)",
                                                        "HUD.gfx:_level4.SetMultiplierText(\"\")"}));
  // The sound transcript was last reset in SetUp, so this covers Start, ResetScore and the bonus
  // as well as the HUD update.
  EXPECT_TRUE(sk::Transcript().empty());
}

// The two bad numbers lie directly below and above the table.
TEST_F(TallyramaTest, RowsNeedTheTableAndDisabledRowsGiveNothing) {
  TallyramaScore fresh{context, objects, effects};
  fresh.AwardBonusRow(kBonusFlip, nullptr);  // before the Game's Start
  fresh.AwardBonusRow(-1, nullptr);
  fresh.AwardBonusRow(kBonusRows, nullptr);
  EXPECT_EQ(fresh.Score(), 0);
  fresh.InitBonusNames();
  fresh.AwardBonusRow(kBonusTurboGoal, nullptr);
  // Exactly 1000 also shows that the ignored calls left the multiplier alone: had one of them
  // raised it, this bonus would have counted more than once.
  EXPECT_EQ(fresh.Score(), 1000);
  EXPECT_EQ(TallyramaScore::FindBonusRow("SELF_DESTRUCTION"), kBonusSelfDestruction);
  EXPECT_EQ(TallyramaScore::FindBonusRow("MULTIPLIER"), kBonusMultiplier);
  // A name has to match completely; starting with FLIP is not enough.
  EXPECT_EQ(TallyramaScore::FindBonusRow("FLIPS"), -1);
}

// The limit concerns the boxes alone: the bonuses without one still score and raise the multiplier
// to 12. With the object at (2, 1), the first box lands at x = 2 * 100 * 0.8 = 160 and y = (1 +
// 1.5) * 100 * 0.8 = 200.
TEST_F(TallyramaTest, ScoreBoxesAtMostTenPerThirtyUpdates) {
  FakeObject* key = objects.Make(2);
  key->position = {2, 1, 0, 1};
  for (int i = 0; i < 12; ++i) score.AddBonus(100, &key->target, "$GUI_GENERAL_TALLYRAMA_GLUED");
  std::vector<std::string> boxes = Lines("NewScoreBoxText");
  ASSERT_EQ(boxes.size(), 10u);
  // Raised by 1.5, projected, then at 0.8 of the pixels.
  EXPECT_EQ(boxes[0], "(100, 160, 200, \"$GUI_GENERAL_TALLYRAMA_GLUED\", \"\")");
  // A box shows the points after multiplying, so the tenth one reads 100 * 10.
  EXPECT_EQ(boxes[9].substr(0, 6), "(1000,");
  EXPECT_EQ(score.Multiplier(), 12);
  EXPECT_EQ(score.ScoreBoxMaximum(), 10);

  // All ten boxes were counted in one ring entry. After 29 advances that entry is still among the
  // thirty being summed; the thirtieth advance drops it and makes room again.
  for (int i = 0; i < 29; ++i) score.AdvanceScoreBoxRing();
  mk::ClearTranscript();
  score.AddBonus(100, nullptr, "");
  EXPECT_TRUE(Lines("NewScoreBoxText").empty());  // the full counter is still in the window
  score.AdvanceScoreBoxRing();
  score.AddBonus(100, nullptr, "");
  EXPECT_EQ(Lines("NewScoreBoxText").size(), 1u);
}

// Both rows are worth 100 points here; the second box shows 200 because of the multiplier. A bonus
// without an object gets its box at 0, 0.
TEST_F(TallyramaTest, TranslatedKeysGoAsWideText) {
  SetStringLookupHook(
      [](const char* key, void*) -> const char16_t* {
        return std::string(key) == "$GUI_GENERAL_TALLYRAMA_FLIP" ? u"Flip!" : nullptr;
      },
      nullptr);
  score.AwardBonusRow(kBonusFlip, nullptr);
  score.AwardBonusRow(kBonusBounce, nullptr);
  EXPECT_EQ(Lines("NewScoreBoxText"),
            (std::vector<std::string>{"(100, 0, 0, L\"Flip!\", \"\")",
                                      "(200, 0, 0, \"$GUI_GENERAL_TALLYRAMA_BOUNCE\", \"\")"}));
}

TEST_F(TallyramaTest, BurstEffectsTakeTheFirstFreeOfSixteenSlots) {
  FakeObject* key = objects.Make(2);
  key->position = {0, 3, 0, 1};
  for (int i = 0; i < 17; ++i) score.AddBonus(1, &key->target, "");
  ASSERT_EQ(effects.started.size(), 16u);
  EXPECT_EQ(effects.started[0].definition, kScoreBurstEffect);
  EXPECT_FLOAT_EQ(effects.started[0].y, 4.5f);
  EXPECT_FLOAT_EQ(effects.started[0].scale, 1.0f);
  EXPECT_EQ(score.Score(), 17 * 18 / 2);  // the score counts without an effect
  // With one slot free in the middle, the next burst has to find it by searching, not by going on
  // from the last slot used.
  effects.playing[5] = false;
  score.AddBonus(1, &key->target, "");
  EXPECT_EQ(effects.started.back().slot, 5);
}

// Slots are filled in pool order with roots of role 2. The object of role 1 in front and the parts
// of role 2 in between must not take a slot, and the ninth and tenth key objects find none left.
TEST_F(TallyramaTest, ResetBindsTheFirstEightKeyObjectsAndStopsCounting) {
  std::vector<FakeObject*> keys;
  objects.Make(1);
  for (int i = 0; i < 10; ++i) {
    keys.push_back(objects.Make(2));
    objects.Make(2, 0, keys.back());  // a part of the key object is not another key
  }
  score.AddBonus(1000, nullptr, "");
  score.UpdateScoreHUD();  // no key object yet: nothing counts
  score.ResetScore();
  EXPECT_EQ(objects.sink, &score);
  for (int i = 0; i < kKeyObjectSlots; ++i) EXPECT_EQ(score.KeyObject(i), &keys[i]->target);
  EXPECT_EQ(score.Score(), 0);

  score.AddBonus(1000, nullptr, "");
  // Removes the bonus sound, so that just the start and stop of the counting remain to be
  // compared.
  context.events.clear();
  score.UpdateScoreHUD();
  EXPECT_TRUE(score.Counting());
  score.ResetScore();
  EXPECT_FALSE(score.Counting());
  EXPECT_EQ(context.events, (std::vector<int32_t>{kAudioCountStart, kAudioCountStop}));

  // A slot holds a reference and not a plain pointer, so it reads as null once its object is gone.
  objects.Destroy(keys[0]);
  EXPECT_EQ(score.KeyObject(0), nullptr);
}

class ContactTest : public TallyramaTest {
 protected:
  // Needs a ResetScore beforehand, because that installs the sink. The parts themselves are passed
  // on, not their roots, and the key object's side comes first; when both roots are key objects,
  // two reports arrive for one touch.
  void Touch(FakeObject* a, FakeObject* b) {
    // The listener reports once per side whose root is a key object.
    if (a->root->role == 2) objects.sink->OnKeyObjectContact(&a->target, &b->target);
    if (b->root->role == 2) objects.sink->OnKeyObjectContact(&b->target, &a->target);
  }
  // Cuts the bonus name out of the text key, for example GLUED from $GUI_GENERAL_TALLYRAMA_GLUED.
  // This relies on untranslated keys, and it misses bonuses that got no box because of the ten-box
  // limit.
  std::vector<std::string> Bonuses() {
    std::vector<std::string> out;
    for (const std::string& line : Lines("NewScoreBoxText")) {
      const size_t at = line.find("TALLYRAMA_");
      out.push_back(line.substr(at + 10, line.find('"', at) - at - 10));
    }
    return out;
  }
};

// The two touches make four reports, two from each side. The first puts each key object on the
// other's list and the rest find it there, so the score is 500 at multiplier 1.
TEST_F(ContactTest, TwoKeyObjectsTouchingScoreOneHitPerPair) {
  FakeObject* a = objects.Make(2);
  FakeObject* aWheel = objects.Make(0, 0, a);
  FakeObject* b = objects.Make(2);
  score.ResetScore();
  Touch(aWheel, b);
  Touch(a, b);  // again, through another part
  EXPECT_EQ(Bonuses(), std::vector<std::string>{"KEY_OBJECT_HIT"});
  EXPECT_EQ(score.TouchedCount(0), 1);
  EXPECT_EQ(score.TouchedCount(1), 1);
  EXPECT_EQ(score.Score(), 500);
}

// The planks are different objects of the same entry, so the second one earns nothing, and the
// order in which the two sides are given makes no difference.
TEST_F(ContactTest, OneNewObjectPerDictionaryEntry) {
  FakeObject* key = objects.Make(2);
  FakeObject* plank1 = objects.Make(0, 7);
  FakeObject* plank2 = objects.Make(0, 7);
  FakeObject* ball = objects.Make(0, 8);
  score.ResetScore();
  Touch(key, plank1);
  Touch(key, plank2);
  Touch(plank1, key);
  Touch(key, ball);
  EXPECT_EQ(Bonuses(), (std::vector<std::string>{"NEW_OBJECT", "NEW_OBJECT"}));

  // Once the plank is gone its entry counts again.
  objects.Destroy(plank1);
  // The touched list holds references, so the destroyed plank's place reads as null and no longer
  // stands for entry 7. The second plank, refused before, now earns the third bonus.
  Touch(key, plank2);
  EXPECT_EQ(Bonuses().size(), 3u);
}

// A touch that earns nothing must also stay out of the touched list, where it would use up one of
// the 32 places.
TEST_F(ContactTest, ObjectsThatEarnNothing) {
  struct Case {
    const char* name;
    void (*set)(ScoreObjects::ContactTraits&);
  } cases[] = {
      {"world object", [](ScoreObjects::ContactTraits& t) { t.worldObject = true; }},
      {"sensor", [](ScoreObjects::ContactTraits& t) { t.sensor = true; }},
      {"bouncer", [](ScoreObjects::ContactTraits& t) { t.bouncer = true; }},
      {"floating shelf", [](ScoreObjects::ContactTraits& t) { t.floatingShelf = true; }},
      {"teleporter vortex", [](ScoreObjects::ContactTraits& t) { t.teleporterVortex = true; }},
  };
  FakeObject* key = objects.Make(2);
  int entry = 1;
  for (const Case& c : cases) {
    FakeObject* other = objects.Make(0, entry++);
    c.set(other->traits);
    score.ResetScore();
    Touch(key, other);
    EXPECT_TRUE(Bonuses().empty()) << c.name;
    EXPECT_EQ(score.TouchedCount(0), 0) << c.name;
  }
  FakeObject* plain = objects.Make(0, 0);
  Touch(plain, plain);  // not a key object, and itself
  // Called directly because Touch reports nothing for the plain object; this is the case of a key
  // object meeting itself.
  objects.sink->OnKeyObjectContact(&key->target, &key->target);
  EXPECT_TRUE(Bonuses().empty());
}

// Every object has its own entry, so each could earn a bonus, but the 33rd finds the list full and
// gets neither a place nor points. The multiplier counts the bonuses here, since the boxes stop at
// ten.
TEST_F(ContactTest, TouchedListHoldsThirtyTwoObjects) {
  FakeObject* key = objects.Make(2);
  std::vector<FakeObject*> others;
  for (int i = 0; i < 33; ++i) others.push_back(objects.Make(0, 100 + i));
  score.ResetScore();
  for (FakeObject* o : others) Touch(key, o);
  EXPECT_EQ(score.TouchedCount(0), kTouchedObjects);
  EXPECT_EQ(score.Multiplier(), kTouchedObjects);
}

// Clearing the transcript before each update ties a bonus to the play time at which it came. Two
// entries after six seconds mean that each bonus is given once per flight and not again on every
// later update.
TEST_F(ContactTest, AirborneKeyObjectEarnsHangTimeAtTwoAndFiveSeconds) {
  FakeObject* key = objects.Make(2);
  score.ResetScore();
  std::vector<std::pair<std::string, float>> seen;
  for (int i = 0; i < 180; ++i) {  // 6 s
    mk::ClearTranscript();
    PlayUpdate();
    for (const std::string& b : Bonuses()) seen.emplace_back(b, context.playTime);
  }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, "HANG_TIME");
  EXPECT_NEAR(seen[0].second, 2.0f + 0.1f, 0.05f);  // counted once the last contact is 0.1 s behind
  EXPECT_EQ(seen[1].first, "SUPER_HANG_TIME");
  EXPECT_NEAR(seen[1].second, 5.0f + 0.1f, 0.05f);

  // Landing and falling asleep end it.
  key->lastContact = context.playTime;
  PlayUpdate();
  EXPECT_EQ(score.HangTime(0), 0.0f);
  key->asleep = true;
  // Ten seconds without contact would count as flight for an object that is awake. Asleep, its
  // hang time stays 0 and its last contact is moved up to the present, so waking does not start it
  // off in the air.
  context.playTime += 10;
  PlayUpdate();
  EXPECT_EQ(score.HangTime(0), 0.0f);
  EXPECT_FLOAT_EQ(key->lastContact, context.playTime);
}

// The 100 updates make two and a half turns, so no triple flip is due. Hang time comes after about
// 2.1 s, which is update 63 and so between the full turns at updates 40 and 80.
TEST_F(ContactTest, TurnsInTheAirGiveFlipThenDoubleFlip) {
  FakeObject* key = objects.Make(2);
  score.ResetScore();
  std::vector<std::string> seen;
  const float perUpdate = 2.0f * 3.14159265f / 40;  // a turn in 40 updates
  for (int i = 0; i < 100; ++i) {
    mk::ClearTranscript();
    // Keeps the angle between -pi and pi, as atan2 gives it, so the scoring has to see through the
    // jump at the wrap to add up whole turns.
    key->angle = std::remainder(key->angle + perUpdate, 2.0f * 3.14159265f);
    PlayUpdate();
    for (const std::string& b : Bonuses()) seen.push_back(b);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"FLIP", "HANG_TIME", "DOUBLE_FLIP"}));

  // Turning back restarts the count; on the ground nothing accumulates.
  key->angle -= 0.5f;
  PlayUpdate();
  // The two and a half turns gathered the other way are dropped, and just the new half radian
  // backwards remains.
  EXPECT_NEAR(score.Rotation(0), -0.5f, 1e-4);
  // The next update runs 1/30 s after this contact, within the 0.1 s that still count as being on
  // the ground.
  key->lastContact = context.playTime;
  key->angle -= 0.5f;
  PlayUpdate();
  EXPECT_EQ(score.Rotation(0), 0.0f);
}

// The blob is glued to a part, so the bonus has to be found through the part's root. Both the key
// object and its wheel have bounced, yet one BOUNCE is given per update.
TEST_F(ContactTest, GluedEveryUpdateAndOneBouncePerUpdate) {
  FakeObject* key = objects.Make(2);
  FakeObject* wheel = objects.Make(0, 0, key);
  FakeObject* blob = objects.Make(0, 5);
  FakeObject* stray = objects.Make(0, 6);
  score.ResetScore();
  // A contact time far in the future keeps the object from ever counting as airborne, so no hang
  // time or flip mixes with the expected bonuses.
  key->lastContact = wheel->lastContact = 1e9f;  // on the ground
  blob->gluePartner = wheel;
  stray->gluePartner = blob;  // not a key object
  key->bounced = wheel->bounced = true;
  PlayUpdate();
  PlayUpdate();
  EXPECT_EQ(Bonuses(), (std::vector<std::string>{"GLUED", "BOUNCE", "GLUED", "BOUNCE"}));

  // Just the root loses its body while the wheel keeps its body and its bounce flag, so it is the
  // root's body that decides. Glue does not depend on it.
  key->body = false;  // no body: no bounce, hang time or turns
  mk::ClearTranscript();
  PlayUpdate();
  EXPECT_EQ(Bonuses(), std::vector<std::string>{"GLUED"});
}

class HudTest : public TallyramaTest {
 protected:
  // The score does not count up on the HUD without a key object, so one is made and bound by
  // ResetScore; the base SetUp must run before that to start the scoring and load the movie.
  void SetUp() override {
    TallyramaTest::SetUp();
    objects.Make(2);
    score.ResetScore();
  }
};

// A tenth of 600 would be 60, so the smallest step of 77 applies: seven steps reach 539, and the
// eighth stops at 600 instead of going on to 616.
TEST_F(HudTest, ShownScoreCountsUpByATenthWithinLimits) {
  score.AddBonus(600, nullptr, "");
  std::vector<int32_t> shown;
  for (int i = 0; i < 10 && (shown.empty() || shown.back() < 600); ++i) {
    score.UpdateScoreHUD();
    shown.push_back(score.ShownScore());
  }
  EXPECT_EQ(shown, (std::vector<int32_t>{77, 154, 231, 308, 385, 462, 539, 600}));
  // Reaching the score does not end the counting; the next update finds nothing left to add and
  // plays the stop sound.
  score.UpdateScoreHUD();
  EXPECT_FALSE(score.Counting());
  EXPECT_EQ(context.events, (std::vector<int32_t>{kAudioBonus, kAudioCountStart, kAudioCountStop}));

  score.ResetScore();
  score.AddBonus(2000000000, nullptr, "");  // 999,999
  score.UpdateScoreHUD();
  // A tenth of 999,999 would be 99,999.9, and the fraction is dropped.
  EXPECT_EQ(score.ShownScore(), 99999);
  score.AddBonus(2000000000, nullptr, "");
  for (int i = 0; i < 2; ++i) score.UpdateScoreHUD();
  // Each step is a tenth of what is still missing: 900,000 gives 90,000, then 810,000 gives
  // 81,000. The second bonus changes nothing, as the score is already at its limit.
  EXPECT_EQ(score.ShownScore(), 99999 + 90000 + 81000);

  score.OnResultDecided();
  EXPECT_EQ(score.ShownScore(), kMaxScore);
}

TEST_F(HudTest, ScoreTextFollowsTheLocaleGrouping) {
  Locale locale;
  struct Case {
    const char* language;
    const char* text;
  } cases[] = {{"EN-GB", "L\"12,345\""}, {"DE-DE", "L\"12.345\""}, {"IT-IT", "L\"12345\""}};
  score.AddBonus(12345, nullptr, "");
  // Brings the shown score to 12,345 at once; counting up, the first update would show just 1,234.
  score.OnResultDecided();
  for (const Case& c : cases) {
    locale.SetLanguage(c.language);
    mk::ClearTranscript();
    score.UpdateScoreHUD();
    ASSERT_FALSE(mk::Transcript().empty());
    EXPECT_EQ(mk::Transcript()[0], std::string("HUD.gfx:_level4.SetScoreText(") + c.text + ", 0)")
        << c.language;
  }
}

// The cases sample the colour bands, with 9 and 60 sharing the last one. A multiplier of 1 shows
// no text or colour, but the sound parameter is still sent.
TEST_F(HudTest, MultiplierTextPulseColourAndSoundParameter) {
  struct Case {
    int32_t bonuses;
    int32_t colour;  // -1: no multiplier text
  } cases[] = {{1, -1},       {2, 0xC72030}, {3, 0xFBAA19}, {6, 0x0097CD},
               {8, 0x00843D}, {9, 0xCF1C62}, {60, 0xCF1C62}};
  for (const Case& c : cases) {
    score.ResetScore();
    for (int i = 0; i < c.bonuses; ++i) score.AddBonus(1, nullptr, "");
    context.step = 0.5f;
    PlayUpdate();  // timer 1.5 s
    mk::ClearTranscript();
    sk::ResetTranscript();
    score.UpdateScoreHUD();
    std::vector<std::string> text = Lines("SetMultiplierText");
    ASSERT_EQ(text.size(), 1u);
    if (c.colour < 0) {
      EXPECT_EQ(text[0], "(\"\")");
      EXPECT_TRUE(Lines("ColourMultiplierText").empty());
    } else {
      EXPECT_EQ(text[0], "(\"x" + std::to_string(c.bonuses) + "\")");
      // After 0.5 s a quarter of the two seconds has passed: (2 - 1.5) / 2 = 0.25.
      EXPECT_EQ(Lines("PulseMultiplierText"), std::vector<std::string>{"(0.25)"});
      // The kit's transcript writes numbers with %g (six digits), which
      // still tells the five colours apart.
      char expected[32];
      std::snprintf(expected, sizeof(expected), "(%g)", static_cast<double>(c.colour));
      EXPECT_EQ(Lines("ColourMultiplierText"), std::vector<std::string>{expected}) << c.bonuses;
    }
    ASSERT_EQ(sk::Transcript().size(), 1u);
    const sk::CallRecord& rtpc = sk::Transcript()[0];
    EXPECT_EQ(rtpc.call, sk::Call::kSetRTPCValue);
    EXPECT_EQ(rtpc.id, HashNameNoCase("Score_Multiplier"));
    // The invalid object id makes the value apply to all game objects and not to a single one.
    EXPECT_EQ(rtpc.gameObject, sk::kInvalidGameObject);
    EXPECT_EQ(rtpc.values[0], static_cast<float>(c.bonuses));
  }
  // Without audio the HUD update must not reach the sound kit at all.
  context.audio = false;
  sk::ResetTranscript();
  score.UpdateScoreHUD();
  EXPECT_TRUE(sk::Transcript().empty());
}

}  // namespace
}  // namespace tallyrama
