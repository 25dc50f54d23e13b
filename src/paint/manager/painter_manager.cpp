#include "paint/manager/painter_manager.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "datamodel/schema_content/content_records.h"
#include "framework/memory/memory_map.h"
#include "framework/text/name_hash.h"
#include "framework/time/time_manager.h"
#include "paint/manager/paint_descriptors.h"
#include "paint/manager/paint_device.h"
#include "paint/manager/paint_records.h"
#include "paint/manager/paint_sound.h"
#include "paint/manager/sticky_tags.h"
#include "render/iface/render_iface.h"
#include "render/murlo/murlo.h"
#include "services/core/print.h"

cPainterManager* cPainterManager::sInstance = nullptr;

namespace {

constexpr int kTexels = cPainterManager::kBackdropSize * cPainterManager::kBackdropSize;
constexpr size_t kBufferBytes = static_cast<size_t>(kTexels) * 4;

const char* const kPartitions[] = {"PartitionFlipBooks",   "PartitionAcetatesWKR",
                                   "PartitionAcetatesWKB", "PartitionDecoratorTextures",
                                   "PartitionTexture",     "PartitionBrushes"};

}  // namespace

// Descriptors may arrive before Start, so the binder is in place from the
// module's construction.
cPainterManager::cPainterManager() {
  sInstance = this;
  PaintManager::SetDescriptorBinder(&PaintManager::GetDescriptorBinder());
}

cPainterManager::~cPainterManager() {
  if (started) Stop();
  PaintManager::SetDescriptorBinder(nullptr);
  if (sInstance == this) sInstance = nullptr;
}

ModuleResult cPainterManager::Start() {
  partition = MemoryMap::FindPartitionOrReport("PartitionPaintManager");
  backdropTexels.assign(kTexels, 0xFFFFFFFFu);
  backdropBound = false;
  planeCentre[0] = 400.0f;
  planeCentre[1] = 225.0f;
  planeSize[0] = 800.0f;
  planeSize[1] = 450.0f;
  captureDrawn = 0;
  clearRequested = 0;
  PaintManager::PaintSoundLink* sound = PaintManager::GetPaintSoundLink();
  audioObject = sound != nullptr ? sound->RegisterGameObject(this, "Paint", "PaintMainager") : 0;
  acetates.managerSound = audioObject;
  BindAcetateColour();
  BindBackPlane();
  currentDescriptor = nullptr;
  currentKind = kToolNone;
  toolActive = 0;
  newStroke = 1;
  lastPoint = cVector{FLT_MAX, FLT_MAX, 0.0f, 0.0f};
  sizeScale = 1.0f;
  cursorVisible = 0;
  carriedQuads.clear();
  strokeQuads = 0;
  backPlaneValue = cVector{0.0f, 0.0f, 1.0f, 0.0f};
  // Hidden until the game lowers the fades.
  acetateFade = 1.0f;
  decorationFade = 1.0f;
  for (const char* name : kPartitions) MemoryMap::FindPartitionOrReport(name);
  rtpcIds[0] = HashNameNoCase("speed");
  rtpcIds[1] = HashNameNoCase("paint_fx_x");
  rtpcIds[2] = HashNameNoCase("paint_fx_y");
  readBackIndex = 0;
  std::fill(std::begin(readBackFilled), std::end(readBackFilled), false);
  reportedNoBuffer_ = false;
  started = true;
  return ModuleResult::Done;
}

ModuleResult cPainterManager::Stop() {
  acetates.Clear();
  const int32_t stamp = TimeManager::GameClock();
  if (acetateColourReader != nullptr) Murlo::DetachReader(acetateColourReader, stamp);
  if (acetateColourWriter != nullptr) Murlo::DetachWriter(acetateColourWriter, stamp);
  acetateColourReader = nullptr;
  acetateColourWriter = nullptr;
  if (backPlaneReader != nullptr) Murlo::DetachReader(backPlaneReader, stamp);
  if (backPlaneWriter != nullptr) Murlo::DetachWriter(backPlaneWriter, stamp);
  backPlaneReader = nullptr;
  backPlaneWriter = nullptr;
  stamps.Clear();
  if (PaintManager::PaintSoundLink* sound = PaintManager::GetPaintSoundLink())
    sound->UnregisterGameObject(audioObject);
  PaintManager::GetPaintDevice().ForgetReadBacks();
  for (uint8_t*& buffer : readBackBuffers) {
    if (buffer != nullptr && partition != nullptr) partition->Free(buffer);
    buffer = nullptr;
  }
  std::fill(std::begin(readBackFilled), std::end(readBackFilled), false);
  capture.clear();
  hasCapture = false;
  started = false;
  return ModuleResult::Done;
}

