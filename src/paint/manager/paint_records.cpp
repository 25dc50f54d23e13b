/*
 * Publishes the sticky-tag table and the operation queue through `sInstance` while they exist, and
 * runs the two installed builders on request.
 */
#include "paint/manager/paint_records.h"

namespace PaintManager {

StickyTagTable* StickyTagTable::sInstance = nullptr;
PaintOperationQueue* PaintOperationQueue::sInstance = nullptr;

namespace {
StaticInitFn gInitSpriteStamps = nullptr;
StaticInitFn gInitAcetates = nullptr;
}  // namespace

StickyTagTable::StickyTagTable() { sInstance = this; }

StickyTagTable::~StickyTagTable() {
  // A table destroyed after a newer one was built must leave the newer one published.
  if (sInstance == this) sInstance = nullptr;
}

PaintOperationQueue::PaintOperationQueue() { sInstance = this; }

PaintOperationQueue::~PaintOperationQueue() {
  if (sInstance == this) sInstance = nullptr;
}

// Replaces both hooks at once, so a null removes that builder.
void SetStaticInitHooks(StaticInitFn spriteStamps, StaticInitFn acetates) {
  gInitSpriteStamps = spriteStamps;
  gInitAcetates = acetates;
}

void InitSpriteStamps() {
  if (gInitSpriteStamps != nullptr) gInitSpriteStamps();
}

void InitAcetates() {
  if (gInitAcetates != nullptr) gInitAcetates();
}

}  // namespace PaintManager
