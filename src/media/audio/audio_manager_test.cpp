#include "media/audio/audio_manager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "framework/memory/memory_map.h"
#include "framework/text/name_hash.h"
#include "media/audio/audio_module.h"
#include "media/audio/audio_test_package_testutil.h"
#include "platform/soundkit/sound_kit.h"
#include "render/framework/views.h"

namespace sk = platform::soundkit;

namespace {

TEST(AudioManagerHash, IsTheFrameworksLowerCasedFnv1) {
  struct Case {
    const char* name;
    std::uint32_t hash;
  };
  // Reference values of 32-bit FNV-1 (multiply, then xor).
  for (Case c :
       {Case{"", 0x811C9DC5u}, Case{nullptr, 0u}, Case{"a", 0x050C5D7Eu}, Case{"foobar", 0x31F0B262u}}) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    // For "a", the start value 0x811C9DC5 times the FNV prime is 0x050C5D1F in 32 bits, and xor
    // with 0x61 gives 0x050C5D7E. The order matters: xor before multiplying would give another
    // hash.
    EXPECT_EQ(AudioManager::HashName(c.name), c.hash);
  }
  // The same value as "foobar" above, so folding takes place before the bytes are hashed.
  EXPECT_EQ(AudioManager::HashName("FOOBAR"), 0x31F0B262u);
  // Bytes above 0x7F are not folded, as everywhere else names are hashed.
  EXPECT_EQ(AudioManager::HashName("\xC3\x84"), HashNameNoCase("\xC3\x84"));
  // The engine's ids agree with the game's.
  EXPECT_EQ(sk::GetIDFromString("Pause_All"), AudioManager::HashName("pause_all"));
}

TEST(AudioManagerFinite, RejectsInfinityNanAndDenormalsButNotW) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float denormal = std::numeric_limits<float>::denorm_min();
  struct Case {
    cVector v;
    bool finite;
  };
  // The accepted cases sit on the edges: negative zero, the smallest normal float, and a NaN in w,
  // which is not looked at. The refused ones put a bad value in x, y or z in turn, with both
  // signs.
  for (Case c : {Case{{0, 0, 0, 0}, true}, Case{{-0.0f, 1e30f, -1e-30f, 0}, true},
                 Case{{std::numeric_limits<float>::min(), 0, 0, 0}, true}, Case{{1, 2, 3, nan}, true},
                 Case{{inf, 0, 0, 0}, false}, Case{{0, -inf, 0, 0}, false}, Case{{0, 0, nan, 0}, false},
                 Case{{denormal, 0, 0, 0}, false}, Case{{0, 0, -denormal, 0}, false}}) {
    EXPECT_EQ(c.finite, AudioManager::IsFinite(c.v)) << c.v.x << " " << c.v.y << " " << c.v.z;
  }
}

class AudioManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before the transcript reset, so calls made while taking down an earlier engine are not
    // left in the records.
    AudioManager::ResetForTesting();
    sk::ResetTranscript();
  }
  void TearDown() override { AudioManager::ResetForTesting(); }
  // Returns copies in call order, so a result stays usable after the records are cleared.
  static std::vector<sk::CallRecord> Calls(sk::Call call) {
    std::vector<sk::CallRecord> out;
    for (const sk::CallRecord& r : sk::Transcript())
      if (r.call == call) out.push_back(r);
    return out;
  }
  // As a member it is built before SetUp and destroyed after TearDown, so the files outlast the
  // engine that reads them.
  audio_test::Folder folder_{"audio-manager"};
};

