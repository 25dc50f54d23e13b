// Capture and apply of the creation records: placed objects, paint layers,
// materials and puzzle objects.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "datamodel/core/stored_offset.h"
#include "framework/math/vector_maths.h"
#include "framework/text/name_hash.h"
#include "gameplay/levelstore/level_storage.h"
#include "objects/gob/game_objects.h"
#include "services/core/print.h"

using datamodel::SaveAcetates;
using datamodel::SaveCreation;
using datamodel::SaveDecorative;
using datamodel::SaveMagnet;
using datamodel::SaveMagnetData;
using datamodel::SavePhysics;
using datamodel::SavePhysicsData;
using datamodel::SavePuzzle;
using datamodel::SaveSkinning;
using datamodel::SaveSkinningData;
using datamodel::SaveStickyTag;

// Turns the live level into flat creation and puzzle records and rebuilds it from them. Capture
// writes arrays behind a fixed header, refers to them by byte offset from the region's start and
// squeezes many floats into 16-bit levels; RegionWriter hands out the room and notes what did not
// fit. Apply follows the same offsets, making the objects first and then passing stamps, tags and
// acetates to the host. Materials go on in a separate pass that finds objects by identifier, so
// the objects must exist by then. The puzzle record has its own writer and restorer.
uint16_t Quantise(float value, const QuantRange& range) {
  if (!(value == value)) value = 0;  // NaN stores as 0
  // Values outside the range are stored as its nearest end, so they cannot wrap around to a
  // distant level.
  const float v = value < range.min ? range.min : (value > range.max ? range.max : value);
  // Adding 0.5 before the floor picks the nearest level. With a minimum of 0 and a step of 0.5,
  // 1.3 gives floor(2.6 + 0.5) = 3, which Dequantise turns back into 1.5.
  const double level = std::floor((static_cast<double>(v) - range.min) / range.step + 0.5);
  return static_cast<uint16_t>(level < 0 ? 0 : (level > 65535 ? 65535 : level));
}

float Dequantise(uint16_t level, const QuantRange& range) {
  const float v = static_cast<float>(level * static_cast<double>(range.step) + range.min);
  // The highest levels can lie past the maximum when the range does not use all 65536 of them, so
  // a stored level is clamped here too.
  return v < range.min ? range.min : (v > range.max ? range.max : v);
}

namespace {

// Hands out room in a record region; refuses what does not fit.
struct RegionWriter {
  uint8_t* base;
  uint32_t size;
  // The next free byte, counted from base. It only moves forward; room is not given back.
  uint32_t at;
  // Stays set once a request has failed, so the capture can report at its end that something was
  // left out.
  bool full = false;

