/*
 * Turns one update's action set and pointer position into painting, erasing, resizing or colour
 * picking, and hands the results to the painter and to the links. At most one of the four tool
 * pointers is meant to be set, and modeFlags decides which branch of Update runs. Enter and Leave
 * bracket those updates: Leave undoes the fading, hub view and effect suppression that Enter set
 * up and gives back the tool textures. The coverflow list and the choice by index both go through
 * WalkList, so an index means the same entry in each.
 */
#include "gameplay/paint/paint_style.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "datamodel/core/data_types.h"
#include "datamodel/schema_content/content_records.h"
#include "framework/math/geometry.h"
#include "framework/memory/memory_map.h"
#include "paint/manager/paint_descriptors.h"
#include "paint/manager/painter_manager.h"

namespace {

using PaintManager::DescriptorKind;

constexpr int32_t kAudioEnter = 6;
constexpr int32_t kAudioChoose = 7;
constexpr int32_t kAudioBrushStart = 17;
constexpr int32_t kAudioPainted = 47;
constexpr uint32_t kBorderColour = 0xFFC98B00u;

// Null when no data object has this index, which is how Update copes with an empty brush or eraser
// table.
template <class T>
T* Record(DescriptorKind kind, int32_t index) {
  datamodel::DataObject* o = PaintManager::GetDescriptor(kind, index);
  return o != nullptr ? reinterpret_cast<T*>(o->mpData) : nullptr;
}

// Probes indices from 0 until the first null, so the descriptors must be numbered without gaps.
// Each call walks the whole table again, which is why the loops below read it once into n.
int32_t CountOf(DescriptorKind kind) {
  int32_t n = 0;
  while (PaintManager::GetDescriptor(kind, n) != nullptr) ++n;
  return n;
}

// The loose texture files of a tool, requested into (or released from) the
// brushes' partition: a brush's and an eraser's texture, a tube's and a
// backdrop pattern's texture and mask.
void ToolTextures(DescriptorKind kind, const void* record, bool request) {
  // A null record does nothing, so callers can pass each tool pointer without checking which one
  // is set.
  if (record == nullptr) return;
  // Kinds with a single texture leave the second name empty, and empty names are skipped below.
  const char* names[2] = {"", ""};
  switch (kind) {
    case DescriptorKind::kPaintBrush: {
      const auto* d = static_cast<const datamodel::PaintBrushDescriptor*>(record);
      names[0] = PaintManager::DescriptorText(kind, d, d->TextureName);
      break;
    }
    case DescriptorKind::kPaintTube: {
      const auto* d = static_cast<const datamodel::PaintTubeDescriptor*>(record);
      names[0] = PaintManager::DescriptorText(kind, d, d->TextureName);
      names[1] = PaintManager::DescriptorText(kind, d, d->MaskName);
      break;
    }
    case DescriptorKind::kPaintBackdrop: {
      const auto* d = static_cast<const datamodel::PaintBackdropDescriptor*>(record);
      names[0] = PaintManager::DescriptorText(kind, d, d->TextureName);
      names[1] = PaintManager::DescriptorText(kind, d, d->MaskName);
      break;
    }
    case DescriptorKind::kErasor: {
      const auto* d = static_cast<const datamodel::ErasorDescriptor*>(record);
      names[0] = PaintManager::DescriptorText(kind, d, d->TextureName);
      break;
    }
    default:
      break;
  }
  PaintManager::PaintResources& resources = PaintManager::GetPaintResources();
  for (const char* name : names) {
    if (name[0] == '\0') continue;
    if (request) {
      resources.RequestResource(name, "TGA", PaintStyle::kTexturePartition);
    } else {
      resources.ReleaseResource(name, "TGA", PaintStyle::kTexturePartition);
    }
  }
}

// Goes from the record back to its data object to find the instance name. A null record, a record
// without an object and an object without a name all give "", never null, so the result can go
// straight into a %s.
const char* NameOf(DescriptorKind kind, const void* record) {
  datamodel::DataObject* o = record != nullptr ? PaintManager::FindDescriptor(kind, record) : nullptr;
  return o != nullptr && o->InstanceName.text != nullptr ? o->InstanceName.text : "";
}

// The coverflow's order: erasers, then tubes, brushes and backdrops by the
// kind bits, skipping locked ones. `visit` answers true to stop.
template <class Visit>
void WalkList(uint8_t kinds, bool erasersByBit, PaintLinks& links, Visit visit) {
  // Counts the entries shown, not the descriptor indices. With 2 erasers, tube 0 locked and tube 1
  // unlocked, tube 1 is visited with i = 1 and shown = 2.
  int32_t shown = 0;
  // When erasersByBit is false the erasers are listed whatever their bit says. The two orders
  // agree while kListErasers is set in kinds, as OnGameStart sets it.
  if (!erasersByBit || (kinds & PaintStyle::kListErasers) != 0) {
    for (int32_t i = 0, n = CountOf(DescriptorKind::kErasor); i < n; ++i)
      if (visit(DescriptorKind::kErasor, i, shown++)) return;
  }
  struct Group {
    uint8_t bit;
    DescriptorKind kind;
  };
  // The row order is part of what a tool index means: moving a row changes which tool chosenIndex
  // stands for.
  const Group groups[] = {{PaintStyle::kListTubes, DescriptorKind::kPaintTube},
                          {PaintStyle::kListBrushes, DescriptorKind::kPaintBrush},
                          {PaintStyle::kListBackdrops, DescriptorKind::kPaintBackdrop}};
  for (const Group& g : groups) {
    if ((kinds & g.bit) == 0) continue;
    for (int32_t i = 0, n = CountOf(g.kind); i < n; ++i) {
      int32_t threshold = 0;
      if (g.kind == DescriptorKind::kPaintTube)
        threshold = Record<datamodel::PaintTubeDescriptor>(g.kind, i)->UnlockThreshold;
      if (g.kind == DescriptorKind::kPaintBrush)
        threshold = Record<datamodel::PaintBrushDescriptor>(g.kind, i)->UnlockThreshold;
      if (g.kind == DescriptorKind::kPaintBackdrop)
        threshold = Record<datamodel::PaintBackdropDescriptor>(g.kind, i)->UnlockThreshold;
      // A locked entry is passed over before shown is advanced, so it leaves no hole in the index.
      if (!links.IsUnlocked(threshold)) continue;
      if (visit(g.kind, i, shown++)) return;
    }
  }
}

}  // namespace

