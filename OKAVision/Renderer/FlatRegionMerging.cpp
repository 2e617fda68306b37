#include "OKAVision/Renderer/FlatRegionMerging.h"

#include <Eigen/Geometry>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace OKAVision {

namespace {

// Share of the mesh's bounding-box diagonal within which a corner counts as lying in a region's
// plane, or an outline point on the straight run through its neighbours: float corners of a
// finely split face stray from its plane by a few units in the last place.
constexpr double kFlatTolerance = 1e-6;
// Outline points beyond which a region is kept as it is: ear clipping takes their cube.
constexpr std::size_t kMaxOutlinePoints = 512;

using Vec3 = Eigen::Vector3d;
using Vec2 = Eigen::Vector2d;

uint64 EdgeKey(uint32 a, uint32 b) {
  return a < b ? (uint64{a} << 32) | b : (uint64{b} << 32) | a;
}

// Triangles using an edge: the first two, and how many.
struct EdgeUse {
  int64 first = -1;
  int64 second = -1;
  int32 count = 0;
};

struct Region {
  std::vector<std::size_t> triangles;
  Vec3 normal = Vec3::Zero();
  std::vector<uint32> loop;  // outline corners, counter-clockwise about the normal
  bool kept = false;
  std::vector<uint32> merged;  // corners of the triangles that replace the region's
};

// Position ids: vertices at one position (bit for bit, either zero sign) share the lowest index.
std::vector<uint32> WeldPositions(const std::vector<Eigen::Vector3f>& vertices) {
  struct Key {
    uint32 x, y, z;
    bool operator==(const Key& other) const {
      return x == other.x && y == other.y && z == other.z;
    }
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const {
      uint64 h = key.x;
      h = h * 0x9E3779B97F4A7C15ull + key.y;
      h = h * 0x9E3779B97F4A7C15ull + key.z;
      return static_cast<std::size_t>(h ^ (h >> 29));
    }
  };
  const auto bits = [](float value) {
    if (value == 0.0f) value = 0.0f;  // -0 and +0 are one position
    uint32 word = 0;
    std::memcpy(&word, &value, sizeof(word));
    return word;
  };
  std::unordered_map<Key, uint32, KeyHash> first;
  first.reserve(vertices.size());
  std::vector<uint32> ids(vertices.size());
  for (std::size_t v = 0; v < vertices.size(); ++v) {
    const Key key{bits(vertices[v].x()), bits(vertices[v].y()), bits(vertices[v].z())};
    ids[v] = first.emplace(key, static_cast<uint32>(v)).first->second;
  }
  return ids;
}

// Twice the signed area of a, b, c.
double Cross(const Vec2& a, const Vec2& b, const Vec2& c) {
  const Vec2 ab = b - a, ac = c - a;
  return ab.x() * ac.y() - ab.y() * ac.x();
}

// Ear clipping of the simple counter-clockwise polygon `at` (corner ids `ids`): the corners of
// its triangles, empty when it finds no ear. A corner within `tolerance` of the line through its
// neighbours is no ear's tip, and an ear holds no other corner, not even on its border.
std::vector<uint32> ClipEars(std::vector<Vec2> at, std::vector<uint32> ids, double tolerance) {
  std::vector<uint32> corners;
  while (at.size() > 3) {
    const std::size_t n = at.size();
    bool clipped = false;
    for (std::size_t i = 0; i < n && !clipped; ++i) {
      const std::size_t prev = (i + n - 1) % n, next = (i + 1) % n;
      const Vec2& a = at[prev];
      const Vec2& b = at[i];
      const Vec2& c = at[next];
      const double side = (c - a).norm();
      if (!(Cross(a, b, c) > tolerance * side)) continue;
      bool empty = true;
      for (std::size_t k = 0; k < n && empty; ++k) {
        if (k == prev || k == i || k == next) continue;
        const Vec2& p = at[k];
        empty = !(Cross(a, b, p) >= -tolerance * (b - a).norm() &&
                  Cross(b, c, p) >= -tolerance * (c - b).norm() &&
                  Cross(c, a, p) >= -tolerance * side);
      }
      if (!empty) continue;
      corners.insert(corners.end(), {ids[prev], ids[i], ids[next]});
      at.erase(at.begin() + static_cast<std::ptrdiff_t>(i));
      ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(i));
      clipped = true;
    }
    if (!clipped) return {};
  }
  if (!(Cross(at[0], at[1], at[2]) > tolerance * (at[2] - at[0]).norm())) return {};
  corners.insert(corners.end(), {ids[0], ids[1], ids[2]});
  return corners;
}