  // The offset of `bytes` fresh bytes, or 0 when they do not fit.
  uint32_t Take(uint32_t bytes) {
    // An empty request also answers 0 but does not count as a failure. In the records 0 can stand
    // for no array, since the header lies at the region's start.
    if (bytes == 0) return 0;
    // Arrays follow each other with no padding, the first straight behind the
    // back-plane streams: the stored records are read at any offset.
    if (uint64_t{at} + bytes > size) {
      full = true;
      return 0;
    }
    const uint32_t offset = at;
    // Callers rely on the zeros: an object without parts never sets its child array, and unused
    // material slots are not written.
    std::memset(base + at, 0, bytes);
    at += bytes;
    return offset;
  }
  template <class T>
  T* At(uint32_t offset) {
    // There is no bounds check here, so the offset must come from room that Take has handed out.
    return reinterpret_cast<T*>(base + offset);
  }
};

// Only roots get records of their own; their parts are stored as children of that record.
bool IsLiveRoot(gob::GameObject* o) { return o->GetRoot() == o; }

// Splits the matrix into a position, a rotation and a single scale, which is the length of the
// first row.
void EncodeMagnetData(gob::GameObject* o, SaveMagnetData* out) {
  out->AttachedToHash = o->attachedTo;
  const cMatrix& m = o->matrix;
  const float scale = std::sqrt(m.m[0][0] * m.m[0][0] + m.m[0][1] * m.m[0][1] + m.m[0][2] * m.m[0][2]);
  cMatrix rows = m;
  for (int r = 0; r < 3; ++r) {
    const float len = std::sqrt(m.m[r][0] * m.m[r][0] + m.m[r][1] * m.m[r][1] + m.m[r][2] * m.m[r][2]);
    // The quaternion needs a pure rotation, so each row is brought to length 1: (0, 2, 0) becomes
    // (0, 1, 0). A row of almost no length takes the identity's row, which avoids a division by
    // zero.
    for (int c = 0; c < 3; ++c) rows.m[r][c] = len > 1e-12f ? m.m[r][c] / len : (r == c ? 1.0f : 0.0f);
  }
  cQuat q;
  cQuat::FromMatrix(rows, q);
  out->PosAndScale[0] = Quantise(m.m[3][0], kPlacementRange);
  out->PosAndScale[1] = Quantise(m.m[3][1], kPlacementRange);
  out->PosAndScale[2] = Quantise(m.m[3][2], kPlacementRange);
  out->PosAndScale[3] = Quantise(scale, kPlacementRange);
  const float qs[4] = {q.x, q.y, q.z, q.w};
  for (int i = 0; i < 4; ++i) out->Orientation[i] = Quantise(qs[i], kPlacementRange);
}

void DecodeMagnetData(const SaveMagnetData& in, cMatrix* m, uint32_t* attached) {
  cQuat q{Dequantise(in.Orientation[0], kPlacementRange), Dequantise(in.Orientation[1], kPlacementRange),
          Dequantise(in.Orientation[2], kPlacementRange), Dequantise(in.Orientation[3], kPlacementRange)};
  const float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  // Rounding to levels leaves the quaternion slightly off unit length, which would distort the
  // matrix. One too short to give a direction is read as no rotation.
  if (len > 1e-6f) {
    q.x /= len, q.y /= len, q.z /= len, q.w /= len;
  } else {
    q = cQuat{0, 0, 0, 1};
  }
  cQuat::ToMatrix(*m, q);
  const float scale = Dequantise(in.PosAndScale[3], kPlacementRange);
  for (int r = 0; r < 3; ++r) {
    // The scale goes on the rotation rows before the position is set, so the position itself is
    // not scaled.
    for (int c = 0; c < 3; ++c) m->m[r][c] *= scale;
    m->m[r][3] = 0;
  }
  m->m[3][0] = Dequantise(in.PosAndScale[0], kPlacementRange);
  m->m[3][1] = Dequantise(in.PosAndScale[1], kPlacementRange);
  m->m[3][2] = Dequantise(in.PosAndScale[2], kPlacementRange);
  m->m[3][3] = 1;
  *attached = in.AttachedToHash;
}

// Keeps the state in the plane only: x, y and the angle about z. Depth and scale are not stored,
// and the flags keep their low 16 bits.
void EncodePhysicsData(gob::GameObject* o, SavePhysicsData* out) {
  out->NameHash = o->GetId();
  out->Flags = static_cast<uint16_t>(o->flags);
  // The first row of a turn about z is (cos, sin), just as PlaceFromPhysicsData writes it. A first
  // row of (0, 1) gives a quarter turn, pi/2.
  out->Rotation = Quantise(std::atan2(o->matrix.m[0][1], o->matrix.m[0][0]), kRotationRange);
  out->Position[0] = o->matrix.m[3][0];
  out->Position[1] = o->matrix.m[3][1];
  out->GluedToHash = 0;
}

// Builds the matrix from the identity, so the result has scale 1. The record holds no depth, so
// the caller supplies z.
void PlaceFromPhysicsData(const SavePhysicsData& in, float z, cMatrix* m) {
  const float angle = Dequantise(in.Rotation, kRotationRange);
  const float c = std::cos(angle), s = std::sin(angle);
  *m = cMatrix::kIdentity;
  m->m[0][0] = c, m->m[0][1] = s;
  m->m[1][0] = -s, m->m[1][1] = c;
  // Positions are stored as raw floats and can hold NaN or infinity, which no quantised field can;
  // such a coordinate becomes 0.
  const float x = std::isfinite(in.Position[0]) ? in.Position[0] : 0.0f;
  const float y = std::isfinite(in.Position[1]) ? in.Position[1] : 0.0f;
  m->m[3][0] = x, m->m[3][1] = y, m->m[3][2] = z;
}

// The chain may end in null or lead back to the root, and both stop the walk. The limit of 64 ends
// a chain that does neither. The root itself is not in the result, so an object without parts
// gives an empty list.
std::vector<gob::GameObject*> PartsOf(gob::GameObject* root) {
  std::vector<gob::GameObject*> parts;
  for (gob::GameObject* p = root->GetNextPart(); p != nullptr && p != root && parts.size() < 64;
       p = p->GetNextPart()) {
    parts.push_back(p);
  }
  return parts;
}

}  // namespace

