/*
 * Turns posted events into a 48 kHz stereo mix and keeps a record of the calls made. LoadBank
 * reads text lines into tables of tones, tempos and stops; PostEvent looks an event up there and
 * adds an entry to the playing list; RenderAudio mixes that list, hands the result to the WAV sink
 * and the sound device, and then runs the callbacks. Beside this stand a pool allocator behind a
 * mutex and a stream layer that runs file transfers on a thread per device. The engine's tables
 * have no lock, so calls that touch them must not overlap.
 */
#include "platform/soundkit/sound_kit.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>

#include "platform/overlapped/overlapped_file.h"
#include "platform/soundkit/sound_device_internal.h"

namespace platform::soundkit {

namespace {

class ToneSource;

// One posted event, kept from PostEvent until its source runs out or something stops it. The
// source may be null: the event then makes no sound but stays in the list, and RenderAudio does
// not end it by itself. The tone pointer owns nothing and lives as long as the source.
struct Playing {
  uint32_t eventId;
  GameObjectId gameObject;
  uint32_t flags;
  EventCallback callback;
  void* cookie;
  std::unique_ptr<SourcePlugin> source;
  ToneSource* tone = nullptr;  // the source when it is a bank's tone
  SourceFormat format;
  // Music with a tempo: frames per beat (0 = none), beats per bar, frames
  // played so far and beats already reported.
  uint32_t beatFrames = 0;
  uint32_t beatsPerBar = 0;
  uint64_t framesPlayed = 0;
  uint64_t beatsDone = 0;
  // Set on the first pass of CollectBeats, so the entry callback is reported once at most.
  bool entered = false;
};

// A bank's tempo for a music event: beats per minute and beats per bar.
struct Tempo {
  BankId bank;
  uint32_t bpm;
  uint32_t beatsPerBar;
};

struct SourceEntry {
  SourceFactory factory;
  void* context;
};

// A tone a bank binds to an event: a sine at `hz` for `ms`, faded in and out
// over 5 ms so it starts and ends without a click. A chord sounds several
// pitches together for `ms`. A music loop (`bpm` set) plays until it is
// stopped: bar after bar a major triad on the next of its roots, struck on
// every beat and dying away before the next, softer than the game's sounds
// so they stand out over it.
struct Tone {
  BankId bank;
  uint32_t hz;
  uint32_t ms;
  std::vector<uint32_t> chord = {};  // more pitches with hz, or a loop's roots
  uint32_t bpm = 0;
  uint32_t beatsPerBar = 0;
};

class ToneSource final : public SourcePlugin {
 public:
  // A loop's chord holds roots that are played one bar at a time, so they stay out of the pitches
  // that sound together.
  explicit ToneSource(const Tone& tone) : tone_(tone) {
    pitches_.push_back(tone_.hz);
    if (tone_.bpm == 0) pitches_.insert(pitches_.end(), tone_.chord.begin(), tone_.chord.end());
  }
  // A tone of 250 ms becomes 48000 * 250 / 1000 = 12000 frames. A loop gets the largest 32-bit
  // count instead of a real end, which lasts about 24 hours, and Release brings it down when the
  // loop is stopped.
  bool Init(SourceFormat* format) override {
    format->sampleRate = kSinkRate;
    format->channels = 1;
    total_ = tone_.bpm != 0 ? UINT32_MAX : static_cast<uint32_t>(uint64_t{kSinkRate} * tone_.ms / 1000);
    return true;
  }
  // Continues from where the last call stopped, so the waves stay unbroken across renders. It
  // returns fewer frames than asked only when the tone is over, which MixSource takes as the end
  // of the source. A tone that ends exactly with a block is noticed in the next render, when it
  // gives 0.
  uint32_t Execute(int16_t* samples, uint32_t frames) override {
    const uint32_t fade = kSinkRate / 200;
    constexpr double kTurn = 6.283185307179586;
    uint32_t n = 0;
    for (; n < frames && done_ < total_; ++n, ++done_) {
      // The distance to the nearer end of the tone sets the fade. With 240 fade frames, frame 0
      // and the last frame have gain 0 and frame 120 has gain 0.5. The loop condition keeps done_
      // below total_, so the subtraction cannot wrap.
      const uint32_t edge = std::min(done_, total_ - 1 - done_);
      const double gain = edge < fade ? static_cast<double>(edge) / fade : 1.0;
      const double t = static_cast<double>(done_) / kSinkRate;
      double v = 0;
      if (tone_.bpm == 0) {
        for (uint32_t hz : pitches_) v += std::sin(kTurn * hz * t);
        // Dividing by the root of the count keeps chords about as loud as single tones. Even eight
        // pitches, the most a bank line may give, peak at 9000 * sqrt(8), about 25456, which still
        // fits in 16 bits.
        v *= 9000.0 / std::sqrt(static_cast<double>(pitches_.size()));
      } else {
        // At 120 beats a minute a beat is 24000 frames. Frame 100000 then lies in beat 4, counted
        // from 0; with four beats a bar that is the first beat of the second bar, which takes the
        // second root if there is one.
        const uint64_t beatFrames = uint64_t{kSinkRate} * 60 / tone_.bpm;
        const uint64_t beat = done_ / beatFrames;
        const double inBeat = static_cast<double>(done_ % beatFrames) / kSinkRate;
        const uint32_t root = tone_.chord[(beat / tone_.beatsPerBar) % tone_.chord.size()];
        // Each strike rises over 5 ms and falls off to a fifth by the next beat.
        const double strike = std::min(1.0, inBeat * 200.0) * std::exp(-1.6 * inBeat * tone_.bpm / 60.0);
        const double accent = beat % tone_.beatsPerBar == 0 ? 1.0 : 0.7;
        // The three sines together reach 3 at most, so a loop stays within 3300, against 9000 for
        // a single tone.
        v = 1100.0 * accent * strike *
            (std::sin(kTurn * root * t) + std::sin(kTurn * root * 1.25 * t) + std::sin(kTurn * root * 1.5 * t));
      }
      samples[n] = static_cast<int16_t>(std::lround(gain * v));
    }
    return n;
  }
  // Ends the tone within the fade, from where it is, so a stop does not click.
  void Release() {
    const uint32_t fade = kSinkRate / 200;
    // Moves the end only closer, never further away: a tone already in its last 240 frames keeps
    // its end, so releasing it again does not prolong it. Execute works out the fade from total_,
    // so nothing else has to be told.
    if (total_ - done_ > fade) total_ = done_ + fade;
  }

 private:
  Tone tone_;
  std::vector<uint32_t> pitches_;
  uint32_t total_ = 0;
  // Frames given so far. Both the phase and the fade are worked out from it.
  uint32_t done_ = 0;
};

// The WAV sink: a 44-byte header whose sizes are patched whenever the file
// is closed, so a run that ends early still leaves a playable file.
class WavSink {
 public:
  bool Open(const char* path) {
    file_ = std::fopen(path, "wb");
    if (file_ == nullptr) return false;
    // Reset before the header is written, since the header takes its sizes from this count. The
    // first header holds sizes of zero and reserves the 44 bytes in front of the samples.
    frames_ = 0;
    WriteHeader();
    return true;
  }
  void Write(const std::vector<int16_t>& samples) {
    if (file_ == nullptr) return;
    for (int16_t s : samples) {
      // Low byte first, as the WAV format asks, whatever the byte order of the machine.
      const uint8_t b[2] = {static_cast<uint8_t>(s & 0xFF), static_cast<uint8_t>((s >> 8) & 0xFF)};
      std::fwrite(b, 1, 2, file_);
    }
    frames_ += samples.size() / 2;
  }
  void Close() {
    // Term calls this on every shutdown, also when no sink was opened or it is closed already, so
    // a null file must be accepted.
    if (file_ == nullptr) return;
    std::fseek(file_, 0, SEEK_SET);
    WriteHeader();
    std::fclose(file_);
    file_ = nullptr;
  }

