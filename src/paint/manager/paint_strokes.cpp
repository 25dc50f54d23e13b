// The four strokes (brush, tube, backdrop pattern, eraser), the dabs they
// queue and the corners the device draws for each dab.
//
// A descriptor whose spacing cannot be positive (Rate of -1 or less, a mask
// width that divides to 0, a size scale of 0) paints nothing, and no single
// call lays more than kMaxDabsPerCall dabs, so no stroke can loop.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "datamodel/schema_content/content_records.h"
#include "framework/math/geometry.h"
#include "framework/math/packed_colour.h"
#include "paint/manager/paint_descriptors.h"
#include "paint/manager/painter_manager.h"

namespace {

using PaintManager::PaintOperation;
using PaintManager::PaintOperationQueue;

// Eight times the 64 records of the queue, so a long stroke can spill into `carriedQuads`.
constexpr int32_t kMaxDabsPerCall = 512;

// The shared table of 1024 values in [0, 1]; one cursor for every user.
struct RandomTable {
  float values[1024];
  uint32_t cursor = 0;
  // The seed is fixed, so the table is the same in each run and a given cursor gives the same
  // jitter again. The product wraps at 32 bits, which unsigned arithmetic allows.
  RandomTable() {
    uint32_t s = 0x2545F491u;
    for (float& v : values) {
      s = s * 1664525u + 1013904223u;
      // The top 24 bits divided by 2^24 - 1, so both 0 and 1 can occur.
      v = static_cast<float>(s >> 8) / 16777215.0f;
    }
  }
};

RandomTable& Random() {
  static RandomTable table;
  return table;
}

// Brush, tube and pattern colours pass through here before they are queued; the eraser queues its
// white directly.
uint32_t Modulate(uint32_t colour) {
  PackedColour out = 0;
  return ColourModulate(colour, 0x80808080u, out);
}

// Scales the top byte and keeps the other three: alpha 128 with factor 0.5 gives 64. A negative
// product is raised to 0 first, because converting a negative float to an unsigned integer is
// undefined.
uint32_t WithAlpha(uint32_t colour, float factor) {
  const float alpha = static_cast<float>(colour >> 24) * factor;
  const uint32_t a = static_cast<uint32_t>(std::max(0.0f, alpha)) & 0xFF;
  return (colour & 0x00FFFFFFu) | (a << 24);
}

int32_t Trunc(float v) { return static_cast<int32_t>(v); }

// Each edge is cut toward zero by itself, so the size can differ by a texel: width 25 around 100
// gives 87 to 112, but around 5 it gives -7 to 17.
void Rect(PaintOperation& op, float cx, float cy, float w, float h) {
  op.rect[0] = Trunc(cx - w / 2);
  op.rect[1] = Trunc(cy - h / 2);
  op.rect[2] = Trunc(cx + w / 2);
  op.rect[3] = Trunc(cy + h / 2);
}

// The spacing of dabs along a tube or pattern stroke; 0 when unusable.
float Spacing(int32_t maskWidth, int32_t rate, float sizeScale) {
  if (rate + 1 <= 0) return 0.0f;
  // The division is in whole numbers: width 64 at rate 2 gives 21, and width 3 at rate 3 gives 0,
  // which makes the tool unusable.
  const float f = static_cast<float>(maskWidth / (rate + 1)) * sizeScale;
  return f > 0.0f && std::isfinite(f) ? f : 0.0f;
}

}  // namespace

float cPainterManager::NextRandom() {
  RandomTable& t = Random();
  // The cursor runs on freely; 2^32 is a multiple of 1024, so its overflow does not break the
  // sequence.
  return t.values[t.cursor++ % 1024];
}

void cPainterManager::SetRandomCursor(uint32_t cursor) { Random().cursor = cursor; }

// Maps a point of the back plane to target texels; the plane's centre lands on half of
// kBackdropSize. Nothing is clamped, so a point beside the plane gives texels outside the target.
// `planeSize` must not be 0.
cVector cPainterManager::TexelOf(float x, float y) const {
  const float tx = (x - planeCentre[0] + planeSize[0] * 0.5f) / planeSize[0] * kBackdropSize;
  const float ty = (y - planeCentre[1] + planeSize[1] * 0.5f) / planeSize[1] * kBackdropSize;
  return cVector{tx, ty, 0.0f, 0.0f};
}