// A capture lives until the update after the pass that drew it.
void cPainterManager::UpdateStampForces() {
  pushers.assign(64, PaintManager::StampPusher());
  const int32_t n =
      stampPushers != nullptr ? stampPushers(pushers.data(), static_cast<int32_t>(pushers.size())) : 0;
  pushers.resize(static_cast<size_t>(std::clamp(n, 0, 64)));
  stamps.UpdateForces(pushers.data(), static_cast<int32_t>(pushers.size()));
}

void cPainterManager::OnPlayStarted() {
  forceTime = clock != nullptr ? clock() : forceTime;
  forceFadeOut = 0;
  UpdateStampForces();
  wasInPlay = true;
}

void cPainterManager::OnPlayStopped(float clockSeconds) {
  forceTime = clockSeconds;
  forceFadeOut = 1;
  wasInPlay = false;
}

void cPainterManager::BindAcetateColour() {
  if (acetateColourWriter != nullptr) return;
  const uint32_t stamp = RFW::GetCurrentWriteStamp();
  const int32_t at = stamp != 0 ? static_cast<int32_t>(stamp) : TimeManager::GameClock();
  acetateColourWriter = Murlo::AttachWriter("AcetateColour", "acolour", "cVector", 16, true, false, at);
  if (acetateColourWriter != nullptr)
    acetateColourReader = Murlo::AttachReader("AcetateColour", nullptr, "acolour", "cVector", at);
}

void cPainterManager::BindBackPlane() {
  if (backPlaneWriter != nullptr) return;
  const uint32_t stamp = RFW::GetCurrentWriteStamp();
  const int32_t at = stamp != 0 ? static_cast<int32_t>(stamp) : TimeManager::GameClock();
  backPlaneWriter = Murlo::AttachWriter("BackPaneOffsetAndScale", "position", "cVector", 16, true, false, at);
  if (backPlaneWriter != nullptr)
    backPlaneReader = Murlo::AttachReader("BackPaneOffsetAndScale", nullptr, "position", "cVector", at);
}

void cPainterManager::PulseAcetate() {
  if (acetateColourWriter == nullptr || clock == nullptr) return;
  const float now = clock();
  float f = now - std::floor(now);
  if (f > 0.5f) f = 1.0f - f;
  const cVector v{f + 0.25f, f + 0.25f, f + 0.25f, 0.0f};
  const uint32_t stamp = RFW::GetCurrentWriteStamp();
  Murlo::Write(acetateColourWriter->var, &v,
               stamp != 0 ? static_cast<int32_t>(stamp) : TimeManager::GameClock());
}

ModuleResult cPainterManager::Update(const int32_t*) {
  if (backPlaneWriter != nullptr) {
    const uint32_t stamp = RFW::GetCurrentWriteStamp();
    Murlo::Write(backPlaneWriter->var, &backPlaneValue,
                 stamp != 0 ? static_cast<int32_t>(stamp) : TimeManager::GameClock());
  }
  acetates.Update(heldAcetate);
  // Each loop sounds from where its sheet lies on the plane.
  if (PaintManager::PaintSoundLink* sound = PaintManager::GetPaintSoundLink()) {
    for (int32_t i = 0; PaintManager::Acetate* a = acetates.At(i); ++i) {
      if (a->soundObject == 0) continue;
      const cVector w = PlaneToWorld((a->position[0] / planeSize[0] + 0.5f) * kBackdropSize,
                                     (a->position[1] / planeSize[1] + 0.5f) * kBackdropSize);
      const float at[3] = {w.x, w.y, w.z};
      sound->SetObjectPosition(a->soundObject, at);
    }
  }
  acetates.StartPendingLoops();
  if (highlightedAcetate != 0) PulseAcetate();
  const bool play = inPlay != nullptr && inPlay();
  if (play != wasInPlay && clock != nullptr) {
    forceTime = clock();
    forceFadeOut = play ? 0 : 1;
    if (play) UpdateStampForces();
  }
  wasInPlay = play;
  if (hasCapture && captureDrawn == 1) {
    capture.clear();
    capture.shrink_to_fit();
    hasCapture = false;
    captureDrawn = 0;
  }
  return ModuleResult::Done;
}

