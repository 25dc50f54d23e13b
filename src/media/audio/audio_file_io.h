// The sound engine's low-level file I/O: the object through which the
// engine's stream manager opens, reads, writes and closes sound banks and
// streamed sounds, by name or by file id, inside a loaded sound package or as
// loose files under the sound folder. It is the engine's file-location
// resolver and its deferred I/O hook at once. Reads and writes are issued
// asynchronously; their completion routines run on the thread that issued
// them (the engine's I/O thread) when it waits alertably.
//
// Static construction builds the process's object with empty paths, no
// device (-1) and no package, and publishes it in `sInstance`; the audio
// manager starts it, sets its paths, loads the package and stops it.
//
// Results are the engine's codes: 1 success, 2 failure, 22 unknown language,
// 31 invalid parameter, 66 file not found. Package headers are checked
// whole before they are kept (see audio_file_package.h); nothing is logged.
// Threads: opens, closes and package operations come from the engine's
// stream manager; Read, Write and Cancel from its I/O thread.
#ifndef ZANVIL_MEDIA_AUDIO_AUDIO_FILE_IO_H_
#define ZANVIL_MEDIA_AUDIO_AUDIO_FILE_IO_H_

#include <cstdint>

#include "media/audio/audio_file_package.h"
#include "platform/soundkit/sound_kit.h"

namespace platform::overlapped {
struct File;
}

// One loaded package: its look-up part, its open file and the engine pool
// whose one block holds the header.
struct AudioFilePackage {
  AudioFilePackage* next = nullptr;
  AudioPackageLookup lookup;
  platform::overlapped::File* file = nullptr;
  uint32_t packageId = 0;
  platform::soundkit::PoolId poolId = platform::soundkit::kInvalidPool;
  uint8_t* block = nullptr;
  uint64_t fileBytes = 0;
};

class AudioFileIO final : public platform::soundkit::FileLocationResolver,
                          public platform::soundkit::LowLevelIOHook {
 public:
  static constexpr int kPathChars = 260;  // with the terminator
  using Result = platform::soundkit::Result;
  using FileDesc = platform::soundkit::FileDesc;
  using FileSystemFlags = platform::soundkit::FileSystemFlags;
  using OpenMode = platform::soundkit::OpenMode;

  AudioFileIO();
  ~AudioFileIO() override;
  AudioFileIO(const AudioFileIO&) = delete;
  AudioFileIO& operator=(const AudioFileIO&) = delete;
  static AudioFileIO* sInstance;
  // The static object, or (for programs built without static construction)
  // one of this library's own.
  static AudioFileIO& Get();

  // Fails unless the scheduler is the deferred one (2).
  Result Init(const platform::soundkit::DeviceSettings& settings);
  void Term();
  Result SetBasePath(const char16_t* path);
  Result SetLanguageDirectory(const char16_t* directory);
  Result LoadFilePackage(const char16_t* name, uint32_t* packageId);

  Result Open(const char16_t* name, OpenMode mode, const FileSystemFlags* flags, bool* syncOpen,
              FileDesc* out) override;
  Result Open(uint32_t fileId, OpenMode mode, const FileSystemFlags* flags, bool* syncOpen,
              FileDesc* out) override;
  Result Close(FileDesc& file) override;
  uint32_t GetBlockSize(FileDesc& file) override;
  Result GetDeviceDesc(platform::soundkit::DeviceDesc* out) override;
  Result Read(FileDesc& file, const platform::soundkit::Heuristics& heuristics,
              platform::soundkit::Transfer& transfer) override;
  Result Write(FileDesc& file, const platform::soundkit::Heuristics& heuristics,
               platform::soundkit::Transfer& transfer) override;
  void Cancel(FileDesc& file, platform::soundkit::Transfer& transfer, bool& cancelAll) override;

  // The loose-file paths the opens build (exposed for the sound summary and
  // tests); false when the path cannot be formed.
  Result BuildPath(const char16_t* name, const FileSystemFlags* flags, char16_t* out) const;
  Result BuildPath(uint32_t fileId, const FileSystemFlags* flags, char16_t* out) const;

  char16_t basePath[kPathChars] = {};
  char16_t bankPath[kPathChars] = {};
  char16_t audioSourcePath[kPathChars] = {};
  char16_t languageDirectory[kPathChars] = {};
  platform::soundkit::DeviceId deviceId = platform::soundkit::kInvalidDevice;
  AudioFilePackage* packages = nullptr;  // newest first
  platform::soundkit::PoolId transferPool = platform::soundkit::kInvalidPool;

 private:
  Result OpenLoose(const char16_t* path, OpenMode mode, bool* syncOpen, FileDesc* out);
  bool FindPackaged(AudioFilePackage& package, uint32_t fileId, const FileSystemFlags* flags, FileDesc* out);
  Result ApplyLanguage(AudioFilePackage& package);
  void DestroyPackage(AudioFilePackage* package);
  bool PathFits(const char16_t* base) const;
  bool ownsResolver_ = false;
};

#endif  // ZANVIL_MEDIA_AUDIO_AUDIO_FILE_IO_H_
