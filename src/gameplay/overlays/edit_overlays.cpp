/*
 * Turns object state and screen rectangles into textured quads and hands them to the backend in
 * batches, one batch for each render object. The handles made at start are indexed by the same
 * enum that the draw functions use, so creation has to come before drawing. Highlights keep no
 * state between calls. The icon does: SetShown records the wish and a restart request, and Step
 * advances the fade and the bounce by one frame.
 */
#include "gameplay/overlays/edit_overlays.h"

#include <algorithm>
#include <cmath>

#include "objects/gob/game_objects.h"

namespace {

constexpr uint32_t kTextureLoadFlags = 0xC0000;
constexpr float kFrameMargin = 16.0f;
constexpr float kLockHalfSize = 8.0f;
constexpr uint8_t kGrey = 0x80;
// Texture coordinates of the slices, in 4096ths of the texture.
constexpr float kSliceUV[4] = {0.0f / 4096, 1024.0f / 4096, 3072.0f / 4096, 4096.0f / 4096};
constexpr float kIconFadeStep = 0.12f;
constexpr float kTicksPerSecond = 3000.0f;

}  // namespace

EditOverlayObjects CreateEditOverlayObjects(OverlayRenderBackend& backend) {
  EditOverlayObjects o;
  o.handle[kOverlayHighlightBox] =
      backend.CreateRenderObject("object_highlight_box", kTextureLoadFlags, "VLIT", "FX2");
  o.handle[kOverlayHighlightLock] =
      backend.CreateRenderObject("object_highlight_locked", kTextureLoadFlags, "VLIT", "FX2");
  o.handle[kOverlayCoverflowIcon] =
      backend.CreateRenderObject("coverflowcall_icon", kTextureLoadFlags, "VLIT", "FE");
  return o;
}

// Works in two stages: first whether the object takes part at all, then which marks it gets. A
// lock alone qualifies only outside puzzle mode and not on a world object or a goal, so flags
// 0x600 give no mark. The same flags on a key object give frame and lock together.
uint32_t HighlightMarks(const HighlightCandidate& o, bool puzzleMode) {
  const bool start = o.flags & gob::kFlagStartObject;
  const bool goal = o.flags & gob::kFlagGoalObject;
  const bool locked = o.flags & gob::kFlagKeyObject;
  const bool candidate =
      o.isKeyObject || start || (!puzzleMode && locked && !o.isWorldObject && !start && !goal);
  if (!candidate || !o.hasShapes) return kMarkNone;
  uint32_t marks = kMarkNone;
  if (o.isKeyObject || start) marks |= kMarkFrame;
  if (locked) marks |= kMarkLock;
  return marks;
}

// Quads go row by row from the top left. For a rectangle 100, 200 to 300, 260 the columns are 84,
// 100, 300, 316 and the rows 184, 200, 260, 276. The outer quarters of the texture fill the
// 16-unit margins and its middle half stretches over the rectangle.
std::vector<OverlayQuad> BuildHighlightFrame(const ScreenRect& rect, uint8_t alpha) {
  // The margins are the corners, so the inner grid lines are the rectangle itself.
  const float xs[4] = {rect.left - kFrameMargin, rect.left, rect.right, rect.right + kFrameMargin};
  const float ys[4] = {rect.top - kFrameMargin, rect.top, rect.bottom, rect.bottom + kFrameMargin};
  std::vector<OverlayQuad> quads;
  quads.reserve(9);
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      quads.push_back({xs[col], ys[row], xs[col + 1], ys[row + 1], kSliceUV[col], kSliceUV[row],
                       kSliceUV[col + 1], kSliceUV[row + 1], kOverlayDepth, kGrey, kGrey, kGrey, alpha});
    }
  }
  return quads;
}