// Writes the live level into creation_. Answers false when something did not fit; the record then
// still holds what did.
bool LevelStorage::CaptureCreation() {
  auto* header = reinterpret_cast<SaveCreation*>(creation_.get());
  // The array references of the last capture are dropped, as their room is handed out anew below.
  // BackPlaneData is kept, since its streams already lie in the region.
  header->MagnetData = {};
  header->DecorativeData = {};
  header->StickyData = {};
  header->AcetatesData = {};
  header->SkinningData = {};
  header->LevelHash = host_->LevelNameHash();
  header->LevelModified = 1;
  header->ThemeData.ThemeHash = host_->ThemeHash();
  header->WeatherData.WeatherHash = host_->WeatherHash();
  header->MusicHash = host_->MusicHash();
  uint32_t start = kCreationHeaderSize;
  // The back-plane streams stay where the compression wrote them.
  const uint32_t rgb = header->BackPlaneData.BackPlaneRGB.count;
  const uint32_t alpha = header->BackPlaneData.BackPlaneAlpha.count;
  // The arrays start behind both streams: with 5000 and 1000 bytes, 6000 bytes behind the header.
  // Counts larger than the reserved room drop the back plane, and the arrays then start straight
  // behind the header.
  if (uint64_t{start} + rgb + alpha <= kBackPlaneTotalRoom + kCreationHeaderSize) {
    start += rgb + alpha;
  } else {
    header->BackPlaneData = {};
  }
  RegionWriter w{creation_.get(), kCreationRegionSize, start};

  gob::GameObjectManager& objects = gob::GameObjectManager::Get();
  std::vector<gob::GameObject*> magnets;
  for (gob::GameObject* o = objects.FirstObject(); o != nullptr; o = objects.NextObject(o)) {
    // The objects are gathered in a list first, because the array's length must be known before
    // its room is taken.
    if (IsLiveRoot(o) && (o->flags & gob::kFlagPlacedByPlayer) != 0 && (o->flags & gob::kFlagMagnetHeld) == 0)
      magnets.push_back(o);
  }
  // Each array is stored whole or, when the region is full, as much of it as fits.
  auto take_array = [&w](size_t wanted, uint32_t item, uint32_t* count) -> uint32_t {
    uint32_t n = static_cast<uint32_t>(wanted);
    // Only whole items count. With 100 bytes left and items of 24, there is room for 4; if 6 were
    // wanted, 4 are stored and the region is marked full.
    const uint32_t room = (w.size - w.at) / item;
    if (n > room) {
      n = room;
      w.full = true;
    }
    *count = n;
    if (n == 0) return 0;
    const bool was_full = w.full;
    const uint32_t at = w.Take(n * item);
    w.full = was_full;
    return at;
  };
  uint32_t count = 0;
  uint32_t at = take_array(magnets.size(), sizeof(SaveMagnet), &count);
  header->MagnetData.items.value = at;
  header->MagnetData.count = count;
  for (uint32_t i = 0; i < count; ++i) {
    auto* rec = w.At<SaveMagnet>(at + i * sizeof(SaveMagnet));
    gob::GameObject* o = magnets[i];
    EncodeMagnetData(o, &rec->ParentData);
    // IdHash names the dictionary entry the object was made from, NameHash the object itself.
    // ApplyCreation needs both to make it again under the same identifier.
    rec->IdHash = o->entryHash;
    rec->NameHash = o->GetId();
    rec->Flags = o->flags;
  }
  // Child arrays are taken in a second pass, because the parent records must lie side by side to
  // be read as one array.
  for (uint32_t i = 0; i < count; ++i) {
    const std::vector<gob::GameObject*> parts = PartsOf(magnets[i]);
    if (parts.empty()) continue;
    const uint32_t children = w.Take(static_cast<uint32_t>(parts.size() * sizeof(SaveMagnetData)));
    // The object keeps its record without children, and Take has marked the region full. The loop
    // goes on, as a shorter list may still fit.
    if (children == 0) continue;
    auto* rec = w.At<SaveMagnet>(at + i * sizeof(SaveMagnet));
    rec->ChildData.items.value = children;
    rec->ChildData.count = static_cast<uint32_t>(parts.size());
    for (size_t p = 0; p < parts.size(); ++p) {
      EncodeMagnetData(parts[p],
                       w.At<SaveMagnetData>(children + static_cast<uint32_t>(p * sizeof(SaveMagnetData))));
    }
  }

  const std::vector<SpriteStampState> stamps = host_->SpriteStamps();
  at = take_array(stamps.size(), sizeof(SaveDecorative), &count);
  header->DecorativeData.items.value = at;
  header->DecorativeData.count = count;
  for (uint32_t i = 0; i < count; ++i) {
    auto* rec = w.At<SaveDecorative>(at + i * sizeof(SaveDecorative));
    const SpriteStampState& s = stamps[i];
    rec->SpriteHash = s.descriptorHash;
    rec->AttachedToHash = s.owner;
    for (int k = 0; k < 3; ++k) rec->Position[k] = Quantise(s.position[k], kPlacementRange);
    // The signed quadrant is shifted to fit an unsigned field: -128 to 127 become 0 to 255, so -1
    // is stored as 127. ApplyCreation subtracts the 128 again.
    const int32_t q = s.quadrant < -128 ? -128 : (s.quadrant > 127 ? 127 : s.quadrant);
    rec->TextureQuadrant = static_cast<uint16_t>(q + 128);
  }

  const std::vector<StickyTagState> tags = host_->StickyTags();
  at = take_array(tags.size(), sizeof(SaveStickyTag), &count);
  header->StickyData.items.value = at;
  header->StickyData.count = count;
  for (uint32_t i = 0; i < count; ++i) {
    auto* rec = w.At<SaveStickyTag>(at + i * sizeof(SaveStickyTag));
    const StickyTagState& t = tags[i];
    rec->StickyHash = t.descriptorHash;
    // A tag of scale 0 is stored with the owner 0xFFFFFFFF, whatever owner it had.
    rec->AttachedToHash = t.scale == 0.0f ? 0xFFFFFFFFu : t.owner;
    rec->Scale = Quantise(t.scale, kPlacementRange);
    rec->Rotation = Quantise(t.rotation, kPlacementRange);
    for (int k = 0; k < 3; ++k) {
      rec->Position[k] = Quantise(t.position[k], kPlacementRange);
      rec->Normal[k] = Quantise(t.normal[k], kPlacementRange);
    }
    rec->index = t.index;
    rec->flipped = t.flipped;
  }

  const std::vector<AcetateState> acetates = host_->Acetates();
  at = take_array(acetates.size(), sizeof(SaveAcetates), &count);
  header->AcetatesData.items.value = at;
  header->AcetatesData.count = count;
  for (uint32_t i = 0; i < count; ++i) {
    auto* rec = w.At<SaveAcetates>(at + i * sizeof(SaveAcetates));
    const AcetateState& a = acetates[i];
    rec->AcetateHash = a.descriptorHash;
    rec->Colour = a.colour;
    // All six quantities of an acetate share kAcetateRange, so ApplyCreation must read them with
    // that same range.
    rec->PositionX = Quantise(a.x, kAcetateRange);
    rec->PositionY = Quantise(a.y, kAcetateRange);
    rec->Angle = Quantise(a.angle, kAcetateRange);
    rec->Scale = Quantise(a.scale, kAcetateRange);
    rec->VelocityX = Quantise(a.vx, kAcetateRange);
    rec->VelocityY = Quantise(a.vy, kAcetateRange);
    rec->flipped = a.flipped;
  }

  // Skinned objects: one record per block of 32 materials; the parts' first
  // 32 materials hang on the object's first record.
  struct Skinned {
    gob::GameObject* object;
    std::vector<uint32_t> hashes;
  };
  std::vector<Skinned> skinned;
  size_t records = 0;
  for (gob::GameObject* o = objects.FirstObject(); o != nullptr; o = objects.NextObject(o)) {
    if (!IsLiveRoot(o)) continue;
    std::vector<uint32_t> hashes = host_->AppliedMaterials(o);
    bool any = false;
    // An object whose own material hashes are all 0 gets no record.
    for (uint32_t h : hashes) any = any || h != 0;
    if (!any) continue;
    // Rounded up to whole blocks: 32 materials need (32 + 31) / 32 = 1 record, 33 need 2.
    records += (hashes.size() + 31) / 32;
    skinned.push_back({o, std::move(hashes)});
  }
  at = take_array(records, sizeof(SaveSkinning), &count);
  header->SkinningData.items.value = at;
  header->SkinningData.count = count;
  uint32_t written = 0;
  for (const Skinned& s : skinned) {
    const uint32_t first = written;
    // The array may have been cut short, so an object can end with only its first blocks stored.
    // `written` runs on across objects and keeps each one's records next to each other, as
    // AttachPhysicsListeners expects.
    for (size_t block = 0; block * 32 < s.hashes.size() && written < count; ++block, ++written) {
      auto* rec = w.At<SaveSkinning>(at + written * sizeof(SaveSkinning));
      for (size_t k = 0; k < 32 && block * 32 + k < s.hashes.size(); ++k)
        rec->ParentData.MaterialHash[k] = s.hashes[block * 32 + k];
      rec->NameHash = s.object->GetId();
    }
    // This object got no record to hang its parts on, and neither will those after it.
    if (first >= count) break;
    const std::vector<gob::GameObject*> parts = PartsOf(s.object);
    if (parts.empty()) continue;
    const uint32_t children = w.Take(static_cast<uint32_t>(parts.size() * sizeof(SaveSkinningData)));
    if (children == 0) continue;
    auto* rec = w.At<SaveSkinning>(at + first * sizeof(SaveSkinning));
    rec->ChildData.items.value = children;
    rec->ChildData.count = static_cast<uint32_t>(parts.size());
    for (size_t p = 0; p < parts.size(); ++p) {
      const std::vector<uint32_t> hashes = host_->AppliedMaterials(parts[p]);
      auto* child = w.At<SaveSkinningData>(children + static_cast<uint32_t>(p * sizeof(SaveSkinningData)));
      for (size_t k = 0; k < 32 && k < hashes.size(); ++k) child->MaterialHash[k] = hashes[k];
    }
  }
  // Set anew by each capture, whereas WritePuzzleRecord only raises the flag. A puzzle written
  // after the capture therefore does not hide a cut made here.
  truncated_ = w.full;
  return !w.full;
}

