/*
 * Keeps the score of a play: bonuses raise a multiplier, are multiplied by it and join a capped
 * total that the HUD counts up to. They come by two paths, contacts that physics reports to
 * `OnKeyObjectContact` and the per-update checks in `UpdateScore` for glue, bounces, air time and
 * turns; both meet in `AwardBonusRow` and `AddBonus`. `Start` must run first because it fills the
 * bonus table, then `ResetScore` once the objects exist, since it binds the key objects and
 * installs the contact callback. `UpdateScoreHUD` leaves the score alone and moves the shown
 * number toward it.
 */
#include "gameplay/scoring/tallyrama_score.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "framework/locale/locale.h"
#include "framework/text/name_hash.h"
#include "framework/text/wide_text.h"
#include "frontend/gfx/gfx_manager.h"
#include "platform/soundkit/sound_kit.h"

namespace tallyrama {
namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kTwoPi = 2.0f * kPi;
constexpr float kScoreBoxRaise = 1.5f;
constexpr float kScoreBoxScale = 0.8f;
// Airborne only counts once the last contact is this far behind.
constexpr float kContactGrace = 0.1f;
constexpr int32_t kMinCountStep = 77;
constexpr int32_t kMaxCountStep = 350000;
constexpr size_t kScoreTextMax = 128;
constexpr const char* kKeyPrefix = "$GUI_GENERAL_TALLYRAMA_";

// Bonuses are awarded by row index, so the order must match the `kBonus` row constants. Each key
// must start with `kKeyPrefix`, because `FindBonusRow` skips that many characters without
// checking.
const BonusRow kBonusTable[kBonusRows] = {
    {100, "$GUI_GENERAL_TALLYRAMA_FLIP"},
    {200, "$GUI_GENERAL_TALLYRAMA_DOUBLE_FLIP"},
    {300, "$GUI_GENERAL_TALLYRAMA_TRIPLE_FLIP"},
    {100, "$GUI_GENERAL_TALLYRAMA_HANG_TIME"},
    {500, "$GUI_GENERAL_TALLYRAMA_SUPER_HANG_TIME"},
    {100, "$GUI_GENERAL_TALLYRAMA_NEW_OBJECT"},
    {500, "$GUI_GENERAL_TALLYRAMA_KEY_OBJECT_HIT"},
    {100, "$GUI_GENERAL_TALLYRAMA_GLUED"},
    {100, "$GUI_GENERAL_TALLYRAMA_BOUNCE"},
    {500, "$GUI_GENERAL_TALLYRAMA_SELF_DESTRUCTION"},
    {100, "$GUI_GENERAL_TALLYRAMA_BURSTER"},
    {500, "$GUI_GENERAL_TALLYRAMA_MULTIPLIER"},
    {100, "$GUI_GENERAL_TALLYRAMA_GOAL_IN"},
    {1000, "$GUI_GENERAL_TALLYRAMA_TURBO_GOAL"},
    {1000, "$GUI_GENERAL_TALLYRAMA_SLOW_GOAL"},
};

const int32_t kMultiplierColours[5] = {0xC72030, 0xFBAA19, 0x0097CD, 0x00843D, 0xCF1C62};

float WrapAngle(float a) {
  while (a > kPi) a -= kTwoPi;
  while (a <= -kPi) a += kTwoPi;
  return a;
}

// True only on the update that reaches the mark, so a growing value pays once: 6.2 to 6.3 crosses
// 6.283, 6.3 to 6.4 does not.
bool Crossed(float before, float after, float mark) { return before < mark && after >= mark; }

cVector Raised(const cVector& p) { return {p.x, p.y + kScoreBoxRaise, p.z, p.w}; }

// Ungrouped digits when no locale exists yet.
std::u16string GroupedNumber(int32_t value) {
  char16_t text[kScoreTextMax] = {};
  if (Locale::sInstance != nullptr) {
    Locale::sInstance->FormatNumber(text, kScoreTextMax, value);
  } else {
    char narrow[16];
    std::snprintf(narrow, sizeof(narrow), "%d", value);
    for (size_t i = 0; narrow[i] != 0; ++i) text[i] = static_cast<char16_t>(narrow[i]);
  }
  return text;
}

}  // namespace

TallyramaScore::TallyramaScore(ScoreContext& context, ScoreObjects& objects, ScoreEffects& effects)
    : mContext(context), mObjects(objects), mEffects(effects) {
  // Disabled until the Game's Start fills the table.
  for (BonusRow& r : mRows) r = {-1, ""};
}

TallyramaScore::~TallyramaScore() { mObjects.RemoveKeyObjectContact(this); }

void TallyramaScore::InitBonusNames() { std::copy(std::begin(kBonusTable), std::end(kBonusTable), mRows); }

