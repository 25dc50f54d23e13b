/*
 * Connects the paint, acetate, decorator and sticky tag modes to the running game and counts what
 * the player does with them. Install hands each mode a links object, gives the painter a set of
 * callbacks and resets the run's counters; removal takes these connections away again. Pointer
 * positions become camera rays that are tested against the level's objects, and world points are
 * projected back to the interface by the same camera basis. The modes report strokes, stamps, tags
 * and sheets through their links, saving and loading report through the Note functions, and the
 * summary prints the totals, which outlive the links.
 */
#include "boot/game/paint_link.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "framework/input/controller/controller_update.h"
#include "boot/game/effect_handles_link.h"
#include "boot/game/hud_link.h"
#include "boot/game/keep_link.h"
#include "boot/game/radial_link.h"
#include "boot/game/rewards_link.h"
#include "framework/time/time_manager.h"
#include "gameplay/chains/zanvil_chain.h"
#include "gameplay/radial/radial_menu.h"
#include "render/flexitexi/flexi_texi.h"
#include "shadercore/device/device.h"
#include "boot/game/living_link.h"
#include "datamodel/schema_content/content_records.h"
#include "framework/input/controller/controller_update.h"
#include "framework/input/pointer/pointer.h"
#include "gameplay/audio_events/game_audio_events.h"
#include "gameplay/game/fan_stamps.h"
#include "gameplay/game/game.h"
#include "gameplay/levelstore/level_storage.h"
#include "gameplay/paint/acetate_style.h"
#include "gameplay/paint/decorate_style.h"
#include "datamodel/schema_objects/schema_objects.h"
#include "objects/gob/game_objects.h"
#include "objects/level_resources/level_resources.h"
#include "render/framework/render_cameras.h"
#include "framework/text/name_hash.h"
#include "gameplay/paint/paint_style.h"
#include "gameplay/paint/sticky_tag_style.h"
#include "paint/iface/paint_iface.h"
#include "paint/manager/paint_descriptors.h"
#include "paint/manager/paint_records.h"
#include "paint/manager/sticky_tags.h"
#include "gameplay/unlock/unlock_manager.h"
#include "media/audio/audio_manager.h"
#include "platform/soundkit/sound_kit.h"
#include "paint/manager/painter_manager.h"
#include "services/core/print.h"
#include "services/core/print_whole.h"

namespace {

constexpr float kPi = 3.14159265358979f;

// The game camera's basis and the tangents of its half fields of view (the
// field of view is horizontal; the stage fills the 4:3 picture).
struct CameraBasis {
  RFW::sCameraUpdate c{};
  float tanH = 0, tanV = 0;
  bool Read() {
    RFW::Cameras::GetMatrix(0, &c);
    // Written as a negated comparison so that a NaN field of view is refused along with zero and
    // negative ones.
    if (!(c.FovV > 0)) return false;
    tanH = std::tan(c.FovV * kPi / 180.0f * 0.5f);
    // The vertical tangent follows from the horizontal one through the 4:3 shape: a field of view
    // of 90 degrees gives tanH = 1 and tanV = 0.75.
    tanV = tanH / (4.0f / 3.0f);
    return true;
  }
};

bool WorldToInterface(const float p[3], float* x, float* y) {
  CameraBasis b;
  if (!b.Read()) return false;
  const RFW::sCameraUpdate& c = b.c;
  const float v[3] = {p[0] - c.Pos.x, p[1] - c.Pos.y, p[2] - c.Pos.z};
  const float cx = v[0] * c.Right.x + v[1] * c.Right.y + v[2] * c.Right.z;
  const float cy = v[0] * c.Up.x + v[1] * c.Up.y + v[2] * c.Up.z;
  const float cz = v[0] * c.Dir.x + v[1] * c.Dir.y + v[2] * c.Dir.z;
  // Points behind the camera or almost level with it are refused: the division would mirror them
  // onto the picture or blow up. On this path x and y stay unwritten.
  if (!(cz > 1e-3f)) return false;
  *x = 400.0f * (1 + cx / (cz * b.tanH));
  *y = 225.0f * (1 - cy / (cz * b.tanV));
  return std::isfinite(*x) && std::isfinite(*y);
}

// A ray from the camera through the interface point: the camera's place
// and the unit direction.
bool RayThrough(float x, float y, cVector* origin, cVector* direction) {
  CameraBasis b;
  if (!b.Read()) return false;
  const RFW::sCameraUpdate& c = b.c;
  // The inverse of the projection above: x = 600 gives (1.5 - 1) * tanH, half way to the right
  // edge, and y = 0 gives the full tanV upwards.
  const float sx = (x / 400.0f - 1) * b.tanH, sy = (1 - y / 225.0f) * b.tanV;
  const cVector d{c.Dir.x + c.Right.x * sx + c.Up.x * sy, c.Dir.y + c.Right.y * sx + c.Up.y * sy,
                  c.Dir.z + c.Right.z * sx + c.Up.z * sy, 0};
  const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  if (!(length > 1e-6f)) return false;
  *origin = cVector{c.Pos.x, c.Pos.y, c.Pos.z, 0};
  *direction = cVector{d.x / length, d.y / length, d.z / length, 0};
  return true;
}

// A point of an object's collision in the world.
cVector ToWorld(const cMatrix& m, const cVector& v) {
  // Vectors are rows here: the matrix's first three rows are the object's axes and the fourth is
  // its position, which is added because v is a point and not a direction.
  return cVector{v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0] + m.m[3][0],
                 v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1] + m.m[3][1],
                 v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2] + m.m[3][2], 0};
}

