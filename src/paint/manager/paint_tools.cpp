// Tool selection, the paint colour and the tools' sounds: start and stop
// events, the change-direction event and the three real-time parameters
// that follow the pointer, the dynamic-music instrument and the textures a
// tool holds while it is taken up.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "datamodel/schema_content/content_records.h"
#include "framework/text/name_hash.h"
#include "paint/manager/paint_descriptors.h"
#include "paint/manager/paint_sound.h"
#include "paint/manager/painter_manager.h"

namespace {

using PaintManager::DescriptorKind;
using PaintManager::DescriptorText;

// Request and Release both name this partition, so a texture is given back under the same name,
// type and partition it was asked for.
constexpr const char* kBrushPartition = "PartitionBrushes";

// The names one tool kind sounds and holds.
struct ToolNames {
  // Every name starts as an empty string, not null, because Instrument, Request and Release read
  // the first character without a null check. A name that a tool kind lacks stays empty, and those
  // helpers and Post then do nothing.
  const char* start = "";
  const char* stop = "";
  const char* changeDirection = "";
  const char* instrument = "";
  const char* texture = "";
  const char* mask = "";
};

// The tube and the backdrop pattern hold the same names: a texture, its
// mask and every sound.
template <typename Descriptor>
void MaskedStrokeNames(DescriptorKind k, const Descriptor* d, ToolNames* n) {
  n->start = DescriptorText(k, d, d->PaintStartEvent);
  n->stop = DescriptorText(k, d, d->PaintStopEvent);
  n->changeDirection = DescriptorText(k, d, d->PaintChangeDirectionEvent);
  n->instrument = DescriptorText(k, d, d->DynamicMusicInstrument);
  n->texture = DescriptorText(k, d, d->TextureName);
  n->mask = DescriptorText(k, d, d->MaskName);
}

// The casts are unchecked, so kind has to match the record that descriptor points to. An unknown
// kind gives all names empty.
ToolNames NamesOf(int32_t kind, const void* descriptor) {
  ToolNames n;
  switch (kind) {
    case kToolBrush: {
      const auto* d = static_cast<const datamodel::PaintBrushDescriptor*>(descriptor);
      const DescriptorKind k = DescriptorKind::kPaintBrush;
      // A brush whose Sticker is not 0 sounds StickerPlacedSound on start in place of its paint
      // event; its other names are read the same way.
      n.start = DescriptorText(k, d, d->Sticker != 0 ? d->StickerPlacedSound : d->PaintStartEvent);
      n.stop = DescriptorText(k, d, d->PaintStopEvent);
      n.changeDirection = DescriptorText(k, d, d->PaintChangeDirectionEvent);
      n.instrument = DescriptorText(k, d, d->DynamicMusicInstrument);
      n.texture = DescriptorText(k, d, d->TextureName);
      break;
    }
    case kToolTube:
      MaskedStrokeNames(DescriptorKind::kPaintTube,
                        static_cast<const datamodel::PaintTubeDescriptor*>(descriptor), &n);
      break;
    case kToolBackdrop:
      MaskedStrokeNames(DescriptorKind::kPaintBackdrop,
                        static_cast<const datamodel::PaintBackdropDescriptor*>(descriptor), &n);
      break;
    case kToolSpriteBrush: {
      const auto* d = static_cast<const datamodel::SpriteBrushDescriptor*>(descriptor);
      const DescriptorKind k = DescriptorKind::kSpriteBrush;
      n.start = DescriptorText(k, d, d->PaintStartEvent);
      n.stop = DescriptorText(k, d, d->PaintStopEvent);
      break;
    }
    case kToolEraser: {
      const auto* d = static_cast<const datamodel::ErasorDescriptor*>(descriptor);
      const DescriptorKind k = DescriptorKind::kErasor;
      n.start = DescriptorText(k, d, d->PaintStartEvent);
      n.stop = DescriptorText(k, d, d->PaintStopEvent);
      n.changeDirection = DescriptorText(k, d, d->PaintChangeDirectionEvent);
      n.texture = DescriptorText(k, d, d->TextureName);
      break;
    }
    default:
      break;
  }
  return n;
}

// Does nothing without a sound link or with a null or empty name.
void Post(const char* event, uint32_t object) {
  PaintManager::PaintSoundLink* sound = PaintManager::GetPaintSoundLink();
  if (sound == nullptr || event == nullptr || event[0] == '\0') return;
  // The hash only filters: a name hashing to 0 or to this constant is dropped, while the link
  // itself is given the text.
  const uint32_t id = HashNameNoCase(event);
  if (id == 0 || id == 0x811C9DC5u) return;
  sound->PostEvent(event, object);
}

void Instrument(const char* name) {
  PaintManager::PaintSoundLink* sound = PaintManager::GetPaintSoundLink();
  if (sound != nullptr && name[0] != '\0') sound->PlayInstrument(name);
}

void Request(const char* name) {
  if (name[0] != '\0') PaintManager::GetPaintResources().RequestResource(name, "TGA", kBrushPartition);
}

void Release(const char* name) {
  if (name[0] != '\0') PaintManager::GetPaintResources().ReleaseResource(name, "TGA", kBrushPartition);
}

}  // namespace

