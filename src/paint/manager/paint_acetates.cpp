/*
 * Keeps the acetates in drawing order in a fixed array and ties each one's lifetime to its sounds,
 * its position variable and its sheet's resources. Add copies the caller's record into the slot
 * after the newest, then attaches and acquires; Remove detaches, releases and closes the gap, and
 * both replacement and Clear go through it. In between, Update moves the acetates and publishes
 * the positions that DrawnPosition reads back. Reordering copies whole records between slots, so a
 * pointer from At or Find may show another acetate after an Add, a Remove or a move; the key still
 * finds the right one.
 */
#include "paint/manager/paint_acetates.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "datamodel/schema_content/content_records.h"
#include "framework/math/vector_maths.h"
#include "framework/time/time_manager.h"
#include "paint/manager/paint_descriptors.h"
#include "paint/manager/paint_sound.h"
#include "render/iface/render_iface.h"
#include "render/murlo/murlo.h"

namespace PaintManager {

namespace {

void Acquire(const datamodel::AcetateDescriptor* d) {
  AcquireAcetateResources(FindDescriptor(DescriptorKind::kAcetate, d));
}

void Release(const datamodel::AcetateDescriptor* d) {
  ReleaseAcetateResources(FindDescriptor(DescriptorKind::kAcetate, d));
}

// Stored strings are resolved through the data object that owns the record, so each call searches
// the acetate descriptors. A record without such an object yields an empty text, and with it no
// sound.
const char* Text(const datamodel::AcetateDescriptor* d, const datamodel::StoredString& text) {
  const char* t = DescriptorText(DescriptorKind::kAcetate, d, text);
  return t != nullptr ? t : "";
}

// An event by name on a sound object; an empty name plays nothing.
bool Post(const char* event, uint32_t object) {
  PaintSoundLink* sound = GetPaintSoundLink();
  if (sound == nullptr || event[0] == '\0') return false;
  sound->PostEvent(event, object);
  return true;
}

// The stamp of this update's Murlo writes; the game clock until the
// renderer sets one (0 would mean "never written").
int32_t WriteStamp() {
  const uint32_t stamp = RFW::GetCurrentWriteStamp();
  return stamp != 0 ? static_cast<int32_t>(stamp) : TimeManager::GameClock();
}

void WritePosition(Acetate& a, int32_t stamp) {
  if (a.positionWriter == nullptr) return;
  const cVector v{a.position[0], a.position[1], 0.0f, 0.0f};
  Murlo::Write(a.positionWriter->var, &v, stamp);
}

}  // namespace

void AcetateRing::Attach(Acetate& a) {
  // Add copied the caller's record whole, so the handles are cleared first: a copy of an acetate
  // that is still in the ring must not share them.
  a.soundObject = 0;
  a.loopPending = 0;
  a.positionWriter = nullptr;
  a.positionReader = nullptr;
  if (Post(Text(a.descriptor, a.descriptor->AcetatePlacedSound), managerSound)) ++placedSounds;
  const char* loop = Text(a.descriptor, a.descriptor->AudioLoopStartEvent);
  PaintSoundLink* sound = GetPaintSoundLink();
  if (loop[0] != '\0' && sound != nullptr) {
    // The key counter stands for the owner: the object's name tells the
    // acetates' loops apart.
    const void* owner = reinterpret_cast<const void*>(static_cast<uintptr_t>(keyCounter_));
    a.soundObject = sound->RegisterGameObject(owner, "pos", "Acetate");
    // The sound object is registered whether or not the bank is ready; loopPending then leaves the
    // start event to StartPendingLoops.
    if (sound->SoundBankReady(loop)) {
      Post(loop, a.soundObject);
      ++loopsStarted;
    } else {
      a.loopPending = 1;
    }
  }
  char name[32];
  // The variable's name has a counter of its own, so it does not come back when a 16-bit key does.
  // The first is AcePos00000000.
  std::snprintf(name, sizeof name, "AcePos%08x", static_cast<unsigned>(nameCounter_++));
  const int32_t stamp = WriteStamp();
  a.positionWriter = Murlo::AttachWriter(name, "position", "cVector", 16, true, false, stamp);
  if (a.positionWriter != nullptr) {
    a.positionReader = Murlo::AttachReader(name, nullptr, "position", "cVector", stamp);
    // Gives the reader a position before the first Update, which an acetate held from the start
    // would otherwise lack, since Update skips it.
    WritePosition(a, stamp);
    ++variables;
  }
}

// Undoes Attach, the reader before the writer. It must run while the descriptor's sounds are still
// acquired, because the end event is posted from here, and posted before its object is
// unregistered.
void AcetateRing::Detach(Acetate& a) {
  const int32_t stamp = WriteStamp();
  if (a.positionReader != nullptr) Murlo::DetachReader(a.positionReader, stamp);
  if (a.positionWriter != nullptr) Murlo::DetachWriter(a.positionWriter, stamp);
  a.positionReader = nullptr;
  a.positionWriter = nullptr;
  if (a.soundObject != 0) {
    // A loop that never started has nothing to end.
    if (a.loopPending == 0) Post(Text(a.descriptor, a.descriptor->AudioLoopEndEvent), a.soundObject);
    if (PaintSoundLink* sound = GetPaintSoundLink()) sound->UnregisterGameObject(a.soundObject);
    a.soundObject = 0;
  }
  a.loopPending = 0;
}

// Update does not call this. Without a sound link nothing starts, and the loops stay pending for a
// later call.
int32_t AcetateRing::StartPendingLoops() {
  PaintSoundLink* sound = GetPaintSoundLink();
  int32_t started = 0;
  for (int32_t i = 0; i < count_ && sound != nullptr; ++i) {
    Acetate& a = records_[Slot(i)];
    if (a.descriptor == nullptr || a.loopPending == 0) continue;
    const char* loop = Text(a.descriptor, a.descriptor->AudioLoopStartEvent);
    if (!sound->SoundBankReady(loop)) continue;
    Post(loop, a.soundObject);
    a.loopPending = 0;
    ++started;
  }
  loopsStarted += started;
  return started;
}

void AcetateRing::DrawnPosition(const Acetate& a, int32_t stamp, float out[2]) const {
  cVector v{a.position[0], a.position[1], 0.0f, 0.0f};
  // The fallback is set again after a failed read, so it does not depend on what the read left in
  // v.
  if (a.positionReader == nullptr || !Murlo::Read(a.positionReader, &v, stamp)) v = {a.position[0], a.position[1], 0, 0};
  out[0] = v.x;
  out[1] = v.y;
}

int32_t AcetateRing::IndexOf(uint16_t key) const {
  if (key == 0) return -1;
  for (int32_t i = 0; i < count_; ++i) {
    if (records_[Slot(i)].key == key) return i;
  }
  return -1;
}

uint16_t AcetateRing::Add(const Acetate& acetate, float now) {
  if (acetate.descriptor == nullptr) return 0;
  // The key is passed by value, so it stays the same while Remove shifts the records. Afterwards
  // at most 99 keys are in use, which lets the search below end.
  if (count_ == kAcetates) Remove(records_[Slot(0)].key);
  // A wrapped counter must not hand out 0 or a key still in use.
  do {
    ++keyCounter_;
  } while (keyCounter_ == 0 || IndexOf(keyCounter_) >= 0);
  Acetate& r = records_[Slot(count_)];
  r = acetate;
  r.key = keyCounter_;
  r.timePlaced = now;
  ++count_;
  Attach(r);
  Acquire(r.descriptor);
  return r.key;
}

void AcetateRing::Remove(uint16_t key) {
  const int32_t i = IndexOf(key);
  if (i < 0) return;
  // Detach comes before Release, whose last reference unloads the sound banks that the end event
  // needs.
  Detach(records_[Slot(i)]);
  Release(records_[Slot(i)].descriptor);
  // The newer acetates move down one place and keep their order; the slot left over is reset, so
  // no handles remain in it.
  for (int32_t j = i; j + 1 < count_; ++j) records_[Slot(j)] = records_[Slot(j + 1)];
  --count_;
  records_[Slot(count_)] = Acetate();
}

void AcetateRing::Clear() {
  while (count_ > 0) Remove(records_[Slot(0)].key);
  first_ = 0;
}

Acetate* AcetateRing::At(int32_t i) { return i >= 0 && i < count_ ? &records_[Slot(i)] : nullptr; }

Acetate* AcetateRing::Find(uint16_t key) {
  const int32_t i = IndexOf(key);
  return i >= 0 ? &records_[Slot(i)] : nullptr;
}

uint16_t AcetateRing::Pick(float x, float y) {
  for (int32_t i = count_ - 1; i >= 0; --i) {
    const Acetate& a = records_[Slot(i)];
    if (a.descriptor == nullptr) continue;
    // Into the acetate's own frame: undo its position, turn and scale.
    const float dx = x - a.position[0], dy = y - a.position[1];
    // With the quarter turn c is 0 and s is 1: for an acetate at the origin, the point (-10, 40)
    // becomes (40, 10), inside a 100 x 50 sheet. A scale of 0 counts as 1 to avoid the division,
    // and a point exactly on the edge misses.
    const float c = std::cos(a.rotation), s = std::sin(a.rotation);
    const float scale = a.scale != 0 ? a.scale : 1.0f;
    const float lx = (dx * c + dy * s) / scale, ly = (-dx * s + dy * c) / scale;
    if (std::fabs(lx) < a.descriptor->Width * 0.5f && std::fabs(ly) < a.descriptor->Height * 0.5f) return a.key;
  }
  return 0;
}

void AcetateRing::MoveToFirst(uint16_t key) {
  const int32_t i = IndexOf(key);
  if (i <= 0) return;
  const Acetate moved = records_[Slot(i)];
  for (int32_t j = i; j > 0; --j) records_[Slot(j)] = records_[Slot(j - 1)];
  records_[Slot(0)] = moved;
}

void AcetateRing::MoveToLast(uint16_t key) {
  const int32_t i = IndexOf(key);
  if (i < 0 || i == count_ - 1) return;
  const Acetate moved = records_[Slot(i)];
  for (int32_t j = i; j + 1 < count_; ++j) records_[Slot(j)] = records_[Slot(j + 1)];
  records_[Slot(count_ - 1)] = moved;
}

float AcetateRing::Coverage() {
  float sum = 0;
  for (int32_t i = 0; i < count_; ++i) {
    const Acetate& a = records_[Slot(i)];
    if (a.descriptor != nullptr)
      sum += static_cast<float>(a.descriptor->Width) * static_cast<float>(a.descriptor->Height) * a.scale * a.scale;
  }
  return sum;
}

void AcetateRing::Update(uint16_t held) {
  const int32_t stamp = WriteStamp();
  for (int32_t i = 0; i < count_; ++i) {
    Acetate& a = records_[Slot(i)];
    if (a.key == held || a.descriptor == nullptr) continue;
    // A sheet 100 wide at scale 1 has the limit 50 + 400 = 450. From 445 with velocity 10 it
    // reaches 455 and goes to -450; the overshoot of 5 is dropped. Resting exactly on the limit
    // does not wrap.
    const float half[2] = {static_cast<float>(a.descriptor->Width) * a.scale * 0.5f + 400.0f,
                           static_cast<float>(a.descriptor->Height) * a.scale * 0.5f + 225.0f};
    bool wrapped = false;
    for (int k = 0; k < 2; ++k) {
      float& p = a.position[k];
      p += a.velocity[k] + a.drift[k];
      if (p > half[k]) {
        p = -half[k];
        wrapped = true;
      } else if (p < -half[k]) {
        p = half[k];
        wrapped = true;
      }
    }
    WritePosition(a, stamp);
    if (wrapped) WritePosition(a, stamp);
  }
}

}  // namespace PaintManager
