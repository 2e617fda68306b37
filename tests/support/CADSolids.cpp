/*
 * Builds the polyhedral test solids in millimetres as a list of corner positions plus faces that
 * index into it. Each face carries its own texture coordinate per corner, so corners meeting at an
 * edge share a position but not their texture coordinates. Every generator adds its positions
 * before its faces, because AddPlanarFace and the cap coordinate lambdas read positions to derive
 * texture coordinates. The CADSolid queries count triangles and distinct corners and give bounds.
 * SplitQuadFaces refines quads afterwards, WritePLYFile exports positions and faces, and
 * MakeCADTexture supplies a checker picture to map onto them.
 */
#include "support/CADSolids.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <locale>
#include <set>
#include <tuple>

namespace okaapi_test {

namespace {

using Eigen::Vector2f;
using Eigen::Vector3f;

CADSolid::Face MakeFace(std::vector<int> corners, std::vector<Vector2f> texCoords) {
  CADSolid::Face face;
  face.mCorners = std::move(corners);
  face.mTexCoords = std::move(texCoords);
  return face;
}

// Texture coordinates of a face by projecting its corners on two of its in-plane axes, scaled
// so that `span` millimetres map to 1.
std::vector<Vector2f> PlanarTexCoords(const CADSolid& solid, const std::vector<int>& corners,
                                      const Vector3f& uAxis, const Vector3f& vAxis, float span) {
  std::vector<Vector2f> coords;
  for (int c : corners) {
    const Vector3f& p = solid.mPositions[static_cast<std::size_t>(c)];
    coords.emplace_back(p.dot(uAxis) / span, p.dot(vAxis) / span);
  }
  return coords;
}

// A face with planar texture coordinates on axes fixed by its normal alone, so that coplanar
// faces agree at shared corners.
void AddPlanarFace(CADSolid& solid, std::vector<int> corners, float span) {
  // The normal comes from the first three corners, so those corners must not be collinear.
  const Vector3f a = solid.mPositions[static_cast<std::size_t>(corners[0])];
  const Vector3f b = solid.mPositions[static_cast<std::size_t>(corners[1])];
  const Vector3f c = solid.mPositions[static_cast<std::size_t>(corners[2])];
  const Vector3f normal = (b - a).cross(c - a).normalized();
  // Y crossed with a nearly vertical normal would be almost zero, so faces facing up or down use Z
  // as their reference instead. For the L-block's front cap (normal +z), uAxis is +x and vAxis is
  // +y, so with span 60 the corner (60, 20) gets (1, 0.333). Its back cap (normal -z) gets uAxis
  // -x, so seen from outside u still grows to the right.
  const Vector3f up = std::abs(normal.y()) < 0.9f ? Vector3f::UnitY() : Vector3f::UnitZ();
  const Vector3f uAxis = up.cross(normal).normalized();
  const Vector3f vAxis = normal.cross(uAxis);
  std::vector<Vector2f> coords = PlanarTexCoords(solid, corners, uAxis, vAxis, span);
  solid.mFaces.push_back(MakeFace(std::move(corners), std::move(coords)));
}

}  // namespace

// Newell's sum runs over every edge, so it does not depend on any particular three corners being
// non-collinear. Before normalising, its length is twice the face's area.
Vector3f CADSolid::faceNormal(std::size_t f) const {
  const Face& face = mFaces[f];
  Vector3f normal = Vector3f::Zero();
  const std::size_t n = face.mCorners.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Vector3f& p = mPositions[static_cast<std::size_t>(face.mCorners[i])];
    const Vector3f& q = mPositions[static_cast<std::size_t>(face.mCorners[(i + 1) % n])];
    normal += Vector3f((p.y() - q.y()) * (p.z() + q.z()), (p.z() - q.z()) * (p.x() + q.x()),
                       (p.x() - q.x()) * (p.y() + q.y()));
  }
  return normal.normalized();
}

int CADSolid::triangleCount() const {
  int count = 0;
  // Fan triangulation turns an n-cornered face into n - 2 triangles, so the box's six quads give
  // 12.
  for (const Face& face : mFaces) count += static_cast<int>(face.mCorners.size()) - 2;
  return count;
}

