/*
 * Decodes frames in parallel by turning each one into a chain of band jobs and a final job. The
 * caller's thread takes a context and a picture from their pools, picks the reference pictures and
 * links the jobs to those of the frame before. The first band reads the header and copies the
 * model state of the previous context; later bands go on from the decoder's row count. The final
 * job delivers the picture, lets the frame pool drop what is no longer needed and gives the
 * context back. Both pools block when empty, which limits the frames in flight.
 */
#include "media/vp6/vp6_job_decoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "media/vp6/vp6_bits.h"

namespace qn::vp6 {

// Everything one frame in flight needs, reused from frame to frame. It has two duties, and goes
// back to the pool when the second of them ends, whichever that is.
struct Vp6JobContext {
  Vp6Decoder* d = nullptr;
  // One handle per band, then the final job's handle in the last place.
  std::vector<QV::Jobs::JobHandle> slots;
  std::mutex mutex;  // the two duty flags
  // Set until the next frame has copied the model state, or turned out to be a key frame that
  // needs none.
  bool model_source = false;
  // Set until the final job has delivered the picture.
  bool decoding = false;
  Vp6ContextPool* pool = nullptr;
  Vp6JobDecoder* owner = nullptr;
  Vp6JobContext* previous = nullptr;  // model source of an inter frame
  int32_t frame = 0;
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  bool key = false;
  Vp6FrameReadyFn ready = nullptr;
  void* args[3] = {};
};

namespace {

constexpr int32_t kBorder = 48;

// Size with a 48 pixel border on each side; the added half holds the chroma. For 64 x 48 luma
// takes 160 * 144 = 23040 bytes, and 34560 with chroma.
uint32_t PictureBytes(int32_t width, int32_t height, bool luma_only) {
  const uint32_t ysize = static_cast<uint32_t>((width + 2 * kBorder) * (height + 2 * kBorder));
  return luma_only ? ysize : ysize + ysize / 2;
}

void FillBlack(Vp6Decoder* d, uint8_t* picture) {
  // Luma 0 with chroma at 128, the neutral value.
  std::memset(picture, 0, static_cast<size_t>(d->ysize));
  if (!d->luma_only) std::memset(picture + d->ysize, 128, static_cast<size_t>(d->ysize / 2));
}

// A frame that cannot be decoded shows the picture before it and leaves the
// model state as that frame left it, so the stream goes on from there.
void MarkDamaged(Vp6JobContext* c) {
  Vp6Decoder* d = c->d;
  // With a single context the previous frame used this same decoder, so its state is already in
  // place.
  if (c->previous && c->previous != c) {
    d->model = c->previous->d->model;
    d->huff_tables = c->previous->d->huff_tables;
    d->interlaced = c->previous->d->interlaced;
    d->have_key = c->previous->d->have_key;
  }
  // DecodeFrame points `last` at the frame's own picture when no earlier one exists; there is
  // nothing to repeat then, and the result is black.
  if (d->last && d->last != d->current)
    std::memcpy(d->current, d->last, PictureBytes(d->width, d->height, d->luma_only));
  else
    FillBlack(d, d->current);
  // Counting all rows as done makes this and the later bands skip decoding, and keeps StartFrame
  // from running again.
  d->rows_decoded = d->height / 16;
}

void StartFrame(Vp6JobContext* c) {
  Vp6Decoder* d = c->d;
  Vp6FrameHeader h;
  bool ok = c->data && Vp6ParseFrameHeader(c->data, c->size, &h, &d->bool1);
  if (ok && h.inter && c->previous && c->previous != c) {
    // The previous frame's first band has run (a prerequisite), so its
    // probability state is final.
    const Vp6Decoder* p = c->previous->d;
    d->model = p->model;
    d->huff_tables = p->huff_tables;
    d->interlaced = p->interlaced;
    d->have_key = p->have_key;
  }
  // have_key travels with the model state: a refused key frame clears it, the next inter frame
  // copies the 0 and is refused, and so on until a key frame sets it again.
  if (ok && h.inter && !d->have_key) ok = false;
  if (ok && !h.inter) {
    // The pooled pictures are sized for the opened size: another size is refused.
    ok = h.mb_rows != 0 && h.mb_cols != 0 && 16 * h.mb_cols == d->width && 16 * h.mb_rows == d->height;
    if (ok) d->interlaced = h.interlaced;
  }
  if (!ok) {
    if (!h.inter) d->have_key = 0;
    MarkDamaged(c);
  } else {
    d->inter = h.inter;
    d->separated = h.separated;
    d->golden_refresh = h.golden_refresh;
    d->use_huffman = h.use_huffman;
    d->second_offset = h.second_offset;
    Vp6SetQuantiser(d->quant, h.quantiser, *d->routines);
    const uint8_t* second = c->data + h.second_offset;
    const uint32_t second_size = c->size - h.second_offset;
    if (d->use_huffman)
      Vp6HuffStart(&d->huff, second, second_size);
    else
      Vp6BoolStart(&d->bool2, second, second_size);
    if (!h.inter) d->have_key = 1;
  }
  // The previous context may be handed to a new frame as soon as this duty ends, so its state must
  // be copied before this point and not read after it. A key frame has no `previous`; DecodeFrame
  // ends the duty for it.
  if (c->previous && c->previous != c && c->owner->context_count > 1)
    c->pool->ReleaseModelSource(c->previous);
}

// A band is not told its number: it continues at rows_decoded, and 0 there marks the first band.
// The bands of one frame must therefore run one after another, which their prerequisites ensure.
void BandJob(uintptr_t c0, uintptr_t, uintptr_t, uintptr_t) {
  auto* c = reinterpret_cast<Vp6JobContext*>(c0);
  Vp6Decoder* d = c->d;
  if (d->rows_decoded == 0) StartFrame(c);
  if (d->rows_decoded * 16 < d->height) Vp6DecodeRows(d, c->owner->rows_per_band);
  // Until the last row is done `last` is the reference picture; from then on it is the finished
  // one, which FinalJob hands out.
  if (d->rows_decoded * 16 >= d->height) d->last = d->current;
  d->routines->finish();
}

void FinalJob(uintptr_t c0, uintptr_t, uintptr_t, uintptr_t) {
  auto* c = reinterpret_cast<Vp6JobContext*>(c0);
  Vp6Decoder* d = c->d;
  if (c->ready) c->ready(c->frame, d->last, d->width, d->height, c->args[0], c->args[1], c->args[2]);
  // The context goes back last. Once it is returned, a new frame may overwrite its fields, and
  // Close, which waits for the contexts, may delete the frame pool.
  c->owner->frames->Release(c->frame);
  c->pool->ReleaseDecode(c);
}

}  // namespace

// ---------------------------------------------------------------- frame pool

Vp6FramePool::Vp6FramePool(int32_t entries, uint32_t entry_bytes) {
  // Rounding up to 32 (100 bytes become 128) aligns every entry and makes the total a multiple of
  // the alignment, as aligned_alloc requires.
  const uint32_t stride = (entry_bytes + 31u) & ~31u;
  memory_ = static_cast<uint8_t*>(std::aligned_alloc(32, static_cast<size_t>(stride) * entries));
  if (!memory_) return;
  entries_.resize(static_cast<size_t>(entries));
  for (int32_t k = 0; k < entries; ++k)
    entries_[static_cast<size_t>(k)].pixels = memory_ + static_cast<size_t>(stride) * k;
  free_ = entries;
}

Vp6FramePool::~Vp6FramePool() { std::free(memory_); }

Vp6FramePool::Entry* Vp6FramePool::Acquire(int32_t frame, bool golden) {
  std::unique_lock<std::mutex> lock(mutex_);
  freed_.wait(lock, [&] { return free_ > 0; });
  for (Entry& e : entries_) {
    if (e.frame != -1) continue;
    e.frame = frame;
    e.golden = golden ? 1 : 0;
    e.in_use = 1;
    --free_;
    return &e;
  }
  return nullptr;  // unreachable: the count matches the free entries
}

// The caller holds mutex_ and passes an entry that is taken, or free_ would count too much.
void Vp6FramePool::FreeLocked(Entry* e) {
  e->frame = -1;
  e->golden = 0;
  ++free_;
  freed_.notify_all();
}

// Relies on frames being released in delivery order. With golden 5, plain 6 and golden 7,
// releasing 7 frees 6 as the frame before it and 5 as the old golden picture, then marks 7 idle.
// It stays in the pool as a reference until a later release frees it.
void Vp6FramePool::Release(int32_t frame) {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry* q = nullptr;
  for (Entry& e : entries_)
    if (e.frame == frame) q = &e;
  if (frame <= 0) {
    for (Entry& e : entries_)
      if (e.frame >= 0 && !e.in_use) FreeLocked(&e);
  } else {
    Entry* s = nullptr;
    Entry* r = nullptr;
    for (Entry& e : entries_) {
      if (e.frame == frame - 1) s = &e;
      if (e.frame >= 0 && e.golden && !e.in_use) r = &e;
    }
    // Frame numbers may have gaps: without frame - 1, the highest lower number counts as the frame
    // before.
    if (!s) {
      for (Entry& e : entries_)
        if (e.frame > 0 && e.frame < frame && (!s || e.frame > s->frame)) s = &e;
    }
    if (s && !s->golden) FreeLocked(s);
    if (q && q->golden && r && r != q) FreeLocked(r);
  }
  // Cleared last, so that the scans above do not take this frame for an idle one.
  if (q) q->in_use = 0;
}

int32_t Vp6FramePool::FreeCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return free_;
}

