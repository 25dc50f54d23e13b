// Zevu2 encode and decode of a list response of 50 content rows (17 text
// attributes, one sub-item and three tags each), in bytes of body per second.
#include <benchmark/benchmark.h>

#include <string>

#include "service/zevu2/zevu2.h"

namespace {

using namespace Vexil;

// Defines a small family of message types and times encoding and decoding them. A ListResponse
// holds Rows, and a Row holds a string map, scalars, SubItems and tags; the visit methods list the
// fields by tag, which is how a visitor reaches them. Fill gives both benchmarks the same content.
// The encode run writes it repeatedly into one buffer, while the decode run encodes once up front
// and then reads that body repeatedly into one target.
class SubItem : public Tdf {
 public:
  explicit SubItem(uint8_t group = kGroupDefault) : Tdf(group), mName(group), mUrl(group) {}
  bool visit(TdfVisitor& v, Tdf& root, const Tdf& reference) override {
    const auto& r = static_cast<const SubItem&>(reference);
    v.visitString(root, *this, TdfTag("NAME"), mName, r.mName, "", 65);
    v.visitUInt32(root, *this, TdfTag("SIZE"), mSize, r.mSize, 0);
    v.visitString(root, *this, TdfTag("URL"), mUrl, r.mUrl, "", 1025);
    return true;
  }
  Tdf* clone(uint8_t group) const override { return CloneAs<SubItem>(group); }
  const char* getClassName() const override { return "SubItem"; }
  const char* getFullClassName() const override { return "Vexil::Bench::SubItem"; }
  TdfString mName;
  uint32_t mSize = 0;
  TdfString mUrl;
};

// One content row. The constructor passes the memory group on to the strings and containers; the
// scalars take the defaults written at their declarations, and these match the defaults given in
// visit.
class Row : public Tdf {
 public:
  explicit Row(uint8_t group = kGroupDefault)
      : Tdf(group),
        mAttr(group),
        mDurl(group),
        mName(group),
        mOwnm(group),
        mSubs(group),
        mTags(group),
        mTurl(group) {}
  // The reference must be a Row, since the cast is unchecked; its fields are passed beside this
  // object's own. Tags are visited in alphabetical order, ATTR to TURL, so a new field belongs at
  // its sorted place.
  bool visit(TdfVisitor& v, Tdf& root, const Tdf& reference) override {
    const auto& r = static_cast<const Row&>(reference);
    v.visitMap(root, *this, TdfTag("ATTR"), mAttr, r.mAttr);
    v.visitInt64(root, *this, TdfTag("CRTM"), mCrtm, r.mCrtm, 0);
    v.visitString(root, *this, TdfTag("DURL"), mDurl, r.mDurl, "", 1025);
    v.visitUInt32(root, *this, TdfTag("IDEN"), mIden, r.mIden, 0);
    v.visitString(root, *this, TdfTag("NAME"), mName, r.mName, "", 65);
    v.visitInt64(root, *this, TdfTag("OWID"), mOwid, r.mOwid, 0);
    v.visitString(root, *this, TdfTag("OWNM"), mOwnm, r.mOwnm, "", 65);
    v.visitEnum(root, *this, TdfTag("PERM"), mPerm, r.mPerm, kLockerPermissionMap, 0);
    v.visitFloat(root, *this, TdfTag("RATE"), mRate, r.mRate, 0);
    v.visitEnum(root, *this, TdfTag("STAT"), mStat, r.mStat, kLockerContentStatusMap, 0);
    v.visitList(root, *this, TdfTag("SUBS"), mSubs, r.mSubs);
    v.visitList(root, *this, TdfTag("TAGS"), mTags, r.mTags);
    v.visitString(root, *this, TdfTag("TURL"), mTurl, r.mTurl, "", 1025);
    return true;
  }
  Tdf* clone(uint8_t group) const override { return CloneAs<Row>(group); }
  const char* getClassName() const override { return "Row"; }
  const char* getFullClassName() const override { return "Vexil::Bench::Row"; }
  TdfPrimitiveMap<TdfString, TdfString> mAttr;
  int64_t mCrtm = 0;
  TdfString mDurl;
  uint32_t mIden = 0;
  TdfString mName;
  int64_t mOwid = 0;
  TdfString mOwnm;
  int32_t mPerm = 0;
  float mRate = 0;
  int32_t mStat = 0;
  TdfStructVector<SubItem> mSubs;
  TdfPrimitiveVector<TdfString> mTags;
  TdfString mTurl;
};

// The top-level body. Its rows and their total are separate fields, so whoever fills it has to
// keep mTotl in step with mRows.
class ListResponse : public Tdf {
 public:
  explicit ListResponse(uint8_t group = kGroupDefault) : Tdf(group), mRows(group) {}
  bool visit(TdfVisitor& v, Tdf& root, const Tdf& reference) override {
    const auto& r = static_cast<const ListResponse&>(reference);
    v.visitList(root, *this, TdfTag("ROWS"), mRows, r.mRows);
    v.visitUInt32(root, *this, TdfTag("TOTL"), mTotl, r.mTotl, 0);
    return true;
  }
  Tdf* clone(uint8_t group) const override { return CloneAs<ListResponse>(group); }
  const char* getClassName() const override { return "ListResponse"; }
  const char* getFullClassName() const override { return "Vexil::Bench::ListResponse"; }
  TdfStructVector<Row> mRows;
  uint32_t mTotl = 0;
};

// Expects a fresh response. Containers are sized with initVector or initMap before their elements
// are reached by index, and values depend just on the indices, so two calls produce equal content.
void Fill(ListResponse& response) {
  response.mRows.initVector(50);
  for (uint32_t i = 0; i < 50; ++i) {
    Row& row = *response.mRows.at(i);
    row.mAttr.initMap(17);
    for (uint32_t a = 0; a < 17; ++a) {
      char key[16];
      // Two digits keep the keys the same length and in ascending order, attr00 to attr16; each
      // takes 7 bytes with its terminator, well within the 16.
      std::snprintf(key, sizeof(key), "attr%02u", a);
      row.mAttr.keyAt(a).set(key);
      // Values vary by row and attribute: row 2, attribute 3 gives 2 * 1000 + 3 * 37 = 2111. Their
      // text length varies too, from "0" in the first row to five digits in the later ones.
      row.mAttr.valueAt(a).set(std::to_string(i * 1000 + a * 37).c_str());
    }
    row.mCrtm = 1700000000000000LL + i;
    row.mDurl.set("https://content.example.test/download/item?id=1234567&kind=data");
    row.mIden = 100000 + i;
    row.mName.set("A creation with a name");
    row.mOwid = 987654321012LL + i;
    row.mOwnm.set("SomePlayer");
    row.mPerm = 0;
    row.mRate = 3.5f;
    row.mStat = 4;
    // Adds one element and returns it for filling, so no size has to be set beforehand as with the
    // tags.
    SubItem* sub = row.mSubs.pull_back();
    sub->mName.set("thumbnail");
    sub->mSize = 40000;
    sub->mUrl.set("https://content.example.test/download/item?id=1234567&kind=thumbnail");
    row.mTags.initVector(3);
    row.mTags.at(0).set("puzzle");
    row.mTags.at(1).set("physics");
    row.mTags.at(2).set("hard");
    row.mTurl.set("https://content.example.test/thumb/1234567.jpg");
  }
  response.mTotl = 50;
}

void BM_Zevu2Encode(benchmark::State& state) {
  ListResponse response;
  Fill(response);
  RawBuffer buffer;
  buffer.allocate(1 << 16, true, kGroupDefault);
  Zevu2Encoder encoder;
  uint64_t bytes = 0;
  for (auto _ : state) {
    // Starts the body over in the same buffer, so the allocation stays outside the timing and
    // datasize is meant to count one body per pass.
    buffer.rewind();
    // SkipWithError does not leave the function; the rest of this pass still runs before the loop
    // ends.
    if (!encoder.encode(response, &buffer)) state.SkipWithError("encode failed");
    bytes += buffer.datasize();
    benchmark::DoNotOptimize(buffer.head());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_Zevu2Encode);

void BM_Zevu2Decode(benchmark::State& state) {
  ListResponse source;
  Fill(source);
  // Declared before target and therefore destroyed after it, so decoded data that refers to the
  // input bytes does not outlive them.
  RawBuffer buffer;
  buffer.allocate(1 << 16, true, kGroupDefault);
  Zevu2Encoder encoder;
  encoder.encode(source, &buffer);
  // One target serves the whole run, so from the second pass on the decoder writes into an object
  // that already holds the rows.
  ListResponse target;
  Zevu2Decoder decoder(state.range(0) != 0);
  uint64_t bytes = 0;
  for (auto _ : state) {
    if (!decoder.decode(target, buffer.head(), buffer.datasize())) state.SkipWithError("decode failed");
    bytes += buffer.datasize();
    benchmark::DoNotOptimize(target.mRows.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetLabel(state.range(0) ? "reference mode" : "copying");
}
// Argument 1 turns the decoder's reference mode on and 0 turns it off; the label set at the end
// names the mode in the report.
BENCHMARK(BM_Zevu2Decode)->Arg(1)->Arg(0);

}  // namespace

BENCHMARK_MAIN();
