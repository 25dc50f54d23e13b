/*
 * Turns a text description into one binary block of type tables and object records. BuildDare
 * drives a Writer through two phases: Parse tokenises the text and collects layouts, omitted names
 * and objects, then Build settles which types to describe and lays everything out in the Builder's
 * buffer. References inside the block are byte offsets from its start, and 0 means none, which
 * works because the header occupies offset 0. Errors at any depth are thrown as Fail and become a
 * message in BuildDare. A Writer serves for one block, since Build moves the buffer out.
 */
#include "tools/dare_writer/dare_writer.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "datamodel/core/data_types.h"
#include "datamodel/core/schema.h"

namespace dare_writer {

namespace {

using datamodel::HashNameNoCase;

// `quoted` separates the text "null" or "{" from the bare word or bracket with the same
// characters.
struct Token {
  std::string text;
  bool quoted = false;
  int line = 0;
};

// `kind` tells which member holds the content. A number stays as text, because only the element's
// type decides later whether its digits become a float or an integer.
struct Value {
  enum Kind { kNumber, kText, kNull, kList, kRecord } kind = kNull;
  std::string text;
  std::vector<Value> items;
  std::vector<std::pair<std::string, Value>> fields;
  int line = 0;
};

struct ElemDesc {
  std::string name;
  std::string type;
  int32_t offset = 0;
  int32_t arrayCount = 1;
  bool bitField = false;
  int32_t bits = 0;
  int32_t bitOffset = 0;
};

// Each name sits behind its own pointer because the rows hold raw c_str() pointers: growing a
// vector of plain strings could move short texts and leave the rows dangling. For a registered
// type `names` stays empty and the rows keep the registry's own pointers.
struct TypeDesc {
  std::string name;
  uint32_t size = 0;
  std::vector<datamodel::DataTypeElement> rows;  // names point into `names`
  std::vector<std::unique_ptr<std::string>> names;
};

// Held back until Build, so an object may appear in the description before the layout of its type.
struct ObjectDesc {
  std::string name;
  std::string type;
  Value record;
};

// Carries an error message out of any nesting depth, up to the catch in BuildDare.
class Fail {
 public:
  explicit Fail(std::string m) : message(std::move(m)) {}
  std::string message;
};

// Splits the text into brackets, quoted texts and bare words; '#' starts a comment that runs to
// the end of the line. Commas do not separate, so "1,2" is a single word.
std::vector<Token> Tokenise(const std::string& text) {
  std::vector<Token> out;
  int line = 1;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\n') ++line;
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '#') {
      while (i < text.size() && text[i] != '\n') ++i;
    } else if (c == '"') {
      Token t;
      t.quoted = true;
      t.line = line;
      ++i;
      while (i < text.size() && text[i] != '"') {
        // A backslash takes the next character as it is: \" gives a quote, while \n gives the
        // letter n.
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        t.text += text[i++];
      }
      if (i >= text.size()) throw Fail("line " + std::to_string(line) + ": unterminated text");
      ++i;
      out.push_back(t);
    } else if (c == '{' || c == '}' || c == '[' || c == ']') {
      // Brackets need no spaces around them: "[1 2]" gives four tokens.
      out.push_back(Token{std::string(1, c), false, line});
      ++i;
    } else {
      Token t;
      t.line = line;
      while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])) &&
             std::strchr("{}[]\"#", text[i]) == nullptr) {
        t.text += text[i++];
      }
      out.push_back(t);
    }
  }
  return out;
}