std::vector<Vp6FramePool::Entry> Vp6FramePool::Snapshot() {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_;
}

// ---------------------------------------------------------------- context pool

Vp6ContextPool::Vp6ContextPool(int32_t count, int32_t slots, int32_t width, int32_t height, bool luma_only) {
  for (int32_t k = 0; k < count; ++k) {
    auto* c = new (std::nothrow) Vp6JobContext();
    if (!c) {
      valid_ = false;
      break;
    }
    // Listed before the decoder is opened, so the destructor also deletes a context whose Open
    // failed.
    contexts_.push_back(c);
    c->pool = this;
    c->slots.resize(static_cast<size_t>(slots));
    if (Vp6Decoder::Open(&c->d, width, height, luma_only ? 1 : 0) != 1) {
      valid_ = false;
      continue;
    }
    // The pictures come from the frame pool; DecodeFrame points the decoder at them for each
    // frame.
    Vp6DropFrameBuffers(c->d);
    free_.push_back(c);
  }
}

Vp6ContextPool::~Vp6ContextPool() {
  for (Vp6JobContext* c : contexts_) {
    if (c->d) Vp6Decoder::Close(&c->d);
    delete c;
  }
}

Vp6JobContext* Vp6ContextPool::Acquire() {
  std::unique_lock<std::mutex> lock(mutex_);
  returned_.wait(lock, [&] { return !free_.empty(); });
  Vp6JobContext* c = free_.front();
  free_.erase(free_.begin());
  {
    // The lock order is pool, then context. The release methods drop the context's lock before
    // Return takes the pool's, so the two cannot deadlock.
    std::lock_guard<std::mutex> duty(c->mutex);
    c->model_source = true;
    c->decoding = true;
  }
  most_recent_ = c;
  return c;
}