// The nearest object along the segment, the gameplay layer left out: the
// hit point, the world normal of the hit triangle (either side) and the
// object's identifier.
bool NearestObjectHit(const cVector& origin, cVector delta, cVector* point, cVector* normal, uint32_t* owner) {
  // Objects are tested one by one against a segment that shrinks to each hit, so a later object
  // can win only by being nearer. For a first hit 40 along a segment of 100, the next object is
  // tested over 40. The outputs are written on a hit alone, so a caller must check the result
  // before reading them.
  const uint32_t layer = HashNameNoCase("GameplayLayer");
  gob::GameObjectManager& objects = gob::GameObjectManager::Get();
  bool hit = false;
  for (gob::GameObject* o = objects.FirstObject(); o != nullptr; o = objects.NextObject(o)) {
    if (o->GetId() == layer) continue;
    cVector p;
    gob::CollisionTriangle t;
    if (!gob::GameObjectRayCast(origin, o, delta, &p, &t)) continue;
    // The nearest hit wins: the ray ends there from now on.
    delta = cVector{p.x - origin.x, p.y - origin.y, p.z - origin.z, 0};
    // The triangle comes in the object's own space. Its corners are moved to the world before the
    // cross product, so the normal stays square to the face even when the object is scaled
    // unevenly. Edges (1,0,0) and (0,1,0) give (0,0,1).
    const cVector a = ToWorld(o->matrix, t.a), bb = ToWorld(o->matrix, t.b), cc = ToWorld(o->matrix, t.c);
    const float e1[3] = {bb.x - a.x, bb.y - a.y, bb.z - a.z}, e2[3] = {cc.x - a.x, cc.y - a.y, cc.z - a.z};
    const float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    // A triangle without area has length 0 here and yields a zero normal instead of a division by
    // zero.
    const float nl = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    *normal = nl > 0 ? cVector{n[0] / nl, n[1] / nl, n[2] / nl, 0} : cVector{};
    *point = p;
    *owner = o->GetId();
    hit = true;
  }
  return hit;
}

// The nearest object under the interface point, and the normal of the side
// the ray meets: an underside or overhang seen from below faces down, and
// the stamps' slope test refuses it.
bool SurfaceUnderPoint(float x, float y, float point[3], float normal[3], uint32_t* owner) {
  cVector origin, d, p, n;
  if (!RayThrough(x, y, &origin, &d)) return false;
  // The direction has unit length, so the search reaches 10000 world units from the camera; a
  // surface further away counts as no hit.
  if (!NearestObjectHit(origin, cVector{d.x * 10000.0f, d.y * 10000.0f, d.z * 10000.0f, 0}, &p, &n, owner))
    return false;
  // The meshes' corners do not all run one way: the side hit is the one
  // facing back along the ray.
  if (n.x * d.x + n.y * d.y + n.z * d.z > 0) n = cVector{-n.x, -n.y, -n.z, 0};
  point[0] = p.x, point[1] = p.y, point[2] = p.z;
  normal[0] = n.x, normal[1] = n.y, normal[2] = n.z;
  return true;
}

// Collects the world corners of every triangle a box query reports.
class CornerQuery final : public gob::CollisionQuery {
 public:
  explicit CornerQuery(std::vector<cVector>* out) : out_(out) {}
  // Corners are appended three at a time, so each run of three entries in the output is one
  // triangle in world space. Reports without a triangle or matrix are skipped whole, which keeps
  // that grouping. The two bool arguments are left as the query set them.
  void Report(const gob::CollisionReport& r, bool&, bool&) override {
    if (r.triangle == nullptr || r.matrix == nullptr) return;
    for (const cVector* v : {&r.triangle->a, &r.triangle->b, &r.triangle->c}) out_->push_back(ToWorld(*r.matrix, *v));
  }

 private:
  std::vector<cVector>* out_;
};

// Where sticky tags may go: the level's objects under the game camera.
class GameTagSurfaces final : public PaintManager::StickyTagSurfaces {
 public:
  bool PointerRay(float x, float y, cVector* origin, cVector* direction) override {
    return RayThrough(x, y, origin, direction);
  }
  bool NearestHit(const cVector& origin, const cVector& delta, cVector* point, cVector* normal,
                  uint32_t* owner) override {
    return NearestObjectHit(origin, delta, point, normal, owner);
  }
  void Triangles(uint32_t owner, const cMatrix& frame, const float half[3], std::vector<cVector>* out) override {
    // The owner is looked up afresh by its identifier, so an object that has been deleted since
    // simply adds no triangles.
    gob::GameObject* o = gob::GameObjectManager::Get().FindObjectById(owner);
    if (o == nullptr) return;
    gob::PickingCollision box;
    // The box is given by its frame and its half extents: a half of 2 along an axis covers 4 units
    // of it.
    box.SetTransform(frame, half);
    CornerQuery query(out);
    gob::PickObject(box, o, query, false);
  }
  void MarkChanged(uint32_t) override { MarkLevelEdited(); }
};

float DisplayAspect() {
  const int h = ShaderCore::ScreenHeight();
  // A screen height of 0 would divide by zero, so 16:9 stands in for it.
  return h > 0 ? static_cast<float>(ShaderCore::ScreenWidth()) / static_cast<float>(h) : 16.0f / 9.0f;
}

// The attribute lets the compiler check each caller's arguments against its format. It sits on a
// declaration of its own because GCC does not accept it in this place on a definition.
void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = Plim::FormatWhole(format, args);
  va_end(args);
  Plim::PrintWhole(Plim::kPrintChStd, "zanvil: %s\n", text.c_str());
}