PaintStyle& PaintStyle::Get() {
  static PaintStyle mode;
  return mode;
}

void PaintStyle::OnGameStart() {
  chosenIndex = -1;
  colour = 0xFFFFFFFFu;
  size = 1.0f;
  brightness = 1.0f;
  wheelWidth = 256.0f;
  brush = nullptr;
  tube = nullptr;
  backdrop = nullptr;
  eraser = nullptr;
  eraseButtonEraser = nullptr;
  kinds = kListBrushes | kListTubes | kListBackdrops | kListErasers;
  modeFlags = kWheelDirty;
  lastX = lastY = 0;
  paintedUpdates = 0;
  // An id of 0 means nothing is registered. The check keeps a second start without a stop from
  // registering the object twice.
  if (audioObject == 0) audioObject = mLinks->RegisterAudioObject(this, "PaintMode", "ZanvilGamePaintMode");
  texturePartition = MemoryMap::FindPartitionOrReport(kTexturePartition);
}

void PaintStyle::OnGameStop() {
  if (audioObject != 0) mLinks->UnregisterAudioObject(audioObject);
  // Clearing the id lets the next OnGameStart register again and makes a repeated stop do nothing.
  audioObject = 0;
}

int32_t PaintStyle::ChosenTextureSize() const {
  if (brush != nullptr) return std::max(brush->TextureWidth, brush->TextureHeight);
  if (tube != nullptr) return std::max(tube->TextureWidth, tube->TextureHeight);
  if (backdrop != nullptr) return std::max(backdrop->TextureWidth, backdrop->TextureHeight);
  if (eraser != nullptr) return std::max(eraser->TextureWidth, eraser->TextureHeight);
  return 0;
}

// Works for whichever tool is set, because the calls for the null pointers return at once. It
// reads the pointers, so it must run before they are cleared and after a new one is set.
void PaintStyle::ToolTexturesOf(bool request) {
  ToolTextures(DescriptorKind::kPaintBrush, brush, request);
  ToolTextures(DescriptorKind::kPaintTube, tube, request);
  ToolTextures(DescriptorKind::kPaintBackdrop, backdrop, request);
  ToolTextures(DescriptorKind::kErasor, eraser, request);
}