void Vp6ContextPool::Return(Vp6JobContext* c) {
  std::lock_guard<std::mutex> lock(mutex_);
  free_.push_back(c);
  // Notifying under the lock keeps WaitAllFree from returning, and Close from deleting the pool,
  // before the call is over.
  returned_.notify_all();
}

void Vp6ContextPool::ReleaseModelSource(Vp6JobContext* c) {
  bool back;
  {
    std::lock_guard<std::mutex> duty(c->mutex);
    // A duty that has already ended is ignored; otherwise the context could enter the free list
    // twice.
    if (!c->model_source) return;
    c->model_source = false;
    back = !c->decoding;
  }
  if (back) Return(c);
}

void Vp6ContextPool::ReleaseDecode(Vp6JobContext* c) {
  bool back;
  {
    std::lock_guard<std::mutex> duty(c->mutex);
    if (!c->decoding) return;
    c->decoding = false;
    back = !c->model_source;
  }
  if (back) Return(c);
}

void Vp6ContextPool::WaitAllFree() {
  std::unique_lock<std::mutex> lock(mutex_);
  returned_.wait(lock, [&] { return free_.size() == contexts_.size(); });
}

// ---------------------------------------------------------------- decoder

int32_t Vp6JobDecoder::SlotsForHeight(int32_t height) { return height / 32 + 1 + ((height & 16) ? 1 : 0); }

