#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <vector>

#include "OKAVision/Renderer/OpenGL/MeshRenderer.h"

namespace OKAVision {
namespace OpenGL {

// Which sample points of a mesh the mesh itself hides, for up to 16 poses per GPU pass: the mesh
// is drawn for every pose into its own tile of a 4 x 4 grid (one instanced depth pass), then the
// points are drawn as 2 x 2-pixel points against that depth with early fragment tests, and each
// surviving fragment marks its point in a shader storage buffer that is read back.
//
// A point is visible for a pose when it lies in front of the camera, inside the camera image, and
// at least one pixel of its point is nearer than the mesh drawn for that pose. Fragments are kept
// to their pose's own tile, and positions stay in clip space, so geometry behind the camera is
// clipped rather than mirrored.
//
// Queries of more than 16 poses run in batches of 16. Without a usable context, or when a program
// or the framebuffer cannot be made, mValid stays false and queries return empty results. GL
// objects are deleted at destruction (under a context lease, on any thread).
class MultiPoseMeshOcclusionTester : public MeshRenderer {
 public:
  using Points = std::vector<Eigen::Vector3f>;

  MultiPoseMeshOcclusionTester(const Linemod::TemplateCamera& camera, Points meshVertices,
                               std::vector<uint32> meshIndices, Points fixedSamplePoints);
  ~MultiPoseMeshOcclusionTester() override;

  // Visibility of the fixed sample points for each pose: one list of N flags per pose, in pose
  // order. Empty when there are no poses or the tester is not valid.
  std::vector<std::vector<bool>> calculateVisibleSamplePoints(const std::vector<SE3<float>>& poses);

  // Visibility of each pose's own points: list p as long as points[p]. Empty (refused) when the
  // number of point lists differs from the number of poses, or the tester is not valid.
  std::vector<std::vector<bool>> calculateVisibleSamplePoints(const std::vector<SE3<float>>& poses,
                                                              const std::vector<Points>& points);

  // Where a point falls at a pose as the passes draw it, leaving the mesh aside.
  enum class PointView : int8 {
    kOutside,  // clipped (behind the camera, beyond the depth range) or no pixel in the image
    kInside,   // within the depth range and every pixel of its 2 x 2-pixel point in the image
    kBorder,   // too near one of those limits to tell
  };
  // The view of each of `points` at `pose` (one entry per point), computed on the processor with
  // the passes' projection, clipping and tiles, with a margin for rounding. A point kOutside is
  // never found visible by a pass; a point kInside is found visible unless the mesh covers all
  // its pixels in front of it. Needs no context.
  std::vector<PointView> classifyPoints(const SE3<float>& pose, const Points& points) const;

  // Reads the grid's colour back (white mesh, coloured points; for inspection only): the last
  // pass drawn while mDrawColour was set, black before any.
  const RGBAImage& getImage() override;
  void setProjection(float nearPlane, float farPlane) override;
  void releaseGLResources() override;

  const int32 mMaxPoses = 16;
  const int32 mGridSize = 4;
  // Passes draw colour for getImage as well as depth; off, they draw depth alone (same
  // visibility, several times faster on a software renderer).
  bool mDrawColour = false;
  // Per-pose queries read back the depth under points whose pixels and depth leave no doubt and
  // decide them on the processor; only the rest are drawn (same visibility). Off, or while
  // mDrawColour is set, every point is drawn.
  bool mDecideFromDepth = true;
  // Passes leave out of the draw the triangles that face away from every pose of the pass by a
  // margin beyond the renderer's rounding, wholly inside the pose's tile and depth range: the
  // renderer culls them for every pose (same depth, same visibility, about half the triangles
  // to draw). Off, every pass draws the whole mesh.
  bool mSkipBackFaces = true;
  // Passes draw the mesh's flat regions from their outlines (MergeFlatRegions, made once): a
  // face split into many small triangles for its print draws as a few (same depth, same
  // visibility). Off, every pass draws the mesh's own triangles.
  bool mMergeFlatRegions = true;
  Points mMeshVertices;
  std::vector<uint32> mMeshIndices;
  Points mFixedSamplePoints;