// Takes the name without the prefix, case-sensitive: "DOUBLE_FLIP" gives row 1, an unknown or null
// name -1. It searches the constant table, so it works before `Start`.
int32_t TallyramaScore::FindBonusRow(const char* name) {
  if (name == nullptr) return -1;
  const size_t prefix = std::strlen(kKeyPrefix);
  for (int32_t i = 0; i < kBonusRows; ++i) {
    if (std::strcmp(kBonusTable[i].textKey + prefix, name) == 0) return i;
  }
  return -1;
}

void TallyramaScore::Start() {
  InitBonusNames();
  mScore = 0;
  mShownScore = 0;
  mCounting = 0;
  mMultiplier = 0;
  mMultiplierTimer = 0;
  mEffects.StopAll();
  std::fill(std::begin(mRing), std::end(mRing), 0);
  mRingIndex = 0;
  mRingSum = 0;
  mRingMaximum = 0;
}

// Key objects are chosen here: the first `kKeyObjectSlots` roots with role 2 in pool order. One
// created later goes untracked until the next reset. The score box ring is left as it is.
void TallyramaScore::ResetScore() {
  if (mCounting) {
    mCounting = 0;
    mContext.PlayAudioEvent(kAudioCountStop);
  }
  mScore = 0;
  mShownScore = 0;
  mMultiplier = 0;
  mMultiplierTimer = 0;
  for (KeySlot& slot : mKeys) {
    slot.object.Unbind();
    slot.rotation = 0;
    slot.hangTime = 0;
    for (datamodel::ObjectReference& t : slot.touched) t.Unbind();
    slot.touchedCount = 0;
  }
  int32_t bound = 0;
  for (Object* o = mObjects.FirstObject(); o != nullptr && bound < kKeyObjectSlots;
       o = mObjects.NextObject(o)) {
    if (mObjects.Root(o) != o || mObjects.Role(o) != 2) continue;
    KeySlot& slot = mKeys[bound++];
    slot.object.BindToObject(o);
    // A stale angle from the last play would count as a turn.
    slot.lastAngle = mObjects.Angle(o);
  }
  mObjects.InstallKeyObjectContact(this);
}

bool TallyramaScore::BonusesCount() {
  return !mContext.ResultDecided() && !mContext.EditMode() && mContext.PuzzleCurrent() &&
         !mContext.SolutionKitCurrent() && mContext.PuzzleKind() != kPuzzleKindContraption;
}

// The multiplier goes up before it is applied, so the first bonus counts x1: 100 points, then 500
// at x2, make 1100.
void TallyramaScore::AddBonus(int32_t points, Object* object, const char* textKey) {
  if (!BonusesCount()) return;
  mMultiplier = std::min(mMultiplier + 1, kMaxMultiplier);
  const int64_t gained = static_cast<int64_t>(points) * mMultiplier;
  mScore = static_cast<int32_t>(std::min<int64_t>(mScore + gained, kMaxScore));
  mMultiplierTimer = kMultiplierSeconds;

  const cVector raised = object != nullptr ? Raised(mObjects.Position(object)) : cVector{0, 0, 0, 1};
  float sx = 0, sy = 0;
  if (object == nullptr || !mContext.ProjectToScreen(raised, &sx, &sy)) sx = sy = 0;
  const int32_t x = static_cast<int32_t>(sx * kScoreBoxScale);
  const int32_t y = static_cast<int32_t>(sy * kScoreBoxScale);

  // The ring limits only how many boxes pop up within `kScoreBoxRing` steps; a bonus over the
  // limit still scores.
  if (mRingSum < kScoreBoxesPerRing) {
    ++mRing[mRingIndex];
    ++mRingSum;
    mRingMaximum = std::max(mRingMaximum, mRingSum);
    const char* key = textKey != nullptr ? textKey : "";
    const MovieValue shown = MovieValue::Number(static_cast<double>(std::min<int64_t>(gained, INT32_MAX)));
    if (const char16_t* text = key[0] != 0 ? LookupText(key) : nullptr) {
      InvokeMovie(mContext.HudMovie(), "_level4.NewScoreBoxText", "%d %d %d %ls %s",
                  {shown, MovieValue::Number(x), MovieValue::Number(y), MovieValue::Wide(text),
                   MovieValue::String("")});
    } else {
      InvokeMovie(mContext.HudMovie(), "_level4.NewScoreBoxText", "%d %d %d %s %s",
                  {shown, MovieValue::Number(x), MovieValue::Number(y), MovieValue::String(key),
                   MovieValue::String("")});
    }
  }
  if (object != nullptr) SpawnBurstEffect(raised);
  mContext.PlayAudioEvent(kAudioBonus);
}

void TallyramaScore::AwardBonusRow(int32_t row, Object* object) {
  if (row < 0 || row >= kBonusRows || mRows[row].points == -1) return;
  AddBonus(mRows[row].points, object, mRows[row].textKey);
}