ModuleResult cPainterManager::RenderFrame(RFW::FrameData*, const int32_t*) {
  // The frame sees the camera's offset and scale between the updates that
  // wrote them; before the first write, the value as it stands.
  cVector value = backPlaneValue;
  if (backPlaneReader == nullptr ||
      !Murlo::Read(backPlaneReader, &value, TimeManager::InterpolatedGameClock()))
    value = backPlaneValue;
  const float scale = std::max(value.z, 0.01f);
  planeSize[0] = 800.0f / scale;
  planeSize[1] = 450.0f / scale;
  const float ox = std::clamp(value.x, -1.0f, 1.0f);
  const float oy = std::clamp(value.y, -1.0f, 1.0f);
  planeCentre[1] = (1.0f - scale) * oy * 0.5f * planeSize[1] + 225.0f;
  planeCentre[0] = planeSize[0] * ((1.0f - scale) * ox * 0.5f) + 400.0f;
  return ModuleResult::Done;
}

ModuleResult cPainterManager::RenderView(RFW::View* view, const int32_t*) {
  drawnView_ = view;
  DrawView(0);
  drawnView_ = nullptr;
  return ModuleResult::Done;
}

void cPainterManager::DrawView(int cameraIndex) {
  if (cameraIndex != 0 || !started) return;
  UpdateBackdrop();
  DrawBackPlane();
  DrawBrushCursor();
  DrawStamps();
  DrawAcetates();
}

void cPainterManager::DrawBackPlane() {
  if (themeBackdrop != nullptr && themeBackdrop()) return;
  const float plane[4] = {planeCentre[0] - planeSize[0] * 0.5f, planeCentre[1] - planeSize[1] * 0.5f,
                          planeSize[0], planeSize[1]};
  PaintManager::GetPaintDevice().DrawBackPlane(plane);
}

void cPainterManager::DrawBrushCursor() {
  if (cursorVisible == 0 || !(cursorRadius > 0.0f)) return;
  const float r = cursorRadius;
  // At least 30 segments; one more for every unit of radius past 30.
  const int n = static_cast<int>(std::max(0.0f, r - 30.0f)) + 30;
  // The interface space is stretched onto the display: x offsets are
  // narrowed back so that the ring stays round.
  const float display = displayAspect != nullptr ? displayAspect() : 0.0f;
  const float widen = display > 0.0f ? (16.0f / 9.0f) / display : 1.0f;
  constexpr float kTwoPi = 6.28318530718f;
  auto at = [&](float angle, float radius, uint32_t argb) {
    // The unit vector (0, -1) turned by the angle.
    PaintManager::RingVertex v;
    v.x = cursorCentre[0] + std::sin(angle) * radius * widen;
    v.y = cursorCentre[1] - std::cos(angle) * radius;
    v.argb = argb;
    return v;
  };
  constexpr uint32_t kEdge = 0x00000000u, kMiddle = 0xFF000000u;
  std::vector<PaintManager::RingVertex> corners;
  corners.reserve(static_cast<size_t>(n) * 8);
  for (int k = 0; k < n; ++k) {
    const float a = kTwoPi * static_cast<float>(k) / static_cast<float>(n);
    const float b = a + kTwoPi / static_cast<float>(n);
    for (const float edge : {r + 2.0f, r - 2.0f}) {
      corners.push_back(at(a, edge, kEdge));
      corners.push_back(at(b, edge, kEdge));
      corners.push_back(at(b, r, kMiddle));
      corners.push_back(at(a, r, kMiddle));
    }
  }
  PaintManager::GetPaintDevice().DrawRing(corners.data(), static_cast<int>(corners.size() / 4));
}

namespace {

// A variable's colour (0..1 a channel) as the sheets take it (0x80 is 1).
uint32_t SheetColour(const cVector& c) {
  auto channel = [](float v) { return static_cast<uint32_t>(std::clamp(128.0f * v, 0.0f, 255.0f)); };
  return 0x80000000u | channel(c.x) << 16 | channel(c.y) << 8 | channel(c.z);
}

}  // namespace