// Recursive-descent reader that looks one token ahead. Take returns a copy, so callers can still
// use a token for error messages after moving on.
class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  bool AtEnd() const { return pos_ >= tokens_.size(); }
  const Token& Peek() const {
    if (AtEnd()) throw Fail("unexpected end of description");
    return tokens_[pos_];
  }
  Token Take() {
    Token t = Peek();
    ++pos_;
    return t;
  }
  // A quoted bracket is text, so it does not satisfy a structural bracket here or in Accept.
  void Expect(const char* text) {
    Token t = Take();
    if (t.quoted || t.text != text) throw Fail(Where(t) + "expected '" + text + "', found '" + t.text + "'");
  }
  // Moves on only when the token matches. At the end of input it returns false, so a loop waiting
  // for a closing bracket goes on to Take, which throws for the missing token.
  bool Accept(const char* text) {
    if (!AtEnd() && !Peek().quoted && Peek().text == text) {
      ++pos_;
      return true;
    }
    return false;
  }
  static std::string Where(const Token& t) { return "line " + std::to_string(t.line) + ": "; }
  int32_t Int() {
    Token t = Take();
    char* end = nullptr;
    // Base 0 reads 0x10 as 16 and 010 as 8. The check of `end` rejects words with trailing
    // characters, such as "12px".
    long long v = std::strtoll(t.text.c_str(), &end, 0);
    if (t.quoted || t.text.empty() || *end != 0)
      throw Fail(Where(t) + "expected a number, found '" + t.text + "'");
    return static_cast<int32_t>(v);
  }

  // Lists and records recurse. A bare word other than null is taken as a number without a check
  // here; its meaning is settled when the element is written.
  Value ParseValue() {
    Token t = Take();
    Value v;
    v.line = t.line;
    if (t.quoted) {
      v.kind = Value::kText;
      v.text = t.text;
    } else if (t.text == "null") {
      v.kind = Value::kNull;
    } else if (t.text == "[") {
      v.kind = Value::kList;
      while (!Accept("]")) v.items.push_back(ParseValue());
    } else if (t.text == "{") {
      v.kind = Value::kRecord;
      while (!Accept("}")) {
        Token name = Take();
        v.fields.emplace_back(name.text, ParseValue());
      }
    } else {
      v.kind = Value::kNumber;
      v.text = t.text;
    }
    return v;
  }

 private:
  std::vector<Token> tokens_;
  size_t pos_ = 0;
};

// Growing output buffer. Callers hold offsets instead of pointers, since each Alloc or Text may
// move the bytes.
class Builder {
 public:
  std::vector<uint8_t> b;

  // Pads to the alignment and returns the offset of a zeroed range: at size 33 with alignment 4 it
  // returns 36. Unset fields and null references therefore need no write of their own.
  uint32_t Alloc(uint64_t bytes, uint32_t align) {
    while (b.size() % align != 0) b.push_back(0);
    // Keeps every offset within the positive range of a signed 32-bit number.
    if (b.size() + bytes > 0x7FFFFFFF) throw Fail("resource larger than 2 GB");
    uint32_t at = static_cast<uint32_t>(b.size());
    b.resize(b.size() + bytes, 0);
    return at;
  }
  // Stores the terminating zero too. Equal texts are not shared; each call adds a copy.
  uint32_t Text(const std::string& text) {
    uint32_t at = Alloc(text.size() + 1, 1);
    std::memcpy(&b[at], text.c_str(), text.size() + 1);
    return at;
  }
  // Copies the first `bytes` bytes of the value in host order, so `bytes` may be at most 4.
  void Put(uint32_t at, uint32_t value, int bytes) {
    std::memcpy(&b[at], &value, static_cast<size_t>(bytes));
  }
  uint32_t Get32(uint32_t at) const {
    uint32_t v;
    std::memcpy(&v, &b[at], 4);
    return v;
  }
  // A name is an 8-byte pair: the offset of its text, then its case-insensitive hash. A null text
  // leaves the pair zero.
  void Name(uint32_t at, const char* text) {
    if (text == nullptr) return;
    Put(at, Text(text), 4);
    Put(at + 4, HashNameNoCase(text), 4);
  }
};

