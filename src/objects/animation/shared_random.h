// The shared table of 1024 random numbers in [0, 1) that the animation
// choosers draw from with one running index, so that no generator runs per
// pick. The table is fixed; tests set the index to replay a sequence or
// override a value. Main thread only.
#ifndef ZANVIL_OBJECTS_ANIMATION_SHARED_RANDOM_H_
#define ZANVIL_OBJECTS_ANIMATION_SHARED_RANDOM_H_

#include <cstdint>

namespace gob {

constexpr int kSharedRandomCount = 1024;

float NextSharedRandom();
void SetSharedRandomIndex(int index);
// Replaces the value at `index` (test support).
void SetSharedRandomValue(int index, float value);

}  // namespace gob

#endif  // ZANVIL_OBJECTS_ANIMATION_SHARED_RANDOM_H_
