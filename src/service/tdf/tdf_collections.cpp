/*
 * Stores nested Tdf objects and text-keyed numbers, and routes stored values to a TdfVisitor. A
 * struct vector takes storage from its element pool first, one block cut into equal slots, and
 * from separate allocations once the slots run out. Both kinds sit in one pointer array, so
 * release tells them apart by address: a pooled element is only destroyed, a separate one is also
 * handed back to its group. Reserving comes before filling, and destroying elements comes before
 * freeing the pool they live in. The string map keeps its pairs sorted without regard to ASCII
 * case, which its binary search relies on.
 */
#include "service/tdf/tdf.h"

namespace Vexil {

namespace detail {

// Overload resolution on the type of value picks the visitor method. Type() supplies a
// value-initialised default, so a number gets 0 and a bool gets false.
#define ZV_VISIT_SCALAR(Type, Method)                                                                  \
  bool VisitValue(TdfVisitor& v, Tdf& root, Tdf& parent, uint32_t tag, Type& value, const Type& ref) { \
    return v.Method(root, parent, tag, value, ref, Type());                                            \
  }
ZV_VISIT_SCALAR(bool, visitBool)
ZV_VISIT_SCALAR(int8_t, visitInt8)
ZV_VISIT_SCALAR(uint8_t, visitUInt8)
ZV_VISIT_SCALAR(int16_t, visitInt16)
ZV_VISIT_SCALAR(uint16_t, visitUInt16)
ZV_VISIT_SCALAR(int32_t, visitInt32)
ZV_VISIT_SCALAR(uint32_t, visitUInt32)
ZV_VISIT_SCALAR(int64_t, visitInt64)
ZV_VISIT_SCALAR(uint64_t, visitUInt64)
ZV_VISIT_SCALAR(float, visitFloat)
ZV_VISIT_SCALAR(TimeValue, visitTimeValue)
#undef ZV_VISIT_SCALAR

bool VisitValue(TdfVisitor& v, Tdf& root, Tdf& parent, uint32_t tag, TdfString& value, const TdfString& ref) {
  return v.visitString(root, parent, tag, value, ref, "", UINT32_MAX);
}
bool VisitValue(TdfVisitor& v, Tdf& root, Tdf& parent, uint32_t tag, TdfBlob& value, const TdfBlob& ref) {
  return v.visitBlob(root, parent, tag, value, ref);
}
bool VisitValue(TdfVisitor& v, Tdf& root, Tdf& parent, uint32_t tag, TdfBitfield& value,
                const TdfBitfield& ref) {
  return v.visitBitfield(root, parent, tag, value, ref);
}
bool VisitValue(TdfVisitor& v, Tdf& root, Tdf& parent, uint32_t tag, VexilObjectType& value,
                const VexilObjectType& ref) {
  return v.visitObjectType(root, parent, tag, value, ref);
}
bool VisitValue(TdfVisitor& v, Tdf& root, Tdf& parent, uint32_t tag, VexilObjectId& value,
                const VexilObjectId& ref) {
  return v.visitObjectId(root, parent, tag, value, ref);
}

}  // namespace detail

// ---- Element pool ---------------------------------------------------------------

bool TdfElementPool::ensure(uint32_t count) {
  if (count > UINT16_MAX) return false;
  if (capacity_ >= count) return true;
  // The old block goes before the larger one is requested, so elements inside it must already be
  // destroyed; reservePool does that first.
  freePool();
  if (count == 0) return true;
  pool_ = static_cast<char*>(GroupAlloc(group_, static_cast<size_t>(count) * element_size_));
  if (!pool_) return false;
  capacity_ = static_cast<uint16_t>(count);
  return true;
}

void TdfElementPool::freePool() {
  GroupFree(group_, pool_);
  pool_ = nullptr;
  capacity_ = 0;
  count_ = 0;
}

void* TdfElementPool::takeSlot() {
  // Slots are handed out in order and not taken back singly: with 40-byte elements the third call
  // returns offset 80 and leaves count_ at 3.
  if (!pool_ || count_ >= capacity_) return nullptr;
  return pool_ + static_cast<size_t>(count_++) * element_size_;
}

bool TdfElementPool::inPool(const void* element) const {
  const char* p = static_cast<const char*>(element);
  return pool_ && p >= pool_ && p < pool_ + static_cast<size_t>(capacity_) * element_size_;
}

// ---- Struct vector ------------------------------------------------------------------

TdfStructVectorBase::TdfStructVectorBase(uint8_t group, const char* name, uint16_t element_size)
    : group_(group), elements_(group), pool_(group, element_size) {
  (void)name;
}

TdfStructVectorBase::~TdfStructVectorBase() {
  // The derived destructor already cleared the list (it alone can construct
  // elements); nothing is left but the arrays, freed by their members.
}

void TdfStructVectorBase::releaseElements(bool also_free_others) {
  bool pool_in_use = pool_.poolCount() != 0;
  for (uint32_t i = 0; i < elements_.size(); ++i) {
    Tdf* e = elements_[i];
    // Only an untouched pool together with a false flag leaves the elements undeleted; once slots
    // are taken, separate elements are deleted whatever the flag says.
    if (pool_in_use && pool_.inPool(e)) {
      e->~Tdf();
    } else if (pool_in_use || also_free_others) {
      GroupDelete(e->memoryGroup(), e);
    }
  }
  // Resetting the count keeps the block, so a later reserve of the same size or less reuses it.
  pool_.resetCount();
  elements_.clear();
}

bool TdfStructVectorBase::reservePool(uint32_t count) {
  releaseElements(true);
  if (!pool_.ensure(count)) return false;
  return elements_.reserve(count);
}

Tdf* TdfStructVectorBase::pullBackElement() {
  if (elements_.size() >= UINT16_MAX) return nullptr;
  void* slot = pool_.takeSlot();
  Tdf* e = slot ? constructElement(slot) : allocateElement();
  if (!e) return nullptr;
  // Until the array holds the pointer nothing else owns the element, so a failed append undoes it
  // here according to where its storage came from.
  if (!elements_.emplace_back(e)) {
    if (slot) {
      e->~Tdf();
    } else {
      GroupDelete(e->memoryGroup(), e);
    }
    return nullptr;
  }
  return e;
}

bool TdfStructVectorBase::initVector(uint32_t count) {
  if (!reservePool(count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    if (!pullBackElement()) {
      // A failure partway leaves an empty vector, not one shorter than requested.
      releaseElements(true);
      return false;
    }
  }
  return true;
}

void TdfStructVectorBase::clearVector() {
  releaseElements(true);
  pool_.freePool();
}

bool TdfStructVectorBase::visitMembers(TdfVisitor& visitor, Tdf& root, Tdf& parent, uint32_t tag,
                                       const TdfVectorBase& reference) {
  const auto& ref = static_cast<const TdfStructVectorBase&>(reference);
  bool ok = true;
  for (uint32_t i = 0; i < elements_.size(); ++i) {
    // Past the end of the reference an element serves as its own reference, so the visitor still
    // receives a valid object of the right type.
    const Tdf& r = i < ref.size() ? *ref.elements_[i] : *elements_[i];
    // The visit stands left of && so that the remaining elements are still visited after one
    // fails.
    ok = visitor.visitStruct(root, parent, tag, *elements_[i], r) && ok;
  }
  return ok;
}

void TdfStructVectorBase::forEach(ForEachFn fn, void* user) {
  for (uint32_t i = 0; i < elements_.size(); ++i) fn(*this, *elements_[i], user);
}

bool TdfStructVectorBase::copyInto(TdfStructVectorBase& destination) const {
  // Without this check reservePool would destroy the very elements about to be copied.
  if (&destination == this) return true;
  if (!destination.reservePool(size())) return false;
  for (uint32_t i = 0; i < elements_.size(); ++i) {
    Tdf* e = destination.pullBackElement();
    if (!e || !elements_[i]->copyInto(*e)) return false;
  }
  return true;
}

// ---- Struct map ----------------------------------------------------------------------

Tdf* TdfStructMapBase::allocateElement() {
  void* slot = pool_.takeSlot();
  return slot ? constructElement(slot) : allocateOwnElement();
}

void TdfStructMapBase::releaseValue(Tdf* value, bool also_free_others) {
  if (!value) return;
  if (pool_.inPool(value)) {
    value->~Tdf();
  } else if (also_free_others) {
    GroupDelete(value->memoryGroup(), value);
  }
}

// ---- Text-keyed value map ----------------------------------------------------------------

int TdfFoldCompare(const char* a, const char* b) {
  for (;; ++a, ++b) {
    // Going through uint8_t keeps bytes above 127 positive. Only A to Z are folded, so "Beta"
    // equals "BETA", and a text sorts before any longer text it begins.
    unsigned ca = static_cast<uint8_t>(*a), cb = static_cast<uint8_t>(*b);
    if (ca >= 'A' && ca <= 'Z') ca += 32;
    if (cb >= 'A' && cb <= 'Z') cb += 32;
    if (ca != cb || ca == 0) return static_cast<int>(ca) - static_cast<int>(cb);
  }
}

uint32_t TdfStringValueMap::lowerBound(const char* key) const {
  uint32_t lo = 0, hi = pairs_.size();
  // Everything before lo is less than key and everything from hi on is not. For "delta" in alpha,
  // beta, gamma: mid 1 moves lo to 2, mid 2 moves hi to 2, and 2 is returned.
  while (lo < hi) {
    uint32_t mid = (lo + hi) / 2;
    if (TdfFoldCompare(pairs_[mid].key.c_str(), key) < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

int32_t TdfStringValueMap::InsertAt(uint32_t at, const char* key, uint32_t value) {
  Pair* p = pairs_.emplace(at, pairs_.group(), value);
  if (!p) return -1;
  if (!p->key.set(key)) {
    pairs_.erase(at);  // keep the table sorted and free of half-made pairs
    return -1;
  }
  return static_cast<int32_t>(at);
}

int32_t TdfStringValueMap::insert(const char* key, uint32_t value) {
  uint32_t at = lowerBound(key);
  // An existing key keeps its stored value; the caller gets its index and the new value is
  // dropped.
  if (at < pairs_.size() && TdfFoldCompare(pairs_[at].key.c_str(), key) == 0) return static_cast<int32_t>(at);
  return InsertAt(at, key, value);
}

int32_t TdfStringValueMap::insert(uint32_t hint, const char* key, uint32_t value) {
  // The hint holds only if key falls strictly between its neighbours. An equal key fails that test
  // and goes to the searching insert, which finds the duplicate.
  bool after_prev = hint == 0 || TdfFoldCompare(pairs_[hint - 1].key.c_str(), key) < 0;
  bool before_next = hint >= pairs_.size() || TdfFoldCompare(key, pairs_[hint].key.c_str()) < 0;
  if (hint <= pairs_.size() && after_prev && before_next) return InsertAt(hint, key, value);
  return insert(key, value);
}

uint32_t* TdfStringValueMap::valueOf(const char* key) {
  // The 0 is stored only for a new key, so an existing value survives the lookup.
  int32_t at = insert(key, 0);
  return at < 0 ? nullptr : &pairs_[static_cast<uint32_t>(at)].value;
}

}  // namespace Vexil