bool cPainterManager::PushPaintQuad(const PaintOperation& quad) {
  PaintManager::PaintDevice& device = PaintManager::GetPaintDevice();
  if (!device.PassReady(quad.pass1) || !device.PassReady(quad.pass2)) return false;
  PaintOperationQueue* queue = PaintOperationQueue::sInstance;
  if (queue == nullptr) return false;
  ++strokeQuads;
  // A full queue never loses a dab: the surplus waits for the next frames.
  if (queue->count >= PaintOperationQueue::kRecords || !carriedQuads.empty()) {
    // Once a dab is carried, later ones line up behind it even if the queue has room again;
    // otherwise they would be drawn before older dabs.
    carriedQuads.push_back(quad);
    return true;
  }
  queue->records[queue->count++] = quad;
  return true;
}

uint8_t cPainterManager::BrushStroke(const datamodel::PaintBrushDescriptor* brush, float x, float y) {
  SelectTool(brush, kToolBrush);
  if (brush == nullptr) {
    // With this point the next distance test passes wherever the stroke begins, as the squared
    // distance overflows to infinity. `newStroke` then makes BrushStroke zero the difference
    // before it is used any further.
    lastPoint = cVector{FLT_MAX, FLT_MAX, 0.0f, 0.0f};
    newStroke = 1;
    return 0;
  }
  if (brush->MaterialPass1 == 0 || brush->MaterialPass2 == 0) return 0;
  const cVector p = TexelOf(x, y);
  float dx = p.x - lastPoint.x, dy = p.y - lastPoint.y;
  // Moves of up to about 2.2 texels wait: (1, 2) gives 5 and is refused, (2, 2) gives 8 and
  // passes. `lastPoint` stays put meanwhile, so slow movement adds up.
  if (!(dx * dx + dy * dy > 5.0f)) return 0;
  if (newStroke == 1) {
    dx = dy = 0.0f;
    newStroke = 0;
  }
  // False for the first dab of a stroke, which therefore falls on the point itself, once and
  // without scatter; `length` is 0 then and must not be divided by.
  const bool moving = dx * dx + dy * dy > 0.0f;
  const float s = sizeScale;
  int32_t n = 1;
  if (moving && brush->ScatterJitter > 0.0f) {
    const float r = NextRandom();
    // Jitter takes dabs away: Scatter 10, jitter 0.5 and r = 0.6 remove 3 and leave 7, with at
    // least one kept.
    n = std::max(1, brush->Scatter - Trunc(static_cast<float>(brush->Scatter) * r * brush->ScatterJitter + 0.5f));
  } else if (moving) {
    n = brush->Scatter;
  }
  n = std::min(n, kMaxDabsPerCall);
  const float length = std::sqrt(dx * dx + dy * dy);
  for (int32_t i = 0; i < n; ++i) {
    float w = static_cast<float>(brush->TextureWidth), h = static_cast<float>(brush->TextureHeight);
    uint32_t col = paintColour;
    if (brush->SizeJitter > 0.0f) {
      // One random value serves both sides, so the dab keeps its proportions apart from rounding.
      // Width 40 with jitter 0.5 and r = 0.5 loses 40 * 0.5 * 0.6 = 12 and becomes 28.
      const float r = NextRandom();
      w -= static_cast<float>(Trunc(w * brush->SizeJitter * (0.8f * r + 0.2f) + 0.5f));
      h -= static_cast<float>(Trunc(h * brush->SizeJitter * (0.8f * r + 0.2f) + 0.5f));
    }
    if (brush->OpacityJitter > 0.0f) {
      const float r = NextRandom();
      const uint32_t alpha = col >> 24;
      const uint32_t lower = static_cast<uint32_t>(
          std::max(0, Trunc((0.8f * r + 0.2f) * static_cast<float>(alpha) * brush->OpacityJitter + 0.5f)));
      // The smaller of the two is subtracted so that the unsigned alpha cannot wrap below 0. Alpha
      // 128 with jitter 0.5 and r = 0.5 loses 38 and becomes 90.
      col = (col & 0x00FFFFFFu) | ((alpha - std::min(alpha, lower)) << 24);
    }
    // The value is dropped, but the shared cursor moves on, so the draws below read the values
    // after it.
    if (brush->AngleJitter > 0.0f) NextRandom();  // dabs are never turned
    if (brush->HueJitter > 0.0f || brush->SaturationJitter > 0.0f || brush->BrightnessJitter > 0.0f) {
      const float r1 = NextRandom(), r2 = NextRandom();
      float hue = 0, saturation = 0, value = 0;
      RGBToHSV(col, hue, saturation, value);
      // Hue moves either way by up to half the jitter and wraps round the 0 to 1 circle.
      // Saturation and brightness share r2 and are lowered by it.
      hue -= (r1 - 0.5f) * brush->HueJitter;
      if (hue < 0.0f) hue += 1.0f;
      if (hue > 1.0f) hue -= 1.0f;
      HSVToRGB(col, hue, saturation - r2 * brush->SaturationJitter, value - r2 * brush->BrightnessJitter);
    }
    float qx = p.x, qy = p.y;
    if (moving && brush->ScatterAmount > 0.0f) {
      const float r1 = NextRandom(), r2 = NextRandom();
      // The dab slides back along the move by the share r2 and sideways along (-uy, ux). For a
      // move of 10 to the right with r2 = 0.3, r1 = 0.75, height 32, ScatterAmount 1 and scale 1,
      // it lands 3 texels behind the point and 8 off it in y.
      const float ux = dx / length, uy = dy / length;
      qx = p.x - dx * r2 + static_cast<float>(brush->TextureWidth) * brush->ScatterAmount * -uy * s * (r1 - 0.5f);
      qy = p.y - dy * r2 + static_cast<float>(brush->TextureHeight) * brush->ScatterAmount * ux * s * (r1 - 0.5f);
    }
    PaintOperation op;
    op.transformed = 1;
    op.pass1 = static_cast<uint16_t>(brush->MaterialPass1);
    op.pass2 = static_cast<uint16_t>(brush->MaterialPass2);
    Rect(op, qx, qy, w * s, h * s);
    op.colour = Modulate(col);
    PushPaintQuad(op);
  }
  // The pointer's place and not that of a scattered dab, so scatter does not disturb the next
  // distance test.
  lastPoint = p;
  return 1;
}