void PaintStyle::Enter() {
  mLinks->PlayAudioEvent(kAudioEnter);
  const int32_t now = static_cast<int32_t>(mLinks->Now() * 3000.0f);
  Game::Instance().SetObjectsFaded(true, now);
  Game::Instance().PushHubView(Game::kHubViewPainting, now);
  EffectSuppression::Get().Raise(EffectSuppression::kPainting);
  mLinks->StopEffectSlots();
  mLinks->PaintingMode(true);
  // A button held while the mode comes in is not a stroke: the mode waits
  // for it to be let go.
  modeFlags = static_cast<uint8_t>((modeFlags & kWheelDirty) | kWaitRelease);
  // Forgetting the last text makes the next Update see a difference and send the tool's text
  // again, even if the tool is the same as before.
  mShownText.clear();
  if (mPainter != nullptr) mPainter->DeselectTool();
}

void PaintStyle::Leave() {
  mWheelShown = false;
  if (mPainter != nullptr) mPainter->cursorVisible = 0;
  mLinks->ShowWheel(false, nullptr, false, wheelWidth);
  // Must come before ClearTool: the stroke report takes its text from ToolText, which reads the
  // chosen tool's pointer.
  EndStroke();
  modeFlags = static_cast<uint8_t>(modeFlags & ~(kPicking | kErasing));
  const int32_t now = static_cast<int32_t>(mLinks->Now() * 3000.0f);
  Game::Instance().SetObjectsFaded(false, now);
  Game::Instance().PushHubView(Game::kHubViewRest, now);
  // Lower answers true while another source still suppresses the effects, and only then are the
  // slots stopped again.
  if (EffectSuppression::Get().Lower(EffectSuppression::kPainting)) mLinks->StopEffectSlots();
  mLinks->PaintingMode(false);
  ClearTool();
  // The erase buttons' eraser is taken again (and its texture asked for)
  // on its next use, so each request has one release.
  ToolTextures(DescriptorKind::kErasor, eraseButtonEraser, false);
  eraseButtonEraser = nullptr;
  if (mPainter != nullptr) mPainter->DeselectTool();
}

// The release comes first because it finds the texture names through the pointers that are cleared
// after it.
void PaintStyle::ClearTool() {
  ToolTexturesOf(false);
  brush = nullptr;
  tube = nullptr;
  backdrop = nullptr;
  eraser = nullptr;
  chosenIndex = -1;
}

// The old tool is dropped before the search, so an index past the end leaves no tool and
// chosenIndex at -1. With 2 erasers and all tubes unlocked, index 3 passes erasers 0 and 1 and
// tube 0 (shown 0 to 2) and picks tube 1.
bool PaintStyle::ChooseTool(int32_t index) {
  ClearTool();
  bool found = false;
  WalkList(kinds, true, *mLinks, [&](DescriptorKind kind, int32_t i, int32_t shown) {
    if (shown != index) return false;
    switch (kind) {
      case DescriptorKind::kErasor:
        eraser = Record<datamodel::ErasorDescriptor>(kind, i);
        break;
      case DescriptorKind::kPaintTube:
        tube = Record<datamodel::PaintTubeDescriptor>(kind, i);
        break;
      case DescriptorKind::kPaintBrush:
        brush = Record<datamodel::PaintBrushDescriptor>(kind, i);
        break;
      default:
        backdrop = Record<datamodel::PaintBackdropDescriptor>(kind, i);
        break;
    }
    found = true;
    return true;
  });
  if (found) chosenIndex = index;
  // Requests nothing when the search failed, since all four pointers are null then. The size reset
  // and the sound follow in either case.
  ToolTexturesOf(true);
  size = 1.0f;
  mLinks->PlayAudioEvent(kAudioChoose);
  return found;
}

void PaintStyle::SelectByIndex(int32_t index) {
  ChooseTool(index);
  mLinks->ShowCoverflow(false);
}

void PaintStyle::FillThumbnails() {
  // Lives on the stack and owns copies of the names, so the pointers Name returns hold only until
  // FillThumbnails ends.
  struct Source : ThumbnailSource {
    std::vector<std::string> names;
    int32_t Count() override { return static_cast<int32_t>(names.size()); }
    const char* Name(int32_t i) override { return names[static_cast<size_t>(i)].c_str(); }
    // WalkList has already left out the locked entries, so all that reach this list are unlocked.
    bool IsUnlocked(int32_t) override { return true; }
  } source;
  WalkList(kinds, false, *mLinks, [&](DescriptorKind kind, int32_t i, int32_t) {
    datamodel::DataObject* o = PaintManager::GetDescriptor(kind, i);
    source.names.emplace_back(o != nullptr && o->InstanceName.text != nullptr ? o->InstanceName.text : "");
    return false;
  });
  Game::Instance().FillThumbnails(*this, source);
  // Choosing the current entry again has the full effect of ChooseTool: its textures are released
  // and requested, size returns to 1 and the choose sound plays. Without a chosen index the first
  // entry is taken.
  ChooseTool(chosenIndex >= 0 ? chosenIndex : 0);
}