// Distance of p from the segment a .. b.
double SegmentDistance(const Vec3& p, const Vec3& a, const Vec3& b) {
  const Vec3 ab = b - a;
  const double length2 = ab.squaredNorm();
  const double s = length2 > 0.0 ? std::clamp((p - a).dot(ab) / length2, 0.0, 1.0) : 0.0;
  return (a + s * ab - p).norm();
}

constexpr int64 kNone = -1;

// One merge of a mesh's flat regions: its triangles by position, the regions grown over shared
// edges, each region's outline, and the triangles that replace the regions that shrink.
class FlatRegionMerger {
 public:
  FlatRegionMerger(const std::vector<Eigen::Vector3f>& vertices,
                   const std::vector<uint32>& indices, double tolerance)
      : mVertices(vertices), mIndices(indices), mTolerance(tolerance) {}

  std::vector<uint32> merge() {
    collectTriangles();
    growRegions();
    for (std::size_t r = 0; r < mRegions.size(); ++r) traceOutline(mRegions[r], r);
    settleMerges();
    return composeResult();
  }

 private:
  Vec3 position(uint32 v) const { return mVertices[v].cast<double>(); }

  // Whether triangle t runs from a to b (rather than from b to a).
  bool runs(std::size_t t, uint32 a, uint32 b) const {
    const auto& c = mTriangles[t];
    return (c[0] == a && c[1] == b) || (c[1] == a && c[2] == b) || (c[2] == a && c[0] == b);
  }

  // The triangle other than t of an edge two triangles use.
  static std::size_t otherUser(const EdgeUse& use, std::size_t t) {
    return static_cast<std::size_t>(use.first == static_cast<int64>(t) ? use.second : use.first);
  }

  // Triangles by position ids, with their unit normals (zero for a degenerate one).
  void collectTriangles() {
    const std::vector<uint32> ids = WeldPositions(mVertices);
    mCount = mIndices.size() / 3;
    mTriangles.resize(mCount);
    mNormals.assign(mCount, Vec3::Zero());
    mEdges.reserve(2 * mIndices.size());
    for (std::size_t t = 0; t < mCount; ++t) {
      auto& corners = mTriangles[t];
      for (int k = 0; k < 3; ++k) corners[k] = ids[mIndices[3 * t + static_cast<std::size_t>(k)]];
      if (corners[0] == corners[1] || corners[1] == corners[2] || corners[0] == corners[2]) continue;
      const Vec3 a = position(corners[0]);
      const Vec3 normal = (position(corners[1]) - a).cross(position(corners[2]) - a);
      const double length = normal.norm();
      if (!std::isfinite(length) || !(length > 0.0)) continue;
      mNormals[t] = normal / length;
      for (int k = 0; k < 3; ++k) {
        EdgeUse& use = mEdges[EdgeKey(corners[k], corners[(k + 1) % 3])];
        if (use.count == 0) use.first = static_cast<int64>(t);
        if (use.count == 1) use.second = static_cast<int64>(t);
        ++use.count;
      }
    }
  }