// Rebuilds the level from creation_. Offsets and counts are followed without a check here, so the
// record must come from a capture or have passed the relocation walk before.
void LevelStorage::ApplyCreation() {
  const uint8_t* base = creation_.get();
  const auto* header = reinterpret_cast<const SaveCreation*>(base);
  // A theme or music hash of 0 keeps what is set now, while the weather is handed on even when it
  // is 0.
  if (header->ThemeData.ThemeHash != 0) host_->ApplyTheme(header->ThemeData.ThemeHash);
  host_->ApplyWeather(header->WeatherData.WeatherHash);
  if (header->MusicHash != 0) host_->ApplyMusic(header->MusicHash);
  ApplyBackPlane();

  gob::GameObjectManager& objects = gob::GameObjectManager::Get();
  const auto* magnets = reinterpret_cast<const SaveMagnet*>(base + header->MagnetData.items.value);
  for (uint32_t i = 0; i < header->MagnetData.count; ++i) {
    const SaveMagnet& rec = magnets[i];
    cMatrix m;
    uint32_t attached = 0;
    DecodeMagnetData(rec.ParentData, &m, &attached);
    char name[32];
    std::snprintf(name, sizeof(name), "LoadMagnet_%03u", i);
    // Props (magnet entries) come back as props: made as player objects they
    // would turn into building material with bodies of their own.
    const gob::GameObjectDictionaryEntry* entry = objects.FindDictionaryEntryByHash(rec.IdHash);
    const int32_t kind = entry != nullptr && entry->Magnet != 0 ? 1 : 0;
    gob::GameObject* o = objects.CreateObjectFromEntry(rec.NameHash, rec.IdHash, name, m, kind, rec.Flags);
    // One object that cannot be made costs only itself; the records behind it are still applied.
    if (o == nullptr) {
      Plim::PrintChannel(Plim::kPrintChAlert,
                         "level storage: saved object %s (entry %08x) could not be made\n", name, rec.IdHash);
      continue;
    }
    o->attachedTo = attached;
    o->UpdatePickingCollision();
    const auto* children = reinterpret_cast<const SaveMagnetData*>(base + rec.ChildData.items.value);
    const std::vector<gob::GameObject*> parts = PartsOf(o);
    // Bounded by both counts, as the entry may have more or fewer parts now than when it was
    // saved. Parts without a record stay where the new object put them.
    for (size_t p = 0; p < parts.size() && p < rec.ChildData.count; ++p) {
      DecodeMagnetData(children[p], &parts[p]->matrix, &attached);
      parts[p]->attachedTo = attached;
      parts[p]->UpdatePickingCollision();
    }
  }

  const auto* stamps = reinterpret_cast<const SaveDecorative*>(base + header->DecorativeData.items.value);
  const uint32_t sprite_type = HashNameNoCase("SpriteBrushDescriptor");
  for (uint32_t i = 0; i < header->DecorativeData.count; ++i) {
    const SaveDecorative& rec = stamps[i];
    // A stamp whose descriptor the host does not know is skipped, and the others still go on. Tags
    // and acetates are treated the same way.
    if (!host_->KnowsDescriptor(sprite_type, rec.SpriteHash)) continue;
    SpriteStampState s;
    s.descriptorHash = rec.SpriteHash;
    s.owner = rec.AttachedToHash;
    for (int k = 0; k < 3; ++k) s.position[k] = Dequantise(rec.Position[k], kPlacementRange);
    // Capture writes nothing above 255, so a larger value is read as the highest quadrant, 127. A
    // stored 130 gives 2.
    s.quadrant = rec.TextureQuadrant >= 256 ? 127 : static_cast<int32_t>(rec.TextureQuadrant) - 128;
    host_->AddSpriteStamp(s);
  }

  const auto* tags = reinterpret_cast<const SaveStickyTag*>(base + header->StickyData.items.value);
  const uint32_t tag_type = HashNameNoCase("StickyTagDescriptor");
  for (uint32_t i = 0; i < header->StickyData.count; ++i) {
    const SaveStickyTag& rec = tags[i];
    if (!host_->KnowsDescriptor(tag_type, rec.StickyHash)) continue;
    StickyTagState t;
    t.descriptorHash = rec.StickyHash;
    t.owner = rec.AttachedToHash;
    t.scale = Dequantise(rec.Scale, kPlacementRange);
    t.rotation = Dequantise(rec.Rotation, kPlacementRange);
    for (int k = 0; k < 3; ++k) {
      t.position[k] = Dequantise(rec.Position[k], kPlacementRange);
      t.normal[k] = Dequantise(rec.Normal[k], kPlacementRange);
    }
    t.index = rec.index;
    t.flipped = rec.flipped;
    host_->AddStickyTag(t);
  }

  const auto* acetates = reinterpret_cast<const SaveAcetates*>(base + header->AcetatesData.items.value);
  const uint32_t acetate_type = HashNameNoCase("AcetateDescriptor");
  for (uint32_t i = 0; i < header->AcetatesData.count; ++i) {
    const SaveAcetates& rec = acetates[i];
    if (!host_->KnowsDescriptor(acetate_type, rec.AcetateHash)) continue;
    AcetateState a;
    a.descriptorHash = rec.AcetateHash;
    a.colour = rec.Colour;
    a.x = Dequantise(rec.PositionX, kAcetateRange);
    a.y = Dequantise(rec.PositionY, kAcetateRange);
    a.angle = Dequantise(rec.Angle, kAcetateRange);
    a.scale = Dequantise(rec.Scale, kAcetateRange);
    a.vx = Dequantise(rec.VelocityX, kAcetateRange);
    a.vy = Dequantise(rec.VelocityY, kAcetateRange);
    a.flipped = rec.flipped;
    host_->AddAcetate(a);
  }
  // The settings come from profile_ and not from the creation record.
  const datamodel::SaveProfileSettings& p = *profile_;
  host_->ApplySettings(p.SFXVolume, p.MusicVolume, p.LeftHandedKeyboard);
}