int32_t Vp6JobDecoder::Open(Vp6JobDecoder** out, int32_t width, int32_t height, int32_t contexts,
                            QV::Jobs::Manager* manager, uint8_t band_priority, uint8_t final_priority,
                            int32_t luma_only) {
  *out = nullptr;
  auto* d = new (std::nothrow) Vp6JobDecoder();
  if (!d) return 0;
  // Rounds up to whole macroblocks, at least one: 17 becomes 32.
  width = (std::max(width, 16) + 15) & ~15;
  height = (std::max(height, 16) + 15) & ~15;
  contexts = std::max(contexts, 1);
  d->context_count = contexts;
  d->manager = manager;
  d->band_priority = band_priority;
  d->final_priority = final_priority;
  d->slots = SlotsForHeight(height);
  d->width = width;
  d->height = height;
  d->luma_only = luma_only ? 1 : 0;
  d->contexts = new (std::nothrow) Vp6ContextPool(contexts, d->slots, width, height, luma_only != 0);
  d->frames = new (std::nothrow) Vp6FramePool(
      contexts + 2, PictureBytes(width, height, luma_only != 0) + static_cast<uint32_t>(width + 2 * kBorder));
  if (!d->contexts || !d->contexts->Valid() || !d->frames || !d->frames->Valid()) {
    // Pool failures are not reported by Open; such a decoder delivers nothing.
    delete d->contexts;
    delete d->frames;
    d->contexts = nullptr;
    d->frames = nullptr;
  }
  *out = d;
  return 1;
}