  // Flat regions grown over edges that two triangles share with opposite runs.
  void growRegions() {
    mRegionOf.assign(mCount, kNone);
    for (std::size_t seed = 0; seed < mCount; ++seed) {
      if (mRegionOf[seed] != kNone || mNormals[seed].isZero()) continue;
      const int64 id = static_cast<int64>(mRegions.size());
      Region region;
      region.normal = mNormals[seed];
      const double offset = region.normal.dot(position(mTriangles[seed][0]));
      std::vector<std::size_t> stack{seed};
      mRegionOf[seed] = id;
      while (!stack.empty()) {
        const std::size_t t = stack.back();
        stack.pop_back();
        region.triangles.push_back(t);
        for (int k = 0; k < 3; ++k) {
          const uint32 a = mTriangles[t][k], b = mTriangles[t][(k + 1) % 3];
          const EdgeUse& use = mEdges[EdgeKey(a, b)];
          if (use.count != 2) continue;
          const std::size_t other = otherUser(use, t);
          if (mRegionOf[other] != kNone || mNormals[other].isZero() || !runs(other, b, a)) continue;
          if (!(mNormals[other].dot(region.normal) > 0.0)) continue;
          bool flat = true;
          for (const uint32 corner : mTriangles[other]) {
            flat = flat && std::abs(region.normal.dot(position(corner)) - offset) <= mTolerance;
          }
          if (!flat) continue;
          mRegionOf[other] = id;
          stack.push_back(other);
        }
      }
      mRegions.push_back(std::move(region));
    }
  }

  // Region r's outline as one loop; regions of fewer than three triangles cannot shrink.
  void traceOutline(Region& region, std::size_t r) {
    region.kept = region.triangles.size() < 3;
    std::unordered_map<uint32, uint32> next;
    for (std::size_t i = 0; i < region.triangles.size() && !region.kept; ++i) {
      const std::size_t t = region.triangles[i];
      for (int k = 0; k < 3 && !region.kept; ++k) {
        const uint32 a = mTriangles[t][k], b = mTriangles[t][(k + 1) % 3];
        const EdgeUse& use = mEdges[EdgeKey(a, b)];
        if (use.count > 2) {
          region.kept = true;
          break;
        }
        if (use.count == 2) {
          const std::size_t other = otherUser(use, t);
          if (mRegionOf[other] == static_cast<int64>(r)) {
            if (!runs(other, b, a)) region.kept = true;
            continue;
          }
        }
        if (!next.emplace(a, b).second) region.kept = true;  // pinched outline
      }
    }
    if (region.kept) return;
    if (next.empty() || next.size() > kMaxOutlinePoints) {
      region.kept = true;
      return;
    }
    const uint32 start = next.begin()->first;
    uint32 at = start;
    do {
      region.loop.push_back(at);
      const auto found = next.find(at);
      if (found == next.end()) break;
      at = found->second;
    } while (at != start && region.loop.size() <= next.size());
    // A hole or a second piece leaves outline edges off the loop.
    if (at != start || region.loop.size() != next.size()) region.kept = true;
  }

  // Outline points are dropped where every region meeting there drops them; a region that would
  // not shrink keeps its triangles, whose corners then stay in every outline: until none changes.
  void settleMerges() {
    std::vector<char> pinned(mVertices.size(), 0);
    for (bool changed = true; changed;) {
      changed = false;
      pinCorners(pinned);
      for (Region& region : mRegions) {
        if (region.kept) continue;
        std::vector<uint32> merged = mergeRegion(region, pinned);
        if (merged.empty()) {
          region.kept = true;
          changed = true;
        } else {
          region.merged = std::move(merged);
        }
      }
    }
  }

  // Marks the corners every outline keeps: those of kept triangles and the bends of outlines.
  void pinCorners(std::vector<char>& pinned) const {
    std::fill(pinned.begin(), pinned.end(), 0);
    for (std::size_t t = 0; t < mCount; ++t) {
      if (mRegionOf[t] != kNone && !mRegions[static_cast<std::size_t>(mRegionOf[t])].kept) continue;
      for (const uint32 corner : mTriangles[t]) pinned[corner] = 1;
    }
    for (const Region& region : mRegions) {
      if (region.kept) continue;
      const std::size_t n = region.loop.size();
      for (std::size_t i = 0; i < n; ++i) {
        const Vec3 a = position(region.loop[(i + n - 1) % n]);
        const Vec3 b = position(region.loop[i]);
        const Vec3 c = position(region.loop[(i + 1) % n]);
        const bool straight = (b - a).dot(c - b) > 0.0 && SegmentDistance(b, a, c) <= mTolerance;
        if (!straight) pinned[region.loop[i]] = 1;
      }
    }
  }

