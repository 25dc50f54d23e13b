// Makes a whole movie in the chunked format: a video header ("MVhd", VP6),
// a sound header ("SCHl", QVXA) and, frame by frame, the video chunk
// ("MV0K" for key frames, "MV0F" otherwise) after the sound chunks ("SCDl")
// that cover that frame's time, with a subtitle chunk ("SUBT") every
// `subtitle_every` frames. Pictures are the encoder's moving test pictures;
// the sound is a tone gliding upwards. Deterministic for the same options.
#ifndef ZANVIL_TOOLS_DEMO_MOVIE_DEMO_MOVIE_H_
#define ZANVIL_TOOLS_DEMO_MOVIE_DEMO_MOVIE_H_

#include <cstdint>
#include <vector>

namespace demo_movie {

struct Options {
  int32_t width = 160, height = 96;
  int32_t frames = 60;
  int32_t fps = 30;
  int32_t key_every = 30;
  int32_t sample_rate = 22050;  // 0: no sound
  int32_t channels = 1;
  int32_t subtitle_every = 20;  // 0: no subtitles
  uint32_t seed = 2026;
};

// Sound sample frames of the movie: frames * sample_rate / fps.
int64_t SoundFrames(const Options& options);
std::vector<uint8_t> MakeMovie(const Options& options);

}  // namespace demo_movie

#endif  // ZANVIL_TOOLS_DEMO_MOVIE_DEMO_MOVIE_H_
