#include "OKAVision/Feature/BinarySearchTree/LeafScan.h"

#include <immintrin.h>

#include <cmath>

#include "OKAVision/Common/CpuFeatures.h"

namespace OKAVision {

namespace {

constexpr std::size_t kWords = 4;
constexpr std::size_t kGroupWords = kScanLanes * kWords;
// Words whose distance the plain and AVX2 closest scans take first: a descriptor already that far
// from the query needs no more.
constexpr std::size_t kHeadWords = 3;

// Bits set in `v`, counted in parallel within the word (no instruction needed).
inline uint32 BitCount(uint64 v) {
  v = v - ((v >> 1) & 0x5555555555555555ull);
  v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
  v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<uint32>((v * 0x0101010101010101ull) >> 56);
}

// Hamming distance over words [begin, end) of descriptor `i` of a scan layout to `query`.
inline uint32 PlainDistance(const uint64* layout, std::size_t i, const PackedDescriptor& query,
                            std::size_t begin = 0, std::size_t end = kWords) {
  uint32 bits = 0;
  for (std::size_t w = begin; w < end; ++w) {
    bits += BitCount(layout[ScanLayoutIndex(i, w, kWords)] ^ query[w]);
  }
  return bits;
}

// The constants of the nibble count: the bits set in each nibble value 0..15 (in both 128-bit
// halves: the byte shuffle looks up within halves), twice that, and the low-nibble mask.
struct Avx2NibbleCount {
  __m256i table;
  __m256i doubled;
  __m256i lowNibbles;
};

__attribute__((target("avx2"))) inline Avx2NibbleCount MakeAvx2NibbleCount() {
  Avx2NibbleCount n;
  n.table = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4,  //
                             0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
  n.doubled = _mm256_add_epi8(n.table, n.table);
  n.lowNibbles = _mm256_set1_epi8(0x0F);
  return n;
}

// The query's words, each repeated in the four lanes, and the constants of the nibble count.
struct Avx2Query {
  __m256i words[kWords];
  Avx2NibbleCount count;
};

__attribute__((target("avx2"))) inline Avx2Query MakeAvx2Query(const PackedDescriptor& query) {
  Avx2Query q;
  for (std::size_t w = 0; w < kWords; ++w) {
    q.words[w] = _mm256_set1_epi64x(static_cast<long long>(query[w]));
  }
  q.count = MakeAvx2NibbleCount();
  return q;
}

// Per byte of `v`, its bits set counted by `table` (n.table: once, n.doubled: twice).
__attribute__((target("avx2"), always_inline)) inline __m256i NibbleCounts(
    __m256i v, __m256i table, const Avx2NibbleCount& n) {
  const __m256i low = _mm256_and_si256(v, n.lowNibbles);
  const __m256i high = _mm256_and_si256(_mm256_srli_epi16(v, 4), n.lowNibbles);
  return _mm256_add_epi8(_mm256_shuffle_epi8(table, low), _mm256_shuffle_epi8(table, high));
}

// Hamming distances over words [Begin, End) of the four descriptors whose words `stored` holds
// (word w of the group in stored[w]) to the query whose words `words` repeats, one per 64-bit
// lane: per byte the bits counted (NibbleCounts) and summed over the words (at most 32), then the
// bytes of each lane summed.
template <std::size_t Begin, std::size_t End>
__attribute__((target("avx2"), always_inline)) inline __m256i GroupWordDistances(
    const __m256i* stored, const __m256i* words, const Avx2NibbleCount& n) {
  __m256i counts = _mm256_setzero_si256();
#pragma GCC unroll 4
  for (std::size_t w = Begin; w < End; ++w) {
    counts = _mm256_add_epi8(
        counts, NibbleCounts(_mm256_xor_si256(stored[w], words[w]), n.table, n));
  }
  return _mm256_sad_epu8(counts, _mm256_setzero_si256());
}

// GroupWordDistances over the first three words, the words added bit by bit first (a full
// adder: the sum bits counted once, the carry bits twice), so that two bit counts take the
// place of three.
__attribute__((target("avx2"), always_inline)) inline __m256i GroupHeadDistances(
    const __m256i* stored, const __m256i* words, const Avx2NibbleCount& n) {
  static_assert(kHeadWords == 3, "a full adder takes three words");
  const __m256i x0 = _mm256_xor_si256(stored[0], words[0]);
  const __m256i x1 = _mm256_xor_si256(stored[1], words[1]);
  const __m256i x2 = _mm256_xor_si256(stored[2], words[2]);
  const __m256i half = _mm256_xor_si256(x0, x1);
  const __m256i sum = _mm256_xor_si256(half, x2);
  const __m256i carry = _mm256_or_si256(_mm256_and_si256(x0, x1), _mm256_and_si256(half, x2));
  const __m256i counts =
      _mm256_add_epi8(NibbleCounts(sum, n.table, n), NibbleCounts(carry, n.doubled, n));
  return _mm256_sad_epu8(counts, _mm256_setzero_si256());
}

// Lanes whose distance is below `limit`, bit j for lane j.
__attribute__((target("avx2"))) inline uint32 LanesBelow(__m256i distances, __m256i limit) {
  return static_cast<uint32>(
      _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpgt_epi64(limit, distances))));
}