int CADSolid::distinctCornerCount() const {
  std::set<std::vector<float>> corners;
  for (std::size_t f = 0; f < mFaces.size(); ++f) {
    // Corners are keyed with their face's flat normal, so a box corner shared by three faces
    // counts three times: the box gives 24 distinct corners for its 8 positions.
    const Vector3f normal = faceNormal(f);
    for (std::size_t i = 0; i < mFaces[f].mCorners.size(); ++i) {
      const Vector3f& p = mPositions[static_cast<std::size_t>(mFaces[f].mCorners[i])];
      const Vector2f& t = mFaces[f].mTexCoords[i];
      // Rounded so that values equal up to printing precision compare equal.
      auto r = [](float v) { return std::round(v * 1.0e4f) / 1.0e4f; };
      // Rounding to 1e-4 makes 0.33333 and 0.333334 the same key.
      corners.insert({r(p.x()), r(p.y()), r(p.z()), r(normal.x()), r(normal.y()), r(normal.z()),
                      r(t.x()), r(t.y())});
    }
  }
  return static_cast<int>(corners.size());
}

Vector3f CADSolid::boundingBoxMin() const {
  // With no positions, the minimum stays at +infinity and boundingBoxMax stays at -infinity.
  Vector3f low = Vector3f::Constant(INFINITY);
  for (const Vector3f& p : mPositions) low = low.cwiseMin(p);
  return low;
}

Vector3f CADSolid::boundingBoxMax() const {
  Vector3f high = Vector3f::Constant(-INFINITY);
  for (const Vector3f& p : mPositions) high = high.cwiseMax(p);
  return high;
}

CADSolid MakeBoxSolid(float width, float height, float depth) {
  CADSolid solid;
  solid.mName = "box";
  const float x = width / 2, y = height / 2, z = depth / 2;
  // Corner i: x sign from bit 0, y from bit 1, z from bit 2.
  for (int i = 0; i < 8; ++i) {
    // For example, corner 5 (bits 101) is (+x, -y, +z).
    solid.mPositions.emplace_back((i & 1) ? x : -x, (i & 2) ? y : -y, (i & 4) ? z : -z);
  }
  const std::vector<Vector2f> whole = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  // Each quad lists its corners counter-clockwise seen from outside. For the +x face, corners 1,
  // 3, 7, 5 give (b - a) x (c - a) along +x.
  solid.mFaces = {
      MakeFace({1, 3, 7, 5}, whole),  // +x
      MakeFace({0, 4, 6, 2}, whole),  // -x
      MakeFace({2, 6, 7, 3}, whole),  // +y
      MakeFace({0, 1, 5, 4}, whole),  // -y
      MakeFace({4, 5, 7, 6}, whole),  // +z
      MakeFace({0, 2, 3, 1}, whole),  // -z
  };
  return solid;
}

CADSolid MakeLBlockSolid() {
  CADSolid solid;
  solid.mName = "lblock";
  const std::vector<Vector2f> outline = {{0, 0}, {60, 0}, {60, 20}, {20, 20}, {20, 50}, {0, 50}};
  // Positions 0 .. 5 are the outline at z = 0 and 6 .. 11 the same outline at z = 30, so corner
  // k's twin on the other cap is k + n.
  const int n = static_cast<int>(outline.size());
  for (const Vector2f& p : outline) solid.mPositions.emplace_back(p.x(), p.y(), 0.0f);
  for (const Vector2f& p : outline) solid.mPositions.emplace_back(p.x(), p.y(), 30.0f);
  // Span 60 is the outline's x extent, so the front cap's u runs over 0 .. 1.
  const float span = 60.0f;
  // Each end cap: four triangles fanned from outline point 0, all inside the L.
  for (int k = 1; k + 1 < n; ++k) {
    AddPlanarFace(solid, {0, k + 1, k}, span);              // back, facing -z
    AddPlanarFace(solid, {n, n + k, n + k + 1}, span);      // front, facing +z
  }
  // Each side quad joins outline edge i -> j on the back to its twin on the front. For i = 0, the
  // order 0, 1, 7, 6 gives an outward normal along -y.
  for (int i = 0; i < n; ++i) {
    const int j = (i + 1) % n;
    AddPlanarFace(solid, {i, j, j + n, i + n}, span);
  }
  return solid;
}

