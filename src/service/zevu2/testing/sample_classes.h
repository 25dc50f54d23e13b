// Test-only data classes that together use every member kind, with a filler
// that gives them random content. Shared by the encoder tests, the fuzz
// entry points and the benchmark.
#ifndef ZANVIL_SERVICE_ZEVU2_TESTING_SAMPLE_CLASSES_H_
#define ZANVIL_SERVICE_ZEVU2_TESTING_SAMPLE_CLASSES_H_

#include <cstdint>
#include <random>

#include "service/tdf/tdf.h"

namespace zevu2_testkit {

using namespace Vexil;

class Inner : public Tdf {
 public:
  explicit Inner(uint8_t group = kGroupDefault) : Tdf(group), mName(group) {}
  bool visit(TdfVisitor& v, Tdf& root, const Tdf& reference) override;
  Tdf* clone(uint8_t group) const override { return CloneAs<Inner>(group); }
  const char* getClassName() const override { return "Inner"; }
  const char* getFullClassName() const override { return "Vexil::Test::Inner"; }
  TdfString mName;
  int32_t mVal = 0;
};

// Registered, so it can travel in variable members.
class RegisteredInner : public Inner {
 public:
  static constexpr uint32_t kTdfId = 0x5A5A;
  using Inner::Inner;
  Tdf* clone(uint8_t group) const override { return CloneAs<RegisteredInner>(group); }
  uint32_t getTdfId() const override { return kTdfId; }
  bool isRegisteredTdf() const override { return true; }
};
// Registers RegisteredInner (idempotent).
void RegisterSampleClasses();

class Other : public Tdf {
 public:
  explicit Other(uint8_t group = kGroupDefault) : Tdf(group) {}
  bool visit(TdfVisitor& v, Tdf& root, const Tdf& reference) override;
  Tdf* clone(uint8_t group) const override { return CloneAs<Other>(group); }
  const char* getClassName() const override { return "Other"; }
  const char* getFullClassName() const override { return "Vexil::Test::Other"; }
  int64_t mI64 = 0;
};

class Choice : public TdfUnion {
 public:
  explicit Choice(uint8_t group = kGroupDefault);
  Tdf* clone(uint8_t group) const override { return CloneAs<Choice>(group); }
};

class Everything : public Tdf {
 public:
  explicit Everything(uint8_t group = kGroupDefault);
  bool visit(TdfVisitor& v, Tdf& root, const Tdf& reference) override;
  Tdf* clone(uint8_t group) const override { return CloneAs<Everything>(group); }
  const char* getClassName() const override { return "Everything"; }
  const char* getFullClassName() const override { return "Vexil::Test::Everything"; }

  TdfBitfield mBits;
  TdfBlob mBlob;
  bool mBool = false;
  int32_t mEnum = 0;
  float mFlt = 0;
  int16_t mI16 = 0;
  int32_t mI32 = 0;
  int64_t mI64 = 0;
  int8_t mI8 = 0;
  TdfPrimitiveVector<int32_t> mLint;
  TdfPrimitiveVector<TdfString> mLstr;
  TdfStructVector<Inner> mLsub;
  TdfPrimitiveMap<TdfString, int32_t> mMsi;
  TdfStructMap<TdfString, Inner> mMss;
  VexilObjectId mOid;
  VexilObjectType mOtyp;
  TdfString mPass;  // secret
  TdfString mStr;
  Inner mSub;
  TimeValue mTime;
  uint16_t mU16 = 0;
  uint32_t mU32 = 0;
  uint64_t mU64 = 0;
  uint8_t mU8 = 0;
  Choice mUni;
  TdfVariable mVar;
};

// Fills every member with random values; strings are kept in storage owned by
// the object.
void FillRandom(Everything& e, std::mt19937& rng);
// True when both objects hold the same values (not comparing addresses).
bool SameContent(Everything& a, Everything& b);

}  // namespace zevu2_testkit

#endif  // ZANVIL_SERVICE_ZEVU2_TESTING_SAMPLE_CLASSES_H_