OverlayQuad BuildLockMark(const ScreenRect& rect, uint8_t alpha) {
  const float cx = (rect.left + rect.right) * 0.5f;
  const float cy = (rect.top + rect.bottom) * 0.5f;
  return {cx - kLockHalfSize,
          cy - kLockHalfSize,
          cx + kLockHalfSize,
          cy + kLockHalfSize,
          0,
          0,
          1,
          1,
          kOverlayDepth,
          kGrey,
          kGrey,
          kGrey,
          alpha};
}

void DrawObjectHighlights(const std::vector<HighlightCandidate>& objects, bool puzzleMode, float objectFade,
                          const EditOverlayObjects& handles, OverlayRenderBackend& backend) {
  // A NaN would pass through the clamp unchanged, and converting it to an integer is undefined.
  if (!std::isfinite(objectFade)) return;
  const float a = std::clamp((1.0f - objectFade) * 128.0f, 0.0f, 128.0f);
  // The conversion truncates, so a fade of 0.995 gives 0.64, then 0, and nothing is drawn.
  const uint8_t alpha = static_cast<uint8_t>(a);
  if (alpha == 0) return;
  std::vector<OverlayQuad> frames;
  std::vector<OverlayQuad> locks;
  for (const HighlightCandidate& o : objects) {
    const uint32_t marks = HighlightMarks(o, puzzleMode);
    if (marks & kMarkFrame) {
      std::vector<OverlayQuad> nine = BuildHighlightFrame(o.rect, alpha);
      frames.insert(frames.end(), nine.begin(), nine.end());
    }
    if (marks & kMarkLock) locks.push_back(BuildLockMark(o.rect, alpha));
  }
  if (!frames.empty()) backend.DrawQuads(handles.handle[kOverlayHighlightBox], frames);
  if (!locks.empty()) backend.DrawQuads(handles.handle[kOverlayHighlightLock], locks);
}

void CoverflowCallIcon::SetShown(bool shown) {
  // The bounce restarts only from fully hidden. An icon shown again while still fading out keeps
  // its old start time.
  if (shown && !show && alpha <= 0.0f) restart = true;
  show = shown;
}

bool CoverflowCallIcon::Step(int32_t now, float halfWidth, OverlayQuad* quad) {
  // Nine frames fade the icon in fully: eight steps reach 0.96 and the ninth is cut to 1.
  alpha = show ? std::min(alpha + kIconFadeStep, 1.0f) : std::max(alpha - kIconFadeStep, 0.0f);
  if (restart) {
    startTime = now;
    restart = false;
  }
  if (alpha <= 0.0f) return false;
  // Subtracting as integers first keeps the difference exact; large tick counts would lose
  // precision as floats.
  const float t = static_cast<float>(now - startTime) / kTicksPerSecond;
  // One half sine over 3000 ticks: at 1500 ticks p is 1, so scale is 1.2 and the bottom edge is 50
  // units higher. From 3000 ticks on p stays 0.
  const float p = (t > 0.0f && t < 1.0f) ? std::sin(kPi * t) : 0.0f;
  const float scale = 1.0f + 0.2f * p;
  const float bottom = 450.0f + 40.0f * (1.0f - alpha) - 50.0f * p;
  const float width = scale * halfWidth;
  // The brightness lags behind alpha: 0.6 gives about 13 and only 1 gives 100.
  const float intensity = 100.0f * alpha / (10.0f - 9.0f * alpha);
  const uint8_t c = static_cast<uint8_t>(std::clamp(intensity, 0.0f, 255.0f));
  *quad = {400.0f - width * 0.5f,
           bottom - 50.0f * scale,
           400.0f + width * 0.5f,
           bottom,
           0,
           0,
           1,
           1,
           kOverlayDepth,
           c,
           c,
           c,
           c};
  return true;
}

void DrawCoverflowCallIcon(CoverflowCallIcon& icon, int32_t now, float halfWidth,
                           const EditOverlayObjects& handles, OverlayRenderBackend& backend) {
  OverlayQuad quad;
  if (icon.Step(now, halfWidth, &quad)) backend.DrawQuads(handles.handle[kOverlayCoverflowIcon], {quad});
}
