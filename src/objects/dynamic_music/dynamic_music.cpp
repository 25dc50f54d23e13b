/*
 * Plays generated notes on a sound engine, driven by data objects and by the beat of the music.
 * The type clients put instruments on a list in one shared state as their data loads and take them
 * off as it unloads. PlayInstrument draws a pitch and fills the note at the instrument's current
 * beat slot; MusicSync first settles the note map, then moves the instruments on and re-sounds or
 * ends the notes they reach. Both go through PlayNote, which turns a stored pitch into a note
 * name. Start must run before notes sound, since it fills the name ids.
 */
#include "objects/dynamic_music/dynamic_music.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "datamodel/core/data_types.h"
#include "framework/text/name_hash.h"
#include "platform/soundkit/sound_kit.h"
#include "render/iface/render_iface.h"

using datamodel::DataObject;
using datamodel::DobChordChange;
using datamodel::DobDynamicMusicInstrumentDescriptor;
using datamodel::DobDynamicMusicInstrumentNote;
using datamodel::DobDynamicMusicWaveFormDescriptor;
using datamodel::DobNoteMap;

namespace sk = platform::soundkit;

namespace {

constexpr const char* kInstrumentType = "DobDynamicMusicInstrumentDescriptor";
constexpr const char* kNoteMapType = "DobNoteMap";
// Stands for an instrument without an event: BindInstrument stores it and PlayNote checks it
// before posting.
constexpr uint32_t kNoEvent = 0x811C9DC5u;
// Four octaves of twelve names.
constexpr int kNoteNames = 48;
constexpr int kSlots = 128;
constexpr int kTableSize = 512;
constexpr uint32_t kFirstNoteObject = 0x444D0001u;

struct WaveTables {
  // noise, 0.5 + 0.5 sin, rising ramp, square: one period each.
  float table[4][kTableSize];
  WaveTables() {
    // A fixed seed makes the noise table the same in every run.
    uint32_t seed = 22136;
    for (int i = 0; i < kTableSize; ++i) {
      seed = DynamicMusic::Step(seed);
      table[0][i] = DynamicMusic::UnitValue(seed);
      table[1][i] = 0.5f + 0.5f * std::sin(6.2831853f * static_cast<float>(i) / kTableSize);
      // Divided by 511 rather than 512, so the last entry reaches exactly 1.
      table[2][i] = static_cast<float>(i) / (kTableSize - 1);
      table[3][i] = i < kTableSize / 2 ? 1.0f : 0.0f;
    }
  }
};

const WaveTables& Tables() {
  static const WaveTables tables;
  return tables;
}

struct Instrument {
  DobDynamicMusicInstrumentDescriptor* record;
  const DataObject* object;
};

// One instance serves the whole process. The records, chord changes and note map are borrowed from
// loaded data, so they must be dropped before that data goes.
struct MusicState {
  std::vector<Instrument> instruments;  // newest first
  const DobChordChange* changes = nullptr;
  uint32_t changeCount = 0;
  uint32_t cursor = 0;
  const DobNoteMap* noteMap = nullptr;
  const DataObject* noteMapObject = nullptr;
  int32_t bar = 0;
  int32_t beat = 0;
  uint32_t switchGroup = 0;
  uint32_t noteNames[kNoteNames] = {};
  uint32_t nextNoteObject = kFirstNoteObject;
  cDobDynamicMusicSystem::Counts counts;
};

MusicState& S() {
  static MusicState state;
  return state;
}

float Seconds() { return static_cast<float>(RFW::GetCurrentWriteStamp()) / 3000.0f; }

// A float from data made into an int without undefined conversion: values
// out of range or not numbers give 0.
int64_t ToInt(double value) {
  if (!std::isfinite(value) || value > 2147483647.0 || value < -2147483648.0) return 0;
  return static_cast<int64_t>(value);
}

// A beat slot from data, or one the arithmetic below ran out of range,
// must not leave the note array.
int SlotOf(const DobDynamicMusicInstrumentDescriptor& in) {
  return in.mBeatIndex >= 0 && in.mBeatIndex < kSlots ? in.mBeatIndex : 0;
}

// Evaluates one wave form at time t. It advances the caller's generator four times, so the next
// wave form continues the sequence with other random values.
float WaveValue(const DobDynamicMusicWaveFormDescriptor& w, float t, uint32_t* g) {
  float r[4];
  for (float& v : r) {
    *g = DynamicMusic::Step(*g);
    v = DynamicMusic::UnitValue(*g);
  }
  const float amplitude = w.AmpBase + w.AmpVar * r[0];
  const float base = w.BaseBase + w.BaseVar * r[1];
  const float frequency = w.FreqBase + w.FreqVar * r[2];
  const float phase = w.PhaseBase + w.PhaseVar * r[3];
  float sample = 0.0f;
  // Another type leaves the sample at 0, so the result is just the clamped base.
  if (w.Type >= 0 && w.Type <= 3) {
    // A negative position wraps into the table rather than before it.
    const int64_t at =
        ((ToInt(static_cast<double>(frequency) * t + phase) % kTableSize) + kTableSize) % kTableSize;
    sample = Tables().table[w.Type][at];
  }
  float value = base + amplitude * sample;
  value = std::min(value, w.ClampMax);
  // Applied last, so ClampMin wins if the two limits cross.
  return std::max(value, w.ClampMin);
}

void Silence(DobDynamicMusicInstrumentNote& note) {
  if (sk::IsInitialised()) sk::UnregisterGameObj(note.GameObjectID);
  // 0 marks the slot as empty. The active count is separate: callers pair this with CountDown.
  note.GameObjectID = 0;
}

void CountDown(DobDynamicMusicInstrumentDescriptor& in) {
  if (in.mNoteActiveCount > 0) --in.mNoteActiveCount;
}

// Sounds a note under the note map in force now. The stored pitch stays unbent, so a note held
// across a chord change is re-sounded with the new map.
void PlayNote(const DobDynamicMusicInstrumentDescriptor& in, const DobDynamicMusicInstrumentNote& note) {
  const MusicState& s = S();
  int64_t n = note.NoteOriginal;
  if (s.noteMap != nullptr) {
    const int32_t* map = &s.noteMap->C;
    // Map entries count from 1 within the octave: pitch 26 is 24 + 2, and a D entry of 1 makes it
    // 25, the name "C3".
    n = (n / 12) * 12 + map[n % 12];
  } else {
    // Shifts the pitch to the same 1-based numbering that the map yields.
    n = n + 1;
  }
  // The note map comes from data: a name past the 48 is not played.
  if (n < 1 || n > kNoteNames || !sk::IsInitialised()) return;
  // The switch has to be set before the post, because the event picks its sound by it.
  sk::SetSwitch(s.switchGroup, s.noteNames[n - 1], note.GameObjectID);
  if (in.mEventID != kNoEvent && sk::PostEvent(in.mEventID, note.GameObjectID) != sk::kInvalidPlayingId) {
    ++S().counts.soundsPosted;
    S().counts.lastNoteName = static_cast<int32_t>(n);
  }
}

void BindInstrument(DataObject* object, void* data) {
  auto* in = static_cast<DobDynamicMusicInstrumentDescriptor*>(data);
  const char* event = in->InstrumentEvent.In(object->resource->mpObjectsClone);
  in->mEventID = event == nullptr || event[0] == '\0' ? kNoEvent : HashNameNoCase(event);
  // Makes a slot from data usable at once: 9999 becomes 0.
  in->mBeatIndex = SlotOf(*in);
  S().instruments.insert(S().instruments.begin(), Instrument{in, object});
}

void UnbindInstrument(DataObject* object, void*) {
  std::vector<Instrument>& list = S().instruments;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->object != object) continue;
    // Its notes' sound objects would otherwise stay registered for good.
    for (DobDynamicMusicInstrumentNote& note : it->record->Notes) {
      if (note.GameObjectID != 0) Silence(note);
    }
    it->record->mNoteActiveCount = 0;
    // Erasing invalidates the iterator, so the loop must end here.
    list.erase(it);
    return;
  }
}