void TallyramaScore::SpawnBurstEffect(const cVector& position) {
  for (int32_t slot = 0; slot < kBurstSlots; ++slot) {
    if (mEffects.IsPlaying(slot)) continue;
    mEffects.Play(slot, kScoreBurstEffect, position, 1.0f);
    return;
  }
}

// The next cell is the oldest, so its count leaves the sum before the cell is reused. `mRingSum`
// thus stays equal to the boxes of the last `kScoreBoxRing` steps.
void TallyramaScore::AdvanceScoreBoxRing() {
  mRingIndex = (mRingIndex + 1) % kScoreBoxRing;
  mRingSum -= mRing[mRingIndex];
  mRing[mRingIndex] = 0;
}

Object* TallyramaScore::KeyObject(int32_t slot) const {
  return slot >= 0 && slot < kKeyObjectSlots ? mKeys[slot].object.object : nullptr;
}

bool TallyramaScore::IsTracked(Object* root) const {
  // Unused slots hold a null object, so a null root would otherwise match one.
  if (root == nullptr) return false;
  for (const KeySlot& slot : mKeys) {
    if (slot.object.object == root) return true;
  }
  return false;
}

// Needs a non-null root, since null matches an unused slot.
TallyramaScore::KeySlot* TallyramaScore::SlotOf(Object* root) {
  for (KeySlot& slot : mKeys) {
    if (slot.object.object == root) return &slot;
  }
  return nullptr;
}

void TallyramaScore::OnKeyObjectContact(Object* object, Object* other) {
  if (object == nullptr || other == nullptr) return;
  Object* x = mObjects.Root(object);
  Object* y = mObjects.Root(other);
  if (x == nullptr || y == nullptr || x == y || mObjects.Role(x) != 2) return;
  const ScoreObjects::ContactTraits traits = mObjects.Traits(y);
  if (traits.worldObject || traits.sensor) return;

  KeySlot* slot = SlotOf(x);
  if (slot == nullptr || traits.bouncer || traits.floatingShelf || traits.teleporterVortex) return;
  const bool yIsKey = mObjects.Role(y) == 2;
  const void* entry = mObjects.Entry(y);
  for (int32_t i = 0; i < slot->touchedCount; ++i) {
    Object* seen = slot->touched[i].object;
    if (seen == nullptr) continue;  // destroyed since
    if (seen == y) return;
    // Ordinary objects count once per dictionary entry, so a second plank earns nothing; key
    // objects are told apart one by one.
    if (!yIsKey && mObjects.Entry(seen) == entry) return;
  }
  // Destroyed objects keep their place in the list, so after `kTouchedObjects` recorded touches no
  // further contact scores for this slot until a reset.
  if (slot->touchedCount >= kTouchedObjects) return;
  slot->touched[slot->touchedCount++].BindToObject(y);

  // Both sides of a pair report the contact; only the earlier one scores it.
  if (yIsKey) {
    if (mObjects.Before(x, y)) AwardBonusRow(kBonusKeyObjectHit, x);
  } else {
    AwardBonusRow(kBonusNewObject, x);
  }
}

void TallyramaScore::UpdateScore() {
  for (Object* o = mObjects.FirstObject(); o != nullptr; o = mObjects.NextObject(o)) {
    Object* partner = mObjects.GluePartner(o);
    if (partner != nullptr && IsTracked(mObjects.Root(partner))) AwardBonusRow(kBonusGlued, o);
  }
  for (KeySlot& slot : mKeys) UpdateKeySlot(slot);

  // Runs after the bonuses, so one awarded in this update refills the timer first and saves a
  // multiplier that was about to expire.
  if (mMultiplierTimer > 0) {
    mMultiplierTimer -= mContext.UpdateStep();
    if (mMultiplierTimer <= 0) {
      mMultiplierTimer = 0;
      mMultiplier = 0;
      mContext.PlayAudioEvent(kAudioMultiplierLost);
    }
  }
}