// Parse must run before Build. `types_` owns the layouts under the hash of their name, and
// `described_` points into it in the order in which the type table is written.
class Writer {
 public:
  void Parse(const std::string& description);
  std::vector<uint8_t> Build();

 private:
  TypeDesc* Describe(const std::string& name, bool describeIt);
  TypeDesc* Lookup(const std::string& name);
  void ParseType(Parser& p);
  void FillRecord(const TypeDesc& type, uint32_t at, const Value& value);
  void WriteElement(const datamodel::DataTypeElement& e, uint32_t record, const Value& value);
  void WriteItem(const datamodel::DataTypeElement& e, uint32_t at, const Value& value);
  uint32_t ItemSize(const datamodel::DataTypeElement& e);

  int32_t version_ = datamodel::kDareVersion;
  int32_t id_ = 0;
  std::map<uint32_t, std::unique_ptr<TypeDesc>> types_;
  std::vector<TypeDesc*> described_;  // in description order
  std::set<uint32_t> omitted_;
  std::vector<ObjectDesc> objects_;
  Builder out_;
};

// Finds a layout by name, ignoring case. Layouts spelled out in the description win over
// registered ones, because the map is asked first; a registered type is copied into it on first
// use. Returns null if neither has the name.
TypeDesc* Writer::Lookup(const std::string& name) {
  auto it = types_.find(HashNameNoCase(name.c_str()));
  if (it != types_.end()) return it->second.get();
  const datamodel::DataTypeInfo* info = datamodel::FindDataType(name.c_str());
  if (info == nullptr) return nullptr;
  auto desc = std::make_unique<TypeDesc>();
  desc->name = info->TypeName.text;
  desc->size = static_cast<uint32_t>(info->Size);
  desc->rows.assign(info->Elements, info->Elements + info->ElementCount);
  TypeDesc* raw = desc.get();
  types_[HashNameNoCase(name.c_str())] = std::move(desc);
  return raw;
}

// Puts a type into the table, followed by the types its rows name. An omitted type is still
// returned, since its layout is needed to fill records, but gets no table entry. Null means that
// no layout is known.
TypeDesc* Writer::Describe(const std::string& name, bool describeIt) {
  TypeDesc* t = Lookup(name);
  if (t == nullptr) return nullptr;
  uint32_t hash = HashNameNoCase(name.c_str());
  if (!describeIt || omitted_.count(hash) != 0) return t;
  for (TypeDesc* d : described_) {
    if (d == t) return t;
  }
  // Added before the recursion, so types that refer to each other end at the check above instead
  // of looping.
  described_.push_back(t);
  for (const datamodel::DataTypeElement& e : t->rows) {
    if (datamodel::FindElementKind(e.TypeName.text) == nullptr) Describe(e.TypeName.text, true);
  }
  return t;
}

// Takes either "NAME current", which uses the registered layout, or "NAME size N { ... }" with one
// element per row: name, type, offset and optional modifiers.
void Writer::ParseType(Parser& p) {
  Token name = p.Take();
  if (p.Accept("current")) {
    if (Describe(name.text, true) == nullptr)
      throw Fail(Parser::Where(name) + "no registered type " + name.text);
    return;
  }
  p.Expect("size");
  auto desc = std::make_unique<TypeDesc>();
  desc->name = name.text;
  desc->size = static_cast<uint32_t>(p.Int());
  p.Expect("{");
  while (!p.Accept("}")) {
    Token elem = p.Take();
    Token type = p.Take();
    int32_t offset = p.Int();
    desc->names.push_back(std::make_unique<std::string>(elem.text));
    const char* en = desc->names.back()->c_str();
    desc->names.push_back(std::make_unique<std::string>(type.text));
    const char* tn = desc->names.back()->c_str();
    bool kind = datamodel::FindElementKind(tn) != nullptr;
    datamodel::DataTypeElement row =
        kind ? datamodel::Leaf(en, tn, offset) : datamodel::Record(en, tn, offset);
    for (;;) {
      if (p.Accept("var")) {
        // "var" and "bits" build the row anew and drop an earlier "count", so a count has to be
        // written after them.
        row = datamodel::VarArray(en, tn, offset);
      } else if (p.Accept("count")) {
        row.ArrayCount = p.Int();
      } else if (p.Accept("bits")) {
        int32_t width = p.Int();
        int32_t bit = p.Int();
        row = datamodel::Bits(en, tn, offset, width, bit);
      } else {
        break;
      }
    }
    desc->rows.push_back(row);
  }
  // Gets the whole table at once, so it must come after the last row.
  datamodel::FinishElementTable(desc->rows.data(), static_cast<uint32_t>(desc->rows.size()));
  TypeDesc* raw = desc.get();
  types_[HashNameNoCase(name.text.c_str())] = std::move(desc);
  described_.push_back(raw);
}

