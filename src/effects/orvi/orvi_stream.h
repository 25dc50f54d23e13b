// The effects' random numbers: the process-wide serial counter that gives
// every effect instance, particle bucket and emitter instance a distinct
// 32-bit serial, and the linear congruential stream seeded from such a serial
// (s = s * 69069 + 41 mod 2^32) that makes particles and channels
// reproducible: restarting a stream from its seed replays the same values.
// Main thread only.
#ifndef ZANVIL_EFFECTS_ORVI_ORVI_STREAM_H_
#define ZANVIL_EFFECTS_ORVI_ORVI_STREAM_H_

#include <cstdint>
#include <cstring>

// Starts at 0x12345678 and is raised by 42 at each use.
extern uint32_t OrviSerial;
inline uint32_t OrviNextSerial() { return OrviSerial += 42; }

class OrviStream {
 public:
  explicit OrviStream(uint32_t seed) : state_(seed) {}

  // Steps the stream; every value below is taken from the new state.
  uint32_t Next() { return state_ = state_ * 69069u + 41u; }
  // Uniform in [0, 1) from the low 23 bits.
  float Uniform() {
    uint32_t bits = 0x3f800000u | (Next() & 0x7fffffu);
    float f;
    std::memcpy(&f, &bits, sizeof(f));
    return f - 1.0f;
  }
  // 0..65535.
  uint32_t Fraction16() { return Next() & 0xffffu; }
  // 0..n, rounded.
  uint32_t Count(uint32_t n) { return ((Next() & 0xffffu) * n + 0x8000u) >> 16; }
  uint32_t Bit() { return ((Next() & 0xffffu) + 0x8000u) >> 16; }

  uint32_t state() const { return state_; }

 private:
  uint32_t state_;
};

#endif  // ZANVIL_EFFECTS_ORVI_ORVI_STREAM_H_