// Takes the tool for this call; repeated calls with the same descriptor keep the stroke going and
// feed the sounds. The old tool is stopped before its descriptor and kind are overwritten, since
// StopTool looks its names up from them.
void cPainterManager::SelectTool(const void* descriptor, int32_t kind) {
  if (descriptor != currentDescriptor && currentKind != kToolNone && currentDescriptor != nullptr)
    StopTool(currentKind, currentDescriptor);
  currentDescriptor = descriptor;
  currentKind = kind;
  // toolActive stays 1 across a change of descriptor, so StartTool runs again only after
  // DeselectTool. It comes before UpdateToolSound because it sets lastPointer to the pointer,
  // which makes the first measured movement 0.
  if (toolActive == 0) StartTool(kind, descriptor);
  UpdateToolSound(kind, descriptor);
  toolActive = 1;
}

// Ends the stroke as well as the tool. With no tool held it still resets the stroke state, so it
// can be called repeatedly.
void cPainterManager::DeselectTool() {
  if (currentKind != kToolNone && currentDescriptor != nullptr) StopTool(currentKind, currentDescriptor);
  currentDescriptor = nullptr;
  currentKind = kToolNone;
  toolActive = 0;
  newStroke = 1;
  lastPoint = cVector{FLT_MAX, FLT_MAX, 0.0f, 0.0f};
}

// Red is the low byte and alpha the high one. 0x80FF0000 gives 0, 0, 1 and about 0.502 (128 /
// 255).
void cPainterManager::SetPaintColour(uint32_t colour) {
  paintColour = colour;
  constexpr float kByte = 0.003921569f;
  paintColourF[0] = static_cast<float>(colour & 0xFF) * kByte;
  paintColourF[1] = static_cast<float>((colour >> 8) & 0xFF) * kByte;
  paintColourF[2] = static_cast<float>((colour >> 16) & 0xFF) * kByte;
  paintColourF[3] = static_cast<float>(colour >> 24) * kByte;
}

// A null descriptor skips the sounds and textures, but the pointer tracking below is still reset.
void cPainterManager::StartTool(int32_t kind, const void* descriptor) {
  if (descriptor != nullptr) {
    const ToolNames n = NamesOf(kind, descriptor);
    switch (kind) {
      case kToolBrush:
        Request(n.texture);
        Instrument(n.instrument);
        Post(n.start, audioObject);
        break;
      case kToolTube:
      case kToolBackdrop:
        Post(n.start, audioObject);
        Instrument(n.instrument);
        Request(n.texture);
        Request(n.mask);
        break;
      case kToolSpriteBrush:
        Post(n.start, audioObject);
        break;
      case kToolEraser:
        Request(n.texture);
        Post(n.start, audioObject);
        break;
      default:
        break;
    }
  }
  // startPointer stays put until the next start, as the origin of the two position parameters;
  // lastPointer moves on with each update.
  lastPointer = startPointer = cVector{pointer.x, pointer.y, 0.0f, 0.0f};
  samples = 0;
  movementSamples = 0;
  speed = travelled = 0.0f;
  lastDirection = movement = cVector{};
}

