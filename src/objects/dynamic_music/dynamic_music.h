// Generated melodies in time with the level's music. Instruments are
// "DobDynamicMusicInstrumentDescriptor" data objects: while bound they are
// registered here, and `DynamicMusic::PlayInstrument` starts a note on one,
// its pitch drawn from the instrument's wave forms and range. On every beat
// of the playing music (`cDobDynamicMusicSystem::MusicSync`) each instrument
// moves to its next beat slot and re-sounds the note there until it is older
// than its life; the chord changes of the music sequence pick the note map
// that bends every pitch. Each note is a sound-engine game object whose
// switch "note_pitch" names its note ("c1" .. "b4") before the instrument's
// event is posted on it.
//
// Times are seconds: the render framework's write stamp (ticks of 1/3000 s)
// / 3000. Main thread only. Instrument data is untrusted: a beat count past
// the 128 note slots is held to 127, a beat slot out of range restarts at 0,
// and a note whose name index (after the note map) is not one of the 48
// names is not played.
#ifndef ZANVIL_OBJECTS_DYNAMIC_MUSIC_DYNAMIC_MUSIC_H_
#define ZANVIL_OBJECTS_DYNAMIC_MUSIC_DYNAMIC_MUSIC_H_

#include <cstddef>
#include <cstdint>

#include "datamodel/core/stored_offset.h"
#include "datamodel/schema_content/content_records.h"

class cDobDynamicMusicSystem {
 public:
  // Fills the note-name ids and the switch-group id and resets bar, beat and
  // chord cursor. Called once by the level resources' start.
  static void Start();
  // The type clients of instruments and note maps; construct before the data
  // resources that hold them load. Repeating either call does nothing.
  static void ConstructTypeClients();
  static void DestroyTypeClients();

  // Hands over the chord changes of the music sequence now playing, with the
  // cursor back at 0; null or a count of 0 clears them. They must stay valid
  // until replaced (the level resources clear them when the sequence goes).
  static void SetChordChanges(const datamodel::DobChordChange* changes, uint32_t count);
  // On every beat of the playing music.
  static void MusicSync(int32_t bar, int32_t beat);

  // Inspection: registered instruments (newest first) and the note map in use.
  static size_t InstrumentCount();
  static const datamodel::DobNoteMap* CurrentNoteMap();
  // The sound id of note name `index` (0 = "c1" .. 47 = "b4"), and the name
  // as the switch states spell it ("" out of range).
  static uint32_t NoteNameId(int index);
  static const char* NoteName(int index);
  static uint32_t NotePitchSwitchId();

  // For the run's summary: notes started, and note sounds (starts and
  // re-sounds on the beat) that the running sound engine took, and the note
  // name of the last of those (1 = "C1" .. 48 = "B4"; 0 before any).
  struct Counts {
    uint64_t notesStarted = 0;
    uint64_t soundsPosted = 0;
    int32_t lastNoteName = 0;
  };
  static const Counts& GetCounts();
};

namespace DynamicMusic {

// The generator step x = x * 69069 + 41 (wrapping) and its unit value in
// [0, 1): the low 23 bits under the exponent of 1.0, minus 1.0.
uint32_t Step(uint32_t x);
float UnitValue(uint32_t x);

// Starts a note on the instrument data object of that name at the current
// write stamp; nothing when no such instrument is bound.
void PlayInstrument(const char* name);

}  // namespace DynamicMusic

#endif  // ZANVIL_OBJECTS_DYNAMIC_MUSIC_DYNAMIC_MUSIC_H_