// The skinning records name objects by identifier; the first record of an
// object holds its first 32 materials and its parts' records. The materials
// go on at once: the host's render side keeps them until the models are in.
void LevelStorage::AttachPhysicsListeners() {
  LevelStorageHost* host = host_;
  const uint8_t* base = creation_.get();
  const auto* header = reinterpret_cast<const SaveCreation*>(base);
  const auto* skins = reinterpret_cast<const SaveSkinning*>(base + header->SkinningData.items.value);
  gob::GameObjectManager& objects = gob::GameObjectManager::Get();
  // The step is missing from the loop head because i moves by a whole run of records, to `end`, at
  // the bottom.
  for (uint32_t i = 0; i < header->SkinningData.count;) {
    const uint32_t id = skins[i].NameHash;
    uint32_t end = i;
    std::vector<uint32_t> hashes;
    // Neighbouring records with the same identifier are joined into one list. An object captured
    // with 40 materials has 2 records and comes back with 64 hashes, the last 24 of them 0.
    while (end < header->SkinningData.count && skins[end].NameHash == id) {
      hashes.insert(hashes.end(), skins[end].ParentData.MaterialHash,
                    skins[end].ParentData.MaterialHash + 32);
      ++end;
    }
    gob::GameObject* o = objects.FindObjectById(id);
    // Records of an object that was not made are passed over.
    if (o != nullptr) {
      host->ApplyMaterials(o, hashes);
      // i is still the first record of the run, the only one that capture gives a child array.
      const auto* children = reinterpret_cast<const SaveSkinningData*>(base + skins[i].ChildData.items.value);
      const std::vector<gob::GameObject*> parts = PartsOf(o);
      for (size_t p = 0; p < parts.size() && p < skins[i].ChildData.count; ++p) {
        host->ApplyMaterials(parts[p],
                             std::vector<uint32_t>(children[p].MaterialHash, children[p].MaterialHash + 32));
      }
    }
    i = end;
  }
}