void BindNoteMap(DataObject*, void*) {}

void UnbindNoteMap(DataObject* object, void*) {
  // Only the map in use matters; unloading a different one leaves the current choice alone.
  if (S().noteMapObject == object) {
    S().noteMap = nullptr;
    S().noteMapObject = nullptr;
  }
}

struct TypeClients {
  datamodel::DataTypeClient instruments{kInstrumentType, &BindInstrument, &UnbindInstrument};
  datamodel::DataTypeClient noteMaps{kNoteMapType, &BindNoteMap, &UnbindNoteMap};
};
std::optional<TypeClients> g_clients;

// True when the position comes strictly before the change, so a change takes effect on its own
// beat.
bool Before(int32_t bar, int32_t beat, const DobChordChange& c) {
  return bar < c.Bar || (bar == c.Bar && beat < c.Beat);
}

// Moves the cursor to the last change at or before the position. A position before the first
// change still uses that change.
void FollowChords(int32_t bar, int32_t beat) {
  MusicState& s = S();
  if (s.changes == nullptr || s.changeCount == 0) return;
  if (s.cursor >= s.changeCount) s.cursor = 0;
  // The music has jumped back, for instance by looping, so the search restarts from the first
  // change.
  if (Before(bar, beat, s.changes[s.cursor])) s.cursor = 0;
  while (s.cursor + 1 < s.changeCount && !Before(bar, beat, s.changes[s.cursor + 1])) ++s.cursor;
  static const uint32_t kNoteMapHash = HashNameNoCase(kNoteMapType);
  // If the named map isn't loaded, the previous one stays in use.
  if (DataObject* map = datamodel::FindDataObjectByHash(s.changes[s.cursor].NoteMap.hash, kNoteMapHash)) {
    s.noteMap = reinterpret_cast<const DobNoteMap*>(map->mpData);
    s.noteMapObject = map;
  }
}

