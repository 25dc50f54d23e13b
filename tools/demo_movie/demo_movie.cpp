/*
 * Assembles a test movie in memory, headers first and then one pass over the frames. Each pass
 * appends the sound that is due, a subtitle if one starts there, and last the encoded picture. The
 * sound position and the tone's phase carry over between passes, so the blocks join into one
 * continuous tone.
 */
#include "tools/demo_movie/demo_movie.h"

#include <cmath>
#include <string>

#include "media/movie/testing/movie_fixture.h"
#include "tools/vp6_encoder/vp6_encoder.h"

namespace demo_movie {

namespace fx = qn::movie::fixture;

// Multiplies in 64 bits before dividing, so no fraction is lost early: 60 frames at 22050 Hz and
// 30 fps give 44100. The frame rate must not be zero.
int64_t SoundFrames(const Options& o) { return static_cast<int64_t>(o.frames) * o.sample_rate / o.fps; }

std::vector<uint8_t> MakeMovie(const Options& o) {
  namespace enc = qn::vp6::enc;
  std::vector<uint8_t> out;
  fx::AppendChunk(
      out, "MVhd",
      fx::VideoHeaderPayload("VP60", static_cast<uint16_t>(o.width), static_cast<uint16_t>(o.height),
                             static_cast<uint32_t>(o.frames), static_cast<uint32_t>(o.fps), 1));
  // With a total of 0 nothing ever falls due below, so both the sound header and the sound blocks
  // are left out.
  const int64_t total = o.sample_rate > 0 ? SoundFrames(o) : 0;
  if (total > 0)
    fx::AppendChunk(out, "SCHl",
                    fx::AudioHeaderPayload(10, static_cast<uint16_t>(o.sample_rate),
                                           static_cast<uint8_t>(o.channels), static_cast<uint32_t>(total)));
  enc::EncoderOptions options;
  options.key_every = o.key_every;
  enc::Encoder encoder(o.width, o.height, options);
  int64_t sound_written = 0;
  double phase = 0;
  for (int32_t f = 0; f < o.frames; ++f) {
    // Sound up to the end of this frame, in blocks of whole 28-sample groups.
    const int64_t due = std::min<int64_t>(total, (static_cast<int64_t>(f) + 1) * o.sample_rate / o.fps);
    if (due > sound_written) {
      // Rounding up lets the sound run slightly ahead: 735 samples due at frame 0 become 756, so
      // frame 1 lacks only 714 and sends 728. The clamp below ends the sound exactly at the total.
      int64_t n = (due - sound_written + 27) / 28 * 28;
      n = std::min<int64_t>(n, std::max<int64_t>(total - sound_written, 0));
      std::vector<std::vector<int16_t>> channels(static_cast<size_t>(o.channels));
      for (int64_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(sound_written + i) / o.sample_rate;
        // Summing the phase step by step keeps the wave free of jumps while its pitch rises.
        phase += 2 * M_PI * (220.0 + 110.0 * t) / o.sample_rate;
        const int16_t s = static_cast<int16_t>(std::lround(8000 * std::sin(phase)));
        for (auto& c : channels) c.push_back(s);
      }
      // Each block opens with a raw frame: the decoder's filter history runs
      // on from the block before, the encoder's starts afresh.
      fx::AppendChunk(out, "SCDl", fx::EncodeQvxaBlock(channels, 1 << 20));
      sound_written += n;
    }
    if (o.subtitle_every > 0 && f % o.subtitle_every == 0) {
      fx::SubtitleFields fields;
      fields.start = f;
      fields.end = f + o.subtitle_every - 1;
      std::u16string text = u"Frame ";
      for (char c : std::to_string(f)) text.push_back(static_cast<char16_t>(c));
      fx::AppendChunk(out, "SUBT", fx::SubtitlePayload(fields, text));
    }
    const enc::EncodedFrame frame = encoder.Encode(enc::MakeTestPicture(o.width, o.height, f, o.seed));
    fx::AppendChunk(out, frame.key ? "MV0K" : "MV0F", frame.data);
  }
  return out;
}

}  // namespace demo_movie