// Appends the placed objects to the puzzle region from *running on, moves *running behind them and
// answers how many objects were stored. That can be fewer than were placed, in which case
// truncated_ is raised. The start must lie inside the region, since the room left is an unsigned
// difference.
int32_t LevelStorage::WritePuzzleRecord(uint8_t* puzzle, uint32_t* running) {
  gob::GameObjectManager& objects = gob::GameObjectManager::Get();
  std::vector<gob::GameObject*> placed;
  for (gob::GameObject* o = objects.FirstObject(); o != nullptr; o = objects.NextObject(o)) {
    // Props (kind 1) are the creation's magnet records; kept here as well
    // they would come back as building material.
    if (IsLiveRoot(o) && (o->flags & gob::kFlagPlacedByPlayer) != 0 && o->kind != 1) placed.push_back(o);
  }
  // The start is rounded up to a multiple of 4: 13 becomes 16, and 16 stays as it is.
  RegionWriter w{puzzle, kPuzzleRegionSize, (*running + 3) & ~3u};
  const uint32_t room = (w.size - w.at) / sizeof(SavePhysics);
  uint32_t count = static_cast<uint32_t>(placed.size());
  if (count > room) {
    count = room;
    w.full = true;
  }
  const bool was_full = w.full;
  const uint32_t at = w.Take(count * sizeof(SavePhysics));
  w.full = was_full;
  auto* header = reinterpret_cast<SavePuzzle*>(puzzle);
  header->PhysicsData.items.value = count != 0 ? at : 0;
  header->PhysicsData.count = count;
  for (uint32_t i = 0; i < count; ++i) {
    auto* rec = w.At<SavePhysics>(at + i * sizeof(SavePhysics));
    // ParentData.NameHash takes the object's identifier and the outer NameHash its dictionary
    // entry. In a magnet record NameHash is the identifier, so the two must not be read alike.
    EncodePhysicsData(placed[i], &rec->ParentData);
    rec->NameHash = placed[i]->entryHash;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const std::vector<gob::GameObject*> parts = PartsOf(placed[i]);
    if (parts.empty()) continue;
    const uint32_t children = w.Take(static_cast<uint32_t>(parts.size() * sizeof(SavePhysicsData)));
    // The object stays in the record without its parts; Take has marked the region full, which
    // raises truncated_ below.
    if (children == 0) continue;
    auto* rec = w.At<SavePhysics>(at + i * sizeof(SavePhysics));
    rec->ChildData.items.value = children;
    rec->ChildData.count = static_cast<uint32_t>(parts.size());
    for (size_t p = 0; p < parts.size(); ++p)
      EncodePhysicsData(parts[p],
                        w.At<SavePhysicsData>(children + static_cast<uint32_t>(p * sizeof(SavePhysicsData))));
  }
  *running = w.at;
  if (w.full) truncated_ = true;
  return static_cast<int32_t>(count);
}

