/*
 * Holds the write stamp and the detach hook as plain globals; while the hook is null, DetachReader
 * does nothing.
 */
#include "render/iface/render_iface.h"

namespace RFW {
namespace {
uint32_t gStamp = 0;
DetachReaderFn gDetach = nullptr;
}  // namespace

uint32_t GetCurrentWriteStamp() { return gStamp; }
void SetCurrentWriteStamp(uint32_t stamp) { gStamp = stamp; }
void SetDetachReaderHook(DetachReaderFn hook) { gDetach = hook; }
void DetachReader(MurloReader* reader) {
  if (reader != nullptr && gDetach != nullptr) gDetach(reader);
}

}  // namespace RFW
