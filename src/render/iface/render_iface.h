// What the game objects use of the render framework until it exists: the
// current write stamp that every Murlo write of an update carries, and the
// detaching of the Murlo readers that objects hold.
//
// The renderer sets the stamp each frame (clock units of 1/3000 s); until a
// Murlo store exists a reader is an opaque handle and detaching one runs the
// installed hook (none by default). Main thread only.
#ifndef ZANVIL_RENDER_IFACE_RENDER_IFACE_H_
#define ZANVIL_RENDER_IFACE_RENDER_IFACE_H_

#include <cstdint>

namespace RFW {

struct MurloReader;

uint32_t GetCurrentWriteStamp();
void SetCurrentWriteStamp(uint32_t stamp);

using DetachReaderFn = void (*)(MurloReader* reader);
void SetDetachReaderHook(DetachReaderFn hook);
// Null is ignored.
void DetachReader(MurloReader* reader);

}  // namespace RFW

#endif  // ZANVIL_RENDER_IFACE_RENDER_IFACE_H_