TEST_F(AudioManagerTest, StartUpLoadsThePackageAndBanksComeFromIt) {
  // Has to be written before Init, which loads the package as its last stage.
  folder_.Write("SOUND/Zanvil.pck", audio_test::TestPackage(2048));
  ASSERT_TRUE(AudioManager::Init());
  EXPECT_TRUE(AudioManager::IsRunning());
  EXPECT_EQ(sk::kSuccess, AudioManager::PackageResult());
  EXPECT_GT(AudioManager::PackageId(), 0u);
  // Four refills of 21.3 ms without double latency: 85.2 ms.
  EXPECT_FLOAT_EQ(4 * 21.3f, AudioManager::OutputLatencyMs());
  // The engine reads the bank by name through the sound file I/O and its
  // I/O thread. "Level" exists only per language, so without the language
  // flag it is not in the package and no loose file stands in for it.
  sk::BankId id = 0;
  ASSERT_EQ(sk::kSuccess, sk::LoadBank("Init.bnk", &id));
  EXPECT_EQ(AudioManager::HashName("Init"), id);
  EXPECT_EQ(sk::kFileNotFound, sk::LoadBank("Level.bnk", &id));
  // This call takes the full shutdown path; the one after it takes the partial path with no stage
  // left to undo.
  AudioManager::Term();
  AudioManager::Term();  // again: nothing
  EXPECT_FALSE(AudioManager::IsRunning());
  EXPECT_FALSE(sk::IsInitialised());
  EXPECT_FALSE(sk::IsMemoryInitialised());
}

// A memory map holding only the audio partition.
class AudioPartitionMap {
 public:
  AudioPartitionMap()
      : map_("AudioTestMap"),
        group_("AudioTestGroup", 0),
        container_("AudioTestContainer"),
        audio_({"PartitionAudio", PartitionKind::Heap, 128, 4u << 20}, true) {
    // The host goes in before the map is registered and activated, so it is in place for any
    // backing memory the map asks for.
    MemoryMap::SetHost(&host_);
    map_.AddGroup(&group_);
    group_.AddContainer(&container_);
    container_.AddPartition(&audio_);
    MemoryMap::Register(&map_);
    MemoryMap::Activate("AudioTestMap");
    MemoryMap::SwitchInContainer("AudioTestContainer");
  }
  // The map is unregistered while its host is still set.
  ~AudioPartitionMap() {
    MemoryMap::Unregister(&map_);
    MemoryMap::SetHost(nullptr);
  }
  const MemoryPartition& audio() const { return audio_; }

 private:
  class Host : public IMemoryMapHost {
   public:
    ~Host() override {
      for (void* b : blocks) std::free(b);
    }
    void* Alloc(std::uint32_t size, std::uint32_t) override {
      // The size is rounded up because aligned_alloc expects a multiple of the alignment: 130
      // bytes become 256.
      blocks.push_back(std::aligned_alloc(128, (size + 127) & ~127u));
      return blocks.back();
    }
    // Does nothing because the destructor frees each block once; freeing here as well would do it
    // twice.
    void Free(void*, std::uint32_t) override {}
    void ReportError(const char*) override {}
    void ReportInfo(const char*) override {}
    std::vector<void*> blocks;
  };
  // Declared first and so destroyed last: the blocks stay valid until the map and the partition
  // are gone.
  Host host_;
  MemoryMap map_;
  MemoryGroup group_;
  MemoryContainer container_;
  MemoryPartition audio_;
};

// The engine's pools (the I/O records, the package's header block) are
// taken from the audio partition and given back when sound stops.
TEST_F(AudioManagerTest, TheEnginesPoolsLiveInTheAudioPartition) {
  AudioPartitionMap map;
  folder_.Write("SOUND/Zanvil.pck", audio_test::TestPackage(2048));
  // Taken once the map is up, so the later comparisons see only what the engine takes and gives
  // back.
  const uint32_t before = map.audio().used_bytes();
  ASSERT_TRUE(AudioManager::Init());
  EXPECT_EQ(sk::kSuccess, AudioManager::PackageResult());
  EXPECT_GE(sk::test::PoolCount(), 2);
  EXPECT_GT(map.audio().used_bytes(), before);
  sk::BankId id = 0;
  EXPECT_EQ(sk::kSuccess, sk::LoadBank("Init.bnk", &id));  // read through the pooled records
  // Stops sound while `map` still exists. TearDown runs after this local is destroyed, and by then
  // the engine must have no blocks left to return to the partition.
  AudioManager::Term();
  EXPECT_EQ(map.audio().used_bytes(), before);
}