// Sprite brushes return here, as they have no change-direction name and send no parameters.
void cPainterManager::UpdateToolSound(int32_t kind, const void* descriptor) {
  if (descriptor == nullptr) return;
  if (kind != kToolBrush && kind != kToolTube && kind != kToolBackdrop && kind != kToolEraser) return;
  const float mx = pointer.x - lastPointer.x;
  const float my = pointer.y - lastPointer.y;
  travelled += std::sqrt(mx * mx + my * my);
  ++samples;
  // travelled and samples are cleared just below, so this is the distance of a single call times
  // 1.5: 40 units give 60, and 160 give 240, cut to 100.
  speed = std::clamp(travelled / static_cast<float>(samples) * 1.5f, 0.0f, 100.0f);
  travelled = 0.0f;
  samples = 0;
  if (PaintManager::PaintSoundLink* sound = PaintManager::GetPaintSoundLink()) {
    sound->SetRtpc(rtpcIds[0], speed, audioObject);
    // Half the offset from the stroke's start, so 200 units either way reach the limit. Both
    // position parameters go out with object 0, the speed with audioObject.
    sound->SetRtpc(rtpcIds[1], std::clamp((pointer.x - startPointer.x) * 0.5f, -100.0f, 100.0f), 0);
    sound->SetRtpc(rtpcIds[2], std::clamp((pointer.y - startPointer.y) * 0.5f, -100.0f, 100.0f), 0);
  }
  // Calls work in pairs: the first adds its movement and leaves, the second judges the direction
  // from that sum. The second call's own movement is not added, though lastPointer still advances
  // past it.
  if (++movementSamples < 2) {
    movement.x += mx;
    movement.y += my;
    lastPointer = cVector{pointer.x, pointer.y, 0.0f, 0.0f};
    return;
  }
  const float length = std::sqrt(movement.x * movement.x + movement.y * movement.y);
  // A pair without movement keeps a zero vector, which avoids dividing by 0.
  if (length > 0.0f) {
    movement.x /= length;
    movement.y /= length;
  }
  const float lastSquared = lastDirection.x * lastDirection.x + lastDirection.y * lastDirection.y;
  // The dot product of two unit vectors is the cosine of the turn, so -0.3 means about 107 degrees
  // or more: a quarter turn (0) is silent, a reversal (-1) sounds. A zero lastDirection, after a
  // start or a still pair, has nothing to compare with and posts nothing.
  if (lastSquared > 0.00001f && lastDirection.x * movement.x + lastDirection.y * movement.y <= -0.3f)
    Post(NamesOf(kind, descriptor).changeDirection, audioObject);
  lastDirection = movement;
  movement = cVector{};
  movementSamples = 0;
  lastPointer = cVector{pointer.x, pointer.y, 0.0f, 0.0f};
}

// Looks the names up again from the descriptor, which therefore has to be still readable when the
// tool is stopped.
void cPainterManager::StopTool(int32_t kind, const void* descriptor) {
  if (descriptor == nullptr) return;
  const ToolNames n = NamesOf(kind, descriptor);
  switch (kind) {
    case kToolBrush:
      Post(n.stop, audioObject);
      Release(n.texture);
      break;
    case kToolTube:
    case kToolBackdrop:
      Post(n.stop, audioObject);
      Release(n.texture);
      Release(n.mask);
      break;
    case kToolSpriteBrush:
      Post(n.stop, audioObject);
      break;
    case kToolEraser:
      Release(n.texture);
      Post(n.stop, audioObject);
      break;
    default:
      break;
  }
}