CADSolid MakeCylinderSolid(float radius, float height, int facets) {
  CADSolid solid;
  solid.mName = "cylinder";
  // Fewer than three facets cannot close the side, so the count is raised to 3.
  facets = std::max(facets, 3);
  const float half = height / 2;
  for (int i = 0; i < facets; ++i) {
    const float angle = 2.0f * static_cast<float>(M_PI) * static_cast<float>(i) / facets;
    const float px = radius * std::cos(angle);
    // The minus sign on z, together with the corner orders used below, makes every face's normal
    // point outward.
    const float pz = -radius * std::sin(angle);
    solid.mPositions.emplace_back(px, -half, pz);  // 2 i
    solid.mPositions.emplace_back(px, half, pz);   // 2 i + 1
  }
  const int bottomCentre = static_cast<int>(solid.mPositions.size());
  solid.mPositions.emplace_back(0.0f, -half, 0.0f);
  solid.mPositions.emplace_back(0.0f, half, 0.0f);
  const int topCentre = bottomCentre + 1;
  // Texture u runs once around the side. With 16 facets, facet 15 spans u 0.9375 .. 1, so its seam
  // corners get u = 1 while facet 0 gives the same positions u = 0; per-face coordinates allow
  // this.
  for (int i = 0; i < facets; ++i) {
    const int j = (i + 1) % facets;
    const float u0 = static_cast<float>(i) / facets;
    const float u1 = static_cast<float>(i + 1) / facets;
    solid.mFaces.push_back(
        MakeFace({2 * i, 2 * j, 2 * j + 1, 2 * i + 1}, {{u0, 0}, {u1, 0}, {u1, 1}, {u0, 1}}));
  }
  // The caps project x and z onto the texture, with the centre at (0.5, 0.5) and the rim at
  // distance 0.5 from it.
  auto capCoord = [&](int corner) {
    const Vector3f& p = solid.mPositions[static_cast<std::size_t>(corner)];
    return Vector2f(0.5f + 0.5f * p.x() / radius, 0.5f + 0.5f * p.z() / radius);
  };
  for (int i = 0; i < facets; ++i) {
    const int j = (i + 1) % facets;
    // Top fans run centre, i, j and bottom fans run centre, j, i, so each cap faces away from the
    // solid.
    solid.mFaces.push_back(MakeFace({topCentre, 2 * i + 1, 2 * j + 1},
                                    {capCoord(topCentre), capCoord(2 * i + 1), capCoord(2 * j + 1)}));
    solid.mFaces.push_back(MakeFace({bottomCentre, 2 * j, 2 * i},
                                    {capCoord(bottomCentre), capCoord(2 * j), capCoord(2 * i)}));
  }
  return solid;
}