bool PaintStyle::ColourAt(int32_t x, int32_t y, float value, uint32_t* out) {
  const float dx = static_cast<float>(x - 128), dy = static_cast<float>(y - 128);
  const float d2 = dx * dx + dy * dy;
  // With dx before dy, hue 0 points straight down and grows towards the right: right is 0.25, up
  // 0.5 and left 0.75. atan2 gives -0.25 for left, which the next line wraps to 0.75.
  float hue = std::atan2(dx, dy) / (2.0f * 3.14159265f);
  if (hue < 0) hue += 1.0f;
  // The limits are squared radii: 32 for the centre disc, 40 and 118 for the ring's edges, 126 for
  // the outer rim. The out value is written in every case, so a caller that gets false must not go
  // on using what it had stored there.
  if (d2 < 1024.0f) {
    *out = dy < 0 ? 0xFFFFFFFFu : 0xFF000000u;
    return true;
  }
  if (d2 < 1600.0f || (d2 > 13924.0f && d2 <= 15876.0f)) {
    *out = kBorderColour;
    return false;
  }
  if (d2 <= 13924.0f) {
    uint32_t c = 0xFF000000u;
    // The third argument runs from 0 at radius 40 to 1 at radius 118; radius 72 gives 32 / 78,
    // about 0.41.
    HSVToRGB(c, hue, (std::sqrt(d2) - 40.0f) / 78.0f, value);
    *out = c;
    return true;
  }
  *out = 0;
  return false;
}

void PaintStyle::PaintWheel(float x, float y) {
  const size_t count = static_cast<size_t>(kWheelSize) * kWheelSize;
  if (wheelTexels.size() != count) {
    wheelTexels.assign(count, 0);
    // New texels are all zero, so the wheel has to be drawn even if nothing else marked it.
    modeFlags |= kWheelDirty;
  }
  auto at = [this](int32_t tx, int32_t ty) -> uint32_t& {
    return wheelTexels[static_cast<size_t>(ty) * kWheelSize + static_cast<size_t>(tx)];
  };
  if ((modeFlags & kWheelDirty) != 0) {
    // The ring in 2 x 2 blocks (each the colour of its first texel), its
    // rims and the centre texel by texel.
    auto inRing = [](int32_t tx, int32_t ty) {
      const int32_t dx = tx - 128, dy = ty - 128, d2 = dx * dx + dy * dy;
      // Narrower than the ring's real 40 to 118, because a block's far texel lies up to 1.41 from
      // its first one. The margin keeps whole blocks inside the ring, so the rims stay sharp.
      return d2 >= 44 * 44 && d2 <= 114 * 114;
    };
    for (int32_t ty = 0; ty < kWheelSize; ++ty) {
      for (int32_t tx = 0; tx < kWheelSize; ++tx) {
        const int32_t bx = tx & ~1, by = ty & ~1;
        uint32_t c = 0;
        if (inRing(bx, by)) {
          ColourAt(bx, by, brightness, &c);
        } else if ((tx - 128) * (tx - 128) + (ty - 128) * (ty - 128) <= 126 * 126) {
          ColourAt(tx, ty, brightness, &c);
        }
        // A rebuild also zeroes the corner with the swatch, which the loop below draws again in
        // the same call.
        at(tx, ty) = c;
      }
    }
    modeFlags = static_cast<uint8_t>(modeFlags & ~kWheelDirty);
    mWheelChanged = true;
  }
  // The swatch: the colour under the pointer, or the paint colour off the
  // wheel, as a disc whose outer half fades out.
  const int32_t px = static_cast<int32_t>(0.5f + (x - (400.0f - wheelWidth / 2)) / wheelWidth * 256.0f);
  const int32_t py = static_cast<int32_t>(0.5f + y - 97.0f);
  uint32_t under = colour;
  // ColourAt overwrites under even when it answers false, so the paint colour is put back here.
  if (!ColourAt(px, py, brightness, &under)) under = colour;
  // The swatch cannot touch the wheel: its nearest texel, (19, 19), is about 154 from the centre,
  // beyond the rim at 126.
  for (int32_t ty = 0; ty < 20; ++ty) {
    for (int32_t tx = 0; tx < 20; ++tx) {
      const float r = std::sqrt(static_cast<float>((tx - 10) * (tx - 10) + (ty - 10) * (ty - 10)));
      // At r = 8 alpha is (10 - 8) / 5 = 0.4, stored as 102 in the top byte.
      const float alpha = r >= 10.0f ? 0.0f : r <= 5.0f ? 1.0f : (10.0f - r) / 5.0f;
      const uint32_t c = (under & 0x00FFFFFFu) | static_cast<uint32_t>(alpha * 255.0f) << 24;
      // Writing only real differences keeps mWheelChanged false while the pointer rests on one
      // colour.
      if (at(tx, ty) != c) {
        at(tx, ty) = c;
        mWheelChanged = true;
      }
    }
  }
}

