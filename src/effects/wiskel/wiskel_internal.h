// Shared between the data and the evaluation halves of the Wiskel library.
#ifndef ZANVIL_EFFECTS_WISKEL_WISKEL_INTERNAL_H_
#define ZANVIL_EFFECTS_WISKEL_WISKEL_INTERNAL_H_

#include "effects/wiskel/wiskel.h"

namespace wiskel_internal {

// The record of a handle in use, or null.
WiskelInstance* Instance(WiskelHandle handle);
WiskelHost* HostOf();

}  // namespace wiskel_internal

#endif  // ZANVIL_EFFECTS_WISKEL_WISKEL_INTERNAL_H_
