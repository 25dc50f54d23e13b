/*
 * Turns the probabilities of a frame's model into Huffman trees and decodes symbols with them.
 * Each set of probabilities is spread into one weight per symbol, the weights are merged into a
 * tree, and the first six levels of the tree are flattened into a lookup. Decoding needs both: the
 * lookup settles short codes in one step and the tree finishes longer ones. The tables are a
 * snapshot, so a changed model needs a rebuild.
 */
#include "media/vp6/vp6_huffman.h"

namespace qn::vp6 {

// A weight is the product of the branch probabilities on the way to its symbol, P for one branch
// and N = 255 - p for the other. Each product is truncated by its own shift, so regrouping factors
// can change the weights and with them the codes. With all p at 128, w[11] is 128 * 128 >> 8 = 64
// and w[0] is 127 * 128 >> 8 = 63.
void Vp6TokenWeights(const uint8_t p[11], uint32_t w[kVp6TokenSymbols]) {
  auto P = [&](int i) { return static_cast<uint32_t>(p[i]); };
  auto N = [&](int i) { return 255u - p[i]; };
  w[11] = P(0) * P(1) >> 8;
  w[0] = N(1) * P(0) >> 8;
  w[1] = P(2) * N(0) >> 8;
  const uint32_t g = N(2) * N(0) >> 8;
  const uint32_t h = P(3) * g >> 8;
  w[2] = P(4) * h >> 8;
  const uint32_t h2 = h * N(4) >> 8;
  w[3] = P(5) * h2 >> 8;
  w[4] = N(5) * h2 >> 8;
  const uint32_t g2 = g * N(3) >> 8;
  const uint32_t k = P(6) * g2 >> 8;
  w[5] = P(7) * k >> 8;
  w[6] = N(7) * k >> 8;
  const uint32_t g3 = g2 * N(6) >> 8;
  const uint32_t m = P(8) * g3 >> 8;
  w[7] = P(9) * m >> 8;
  w[8] = N(9) * m >> 8;
  const uint32_t g4 = g3 * N(8) >> 8;
  w[9] = P(10) * g4 >> 8;
  w[10] = N(10) * g4 >> 8;
}

void Vp6RunWeights(const uint8_t r[14], uint32_t w[kVp6RunSymbols]) {
  auto R = [&](int i) { return static_cast<uint32_t>(r[i]); };
  auto N = [&](int i) { return 255u - r[i]; };
  const uint32_t a = R(0) * R(1) >> 8;
  w[0] = R(2) * a >> 8;
  w[1] = N(2) * a >> 8;
  const uint32_t b = N(1) * R(0) >> 8;
  w[2] = R(3) * b >> 8;
  w[3] = N(3) * b >> 8;
  const uint32_t base = N(0) * R(4) >> 8;
  const uint32_t c = base * R(5) >> 8;
  w[4] = R(6) * c >> 8;
  w[5] = N(6) * c >> 8;
  const uint32_t d = base * N(5) >> 8;
  w[6] = R(7) * d >> 8;
  w[7] = N(7) * d >> 8;
  w[8] = N(0) * N(4) >> 8;
}

void Vp6BuildHuffTree(const uint32_t* weights, int n, Vp6HuffNode* tree) {
  struct Item {
    uint32_t code, weight;
  };
  Item list[2 * kVp6TokenSymbols];  // taken nodes stay in front of `first`
  int count = 0;
  auto insert = [&](Item it, int from) {
    // In front of the first node (from `from` on) whose weight is >= its own.
    int at = from;
    while (at < count && list[at].weight < it.weight) ++at;
    for (int i = count; i > at; --i) list[i] = list[i - 1];
    list[at] = it;
    ++count;
  };
  // An equal weight goes in front, so of two equal symbols the later one is taken first: weights
  // {5, 5} give tree[0] symbol 1 (code 3) on the left and symbol 0 (code 1) on the right.
  for (int s = 0; s < n; ++s) insert({static_cast<uint32_t>(s) << 1 | 1, weights[s] ? weights[s] : 1}, 0);
  int first = 0;
  // Filling downwards puts the last merge into entry 0, the root. The lighter node goes left, so
  // left_prob is at most 128.
  for (int entry = n - 2; entry >= 0; --entry) {
    const Item a = list[first], b = list[first + 1];
    first += 2;
    tree[entry].left = a.code;
    tree[entry].right = b.code;
    tree[entry].left_prob =
        static_cast<uint8_t>((static_cast<uint64_t>(a.weight) << 8) / (a.weight + b.weight));
    insert({static_cast<uint32_t>(entry) << 1, a.weight + b.weight}, first);
  }
}

void Vp6BuildHuffLookup(const Vp6HuffNode* tree, uint16_t lut[64]) {
  for (uint32_t v = 0; v < 64; ++v) {
    uint32_t code = 0;  // the root, entry 0
    int used = 0;
    while (!(code & 1) && used < 6) {
      const uint32_t bit = (v >> (5 - used)) & 1;
      code = bit ? tree[code >> 1].right : tree[code >> 1].left;
      ++used;
    }
    // The bit count sits above the code, which is at most 23. An even code means that six bits did
    // not reach a leaf.
    lut[v] = static_cast<uint16_t>(used << 12 | code);
  }
}

void Vp6BuildHuffTables(const Vp6Model& m, Vp6HuffTables* t) {
  uint32_t w[kVp6TokenSymbols];
  for (int pt = 0; pt < 2; ++pt) {
    Vp6TokenWeights(m.dc[pt], w);
    Vp6BuildHuffTree(w, kVp6TokenSymbols, t->dc_tree[pt]);
    Vp6BuildHuffLookup(t->dc_tree[pt], t->dc_lut[pt]);
  }
  for (int g = 0; g < 2; ++g) {
    Vp6RunWeights(m.run[g], w);
    Vp6BuildHuffTree(w, kVp6RunSymbols, t->run_tree[g]);
    Vp6BuildHuffLookup(t->run_tree[g], t->run_lut[g]);
  }
  for (int ct = 0; ct < 3; ++ct)
    for (int pt = 0; pt < 2; ++pt)
      for (int b = 0; b < 6; ++b) {
        const int i = ct * 12 + pt * 6 + b;
        Vp6TokenWeights(m.ac[pt][ct][b], w);
        Vp6BuildHuffTree(w, kVp6TokenSymbols, t->ac_tree[i]);
        Vp6BuildHuffLookup(t->ac_tree[i], t->ac_lut[i]);
      }
}

int Vp6HuffDecodeSymbol(Vp6HuffReader* r, const uint16_t lut[64], const Vp6HuffNode* tree) {
  const uint16_t e = lut[Vp6HuffPeek(r, 6)];
  // Only the bits the code used are consumed: a 3-bit code moves the reader by 3 although 6 were
  // peeked.
  r->position += e >> 12;
  uint32_t code = e & 0xFFF;
  while (!(code & 1)) code = Vp6HuffReadBit(r) ? tree[code >> 1].right : tree[code >> 1].left;
  return static_cast<int>(code >> 1);
}

}  // namespace qn::vp6