// The returned pointer belongs to mToolText and holds until the next call. Text beyond 127
// characters is cut off.
const char* PaintStyle::ToolText() {
  char text[128] = "";
  if (brush != nullptr) {
    std::snprintf(text, sizeof(text), brush->Sticker != 0 ? "Sticker: %s" : "Brush: %s",
                  NameOf(DescriptorKind::kPaintBrush, brush));
  } else if (tube != nullptr) {
    std::snprintf(text, sizeof(text), "Tube: %s", NameOf(DescriptorKind::kPaintTube, tube));
  } else if (backdrop != nullptr) {
    std::snprintf(text, sizeof(text), "Backdrop: %s", NameOf(DescriptorKind::kPaintBackdrop, backdrop));
  } else if (eraser != nullptr) {
    const char* shown = PaintManager::DescriptorText(DescriptorKind::kErasor, eraser, eraser->ToolTipName);
    std::snprintf(text, sizeof(text), "Erasor: %s", shown[0] != '\0' ? shown : NameOf(DescriptorKind::kErasor, eraser));
  }
  mToolText = text;
  return mToolText.c_str();
}

// May be called with no stroke running: then nothing is reported, but the count is still reset and
// the tool deselected. The report must read paintedUpdates before it is zeroed.
void PaintStyle::EndStroke() {
  if ((modeFlags & kStroke) != 0) {
    modeFlags = static_cast<uint8_t>(modeFlags & ~kStroke);
    mLinks->StrokeEnded(ToolText(), paintedUpdates);
  }
  paintedUpdates = 0;
  if (mPainter != nullptr) mPainter->DeselectTool();
}

void PaintStyle::Stroke(float x, float y) {
  if (mPainter == nullptr) return;
  mPainter->sizeScale = size;
  mPainter->SetPaintColour(colour);
  bool painted = false;
  // A sticker matches no branch here, so holding the button adds nothing to the single stamp
  // Update makes on the press.
  if (brush != nullptr && brush->Sticker == 0) {
    painted = mPainter->BrushStroke(brush, x, y) != 0;
    if (painted) mLinks->PlayAudioEvent(kAudioPainted);
  } else if (tube != nullptr) {
    painted = mPainter->TubeStroke(x, tube, y) != 0;
    if (painted) mLinks->PlayAudioEvent(kAudioPainted);
  } else if (backdrop != nullptr) {
    mPainter->BackdropStroke(backdrop, x, y);
    mLinks->PlayAudioEvent(kAudioPainted);
    painted = true;
  } else if (eraser != nullptr) {
    mPainter->EraseStroke(eraser, x, y);
    painted = true;
  }
  // Brush and tube updates count only when the painter returns nonzero, while backdrop and eraser
  // updates always count.
  if (painted) {
    ++paintedUpdates;
    mLinks->SetLevelChanged();
  }
}

