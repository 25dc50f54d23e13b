// The stream reader: owns the slot buffers (one block for all slots) and
// reads one stream file at a time whole into a slot's buffer, then registers
// the file's assets with the resource table under a time budget. Emptying a
// slot removes its assets in two phases: the early assets at once, the late
// ones (those the graphics device may still use) once two more frames have
// been rendered.
//
// Threading: main thread only; the file requests run on the file system's
// workers and are polled. Bad input: a file that cannot be opened, one
// larger than its slot (nothing of it is read) or one whose chunks are
// malformed ends the attempt with the slot's record empty (state 0, never
// "loaded") and a message on the stream channel; the loaded callback still
// runs so waiting code moves on.
#ifndef ZANVIL_SERVICES_STREAMING_STREAM_READER_H_
#define ZANVIL_SERVICES_STREAMING_STREAM_READER_H_

#include <cstdint>
#include <string>
#include <vector>

namespace SAS {

class Slot;

using SlotCallback = void (*)(int32_t slot);

enum StreamState : int32_t {
  kStreamIdle = 0,
  kStreamOpened = 1,
  kStreamOpening = 2,
  kStreamReady = 3,
  kStreamReading = 4,
  kStreamRegistering = 5,
  kStreamClosing = 8,
  kStreamFinishing = 9,
};

// Slot record states and registration states.
enum SlotRecordState : int32_t { kRecordEmpty = 0, kRecordLoaded = 1, kRecordRequested = 2, kRecordRead = 3 };

struct StreamSlotRecord {
  int32_t number = -1;
  int32_t state = kRecordEmpty;
  int32_t registration = 0;  // 0 none, 1 registered, 2 early removed, 3 late removed
  uint32_t capacity = 0;
  uint32_t size = 0;
  uint8_t* buffer = nullptr;
  uint8_t* spareStart = nullptr;
  uint32_t spareSize = 0;
  uint8_t* spareCursor = nullptr;
  uint32_t spareUsed = 0;
  Slot* slot = nullptr;
};

namespace Stream {

void Init();
void SetSlotCount(int32_t count);
// Number, capacity and slot of one record (state and registration 0).
void SetUpSlot(int32_t number, uint32_t capacity, Slot* slot);
// One block for every slot's buffer; false (reported) when refused.
bool AllocateBuffers();
// Also in the middle of a load: waits for the file request on the worker,
// closes a file still open, takes every asset the slots still have in the
// resource table back out (no callbacks run) and frees the block and the
// records. The reader is idle afterwards.
void Shutdown();

bool StartLoad(const char* path);
void Step();
bool BeginEmptying(int32_t slot);
void StepEmptying();

int32_t GetState();
bool IsIdle();
// The queue names the slot before `StartLoad`.
void SetCurrentSlot(int32_t slot);
void SetLoadingSlot(int32_t slot);
int32_t GetCurrentSlot();
int32_t GetLoadingSlot();

int32_t SlotCount();
StreamSlotRecord* GetSlotRecord(int32_t slot);
int32_t GetEmptyingPhase(int32_t slot);
bool IsSlotEmptied(int32_t slot);
bool AnySlotEmptying();
// A slot being emptied waits for two drawn frames before its data may go:
// only frames move it on.
bool AnySlotWaitsForFrames();

void SetLoadedCallback(SlotCallback callback);
void SetBeforeEmptyingCallback(SlotCallback callback);
void SetAfterEmptyingCallback(SlotCallback callback);
void SetEmptiedCallback(SlotCallback callback);

}  // namespace Stream

// The slot whose buffer holds `address`, or -1.
int32_t FindStreamByAddress(const void* address);

}  // namespace SAS

#endif  // ZANVIL_SERVICES_STREAMING_STREAM_READER_H_