TEST_F(AudioManagerTest, AMissingPackageLeavesSoundOnWithLooseFiles) {
  ASSERT_TRUE(AudioManager::Init());
  // Init returned true above although the package was not found: the result is reported, not
  // treated as a failed start.
  EXPECT_EQ(sk::kFileNotFound, AudioManager::PackageResult());
  // Written after Init, which shows that loose files are looked for when a bank is loaded and not
  // gathered at start-up.
  folder_.Write("SOUND/Init.bnk", audio_test::PackedBytesOf("Init"));
  sk::BankId id = 0;
  EXPECT_EQ(sk::kSuccess, sk::LoadBank("Init.bnk", &id));
}

TEST_F(AudioManagerTest, AFailedStartKeepsSoundStartedButGatesTheEngineCalls) {
  // The operations follow Init's own order, so each pass gets one stage further before it fails
  // and leaves more for Term to take down.
  for (sk::test::Op op : {sk::test::Op::kMemoryInit, sk::test::Op::kStreamCreate, sk::test::Op::kCreateDevice,
                          sk::test::Op::kInit, sk::test::Op::kMusicInit}) {
    SCOPED_TRACE(static_cast<int>(op));
    AudioManager::ResetForTesting();
    sk::ResetTranscript();
    sk::test::FailNext(op);
    EXPECT_FALSE(AudioManager::Init());
    EXPECT_TRUE(AudioManager::IsStarted());
    EXPECT_FALSE(AudioManager::IsRunning());
    // `this` only supplies an address for the name. The id comes back even with no engine running.
    const std::uint32_t object = AudioManager::RegisterGameObject(this, "Thing", "Test");
    AudioManager::SetGameObjectPosition(cVector{1, 2, 3, 0}, cVector{0, 0, 1, 0}, object);
    AudioManager::SetListener({cVector{1, 2, 3, 0}, cVector{0, 0, 1, 0}, cVector{0, 1, 0, 0}});
    EXPECT_TRUE(Calls(sk::Call::kRegisterGameObj).empty());
    EXPECT_TRUE(Calls(sk::Call::kSetPosition).empty());
    EXPECT_TRUE(Calls(sk::Call::kSetListenerPosition).empty());
    EXPECT_EQ(1, AudioManager::RegisteredObjects());  // counted all the same
    // Global events test only the started flag; whether they sound is the
    // engine's: it refuses them when its own start never happened.
    EXPECT_EQ(sk::IsInitialised(), AudioManager::PostGlobalEvent(AudioManager::HashName("Pause_All")) != 0);
    // Ends a partial start. In the last pass the engine itself came up before the music engine
    // failed, so that is the pass in which the event above is accepted and the engine has to be
    // shut down here.
    AudioManager::Term();
  }
  // A later start goes through.
  AudioManager::ResetForTesting();
  EXPECT_TRUE(AudioManager::Init());
}

TEST_F(AudioManagerTest, GameObjectsAreNamedFromOwnerObjectAndAddress) {
  ASSERT_TRUE(AudioManager::Init());
  // Never dereferenced; the value fits in 32 bits, so the name shows it whole.
  const void* owner = reinterpret_cast<const void*>(0x1234ABCDu);
  struct Case {
    const char* objectName;
    const char* ownerName;
    const char* name;
  };
  for (Case c : {Case{"Paint", "PaintMainager", "PaintMainager_Paint_1234ABCD"},
                 Case{nullptr, "Acetate", "Acetate_1234ABCD"}, Case{"ignored", nullptr, "1234ABCD"}}) {
    // Cleared for each case, so that exactly one registration and one placement are expected
    // below.
    sk::ClearRecords();
    const std::uint32_t id = AudioManager::RegisterGameObject(owner, c.objectName, c.ownerName);
    EXPECT_EQ(AudioManager::HashName(c.name), id);
    ASSERT_EQ(1u, Calls(sk::Call::kRegisterGameObj).size());
    EXPECT_EQ(c.name, Calls(sk::Call::kRegisterGameObj)[0].name);
    const auto placed = Calls(sk::Call::kSetPosition);
    ASSERT_EQ(1u, placed.size());
    EXPECT_EQ(id, placed[0].gameObject);
  }
  // An over-long name is cut, not overrun.
  const std::string longName(300, 'n');
  // The name buffer holds 127 characters and a terminator. The owner name comes first, so its 300
  // letters push out the object name and the address.
  EXPECT_EQ(AudioManager::HashName(std::string(127, 'n').c_str()),
            AudioManager::RegisterGameObject(owner, "x", longName.c_str()));
  // Three cases and the long name. No Flush has run, so the manager's own object is not among
  // them.
  EXPECT_EQ(4, AudioManager::RegisteredObjects());
}