// The closest search of one query so far: its bound (in every lane and as a value) and the first
// stored descriptor closest so far (the layout's count: none).
struct Avx2Closest {
  __m256i bound;
  uint32 limit;
  std::size_t best;
};

// Takes the group of descriptors first .. first + 3 (their words in `stored`; the lanes `valid`
// selects, bit j for first + j) into the closest search `c` of the query whose words `words`
// repeats, lanes in order, each strictly closer than the ones before it. The distance over the
// first kHeadWords words (GroupHeadDistances) bounds the whole one from below: a group none of
// whose lanes comes below the bound by it is passed over.
__attribute__((target("avx2"), always_inline)) inline void TakeClosestInGroup(
    const __m256i* stored, const __m256i* words, const Avx2NibbleCount& n, uint32 valid,
    std::size_t first, Avx2Closest& c) {
  const __m256i head = GroupHeadDistances(stored, words, n);
  if (LanesBelow(head, c.bound) == 0) return;
  const __m256i d =
      _mm256_add_epi64(head, GroupWordDistances<kHeadWords, kWords>(stored, words, n));
  uint32 mask = LanesBelow(d, c.bound) & valid;
  if (mask == 0) return;
  alignas(32) uint64 distances[kScanLanes];
  _mm256_store_si256(reinterpret_cast<__m256i*>(distances), d);
  for (; mask != 0; mask &= mask - 1) {
    const auto j = static_cast<std::size_t>(__builtin_ctz(mask));
    if (distances[j] < c.limit) {
      c.limit = static_cast<uint32>(distances[j]);
      c.best = first + j;
    }
  }
  c.bound = _mm256_set1_epi64x(c.limit);
}

// The four words of the group at `group`.
__attribute__((target("avx2"), always_inline)) inline void LoadGroup(const uint64* group,
                                                                    __m256i* stored) {
#pragma GCC unroll 4
  for (std::size_t w = 0; w < kWords; ++w) {
    stored[w] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(group + w * kScanLanes));
  }
}

// Lanes of the group of descriptors first .. first + 3 that lie before `count` (bit j for
// first + j).
inline uint32 ValidGroupLanes(std::size_t count, std::size_t first) {
  return count - first < kScanLanes ? (1u << (count - first)) - 1u : 0xFu;
}

// Hamming distances of the four descriptors of the group at `group` to the query, one per lane.
__attribute__((target("avx2"), always_inline)) inline __m256i GroupDistances(const uint64* group,
                                                                            const Avx2Query& q) {
  __m256i stored[kWords];
  LoadGroup(group, stored);
  return GroupWordDistances<0, kWords>(stored, q.words, q.count);
}

