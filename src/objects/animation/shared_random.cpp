/*
 * Fills the shared table once, on first use, and hands out its values in a ring.
 */
#include "objects/animation/shared_random.h"

namespace gob {
namespace {

struct Table {
  Table() {
    uint32_t x = 22136;
    for (float& v : values) {
      x = x * 1664525u + 1013904223u;
      // The top 24 bits over 2^24 fit a float exactly and stay below 1.
      v = static_cast<float>(x >> 8) / 16777216.0f;
    }
  }
  float values[kSharedRandomCount];
  int index = 0;
};
Table& T() {
  static Table table;
  return table;
}

}  // namespace

float NextSharedRandom() {
  Table& t = T();
  const float v = t.values[t.index];
  t.index = (t.index + 1) % kSharedRandomCount;
  return v;
}

void SetSharedRandomIndex(int index) {
  // The second remainder handles negatives: -1 becomes 1023.
  T().index = ((index % kSharedRandomCount) + kSharedRandomCount) % kSharedRandomCount;
}

void SetSharedRandomValue(int index, float value) {
  if (index >= 0 && index < kSharedRandomCount && value >= 0.0f && value < 1.0f) T().values[index] = value;
}

}  // namespace gob