// Runs the directives in order. A repeated version or id replaces the earlier one. "omit" works on
// later Describe calls only, so it must stand before a "type NAME current" line that would bring
// the type in.
void Writer::Parse(const std::string& description) {
  Parser p(Tokenise(description));
  while (!p.AtEnd()) {
    Token t = p.Take();
    if (t.text == "version") {
      version_ = p.Int();
    } else if (t.text == "id") {
      id_ = p.Int();
    } else if (t.text == "type") {
      ParseType(p);
    } else if (t.text == "omit") {
      omitted_.insert(HashNameNoCase(p.Take().text.c_str()));
    } else if (t.text == "object") {
      ObjectDesc o;
      o.name = p.Take().text;
      o.type = p.Take().text;
      o.record = p.ParseValue();
      if (o.record.kind != Value::kRecord) throw Fail(Parser::Where(t) + "object body must be { ... }");
      objects_.push_back(std::move(o));
    } else {
      throw Fail(Parser::Where(t) + "unknown directive '" + t.text + "'");
    }
  }
}

// Size of one item, not of the whole array. It also throws for a type without a layout, which lets
// WriteItem use Lookup's result without a null check.
uint32_t Writer::ItemSize(const datamodel::DataTypeElement& e) {
  if (const datamodel::ElementKind* kind = datamodel::FindElementKind(e.TypeName.text)) return kind->bytes;
  TypeDesc* t = Lookup(e.TypeName.text);
  if (t == nullptr) throw Fail(std::string("no layout for type ") + e.TypeName.text);
  return t->size;
}

void Writer::WriteItem(const datamodel::DataTypeElement& e, uint32_t at, const Value& v) {
  const datamodel::ElementKind* kind = datamodel::FindElementKind(e.TypeName.text);
  std::string where = "line " + std::to_string(v.line) + ": " + e.ElementName.text + ": ";
  if (kind == nullptr) {
    // A null record writes nothing, so its bytes stay zero.
    if (v.kind == Value::kNull) return;
    if (v.kind != Value::kRecord) throw Fail(where + "expected { ... }");
    FillRecord(*Lookup(e.TypeName.text), at, v);
    return;
  }
  // An 8-byte pointer kind is a text, stored as the pair of offset and hash.
  if (kind->pointer && kind->bytes == 8) {
    if (v.kind == Value::kNull) return;
    if (v.kind != Value::kText) throw Fail(where + "expected a text");
    out_.Name(at, v.text.c_str());
    return;
  }
  if (v.kind != Value::kNumber) throw Fail(where + "expected a number");
  uint32_t bits;
  std::string name = kind->name;
  if (name == "float" || name == "F32" || name == "FP32") {
    float f = std::strtof(v.text.c_str(), nullptr);
    std::memcpy(&bits, &f, 4);
  } else {
    // Parsed as 64 bits and then cut to 32, so -1 and 0xFFFFFFFF give the same bits.
    bits = static_cast<uint32_t>(std::strtoll(v.text.c_str(), nullptr, 0));
  }
  if (e.BitFieldFlag) {
    // Changes only the field's own bits, as neighbours may share the word. For 3 bits at bit 4 the
    // mask is 0x70, and the value 5 becomes 0x50. The 64-bit arithmetic allows a width of 32.
    uint64_t mask = ((uint64_t{1} << e.BitFieldBitCount) - 1) << e.BitOffset;
    uint64_t word = out_.Get32(at);
    word = (word & ~mask) | ((uint64_t{bits} << e.BitOffset) & mask);
    out_.Put(at, static_cast<uint32_t>(word), 4);
    return;
  }
  out_.Put(at, bits, static_cast<int>(kind->bytes));
}