// Scans the groups of a layout two at a time (the last one alone when their number is odd)
// and hands every pair with a lane below `limit` to `hits(first, distances, mask)`: the first
// descriptor's index, the eight distances and the lanes below the limit (bit j for descriptor
// first + j; descriptors past `count` left out). `hits` returns false to stop the scan; it may
// lower `limit` for the pairs after.
template <typename Hits>
__attribute__((target("avx2"))) inline void ScanPairs(const uint64* layout, std::size_t count,
                                                      const Avx2Query& q, const uint32& limit,
                                                      Hits hits) {
  __m256i bound = _mm256_set1_epi64x(limit);
  const std::size_t groups = (count + kScanLanes - 1) / kScanLanes;
  for (std::size_t g = 0; g < groups; g += 2) {
    const __m256i d0 = GroupDistances(layout + g * kGroupWords, q);
    const __m256i d1 = g + 1 < groups ? GroupDistances(layout + (g + 1) * kGroupWords, q)
                                      : _mm256_set1_epi64x(kWords * 64 + 1);
    uint32 mask = LanesBelow(d0, bound) | LanesBelow(d1, bound) << kScanLanes;
    if (mask == 0) continue;
    const std::size_t first = g * kScanLanes;
    if (count - first < 2 * kScanLanes) mask &= (1u << (count - first)) - 1u;
    if (mask == 0) continue;
    alignas(32) uint64 distances[2 * kScanLanes];
    _mm256_store_si256(reinterpret_cast<__m256i*>(distances), d0);
    _mm256_store_si256(reinterpret_cast<__m256i*>(distances + kScanLanes), d1);
    if (!hits(first, distances, mask)) return;
    bound = _mm256_set1_epi64x(limit);
  }
}

// Word `w` of the eight descriptors of the group at `first` and of the next group (zero words
// instead when `pair` is false), in one register.
__attribute__((target("avx512f"))) inline __m512i LoadGroupPairWord(const uint64* first,
                                                                    bool pair, std::size_t w) {
  const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + w * kScanLanes));
  const __m256i high =
      pair ? _mm256_loadu_si256(
                 reinterpret_cast<const __m256i*>(first + kGroupWords + w * kScanLanes))
           : _mm256_setzero_si256();
  // The masked insert with every lane selected: the plain one starts from an undefined register,
  // which GCC 12 takes for an uninitialised read.
  const __m512i wide = _mm512_castsi256_si512(low);
  return _mm512_mask_inserti64x4(wide, 0xFF, wide, high, 1);
}

