// The main view of the last frame drawn, kept so that the game can put
// world points onto the interface screen between frames: a point of the
// world through that view's camera, in interface units (800 x 450, y down).
//
// The render framework's per-view phase notes the view; the answer lags by
// at most one frame. Before any main view was noted, for a point behind the
// camera or for non-finite input the answer is false. Main thread only.
#ifndef ZANVIL_BOOT_DRAW_MAIN_VIEW_H_
#define ZANVIL_BOOT_DRAW_MAIN_VIEW_H_

struct cVector;
struct cMatrix;

namespace RFW {
struct View;
}  // namespace RFW

void NoteMainView(const RFW::View& view);
void ForgetMainView();
bool MainViewToInterface(float x, float y, float z, float* screenX, float* screenY);
// That view's view-projection (row vectors); false before any main view.
bool MainViewProjection(cMatrix* out);
// The segment the main view shows at a point of the interface screen, from
// its near to its far plane; false before any main view was noted.
bool MainViewSegment(float screenX, float screenY, cVector* from, cVector* to);

#endif  // ZANVIL_BOOT_DRAW_MAIN_VIEW_H_