// ArrayCount picks the form: 0 is a variable array stored elsewhere in the block, 1 a single value
// in place, more a fixed array in place.
void Writer::WriteElement(const datamodel::DataTypeElement& e, uint32_t record, const Value& v) {
  uint32_t field = record + static_cast<uint32_t>(e.Offset);
  uint32_t itemSize = ItemSize(e);
  if (e.ArrayCount == 0) {
    if (v.kind == Value::kNull) return;
    if (v.kind != Value::kList) throw Fail(std::string(e.ElementName.text) + ": expected [ ... ]");
    uint32_t count = static_cast<uint32_t>(v.items.size());
    uint32_t first = 0;
    // The items are reserved as one run before any is written, since writing a text or nested
    // array allocates more space and would otherwise land between them.
    if (count > 0) first = out_.Alloc(uint64_t{count} * itemSize, itemSize % 4 == 0 ? 4 : 1);
    for (uint32_t k = 0; k < count; ++k) WriteItem(e, first + k * itemSize, v.items[k]);
    out_.Put(field, first, 4);
    // The count's position is relative to the record, not to the field. An empty list stores
    // offset 0 and count 0.
    out_.Put(record + static_cast<uint32_t>(e.ArrayCountOffset), count, 4);
    return;
  }
  if (e.ArrayCount == 1 && v.kind != Value::kList) {
    WriteItem(e, field, v);
    return;
  }
  // A shorter list is accepted and leaves the remaining items zero.
  if (v.kind != Value::kList || v.items.size() > static_cast<size_t>(e.ArrayCount)) {
    throw Fail(std::string(e.ElementName.text) + ": expected [ ... ] of at most " +
               std::to_string(e.ArrayCount));
  }
  for (size_t k = 0; k < v.items.size(); ++k)
    WriteItem(e, field + static_cast<uint32_t>(k) * itemSize, v.items[k]);
}

// Matches fields to rows by name hash, so case does not matter. Fields the description leaves out
// keep the zeros from Alloc, and an unknown name is an error.
void Writer::FillRecord(const TypeDesc& type, uint32_t at, const Value& value) {
  for (const auto& [name, v] : value.fields) {
    uint32_t hash = HashNameNoCase(name.c_str());
    const datamodel::DataTypeElement* row = nullptr;
    for (const datamodel::DataTypeElement& e : type.rows) {
      if (HashNameNoCase(e.ElementName.text) == hash) row = &e;
    }
    if (row == nullptr) throw Fail("type " + type.name + " has no field " + name);
    WriteElement(*row, at, v);
  }
}