// A Catmull-Rom curve through the middle two points: t = 0 gives point 1, t = 1 gives point 2, and
// the outer points shape the bend. At t = 0.5 the weights are -0.0625, 0.5625, 0.5625 and -0.0625;
// they add up to 1 for any t.
cVector cPainterManager::EvaluateTubeSpline(float t) const {
  const float t2 = t * t, t3 = t2 * t;
  const float w0 = -0.5f * t3 + t2 - 0.5f * t;
  const float w1 = 1.5f * t3 - 2.5f * t2 + 1.0f;
  const float w2 = -1.5f * t3 + 2.0f * t2 + 0.5f * t;
  const float w3 = 0.5f * t3 - 0.5f * t2;
  const cVector* p = tubePoints;
  return cVector{w0 * p[0].x + w1 * p[1].x + w2 * p[2].x + w3 * p[3].x,
                 w0 * p[0].y + w1 * p[1].y + w2 * p[2].y + w3 * p[3].y, 0.0f, 1.0f};
}

uint8_t cPainterManager::TubeStroke(float x, const datamodel::PaintTubeDescriptor* tube, float y) {
  const cVector p = TexelOf(x, y);
  SelectTool(tube, kToolTube);
  if (tube == nullptr) {
    lastPoint = cVector{FLT_MAX, FLT_MAX, 0.0f, 0.0f};
    newStroke = 1;
    return 0;
  }
  if (tube->MaterialPass1 == 0 || tube->MaterialPass2 == 0 || tube->TextureWidth == 0 ||
      tube->TextureHeight == 0 || tube->MaskWidth == 0 || tube->MaskHeight == 0)
    return 0;
  const float spacing = Spacing(tube->MaskWidth, tube->Rate, sizeScale);
  if (spacing <= 0.0f) return 0;
  if (newStroke == 1) {
    lastPoint = strokeStart = p;
    strokeDirection = cVector{};
    newStroke = 0;
    // Four equal points make the curve start exactly here. The first call lays no dab, since a
    // tube has no direction yet.
    for (cVector& c : tubePoints) c = p;
    tubeDab = p;
    tubeDirection = cVector{};
    return 0;
  }
  const float mx = p.x - lastPoint.x, my = p.y - lastPoint.y;
  // `lastPoint` is the last dab once one is laid. The result is 1 here too: the stroke is under
  // way although nothing was added.
  if (!(std::sqrt(mx * mx + my * my) > spacing)) return 1;
  // The curve is drawn between points 1 and 2, so the ribbon follows one point behind the newest
  // one.
  tubePoints[0] = tubePoints[1];
  tubePoints[1] = tubePoints[2];
  tubePoints[2] = tubePoints[3];
  tubePoints[3] = p;
  const uint32_t col = WithAlpha(paintColour, tube->Transparency);
  // YOffset is kept in the descriptor itself and moves on with each dab, so the ribbon's texture
  // carries on from call to call. The record must therefore be writable.
  auto* record = const_cast<datamodel::PaintTubeDescriptor*>(tube);
  const float s = sizeScale;
  int32_t dabs = 0;
  for (int32_t i = 0; i < 1000 && dabs < kMaxDabsPerCall; ++i) {
    const float t = static_cast<float>(i) * 0.001f;
    // The curve is walked in 1000 steps, each tested at its middle; the tangent is later taken
    // across the same step.
    const cVector m = EvaluateTubeSpline(t + 0.0005f);
    const float ddx = m.x - tubeDab.x, ddy = m.y - tubeDab.y;
    // Squared distances: the tangent is only needed where a dab goes.
    if (ddx * ddx + ddy * ddy < spacing * spacing) continue;
    const cVector a = EvaluateTubeSpline(t), b = EvaluateTubeSpline(t + 0.001f);
    float tx = b.x - a.x, ty = b.y - a.y;
    const float tl = std::sqrt(tx * tx + ty * ty);
    if (tl > 0.0f) {
      tx /= tl;
      ty /= tl;
    } else {
      // Where the curve stands still there is no tangent, and (0, 0) avoids a division by 0.
      tx = ty = 0.0f;
    }
    // The first dab has no direction before it and takes its own, which makes `diff` 0.
    if (tubeDirection.x == 0.0f && tubeDirection.y == 0.0f) tubeDirection = cVector{tx, ty, 0.0f, 0.0f};
    const float av = std::atan2(tubeDirection.x, tubeDirection.y);
    const float at = std::atan2(tx, ty);
    // The dab is turned halfway between the last direction and this one, by the shorter way. From
    // 160 to -170 degrees the difference of -330 becomes 30, so the angle is 175; a plain average
    // would give -5.
    float diff = at - av;
    while (diff > kPi) diff -= 2 * kPi;
    while (diff <= -kPi) diff += 2 * kPi;
    float angle = av + diff * 0.5f;
    while (angle > kPi) angle -= 2 * kPi;
    while (angle <= -kPi) angle += 2 * kPi;
    PaintOperation op;
    op.transformed = 1;
    op.masked = 1;
    op.pass1 = static_cast<uint16_t>(tube->MaterialPass1);
    op.pass2 = static_cast<uint16_t>(tube->MaterialPass2);
    op.textureWidth = tube->TextureWidth;
    op.textureHeight = tube->TextureHeight;
    op.maskWidth = tube->MaskWidth;
    op.maskHeight = tube->MaskHeight;
    Rect(op, m.x, m.y, static_cast<float>(tube->MaskWidth) * s, static_cast<float>(tube->MaskHeight) * s);
    op.source[0] = 0;
    // The strip cut from the texture is its full width and, at scale 1, as many rows as it is
    // wide: width 64 at offset 16 takes rows 16 to 80.
    op.source[1] = Trunc(record->YOffset);
    op.source[2] = tube->TextureWidth;
    op.source[3] = Trunc(static_cast<float>(tube->TextureWidth) * s + record->YOffset);
    op.colour = Modulate(col);
    op.angle = angle;
    PushPaintQuad(op);
    // Spacing has already refused a rate of -1 or less, so the divisor is at least 1. Width 64 at
    // rate 1 moves on 32 rows; with height 128, offset 112 becomes 144 and wraps to 16.
    record->YOffset += static_cast<float>(tube->TextureWidth / (tube->Rate + 1));
    if (record->YOffset > static_cast<float>(tube->TextureHeight))
      record->YOffset -= static_cast<float>(tube->TextureHeight);
    tubeDab = m;
    tubeDirection = cVector{tx, ty, 0.0f, 0.0f};
    lastPoint = m;
    ++dabs;
  }
  return 1;
}