// What every paint-family mode asks of the program.
template <class Base>
class GameModeLinks : public Base {
 public:
  // Without a state for player 0 the pointer is taken to be at the centre of the interface, so the
  // modes still get a usable position.
  void PointerPosition(float* x, float* y) override {
    const PointerState* state = Pointer::Get().GetPlayerState(0);
    *x = state != nullptr ? state->x : 400;
    *y = state != nullptr ? state->y : 225;
  }
  // Bit 1 of the play-block flags, the value 2, is the one that stands for the radial menu; other
  // bits do not count as an open menu.
  bool RadialMenuOpen() override { return (Game::Instance().PlayBlockFlags() & (1u << 1)) != 0; }
  bool MenuShown() override { return RadialMenuOpen() || LevelCoverflowShown(); }
  void ShowCoverflow(bool show) override { LevelShowCoverflow(show); }
  void PlayAudioEvent(int32_t event) override {
    if (GameAudio* audio = LivingGameAudio()) audio->PlayAudioEvent(event);
  }
  void SetLevelChanged() override { MarkLevelEdited(); }
  // The game clock runs at 3000 ticks a second, so 4500 ticks read as 1.5. GameSeconds gives the
  // painter the same time.
  float Now() override { return static_cast<float>(TimeManager::GameClock()) / 3000.0f; }
  bool SurfaceUnder(float x, float y, float point[3], float normal[3], uint32_t* owner) override {
    return SurfaceUnderPoint(x, y, point, normal, owner);
  }
  bool WorldToScreen(const float point[3], float* x, float* y) override { return WorldToInterface(point, x, y); }
  void RequestContextMenu() override {
    // The template gives each mode's links object a counter of its own, which is how the summary
    // can tell tag menus from acetate menus.
    ++contextMenus;
    RadialContextRequest();
  }
  void SendContextMenu(const PaintModeLinks::ContextItem* items, int32_t count) override {
    std::vector<RadialMenuItem> menu;
    for (int32_t i = 0; i < count; ++i)
      menu.push_back({items[i].image, items[i].identifier, items[i].position, items[i].textKey, "Blue", true});
    RadialContextSend(menu.data(), static_cast<int32_t>(menu.size()));
  }
  void RadialMenuFade(bool in) override { RadialContextFade(in); }
  // The second of the pad's two stick axes: a turn or scale chosen on the
  // context menu waits until it is let go.
  float PadSecondAnalogue() override { return GetGamePadState(0).stick1[1]; }
  void ChainStep(int32_t step) override { ZanvilChain::OnModeWork(step); }
  int contextMenus = 0;
};

class GamePaintLinks final : public GameModeLinks<PaintLinks> {
 public:
  // The chain panel gives way to the painting.
  void PaintingMode(bool on) override { ZanvilChain::SetPainting(on); }
  uint32_t RegisterAudioObject(const void* owner, const char* name, const char* ownerName) override {
    return AudioManager::RegisterGameObject(owner, name, ownerName);
  }
  void UnregisterAudioObject(uint32_t id) override {
    // The engine is called just while it runs, but the audio manager is told in either case, so
    // its side is settled even when the object goes after the engine has stopped.
    if (AudioManager::IsRunning()) platform::soundkit::UnregisterGameObj(id);
    AudioManager::ForgetRegisteredObject();
  }
  // Paint changes the backdrop picture as well as the level, so this mode marks both; the shared
  // version in the template marks the level alone.
  void SetLevelChanged() override {
    LevelStorage::Get().MarkBackdropChanged();
    MarkLevelEdited();
  }
  bool IsUnlocked(int32_t unlockThreshold) override {
    // Reaching the threshold exactly is enough: a total of 10 unlocks an item set at 10.
    return UnlockManager::Get().GetTotalSparks() >= unlockThreshold;
  }
  void ShowWheel(bool shown, const uint32_t* texels, bool changed, float width) override;
  void ShowPickColour(uint32_t rgb) override { pickedColour = rgb; }
  float AspectRatio() override { return DisplayAspect(); }
  float ScreenWidth() override { return static_cast<float>(ShaderCore::ScreenWidth()); }
  // Painting keeps the hub's spark cogs still.
  void StopEffectSlots() override { ResetSparkCogSlots(); }
  void StrokeEnded(const char* tool, int32_t paintedUpdates) override {
    // A stroke that painted during no update is neither counted nor printed, and it does not
    // replace the last tool named in the summary.
    if (paintedUpdates <= 0) return;
    Say("the player painted a stroke with %s over %d updates", tool, paintedUpdates);
    ++strokes;
    tools = tool;
  }
  int strokes = 0;
  std::string tools;
  uint32_t pickedColour = 0;
  int wheelShows = 0;
  RFW::FlexiTexiHandle* wheel = nullptr;
};