CADSolid MakeCanSolid(float radius, float height, int facets, int sideRows) {
  CADSolid solid;
  solid.mName = "can";
  facets = std::max(facets, 8);
  sideRows = std::max(sideRows, 1);
  constexpr int kRimSteps = 6;
  const float bottomRim = 8.0f, topRim = 4.0f;
  const float half = height / 2;
  // The profile (radius, y) from the bottom cap's edge to the top cap's edge.
  std::vector<Vector2f> profile;
  for (int k = 0; k <= kRimSteps; ++k) {
    // Angle a runs from -pi/2 to 0. At k = 0 the point is (radius - 8, -half), the cap's edge, and
    // at k = 6 it is (radius, -half + 8), where the straight side begins. With the defaults, the
    // bottom cap ends at radius 22.
    const float a = 0.5f * static_cast<float>(M_PI) * (static_cast<float>(k) / kRimSteps - 1.0f);
    profile.emplace_back(radius - bottomRim + bottomRim * std::cos(a),
                         -half + bottomRim + bottomRim * std::sin(a));
  }
  // Only the sideRows - 1 inner rows are added here, because the rims supply both ends of the
  // straight side.
  for (int k = 1; k < sideRows; ++k) {
    const float s = static_cast<float>(k) / sideRows;
    profile.emplace_back(radius, (-half + bottomRim) * (1 - s) + (half - topRim) * s);
  }
  for (int k = 0; k <= kRimSteps; ++k) {
    const float a = 0.5f * static_cast<float>(M_PI) * static_cast<float>(k) / kRimSteps;
    // The top rim runs from (radius, half - 4) to (radius - 4, half). With the defaults, the top
    // cap's edge lies at radius 26.
    profile.emplace_back(radius - topRim + topRim * std::cos(a), half - topRim + topRim * std::sin(a));
  }
  // rings = 2 (kRimSteps + 1) + sideRows - 1, which is 23 with the defaults. That gives 22 x 64
  // quads (2,816 triangles) plus 128 cap triangles, 2,944 in all.
  const int rings = static_cast<int>(profile.size());
  // Ring r, facet corner i: index r * facets + i.
  for (const Vector2f& q : profile) {
    for (int i = 0; i < facets; ++i) {
      const float angle = 2.0f * static_cast<float>(M_PI) * static_cast<float>(i) / facets;
      solid.mPositions.emplace_back(q.x() * std::cos(angle), q.y(), -q.x() * std::sin(angle));
    }
  }
  const int bottomCentre = static_cast<int>(solid.mPositions.size());
  solid.mPositions.emplace_back(0.0f, -half, 0.0f);
  solid.mPositions.emplace_back(0.0f, half, 0.0f);
  const int topCentre = bottomCentre + 1;
  for (int r = 0; r + 1 < rings; ++r) {
    // v is the height above the bottom divided by the full height, so the bottom ring gets 0, the
    // top ring gets 1, and the rims get their share of the label.
    const float v0 = (profile[static_cast<std::size_t>(r)].y() + half) / height;
    const float v1 = (profile[static_cast<std::size_t>(r + 1)].y() + half) / height;
    for (int i = 0; i < facets; ++i) {
      const int j = (i + 1) % facets;
      const float u0 = static_cast<float>(i) / facets;
      const float u1 = static_cast<float>(i + 1) / facets;
      solid.mFaces.push_back(MakeFace(
          {r * facets + i, r * facets + j, (r + 1) * facets + j, (r + 1) * facets + i},
          {{u0, v0}, {u1, v0}, {u1, v1}, {u0, v1}}));
    }
  }
  auto capCoord = [&](int corner) {
    const Vector3f& p = solid.mPositions[static_cast<std::size_t>(corner)];
    // Cap coordinates divide by the full radius even though the caps end inside the rims. With the
    // defaults, the bottom cap's edge spans only u 0.133 .. 0.867.
    return Vector2f(0.5f + 0.5f * p.x() / radius, 0.5f + 0.5f * p.z() / radius);
  };
  const int top = (rings - 1) * facets;
  for (int i = 0; i < facets; ++i) {
    const int j = (i + 1) % facets;
    solid.mFaces.push_back(MakeFace({topCentre, top + i, top + j},
                                    {capCoord(topCentre), capCoord(top + i), capCoord(top + j)}));
    // Ring 0 is the bottom ring, so the bottom fan uses indices j and i directly. It runs in
    // reverse of the top fan so that it faces -y.
    solid.mFaces.push_back(MakeFace({bottomCentre, j, i},
                                    {capCoord(bottomCentre), capCoord(j), capCoord(i)}));
  }
  return solid;
}

CADSolid MakeHouseSolid() {
  CADSolid solid;
  solid.mName = "house";
  // The pentagon is convex, so each cap can be a single five-cornered face.
  const std::vector<Vector2f> outline = {{0, 0}, {80, 0}, {80, 45}, {55, 70}, {0, 50}};
  const int n = static_cast<int>(outline.size());
  for (const Vector2f& p : outline) solid.mPositions.emplace_back(p.x(), p.y(), 0.0f);
  for (const Vector2f& p : outline) solid.mPositions.emplace_back(p.x(), p.y(), 50.0f);
  const float span = 80.0f;
  std::vector<int> back;
  std::vector<int> front;
  // Listing the back outline in reverse turns its normal to -z, just as the front's forward order
  // gives +z.
  for (int k = n - 1; k >= 0; --k) back.push_back(k);  // facing -z
  for (int k = 0; k < n; ++k) front.push_back(n + k);   // facing +z
  AddPlanarFace(solid, back, span);
  AddPlanarFace(solid, front, span);
  for (int i = 0; i < n; ++i) {
    const int j = (i + 1) % n;
    AddPlanarFace(solid, {i, j, j + n, i + n}, span);
  }
  return solid;
}

bool WritePLYFile(const CADSolid& solid, const std::string& path, float unitsPerMillimetre,
                  std::string* error) {
  // Binary mode stops '\n' from being written as CR LF on platforms that translate it.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  // The classic locale keeps '.' as the decimal point with no digit grouping, whatever the global
  // locale is. Nine significant digits are enough to read every float back exactly.
  file.imbue(std::locale::classic());
  file.precision(9);
  file << "ply\nformat ascii 1.0\nelement vertex " << solid.mPositions.size()
       << "\nproperty float x\nproperty float y\nproperty float z\nelement face "
       << solid.mFaces.size() << "\nproperty list uchar int vertex_indices\nend_header\n";
  for (const Vector3f& p : solid.mPositions) {
    const Vector3f q = p * unitsPerMillimetre;
    file << q.x() << ' ' << q.y() << ' ' << q.z() << '\n';
  }
  for (const CADSolid::Face& face : solid.mFaces) {
    file << face.mCorners.size();
    for (int c : face.mCorners) file << ' ' << c;
    file << '\n';
  }
  file.close();
  // A failed open leaves the stream failed, so this single check after close reports open errors
  // and write errors alike.
  if (!file) {
    if (error != nullptr) *error = "cannot write " + path;
    return false;
  }
  return true;
}