 private:
  bool createFramebuffer();
  void uploadBuffers();
  void uploadProjection();
  // Framebuffer, state, clear and the instanced depth pass of up to 16 poses. Drawing depth
  // alone, only the part of each tile where `boxes[p]` (object space, holding the mesh and the
  // points drawn for pose p) may show is cleared: nothing drawn falls elsewhere.
  void drawDepthPass(const std::vector<Eigen::Matrix4f>& modelViews,
                     const std::vector<Eigen::AlignedBox3f>& boxes);
  // Clears the depth of each pose's tile where its box projects (the whole tile when the box
  // reaches behind the camera), with a margin for the points' size, in one draw. True when
  // every pose's box, with that margin, lies inside its tile.
  bool clearDepthUnderBoxes(const std::vector<Eigen::Matrix4f>& modelViews,
                            const std::vector<Eigen::AlignedBox3f>& boxes);
  std::vector<int32> readVisibility(uint32 storageBuffer, std::size_t count);
  void restorePassState();
  // After the depth pass: sets visible[p][i] for the points of pose p clearly nearer than the
  // mesh at a pixel their square surely covers, leaves false those clearly behind it at every
  // pixel they may cover (all inside the tile), and sends every other point to drawn[p] (its
  // index to drawnAt[p]).
  void decideFromDepth(const std::vector<Eigen::Matrix4f>& modelViews,
                       const std::vector<Points>& points, std::vector<std::vector<bool>>& visible,
                       std::vector<Points>& drawn, std::vector<std::vector<uint32>>& drawnAt);
  std::vector<std::vector<bool>> fixedSetBatch(const std::vector<SE3<float>>& poses);
  std::vector<std::vector<bool>> perPoseBatch(const std::vector<SE3<float>>& poses,
                                              const std::vector<Points>& points);

  // Fills mFrontIndices with the corners of the triangles of `indices` that some pose of
  // `toClips` may not cull (see mSkipBackFaces); `corners` lists the vertices `indices` uses.
  // False when that is every triangle.
  bool pickFrontTriangles(const std::vector<Eigen::Matrix4f>& toClips,
                          const std::vector<uint32>& indices, const std::vector<uint32>& corners);

  std::vector<float> mDepthRows;  // decideFromDepth's read-back
  std::vector<uint32> mMergedIndices;  // the mesh's triangles with flat regions merged
  // The vertices that mMeshIndices and mMergedIndices use, each once.
  std::vector<uint32> mMeshCorners;
  std::vector<uint32> mMergedCorners;
  uint32 mMergedVertexArray = 0;
  uint32 mMergedIndexBuffer = 0;
  // pickFrontTriangles' work: the picked corners, which triangles are picked, and the window
  // positions of the mesh's vertices at one pose (NaN where the pass may clip them).
  std::vector<uint32> mFrontIndices;
  std::vector<uint8> mFrontPicked;
  std::vector<Eigen::Vector2f> mWindowPositions;
  uint32 mFrontVertexArray = 0;
  uint32 mFrontIndexBuffer = 0;
  Eigen::AlignedBox3f mMeshBox;   // of the mesh's vertices
  Eigen::AlignedBox3f mFixedBox;   // of the mesh's vertices and the fixed sample points
  uint32 mColorTexture = 0;
  uint32 mDepthProgram = 0;
  uint32 mDepthInsideProgram = 0;  // depth pass without the tile test
  uint32 mClearProgram = 0;
  uint32 mFixedSetProgram = 0;
  uint32 mPerPoseProgram = 0;
  uint32 mMeshVertexArray = 0;
  uint32 mMeshVertexBuffer = 0;
  uint32 mMeshIndexBuffer = 0;
  uint32 mInstanceMatrixBuffer = 0;
  uint32 mClearVertexArray = 0;
  uint32 mClearRectBuffer = 0;
  uint32 mFixedSetVertexArray = 0;
  uint32 mFixedSetPointBuffer = 0;
  uint32 mFixedSetStorageBuffer = 0;
  uint32 mPerPoseVertexArray = 0;
  uint32 mPerPosePointBuffer = 0;
  uint32 mPerPoseStorageBuffer = 0;
};

}  // namespace OpenGL
}  // namespace OKAVision