// The smallest of the lanes of `v` that `mask` selects, in every lane.
__attribute__((target("avx512f"))) inline __m512i MaskedMinimum(__mmask8 mask, __m512i v) {
  // Masked forms with every lane selected: the plain ones start from an undefined register,
  // which GCC 12 takes for an uninitialised read.
  constexpr __mmask8 kAll = 0xFF;
  __m512i x = _mm512_mask_mov_epi64(_mm512_set1_epi64(-1), mask, v);
  x = _mm512_mask_min_epu64(
      x, kAll, x, _mm512_mask_shuffle_i64x2(x, kAll, x, x, _MM_SHUFFLE(1, 0, 3, 2)));
  x = _mm512_mask_min_epu64(
      x, kAll, x, _mm512_mask_shuffle_i64x2(x, kAll, x, x, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm512_mask_min_epu64(x, kAll, x,
                               _mm512_mask_shuffle_epi32(x, 0xFFFF, x, _MM_PERM_BADC));
}

// Takes the lanes of `sum` (the distances of descriptors base .. base + 7) that `valid` selects
// and that lie below `bound`: when there are any, `bound` becomes the smallest of them (in every
// lane), `limit` its value and `best` the first descriptor holding it.
__attribute__((target("avx512f"), always_inline)) inline void TakeClosestLanes(
    __m512i sum, uint32 valid, std::size_t base, __m512i& bound, uint32& limit,
    std::size_t& best) {
  const __mmask8 mask = static_cast<__mmask8>(_mm512_cmplt_epu64_mask(sum, bound) & valid);
  if (mask == 0) return;
  // The first of the closest lanes below the bound, found in the registers: a store of the
  // distances read back lane by lane stalls on store forwarding.
  bound = MaskedMinimum(mask, sum);
  const uint32 lanes = _mm512_mask_cmpeq_epu64_mask(mask, sum, bound);
  limit = static_cast<uint32>(_mm512_cvtsi512_si32(bound));  // distances fit 32 bits
  best = base + static_cast<std::size_t>(__builtin_ctz(lanes));
}

// Lanes of the descriptors base .. base + 7 that lie before `count` (bit j for base + j).
inline uint32 ValidLanes(std::size_t count, std::size_t base) {
  return count - base < 2 * kScanLanes ? (1u << (count - base)) - 1u : 0xFFu;
}

// The bits set in each nibble value 0..15, repeated in every 128-bit quarter (the byte shuffle
// looks up within quarters).
__attribute__((target("avx512f"))) inline __m512i NibbleTable512() {
  return _mm512_set4_epi32(0x04030302, 0x03020201, 0x03020201, 0x02010100);
}

// Per byte of `v`, its bits set counted by `table` (NibbleTable512: once; DoubledTable512: twice).
__attribute__((target("avx512f,avx512bw"), always_inline)) inline __m512i NibbleCounts512(
    __m512i v, __m512i table) {
  const __m512i lowNibbles = _mm512_set1_epi8(0x0F);
  const __m512i low = _mm512_and_si512(v, lowNibbles);
  const __m512i high = _mm512_and_si512(_mm512_srli_epi16(v, 4), lowNibbles);
  return _mm512_add_epi8(_mm512_shuffle_epi8(table, low), _mm512_shuffle_epi8(table, high));
}

// NibbleTable512 with every count doubled.
__attribute__((target("avx512f"))) inline __m512i DoubledTable512() {
  return _mm512_set4_epi32(0x08060604, 0x06040402, 0x06040402, 0x04020200);
}

// Hamming distances of the eight descriptors whose words `stored` holds (LoadGroupPairWord) to
// the query whose words `query` repeats, one per 64-bit lane, without a population-count
// instruction: the first three exclusive-or words added bit by bit (as in GroupHeadDistances),
// their sum bits counted by `table` and their carry bits by `doubled`, the fourth word's bits by
// `table`, per byte (at most 32), then the bytes of each lane summed. All eight lanes are counted
// in full: a skip by the first words, as the AVX2 scan takes, would branch on most pairs.
__attribute__((target("avx512f,avx512bw"), always_inline)) inline __m512i PairDistancesBw(
    const __m512i* stored, const __m512i* query, __m512i table, __m512i doubled) {
  static_assert(kWords == 4, "a full adder takes the first three of four words");
  const __m512i x0 = _mm512_xor_si512(stored[0], query[0]);
  const __m512i x1 = _mm512_xor_si512(stored[1], query[1]);
  const __m512i x2 = _mm512_xor_si512(stored[2], query[2]);
  constexpr int kSum = 0x96;    // x0 ^ x1 ^ x2
  constexpr int kCarry = 0xE8;  // at least two of x0, x1, x2
  const __m512i sum = _mm512_ternarylogic_epi64(x0, x1, x2, kSum);
  const __m512i carry = _mm512_ternarylogic_epi64(x0, x1, x2, kCarry);
  const __m512i counts = _mm512_add_epi8(
      _mm512_add_epi8(NibbleCounts512(sum, table), NibbleCounts512(carry, doubled)),
      NibbleCounts512(_mm512_xor_si512(stored[3], query[3]), table));
  return _mm512_sad_epu8(counts, _mm512_setzero_si512());
}

}  // namespace

uint32 DistanceLimit(double maximumDistance) {
  if (!(maximumDistance > 0.0)) return 0;
  if (maximumDistance > 257.0) return 257;
  return static_cast<uint32>(std::ceil(maximumDistance));
}

namespace detail {

std::size_t FirstWithinDistancePlain(const uint64* layout, std::size_t count,
                                     const PackedDescriptor& query, uint32 limit,
                                     uint32& distance) {
  for (std::size_t i = 0; i < count; ++i) {
    const uint32 bits = PlainDistance(layout, i, query);
    if (bits < limit) {
      distance = bits;
      return i;
    }
  }
  return count;
}

__attribute__((target("avx2"))) std::size_t FirstWithinDistanceAvx2(
    const uint64* layout, std::size_t count, const PackedDescriptor& query, uint32 limit,
    uint32& distance) {
  const Avx2Query q = MakeAvx2Query(query);
  std::size_t found = count;
  ScanPairs(layout, count, q, limit, [&](std::size_t first, const uint64* d, uint32 mask) {
    const auto j = static_cast<std::size_t>(__builtin_ctz(mask));
    found = first + j;
    distance = static_cast<uint32>(d[j]);
    return false;
  });
  return found;
}

std::size_t ClosestWithinDistancePlain(const uint64* layout, std::size_t count,
                                       const PackedDescriptor& query, uint32 limit,
                                       uint32& distance) {
  std::size_t best = count;
  for (std::size_t i = 0; i < count; ++i) {
    // The first kHeadWords words' distance bounds the whole one from below.
    uint32 bits = PlainDistance(layout, i, query, 0, kHeadWords);
    if (bits >= limit) continue;
    bits += PlainDistance(layout, i, query, kHeadWords, kWords);
    if (bits < limit) {
      limit = bits;  // later entries must be strictly closer
      best = i;
    }
  }
  if (best < count) distance = limit;
  return best;
}

// Group by group (TakeClosestInGroup).
__attribute__((target("avx2"))) std::size_t ClosestWithinDistanceAvx2(
    const uint64* layout, std::size_t count, const PackedDescriptor& query, uint32 limit,
    uint32& distance) {
  const Avx2Query q = MakeAvx2Query(query);
  Avx2Closest c{_mm256_set1_epi64x(limit), limit, count};
  const std::size_t groups = (count + kScanLanes - 1) / kScanLanes;
  for (std::size_t g = 0; g < groups; ++g) {
    __m256i stored[kWords];
    LoadGroup(layout + g * kGroupWords, stored);
    const std::size_t first = g * kScanLanes;
    TakeClosestInGroup(stored, q.words, q.count, ValidGroupLanes(count, first), first, c);
  }
  if (c.best < count) distance = c.limit;
  return c.best;
}

// Four queries per pass over the layout: each group is loaded once and taken into the search of
// every query of the four (TakeClosestInGroup).
__attribute__((target("avx2"))) void ClosestWithinDistanceBatchAvx2(const uint64* layout,
                                                                    std::size_t count,
                                                                    LeafQuery* queries,
                                                                    std::size_t n) {
  constexpr std::size_t kBatch = 4;
  const std::size_t groups = (count + kScanLanes - 1) / kScanLanes;
  std::size_t done = 0;
  for (; done + kBatch <= n; done += kBatch) {
    LeafQuery* batch = queries + done;
    Avx2Query q[kBatch];
    Avx2Closest c[kBatch];
    for (std::size_t b = 0; b < kBatch; ++b) {
      q[b] = MakeAvx2Query(*batch[b].mQuery);
      c[b] = Avx2Closest{_mm256_set1_epi64x(batch[b].mLimit), batch[b].mLimit, count};
    }
    const Avx2NibbleCount nibbles = MakeAvx2NibbleCount();
    for (std::size_t g = 0; g < groups; ++g) {
      __m256i stored[kWords];
      LoadGroup(layout + g * kGroupWords, stored);
      const std::size_t first = g * kScanLanes;
      const uint32 valid = ValidGroupLanes(count, first);
#pragma GCC unroll 4
      for (std::size_t b = 0; b < kBatch; ++b) {
        TakeClosestInGroup(stored, q[b].words, nibbles, valid, first, c[b]);
      }
    }
    for (std::size_t b = 0; b < kBatch; ++b) {
      batch[b].mEntry = c[b].best;
      if (c[b].best < count) batch[b].mDistance = c[b].limit;
    }
  }
  for (; done < n; ++done) {
    LeafQuery& query = queries[done];
    query.mEntry = ClosestWithinDistanceAvx2(layout, count, *query.mQuery, query.mLimit,
                                             query.mDistance);
  }
}

// Two groups (eight descriptors) per step: word w of both groups in one register, the
// population counts of the exclusive-or words summed per lane.
__attribute__((target("avx512f,avx512vpopcntdq"))) std::size_t ClosestWithinDistanceAvx512(
    const uint64* layout, std::size_t count, const PackedDescriptor& query, uint32 limit,
    uint32& distance) {
  __m512i words[kWords];
  for (std::size_t w = 0; w < kWords; ++w) {
    words[w] = _mm512_set1_epi64(static_cast<long long>(query[w]));
  }
  std::size_t best = count;
  __m512i bound = _mm512_set1_epi64(limit);
  const std::size_t groups = (count + kScanLanes - 1) / kScanLanes;
  for (std::size_t g = 0; g < groups; g += 2) {
    const uint64* first = layout + g * kGroupWords;
    const bool pair = g + 1 < groups;
    __m512i sum = _mm512_setzero_si512();
#pragma GCC unroll 4
    for (std::size_t w = 0; w < kWords; ++w) {
      const __m512i x = _mm512_xor_si512(LoadGroupPairWord(first, pair, w), words[w]);
      sum = _mm512_add_epi64(sum, _mm512_popcnt_epi64(x));
    }
    const std::size_t base = g * kScanLanes;
    TakeClosestLanes(sum, ValidLanes(count, base), base, bound, limit, best);
  }
  if (best < count) distance = limit;
  return best;
}

// ClosestWithinDistanceAvx512 without the population-count instruction (PairDistancesBw).
__attribute__((target("avx512f,avx512bw"))) std::size_t ClosestWithinDistanceAvx512Bw(
    const uint64* layout, std::size_t count, const PackedDescriptor& query, uint32 limit,
    uint32& distance) {
  __m512i words[kWords];
  for (std::size_t w = 0; w < kWords; ++w) {
    words[w] = _mm512_set1_epi64(static_cast<long long>(query[w]));
  }
  const __m512i table = NibbleTable512();
  const __m512i doubled = DoubledTable512();
  std::size_t best = count;
  __m512i bound = _mm512_set1_epi64(limit);
  const std::size_t groups = (count + kScanLanes - 1) / kScanLanes;
  for (std::size_t g = 0; g < groups; g += 2) {
    const uint64* first = layout + g * kGroupWords;
    const bool pair = g + 1 < groups;
    __m512i stored[kWords];
#pragma GCC unroll 4
    for (std::size_t w = 0; w < kWords; ++w) stored[w] = LoadGroupPairWord(first, pair, w);
    const std::size_t base = g * kScanLanes;
    TakeClosestLanes(PairDistancesBw(stored, words, table, doubled), ValidLanes(count, base),
                     base, bound, limit, best);
  }
  if (best < count) distance = limit;
  return best;
}

// Four queries of a batch scan: each query's words in every lane, its bound (in every lane and
// as a value) and the first stored descriptor closest so far (count: none).
struct QueryBatch {
  static constexpr std::size_t kSize = 4;
  __m512i words[kSize][kWords];
  __m512i bounds[kSize];
  uint32 limits[kSize];
  std::size_t best[kSize];
};

// Fills `q` from the queries batch[0 .. QueryBatch::kSize) of a layout of `count` descriptors.
__attribute__((target("avx512f"), always_inline)) inline void StartBatch(const LeafQuery* batch,
                                                                        std::size_t count,
                                                                        QueryBatch& q) {
  for (std::size_t b = 0; b < QueryBatch::kSize; ++b) {
    for (std::size_t w = 0; w < kWords; ++w) {
      q.words[b][w] = _mm512_set1_epi64(static_cast<long long>((*batch[b].mQuery)[w]));
    }
    q.limits[b] = batch[b].mLimit;
    q.bounds[b] = _mm512_set1_epi64(q.limits[b]);
    q.best[b] = count;
  }
}

// Writes each query's closest entry (and its distance where one was found) back to `batch`.
inline void FinishBatch(const QueryBatch& q, std::size_t count, LeafQuery* batch) {
  for (std::size_t b = 0; b < QueryBatch::kSize; ++b) {
    batch[b].mEntry = q.best[b];
    if (q.best[b] < count) batch[b].mDistance = q.limits[b];
  }
}

// Four queries per pass over the layout: each pair of groups is loaded once and compared with
// every query of the four, each keeping its own bound, as ClosestWithinDistanceAvx512 does.
__attribute__((target("avx512f,avx512vpopcntdq"))) void ClosestWithinDistanceBatchAvx512(
    const uint64* layout, std::size_t count, LeafQuery* queries, std::size_t n) {
  const std::size_t groups = (count + kScanLanes - 1) / kScanLanes;
  std::size_t done = 0;
  for (; done + QueryBatch::kSize <= n; done += QueryBatch::kSize) {
    LeafQuery* batch = queries + done;
    QueryBatch q;
    StartBatch(batch, count, q);
    for (std::size_t g = 0; g < groups; g += 2) {
      const uint64* first = layout + g * kGroupWords;
      const bool pair = g + 1 < groups;
      __m512i stored[kWords];
#pragma GCC unroll 4
      for (std::size_t w = 0; w < kWords; ++w) stored[w] = LoadGroupPairWord(first, pair, w);
      const std::size_t base = g * kScanLanes;
      const uint32 valid = ValidLanes(count, base);
#pragma GCC unroll 4
      for (std::size_t b = 0; b < QueryBatch::kSize; ++b) {
        __m512i sum = _mm512_popcnt_epi64(_mm512_xor_si512(stored[0], q.words[b][0]));
        for (std::size_t w = 1; w < kWords; ++w) {
          sum = _mm512_add_epi64(sum,
                                 _mm512_popcnt_epi64(_mm512_xor_si512(stored[w], q.words[b][w])));
        }
        TakeClosestLanes(sum, valid, base, q.bounds[b], q.limits[b], q.best[b]);
      }
    }
    FinishBatch(q, count, batch);
  }
  for (; done < n; ++done) {
    LeafQuery& query = queries[done];
    query.mEntry = ClosestWithinDistanceAvx512(layout, count, *query.mQuery, query.mLimit,
                                               query.mDistance);
  }
}

// ClosestWithinDistanceBatchAvx512 without the population-count instruction (PairDistancesBw):
// each pair of groups is loaded once for four queries.
__attribute__((target("avx512f,avx512bw"))) void ClosestWithinDistanceBatchAvx512Bw(
    const uint64* layout, std::size_t count, LeafQuery* queries, std::size_t n) {
  const std::size_t groups = (count + kScanLanes - 1) / kScanLanes;
  const __m512i table = NibbleTable512();
  const __m512i doubled = DoubledTable512();
  std::size_t done = 0;
  for (; done + QueryBatch::kSize <= n; done += QueryBatch::kSize) {
    LeafQuery* batch = queries + done;
    QueryBatch q;
    StartBatch(batch, count, q);
    for (std::size_t g = 0; g < groups; g += 2) {
      const uint64* first = layout + g * kGroupWords;
      const bool pair = g + 1 < groups;
      __m512i stored[kWords];
#pragma GCC unroll 4
      for (std::size_t w = 0; w < kWords; ++w) stored[w] = LoadGroupPairWord(first, pair, w);
      const std::size_t base = g * kScanLanes;
      const uint32 valid = ValidLanes(count, base);
#pragma GCC unroll 4
      for (std::size_t b = 0; b < QueryBatch::kSize; ++b) {
        TakeClosestLanes(PairDistancesBw(stored, q.words[b], table, doubled), valid, base,
                         q.bounds[b], q.limits[b], q.best[b]);
      }
    }
    FinishBatch(q, count, batch);
  }
  for (; done < n; ++done) {
    LeafQuery& query = queries[done];
    query.mEntry = ClosestWithinDistanceAvx512Bw(layout, count, *query.mQuery, query.mLimit,
                                                 query.mDistance);
  }
}

}  // namespace detail

void ClosestWithinDistanceBatch(const uint64* layout, std::size_t count, LeafQuery* queries,
                                std::size_t n) {
  if (UseAvx512Popcount()) {
    detail::ClosestWithinDistanceBatchAvx512(layout, count, queries, n);
    return;
  }
  if (UseAvx512Bw()) {
    detail::ClosestWithinDistanceBatchAvx512Bw(layout, count, queries, n);
    return;
  }
  if (UseAvx2()) {
    detail::ClosestWithinDistanceBatchAvx2(layout, count, queries, n);
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    LeafQuery& query = queries[i];
    query.mEntry = detail::ClosestWithinDistancePlain(layout, count, *query.mQuery, query.mLimit,
                                                      query.mDistance);
  }
}

std::size_t ClosestWithinDistance(const uint64* layout, std::size_t count,
                                  const PackedDescriptor& query, uint32 limit, uint32& distance) {
  if (UseAvx512Popcount()) {
    return detail::ClosestWithinDistanceAvx512(layout, count, query, limit, distance);
  }
  if (UseAvx512Bw()) {
    return detail::ClosestWithinDistanceAvx512Bw(layout, count, query, limit, distance);
  }
  if (UseAvx2()) return detail::ClosestWithinDistanceAvx2(layout, count, query, limit, distance);
  return detail::ClosestWithinDistancePlain(layout, count, query, limit, distance);
}

std::size_t FirstWithinDistance(const uint64* layout, std::size_t count,
                                const PackedDescriptor& query, uint32 limit, uint32& distance) {
  if (UseAvx2()) return detail::FirstWithinDistanceAvx2(layout, count, query, limit, distance);
  return detail::FirstWithinDistancePlain(layout, count, query, limit, distance);
}

}  // namespace OKAVision