// Tag `i` as a quad lying on its surface: its frame faces along the tag's
// normal, turned by its rotation, a little in front of the surface. The
// record at nextFree is the tag in hand, drawn where the tag mode last
// published it, in its colour (reddish while it may not go there). A tag
// whose descriptor's instance has not got its textures yet is not drawn.
bool cPainterManager::BuildTag(const PaintManager::StickyTagTable& tags, int32_t i, float now,
                               PaintManager::TagQuad* out) const {
  const PaintManager::StickyTag& t = tags.records[i];
  if (t.descriptor == nullptr || t.scale == 0.0f) return false;
  const auto effect = static_cast<uint16_t>(t.descriptor->WiskelHandle);
  if (!PaintManager::GetPaintDevice().EffectReady(effect)) return false;
  const bool preview = i == tags.nextFree;
  const cVector at = preview ? PaintManager::StickyTagPreviewPosition(tags) : t.position;
  // Newly stuck tags pop: a quick swell, then a slower settle.
  const float age = now - t.timePlaced;
  float k = 1.0f;
  if (!preview && age >= 0.0f && age <= 0.75f)
    k = age < 0.25f ? 1.0f + 0.25f * std::sin(4.0f * 3.14159265f * age)
                    : 1.0f + 0.125f * std::sin((age - 0.25f) / 0.5f * 3.14159265f);
  const float hw = 0.5f * t.descriptor->Width * t.scale * k;
  const float hh = 0.5f * t.descriptor->Height * t.scale * k;
  // The frame: z along the normal, x and y turned by the rotation about it.
  const float nl = std::sqrt(t.normal.x * t.normal.x + t.normal.y * t.normal.y + t.normal.z * t.normal.z);
  if (!(nl > 1e-6f)) return false;
  const cVector n{t.normal.x / nl, t.normal.y / nl, t.normal.z / nl, 0.0f};
  cMatrix frame = cMatrix::kIdentity;
  cMatrix::SetFromDirection(n, frame);
  const float rc = std::cos(t.rotation), rs = std::sin(t.rotation);
  PaintManager::TagQuad q;
  q.effect = effect;
  for (int c = 0; c < 3; ++c) {
    q.world.m[0][c] = frame.m[0][c] * rc + frame.m[1][c] * rs;
    q.world.m[1][c] = frame.m[1][c] * rc - frame.m[0][c] * rs;
    q.world.m[2][c] = c == 0 ? n.x : c == 1 ? n.y : n.z;
  }
  q.world.m[0][3] = q.world.m[1][3] = q.world.m[2][3] = 0.0f;
  q.world.m[3][0] = at.x;
  q.world.m[3][1] = at.y;
  q.world.m[3][2] = at.z;
  q.world.m[3][3] = 1.0f;
  // Just in front of the surface; the blocked tag in hand a little more.
  const float lift = preview && tags.placementBlocked != 0 ? 0.015f : 0.01f;
  // Top left, bottom left, bottom right, top right.
  const float local[4][2] = {{-hw, hh}, {-hw, -hh}, {hw, -hh}, {hw, hh}};
  // The two-stage tags show the halves of their texture in turn, half a
  // second each.
  float u0 = 0.0f, u1 = 1.0f;
  if (t.descriptor->TwoStage != 0) {
    const float cycle = age - std::floor(age);
    u0 = cycle > 0.5f ? 0.0f : 0.5f;
    u1 = u0 + 0.5f;
  }
  if (t.flipped != 0) std::swap(u0, u1);
  const float us[4] = {u0, u0, u1, u1}, vs[4] = {0, 1, 1, 0};
  for (int c = 0; c < 4; ++c) q.corners[c] = {local[c][0], local[c][1], lift, us[c], vs[c]};
  q.argb = DecorationArgb(t.descriptor->DefaultColour);
  // The selected tag (or, with none selected, the hovered one) pulses; so
  // does the tag in hand, reddish while blocked.
  const int32_t lit = tags.highlighted >= 0 ? tags.highlighted : tags.hoveredTag;
  if (preview && (tags.placementBlocked != 0 || tags.editing != 0)) {
    q.argb = SheetColour(PaintManager::StickyTagPreviewColour(tags));
  } else if (!preview && i == lit) {
    q.argb = SheetColour(PaintManager::StickyTagSelectColour(tags));
  }
  *out = q;
  return true;
}