int32_t Vp6JobDecoder::DecodeFrame(Vp6JobDecoder* d, const uint8_t* data, uint32_t size, int32_t frame,
                                   Vp6FrameReadyFn ready, void* arg1, void* arg2, void* arg3,
                                   QV::Jobs::JobHandle* caller_slot, QV::Jobs::JobHandle* gate_out) {
  using QV::Jobs::JobBuilder;
  using QV::Jobs::JobDesc;
  using QV::Jobs::JobHandle;
  if (!d || !d->contexts || !d->manager) return 0;
  // The frame type is read here, ahead of the full header parse in the first band, because the
  // references and job links are chosen before any job runs. Empty input counts as a key frame and
  // so takes no references.
  const bool key = size == 0 || !data || (data[0] & 0x80) == 0;
  const bool golden = key || (size >= 4 && (data[3] & 0x80) != 0);
  Vp6JobContext* c = d->contexts->Acquire();
  c->owner = d;
  c->frame = frame;
  Vp6FramePool::Entry* entry = d->frames->Acquire(frame, golden);
  Vp6Decoder* dec = c->d;
  dec->current = entry->pixels;
  Vp6JobContext* prev = d->previous;
  if (key) {
    dec->golden = nullptr;
    dec->last = nullptr;
    c->previous = nullptr;
    if (prev && d->context_count > 1) d->contexts->ReleaseModelSource(prev);
  } else {
    // A missing reference is replaced by the frame's own picture, so the pointer is not null.
    dec->golden = d->golden ? d->golden->pixels : entry->pixels;
    dec->last = d->last ? d->last->pixels : entry->pixels;
    c->previous = prev;
  }
  // A single context keeps its model state in place and no other one copies it. Without ending
  // this duty now, the next Acquire would wait forever.
  if (d->context_count == 1) d->contexts->ReleaseModelSource(c);
  d->last = entry;
  if (golden) d->golden = entry;
  dec->rows_decoded = 0;
  c->data = data;
  c->size = size;
  c->key = key;
  const int32_t lookahead = d->rows_per_band <= 2 ? 2 : 1;
  const int32_t s = d->slots;
  JobHandle previous_final;
  // With a single context `prev` is `c` itself, so the old handles are copied before the loops
  // below overwrite them.
  if (prev) previous_final = prev->slots[static_cast<size_t>(s - 1)];
  std::vector<JobHandle> previous_slots;
  if (prev && !key) previous_slots = prev->slots;
  // Band i waits for band i - 1 and, in an inter frame, for slot i + 2 of the previous frame, or
  // its final job near the end. At height 96 there are 4 slots: band 0 waits for the previous band
  // 2, and bands 1 and 2 for the previous final job. Key frame bands wait for no other frame.
  for (int32_t i = 0; i <= s - 2; ++i) {
    JobDesc desc;
    desc.priority = d->band_priority;
    desc.classMask = 1;
    desc.function = &BandJob;
    JobBuilder band(desc, reinterpret_cast<uintptr_t>(c));
    if (i > 0) band.AddPrerequisite(c->slots[static_cast<size_t>(i - 1)]);
    if (!previous_slots.empty() && i < s - lookahead)
      band.AddPrerequisite(previous_slots[static_cast<size_t>(i + lookahead)]);
    else if (!previous_slots.empty())
      band.AddPrerequisite(previous_slots[static_cast<size_t>(s - 1)]);
    c->slots[static_cast<size_t>(i)] = d->manager->AddBuiltJob(band);
  }
  c->ready = ready;
  c->args[0] = arg1;
  c->args[1] = arg2;
  c->args[2] = arg3;
  JobDesc gate_desc;
  gate_desc.priority = d->final_priority;
  gate_desc.classMask = 1;
  // While the gate is shut the final job cannot run, and the frame holds its context and picture.
  // A caller that keeps gates shut can block its own next DecodeFrame, and must start them before
  // Close.
  const JobHandle gate = d->manager->AddJob(gate_desc);
  JobDesc final_desc;
  final_desc.priority = d->final_priority;
  final_desc.classMask = 1;
  final_desc.function = &FinalJob;
  JobBuilder final_job(final_desc, reinterpret_cast<uintptr_t>(c));
  final_job.AddPrerequisite(gate);
  final_job.AddPrerequisite(c->slots[static_cast<size_t>(s - 2)]);
  // Also needed by Vp6FramePool::Release, which treats the frame before as already delivered.
  if (prev) final_job.AddPrerequisite(previous_final);
  if (caller_slot && caller_slot->manager) final_job.AddPrerequisite(*caller_slot);
  c->slots[static_cast<size_t>(s - 1)] = d->manager->AddBuiltJob(final_job);
  d->previous = c;
  if (caller_slot && !caller_slot->manager) *caller_slot = c->slots[static_cast<size_t>(s - 1)];
  if (gate_out)
    *gate_out = gate;
  else
    gate.Start();
  return 0;
}

int32_t Vp6JobDecoder::Close(Vp6JobDecoder** handle) {
  Vp6JobDecoder* d = *handle;
  if (!d) return 1;
  if (d->previous) {
    d->previous->slots[static_cast<size_t>(d->slots - 1)].Wait();
    // No later frame will copy the model state of the last one, so its duty is ended here;
    // WaitAllFree would not return otherwise.
    if (d->context_count > 1) d->contexts->ReleaseModelSource(d->previous);
  }
  if (d->contexts) d->contexts->WaitAllFree();
  delete d->contexts;
  delete d->frames;
  delete d;
  *handle = nullptr;
  return 1;
}

}  // namespace qn::vp6