void StartNote(const Instrument& instrument, float t) {
  MusicState& s = S();
  DobDynamicMusicInstrumentDescriptor* in = instrument.record;
  uint32_t g = DynamicMusic::Step(in->mRand);
  // Scales 16 random bits by Max with rounding: for Min 0 and Max 24 the offset runs from 0 to 24.
  const int64_t r0 = in->Min + ((static_cast<int64_t>(g & 0xFFFFu) * in->Max + 32768) >> 16);

  float sum = 0.0f;
  const DobDynamicMusicWaveFormDescriptor* w =
      in->PitchWaveForms.In(instrument.object->resource->mpObjectsClone);
  for (uint32_t k = 0; w != nullptr && k < in->PitchWaveForms.count; ++k) sum += WaveValue(w[k], t, &g);

  int64_t pitch = in->Min;
  if (in->Max != in->Min) {
    const int64_t range = static_cast<int64_t>(in->Max) - in->Min;
    // With Min 0, Max 24, a wave sum of 30.7 and r0 = 10, this is 40 % 24 = 16. A negative sum can
    // leave a negative remainder, which the clamps below lift back.
    pitch = ((ToInt(sum) - in->Min + r0) % range) + in->Min;
  }
  pitch = std::clamp<int64_t>(pitch, 0, kNoteNames - 1);
  // Min is applied last and wins over the 48 names: Min 60 and Max 60 give 47, then 60, which
  // PlayNote declines to sound.
  pitch = std::max<int64_t>(std::min<int64_t>(pitch, in->Max), in->Min);

  if (in->mNoteActiveCount >= in->NoteLimit) {
    DobDynamicMusicInstrumentNote* oldest = nullptr;
    for (DobDynamicMusicInstrumentNote& note : in->Notes) {
      // Empty slots are skipped; on equal birth times the lower slot is taken.
      if (note.GameObjectID != 0 && (oldest == nullptr || note.BirthTime < oldest->BirthTime)) oldest = &note;
    }
    if (oldest != nullptr) {
      CountDown(*in);
      Silence(*oldest);
    }
  }

  DobDynamicMusicInstrumentNote& note = in->Notes[SlotOf(*in)];
  // The slot's earlier note is let go first, so its sound object is not lost.
  if (note.GameObjectID != 0) {
    CountDown(*in);
    Silence(note);
  }
  ++in->mNoteActiveCount;
  ++s.counts.notesStarted;
  note.BirthTime = t;
  note.NoteOriginal = static_cast<uint32_t>(pitch);
  note.GameObjectID = s.nextNoteObject++;
  // After wrapping round, id 0 is skipped because it means an empty slot.
  if (s.nextNoteObject == 0) s.nextNoteObject = kFirstNoteObject;
  char name[64];
  std::snprintf(name, sizeof(name), "cDobDynamicMusicSystem_Note_%08X", note.GameObjectID);
  sk::RegisterGameObj(note.GameObjectID, name);
  PlayNote(*in, note);
}

}  // namespace

namespace DynamicMusic {

uint32_t Step(uint32_t x) { return x * 69069u + 41u; }

float UnitValue(uint32_t x) {
  const uint32_t bits = 0x3F800000u | (x & 0x7FFFFFu);
  float f;
  std::memcpy(&f, &bits, sizeof(f));
  return f - 1.0f;
}

void PlayInstrument(const char* name) {
  DataObject* object = datamodel::FindDataObject(kInstrumentType, name);
  if (object == nullptr) return;
  for (const Instrument& instrument : S().instruments) {
    // Matching by object rather than by name means that only an instrument still on the bound list
    // can play.
    if (instrument.object == object) return StartNote(instrument, Seconds());
  }
}

}  // namespace DynamicMusic