void PaintStyle::Pick(GameActionSet& actions, float x, float y) {
  // The interface space is stretched to the screen: this width keeps the
  // wheel round (256 at 16:9, 341.33 at 4:3).
  const float aspect = mLinks->AspectRatio();
  if (aspect > 0) wheelWidth = 455.11f / aspect;
  // While picking, this flag means a colour was just taken or the radial menu opened. Letting go
  // of accept clears both bits, which closes the wheel and keeps the same press from starting a
  // stroke.
  if ((modeFlags & kWaitRelease) != 0) {
    if (!Held(actions, kActionAccept)) modeFlags = static_cast<uint8_t>(modeFlags & ~(kPicking | kWaitRelease));
  } else {
    const int32_t tx = static_cast<int32_t>(0.5f + (x - (400.0f - wheelWidth / 2)) / wheelWidth * 256.0f);
    const int32_t ty = static_cast<int32_t>(0.5f + y - 97.0f);
    uint32_t picked = 0;
    if (ColourAt(tx, ty, brightness, &picked)) {
      // Swaps red and blue, since texels hold red in the low byte and the HUD wants 0xRRGGBB:
      // 0xFF0080FF becomes 0xFF8000.
      mLinks->ShowPickColour((picked & 0xFF) << 16 | (picked & 0xFF00) | ((picked >> 16) & 0xFF));
      if (Pressed(actions, kActionAccept)) {
        colour = picked;
        modeFlags |= kWaitRelease;
      }
    }
  }
  // The first update of a hold only sets mBackSeen; brightness follows the pointer from the second
  // one on.
  if (Held(actions, kActionBack) && mBackSeen) {
    brightness = std::clamp(brightness + SignedPow(x - lastX, 1.2f) * 0.005f, 0.0f, 1.0f);
    // The ring's colours depend on brightness, so its texels have to be rebuilt.
    modeFlags |= kWheelDirty;
  }
  mBackSeen = Held(actions, kActionBack);
  Consume(actions, kActionAccept);
}