namespace {

// The working puzzle buffer that holds the current puzzle's record; null
// without one. A level without a puzzle keeps its state under the hash 0
// (a player's own puzzle is made there); the mode word tells that record
// from a free buffer.
uint8_t* CurrentPuzzleRecord(LevelStorage& storage) {
  const uint32_t puzzle = storage.host().PuzzleNameHash();
  uint8_t* record = storage.FindPuzzleRecord(puzzle, 1);
  if (record == nullptr) return nullptr;
  uint32_t hash = 0, mode = 0;
  std::memcpy(&hash, record + 8, 4);
  std::memcpy(&mode, record + 12, 4);
  return hash == puzzle && mode == 1 ? record : nullptr;
}

}  // namespace

bool LevelStorage::HoldsPuzzleRecord() { return CurrentPuzzleRecord(*this) != nullptr; }

// Answers false and changes nothing when there is no record of the current puzzle. Otherwise all
// stored objects are brought back, including those a replay would leave to the player.
bool LevelStorage::RestorePuzzleSolution() {
  uint8_t* record = CurrentPuzzleRecord(*this);
  if (record == nullptr) return false;
  // The objects have to be in place before the host is told that they were rebuilt.
  RestorePuzzleObjects(record, false);
  host_->ObjectsRebuilt();
  host_->StopPlayForced();
  return true;
}