// Leaves the counts, the chord changes and the current note map as they are.
void cDobDynamicMusicSystem::Start() {
  MusicState& s = S();
  for (int i = 0; i < kNoteNames; ++i) s.noteNames[i] = HashNameNoCase(NoteName(i));
  s.switchGroup = HashNameNoCase("note_pitch");
  s.bar = 0;
  s.beat = 0;
  s.cursor = 0;
}

void cDobDynamicMusicSystem::ConstructTypeClients() {
  if (g_clients.has_value()) return;
  // Constructed in place in static storage, so the addresses passed to Bind stay valid until the
  // reset.
  g_clients.emplace();
  datamodel::DataTypeClient::Bind(&g_clients->instruments);
  datamodel::DataTypeClient::Bind(&g_clients->noteMaps);
}

void cDobDynamicMusicSystem::DestroyTypeClients() {
  g_clients.reset();
  S().instruments.clear();
  S().noteMap = nullptr;
  S().noteMapObject = nullptr;
  S().changes = nullptr;
  S().changeCount = 0;
}

void cDobDynamicMusicSystem::SetChordChanges(const DobChordChange* changes, uint32_t count) {
  MusicState& s = S();
  // Pointer and count are normalised together, so either one being empty clears both. The note map
  // in use is kept.
  s.changes = count != 0 ? changes : nullptr;
  s.changeCount = s.changes != nullptr ? count : 0;
  s.cursor = 0;
}

void cDobDynamicMusicSystem::MusicSync(int32_t bar, int32_t beat) {
  MusicState& s = S();
  FollowChords(bar, beat);
  const float t = Seconds();
  const int32_t step = bar == s.bar && beat == s.beat ? 0 : 1;
  for (const Instrument& i : s.instruments) {
    DobDynamicMusicInstrumentDescriptor& in = *i.record;
    in.mRand = DynamicMusic::Step(in.mRand);
    // Beat slots index the 128 notes: a longer cycle from data is held to 127.
    const int32_t beats = std::clamp<int32_t>(in.BeatCount, 0, kSlots - 1);
    int32_t index = SlotOf(in) + step;
    // Slots run from 1 to the beat count: with 8 beats, 8 + 1 = 9 wraps to 1. Slot 0 is only a
    // starting place, unless the count is 0.
    if (index > beats) index -= beats;
    if (index > beats) index = 0;
    in.mBeatIndex = index;
    DobDynamicMusicInstrumentNote& note = in.Notes[SlotOf(in)];
    if (note.GameObjectID == 0) continue;
    // The stepped value isn't stored back, so the same note gets the same life on each beat it is
    // checked.
    const float life = in.LifeBase + in.LifeVar * DynamicMusic::UnitValue(DynamicMusic::Step(note.Rand));
    if (t - note.BirthTime <= life) {
      PlayNote(in, note);
    } else {
      CountDown(in);
      Silence(note);
    }
  }
}

size_t cDobDynamicMusicSystem::InstrumentCount() { return S().instruments.size(); }
const DobNoteMap* cDobDynamicMusicSystem::CurrentNoteMap() { return S().noteMap; }
uint32_t cDobDynamicMusicSystem::NoteNameId(int index) {
  return index >= 0 && index < kNoteNames ? S().noteNames[index] : 0;
}
const char* cDobDynamicMusicSystem::NoteName(int index) {
  // Octave by octave, C first.
  static const auto names = [] {
    static const char* const kNames[12] = {"C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B"};
    std::array<std::array<char, 4>, kNoteNames> out{};
    // Index 13 gives "Db" and 13 / 12 + 1 = 2, so "Db2". Four chars hold the longest name with its
    // terminator.
    for (int i = 0; i < kNoteNames; ++i)
      std::snprintf(out[i].data(), out[i].size(), "%s%d", kNames[i % 12], i / 12 + 1);
    return out;
  }();
  return index >= 0 && index < kNoteNames ? names[index].data() : "";
}
uint32_t cDobDynamicMusicSystem::NotePitchSwitchId() { return S().switchGroup; }
const cDobDynamicMusicSystem::Counts& cDobDynamicMusicSystem::GetCounts() { return S().counts; }