void TallyramaScore::UpdateKeySlot(KeySlot& slot) {
  Object* key = slot.object.object;
  if (key == nullptr || !mObjects.HasBody(key)) return;

  for (Object* part = key; part != nullptr; part = mObjects.NextPart(part)) {
    if (mObjects.Bounced(part)) {
      AwardBonusRow(kBonusBounce, key);
      break;
    }
  }

  const float now = mContext.PlayTime();
  if (mObjects.BodyAsleep(key)) {
    // A sleeping body is resting, but without this its last contact would grow old and count as
    // air time on waking.
    mObjects.SetLastContactTime(key, now);
    slot.hangTime = 0;
  } else if (now - mObjects.LastContactTime(key) > kContactGrace) {
    const float before = slot.hangTime;
    slot.hangTime += mContext.UpdateStep();
    if (Crossed(before, slot.hangTime, kHangTimeSeconds)) {
      AwardBonusRow(kBonusHangTime, key);
    } else if (Crossed(before, slot.hangTime, kSuperHangTimeSeconds)) {
      AwardBonusRow(kBonusSuperHangTime, key);
    }
  } else {
    slot.hangTime = 0;
  }

  const float angle = mObjects.Angle(key);
  const float change = WrapAngle(angle - slot.lastAngle);
  // Kept up on the ground too, so the first airborne update adds only its own change.
  slot.lastAngle = angle;
  if (slot.hangTime > 0) {
    const float before = std::fabs(slot.rotation);
    // A turn the other way starts over: at 6.2 rad a change of -0.1 leaves -0.1, so rocking back
    // and forth doesn't add up to a flip.
    if ((change >= 0) == (slot.rotation >= 0)) {
      slot.rotation += change;
    } else {
      slot.rotation = change;
    }
    const float after = std::fabs(slot.rotation);
    // One unbroken spin can earn all three in turn, at about 6.28, 12.57 and 18.85 rad, in either
    // direction.
    if (Crossed(before, after, kTwoPi)) {
      AwardBonusRow(kBonusFlip, key);
    } else if (Crossed(before, after, 2 * kTwoPi)) {
      AwardBonusRow(kBonusDoubleFlip, key);
    } else if (Crossed(before, after, 3 * kTwoPi)) {
      AwardBonusRow(kBonusTripleFlip, key);
    }
  } else {
    slot.rotation = 0;
  }
}

// Unlike `BonusesCount`, this doesn't ask about a decided result or edit mode, so the score stays
// up after the result. It also needs a key object that still exists.
bool TallyramaScore::ScoreShown() {
  if (!mContext.PuzzleCurrent() || mContext.SolutionKitCurrent() ||
      mContext.PuzzleKind() == kPuzzleKindContraption) {
    return false;
  }
  for (const KeySlot& slot : mKeys) {
    if (slot.object.object != nullptr) return true;
  }
  return false;
}

void TallyramaScore::UpdateScoreHUD() {
  MovieSlot* hud = mContext.HudMovie();
  if (!ScoreShown()) {
    InvokeMovie(hud, "_level4.SetScoreText", "%s %d", {MovieValue::String(""), MovieValue::Number(0)});
    InvokeMovie(hud, "_level4.SetMultiplierText", "%s", {MovieValue::String("")});
    return;
  }

  if (mShownScore < mScore) {
    const int32_t gap = mScore - mShownScore;
    // A tenth of the gap, within limits: from 0 to 1100 the first steps are 110 and 99, and the
    // lower limit keeps the end from crawling. A gap of 50 gives 77, which the `min` below cuts
    // back to the target.
    const int32_t step = std::clamp(static_cast<int32_t>(gap * 0.1f), kMinCountStep, kMaxCountStep);
    mShownScore = std::min(mScore, mShownScore + step);
    if (!mCounting) {
      mCounting = 1;
      mContext.PlayAudioEvent(kAudioCountStart);
    }
  } else if (mCounting) {
    mCounting = 0;
    mContext.PlayAudioEvent(kAudioCountStop);
  }

  InvokeMovie(hud, "_level4.SetScoreText", "%ls %d",
              {MovieValue::Wide(GroupedNumber(mShownScore)), MovieValue::Number(mCounting)});

  // Sent before the early return below, so audio also gets the multiplier's drop back to 0.
  if (mContext.AudioOn()) {
    platform::soundkit::SetRTPCValue(HashNameNoCase("Score_Multiplier"), static_cast<float>(mMultiplier),
                                     platform::soundkit::kInvalidGameObject);
  }

  if (mMultiplier < 2) {
    InvokeMovie(hud, "_level4.SetMultiplierText", "%s", {MovieValue::String("")});
    return;
  }
  // Room for any int: the multiplier is capped at 99, but the compiler
  // cannot see that.
  char text[16];
  std::snprintf(text, sizeof(text), "x%d", mMultiplier);
  InvokeMovie(hud, "_level4.SetMultiplierText", "%s", {MovieValue::String(text)});
  InvokeMovie(hud, "_level4.PulseMultiplierText", "%f", {MovieValue::Number(1.0f - mMultiplierTimer * 0.5f)});
  // Integer halving changes the colour every second step: x2 is 0, x3 and x4 are 1, x5 and x6 are
  // 2, and from x9 on it stays at 4.
  const int32_t colour = std::clamp((mMultiplier - 1) / 2, 0, 4);
  InvokeMovie(hud, "_level4.ColourMultiplierText", "%d", {MovieValue::Number(kMultiplierColours[colour])});
}

}  // namespace tallyrama