// Stamps and tags each come sorted by depth; they are drawn merged, the
// smaller z first, a stamp before a tag of the same depth.
void cPainterManager::MergeByDepth(std::vector<PaintManager::SheetQuad>& sheets,
                                   const std::vector<float>& depths) {
  if (depths.size() != sheets.size()) return;
  std::vector<size_t> order(sheets.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&depths](size_t a, size_t b) { return depths[a] < depths[b]; });
  std::vector<PaintManager::SheetQuad> merged;
  merged.reserve(sheets.size());
  for (size_t i : order) merged.push_back(sheets[i]);
  sheets.swap(merged);
}

void cPainterManager::UpdateDecorationColours() {
  const float shown = std::clamp(1.0f - decorationFade, 0.0f, 1.0f);
  decorationColour = 0x00808080u | static_cast<uint32_t>(shown * 128.0f) << 24;
  tintedDecorationColour = decorationColour;
  uint32_t ambient = 0;
  if (ambientLight != nullptr && ambientLight(&ambient)) {
    tintedDecorationColour = decorationColour & 0xFF000000u;
    for (int c = 0; c < 3; ++c)
      tintedDecorationColour |= std::min(ambient >> (8 * c) & 0xFFu, 0x80u) << (8 * c);
  }
}

// Halved channels, as the sheets take them (0x80 is 1), lit by the tint;
// an unset colour is white.
uint32_t cPainterManager::DecorationArgb(uint32_t colour) const {
  const uint32_t c = colour != 0 ? colour : 0xFFFFFFFFu;
  auto channel = [&](int i) {
    return ((c >> (8 * i) & 0xFFu) >> 1) * (tintedDecorationColour >> (8 * i) & 0xFFu) / 0x80u;
  };
  return (tintedDecorationColour & 0xFF000000u) | channel(0) << 16 | channel(1) << 8 | channel(2);
}

void cPainterManager::DrawStamps() {
  UpdateDecorationColours();
  // Faded right out: nothing to draw.
  if ((decorationColour >> 24) == 0) return;
  const float now = clock != nullptr ? clock() : 1000.0f;
  if (now - forceTime > 1.2f && forceFadeOut != 0) {
    // Faded out: the pushes are taken again when drawn (none in edit mode).
    forceFadeOut = 0;
    stamps.DropForces();
    pushers.clear();
  }
  const PaintManager::StampForceBlend blend = PaintManager::ForceBlendAt(now - forceTime, forceFadeOut != 0);
  std::vector<PaintManager::SheetQuad> sheets;
  std::vector<float> depths;
  // The stamps are placed where the game's camera sees them.
  for (int32_t i = 0; worldToInterface != nullptr && i < stamps.Filled(); ++i) {
    const PaintManager::SpriteStamp* s =
        stamps.GetWithForce(i, pushers.data(), static_cast<int32_t>(pushers.size()));
    if (s == nullptr || s->descriptor == nullptr) continue;
    // The card stands on its foot; its top leans sideways by the bend.
    const PaintManager::StampShape shape = PaintManager::ShapeStamp(*s, now, blend);
    const float foot[3] = {s->position[0], s->position[1], s->position[2]};
    const float top[3] = {foot[0] + shape.bend, foot[1] + shape.height, foot[2]};
    const float upright[3] = {foot[0], foot[1] + shape.height, foot[2]};
    float fx = 0, fy = 0, tx = 0, ty = 0, ux = 0, uy = 0;
    if (!worldToInterface(foot, &fx, &fy) || !worldToInterface(top, &tx, &ty) ||
        !worldToInterface(upright, &ux, &uy))
      continue;
    const float h = fy - uy;
    const float w = shape.height > 0 ? h * shape.halfWidth * 2 / shape.height : 0.0f;
    PaintManager::SheetQuad q;
    q.overWorld = true;
    q.texture = PaintManager::DescriptorText(PaintManager::DescriptorKind::kSpriteBrush, s->descriptor,
                                             s->descriptor->Material.TextureName);
    const float corners[4][2] = {{tx - w / 2, ty}, {fx - w / 2, fy}, {fx + w / 2, fy}, {tx + w / 2, ty}};
    // Quartered textures show one quarter: odd quadrants the left half,
    // quadrants 3 and up the lower half.
    float u0 = 0, u1 = 1, v0 = 0, v1 = 1;
    if (s->quadrant != 0) {
      u0 = (s->quadrant % 2 == 1) ? 0.0f : 0.5f;
      v0 = s->quadrant < 3 ? 0.0f : 0.5f;
      u1 = u0 + 0.5f;
      v1 = v0 + 0.5f;
    }
    const float us[4] = {u0, u0, u1, u1}, vs[4] = {v0, v1, v1, v0};
    for (int k = 0; k < 4; ++k) {
      q.corners[k].x = corners[k][0];
      q.corners[k].y = corners[k][1];
      q.corners[k].u0 = us[k];
      q.corners[k].v0 = vs[k];
    }
    q.argb = DecorationArgb(s->descriptor->DefaultColour);
    sheets.push_back(q);
    depths.push_back(s->position[2]);
  }
  MergeByDepth(sheets, depths);
  if (!sheets.empty())
    PaintManager::GetPaintDevice().DrawSheets(sheets.data(), static_cast<int>(sheets.size()));
  // The sticky tags lie on their surfaces, each through its descriptor's
  // instance, by depth; the tag in hand last.
  const PaintManager::StickyTagTable* tags = PaintManager::StickyTagTable::sInstance;
  if (tags == nullptr) return;
  PaintManager::PaintDevice& device = PaintManager::GetPaintDevice();
  PaintManager::TagQuad tag;
  for (int32_t i = tags->head, guard = 0; i >= 0 && guard < PaintManager::StickyTagTable::kRecords;
       i = tags->records[i].next, ++guard)
    if (BuildTag(*tags, i, now, &tag)) device.DrawTag(tag, drawnView_);
  if (tags->nextFree >= 0 && tags->nextFree < PaintManager::StickyTagTable::kRecords &&
      BuildTag(*tags, tags->nextFree, now, &tag))
    device.DrawTag(tag, drawnView_);
}

