/*
 * Checks the note generator and the beat-driven playback against a data block built from text and
 * a recorded transcript of sound calls. The fixture loads the block with the type clients already
 * in place, so its instruments register themselves, and the tests then set the clock by write
 * stamp, send beats with MusicSync and start notes by name. Results are read both from the
 * transcript and straight from the instrument records. The music state is shared by the whole
 * process, so set-up and tear-down must put back what a test changes.
 */
#include "objects/dynamic_music/dynamic_music.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datamodel/core/data_types.h"
#include "datamodel/dare/dare.h"
#include "framework/text/name_hash.h"
#include "platform/soundkit/sound_kit.h"
#include "render/iface/render_iface.h"
#include "tools/dare_writer/dare_writer.h"

namespace sk = platform::soundkit;
using datamodel::DobDynamicMusicInstrumentDescriptor;

namespace {

// Equal Min and Max take the randomness out of a pitch, so most instruments here have an exact
// expected note. Ranged covers a wave type without a table and a negative frequency; OutOfRange
// and Broken hold values beyond the note names and slots.
const char* kMusic = R"(
  object Steady DobDynamicMusicInstrumentDescriptor {
    Min 10 Max 10 NoteLimit 4 BeatCount 8 LifeBase 100 InstrumentEvent "Play_Steady"
  }
  object High DobDynamicMusicInstrumentDescriptor {
    Min 26 Max 26 NoteLimit 4 BeatCount 8 LifeBase 100 InstrumentEvent "Play_High"
  }
  object OutOfRange DobDynamicMusicInstrumentDescriptor {
    Min 60 Max 60 NoteLimit 4 BeatCount 500 mBeatIndex 9999 LifeBase 100 InstrumentEvent "Play_Odd"
  }
  object Ranged DobDynamicMusicInstrumentDescriptor {
    Min 0 Max 24 NoteLimit 8 BeatCount 8 LifeBase 100 InstrumentEvent "Play_Ranged"
    PitchWaveForms [
      { Type 1 BaseBase 3 AmpBase 20 AmpVar 4 FreqBase 100 FreqVar 50 PhaseVar 511 ClampMin -5 ClampMax 40 }
      { Type 7 BaseBase -2 AmpBase 1000 ClampMin -100 ClampMax 100 }
      { Type 0 FreqBase -900 AmpBase 1 ClampMin -1 ClampMax 1 }
    ]
  }
  object Shortlived DobDynamicMusicInstrumentDescriptor {
    Min 5 Max 5 NoteLimit 4 BeatCount 8 LifeBase 1 InstrumentEvent "Play_Short"
  }
  object DToC DobNoteMap { C 1 Db 2 D 1 Eb 4 E 5 F 6 Gb 7 G 8 Ab 9 A 10 Bb 11 B 12 }
  object Identity DobNoteMap { C 1 Db 2 D 3 Eb 4 E 5 F 6 Gb 7 G 8 Ab 9 A 10 Bb 11 B 12 }
  object Broken DobNoteMap { C 60 Db 60 D 60 Eb 60 E 60 F 60 Gb 60 G 60 Ab 60 A 60 Bb -3 B 60 }
  object Song DobMusicSequence {
    ChordChanges [ { Bar 0 Beat 0 NoteMap "Identity" } { Bar 2 Beat 1 NoteMap "DToC" } ]
  }
  object Bad DobMusicSequence { ChordChanges [ { Bar 0 Beat 0 NoteMap "Broken" } ] }
)";

class DynamicMusicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    datamodel::AddObjectSchemaTypes();
    datamodel::AddContentDataTypes();
    datamodel::BindDataTypes();
    // Has to come before the block is loaded, or the instruments in it would not be registered.
    cDobDynamicMusicSystem::ConstructTypeClients();
    std::string error;
    ASSERT_TRUE(dare_writer::BuildDare(kMusic, &block, &error)) << error;
    const uint32_t size = static_cast<uint32_t>(block.size());
    ASSERT_TRUE(datamodel::DaRe::Load(block.data(), size));
    ASSERT_TRUE(datamodel::DaRe::Activate(block.data(), size));
    cDobDynamicMusicSystem::Start();
    // Start doesn't clear the chord changes, so those of an earlier test are dropped here.
    cDobDynamicMusicSystem::SetChordChanges(nullptr, 0);
    sk::ResetTranscript();
    // Without a running engine PlayNote returns before setting any switch, and the transcript
    // would lack the calls tested.
    sk::SetInitialised(true);
    RFW::SetCurrentWriteStamp(0);
  }

  void TearDown() override {
    // Unloading comes first, while the clients and the engine are still up, so that unbinding can
    // unregister the sounding notes.
    datamodel::DaRe::Unload(block.data(), static_cast<uint32_t>(block.size()));
    cDobDynamicMusicSystem::DestroyTypeClients();
    datamodel::UnbindDataTypes();
    sk::SetInitialised(false);
    sk::ResetTranscript();
  }

  // Gives the live record, so tests can read and change what the system uses. The name must exist,
  // and the reference is good only while the block is loaded.
  static DobDynamicMusicInstrumentDescriptor& Instrument(const char* name) {
    datamodel::DataObject* o = datamodel::FindDataObject("DobDynamicMusicInstrumentDescriptor", name);
    return *reinterpret_cast<DobDynamicMusicInstrumentDescriptor*>(o->mpData);
  }

  void UseSequence(const char* name) {
    datamodel::DataObject* o = datamodel::FindDataObject("DobMusicSequence", name);
    const auto* seq = reinterpret_cast<const datamodel::DobMusicSequence*>(o->mpData);
    const datamodel::StoredBlock& clone = o->resource->mpObjectsClone;
    // The array stays inside the loaded block and is only pointed to, so it must be cleared or
    // replaced before the block goes.
    cDobDynamicMusicSystem::SetChordChanges(seq->ChordChanges.In(clone), seq->ChordChanges.count);
  }

  // Returns copies, which a later ResetTranscript doesn't affect.
  static std::vector<sk::CallRecord> Calls(sk::Call kind) {
    std::vector<sk::CallRecord> out;
    for (const sk::CallRecord& r : sk::Transcript()) {
      if (r.call == kind) out.push_back(r);
    }
    return out;
  }

  // Holds the loaded bytes, so it must not be resized between load and unload.
  std::vector<uint8_t> block;
};

TEST(DynamicMusicGenerator, StepsAndUnitValues) {
  EXPECT_EQ(DynamicMusic::Step(1), 69110u);
  // 69110 * 69069 + 41 is 4773358631, which wraps past 2^32 to 478391335.
  EXPECT_EQ(DynamicMusic::Step(69110), 478391335u);
  EXPECT_EQ(DynamicMusic::Step(478391335), 827709028u);
  EXPECT_EQ(DynamicMusic::Step(0xFFFFFFFFu), 69069u * 0xFFFFFFFFu + 41u);
  EXPECT_FLOAT_EQ(DynamicMusic::UnitValue(0x00400000u), 0.5f);
  EXPECT_FLOAT_EQ(DynamicMusic::UnitValue(0xFF800000u), 0.0f);  // only the low 23 bits count
  EXPECT_LT(DynamicMusic::UnitValue(0x007FFFFFu), 1.0f);
}

TEST_F(DynamicMusicTest, InstrumentsRegisterAndNoteNamesAreHashedOctaveByOctave) {
  // The five instruments count; note maps and sequences don't.
  EXPECT_EQ(cDobDynamicMusicSystem::InstrumentCount(), 5u);
  EXPECT_EQ(cDobDynamicMusicSystem::NoteNameId(0), HashNameNoCase("c1"));
  // Index 13 is the second name of the second octave. The hash ignores case, so "db2" matches the
  // stored "Db2".
  EXPECT_EQ(cDobDynamicMusicSystem::NoteNameId(13), HashNameNoCase("db2"));
  EXPECT_EQ(cDobDynamicMusicSystem::NoteNameId(47), HashNameNoCase("b4"));
  EXPECT_EQ(cDobDynamicMusicSystem::NotePitchSwitchId(), HashNameNoCase("note_pitch"));
  EXPECT_EQ(Instrument("Steady").mEventID, HashNameNoCase("Play_Steady"));
  DynamicMusic::PlayInstrument("NoSuchInstrument");
  // An unknown name must leave no trace, not even a registered object.
  EXPECT_TRUE(sk::Transcript().empty());
}