void cPainterManager::BackdropStroke(const datamodel::PaintBackdropDescriptor* backdrop, float x, float y) {
  SelectTool(backdrop, kToolBackdrop);
  if (backdrop == nullptr || backdrop->MaterialPass1 == 0 || backdrop->MaterialPass2 == 0 ||
      backdrop->TextureWidth == 0 || backdrop->TextureHeight == 0 || backdrop->MaskWidth == 0 ||
      backdrop->MaskHeight == 0)
    return;
  const float spacing = Spacing(backdrop->MaskWidth, backdrop->Rate, sizeScale);
  if (spacing <= 0.0f) return;
  const cVector t = TexelOf(x, y);
  // Whole texels keep `strokeStart` integral, so cutting it to an integer for the pattern's source
  // loses nothing.
  const cVector p{std::floor(t.x), std::floor(t.y), 0.0f, 0.0f};
  const uint32_t col = WithAlpha(paintColour, backdrop->Transparency);
  const float s = sizeScale;
  auto dab = [&](const cVector& q) {
    PaintOperation op;
    op.masked = 1;
    op.pass1 = static_cast<uint16_t>(backdrop->MaterialPass1);
    op.pass2 = static_cast<uint16_t>(backdrop->MaterialPass2);
    op.textureWidth = backdrop->TextureWidth;
    op.textureHeight = backdrop->TextureHeight;
    op.maskWidth = backdrop->MaskWidth;
    op.maskHeight = backdrop->MaskHeight;
    op.uScale = backdrop->UScale;
    op.vScale = backdrop->VScale;
    Rect(op, q.x, q.y, static_cast<float>(backdrop->MaskWidth) * s, static_cast<float>(backdrop->MaskHeight) * s);
    // The source is measured from the stroke's start and not from the dab, so overlapping dabs
    // show one continuous pattern. A left edge at 120 in a stroke begun at 100 reads from column
    // 20.
    for (int i = 0; i < 4; ++i) op.source[i] = op.rect[i] - Trunc(i % 2 == 0 ? strokeStart.x : strokeStart.y);
    op.colour = Modulate(col);
    PushPaintQuad(op);
  };
  if (newStroke == 1) {
    lastPoint = strokeStart = p;
    strokeDirection = cVector{};
    newStroke = 0;
    // Unlike a tube, a pattern needs no direction and shows its first dab at once.
    dab(strokeStart);
    return;
  }
  const float dx = p.x - lastPoint.x, dy = p.y - lastPoint.y;
  const float dist = std::sqrt(dx * dx + dy * dy);
  if (!(dist > spacing)) return;
  if (strokeDirection.x == 0.0f && strokeDirection.y == 0.0f) strokeDirection = cVector{dx, dy, 0.0f, 0.0f};
  const float sx = dx / dist * spacing, sy = dy / dist * spacing;
  cVector q{lastPoint.x + sx, lastPoint.y + sy, 0.0f, 0.0f};
  float remaining = dist - spacing;
  // With distance 25 and spacing 10, dabs fall at 10 and 20. `lastPoint` stays on the dab at 20,
  // so the 5 texels left over count toward the next call.
  for (int32_t n = 0; remaining > 0.0f && n < kMaxDabsPerCall; ++n) {
    dab(q);
    lastPoint = q;
    q.x += sx;
    q.y += sy;
    remaining -= spacing;
  }
}