// The wheel is a flexi texture over the stage, centred at (400, 225) of the
// interface and `width` x 256 of it (round on the screen: see AspectRatio).
void GamePaintLinks::ShowWheel(bool shown, const uint32_t* texels, bool changed, float width) {
  // The texture is made on the first showing, so a run that never opens the wheel creates none. A
  // new texture has no picture yet, hence `changed` is forced to true whatever the caller passed.
  if (wheel == nullptr && shown) {
    wheel = RFW::FlexiTexiRender::Create(PaintStyle::kWheelSize, PaintStyle::kWheelSize, "GLASS", 2);
    changed = true;
  }
  if (wheel == nullptr) return;
  if (!shown) {
    wheel->handleFlags |= RFW::kFlexiHandleHidden;
    return;
  }
  // Texels are copied when the picture changed, not on each update. If the lock fails the copy is
  // skipped, and the wheel is still shown and placed below.
  if (changed && texels != nullptr && RFW::FlexiTexiRender::Lock(wheel->texture)) {
    for (int32_t y = 0; y < PaintStyle::kWheelSize; ++y)
      for (int32_t x = 0; x < PaintStyle::kWheelSize; ++x)
        RFW::FlexiTexiRender::PaintTexel(x, y, wheel->texture, texels[y * PaintStyle::kWheelSize + x]);
    RFW::FlexiTexiRender::Unlock(wheel->texture);
  }
  // Counts the step from hidden to shown rather than each update of a visible wheel. The test
  // against 0 covers the first showing, when the handle need not carry the hidden flag. It must
  // come before the flag is cleared below, or later showings would go uncounted.
  if ((wheel->handleFlags & RFW::kFlexiHandleHidden) != 0 || wheelShows == 0) {
    ++wheelShows;
    Say("the paint mode shows its colour wheel");
  }
  wheel->handleFlags = static_cast<uint8_t>(wheel->handleFlags & ~RFW::kFlexiHandleHidden);
  // Flexi quads are placed in the interface space.
  cMatrix place = cMatrix::kIdentity;
  place.m[0][0] = width;
  place.m[1][1] = static_cast<float>(PaintStyle::kWheelSize);
  place.m[3][0] = 400.0f;
  place.m[3][1] = 225.0f;
  RFW::FlexiTexiRender::SetTransform(wheel, place);
}

class GameAcetateLinks final : public GameModeLinks<AcetateLinks> {
 public:
  void Laid(uint16_t key, float x, float y) override {
    Say("the player laid acetate %u at (%.0f, %.0f)", static_cast<unsigned>(key), x, y);
    ++laid;
  }
  void Thrown(uint16_t key, float vx, float vy) override {
    // A sheet let go with no speed on either axis is reported as dragged. Both cases raise the
    // same counter, which the summary prints as "dragged or thrown".
    Say("the player %s acetate %u (velocity %.1f, %.1f)", vx != 0 || vy != 0 ? "threw" : "dragged",
        static_cast<unsigned>(key), vx, vy);
    ++thrown;
  }
  void Refused() override {
    Say("the acetate budget is full: the sheet was refused");
    ++refused;
  }
  int laid = 0;
  int thrown = 0;
  int refused = 0;
};

class GameDecorateLinks final : public GameModeLinks<DecorateLinks> {
 public:
  void Sprayed(const float p[3]) override {
    if (!tags) NoteBrush();
    // The counter rises with each stamp, but while `tags` is false the line is printed for the
    // first one alone, so a long spray does not fill the output.
    if (sprayed++ == 0 || tags)
      Say("the player %s at (%.2f, %.2f, %.2f)", tags ? "stuck a sticky tag" : "sprayed a decorator", p[0], p[1],
          p[2]);
  }
  void Moved(const float p[3]) override {
    ++moved;
    Say("the player moved a sticky tag to (%.2f, %.2f, %.2f)", p[0], p[1], p[2]);
  }
  void Erased(int32_t count) override {
    erased += count;
    Say("the player erased %d decorator%s", count, count == 1 ? "" : "s");
  }
  uint32_t RequestEffect(const char* name) override {
    GameEffectLinks* effects = ObjectEffectLinks();
    // A handle of 0 stands for no effect, and the other effect methods ignore it, so a mode may
    // pass on a failed request unchecked. The name is remembered for the summary only when the
    // request succeeded.
    const uint32_t handle = effects != nullptr ? effects->Request(name) : 0;
    if (handle != 0) burstEffect = name;
    return handle;
  }
  // The brushes sprayed with, by their objects' names, in the order first used.
  void NoteBrush() {
    const datamodel::DataObject* o =
        PaintManager::FindDescriptor(PaintManager::DescriptorKind::kSpriteBrush, DecorateStyle::Get().chosen);
    const std::string name = o != nullptr && o->InstanceName.text != nullptr ? o->InstanceName.text : "?";
    // List and name are wrapped in commas so that whole names are compared. With "star2,leaf"
    // already noted, a search for ",star," finds nothing and "star" is added, where a plain search
    // would have matched inside "star2".
    if (("," + brushes + ",").find("," + name + ",") == std::string::npos) brushes += (brushes.empty() ? "" : ",") + name;
  }
  std::string brushes;
  std::string burstEffect;
  void StartEffect(uint32_t handle, const float p[3]) override {
    GameEffectLinks* effects = ObjectEffectLinks();
    if (effects == nullptr || handle == 0) return;
    cMatrix at = cMatrix::kIdentity;
    at.m[3][0] = p[0], at.m[3][1] = p[1], at.m[3][2] = p[2];
    const uint32_t stamp = static_cast<uint32_t>(TimeManager::GameClock());
    // The effect is placed before it is switched on, so that the burst does not begin at its
    // former place. Both writes carry the same clock value.
    effects->SetTransform(handle, at, stamp);
    effects->SetActive(handle, true, stamp, 1.0f);
    ++bursts;
  }
  void StopEffect(uint32_t handle) override {
    // Switching off keeps the handle, so the same effect can be started again elsewhere;
    // ReleaseEffect is what gives it up.
    if (GameEffectLinks* effects = ObjectEffectLinks(); effects != nullptr && handle != 0)
      effects->SetActive(handle, false, static_cast<uint32_t>(TimeManager::GameClock()), 0.0f);
  }
  void ReleaseEffect(uint32_t handle) override {
    if (GameEffectLinks* effects = ObjectEffectLinks(); effects != nullptr && handle != 0) effects->Release(handle);
  }
  bool tags = false;
  void Refused() override { ++refused; }
  int sprayed = 0;
  int refused = 0;
  int moved = 0;
  int erased = 0;
  int bursts = 0;
};