uint32_t cPainterManager::PulseColour(uint32_t colour, float now) {
  float f = now - std::floor(now);
  if (f > 0.5f) f = 1.0f - f;
  const uint32_t c = static_cast<uint32_t>(128.0f * (f + 0.25f));
  return (colour & 0xFF000000u) | c << 16 | c << 8 | c;
}

namespace {

// An acetate as the device draws it at `at` (relative to the plane's
// centre); `colour` has its channels halved. A sheet pops in: over its
// first quarter second it swells and shrinks by an eighth.
PaintManager::SheetQuad AcetateSheet(const PaintManager::Acetate& a, const float centre[2], const float at[2],
                                     uint32_t colour, float now, float aspect) {
  PaintManager::SheetQuad q;
  q.texture = PaintManager::DescriptorText(PaintManager::DescriptorKind::kAcetate, a.descriptor,
                                           a.descriptor->TextureName);
  const float age = now - a.timePlaced;
  const float k = age >= 0 && age < 0.25f ? 0.5f * (1.0f + 0.125f * std::sin(12.566371f * age)) : 0.5f;
  const float w = static_cast<float>(a.descriptor->Width) * k * a.scale;
  const float h = static_cast<float>(a.descriptor->Height) * k * a.scale;
  const float cx = centre[0] + at[0], cy = centre[1] + at[1];
  const float c = std::cos(a.rotation), s = std::sin(a.rotation);
  const float corners[4][2] = {{-w, -h}, {-w, h}, {w, h}, {w, -h}};
  const float us[4] = {0, 0, 1, 1}, vs[4] = {0, 1, 1, 0};
  for (int k = 0; k < 4; ++k) {
    PaintManager::PaintVertex& v = q.corners[k];
    v.x = cx + (corners[k][0] * c - corners[k][1] * s) * aspect;
    v.y = cy + corners[k][0] * s + corners[k][1] * c;
    v.u0 = a.flipped != 0 ? 1 - us[k] : us[k];
    v.v0 = vs[k];
  }
  // The device wants 0x80 as 1, blue in the low byte.
  q.argb = (colour & 0xFF000000u) | ((colour & 0xFF) << 16) | (colour & 0xFF00) | ((colour >> 16) & 0xFF);
  return q;
}

}  // namespace