bool LevelStorage::RestorePuzzleReplay() {
  uint8_t* record = CurrentPuzzleRecord(*this);
  if (record == nullptr) return false;
  // Emptied first, because RestorePuzzleObjects adds to the kit. It may become the solution only
  // afterwards, once it is filled.
  host_->ClearReplayKit();
  RestorePuzzleObjects(record, true);
  host_->UseReplayKitAsSolution();
  host_->ObjectsRebuilt();
  host_->StopPlayForced();
  return true;
}

// Answers how many objects were made. Those sent to the replay kit, already present or impossible
// to make are not counted.
int32_t LevelStorage::RestorePuzzleObjects(const uint8_t* puzzle, bool replay) {
  const auto* header = reinterpret_cast<const SavePuzzle*>(puzzle);
  const auto* records = reinterpret_cast<const SavePhysics*>(puzzle + header->PhysicsData.items.value);
  gob::GameObjectManager& objects = gob::GameObjectManager::Get();
  int32_t rebuilt = 0;
  for (uint32_t i = 0; i < header->PhysicsData.count; ++i) {
    const SavePhysics& rec = records[i];
    // The objects a replay leaves out are what the player has to place again.
    if (replay && (rec.ParentData.Flags & 0x400) == 0) {
      // Only the dictionary entry goes into the kit; the stored position and rotation are not
      // used.
      host_->AddToReplayKit(rec.NameHash);
      continue;
    }
    // A placed object is kept by its creation record as well; it comes back once.
    if (rec.ParentData.NameHash != 0 && objects.FindObjectById(rec.ParentData.NameHash) != nullptr) continue;
    char name[32];
    std::snprintf(name, sizeof(name), "PuzzleInstance%03u", i);
    cMatrix m;
    // Puzzle objects are placed at depth 0, as their records hold only x and y.
    PlaceFromPhysicsData(rec.ParentData, 0.0f, &m);
    std::vector<uint32_t> part_ids;
    const auto* children = reinterpret_cast<const SavePhysicsData*>(puzzle + rec.ChildData.items.value);
    // Part identifiers are used only when the entry has exactly the stored parts.
    const uint32_t entry_parts = objects.GetPartCount(objects.FindDictionaryEntryByHash(rec.NameHash));
    // The entry's part count includes the root, hence the + 1: 2 stored children match an entry of
    // 3 parts. The list then holds 3 identifiers, the root's first. Without a match, null is
    // passed and the stored part identifiers are not used.
    if (rec.ChildData.count != 0 && rec.ChildData.count + 1 == entry_parts) {
      part_ids.push_back(rec.ParentData.NameHash);
      for (uint32_t c = 0; c < rec.ChildData.count; ++c) part_ids.push_back(children[c].NameHash);
    }
    gob::GameObject* o =
        objects.CreateObjectFromEntry(rec.ParentData.NameHash, rec.NameHash, name, m, 0, rec.ParentData.Flags,
                                      part_ids.empty() ? nullptr : part_ids.data());
    if (o == nullptr) continue;
    ++rebuilt;
    const std::vector<gob::GameObject*> parts = PartsOf(o);
    for (size_t p = 0; p < parts.size() && p < rec.ChildData.count && rec.ChildData.count < 64; ++p) {
      // The part's own depth is passed by value before its matrix is overwritten, so the part
      // keeps the depth it was made with while x, y and the angle come from the record.
      PlaceFromPhysicsData(children[p], parts[p]->matrix.m[3][2], &parts[p]->matrix);
    }
  }
  return rebuilt;
}