 private:
  void Put32(uint32_t v) {
    const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                          static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    std::fwrite(b, 1, 4, file_);
  }
  void Put16(uint16_t v) {
    const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
    std::fwrite(b, 1, 2, file_);
  }
  void WriteHeader() {
    // A frame is 4 bytes. The cap leaves room for the 36 header bytes that the RIFF size counts as
    // well, so the sum below cannot wrap past 32 bits in a very long run.
    const uint32_t data = static_cast<uint32_t>(std::min<uint64_t>(frames_ * 4, 0xFFFFFFFFull - 36));
    std::fwrite("RIFF", 1, 4, file_);
    Put32(36 + data);
    std::fwrite("WAVEfmt ", 1, 8, file_);
    Put32(16);
    Put16(1);  // PCM
    Put16(2);
    Put32(kSinkRate);
    // Bytes per second, then below it bytes per frame and bits per sample. All three follow from
    // two channels of 16 bits and must change together with them.
    Put32(kSinkRate * 4);
    Put16(4);
    Put16(16);
    std::fwrite("data", 1, 4, file_);
    Put32(data);
  }

  std::FILE* file_ = nullptr;
  uint64_t frames_ = 0;
};

// Everything the engine part remembers. Lifetimes differ: Term drops the banks' tables, the game
// objects and the playing list, but source plugins, their event bindings, event names and global
// parameters live on. ResetTranscript clears another selection, so a new field needs a decision in
// both places.
struct State {
  bool initialised = false;
  bool musicInitialised = false;
  // Goes on counting across Term and Init, so an old id does not come to mean a new sound; only
  // ResetTranscript starts it again at 1.
  PlayingId nextPlayingId = 1;
  std::vector<CallRecord> transcript;
  uint64_t dropped = 0;
  std::vector<GameObjectId> registered;
  std::vector<BankId> banks;
  std::map<PlayingId, Playing> playing;
  ListenerPosition listeners[8] = {};
  std::map<uint32_t, SourceEntry> sources;
  std::map<uint32_t, uint32_t> eventSources;
  std::map<uint32_t, Tone> tones;  // by event id
  // Tones that hold while a switch group is in one state on the object the
  // event is posted on, by event, group and state.
  std::map<std::tuple<uint32_t, uint32_t, uint32_t>, Tone> switchedTones;
  // The state of each switch group set on an object, by object and group.
  std::map<std::pair<GameObjectId, uint32_t>, uint32_t> switches;
  std::map<uint32_t, Tempo> tempos;  // by event id
  std::map<uint32_t, std::string> eventNames;  // as the banks' lines spell them
  // Events that stop another event on the object they are posted on, by
  // event id: the bank and the stopped event.
  std::map<uint32_t, std::pair<BankId, uint32_t>> stops;
  WavSink sink;
  uint64_t framesMixed = 0;
  std::vector<int16_t> lastMix;
  std::map<uint32_t, float> globalParameters;  // values set for every game object
  // One flag for each test::Op, with the enumerator's value as index, so the array must be as long
  // as that enumeration.
  bool failNext[6] = {};
};

// The engine's state outlives every static object of the program, so a
// static that shuts sound down at exit never finds it gone.
State& S() {
  static State* state = new State();
  return *state;
}

// A failure asked for by a test strikes once, as reading the flag clears it. Where a caller puts
// this in its condition matters: Init asks first and uses the flag up in any case, while LoadBank
// asks last and keeps it when an earlier check already failed.
bool TakeFailure(test::Op op) {
  bool& f = S().failNext[static_cast<int>(op)];
  const bool fail = f;
  f = false;
  return fail;
}

// Drops the oldest half in one go when full, so recording stays cheap.
CallRecord& Record(Call call, bool accepted, uint32_t id, GameObjectId object) {
  std::vector<CallRecord>& t = S().transcript;
  // With a keep of K, the call that finds 2K records drops the K oldest and adds its own, leaving
  // K + 1. The dropped ones are still counted.
  if (t.size() >= 2 * kTranscriptKeep) {
    const size_t drop = t.size() - kTranscriptKeep;
    t.erase(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(drop));
    S().dropped += drop;
  }
  t.push_back(CallRecord{call, accepted, id, object, {0.0f, 0.0f, 0.0f}, std::string(), 0, 0});
  // The reference is good only until the next call of Record, which may move or erase the
  // elements. Callers fill in their extra values at once.
  return t.back();
}

bool Finite3(const float v[3]) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// ---- memory manager ----

struct Pool {
  Pool() = default;
  // A copy would free the same storage a second time in the destructor.
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  // Gives the storage back the way it was obtained: through the hook kept in this pool, or with
  // delete[] when the pool was made without hooks.
  ~Pool() {
    if (storage == nullptr) return;
    if (release != nullptr)
      release(storage);
    else
      delete[] storage;
  }
  uint8_t* storage = nullptr;
  void (*release)(void*) = nullptr;  // the hook the storage goes back to
  uint8_t* base = nullptr;
  // The size that was asked for. The blocks lie further apart when the alignment demands it.
  uint32_t blockSize = 0;
  uint32_t blocks = 0;
  // Used as a stack: GetBlock takes from the back and ReleaseBlock puts there, so the block
  // released last is the next one given out.
  std::vector<void*> free;
};

// The pool tables of the whole program. The functions that use them take this mutex first, unlike
// the engine functions.
struct Memory {
  std::mutex mutex;
  bool initialised = false;
  int32_t maxPools = 0;
  std::vector<std::unique_ptr<Pool>> pools;  // index = pool id; null = free id
  int blocksInUse = 0;
  MemoryHooks hooks;
};

Memory& M() {
  static Memory* memory = new Memory();
  return *memory;
}

// ---- stream manager ----

class Device {
 public:
  Device(const DeviceSettings& settings, LowLevelIOHook* hook) : settings_(settings), hook_(hook) {
    // Started in the body, when the mutex, the queue and the stop flag that Run uses have all been
    // built.
    thread_ = std::thread([this] { Run(); });
  }
  ~Device() {
    {
      // The flag is set under the lock so that it cannot slip in between the worker's check and
      // its going to sleep, which would lose the wake-up and leave the join waiting.
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  // Runs `job` on the I/O thread and waits for it.
  Result Do(std::function<Result()> job) {
    // The future must be taken before the task moves into the queue. Because the caller waits for
    // it, jobs may capture the caller's locals by reference. A job must not call Do on its own
    // device: the thread would wait for itself.
    std::packaged_task<Result()> task(std::move(job));
    std::future<Result> done = task.get_future();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      jobs_.push_back(std::move(task));
    }
    cv_.notify_all();
    return done.get();
  }
  LowLevelIOHook* hook() const { return hook_; }
  const DeviceSettings& settings() const { return settings_; }

 private:
  void Run() {
    for (;;) {
      std::packaged_task<Result()> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
        // Reached with an empty queue only when stopping, so jobs queued before the stop are still
        // run and their callers get an answer.
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // Run without the lock, so that other callers can queue work during a long transfer.
      job();
    }
  }

  DeviceSettings settings_;
  LowLevelIOHook* hook_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::packaged_task<Result()>> jobs_;
  bool stop_ = false;
  std::thread thread_;
};

struct Streams {
  bool exists = false;
  FileLocationResolver* resolver = nullptr;
  std::map<DeviceId, std::unique_ptr<Device>> devices;
  // Not reset by StreamDestroy, so an id kept from earlier finds no device rather than a newer
  // one.
  DeviceId nextDevice = 0;
};

Streams& T() {
  static Streams* streams = new Streams();
  return *streams;
}

// The answer to one transfer. It lives on the stack of RunTransfer and is reached through the
// transfer's cookie.
struct TransferWait {
  bool done = false;
  Result result = kFail;
};

void OnTransferDone(Transfer* transfer, Result result) {
  auto* wait = static_cast<TransferWait*>(transfer->cookie);
  wait->done = true;
  wait->result = result;
}

// One transfer on the I/O thread: issue, then wait alertably until its
// callback arrives. The stand-in's files complete at issue time, so an empty
// queue with no answer means none will come.
Result RunTransfer(LowLevelIOHook* hook, FileDesc& desc, Transfer& transfer, bool write) {
  TransferWait wait;
  transfer.callback = &OnTransferDone;
  transfer.cookie = &wait;
  Heuristics heuristics;
  const Result issued =
      write ? hook->Write(desc, heuristics, transfer) : hook->Read(desc, heuristics, transfer);
  // A transfer that could not be issued is reported at once, without waiting for a callback.
  if (issued != kSuccess) return issued;
  // The callback may already have run while the transfer was issued; the loop is then skipped.
  while (!wait.done) {
    if (overlapped::RunCompletions() == 0 && !wait.done) return kFail;
  }
  return wait.result;
}

Device* FindDevice(DeviceId id) {
  auto it = T().devices.find(id);
  return it == T().devices.end() ? nullptr : it->second.get();
}

// Reads a whole opened file piece by piece on its device's thread and closes it afterwards,
// whether the reading worked or not. After a failure the output may be partly filled, so the
// result has to be checked before the bytes are used.
Result ReadOpened(FileDesc& desc, std::vector<uint8_t>* bytes) {
  Device* device = FindDevice(desc.deviceId);
  if (device == nullptr) return kFail;
  LowLevelIOHook* hook = device->hook();
  const Result result = device->Do([&]() -> Result {
    if (desc.fileSize < 0) return kFail;
    // At least 1, since the block size is a divisor below.
    const uint32_t block = std::max<uint32_t>(1, hook->GetBlockSize(desc));
    const uint64_t size = static_cast<uint64_t>(desc.fileSize);
    // The descriptor gives the start in blocks: sector 3 with blocks of 2048 bytes starts at byte
    // 6144.
    const uint64_t origin = static_cast<uint64_t>(desc.sector) * block;
    // Rounds the device's granularity down to whole blocks, but to no less than one. With blocks
    // of 2048 bytes, 5000 becomes 4096 and 1000 becomes 2048.
    const uint32_t granularity = std::max<uint32_t>(block, device->settings().granularity / block * block);
    bytes->assign(size, 0);
    std::vector<uint8_t> buffer(granularity);
    uint64_t done = 0;
    while (done < size) {
      Transfer transfer;
      transfer.buffer = buffer.data();
      transfer.position = origin + done;
      transfer.requestedSize = static_cast<uint32_t>(std::min<uint64_t>(granularity, size - done));
      transfer.bufferSize = granularity;
      const Result r = RunTransfer(hook, desc, transfer, false);
      if (r != kSuccess) return r;
      // The hook may deliver less than was asked for, and the loop then goes on from there. The
      // other two limits keep the copy inside both buffers whatever count it reports.
      const uint64_t take = std::min<uint64_t>({transfer.sizeTransferred, size - done, granularity});
      // Without progress the loop would not end, so an empty transfer counts as a failure.
      if (take == 0) return kFail;
      std::memcpy(bytes->data() + done, buffer.data(), take);
      done += take;
    }
    return kSuccess;
  });
  hook->Close(desc);
  return result;
}

// One body for both ReadFile functions: the type of the name, a wide string or a number, picks the
// resolver's Open. The flags are copied first because Open takes a pointer it may write through,
// and the caller's are const.
template <typename Name>
Result ReadNamed(Name name, const FileSystemFlags& flags, std::vector<uint8_t>* bytes) {
  if (!T().exists || T().resolver == nullptr || bytes == nullptr) return kFail;
  FileDesc desc;
  bool sync = false;
  FileSystemFlags f = flags;
  const Result opened = T().resolver->Open(name, kOpenRead, &f, &sync, &desc);
  if (opened != kSuccess) return opened;
  return ReadOpened(desc, bytes);
}

void EndPlaying(std::map<PlayingId, Playing>::iterator it) { S().playing.erase(it); }

// Mixes `frames` frames of one source into the accumulator at 48 kHz,
// stepping through the source's own rate by nearest sample.
bool MixSource(Playing& p, std::vector<int32_t>& acc, uint32_t frames, float gain) {
  // A render that moved no time asks nothing of the source.
  if (frames == 0) return true;
  const uint32_t rate = p.format.sampleRate;
  const uint32_t channels = p.format.channels;
  // Rounded up, so that the last output frame still has a source frame. 1024 frames from a 44100
  // Hz source need 940.8, so 941 are asked for, and the highest index used below is 939.
  const uint32_t want =
      static_cast<uint32_t>((static_cast<uint64_t>(frames) * rate + kSinkRate - 1) / kSinkRate);
  std::vector<int16_t> in(static_cast<size_t>(want) * channels);
  // A source that claims more than it was asked for must not lead the loop past the buffer.
  const uint32_t got = std::min(want, p.source->Execute(in.data(), want));
  for (uint32_t i = 0; i < frames; ++i) {
    const uint64_t at = static_cast<uint64_t>(i) * rate / kSinkRate;
    if (at >= got) break;
    const int16_t* s = &in[at * channels];
    // Added in 32 bits so that several loud sources do not wrap; RenderAudio limits the sum once
    // all are in.
    acc[2 * i] += static_cast<int32_t>(s[0] * gain);
    acc[2 * i + 1] += static_cast<int32_t>((channels == 2 ? s[1] : s[0]) * gain);
  }
  // A short delivery means the source is finished, and RenderAudio then ends the event.
  return got == want;
}

// Any of these flag bits puts an event on the music bus. They include 0x100, 0x200 and 0x400,
// which CollectBeats reports.
constexpr uint32_t kMusicCallbacks = 0xF00;

// The game's two volume sliders (0-100, set for every game object) scale
// the music bus (events posted with music callbacks) and the effects bus
// (every other event), as the game's content binds them.
float BusGain(const Playing& p) {
  static const uint32_t kSfx = GetIDFromString("sfx_volume_slider");
  static const uint32_t kMusic = GetIDFromString("music_volume_slider");
  const std::map<uint32_t, float>& values = S().globalParameters;
  auto it = values.find((p.flags & kMusicCallbacks) != 0 ? kMusic : kSfx);
  // A value differs from itself only when it is not a number; the clamp would let that through
  // into the mix. Such a slider, like one never set, leaves the bus at full level.
  if (it == values.end() || !(it->second == it->second)) return 1.0f;
  // 50 gives 0.5, and 130 is held at 1.0.
  return std::clamp(it->second, 0.0f, 100.0f) / 100.0f;
}

}  // namespace

// A 32-bit FNV-1 hash of the name in lower case, so "Hum" and "hum" are the same event. Only ASCII
// letters are folded. Null gives 0, an id that PostEvent refuses.
uint32_t GetIDFromString(const char* name) {
  if (name == nullptr) return 0;
  uint32_t h = 0x811C9DC5u;
  for (const char* p = name; *p != 0; ++p) {
    char c = *p;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Multiply first, then combine: the other order would give different ids for the same names.
    h = (h * 16777619u) ^ static_cast<uint8_t>(c);
  }
  return h;
}

// ---- engine ----

void GetDefaultInitSettings(InitSettings* settings) {
  if (settings != nullptr) *settings = InitSettings();
}
void GetDefaultPlatformInitSettings(PlatformInitSettings* settings) {
  if (settings != nullptr) *settings = PlatformInitSettings();
}
void GetDefaultMusicSettings(MusicSettings* settings) {
  if (settings != nullptr) *settings = MusicSettings();
}

// Fails when already running. A sink that cannot be written only costs the file: the message is
// printed and the engine starts all the same.
Result Init(const InitSettings&, const PlatformInitSettings&) {
  if (TakeFailure(test::Op::kInit) || S().initialised) return kFail;
  S().initialised = true;
  S().framesMixed = 0;
  const char* wav = std::getenv("ZANVIL_AUDIO_WAV");
  if (wav != nullptr && wav[0] != 0 && !S().sink.Open(wav)) {
    std::fprintf(stderr, "zanvil: the sound sink %s cannot be written; sound goes nowhere\n", wav);
  }
  return kSuccess;
}

void Term() {
  State& s = S();
  s.playing.clear();
  s.banks.clear();
  s.tones.clear();
  s.switchedTones.clear();
  s.tempos.clear();
  s.stops.clear();
  s.registered.clear();
  s.switches.clear();
  // Writes the final sizes into the WAV header, so a reader should open the file only after this.
  s.sink.Close();
  s.initialised = false;
  s.musicInitialised = false;
}

Result MusicInit(const MusicSettings&) {
  if (TakeFailure(test::Op::kMusicInit) || !S().initialised) return kFail;
  S().musicInitialised = true;
  return kSuccess;
}
void MusicTerm() { S().musicInitialised = false; }

bool IsInitialised() { return S().initialised; }
// Changes the flag and nothing else: no sink is opened and no table is cleared, unlike Init and
// Term.
void SetInitialised(bool initialised) { S().initialised = initialised; }

// Stores nothing; the result only says whether the engine runs and a create function was given.
// Sources that really play come through RegisterSourcePlugin.
Result RegisterPlugin(uint32_t, uint32_t, uint32_t, PluginFactory create, PluginFactory) {
  return S().initialised && create != nullptr ? kSuccess : kFail;
}

Result RegisterCodec(uint32_t, uint32_t, PluginFactory createFile, PluginFactory) {
  return S().initialised && createFile != nullptr ? kSuccess : kFail;
}

// ---- banks ----

namespace {

// The rest of a bank is opaque, except for lines "chord <event> <ms> <hz>
// <hz>..." (a short chord) and "music <event> <bpm> <beats-per-bar> <root
// hz>..." (a loop of triads, a bar on each root, until the event is stopped),
// lines "tone <event> <hz> <ms>", which make the event play a tone (20 to 20000 Hz, 1 to 10000 ms), the
// same with "<switch group> <state>" after them, a tone that the event plays
// instead on an object whose switch group is in that state, and
// lines "tempo <event> <bpm> <beats-per-bar>", which give a music event its
// beat (20 to 600 beats a minute, 1 to 16 beats a bar), and lines
// "stop <event> <stopped event>", which make posting the event end the
// stopped event's sounds on the same object. Other lines, and lines out of
// range, are skipped.
// Reads the pitches at the end of a chord or music line: 2 to 8 of them
// for a chord, 1 to 8 roots for a loop, each 20 to 20000 Hz.
bool ReadPitches(std::istringstream& words, size_t least, std::vector<uint32_t>* out) {
  long long hz = 0;
  while (words >> hz) {
    // One bad pitch, or a ninth, rejects the whole line rather than shortening the chord.
    if (hz < 20 || hz > 20000 || out->size() == 8) return false;
    out->push_back(static_cast<uint32_t>(hz));
  }
  // The loop ends at the first word that is not a number. Being at the end of the line tells a
  // finished list from one like "440 x", which is refused.
  return words.eof() && out->size() >= least;
}

void ReadBankTones(BankId bank, const char* text, uint32_t size) {
  // The bank's text need not end in a zero, so it is copied by its size.
  std::istringstream lines(std::string(text, size));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string kind, event, group, state, extra;
    {
      // Names are read through a stream of their own, so that the parsing below starts at the
      // first word again. They are kept even when the line is rejected later, and the first
      // spelling of an id wins.
      std::istringstream named(line);
      if (named >> kind >> event &&
          (kind == "tone" || kind == "chord" || kind == "music" || kind == "tempo" || kind == "stop"))
        S().eventNames.emplace(GetIDFromString(event.c_str()), event);
    }
    if (line.rfind("stop ", 0) == 0) {
      // Here the word read into state is the name of the stopped event. A further word makes the
      // line invalid.
      if (words >> kind >> event >> state && !(words >> extra))
        S().stops[GetIDFromString(event.c_str())] = {bank, GetIDFromString(state.c_str())};
      continue;
    }
    if (line.rfind("chord ", 0) == 0 || line.rfind("music ", 0) == 0) {
      const bool music = line[0] == 'm';
      // For music these are the tempo and the beats per bar; for a chord the first is its length
      // in ms and the second is not read.
      long long a = 0, b = 0;
      std::vector<uint32_t> pitches;
      if (!(words >> kind >> event >> a)) continue;
      if (music && !(words >> b)) continue;
      if (!ReadPitches(words, music ? 1 : 2, &pitches)) continue;
      Tone tone{bank, pitches.front(), 0};
      if (music) {
        if (a < 20 || a > 600 || b < 1 || b > 16) continue;
        tone.bpm = static_cast<uint32_t>(a);
        tone.beatsPerBar = static_cast<uint32_t>(b);
        // A loop keeps all its roots here, the first included, because ToneSource picks from this
        // list by bar. A chord leaves its first pitch out below, since the constructor already
        // takes it from hz.
        tone.chord = pitches;
      } else {
        if (a < 1 || a > 10000) continue;
        tone.ms = static_cast<uint32_t>(a);
        tone.chord.assign(pitches.begin() + 1, pitches.end());
      }
      // A later line for the same event replaces the earlier one, also when it comes from another
      // bank.
      S().tones[GetIDFromString(event.c_str())] = tone;
      continue;
    }
    long long a = 0, b = 0;
    if (!(words >> kind >> event >> a >> b)) continue;
    // The switch group and its state are optional, but only as a pair: a group without a state
    // drops the line. When both are absent the stream has failed, so the check for an extra word
    // passes as well.
    const bool switched = static_cast<bool>(words >> group >> state);
    if (!group.empty() && !switched) continue;
    if (words >> extra) continue;
    const uint32_t id = GetIDFromString(event.c_str());
    if (kind == "tone" && a >= 20 && a <= 20000 && b >= 1 && b <= 10000) {
      const Tone tone{bank, static_cast<uint32_t>(a), static_cast<uint32_t>(b)};
      if (switched) {
        S().switchedTones[{id, GetIDFromString(group.c_str()), GetIDFromString(state.c_str())}] = tone;
      } else {
        S().tones[id] = tone;
      }
    } else if (switched) {
      // A tempo cannot depend on a switch, so such a line is skipped, as is a switched tone out of
      // range.
      continue;
    } else if (kind == "tempo" && a >= 20 && a <= 600 && b >= 1 && b <= 16) {
      S().tempos[id] = Tempo{bank, static_cast<uint32_t>(a), static_cast<uint32_t>(b)};
    }
  }
}

// Each entry carries the bank that wrote it last, so an entry another bank has overwritten stays.
// Sounds already playing go on, since a ToneSource works on its own copy of the tone.
void ForgetBankTones(BankId bank) {
  std::map<uint32_t, Tone>& tones = S().tones;
  for (auto it = tones.begin(); it != tones.end();)
    it = it->second.bank == bank ? tones.erase(it) : std::next(it);
  auto& switched = S().switchedTones;
  for (auto it = switched.begin(); it != switched.end();)
    it = it->second.bank == bank ? switched.erase(it) : std::next(it);
  std::map<uint32_t, Tempo>& tempos = S().tempos;
  for (auto it = tempos.begin(); it != tempos.end();)
    it = it->second.bank == bank ? tempos.erase(it) : std::next(it);
  auto& stops = S().stops;
  for (auto it = stops.begin(); it != stops.end();)
    it = it->second.first == bank ? stops.erase(it) : std::next(it);
}

// A bank's stop: a tone fades out within 5 ms, another source ends now.
void StopEventOn(uint32_t eventId, GameObjectId gameObject) {
  auto& playing = S().playing;
  for (auto it = playing.begin(); it != playing.end();) {
    if (it->second.eventId != eventId || it->second.gameObject != gameObject) {
      ++it;
    } else if (it->second.tone != nullptr) {
      // The entry stays in the list while it fades; RenderAudio removes it once the shortened tone
      // runs out.
      it->second.tone->Release();
      ++it;
    } else {
      it = playing.erase(it);
    }
  }
}

}  // namespace

Result LoadBank(const void* data, uint32_t size, BankId* bankId) {
  // Set before any check, so that a failed load does not leave an old id with the caller.
  if (bankId != nullptr) *bankId = 0xFFFFFFFFu;
  State& s = S();
  uint32_t id = 0;
  if (data != nullptr && size >= 4) {
    const auto* b = static_cast<const uint8_t*>(data);
    // The first four bytes are the id, lowest byte first: a bank that starts with "xxxx" has the
    // id 0x78787878. The text for ReadBankTones follows directly.
    id = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
  }
  Result result = kSuccess;
  if (!s.initialised || data == nullptr || size < 4 || TakeFailure(test::Op::kLoadBank)) {
    result = kFail;
  } else if (std::find(s.banks.begin(), s.banks.end(), id) != s.banks.end()) {
    result = kBankAlreadyLoaded;
  }
  Record(Call::kLoadBank, result == kSuccess, id, 0).result = static_cast<uint32_t>(result);
  if (result != kSuccess) return result;
  s.banks.push_back(id);
  if (bankId != nullptr) *bankId = id;
  ReadBankTones(id, static_cast<const char*>(data) + 4, size - 4);
  return kSuccess;
}

Result LoadBank(const char* name, BankId* bankId) {
  if (bankId != nullptr) *bankId = 0xFFFFFFFFu;
  if (name == nullptr || !S().initialised) return kFail;
  // Every byte becomes one UTF-16 unit, which is right for ASCII names.
  std::u16string wide(name, name + std::strlen(name));
  std::vector<uint8_t> bytes;
  FileSystemFlags flags;
  const Result read = ReadFile(wide.c_str(), flags, &bytes);
  if (read != kSuccess) {
    Record(Call::kLoadBank, false, 0, 0).name = name;
    return read;
  }
  const Result r = LoadBank(bytes.data(), static_cast<uint32_t>(bytes.size()), bankId);
  // The other LoadBank has just added its record as the last one, whether it succeeded or not.
  // Nothing may record a call between the two lines.
  S().transcript.back().name = name;
  return r;
}

// The callback runs before this function returns, also for a bank that was not loaded, and after
// the tables have been cleaned. Events of the bank that are still playing are left alone.
Result UnloadBank(BankId bankId, BankCallback callback, void* cookie) {
  State& s = S();
  auto it = std::find(s.banks.begin(), s.banks.end(), bankId);
  const bool accepted = s.initialised && it != s.banks.end();
  Record(Call::kUnloadBank, accepted, bankId, 0);
  if (accepted) {
    s.banks.erase(it);
    ForgetBankTones(bankId);
  }
  const Result result = accepted ? kSuccess : kFail;
  if (callback != nullptr) callback(bankId, result, cookie);
  return result;
}

Result ClearBanks() {
  if (!S().initialised) return kFail;
  S().banks.clear();
  S().tones.clear();
  S().switchedTones.clear();
  S().tempos.clear();
  S().stops.clear();
  return kSuccess;
}

std::vector<BankId> LoadedBanks() { return S().banks; }

// ---- events ----

namespace {

// The tone of a switch state the object is in comes before the event's own.
const Tone* ToneFor(uint32_t eventId, GameObjectId gameObject) {
  State& s = S();
  // The switches are sorted by object first, so one object's groups lie next to each other and the
  // walk starts at its lowest group. When several groups have a tone for the event, the lowest
  // group id wins.
  if (!s.switchedTones.empty()) {
    for (auto it = s.switches.lower_bound({gameObject, 0});
         it != s.switches.end() && it->first.first == gameObject; ++it) {
      auto found = s.switchedTones.find({eventId, it->first.second, it->second});
      if (found != s.switchedTones.end()) return &found->second;
    }
  }
  auto plain = s.tones.find(eventId);
  return plain != s.tones.end() ? &plain->second : nullptr;
}

}  // namespace

namespace {
// Kept outside the engine's state, so neither Term nor ResetTranscript removes the observer.
PostObserver g_postObserver = nullptr;
}  // namespace

PlayingId PostEvent(uint32_t eventId, GameObjectId gameObject, uint32_t flags, EventCallback callback,
                    void* cookie) {
  State& s = S();
  const bool accepted = s.initialised && eventId != 0;
  // This reference points into the transcript, so nothing may record another call before its last
  // use below.
  CallRecord& r = Record(Call::kPostEvent, accepted, eventId, gameObject);
  r.state = flags;
  if (!accepted) return kInvalidPlayingId;
  r.result = s.nextPlayingId++;
  Playing p{eventId, gameObject, flags, callback, cookie, nullptr, nullptr, SourceFormat()};
  auto bound = s.eventSources.find(eventId);
  const Tone* tone = ToneFor(eventId, gameObject);
  auto stop = s.stops.find(eventId);
  // Done before the new entry joins the list, so an event that stops itself ends its earlier
  // sounds and not the one being posted.
  if (stop != s.stops.end()) StopEventOn(stop->second.second, gameObject);
  // A bound source plugin takes precedence over a bank's tone. If the plugin was never registered,
  // the event is silent rather than falling back to the tone.
  if (bound == s.eventSources.end() && tone != nullptr) {
    auto source = std::make_unique<ToneSource>(*tone);
    p.tone = source.get();
    p.source = std::move(source);
    p.source->Init(&p.format);
  } else if (bound != s.eventSources.end()) {
    auto plugin = s.sources.find(bound->second);
    if (plugin != s.sources.end()) {
      p.source.reset(plugin->second.factory(plugin->second.context));
      if (p.source != nullptr &&
          (!p.source->Init(&p.format) || p.format.sampleRate == 0 || p.format.sampleRate > 192000 ||
           (p.format.channels != 1 && p.format.channels != 2))) {
        // MixSource relies on a usable rate and on one or two channels. An event whose source does
        // not offer that keeps its id and its beats, but is silent.
        p.source.reset();
      }
    }
  }
  auto tempo = s.tempos.find(eventId);
  if (tempo != s.tempos.end()) {
    // Whole frames: 90 beats a minute give 32000, while 130 give 22153 with the fraction dropped.
    p.beatFrames = kSinkRate * 60 / tempo->second.bpm;
    p.beatsPerBar = tempo->second.beatsPerBar;
  }
  const bool sounding = p.source != nullptr;
  const PlayingId id = r.result;
  s.playing.insert_or_assign(id, std::move(p));
  // Called last, so that the observer already finds the new id in the playing list.
  if (g_postObserver != nullptr) g_postObserver(eventId, id, sounding);
  return id;
}

// Only action 0 is accepted, and it removes the matching events at once: the transition time and
// the curve are recorded but cause no fade. The invalid object stands for every object. No end
// callback is made.
Result ExecuteActionOnEvent(uint32_t eventId, int32_t action, GameObjectId gameObject, int32_t transitionMs,
                            int32_t curve) {
  State& s = S();
  const bool accepted = s.initialised && eventId != 0 && action == 0;
  CallRecord& r = Record(Call::kExecuteActionOnEvent, accepted, eventId, gameObject);
  r.values[0] = static_cast<float>(transitionMs);
  r.values[1] = static_cast<float>(curve);
  if (!accepted) return kFail;
  for (auto it = s.playing.begin(); it != s.playing.end();) {
    const bool match = it->second.eventId == eventId &&
                       (gameObject == kInvalidGameObject || it->second.gameObject == gameObject);
    it = match ? s.playing.erase(it) : std::next(it);
  }
  return kSuccess;
}

void StopPlayingID(PlayingId playingId) {
  Record(Call::kStopPlayingID, S().initialised, playingId, 0);
  if (S().initialised) S().playing.erase(playingId);
}

bool SetRTPCValue(uint32_t parameterId, float value, GameObjectId gameObject) {
  bool accepted = S().initialised;
  Record(Call::kSetRTPCValue, accepted, parameterId, gameObject).values[0] = value;
  // Only values set for every object are stored, because BusGain reads nothing else; a value for
  // one object is just recorded.
  if (accepted && gameObject == kInvalidGameObject) S().globalParameters[parameterId] = value;
  return accepted;
}

// Replaces the group's earlier state on that object. It takes effect at the next PostEvent; a tone
// already playing does not change.
bool SetSwitch(uint32_t groupId, uint32_t stateId, GameObjectId gameObject) {
  bool accepted = S().initialised;
  Record(Call::kSetSwitch, accepted, groupId, gameObject).state = stateId;
  if (accepted) S().switches[{gameObject, groupId}] = stateId;
  return accepted;
}

bool RegisterGameObj(GameObjectId gameObject, const char* name) {
  bool accepted = S().initialised;
  Record(Call::kRegisterGameObj, accepted, 0, gameObject).name = name ? name : "";
  // Registering an object twice is accepted but stored once, so that one unregistration removes
  // it.
  if (accepted && !IsRegistered(gameObject)) S().registered.push_back(gameObject);
  return accepted;
}

bool UnregisterGameObj(GameObjectId gameObject) {
  auto& reg = S().registered;
  auto it = std::find(reg.begin(), reg.end(), gameObject);
  bool accepted = S().initialised && it != reg.end();
  Record(Call::kUnregisterGameObj, accepted, 0, gameObject);
  if (accepted) {
    reg.erase(it);
    auto& switches = S().switches;
    // Drops the object's switch states, so an object that later gets the same id starts without
    // them. Its playing events are not stopped.
    for (auto at = switches.lower_bound({gameObject, 0});
         at != switches.end() && at->first.first == gameObject;)
      at = switches.erase(at);
  }
  return accepted;
}

bool SetPosition(GameObjectId gameObject, float x, float y, float z) {
  SoundPosition p{{x, y, z}, {0.0f, 0.0f, 1.0f}};
  return SetPosition(gameObject, p, 0xFFFFFFFFu);
}

bool SetPosition(GameObjectId gameObject, const SoundPosition& position, uint32_t listenerMask) {
  // A position with an infinite or undefined number is refused, yet the call and its values still
  // enter the transcript.
  const bool accepted = S().initialised && Finite3(position.position) && Finite3(position.orientation);
  CallRecord& r = Record(Call::kSetPosition, accepted, 0, gameObject);
  std::memcpy(r.values, position.position, sizeof(r.values));
  r.state = listenerMask;
  return accepted;
}

bool SetListenerPosition(const ListenerPosition& listener, uint32_t listenerIndex) {
  // The index is checked before the array of eight listeners is touched.
  const bool accepted = S().initialised && listenerIndex < 8 && Finite3(listener.front) &&
                        Finite3(listener.top) && Finite3(listener.position);
  CallRecord& r = Record(Call::kSetListenerPosition, accepted, listenerIndex, 0);
  std::memcpy(r.values, listener.position, sizeof(r.values));
  if (accepted) S().listeners[listenerIndex] = listener;
  return accepted;
}

ListenerPosition GetListenerPosition(uint32_t listenerIndex) {
  return listenerIndex < 8 ? S().listeners[listenerIndex] : ListenerPosition{};
}

// Silent entries count as well, unlike in IsSounding, which wants a source.
bool GetIsGameObjectActive(GameObjectId gameObject) {
  for (const auto& [id, p] : S().playing) {
    if (p.gameObject == gameObject) return true;
  }
  return false;
}

void SetPostObserver(PostObserver observer) { g_postObserver = observer; }

std::string EventName(uint32_t eventId) {
  auto it = S().eventNames.find(eventId);
  return it != S().eventNames.end() ? it->second : std::string();
}

bool IsSounding(PlayingId playingId) {
  auto it = S().playing.find(playingId);
  return it != S().playing.end() && it->second.source != nullptr;
}

namespace {

// A callback to be made later. RenderAudio collects these while it walks the playing list and runs
// them afterwards.
struct Due {
  PlayingId id;
  uint32_t type;
};

// The music callbacks that fall in the next `frames` frames of a playing
// music event: its entry once, then each beat that starts in the block, a
// bar before every first beat of a bar. Only the kinds asked for in the
// event's flags are reported.
void CollectBeats(PlayingId id, Playing& p, uint32_t frames, std::vector<Due>* due) {
  if (p.beatFrames == 0 || p.callback == nullptr) return;
  if (!p.entered) {
    p.entered = true;
    if ((p.flags & 0x400) != 0) due->push_back(Due{id, 0x400});
  }
  const uint64_t end = p.framesPlayed + frames;
  // Beat k starts at frame k * beatFrames and belongs to the block that contains that frame. With
  // 24000 frames a beat and renders of 16000, beat 0 falls in the first, beat 1 in the second, and
  // beat 2, at frame 48000, in the fourth.
  while (p.beatsDone * p.beatFrames < end) {
    if (p.beatsDone % p.beatsPerBar == 0 && (p.flags & 0x200) != 0) due->push_back(Due{id, 0x200});
    if ((p.flags & 0x100) != 0) due->push_back(Due{id, 0x100});
    // Counted even when the flags ask for no beats, since the bars are worked out from the same
    // count.
    ++p.beatsDone;
  }
  p.framesPlayed = end;
}

}  // namespace

uint64_t FramesRendered() { return S().framesMixed; }

Result RenderAudio(uint32_t frames) {
  State& s = S();
  Record(Call::kRenderAudio, s.initialised, frames, 0);
  if (!s.initialised) return kFail;
  if (frames > kMostFramesPerRender) return kInvalidParameter;
  std::vector<int32_t> acc(2 * static_cast<size_t>(frames), 0);
  std::vector<PlayingId> ended;
  std::vector<Due> due;
  for (auto& [id, p] : s.playing) {
    // Finished events are only noted here, as erasing one would break the walk over the list.
    if (p.source != nullptr && !MixSource(p, acc, frames, BusGain(p))) ended.push_back(id);
    CollectBeats(id, p, frames, &due);
  }
  s.lastMix.resize(acc.size());
  // The sum of all sources is limited, not wrapped: 40000 becomes 32767.
  for (size_t i = 0; i < acc.size(); ++i)
    s.lastMix[i] = static_cast<int16_t>(std::clamp(acc[i], -32768, 32767));
  s.sink.Write(s.lastMix);
  device::Feed(s.lastMix);
  s.framesMixed += frames;
  // Callbacks run after the mix: they may post or stop events, which would
  // otherwise change the list being walked.
  for (const Due& d : due) {
    // Looked up again, because an earlier callback in this loop may have stopped the event. One
    // posted by a callback is first heard in the next render.
    auto it = s.playing.find(d.id);
    if (it == s.playing.end()) continue;
    const Playing& p = it->second;
    p.callback(d.type, CallbackInfo{p.cookie, p.gameObject, d.id, p.eventId});
  }
  for (PlayingId id : ended) {
    auto it = s.playing.find(id);
    if (it == s.playing.end()) continue;
    const Playing& p = it->second;
    // Flag bit 1 asks for the end callback, which is made while the entry is still in the list.
    if ((p.flags & 1) != 0 && p.callback != nullptr)
      p.callback(1, CallbackInfo{p.cookie, p.gameObject, id, p.eventId});
    EndPlaying(s.playing.find(id));
  }
  return kSuccess;
}

Result RegisterSourcePlugin(uint32_t pluginId, SourceFactory factory, void* context) {
  if (factory == nullptr) return kInvalidParameter;
  S().sources[pluginId] = SourceEntry{factory, context};
  return kSuccess;
}

// May come before or after the plugin is registered, as the two are brought together only when the
// event is posted.
void BindEventToSource(uint32_t eventId, uint32_t pluginId) { S().eventSources[eventId] = pluginId; }

// ---- memory manager ----

void SetMemoryHooks(const MemoryHooks& hooks) {
  std::lock_guard<std::mutex> lock(M().mutex);
  // Affects pools made from now on. Each existing pool keeps the release function it was created
  // with.
  M().hooks = hooks;
}

Result MemoryInit(int32_t maxPools) {
  if (TakeFailure(test::Op::kMemoryInit) || maxPools <= 0) return kFail;
  std::lock_guard<std::mutex> lock(M().mutex);
  if (M().initialised) return kFail;
  M().initialised = true;
  M().maxPools = maxPools;
  return kSuccess;
}

void MemoryTerm() {
  std::lock_guard<std::mutex> lock(M().mutex);
  // Frees the storage of all pools, so blocks still held by callers are no longer valid.
  M().pools.clear();
  M().blocksInUse = 0;
  M().initialised = false;
}

bool IsMemoryInitialised() {
  std::lock_guard<std::mutex> lock(M().mutex);
  return M().initialised;
}

// Makes a pool of equal blocks in storage of its own; memory supplied by the caller is refused.
PoolId CreatePool(void* memory, uint32_t size, uint32_t blockSize, uint32_t, uint32_t alignment) {
  std::lock_guard<std::mutex> lock(M().mutex);
  Memory& m = M();
  if (!m.initialised || memory != nullptr || blockSize == 0 || size < blockSize) return kInvalidPool;
  if (alignment == 0) alignment = 8;
  // Passes powers of two only: 16 & 15 is 0, while 12 & 11 is 8.
  if ((alignment & (alignment - 1)) != 0) return kInvalidPool;
  PoolId id = kInvalidPool;
  // Ids of destroyed pools are used again before the table grows, so the limit counts pools that
  // exist together.
  for (size_t i = 0; i < m.pools.size(); ++i) {
    if (m.pools[i] == nullptr) {
      id = static_cast<PoolId>(i);
      break;
    }
  }
  if (id == kInvalidPool) {
    if (static_cast<int32_t>(m.pools.size()) >= m.maxPools) return kInvalidPool;
    id = static_cast<PoolId>(m.pools.size());
    m.pools.emplace_back();
  }
  auto pool = std::make_unique<Pool>();
  // The distance between blocks: 20 bytes at alignment 8 take 24.
  const uint32_t stride = (blockSize + alignment - 1) / alignment * alignment;
  pool->blockSize = blockSize;
  // Counted by the requested size, so padding costs the caller no blocks. A size of 100 gives five
  // blocks of 20, and the storage becomes 5 * 24 + 8 = 128 bytes; the last 8 leave room to shift
  // the base.
  pool->blocks = size / blockSize;
  const size_t bytes = static_cast<size_t>(stride) * pool->blocks + alignment;
  if (m.hooks.alloc != nullptr && m.hooks.free != nullptr) {
    pool->storage = static_cast<uint8_t*>(m.hooks.alloc(bytes));
    if (pool->storage != nullptr) pool->release = m.hooks.free;
  } else {
    pool->storage = new (std::nothrow) uint8_t[bytes];
  }
  if (pool->storage == nullptr) return kInvalidPool;
  const uintptr_t raw = reinterpret_cast<uintptr_t>(pool->storage);
  // Moves up to the next aligned address: a remainder of 3 at alignment 8 adds 5. The outer
  // remainder turns a full 8 into 0 when the storage is aligned already.
  pool->base = pool->storage + ((alignment - raw % alignment) % alignment);
  // Pushed from last to first, so the stack gives out the lowest address first.
  for (uint32_t i = pool->blocks; i-- > 0;)
    pool->free.push_back(pool->base + static_cast<size_t>(i) * stride);
  m.pools[static_cast<size_t>(id)] = std::move(pool);
  return id;
}

Result DestroyPool(PoolId pool) {
  std::lock_guard<std::mutex> lock(M().mutex);
  Memory& m = M();
  if (pool < 0 || static_cast<size_t>(pool) >= m.pools.size() ||
      m.pools[static_cast<size_t>(pool)] == nullptr)
    return kFail;
  Pool& p = *m.pools[static_cast<size_t>(pool)];
  // Blocks still out go with the pool: with five blocks and three free, the total drops by 2.
  m.blocksInUse -= static_cast<int>(p.blocks - p.free.size());
  m.pools[static_cast<size_t>(pool)].reset();
  return kSuccess;
}

void* GetBlock(PoolId pool) {
  std::lock_guard<std::mutex> lock(M().mutex);
  Memory& m = M();
  if (pool < 0 || static_cast<size_t>(pool) >= m.pools.size() ||
      m.pools[static_cast<size_t>(pool)] == nullptr)
    return nullptr;
  Pool& p = *m.pools[static_cast<size_t>(pool)];
  if (p.free.empty()) return nullptr;
  void* block = p.free.back();
  p.free.pop_back();
  ++m.blocksInUse;
  return block;
}

Result ReleaseBlock(PoolId pool, void* block) {
  std::lock_guard<std::mutex> lock(M().mutex);
  Memory& m = M();
  if (block == nullptr || pool < 0 || static_cast<size_t>(pool) >= m.pools.size() ||
      m.pools[static_cast<size_t>(pool)] == nullptr)
    return kFail;
  Pool& p = *m.pools[static_cast<size_t>(pool)];
  // Refuses a release when no block is out. The address is not compared, so the caller has to
  // return a block of this very pool.
  if (p.free.size() >= p.blocks) return kFail;
  p.free.push_back(block);
  --m.blocksInUse;
  return kSuccess;
}

// ---- stream manager ----

void GetDefaultStreamSettings(StreamSettings* settings) {
  if (settings != nullptr) *settings = StreamSettings();
}
void GetDefaultDeviceSettings(DeviceSettings* settings) {
  if (settings != nullptr) *settings = DeviceSettings();
}

bool StreamCreate(const StreamSettings&) {
  if (TakeFailure(test::Op::kStreamCreate) || T().exists) return false;
  T().exists = true;
  return true;
}

void StreamDestroy() {
  // Destroying the devices finishes their queued jobs and joins their threads before the resolver
  // is forgotten.
  T().devices.clear();
  T().resolver = nullptr;
  T().exists = false;
}

bool StreamExists() { return T().exists; }

FileLocationResolver* GetFileLocationResolver() { return T().resolver; }
void SetFileLocationResolver(FileLocationResolver* resolver) { T().resolver = resolver; }

DeviceId CreateDevice(const DeviceSettings& settings, LowLevelIOHook* hook) {
  // A granularity of 0 would give empty transfers, with which no file could be written.
  if (TakeFailure(test::Op::kCreateDevice) || !T().exists || hook == nullptr || settings.granularity == 0)
    return kInvalidDevice;
  const DeviceId id = T().nextDevice++;
  T().devices[id] = std::make_unique<Device>(settings, hook);
  return id;
}

Result DestroyDevice(DeviceId device) { return T().devices.erase(device) != 0 ? kSuccess : kFail; }

Result ReadFile(const char16_t* name, const FileSystemFlags& flags, std::vector<uint8_t>* bytes) {
  return ReadNamed(name, flags, bytes);
}

Result ReadFile(uint32_t fileId, const FileSystemFlags& flags, std::vector<uint8_t>* bytes) {
  return ReadNamed(fileId, flags, bytes);
}

Result WriteFile(const char16_t* name, OpenMode mode, const FileSystemFlags& flags, const void* data,
                 uint32_t size) {
  // Null data is allowed with size 0: the file is then opened and closed without a transfer.
  if (!T().exists || T().resolver == nullptr || (data == nullptr && size != 0)) return kFail;
  FileDesc desc;
  bool sync = false;
  FileSystemFlags f = flags;
  const Result opened = T().resolver->Open(name, mode, &f, &sync, &desc);
  if (opened != kSuccess) return opened;
  Device* device = FindDevice(desc.deviceId);
  if (device == nullptr) return kFail;
  LowLevelIOHook* hook = device->hook();
  const Result result = device->Do([&]() -> Result {
    const uint32_t granularity = device->settings().granularity;
    std::vector<uint8_t> buffer(granularity);
    uint32_t done = 0;
    while (done < size) {
      Transfer transfer;
      // With a granularity of 32768, 70000 bytes go out as 32768, 32768 and 4464.
      transfer.requestedSize = std::min(granularity, size - done);
      transfer.bufferSize = granularity;
      std::memcpy(buffer.data(), static_cast<const uint8_t*>(data) + done, transfer.requestedSize);
      transfer.buffer = buffer.data();
      transfer.position = done;
      const Result r = RunTransfer(hook, desc, transfer, true);
      if (r != kSuccess) return r;
      if (transfer.sizeTransferred == 0) return kFail;
      // After a partial write the next piece starts at the first byte not yet taken.
      done += std::min(transfer.sizeTransferred, transfer.requestedSize);
    }
    return kSuccess;
  });
  hook->Close(desc);
  return result;
}

// ---- transcript ----

const std::vector<CallRecord>& Transcript() { return S().transcript; }

uint64_t DroppedRecords() { return S().dropped; }

// Gives a test a fresh start without shutting down: the engine stays initialised and the loaded
// banks keep their tones. Playing ids begin at 1 again, which is possible because the playing list
// is emptied too.
void ResetTranscript() {
  S().globalParameters.clear();
  S().transcript.clear();
  S().dropped = 0;
  S().registered.clear();
  S().switches.clear();
  S().playing.clear();
  S().nextPlayingId = 1;
}

void ClearRecords() {
  S().transcript.clear();
  S().dropped = 0;
}

bool IsRegistered(GameObjectId gameObject) {
  const auto& reg = S().registered;
  return std::find(reg.begin(), reg.end(), gameObject) != reg.end();
}

namespace test {

void FailNext(Op op) { S().failNext[static_cast<int>(op)] = true; }

// Calls the event's callback with any type, whatever its flags ask for, and leaves the event
// playing.
bool FireCallback(PlayingId playingId, uint32_t callbackType) {
  auto it = S().playing.find(playingId);
  if (it == S().playing.end() || it->second.callback == nullptr) return false;
  const Playing& p = it->second;
  p.callback(callbackType, CallbackInfo{p.cookie, p.gameObject, playingId, p.eventId});
  return true;
}

int PoolCount() {
  std::lock_guard<std::mutex> lock(M().mutex);
  int n = 0;
  for (const auto& p : M().pools) n += p != nullptr;
  return n;
}

int BlocksInUse() {
  std::lock_guard<std::mutex> lock(M().mutex);
  return M().blocksInUse;
}

uint64_t FramesMixed() { return FramesRendered(); }
const std::vector<int16_t>& LastMix() { return S().lastMix; }

void ForgetSources() {
  // Events already playing own their source and are not affected.
  S().sources.clear();
  S().eventSources.clear();
}

}  // namespace test

}  // namespace platform::soundkit