void cPainterManager::EraseStroke(const datamodel::ErasorDescriptor* eraser, float x, float y) {
  SelectTool(eraser, kToolEraser);
  if (eraser == nullptr) {
    lastPoint = cVector{FLT_MAX, FLT_MAX, 0.0f, 0.0f};
    newStroke = 1;
    return;
  }
  if (eraser->MaterialPass1 == 0) return;
  const cVector p = TexelOf(x, y);
  const float dx = p.x - lastPoint.x, dy = p.y - lastPoint.y;
  // One dab is laid per accepted call, with no filling in between. The difference is not used
  // again, so the infinite distance at a stroke's start needs no reset.
  if (!(dx * dx + dy * dy > 5.0f)) return;
  newStroke = 0;
  PaintOperation op;
  op.transformed = 1;
  op.pass1 = static_cast<uint16_t>(eraser->MaterialPass1);
  op.pass2 = static_cast<uint16_t>(eraser->MaterialPass2);
  Rect(op, p.x, p.y, static_cast<float>(eraser->TextureWidth) * sizeScale,
       static_cast<float>(eraser->TextureHeight) * sizeScale);
  op.colour = 0xFFFFFFFFu;
  PushPaintQuad(op);
  lastPoint = p;
}

// The view transform of transformed dabs is the painting's own: a texel of
// a dab lands on the same texel of the target, so only the turn applies.
void cPainterManager::BuildPaintQuad(const PaintOperation& op, PaintManager::PaintQuad* out) {
  const float x0 = static_cast<float>(op.rect[0]), y0 = static_cast<float>(op.rect[1]);
  const float x1 = static_cast<float>(op.rect[2]), y1 = static_cast<float>(op.rect[3]);
  const float cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
  const float c = std::cos(op.angle), s = std::sin(op.angle);
  // Top left, bottom left, bottom right, top right; `unit` has to keep the same order, as both are
  // read with one index.
  const float corners[4][2] = {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}};
  const float unit[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
  float su[2] = {0, 0}, sv[2] = {0, 0};
  if (op.masked != 0 && op.textureWidth > 0 && op.textureHeight > 0) {
    // Texture coordinates are cut to steps of 1/4096. They may pass 1 or fall below 0, as a
    // pattern's source can lie on either side of the stroke's start.
    auto cut = [](float v) { return std::trunc(v * 4096.0f) / 4096.0f; };
    su[0] = cut(static_cast<float>(op.source[0]) / static_cast<float>(op.textureWidth) * op.uScale);
    su[1] = cut(static_cast<float>(op.source[2]) / static_cast<float>(op.textureWidth) * op.uScale);
    sv[0] = cut(static_cast<float>(op.source[1]) / static_cast<float>(op.textureHeight) * op.vScale);
    sv[1] = cut(static_cast<float>(op.source[3]) / static_cast<float>(op.textureHeight) * op.vScale);
  }
  for (int i = 0; i < 4; ++i) {
    const float dx = corners[i][0] - cx, dy = corners[i][1] - cy;
    PaintManager::PaintVertex& v = out->corners[i];
    // Row vector times the turn: x' = dx cos + dy sin, y' = -dx sin + dy cos.
    v.x = cx + dx * c + dy * s;
    // At 90 degrees a corner 10 texels left of the centre moves to 10 below it, as rows run
    // downward.
    v.y = cy - dx * s + dy * c;
    // Masked dabs read the texture through set 0 and lay the whole mask over the quad through set
    // 1. Other dabs leave set 1 as the caller had it.
    if (op.masked != 0) {
      v.u0 = unit[i][0] > 0 ? su[1] : su[0];
      v.v0 = unit[i][1] > 0 ? sv[1] : sv[0];
      v.u1 = unit[i][0];
      v.v1 = unit[i][1];
    } else {
      v.u0 = unit[i][0];
      v.v0 = unit[i][1];
    }
  }
  // Alpha is doubled because 0x80 stands for full strength: 0x40 gives 128, while 0x80 would give
  // 256 and is held at 255.
  const uint32_t a = std::min<uint32_t>(255u, (op.colour >> 24) * 2u);
  // Red and blue change places for the device's order: 0x80FF2010 becomes 0xFF1020FF.
  out->argb = (a << 24) | ((op.colour & 0xFF) << 16) | (op.colour & 0xFF00) | ((op.colour >> 16) & 0xFF);
  out->pass1 = op.pass1;
  out->pass2 = op.pass2;
  out->masked = op.masked;
}