TEST_F(DynamicMusicTest, EqualRangeGivesThatPitchAndSetsTheSwitchBeforePosting) {
  for (uint32_t stamp : {0u, 3000u, 12345u}) {
    RFW::SetCurrentWriteStamp(stamp);
    // The first pass stays at 0:0 and keeps slot 0; the other two step to slots 1 and 2.
    cDobDynamicMusicSystem::MusicSync(0, static_cast<int32_t>(stamp));  // a new slot each time
    DynamicMusic::PlayInstrument("Steady");
    DobDynamicMusicInstrumentDescriptor& in = Instrument("Steady");
    const auto& note = in.Notes[in.mBeatIndex];
    EXPECT_EQ(note.NoteOriginal, 10u);
    EXPECT_FLOAT_EQ(note.BirthTime, stamp / 3000.0f);
    const auto& t = sk::Transcript();
    ASSERT_GE(t.size(), 3u);
    // The slot is empty and the limit of 4 isn't reached, so a start adds exactly three calls:
    // register, switch, post.
    const sk::CallRecord& reg = t[t.size() - 3];
    EXPECT_EQ(reg.call, sk::Call::kRegisterGameObj);
    EXPECT_EQ(reg.gameObject, note.GameObjectID);
    EXPECT_EQ(reg.name.rfind("cDobDynamicMusicSystem_Note_", 0), 0u);
    EXPECT_EQ(t[t.size() - 2].call, sk::Call::kSetSwitch);
    EXPECT_EQ(t[t.size() - 2].state, cDobDynamicMusicSystem::NoteNameId(10));  // no map: one up
    EXPECT_EQ(t.back().call, sk::Call::kPostEvent);
    EXPECT_EQ(t.back().id, HashNameNoCase("Play_Steady"));
    EXPECT_EQ(t.back().gameObject, note.GameObjectID);
  }
}

TEST_F(DynamicMusicTest, ChordChangesPickTheNoteMapThatBendsThePitch) {
  UseSequence("Song");
  struct Case {
    int32_t bar, beat;
    const char* expected;  // switch state of note 26
  };
  const Case cases[] = {
      {1, 3, "d3"},  // before the second change: identity
      {2, 1, "c3"},  // D sent to 1: 26 becomes 25
      {5, 0, "c3"},
      {0, 2, "d3"},  // back before the cursor: start over
  };
  for (const Case& c : cases) {
    cDobDynamicMusicSystem::MusicSync(c.bar, c.beat);
    // Drops whatever the beat itself logged, leaving only the calls of the note started next.
    sk::ResetTranscript();
    DynamicMusic::PlayInstrument("High");
    std::vector<sk::CallRecord> switches = Calls(sk::Call::kSetSwitch);
    ASSERT_EQ(switches.size(), 1u) << c.bar << ":" << c.beat;
    EXPECT_EQ(switches[0].id, HashNameNoCase("note_pitch"));
    // Pitch 26 is the D of the third octave: 24 + 3 = 27 is "D3" under Identity, and 24 + 1 = 25
    // is "C3" under DToC.
    EXPECT_EQ(switches[0].state, HashNameNoCase(c.expected)) << c.bar << ":" << c.beat;
  }
  cDobDynamicMusicSystem::SetChordChanges(nullptr, 0);
  EXPECT_NE(cDobDynamicMusicSystem::CurrentNoteMap(), nullptr);  // kept until another is chosen
}