void PaintStyle::Update(GameActionSet& actions) {
  // Falls back to brush 0 without touching chosenIndex. If there is no such brush the pointer
  // stays null and the next update tries again.
  if (brush == nullptr && tube == nullptr && backdrop == nullptr && eraser == nullptr) {
    brush = Record<datamodel::PaintBrushDescriptor>(DescriptorKind::kPaintBrush, 0);
    ToolTextures(DescriptorKind::kPaintBrush, brush, true);
  }
  float x = 0, y = 0;
  mLinks->PointerPosition(&x, &y);
  const bool radialOpen = mLinks->RadialMenuOpen();
  if (!radialOpen && Pressed(actions, kActionWheel)) {
    mLinks->ShowCoverflow(false);
    // Flips kPicking and always drops kWaitRelease. If the wait stayed set, the opened wheel would
    // stay hidden and close as soon as accept was up.
    modeFlags = static_cast<uint8_t>((modeFlags & ~(kPicking | kWaitRelease)) |
                                     ((modeFlags & kPicking) != 0 ? 0 : kPicking));
    // A running stroke is ended here because the picking branch never looks at kStroke.
    EndStroke();
    modeFlags = static_cast<uint8_t>(modeFlags & ~kErasing);
    Consume(actions, kActionWheel);
  }
  if ((modeFlags & kPicking) == 0) {
    const float floor = tube != nullptr ? 0.5f : 0.1f;
    bool ring = false;
    if (!radialOpen && Held(actions, kActionResize)) {
      if (mResizeSeen) {
        const float dx = x - lastX, dy = y - lastY;
        const float limit = std::max(std::fabs(dx), std::fabs(dy));
        // Caps the sum of both axes at the larger one, so a diagonal drag is no faster than a
        // straight one: dx = 10, dy = -10 gives -20, limited to -10.
        const float m = std::clamp(dy - dx, -limit, limit);
        size = std::clamp(size - SignedPow(m, 1.2f) * 0.005f, floor, 1.5f);
      }
      // A ring shows the tool's reach while it is resized; a sticker
      // places one stamp and has none.
      const int32_t texture = ChosenTextureSize();
      ring = texture > 0 && !(brush != nullptr && brush->Sticker != 0);
      if (ring && mPainter != nullptr) {
        const float screen = mLinks->ScreenWidth();
        // On a 1024 wide screen fit is 1.28, so a 40 texel texture at size 1 gets a radius of 0.5
        // * 40 * 1.28 = 25.6. The max keeps a width of zero out of the division.
        const float fit = screen > 800.0f ? screen / 800.0f : 800.0f / std::max(screen, 1.0f);
        mPainter->cursorCentre[0] = x;
        mPainter->cursorCentre[1] = y;
        mPainter->cursorRadius = std::clamp(size, floor, 1.5f) * 0.5f * static_cast<float>(texture) * fit;
      }
      Consume(actions, kActionResize);
    }
    // Set on every update outside picking, so the ring goes away on the first update without the
    // resize action.
    if (mPainter != nullptr) mPainter->cursorVisible = ring ? 1 : 0;
    mResizeSeen = !radialOpen && actions.actions[kActionResize].down != 0;
    size = std::clamp(size, floor, 1.5f);
    // Entering with the button held (or after a pick) waits for its release.
    if ((modeFlags & kWaitRelease) != 0 && !Held(actions, kActionAccept))
      modeFlags = static_cast<uint8_t>(modeFlags & ~kWaitRelease);
    const bool accept = Pressed(actions, kActionAccept) && (modeFlags & kWaitRelease) == 0;
    if (accept && (modeFlags & kErasing) == 0 && (modeFlags & kStroke) == 0) {
      if (mPainter != nullptr) {
        mPainter->sizeScale = size;
        mPainter->SetPaintColour(colour);
      }
      if (brush != nullptr && brush->Sticker != 0 && mPainter != nullptr) {
        mPainter->BrushStroke(brush, x, y);
        mLinks->SetLevelChanged();
      }
      if (brush != nullptr) mLinks->PlayAudioEvent(kAudioBrushStart);
      modeFlags |= kStroke;
      paintedUpdates = 0;
    }
    // Comes after the start above, so the update with the press already paints: one press and five
    // held updates make a stroke of 6.
    if ((modeFlags & kStroke) != 0) {
      if (!Held(actions, kActionAccept)) {
        EndStroke();
      } else {
        Stroke(x, y);
      }
    } else if (mLinks->MenuShown()) {
      if (mPainter != nullptr) mPainter->DeselectTool();
      modeFlags = static_cast<uint8_t>(modeFlags & ~kErasing);
    } else if (Pressed(actions, kActionBack) || Pressed(actions, kActionErase) ||
               ((modeFlags & kErasing) != 0 && (Held(actions, kActionBack) || Held(actions, kActionErase)))) {
      // Erasing starts on a fresh press and goes on while a button is held, so a button already
      // down on entering erases nothing. The eraser is looked up once and kept, which keeps its
      // texture request to one.
      if (eraseButtonEraser == nullptr) {
        eraseButtonEraser = Record<datamodel::ErasorDescriptor>(DescriptorKind::kErasor, 0);
        ToolTextures(DescriptorKind::kErasor, eraseButtonEraser, true);
      }
      if (mPainter != nullptr && eraseButtonEraser != nullptr) {
        // With both erase buttons held, the large size wins.
        mPainter->sizeScale = Held(actions, kActionErase) ? 1.0f : 0.2f;
        mPainter->SetPaintColour(colour);
        mPainter->EraseStroke(eraseButtonEraser, x, y);
        mLinks->SetLevelChanged();
      }
      modeFlags |= kErasing;
    } else {
      // Deselects only on the update where erasing stops, not on every idle one.
      if ((modeFlags & kErasing) != 0 && mPainter != nullptr) mPainter->DeselectTool();
      modeFlags = static_cast<uint8_t>(modeFlags & ~kErasing);
    }
    Consume(actions, kActionAccept);
    if (mPainter != nullptr) {
      mPainter->pointer = cVector{x, y, 0.0f, 0.0f};
      // Skipped while erasing, as it would replace the scale just set for the eraser.
      if ((modeFlags & kErasing) == 0) mPainter->sizeScale = size;
    }
  } else {
    Pick(actions, x, y);
  }
  // Stored after the drags have used the previous position; moved earlier, every drag distance
  // would be zero.
  lastX = x;
  lastY = y;
  // ToolText also refreshes mToolText, which the next line relies on. The HUD is told only when
  // the text differs.
  if (mShownText != ToolText()) {
    mShownText = mToolText;
    Game::Instance().SetCurrentToolText(mShownText.c_str());
  }
  const bool shown = (modeFlags & kPicking) != 0 && (modeFlags & kWaitRelease) == 0;
  if (shown) PaintWheel(x, y);
  // mWheelShown lets one last call through after closing, to hide the wheel; after that the links
  // are left alone until it opens again.
  if (shown || mWheelShown) {
    mLinks->ShowWheel(shown, wheelTexels.data(), mWheelChanged, wheelWidth);
    // Cleared only once the change has been passed on.
    mWheelChanged = false;
  }
  mWheelShown = shown;
}
