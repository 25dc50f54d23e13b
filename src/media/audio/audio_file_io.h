// The sound engine's file I/O hook: the object through which the engine's
// stream manager will open, read and close sound banks and streamed sounds,
// by name or id, inside the sound package or as loose files under the sound
// folder. Static construction builds it with its four paths empty, no file
// open and no package (-1) and publishes it in `sInstance`; the audio
// manager sets it up as the engine's hook when the sound engine starts.
// Main thread only.
#ifndef ZANVIL_MEDIA_AUDIO_AUDIO_FILE_IO_H_
#define ZANVIL_MEDIA_AUDIO_AUDIO_FILE_IO_H_

#include <cstdint>

struct AudioOpenFile;

class AudioFileIO {
 public:
  static constexpr int kPathChars = 260;  // with the terminator
  static constexpr int32_t kNoPackage = -1;

  AudioFileIO();
  ~AudioFileIO();
  AudioFileIO(const AudioFileIO&) = delete;
  AudioFileIO& operator=(const AudioFileIO&) = delete;
  static AudioFileIO* sInstance;

  char16_t basePath[kPathChars] = {};
  char16_t bankPath[kPathChars] = {};
  char16_t audioSourcePath[kPathChars] = {};
  char16_t languageDirectory[kPathChars] = {};
  AudioOpenFile* openFiles = nullptr;  // newest first
  int32_t filePackage = kNoPackage;
};

#endif  // ZANVIL_MEDIA_AUDIO_AUDIO_FILE_IO_H_