class GameStickyTagLinks final : public GameModeLinks<StickyTagLinks> {
 public:
  // Stacked must be reported before the Sprayed it belongs to: it sets stackedNow, and this method
  // uses the flag for its line and then clears it, so that the next tag is not called stacked too.
  void Sprayed(const float p[3]) override {
    ++stuck;
    Say("the player stuck a sticky tag at (%.2f, %.2f, %.2f)%s", p[0], p[1], p[2],
        stackedNow ? ", on another tag" : "");
    stackedNow = false;
  }
  void Moved(const float p[3]) override {
    ++moved;
    Say("the player moved a sticky tag to (%.2f, %.2f, %.2f)", p[0], p[1], p[2]);
  }
  void Refused() override { ++refused; }
  void Previewed(bool blocked) override {
    // Reports come for each update while a tag is in hand, so just the first is printed and the
    // rest are counted.
    if (previews++ == 0) Say("the sticky tag in hand follows the pointer over the level");
    blockedPreviews += blocked ? 1 : 0;
  }
  void Blocked() override {
    ++blocked;
    Say("the sticky tag may not go there: it would sink into the object or meet it");
  }
  void Stacked() override {
    ++stacked;
    stackedNow = true;
  }
  void Reset() { stuck = moved = refused = previews = blockedPreviews = blocked = stacked = contextMenus = 0; }
  int stuck = 0, moved = 0, refused = 0, previews = 0, blockedPreviews = 0, blocked = 0, stacked = 0;
  bool stackedNow = false;
};

// Fans blow the acetates whose sheet says so: their place on the stage and
// their drift.
class GameFanStampHost final : public FanStampHost {
 public:
  // Fills `keys` in step with the returned list: entry i of one describes the acetate of entry i
  // of the other. SetVelocities relies on this pairing, so it must be given the motions in the
  // order of the latest Stamps call.
  std::vector<StampMotion> Stamps() override {
    std::vector<StampMotion> stamps;
    // Emptied before the early return, so that keys of an earlier call cannot be matched with new
    // velocities.
    keys.clear();
    cPainterManager* painter = cPainterManager::sInstance;
    if (painter == nullptr) return stamps;
    for (int32_t i = 0; PaintManager::Acetate* a = painter->acetates.At(i); ++i) {
      // The sheet in the player's hand is left out, or a fan would pull at it while it is being
      // dragged.
      if (a->descriptor == nullptr || a->descriptor->BlownByFans == 0 || a->key == painter->heldAcetate) continue;
      // Acetate positions are relative to the centre of the painting plane: a centre of (10, 5)
      // and a position of (2, -1) give the stage place (12, 4).
      stamps.push_back({painter->planeCentre[0] + a->position[0], painter->planeCentre[1] + a->position[1],
                        a->drift[0], a->drift[1]});
      keys.push_back(a->key);
    }
    return stamps;
  }
  void SetVelocities(const std::vector<StampMotion>& stamps) override {
    cPainterManager* painter = cPainterManager::sInstance;
    if (painter == nullptr) return;
    for (size_t i = 0; i < stamps.size() && i < keys.size(); ++i) {
      // Acetates are found again by key and not by index, because one may have been removed since
      // the list was made; a missing one is passed over.
      if (PaintManager::Acetate* a = painter->acetates.Find(keys[i])) {
        // Counts a sheet that goes from rest to moving, so one sheet that stops and is blown again
        // counts twice.
        if ((a->drift[0] == 0 && a->drift[1] == 0) && (stamps[i].vx != 0 || stamps[i].vy != 0)) ++blown;
        a->drift[0] = stamps[i].vx;
        a->drift[1] = stamps[i].vy;
      }
    }
  }
  std::vector<uint16_t> keys;
  int blown = 0;
};

GameFanStampHost g_fanHost;
GamePaintLinks g_links;
GameDecorateLinks g_decorateLinks;
GameStickyTagLinks g_tagLinks;
GameTagSurfaces g_tagSurfaces;
// Here and in the two counters like it below, -1 means that no save was noted, and the summary
// then leaves out its line about the save. A 0 means a save that held none.
int g_tagsSaved = -1;
int g_tagsRestored = 0;
// Tags and stamps that went with deleted objects; tests of a prop that
// found it over a tag.
int g_tagsDeleted = 0;
int g_stampsDeleted = 0;
int g_propsOverTags = 0;
int g_stampsSaved = -1;
int g_stampsRestored = 0;
GameAcetateLinks g_acetateLinks;
int g_acetatesSaved = -1;
int g_acetatesRestored = 0;
// Stays set after removal, because the modes remain linked to the game; a later install must not
// link them a second time.
bool g_linked = false;
// Keeps the painter's stroke count from the moment of removal, so that the summary can print it
// after the painter has gone.
unsigned long long g_quads = 0;
// Painted texels (alpha below half) in the saved and the restored painting;
// -1 when there was none.
int g_savedTexels = -1;
int g_restoredTexels = -1;
constexpr int kTexels = cPainterManager::kBackdropSize * cPainterManager::kBackdropSize;

}  // namespace

FanStampHost* PaintFanStampHost() { return &g_fanHost; }

