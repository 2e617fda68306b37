#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <cstdint>
#include <string>
#include <vector>

#include "OKAVision/Image/Image.h"

namespace okaapi_test {

// A closed polyhedron of the CAD test fixtures, in millimetres. Every face is a planar convex
// polygon whose corners run counter-clockwise seen from outside, with one texture coordinate
// per corner; the outward normal follows from the corner order.
struct CADSolid {
  struct Face {
    std::vector<int> mCorners;                  // indices into mPositions
    std::vector<Eigen::Vector2f> mTexCoords;    // one per corner, (u, v) with v up
  };

  std::string mName;
  std::vector<Eigen::Vector3f> mPositions;
  std::vector<Face> mFaces;

  // Outward unit normal of face `f` (Newell's method).
  Eigen::Vector3f faceNormal(std::size_t f) const;
  // Triangles after fan triangulation of every face.
  int triangleCount() const;
  // Distinct (position, normal, texture coordinate) corners: the vertex count an importer that
  // joins identical vertices gives.
  int distinctCornerCount() const;
  Eigen::Vector3f boundingBoxMin() const;
  Eigen::Vector3f boundingBoxMax() const;
};

// A box of width x height x depth millimetres (x, y, z) centred on the origin; each face carries
// the whole texture.
CADSolid MakeBoxSolid(float width = 80.0f, float height = 50.0f, float depth = 30.0f);

// An L-shaped block: the outline (0,0) (60,0) (60,20) (20,20) (20,50) (0,50) in x, y extruded
// over z = 0 .. 30 mm. The upright arm hides part of the foot from views beside the arm. Each end
// cap is four triangles; texture coordinates are the planar projection of each face.
CADSolid MakeLBlockSolid();

// A cylinder of `facets` flat sides (>= 3) around the y axis, `radius` and `height` millimetres,
// centred on the origin; the caps are fans of triangles around their centres.
CADSolid MakeCylinderSolid(float radius = 25.0f, float height = 60.0f, int facets = 16);

// A can: a surface of revolution about the y axis, `radius` and `height` millimetres, centred on
// the origin, its bottom rim rounded with a radius of 8 mm and its top rim with 4 mm (so it is not
// the same upside down), `facets` flat sides around (>= 8) and `sideRows` rows of quads along its
// straight side. Made of quads (planar trapezoids) and the caps' triangle fans: with the defaults
// 2,944 triangles. The side and the rims carry the texture as a label (u once around from the
// +x axis, v from bottom to top); each cap its planar projection.
CADSolid MakeCanSolid(float radius = 30.0f, float height = 90.0f, int facets = 64,
                      int sideRows = 10);

// A house without rotational symmetry: the pentagon (0,0) (80,0) (80,45) (55,70) (0,50) in x, y
// (walls of unequal height, the ridge off centre) extruded over z = 0 .. 50 mm; its origin is a
// corner of the floor, not its centre. Texture coordinates are the planar projection of each face.
CADSolid MakeHouseSolid();

// `solid` with every four-cornered face split into n x n quads (n >= 1) by bilinear steps over
// its corners and texture coordinates, each face's grid of corners its own; other faces as they
// are. A print on a CAD export's faces often comes split so.
CADSolid SplitQuadFaces(const CADSolid& solid, int n);

// Writes `solid` as an ASCII PLY file (positions times `unitsPerMillimetre`, one polygon per face,
// no normals, colours or texture coordinates). False, with the reason in `error` (may be null),
// when the file cannot be written.
bool WritePLYFile(const CADSolid& solid, const std::string& path, float unitsPerMillimetre,
                  std::string* error = nullptr);

// The fixtures' diffuse texture: a size x size RGB picture of coloured checks (8 x 8 squares)
// with a gradient, distinct in every quadrant so that flips and offsets show.
OKAVision::RGBImage MakeCADTexture(int size = 64);

}  // namespace okaapi_test