TEST_F(AudioManagerTest, GlobalEventsGoToTheManagerObjectOnceRegistered) {
  ASSERT_TRUE(AudioManager::Init());
  const std::uint32_t pause = AudioManager::HashName("Pause_All");
  // Both empty ids are dropped before they reach the engine, which is why only two posts are
  // expected later.
  EXPECT_EQ(0u, AudioManager::PostGlobalEvent(0));
  EXPECT_EQ(0u, AudioManager::PostGlobalEvent(AudioManager::kNoEvent));
  EXPECT_NE(0u, AudioManager::PostGlobalEvent(pause));
  AudioModule module;
  // The first frame registers the manager's object; the second must not do so again, as the single
  // registration below confirms.
  module.RenderFrame(nullptr, nullptr);
  module.RenderFrame(nullptr, nullptr);
  EXPECT_NE(0u, AudioManager::PostGlobalEvent(pause));
  const auto posts = Calls(sk::Call::kPostEvent);
  ASSERT_EQ(2u, posts.size());
  EXPECT_EQ(0u, posts[0].gameObject);  // before the first frame
  char name[64];
  std::snprintf(name, sizeof name, "AudioManager_AudioManagerGameObject_");
  const auto registered = Calls(sk::Call::kRegisterGameObj);
  ASSERT_EQ(1u, registered.size());
  // Searching backwards from position 0 is a starts-with test; the address that follows the prefix
  // differs from run to run.
  EXPECT_EQ(0u, registered[0].name.rfind(name, 0));
  EXPECT_EQ(AudioManager::ManagerObject(), posts[1].gameObject);
  EXPECT_EQ(2u, Calls(sk::Call::kRenderAudio).size());
  EXPECT_EQ(2, AudioManager::CountEvents(pause));
}

class Beats : public MusicSyncListener {
 public:
  void OnMusicBeat(uint32_t bar, uint32_t beat) override { seen.push_back({bar, beat}); }
  std::vector<std::pair<uint32_t, uint32_t>> seen;
};

TEST_F(AudioManagerTest, MusicCountsBarsAndBeatsFromTheEnginesCallbacks) {
  ASSERT_TRUE(AudioManager::Init());
  Beats beats;
  AudioManager::AddMusicSyncListener(&beats);
  const std::uint32_t music = AudioManager::HashName("Music_Theme");
  const std::uint32_t playing = AudioManager::PlayMusic(music);
  ASSERT_NE(0u, playing);
  EXPECT_EQ(music, AudioManager::MusicEvent());
  EXPECT_EQ(0xF00u, Calls(sk::Call::kPostEvent).back().state);
  // entry, bar (stays 0), beat, beat, bar (1), beat, the end of music.
  for (uint32_t type : {0x400u, 0x200u, 0x100u, 0x100u, 0x200u, 0x100u, 0x800u})
    ASSERT_TRUE(sk::test::FireCallback(playing, type));
  // Unlinked before `beats` goes out of scope, because ResetForTesting keeps the listener list.
  AudioManager::RemoveMusicSyncListener(&beats);
  // The first bar notice after the entry adds 0, so two beats fall in bar 0. The second adds 1 and
  // restarts the beat count, giving bar 1, beat 0. The 0x800 notice adds nothing.
  EXPECT_EQ((std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}, {0, 1}, {1, 0}}), beats.seen);
  EXPECT_EQ(1u, AudioManager::Bar());

  EXPECT_EQ(1u, AudioManager::StopMusic());
  const auto stops = Calls(sk::Call::kExecuteActionOnEvent);
  ASSERT_EQ(1u, stops.size());
  EXPECT_EQ(music, stops[0].id);
  EXPECT_FLOAT_EQ(4.0f, stops[0].values[1]);  // curve
  EXPECT_EQ(0u, AudioManager::StopMusic());   // nothing remembered any more

  // The empty name starts nothing, so there is nothing to stop.
  sk::ClearRecords();
  EXPECT_EQ(0u, AudioManager::PlayMusic(AudioManager::kNoEvent));
  EXPECT_EQ(0u, AudioManager::StopMusic());
  // Both calls returned before reaching the engine, so there is not even a refused post on record.
  EXPECT_TRUE(sk::Transcript().empty());
}