namespace {

float GameSeconds() { return static_cast<float>(TimeManager::GameClock()) / 3000.0f; }
bool ThemeAmbient(uint32_t* colour) { return LevelResources::Get().ActiveThemeAmbient(colour); }
bool LevelInPlay() { return !Game::Instance().IsEditMode(); }
// The theme's sky is its backdrop: the level draws it behind the painting.
bool ThemeBackdrop() {
  const datamodel::DobEnvironmentalTheme* theme = LevelResources::Get().ActiveTheme();
  return theme != nullptr && theme->MaterialHandle != 0;
}

// Objects whose physics has a fan's power push the stamps along the first
// axis of their transform (turned round when mirrored).
int32_t StampPushers(PaintManager::StampPusher* out, int32_t room) {
  int32_t n = 0;
  gob::GameObjectManager& objects = gob::GameObjectManager::Get();
  // The caller's array bounds the walk: once `room` entries are filled, further fans are left out.
  for (gob::GameObject* o = objects.FirstObject(); o != nullptr && n < room; o = objects.NextObject(o)) {
    if (o->part == nullptr || o->part->Physics.FanPower == 0.0f) continue;
    const cMatrix& m = o->matrix;
    // The mirrored flag is read from the root object, not from the part that carries the fan. For
    // a mirrored object an axis of (1, 0) becomes (-1, 0), so the push turns round with the
    // picture.
    const float flip = (o->GetRoot()->flags & gob::kFlagMirrored) != 0 ? -1.0f : 1.0f;
    out[n++] = PaintManager::StampPusher{m.m[3][0], m.m[3][1], m.m[0][0] * flip, m.m[0][1] * flip,
                                         o->part->Physics.FanPower};
  }
  return n;
}

// Whether tags or stamps are stuck on a game object (it then counts as
// attached to).
bool TagsOn(const void* object) {
  const PaintManager::StickyTagTable* table = PaintManager::StickyTagTable::sInstance;
  // A missing table or a null object counts as no tags, so the query can be asked before the table
  // exists.
  return table != nullptr && object != nullptr &&
         PaintManager::FindStickyTagOf(*table, static_cast<const gob::GameObject*>(object)->GetId());
}

bool StampsOn(const void* object) {
  const cPainterManager* painter = cPainterManager::sInstance;
  return painter != nullptr && object != nullptr &&
         painter->stamps.HasStampsOf(static_cast<const gob::GameObject*>(object)->GetId());
}

}  // namespace

// The modes receive the painter and the tag table as they are at this moment, so both should exist
// before the call. Calling it again is allowed: links and callbacks are set afresh and the
// counters start over, while the modes are linked to the game just once.
void InstallPaintLink() {
  PaintManager::SetOwnerQueries(&TagsOn, &StampsOn);
  PaintStyle& mode = PaintStyle::Get();
  mode.SetLinks(&g_links);
  mode.SetPainter(cPainterManager::sInstance);
  AcetateStyle& acetates = AcetateStyle::Get();
  acetates.SetLinks(&g_acetateLinks);
  acetates.SetPainter(cPainterManager::sInstance);
  DecorateStyle& decorate = DecorateStyle::Get();
  decorate.SetLinks(&g_decorateLinks);
  decorate.SetPainter(cPainterManager::sInstance);
  StickyTagStyle& tags = StickyTagStyle::Get();
  tags.SetLinks(&g_tagLinks);
  tags.SetTable(PaintManager::StickyTagTable::sInstance);
  PaintManager::SetStickyTagSurfaces(&g_tagSurfaces);
  g_tagLinks.Reset();
  g_tagsSaved = -1;
  g_tagsRestored = 0;
  g_tagsDeleted = g_stampsDeleted = g_propsOverTags = 0;
  // The painter asks the game for its clock, camera, fans and theme through these function
  // pointers. Each one set here is cleared again in RemovePaintLink, so a new one needs a line in
  // both places.
  if (cPainterManager* painter = cPainterManager::sInstance) {
    painter->worldToInterface = &WorldToInterface;
    painter->clock = &GameSeconds;
    painter->displayAspect = &DisplayAspect;
    painter->inPlay = &LevelInPlay;
    painter->stampPushers = &StampPushers;
    painter->ambientLight = &ThemeAmbient;
    painter->themeBackdrop = &ThemeBackdrop;
  }
  if (!g_linked) {
    Game::Instance().LinkMode(&mode);
    Game::Instance().LinkMode(&acetates);
    Game::Instance().LinkMode(&decorate);
    Game::Instance().LinkMode(&tags);
  }
  g_decorateLinks.sprayed = g_decorateLinks.refused = g_decorateLinks.erased = g_decorateLinks.bursts = 0;
  g_decorateLinks.brushes.clear();
  g_stampsSaved = -1;
  g_stampsRestored = 0;
  g_linked = true;
  g_acetateLinks.laid = g_acetateLinks.refused = g_acetateLinks.thrown = g_acetateLinks.contextMenus = 0;
  g_acetatesSaved = -1;
  g_acetatesRestored = 0;
  g_fanHost.blown = 0;
  g_links.strokes = 0;
  g_links.tools.clear();
  g_links.wheelShows = 0;
  g_quads = 0;
  g_savedTexels = g_restoredTexels = -1;
}

void SetPaintFades(float value) {
  if (cPainterManager* painter = cPainterManager::sInstance) {
    painter->acetateFade = value;
    painter->decorationFade = value;
  }
}

void NotePaintingSaved(const uint8_t* bgra) {
  g_savedTexels = 0;
  // Alpha is the fourth byte of each texel, and the comparison adds 1 or 0: an alpha of 127 counts
  // as painted, 128 does not. The buffer must hold 4 * kTexels bytes.
  for (int i = 0; i < kTexels; ++i) g_savedTexels += bgra[4 * i + 3] < 128;
}

