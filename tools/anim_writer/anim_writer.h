// Writes motion banks ("WNK") and skeletons ("JCB") as the renderer loads
// them: the whole resource (16 leading bytes, then the block with its fix-up
// list). Tests, fuzz seeds, benchmarks and the demo data describe channels
// by their decoded values and get the compressed stream back: keys take the
// shortest of the 2-, 6-, 10- and 14-bit forms and every frame of the key
// stream starts on a byte listed in the frame table.
#ifndef ZANVIL_TOOLS_ANIM_WRITER_ANIM_WRITER_H_
#define ZANVIL_TOOLS_ANIM_WRITER_ANIM_WRITER_H_

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace anim_writer {

struct Channel {
  uint16_t flags = 0;
  // Rotation: static quaternion (0x0080/0x0040) or static angles (0x0001).
  std::array<int16_t, 4> staticQuat{{0, 0, 0, 4096}};
  std::array<uint16_t, 3> staticAngles{{0, 0, 0}};
  // Bases of 0x0100 and 0x0400/0x4000/0x2000 (quaternion) or 0x0002 (angles).
  std::array<int16_t, 4> baseQuat{{0, 0, 0, 4096}};
  std::array<uint16_t, 3> baseAngles{{0, 0, 0}};
  uint8_t rotMask = 0;
  // Per frame, in reading order: quaternion deltas (0x0100) or keys.
  std::vector<std::vector<uint16_t>> quatDeltas;
  std::vector<std::vector<uint16_t>> keys;
  // Translation: static (no 0x003C bit), bases and 2-bit mask with per-frame
  // deltas (0x0010 bytes, 0x0008 words), raw per frame (0x0004).
  std::array<float, 3> staticTrans{{0, 0, 0}};
  std::array<float, 3> transBase{{0, 0, 0}};
  uint8_t transMask = 0;
  std::vector<std::vector<uint16_t>> transDeltas;
  std::vector<std::array<float, 3>> raw;
};

struct Motion {
  int32_t frameCount = 1;
  std::vector<Channel> channels;
  // Float channel records as stored (type byte first).
  std::vector<std::vector<uint8_t>> floats;
  bool noStreamData = false;  // header flags 0
};

struct Animation {
  std::string name;
  uint32_t motion = 0;
  float firstTime = 0.0f;
  float lastTime = 0.0f;
  uint32_t forwardingNodes = 0;
  bool cyclic = false;  // the last forwarding node points back to the first
};

struct Bank {
  uint32_t skeletonId = 0;
  std::vector<Motion> motions;
  std::vector<Animation> animations;
};

struct Skeleton {
  uint32_t id = 0;
  std::vector<int32_t> parents;
  std::vector<std::string> boneNames;
  std::vector<uint32_t> boneChannels;  // empty: bone i uses channel i
  std::vector<std::string> floatNames;
};

std::vector<uint8_t> WriteBank(const Bank& bank);
std::vector<uint8_t> WriteSkeleton(const Skeleton& skeleton);

// Type-0 float channel: start, then (frames, target) pairs, values x 127.
std::vector<uint8_t> RampChannel(int8_t start, const std::vector<std::pair<uint8_t, int8_t>>& pairs);
// Type-1 float channel: one value per frame.
std::vector<uint8_t> FrameChannel(const std::vector<int8_t>& values);

// A chain of `bones` bones (bone i's parent is i - 1) named "bone%d".
Skeleton ChainSkeleton(uint32_t id, uint32_t bones, uint32_t floats);
// A looping wave over every channel of such a skeleton: key-stream angles,
// raw and delta translations and ramps, `frames` frames long.
Bank WaveBank(uint32_t skeletonId, uint32_t channels, uint32_t floats, int32_t frames, const char* name);

// The demo's flag: a four-bone chain and its bank with the idle motions
// "wave" (two seconds) and "flutter" (one second).
Skeleton DemoFlagSkeleton(uint32_t id);
Bank DemoFlagBank(uint32_t skeletonId);

// Named fixtures for the fuzz corpora: {file name, resource bytes}.
std::vector<std::pair<std::string, std::vector<uint8_t>>> Fixtures();

}  // namespace anim_writer

#endif  // ZANVIL_TOOLS_ANIM_WRITER_ANIM_WRITER_H_