  // The triangles that replace `region` drawn from its pinned outline corners; empty when the
  // region does not shrink or its dropped points leave the straight sides.
  std::vector<uint32> mergeRegion(const Region& region, const std::vector<char>& pinned) const {
    std::vector<uint32> corners;
    for (const uint32 v : region.loop) {
      if (pinned[v]) corners.push_back(v);
    }
    // Every dropped point lies on the straight side that replaces its run.
    bool onSides = corners.size() >= 3;
    const std::size_t n = region.loop.size();
    std::size_t first = 0;
    while (onSides && !pinned[region.loop[first]]) ++first;
    for (std::size_t step = 1, last = first; onSides && step <= n; ++step) {
      const uint32 v = region.loop[(first + step) % n];
      if (pinned[v]) {
        for (std::size_t k = last + 1; k < first + step && onSides; ++k) {
          onSides = SegmentDistance(position(region.loop[k % n]), position(region.loop[last % n]),
                                    position(v)) <= mTolerance;
        }
        last = first + step;
      }
    }
    std::vector<uint32> merged;
    if (onSides) {
      const Vec3 e1 = region.normal.unitOrthogonal();
      const Vec3 e2 = region.normal.cross(e1);
      std::vector<Vec2> at;
      for (const uint32 v : corners) at.emplace_back(e1.dot(position(v)), e2.dot(position(v)));
      merged = ClipEars(std::move(at), corners, mTolerance);
    }
    // The same area as the triangles it replaces, and fewer triangles.
    double before = 0.0, after = 0.0;
    for (const std::size_t t : region.triangles) {
      const Vec3 a = position(mTriangles[t][0]);
      before += (position(mTriangles[t][1]) - a).cross(position(mTriangles[t][2]) - a).norm();
    }
    for (std::size_t k = 0; k + 2 < merged.size(); k += 3) {
      const Vec3 a = position(merged[k]);
      after += (position(merged[k + 1]) - a).cross(position(merged[k + 2]) - a).norm();
    }
    const bool shrinks = !merged.empty() && merged.size() / 3 < region.triangles.size() &&
                         std::abs(after - before) <= 1e-6 * before;
    return shrinks ? merged : std::vector<uint32>();
  }

  // The input's triangles with each merged region's in place of its first triangle.
  std::vector<uint32> composeResult() const {
    std::vector<uint32> result;
    result.reserve(mIndices.size());
    for (std::size_t t = 0; t < mCount; ++t) {
      const int64 r = mRegionOf[t];
      if (r == kNone || mRegions[static_cast<std::size_t>(r)].kept) {
        result.insert(result.end(), mIndices.begin() + static_cast<std::ptrdiff_t>(3 * t),
                      mIndices.begin() + static_cast<std::ptrdiff_t>(3 * t + 3));
      } else if (mRegions[static_cast<std::size_t>(r)].triangles.front() == t) {
        const std::vector<uint32>& merged = mRegions[static_cast<std::size_t>(r)].merged;
        result.insert(result.end(), merged.begin(), merged.end());
      }
    }
    return result;
  }

  const std::vector<Eigen::Vector3f>& mVertices;
  const std::vector<uint32>& mIndices;
  const double mTolerance;
  std::size_t mCount = 0;
  std::vector<std::array<uint32, 3>> mTriangles;
  std::vector<Vec3> mNormals;
  std::unordered_map<uint64, EdgeUse> mEdges;
  std::vector<int64> mRegionOf;
  std::vector<Region> mRegions;
};

}  // namespace

std::vector<uint32> MergeFlatRegions(const std::vector<Eigen::Vector3f>& vertices,
                                     const std::vector<uint32>& indices) {
  if (indices.size() % 3 != 0) return indices;
  for (const uint32 index : indices) {
    if (index >= vertices.size()) return indices;
  }
  Eigen::AlignedBox3d box;
  for (const Eigen::Vector3f& v : vertices) {
    if (v.allFinite()) box.extend(v.cast<double>());
  }
  const double tolerance = box.isEmpty() ? 0.0 : kFlatTolerance * box.diagonal().norm();
  if (!(tolerance > 0.0)) return indices;
  return FlatRegionMerger(vertices, indices, tolerance).merge();
}

}  // namespace OKAVision