void NoteTagsSaved(int count) {
  g_tagsSaved = count;
  // A new save starts the restored count again, so the two numbers in the summary belong to the
  // same save.
  g_tagsRestored = 0;
}

void NoteTagRestored() { ++g_tagsRestored; }

void RemovePaintOfOwner(uint32_t id) {
  // Identifier 0 belongs to no object, so nothing is removed for it.
  if (id == 0) return;
  if (PaintManager::StickyTagTable* table = PaintManager::StickyTagTable::sInstance) {
    // The number removed is found by counting the table before and after: 7 and then 5 adds 2. The
    // stamps need no such step, as their RemoveOf returns the number itself.
    const int32_t before = PaintManager::CountStickyTags(*table);
    PaintManager::RemoveStickyTagsOf(*table, id);
    g_tagsDeleted += before - PaintManager::CountStickyTags(*table);
  }
  if (cPainterManager* painter = cPainterManager::sInstance) g_stampsDeleted += painter->stamps.RemoveOf(id);
}

void ClearLevelPaint() {
  if (PaintManager::StickyTagTable* table = PaintManager::StickyTagTable::sInstance)
    PaintManager::ClearStickyTags(*table);
  if (cPainterManager* painter = cPainterManager::sInstance) {
    painter->stamps.Clear();
    painter->acetates.Clear();
    // The held and highlighted keys would otherwise still name sheets that have just been cleared.
    painter->heldAcetate = 0;
    painter->highlightedAcetate = 0;
  }
}

bool ResetLevelPainting() {
  cPainterManager* painter = cPainterManager::sInstance;
  if (painter == nullptr) return false;
  // Sets a request for the painter to act on, so true means that the clearing was asked for, not
  // that it has happened. Tags, stamps and acetates are left alone; ClearLevelPaint handles those.
  painter->clearRequested = 1;
  LevelStorage::Get().MarkBackdropChanged();
  return true;
}

bool ObjectMeetsStickyTag(gob::GameObject* object, const cMatrix& candidate) {
  const PaintManager::StickyTagTable* table = PaintManager::StickyTagTable::sInstance;
  // A negative head marks an empty tag list, which saves the overlap test. `candidate` is the
  // transform the prop would take, so the answer is about the intended place and not the present
  // one.
  if (table == nullptr || table->head < 0 || !PaintManager::TestStickyTagOverlap(*table, object, candidate))
    return false;
  ++g_propsOverTags;
  return true;
}

void NoteStampsSaved(int count) {
  g_stampsSaved = count;
  g_stampsRestored = 0;
}

void NoteStampRestored() { ++g_stampsRestored; }

void NoteAcetatesSaved(int count) {
  g_acetatesSaved = count;
  g_acetatesRestored = 0;
}

void NoteAcetateRestored() { ++g_acetatesRestored; }

// The value -2 is kept apart from -1: -1 means that no save was noted and prints nothing, while -2
// makes the summary say that the painting was not saved.
void NotePaintingNotCopied() { g_savedTexels = -2; }

void NotePaintingRestored(const uint32_t* words) {
  g_restoredTexels = 0;
  // Here a texel is one 32-bit word with alpha in its top byte, so 0x7F000000 counts as painted
  // and 0x80000000 does not. This is the same limit as in NotePaintingSaved, so the two numbers
  // can be compared.
  for (int i = 0; i < kTexels; ++i) g_restoredTexels += (words[i] >> 24) < 128;
}

void RemovePaintLink() {
  PaintStyle& mode = PaintStyle::Get();
  // A mode that is still current is taken out of the game before its links are cleared, so that
  // the game is not left running a mode without links. The three other modes get the same
  // treatment below.
  if (Game::Instance().CurrentMode() == &mode) Game::Instance().SetCurrentMode(nullptr);
  mode.SetLinks(nullptr);
  mode.SetPainter(nullptr);
  AcetateStyle& acetates = AcetateStyle::Get();
  DecorateStyle& decorate = DecorateStyle::Get();
  StickyTagStyle& tags = StickyTagStyle::Get();
  if (Game::Instance().CurrentMode() == &acetates || Game::Instance().CurrentMode() == &decorate ||
      Game::Instance().CurrentMode() == &tags)
    Game::Instance().SetCurrentMode(nullptr);
  tags.SetLinks(nullptr);
  tags.SetTable(nullptr);
  PaintManager::SetStickyTagSurfaces(nullptr);
  PaintManager::SetOwnerQueries(nullptr, nullptr);
  decorate.SetLinks(nullptr);
  decorate.SetPainter(nullptr);
  if (cPainterManager* painter = cPainterManager::sInstance) {
    painter->worldToInterface = nullptr;
    painter->clock = nullptr;
    painter->displayAspect = nullptr;
    painter->inPlay = nullptr;
    painter->stampPushers = nullptr;
    painter->ambientLight = nullptr;
    painter->themeBackdrop = nullptr;
  }
  acetates.SetLinks(nullptr);
  acetates.SetPainter(nullptr);
  // Copied while the painter still exists; PrintPaintSummary falls back on this value afterwards.
  if (cPainterManager::sInstance != nullptr) g_quads = cPainterManager::sInstance->strokeQuads;
}

