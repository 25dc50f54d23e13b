/*
 * Maps game event numbers to sound events of the bound data object and posts them on one sound
 * object. Bind fills the table with pointers into that object's own storage, so parameter values
 * and cool-downs change in place and the pointers must be dropped by Clear when the object goes.
 * PlayGameAudioEvent moves the values; Update decays, clamps and sends them. Loads and unloads
 * arrive through the data type client, while Start and Stop own the sound object.
 */
#include "gameplay/audio_events/game_audio_events.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "datamodel/core/data_types.h"
#include "datamodel/schema_content/content_records.h"
#include "objects/sound/object_sound.h"
#include "services/core/print.h"

namespace GameAudioEvents {
namespace {

using datamodel::DataObject;
using datamodel::DobAudioEvent;
using datamodel::DobAudioRtpc;
using datamodel::DobAudioRtpcChanger;
using datamodel::DobGameAudioEvents;

constexpr const char* kType = "DobGameAudioEvents";

// What the stored changer's run-time link points at lives here.
struct BoundEvent {
  DobAudioEvent* event = nullptr;
  std::vector<DobAudioRtpc*> targets;  // per changer, null when unresolved
};

// The object, block, record and slots are set by Bind and dropped together by Clear; soundObject
// and posted outlive a rebind.
struct State {
  DataObject* object = nullptr;
  const datamodel::StoredBlock* block = nullptr;
  DobGameAudioEvents* record = nullptr;
  BoundEvent slots[kSlots];
  uint32_t soundObject = 0;
  int32_t posted = 0;
};

State& S() {
  static State s;
  return s;
}

void BindCallback(DataObject* object, void*) { OnDataObject(object); }
// Unloading another object of the same type leaves the table alone.
void UnbindCallback(DataObject* object, void*) {
  if (S().object == object) OnDataObject(nullptr);
}

struct Client {
  datamodel::DataTypeClient client{kType, &BindCallback, &UnbindCallback};
};
std::optional<Client> gClient;

// Gives null and a count of 0 while nothing is bound, so the loops over parameters simply do not
// run.
DobAudioRtpc* Rtpcs(uint32_t* count) {
  State& s = S();
  *count = s.record != nullptr ? s.record->Rtpcs.count : 0;
  return s.record != nullptr ? s.record->Rtpcs.In(*s.block) : nullptr;
}

// Needs a bound block. Callers come from a filled slot, or from Bind once it has set the block.
DobAudioRtpcChanger* Changers(const DobAudioEvent& e, uint32_t* count) {
  *count = e.RtpcChangers.count;
  return e.RtpcChangers.In(*S().block);
}

// Clamps the value and sends it on the global sound object.
void SendRtpc(DobAudioRtpc& r) {
  // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
  // not allow: Min 10 with Max 5 gives 10. The result is stored before the audio check, so the
  // limits also hold with audio off.
  r.Value = std::clamp(r.Value, r.Min, std::max(r.Min, r.Max));
  const char* name = r.Rtpc.In(*S().block);
  gob::ObjectSound& sound = gob::GetObjectSound();
  if (name == nullptr || name[0] == '\0' || !sound.IsAudioEnabled()) return;
  gob::SetSoundParameter(gob::SoundId(name), r.Value, sound.GlobalObject());
}

}  // namespace

void RegisterHandler() {
  if (gClient.has_value()) return;
  gClient.emplace();
  datamodel::DataTypeClient::Bind(&gClient->client);
}

void UnregisterHandler() {
  if (!gClient.has_value()) return;
  gClient.reset();
  Clear();
}

void OnDataObject(DataObject* object) {
  if (object != nullptr) {
    Bind(object);
  } else {
    Clear();
  }
}

void Clear() {
  State& s = S();
  for (BoundEvent& b : s.slots) b = BoundEvent();
  s.object = nullptr;
  s.block = nullptr;
  s.record = nullptr;
}

void Bind(DataObject* object) {
  Clear();
  if (object == nullptr || object->resource == nullptr || object->mpData == nullptr) return;
  State& s = S();
  s.object = object;
  s.block = &object->resource->mpObjectsClone;
  s.record = reinterpret_cast<DobGameAudioEvents*>(object->mpData);
  uint32_t rtpcCount = 0;
  DobAudioRtpc* rtpcs = Rtpcs(&rtpcCount);
  DobAudioEvent* events = s.record->Events.In(*s.block);
  bool reported = false;
  for (uint32_t i = 0; events != nullptr && i < s.record->Events.count; ++i) {
    DobAudioEvent& e = events[i];
    // Number 0 is skipped without a report, unlike the numbers outside the table.
    if (e.GameEvent == 0) continue;
    if (e.GameEvent < 0 || e.GameEvent >= kSlots) {
      // The table has 84 slots; data that names more is left out, once said.
      if (!reported) {
        Plim::PrintChannel(Plim::kPrintChAlert, "Game audio event %d is outside the %d slots; left out\n",
                           static_cast<int>(e.GameEvent), static_cast<int>(kSlots));
        reported = true;
      }
      continue;
    }
    // If two entries carry the same number the later one wins, since both the event and its
    // targets are replaced.
    BoundEvent& b = s.slots[e.GameEvent];
    b.event = &e;
    uint32_t changerCount = 0;
    DobAudioRtpcChanger* changers = Changers(e, &changerCount);
    b.targets.assign(changers != nullptr ? changerCount : 0, nullptr);
    for (uint32_t c = 0; c < b.targets.size(); ++c) {
      for (uint32_t r = 0; rtpcs != nullptr && r < rtpcCount; ++r) {
        // Parameters are matched by name hash, and the first match is taken.
        if (rtpcs[r].Name.hash == changers[c].RtpcName.hash) {
          b.targets[c] = &rtpcs[r];
          break;
        }
      }
    }
  }
  // Initial values go out at once, already clamped: a stored 200 with Max 90 is sent as 90.
  for (uint32_t r = 0; rtpcs != nullptr && r < rtpcCount; ++r) SendRtpc(rtpcs[r]);
}

// Resolves the pointers anew but keeps running values and cool-downs, because those live in the
// data object. After Clear there is no object left to bind again.
void Rebind() {
  DataObject* object = S().object;
  if (object != nullptr) Bind(object);
}

void Start() {
  Clear();
  S().posted = 0;
  S().soundObject = gob::GetObjectSound().RegisterGameObject(&S(), "main", "cDobGameAudioEventManager");
}

void Stop() {
  if (S().soundObject != 0) gob::GetObjectSound().UnregisterGameObject(S().soundObject);
  S().soundObject = 0;
  Clear();
}

void Update() {
  State& s = S();
  if (s.record == nullptr) return;
  for (BoundEvent& b : s.slots) {
    if (b.event == nullptr) continue;
    uint32_t count = 0;
    DobAudioRtpcChanger* changers = Changers(*b.event, &count);
    for (uint32_t c = 0; changers != nullptr && c < count; ++c) {
      // Floored at 0. A cool-down of 0.2 s runs out after five updates of 0.04 s.
      changers[c].CoolDownCounter = std::max(0.0f, changers[c].CoolDownCounter - kStepSeconds);
    }
  }
  uint32_t rtpcCount = 0;
  DobAudioRtpc* rtpcs = Rtpcs(&rtpcCount);
  for (uint32_t r = 0; rtpcs != nullptr && r < rtpcCount; ++r) {
    // The decay is linear: a rate of 50 takes 2 off per update. SendRtpc then stops the fall at
    // Min, and sends the value even when it did not change.
    rtpcs[r].Value -= rtpcs[r].DecayRate * kStepSeconds;
    SendRtpc(rtpcs[r]);
  }
}

int32_t BoundCount() {
  return static_cast<int32_t>(
      std::count_if(std::begin(S().slots), std::end(S().slots), [](const BoundEvent& b) { return b.event; }));
}
uint32_t SoundObject() { return S().soundObject; }
int32_t PostedCount() { return S().posted; }

}  // namespace GameAudioEvents