TEST_F(AudioManagerTest, TheListenerFollowsTheCameraOfViewZeroAndIgnoresBadVectors) {
  ASSERT_TRUE(AudioManager::Init());
  AudioModule module;
  RFW::View view;
  view.camera.position = cVector{1, 2, 3, 1};
  view.camera.direction = cVector{0, 0, 1, 5};
  view.camera.up = cVector{0, 1, 0, 5};
  EXPECT_EQ(ModuleResult::Done, module.RenderView(&view, nullptr));
  sk::ListenerPosition l = sk::GetListenerPosition(0);
  EXPECT_EQ(3.0f, l.position[2]);
  EXPECT_EQ(1.0f, l.front[2]);
  EXPECT_EQ(-1.0f, l.top[1]);  // the camera's top, turned over
  // One NaN must hold back the whole update, so the y of 2 from the first view remains.
  view.camera.position.y = std::nanf("");
  module.RenderView(&view, nullptr);
  EXPECT_EQ(2.0f, sk::GetListenerPosition(0).position[1]);
  // A valid value again, so only the changed `userValue` can be what stops the next update.
  view.camera.position.y = 9;
  view.userValue = 1;  // another kind of view
  module.RenderView(&view, nullptr);
  EXPECT_EQ(2.0f, sk::GetListenerPosition(0).position[1]);
}

TEST_F(AudioManagerTest, TheSoundEventTableIsSearchedByIdOnlyOnceStarted) {
  // The table can be fetched before sound has started; only the search by id waits for Init.
  const SoundEventRow* rows = AudioManager::SoundEventTable();
  EXPECT_EQ(-1, AudioManager::FindSoundEventIndex(rows[0].id));
  ASSERT_TRUE(AudioManager::Init());
  for (int i = 0; i < AudioManager::kSoundEventRows; ++i) {
    if (i > 0) {
      // Strictly ascending, so no two names share an id and each search has a single right row.
      ASSERT_LT(rows[i - 1].id, rows[i].id);
    }
    ASSERT_EQ(i, AudioManager::FindSoundEventIndex(rows[i].id)) << rows[i].name;
  }
  // Below the lowest id the probes go 56, 27, 13, 6, 2, 0, and then the upper bound wraps and ends
  // the loop.
  EXPECT_EQ(-1, AudioManager::FindSoundEventIndex(rows[0].id - 1));
  // Above the highest id the probes go 56, 84, 98, 105, 109, 111, 112, until the lower bound
  // reaches 113.
  EXPECT_EQ(-1, AudioManager::FindSoundEventIndex(rows[AudioManager::kSoundEventRows - 1].id + 1));
  // An id that falls between two rows: the range closes without a match.
  EXPECT_EQ(-1, AudioManager::FindSoundEventIndex(rows[5].id + 1));
  EXPECT_EQ(0,
            std::strcmp("Pause_All",
                        rows[AudioManager::FindSoundEventIndex(AudioManager::HashName("Pause_All"))].name));
}

}  // namespace