void cPainterManager::DrawAcetates() {
  std::vector<PaintManager::SheetQuad> sheets;
  const float now = clock != nullptr ? clock() : 1000.0f;
  const int32_t stamp = TimeManager::InterpolatedGameClock();
  const float display = displayAspect != nullptr ? displayAspect() : 0.0f;
  const float widen = display > 0.0f ? (16.0f / 9.0f) / display : 1.0f;
  PaintManager::PaintDevice& device = PaintManager::GetPaintDevice();
  const float shown = std::clamp(1.0f - acetateFade, 0.0f, 1.0f);
  // Faded right out, none is drawn.
  for (int32_t i = 0; shown > 0.0f && i < acetates.Count(); ++i) {
    PaintManager::Acetate* a = acetates.At(i);
    if (a->descriptor == nullptr) continue;
    // An animated sheet waits for its material's textures.
    const auto effect = static_cast<uint16_t>(a->descriptor->WiskelHandle);
    if (effect != 0 && !device.EffectReady(effect)) continue;
    uint32_t col = a->colour;
    if (a->key == highlightedAcetate && highlightedAcetate != 0) {
      // The pulse as published in "AcetateColour"; alpha stays.
      cVector pulse{};
      if (acetateColourReader != nullptr && Murlo::Read(acetateColourReader, &pulse, stamp)) {
        const uint32_t c = static_cast<uint32_t>(std::clamp(pulse.x, 0.0f, 1.99f) * 128.0f);
        col = (a->colour & 0xFF000000u) | c << 16 | c << 8 | c;
      } else {
        col = PulseColour(a->colour, now);
      }
    }
    // The dragged sheet is where the pointer puts it; the others where
    // their variable says.
    col = (col & 0x00FFFFFFu) | static_cast<uint32_t>(static_cast<float>(col >> 24) * shown) << 24;
    float at[2] = {a->position[0], a->position[1]};
    if (a->key != heldAcetate) acetates.DrawnPosition(*a, stamp, at);
    sheets.push_back(AcetateSheet(*a, planeCentre, at, col, now, widen));
    sheets.back().effect = effect;
  }
  // The sheet in hand over the others, at full size.
  const auto previewEffect = acetatePreview.descriptor != nullptr
                                 ? static_cast<uint16_t>(acetatePreview.descriptor->WiskelHandle)
                                 : 0;
  if (acetatePreview.descriptor != nullptr && (previewEffect == 0 || device.EffectReady(previewEffect))) {
    const float at[2] = {acetatePreview.position[0], acetatePreview.position[1]};
    sheets.push_back(
        AcetateSheet(acetatePreview, planeCentre, at, acetatePreview.colour, now + 1000.0f, widen));
    sheets.back().effect = previewEffect;
  }
  if (!sheets.empty()) device.DrawSheets(sheets.data(), static_cast<int>(sheets.size()));
}

bool cPainterManager::EnsureReadBackBuffers() {
  bool ok = partition != nullptr;
  for (uint8_t*& buffer : readBackBuffers) {
    if (ok && buffer == nullptr)
      buffer = static_cast<uint8_t*>(partition->Allocate(kBufferBytes, __FILE__, __LINE__));
    ok = ok && buffer != nullptr;
  }
  if (!ok && !reportedNoBuffer_) {
    reportedNoBuffer_ = true;
    Plim::PrintChannel(Plim::kPrintChAlert,
                       "zanvil: the painting is not copied back: %s has no room for its three copies\n",
                       partition != nullptr ? partition->name() : "PartitionPaintManager (missing)");
  }
  return ok;
}

