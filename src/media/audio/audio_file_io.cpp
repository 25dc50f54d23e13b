#include "media/audio/audio_file_io.h"

AudioFileIO* AudioFileIO::sInstance = nullptr;

AudioFileIO::AudioFileIO() { sInstance = this; }

AudioFileIO::~AudioFileIO() {
  if (sInstance == this) sInstance = nullptr;
}