TEST_F(DynamicMusicTest, NoteNamesOutsideTheFortyEightAreNotPlayed) {
  // A pitch range beyond the names and a map entry past 12 both point past "b4".
  DynamicMusic::PlayInstrument("OutOfRange");
  EXPECT_TRUE(Calls(sk::Call::kSetSwitch).empty());
  EXPECT_TRUE(Calls(sk::Call::kPostEvent).empty());
  UseSequence("Bad");
  cDobDynamicMusicSystem::MusicSync(0, 1);
  // Pitch 10 takes the Bb entry of the map, so the name number is 0 - 3 = -3, below the first
  // name.
  DynamicMusic::PlayInstrument("Steady");
  EXPECT_TRUE(Calls(sk::Call::kSetSwitch).empty());
  EXPECT_TRUE(Calls(sk::Call::kPostEvent).empty());
  EXPECT_EQ(Calls(sk::Call::kRegisterGameObj).size(), 2u);  // the notes exist, silent
}

TEST_F(DynamicMusicTest, WaveFormsDrawPitchesInsideTheRange) {
  DobDynamicMusicInstrumentDescriptor& in = Instrument("Ranged");
  for (int i = 0; i < 200; ++i) {
    RFW::SetCurrentWriteStamp(static_cast<uint32_t>(i * 137));
    // Disturbs the seed as well as the clock, so the 200 draws spread over many wave values.
    in.mRand = DynamicMusic::Step(in.mRand + static_cast<uint32_t>(i));
    cDobDynamicMusicSystem::MusicSync(1, i + 1);
    DynamicMusic::PlayInstrument("Ranged");
    const uint32_t pitch = in.Notes[in.mBeatIndex].NoteOriginal;
    // The pitch is stored unsigned, so a negative one would show up as a huge number and fail this
    // check too.
    EXPECT_LE(pitch, 24u);
  }
}

TEST_F(DynamicMusicTest, FifthNoteOverTheLimitSilencesTheOldest) {
  DobDynamicMusicInstrumentDescriptor& in = Instrument("Steady");
  std::vector<uint32_t> objects;
  for (int i = 0; i < 5; ++i) {
    RFW::SetCurrentWriteStamp(static_cast<uint32_t>(3000 * i));
    // Beats 1 to 5 put the notes in slots 1 to 5, so no note is replaced by sharing a slot and
    // only the limit can silence one.
    cDobDynamicMusicSystem::MusicSync(0, i + 1);
    DynamicMusic::PlayInstrument("Steady");
    objects.push_back(in.Notes[in.mBeatIndex].GameObjectID);
  }
  // The fifth start takes the count from 4 down to 3 and back up to 4.
  EXPECT_EQ(in.mNoteActiveCount, 4);
  std::vector<sk::CallRecord> gone = Calls(sk::Call::kUnregisterGameObj);
  ASSERT_EQ(gone.size(), 1u);
  // The first note was born at 0 s, the earliest of the four still sounding.
  EXPECT_EQ(gone[0].gameObject, objects[0]);
  EXPECT_FALSE(sk::IsRegistered(objects[0]));
  for (int i = 1; i < 5; ++i) EXPECT_TRUE(sk::IsRegistered(objects[i]));
}

TEST_F(DynamicMusicTest, NoteInTheSameSlotReplacesTheSlotsNoteAndFreesItsObject) {
  DobDynamicMusicInstrumentDescriptor& in = Instrument("Steady");
  DynamicMusic::PlayInstrument("Steady");
  const uint32_t first = in.Notes[in.mBeatIndex].GameObjectID;
  // No beat in between, so the slot is the same. One note is far below the limit of 4, which
  // leaves the slot rule as the only reason to free the first.
  DynamicMusic::PlayInstrument("Steady");
  EXPECT_FALSE(sk::IsRegistered(first));
  // The replaced note was counted down before the new one was counted.
  EXPECT_EQ(in.mNoteActiveCount, 1);
}