void cPainterManager::UpdateBackdrop() {
  PaintManager::PaintDevice& device = PaintManager::GetPaintDevice();
  if (device.SkipFrames() != 0) return;
  PaintManager::PaintOperationQueue* queue = PaintManager::PaintOperationQueue::sInstance;
  const int slot = device.CreateRenderTarget("PaintManager", kBackdropSize, kBackdropSize);
  if (slot == -1) {
    if (queue != nullptr) queue->count = 0;
    carriedQuads.clear();
    return;
  }
  const int previous = device.CurrentRenderTarget();
  device.SetRenderTarget(slot);
  // The copy is of the painting as the previous frame left it; until the
  // backdrop's picture is in the target (first frames, after a reset) the
  // target holds no painting, and such a copy would be put back as one.
  if (backdropBound && EnsureReadBackBuffers() &&
      device.ReadBack(slot, readBackBuffers[readBackIndex], kBackdropSize, kBackdropSize)) {
    readBackFilled[readBackIndex] = true;
    readBackIndex = (readBackIndex + 1) % kReadBackBuffers;
  }
  if ((queue != nullptr && queue->count > 0) || hasCapture) device.PaintingStarts();
  // Until the backdrop's texels are in the target they are offered every
  // frame; so is a capture until it has been drawn.
  const bool pictureIn =
      backdropBound || device.DrawPicture(PaintManager::BackdropQuad::kBackdropTexels, backdropTexels.data(),
                                          kBackdropSize, kBackdropSize);
  if (hasCapture && captureDrawn == 0 &&
      device.DrawPicture(PaintManager::BackdropQuad::kCapture, capture.data(), kBackdropSize, kBackdropSize))
    captureDrawn = 1;
  // The clear goes first, so the quads of the same frame survive it.
  if (clearRequested == 1) {
    device.Draw(PaintManager::BackdropQuad::kClear, 0xFFFFFFFFu);
    clearRequested = 0;
  }
  const int32_t quads =
      queue != nullptr ? std::clamp(queue->count, 0, PaintManager::PaintOperationQueue::kRecords) : 0;
  for (int32_t i = 0; i < quads; ++i) {
    PaintManager::PaintQuad quad;
    BuildPaintQuad(queue->records[i], &quad);
    device.DrawPaintQuad(quad);
  }
  device.BindTarget(slot);
  backdropBound = pictureIn;
  device.SetRenderTarget(previous);
  const float plane[4] = {planeCentre[0] - planeSize[0] * 0.5f, planeCentre[1] - planeSize[1] * 0.5f,
                          planeSize[0], planeSize[1]};
  device.ShowBackdrop(slot, plane);
  if (queue != nullptr) {
    queue->count = 0;
    // Dabs that found the queue full go first next frame, in their order.
    const size_t take = std::min<size_t>(carriedQuads.size(), PaintManager::PaintOperationQueue::kRecords);
    for (size_t i = 0; i < take; ++i) queue->records[queue->count++] = carriedQuads[i];
    carriedQuads.erase(carriedQuads.begin(), carriedQuads.begin() + static_cast<std::ptrdiff_t>(take));
  }
}

void cPainterManager::RestoreBackdrop() {
  if (!started) return;
  backdropBound = false;
  // readBackIndex names the oldest copy; the one after it is the copy taken
  // one read-back before the newest. A copy never filled holds no picture.
  const int source = (readBackIndex + 1) % kReadBackBuffers;
  if (readBackBuffers[source] == nullptr || !readBackFilled[source]) return;
  std::vector<uint32_t>& words = GetBackdropCapture();
  const uint8_t* b = readBackBuffers[source];
  for (int i = 0; i < kTexels; ++i, b += 4) {
    words[static_cast<size_t>(i)] = (static_cast<uint32_t>(b[3]) << 24) |
                                    (static_cast<uint32_t>(b[0]) << 16) | (static_cast<uint32_t>(b[1]) << 8) |
                                    b[2];
  }
}

const uint8_t* cPainterManager::NewestReadBack() const {
  const int newest = (readBackIndex + kReadBackBuffers - 1) % kReadBackBuffers;
  return readBackFilled[newest] ? readBackBuffers[newest] : nullptr;
}

std::vector<uint32_t>& cPainterManager::GetBackdropCapture() {
  if (!hasCapture) {
    capture.assign(kTexels, 0xFFFFFFFFu);
    hasCapture = true;
  }
  captureDrawn = 0;
  return capture;
}

cVector cPainterManager::PlaneToWorld(float x, float y) const {
  const float px = planeCentre[0] - planeSize[0] * 0.5f + x * planeSize[0] / kBackdropSize;
  const float py = planeCentre[1] - planeSize[1] * 0.5f + y * planeSize[1] / kBackdropSize;
  const float v[3] = {px * -0.02f, py * -0.02f, 20.0f};
  const float* m = gameCamera;
  cVector out;
  out.x = v[0] * m[0] + v[1] * m[4] + v[2] * m[8] + m[12];
  out.y = v[0] * m[1] + v[1] * m[5] + v[2] * m[9] + m[13];
  out.z = v[0] * m[2] + v[1] * m[6] + v[2] * m[10] + m[14];
  out.w = 0.0f;
  return out;
}