void PrintPaintSummary() {
  // Each group of lines is printed only when its counters show that something happened, so a run
  // without decorators says nothing of them. Refusals count too, since a full budget may be the
  // reason that nothing was placed.
  if (g_decorateLinks.sprayed > 0 || g_decorateLinks.refused > 0) {
    Plim::PrintChannel(Plim::kPrintChStd,
                       "zanvil: summary: decorators: %d stamps sprayed with %s (%d spray bursts of %s), %d erased, "
                       "%d presses refused by the full budget\n",
                       g_decorateLinks.sprayed, g_decorateLinks.brushes.empty() ? "none" : g_decorateLinks.brushes.c_str(),
                       g_decorateLinks.bursts,
                       g_decorateLinks.burstEffect.empty() ? "no effect" : g_decorateLinks.burstEffect.c_str(),
                       g_decorateLinks.erased, g_decorateLinks.refused);
    if (g_stampsSaved >= 0)
      Plim::PrintChannel(Plim::kPrintChStd,
                         "zanvil: summary: decorators: the save holds %d stamps, the restart from that save brought "
                         "back %d\n",
                         g_stampsSaved, g_stampsRestored);
  }
  if (g_tagLinks.stuck > 0 || g_tagLinks.refused > 0) {
    Plim::PrintChannel(Plim::kPrintChStd,
                       "zanvil: summary: sticky tags: %d stuck (%d of them on another tag), %d moved, %d context menus "
                       "asked for, %d refused by the full budget\n",
                       g_tagLinks.stuck, g_tagLinks.stacked, g_tagLinks.moved, g_tagLinks.contextMenus,
                       g_tagLinks.refused);
    Plim::PrintChannel(Plim::kPrintChStd,
                       "zanvil: summary: sticky tags: the tag in hand followed the pointer for %d updates, %d of them "
                       "where it may not go (%d presses refused there)\n",
                       g_tagLinks.previews, g_tagLinks.blockedPreviews, g_tagLinks.blocked);
    if (g_tagsSaved >= 0)
      Plim::PrintChannel(Plim::kPrintChStd,
                         "zanvil: summary: sticky tags: the save holds %d, the restart from that save brought back %d\n",
                         g_tagsSaved, g_tagsRestored);
  }
  // Stands outside the sticky tag group because the deleted tags may have come from a loaded
  // level, with none stuck by the player in this run.
  if (g_tagsDeleted > 0 || g_stampsDeleted > 0)
    Plim::PrintChannel(Plim::kPrintChStd,
                       "zanvil: summary: sticky tags: deleted objects took %d tag%s and %d decorator stamp%s with "
                       "them\n",
                       g_tagsDeleted, g_tagsDeleted == 1 ? "" : "s", g_stampsDeleted, g_stampsDeleted == 1 ? "" : "s");
  if (g_propsOverTags > 0)
    Plim::PrintChannel(Plim::kPrintChStd,
                       "zanvil: summary: sticky tags: a prop was %d time%s refused a place where it would cover a "
                       "tag\n",
                       g_propsOverTags, g_propsOverTags == 1 ? "" : "s");
  if (g_acetateLinks.laid > 0 || g_acetateLinks.refused > 0) {
    Plim::PrintChannel(Plim::kPrintChStd,
                       "zanvil: summary: acetates: %d laid, %d dragged or thrown, %d context menus asked for, %d "
                       "refused by the full budget\n",
                       g_acetateLinks.laid, g_acetateLinks.thrown, g_acetateLinks.contextMenus, g_acetateLinks.refused);
    // These numbers are read from the painter itself, so the line is left out when the painter has
    // already gone.
    if (const cPainterManager* p = cPainterManager::sInstance; p != nullptr && p->acetates.variables > 0)
      Plim::PrintChannel(Plim::kPrintChStd,
                         "zanvil: summary: acetates: %d position variables published (AcePos...), %d placed sounds "
                         "and %d loops started\n",
                         p->acetates.variables, p->acetates.placedSounds, p->acetates.loopsStarted);
    if (g_fanHost.blown > 0)
      Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: acetates: fans set %d drifting in play\n",
                         g_fanHost.blown);
    if (g_acetatesSaved >= 0)
      Plim::PrintChannel(Plim::kPrintChStd,
                         "zanvil: summary: acetates: the save holds %d, the restart from that save brought back %d\n",
                         g_acetatesSaved, g_acetatesRestored);
  }
  const cPainterManager* painter = cPainterManager::sInstance;
  // Takes the larger of the live count and the kept one. Before removal that is the painter's own,
  // say 120 against 0; once the painter has gone, it is the 120 kept by RemovePaintLink.
  const unsigned long long quads = painter != nullptr && painter->strokeQuads > g_quads ? painter->strokeQuads : g_quads;
  if (g_links.wheelShows > 0)
    Plim::PrintChannel(Plim::kPrintChStd,
                       "zanvil: summary: painting: the colour wheel was shown %d time%s, the paint colour is %08X\n",
                       g_links.wheelShows, g_links.wheelShows == 1 ? "" : "s", PaintStyle::Get().colour);
  // With no stroke and no dab the lines about the saved painting are skipped too, even if a save
  // was noted.
  if (g_links.strokes == 0 && quads == 0) return;
  Plim::PrintChannel(Plim::kPrintChStd,
                     "zanvil: summary: painting: %d stroke%s (last with %s), %llu dabs queued into the backdrop\n",
                     g_links.strokes, g_links.strokes == 1 ? "" : "s", g_links.tools.c_str(),
                     quads);
  if (g_savedTexels == -2) {
    Plim::PrintChannel(Plim::kPrintChStd,
                       "zanvil: summary: painting: NOT saved: the device gave no copy of the painting\n");
  } else if (g_savedTexels >= 0) {
    // A restored count of -1 means that no painting was brought back, and it is printed as 0.
    Plim::PrintChannel(Plim::kPrintChStd,
                       "zanvil: summary: painting: %d texels painted when the level was saved, %d in the painting "
                       "the restart from that save brought back\n",
                       g_savedTexels, g_restoredTexels < 0 ? 0 : g_restoredTexels);
  }
}