void PlayGameAudioEvent(int32_t n) {
  using namespace GameAudioEvents;
  if (n < 0 || n >= kSlots) return;
  State& s = S();
  BoundEvent& b = s.slots[n];
  if (b.event == nullptr) return;
  const datamodel::StoredString& name = b.event->AudioEvent;
  const char* text = name.In(*s.block);
  if (text != nullptr && text[0] != '\0' && gob::GetObjectSound().IsAudioEnabled() &&
      gob::PostSoundEvent(gob::SoundId(text), s.soundObject) != 0) {
    ++s.posted;
  }
  uint32_t count = 0;
  datamodel::DobAudioRtpcChanger* changers = Changers(*b.event, &count);
  for (uint32_t c = 0; changers != nullptr && c < count && c < b.targets.size(); ++c) {
    datamodel::DobAudioRtpcChanger& changer = changers[c];
    // Repeated float subtraction of the step may leave a tiny remainder, so anything below 0.001
    // counts as expired.
    if (changer.CoolDownCounter >= 0.001f) continue;
    if (datamodel::DobAudioRtpc* r = b.targets[c]) {
      // Only the changer's own Min applies here; the parameter's limits follow at the next Update.
      // An absolute 100 on a parameter with Max 90 and decay 50 reads 100 until then, drops to 98
      // and is sent as 90.
      r->Value = std::max(changer.AbsoluteFlag != 0 ? changer.Value : r->Value + changer.Value, changer.Min);
    }
    changer.CoolDownCounter = changer.CoolDownTime;
  }
}

namespace {

struct NamedPosts {
  int32_t count = 0;
  std::vector<std::string> names;
};

NamedPosts& Named() {
  // Allocated once and not deleted, so the names stay usable during static destruction.
  static NamedPosts* posts = new NamedPosts();
  return *posts;
}

}  // namespace

int32_t GameAudioEvents::NamedPostCount() { return Named().count; }

std::string GameAudioEvents::NamedPostNames() {
  std::string out;
  for (const std::string& n : Named().names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

void PlaySoundByName(const char* name) {
  if (name == nullptr || name[0] == '\0' || !gob::GetObjectSound().IsAudioEnabled()) return;
  if (gob::PostSoundEvent(gob::SoundId(name), GameAudioEvents::SoundObject()) == 0) return;
  NamedPosts& posts = Named();
  ++posts.count;
  // The count above rises with each accepted post, but a name is stored once and only while the
  // list has space.
  if (posts.names.size() < GameAudioEvents::kNamedSoundsKept &&
      std::find(posts.names.begin(), posts.names.end(), name) == posts.names.end())
    posts.names.push_back(name);
}