TEST_F(DynamicMusicTest, BeatSlotsRunOneToBeatCountAndLongCyclesStayInsideTheNotes) {
  DobDynamicMusicInstrumentDescriptor& steady = Instrument("Steady");
  DobDynamicMusicInstrumentDescriptor& odd = Instrument("OutOfRange");
  EXPECT_EQ(odd.mBeatIndex, 0);             // a slot from data past the notes starts at 0
  cDobDynamicMusicSystem::MusicSync(0, 0);  // the remembered position: no step
  EXPECT_EQ(steady.mBeatIndex, 0);
  std::vector<int32_t> seen;
  int32_t highest = 0;
  // Starting at 1 avoids position 0:0, so every call is a step.
  for (int i = 1; i <= 300; ++i) {
    cDobDynamicMusicSystem::MusicSync(i / 4, i % 4);
    if (i <= 10) seen.push_back(steady.mBeatIndex);
    highest = std::max(highest, odd.mBeatIndex);
  }
  // The ninth step goes from slot 8 to 9 - 8 = 1; slot 0 isn't visited again.
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 1, 2}));
  // The count of 500 is held to 127, and 300 steps are enough to reach that slot and wrap.
  EXPECT_EQ(highest, 127);
}

TEST_F(DynamicMusicTest, BeatsResoundYoungNotesAndEndOldOnes) {
  DobDynamicMusicInstrumentDescriptor& in = Instrument("Shortlived");
  // From slot 1 the next index is 2, which wraps to 2 - 1 = 1, so the same note is met on each
  // beat.
  in.BeatCount = 1;  // every beat comes back to slot 1
  cDobDynamicMusicSystem::MusicSync(0, 1);
  DynamicMusic::PlayInstrument("Shortlived");
  const uint32_t object = in.Notes[1].GameObjectID;
  ASSERT_NE(object, 0u);

  sk::ResetTranscript();
  RFW::SetCurrentWriteStamp(1500);  // half a second: within its life of 1 s
  cDobDynamicMusicSystem::MusicSync(0, 2);
  ASSERT_EQ(Calls(sk::Call::kPostEvent).size(), 1u);
  // The re-sound posts on the note's existing object rather than registering a new one.
  EXPECT_EQ(Calls(sk::Call::kPostEvent)[0].gameObject, object);

  // Three seconds after a birth at 0 s, past the life of 1 s, so this beat ends the note.
  RFW::SetCurrentWriteStamp(9000);
  cDobDynamicMusicSystem::MusicSync(0, 3);
  EXPECT_EQ(in.Notes[1].GameObjectID, 0u);
  EXPECT_EQ(in.mNoteActiveCount, 0);
  EXPECT_FALSE(sk::IsRegistered(object));
}

TEST_F(DynamicMusicTest, UnloadingReleasesNotesAndForgetsTheNoteMap) {
  UseSequence("Song");
  cDobDynamicMusicSystem::MusicSync(0, 0);
  ASSERT_NE(cDobDynamicMusicSystem::CurrentNoteMap(), nullptr);
  // The changes live in the block about to be unloaded. Clearing them keeps the note map, so the
  // unload itself has to drop it.
  cDobDynamicMusicSystem::SetChordChanges(nullptr, 0);
  DynamicMusic::PlayInstrument("Steady");
  // The id is copied out now, because the record can't be read once the block is unloaded.
  const uint32_t object = Instrument("Steady").Notes[0].GameObjectID;
  ASSERT_TRUE(sk::IsRegistered(object));
  datamodel::DaRe::Unload(block.data(), static_cast<uint32_t>(block.size()));
  EXPECT_FALSE(sk::IsRegistered(object));
  EXPECT_EQ(cDobDynamicMusicSystem::InstrumentCount(), 0u);
  EXPECT_EQ(cDobDynamicMusicSystem::CurrentNoteMap(), nullptr);
  // Loaded again so that TearDown has a block to unload.
  ASSERT_TRUE(datamodel::DaRe::Load(block.data(), static_cast<uint32_t>(block.size())));
  ASSERT_TRUE(datamodel::DaRe::Activate(block.data(), static_cast<uint32_t>(block.size())));
}

}  // namespace