// Settles the full type list first, because the table's size depends on it. The type table, its
// rows and names, the object table and the records then follow the header in that order.
std::vector<uint8_t> Writer::Build() {
  if (omitted_.count(HashNameNoCase("DataObject")) == 0) Describe("DataObject", true);
  for (const ObjectDesc& o : objects_) {
    if (Describe(o.type, true) == nullptr) throw Fail("object " + o.name + ": no layout for type " + o.type);
  }
  // Spelled-out layouts name other types; those are described too.
  for (size_t i = 0; i < described_.size(); ++i) {
    // Indexed loops, because Describe may append to `described_` during the walk. Types added here
    // are visited in turn.
    for (size_t k = 0; k < described_[i]->rows.size(); ++k) {
      const char* type = described_[i]->rows[k].TypeName.text;
      if (datamodel::FindElementKind(type) == nullptr) Describe(type, true);
    }
  }
  Builder& out = out_;
  // The first allocation, so the 32-byte header lies at offset 0. Six words are filled at the end
  // and the last 8 bytes stay zero.
  out.Alloc(32, 4);
  uint32_t typeCount = static_cast<uint32_t>(described_.size());
  // The entries are reserved together, 48 bytes each, so a type's entry can be found by its index;
  // rows and names go behind them.
  uint32_t infos = typeCount > 0 ? out.Alloc(uint64_t{typeCount} * 48, 4) : 0;
  for (uint32_t i = 0; i < typeCount; ++i) {
    const TypeDesc& t = *described_[i];
    uint32_t info = infos + i * 48;
    uint32_t rows = t.rows.empty() ? 0 : out.Alloc(t.rows.size() * 48, 4);
    out.Put(info + 0, rows, 4);
    out.Put(info + 4, static_cast<uint32_t>(t.rows.size()), 4);
    out.Name(info + 8, t.name.c_str());
    out.Put(info + 16, t.size, 4);
    for (size_t k = 0; k < t.rows.size(); ++k) {
      const datamodel::DataTypeElement& e = t.rows[k];
      uint32_t at = rows + static_cast<uint32_t>(k) * 48;
      out.Name(at + 0, e.ElementName.text);
      out.Name(at + 8, e.TypeName.text);
      // These eight words fill bytes 16 to 47 of the row, after the two name pairs.
      const int32_t words[] = {e.Offset,
                               e.ArrayCount,
                               e.ArrayCountOffset,
                               static_cast<int32_t>(e.LeafFlag),
                               static_cast<int32_t>(e.PointerFlag),
                               static_cast<int32_t>(e.BitFieldFlag),
                               e.BitFieldBitCount,
                               e.BitOffset};
      for (int w = 0; w < 8; ++w) out.Put(at + 16 + w * 4, static_cast<uint32_t>(words[w]), 4);
    }
  }
  uint32_t objectCount = static_cast<uint32_t>(objects_.size());
  // An object entry takes 28 bytes: the name pair, the type pair, the record's offset at 16 and 8
  // bytes left zero.
  uint32_t objects = objectCount > 0 ? out.Alloc(uint64_t{objectCount} * 28, 4) : 0;
  for (uint32_t i = 0; i < objectCount; ++i) {
    const ObjectDesc& o = objects_[i];
    uint32_t at = objects + i * 28;
    out.Name(at + 0, o.name.c_str());
    out.Name(at + 8, o.type.c_str());
    // Cannot be null here, since an object without a known layout was rejected at the top.
    const TypeDesc& type = *Lookup(o.type);
    uint32_t record = out.Alloc(type.size, type.size % 4 == 0 ? 4 : 1);
    // Stored before the record is filled, which may allocate further; the offset holds regardless.
    out.Put(at + 16, record, 4);
    FillRecord(type, record, o.record);
  }
  out.Put(0, infos, 4);
  out.Put(4, typeCount, 4);
  out.Put(8, objects, 4);
  out.Put(12, objectCount, 4);
  out.Put(16, static_cast<uint32_t>(id_), 4);
  out.Put(20, static_cast<uint32_t>(version_), 4);
  return std::move(out.b);
}

}  // namespace

// Assigns `block` only on success, so a failed build leaves its old content. `error` may be null
// and is not touched on success.
bool BuildDare(const std::string& description, std::vector<uint8_t>* block, std::string* error) {
  try {
    Writer w;
    w.Parse(description);
    *block = w.Build();
    return true;
  } catch (const Fail& f) {
    if (error != nullptr) *error = f.message;
    return false;
  }
}

}  // namespace dare_writer