CADSolid SplitQuadFaces(const CADSolid& solid, int n) {
  CADSolid split;
  split.mName = solid.mName;
  // The original positions are kept, so every existing index stays valid and new grid corners are
  // appended after them. Corners used only by split quads remain in mPositions but are no longer
  // referenced.
  split.mPositions = solid.mPositions;
  for (const CADSolid::Face& face : solid.mFaces) {
    // Faces other than quads with four texture coordinates are copied unchanged, and so is every
    // face when n is below 2; n = 1 would only reproduce the quad.
    if (face.mCorners.size() != 4 || face.mTexCoords.size() != 4 || n < 2) {
      split.mFaces.push_back(face);
      continue;
    }
    // The bilinear weights put c[0] at (s, t) = (0, 0), c[1] at (1, 0), c[2] at (1, 1) and c[3] at
    // (0, 1), the corners' own order, so the sub-quads keep the face's winding. The generic lambda
    // serves both positions and texture coordinates.
    const auto at = [&](const auto& c, float s, float t) {
      return (1.0f - s) * (1.0f - t) * c[0] + s * (1.0f - t) * c[1] + s * t * c[2] +
             (1.0f - s) * t * c[3];
    };
    const std::vector<Eigen::Vector3f> corners = {
        solid.mPositions[static_cast<std::size_t>(face.mCorners[0])],
        solid.mPositions[static_cast<std::size_t>(face.mCorners[1])],
        solid.mPositions[static_cast<std::size_t>(face.mCorners[2])],
        solid.mPositions[static_cast<std::size_t>(face.mCorners[3])]};
    // Each face gets its own (n + 1)^2 grid, so two split faces meeting at an edge get separate
    // copies of that edge's positions.
    const int first = static_cast<int>(split.mPositions.size());
    std::vector<Eigen::Vector2f> tex;
    for (int j = 0; j <= n; ++j) {
      for (int i = 0; i <= n; ++i) {
        const float s = float(i) / float(n), t = float(j) / float(n);
        split.mPositions.push_back(at(corners, s, t));
        tex.push_back(at(face.mTexCoords, s, t));
      }
    }
    // Grid corner (i, j) lies at index j (n + 1) + i. For n = 2, the quad at (1, 1) uses corners
    // 4, 5, 8, 7.
    const auto index = [n](int i, int j) { return j * (n + 1) + i; };
    for (int j = 0; j < n; ++j) {
      for (int i = 0; i < n; ++i) {
        CADSolid::Face quad;
        constexpr int kSteps[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (const auto& step : kSteps) {
          const int corner = index(i + step[0], j + step[1]);
          quad.mCorners.push_back(first + corner);
          quad.mTexCoords.push_back(tex[static_cast<std::size_t>(corner)]);
        }
        split.mFaces.push_back(quad);
      }
    }
  }
  return split;
}

OKAVision::RGBImage MakeCADTexture(int size) {
  OKAVision::RGBImage texture;
  texture.allocate(size, size);
  // Squares are size / 8 pixels wide, at least one, so size 64 gives eight 8-pixel checks across.
  const int check = std::max(1, size / 8);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const bool light = ((x / check) + (y / check)) % 2 == 0;
      // quadrant runs 0 .. 3: bit 0 is set in the half with larger x and bit 1 in the half with
      // larger y. Quadrants 1, 2 and 3 add 60 to red, green and blue respectively.
      const int quadrant = (x * 2 / size) + 2 * (y * 2 / size);
      const int base = light ? 170 : 60;
      OKAVision::PixelRGB8& p = texture.at(x, y);
      // The largest value is 170 + 60 + 19 = 249, because (x * 20) / size stays below 20, so no
      // channel wraps.
      p[0] = static_cast<OKAVision::uint8>(base + (quadrant == 1 ? 60 : 0) + (x * 20) / size);
      p[1] = static_cast<OKAVision::uint8>(base + (quadrant == 2 ? 60 : 0) + (y * 20) / size);
      p[2] = static_cast<OKAVision::uint8>(base + (quadrant == 3 ? 60 : 0));
    }
  }
  return texture;
}

}  // namespace okaapi_test
