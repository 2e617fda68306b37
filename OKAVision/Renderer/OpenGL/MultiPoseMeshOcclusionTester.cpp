/*
 * Decides for many poses of one mesh which sample points the mesh leaves visible. Each batch's
 * poses are drawn as instances into the tiles of one grid framebuffer: first the mesh's depth,
 * then the points as 2 x 2-pixel sprites with depth test but no depth writes, each fragment that
 * passes setting its point's flag in a shader storage buffer that is then read back. fixedSetBatch
 * serves one point set shared by all poses; perPoseBatch serves a separate list per pose,
 * optionally settling clear cases on the CPU from the depth buffer first. classifyPoints predicts
 * with the same projection, without GL, where a point's sprite falls.
 */
#include "OKAVision/Renderer/OpenGL/MultiPoseMeshOcclusionTester.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "OKAVision/Common/Profiler.h"
#include "OKAVision/Renderer/FlatRegionMerging.h"
#include "OKAVision/Renderer/OpenGL/GLFunctions.h"
#include "OKAVision/Renderer/OpenGL/ShaderBuilding.h"
#include "OKAVision/Renderer/OpenGL/WindowManager.h"

namespace OKAVision {
namespace OpenGL {

namespace {

// Every vertex stage maps a pose's clip position into its tile of the 4 x 4 grid while staying
// in clip space (x and y scaled by 0.25 and shifted by the tile centre times w, depth scaled by
// 0.25), so the clipper still removes what lies behind the camera.
const char* const kTileMapping = R"(#version 320 es
precision highp float;
precision highp int;
const int numFields = 4;
const float offsets[4] = float[4](-0.75, -0.25, 0.25, 0.75);
vec4 toTile(vec4 clip, int id) {
  int x = id % numFields;
  int y = id / numFields;
  return vec4(0.25 * clip.x + offsets[x] * clip.w, 0.25 * clip.y + offsets[y] * clip.w,
              0.25 * clip.z, clip.w);
}
)";

// Fragments outside their pose's tile belong to no pose: they are dropped.
const char* const kTileTest = R"(#version 320 es
precision highp float;
precision highp int;
uniform ivec2 tileSize;
bool outsideTile(int id) {
  ivec2 pixel = ivec2(gl_FragCoord.xy);
  ivec2 first = ivec2(id % 4, id / 4) * tileSize;
  return any(lessThan(pixel, first)) || any(greaterThanEqual(pixel, first + tileSize));
}
)";

// The preambles carry the #version line, so each body is appended after one and must not declare
// its own.
std::string VertexShader(const std::string& body) { return std::string(kTileMapping) + body; }
std::string FragmentShader(const std::string& body) { return std::string(kTileTest) + body; }

// Instanced: gl_InstanceID picks both the per-instance model-view from attributes 1 to 4 and the
// tile it lands in.
const char* const kDepthVertex = R"(
layout(location = 0) in vec3 pos;
layout(location = 1) in mat4 modelView;
uniform mat4 proj;
flat out int tileId;
void main() {
  tileId = gl_InstanceID;
  gl_Position = toTile(proj * modelView * vec4(pos, 1.0), gl_InstanceID);
}
)";

// The tile test stops a pose's triangles that overhang its tile from writing depth into a
// neighbour's.
const char* const kDepthFragment = R"(
flat in int tileId;
out vec4 fragColor;
void main() {
  if (outsideTile(tileId)) discard;
  fragColor = vec4(1.0);
}
)";

// The mesh of a pose whose whole box falls inside its tile: no fragment to drop.
const char* const kDepthInsideFragment = R"(
out vec4 fragColor;
void main() { fragColor = vec4(1.0); }
)";

// Rectangles of the grid (pixels: left, bottom, right, top) drawn at the far plane, one instance
// each, to clear their depth in one draw.
const char* const kClearVertex = R"(#version 320 es
precision highp float;
layout(location = 0) in vec4 rect;
uniform ivec2 gridSize;
void main() {
  vec2 corner = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
  vec2 pixel = mix(rect.xy, rect.zw, corner);
  gl_Position = vec4(2.0 * pixel / vec2(gridSize) - 1.0, 1.0, 1.0);
}
)";

// Colour is never kept from this pass: the clear draw only runs while colour writes are masked.
const char* const kClearFragment = R"(#version 320 es
precision highp float;
out vec4 fragColor;
void main() { fragColor = vec4(0.0); }
)";

// vertexId = instance times the set's size plus the vertex, so with 500 points, pose 2's point 7
// flags entry 1007 of the storage buffer.
const char* const kFixedSetVertex = R"(
layout(location = 0) in vec3 pos;
layout(location = 1) in mat4 modelView;
uniform mat4 proj;
uniform int samplePointOffset;
flat out int vertexId;
flat out int tileId;
void main() {
  vertexId = gl_InstanceID * samplePointOffset + gl_VertexID;
  tileId = gl_InstanceID;
  gl_Position = toTile(proj * modelView * vec4(pos, 1.0), gl_InstanceID);
  gl_PointSize = 2.0;
}
)";

// One non-instanced draw of every pose's points; the pose is found from the first index of each,
// e.g. offsets {0, 40, 90} with 3 poses put vertex 45 in pose 1 and vertex 95 in pose 2.
const char* const kPerPoseVertex = R"(
layout(location = 0) in vec3 pos;
uniform int numPoses;
uniform int samplePointOffset[16];
uniform mat4 proj;
uniform mat4 modelView[16];
flat out int vertexId;
flat out int tileId;
void main() {
  vertexId = gl_VertexID;
  int id = numPoses - 1;
  for (int i = 0; i < numPoses - 1; ++i) {
    if (vertexId < samplePointOffset[i + 1]) {
      id = i;
      break;
    }
  }
  tileId = id;
  gl_Position = toTile(proj * modelView[id] * vec4(pos, 1.0), id);
  gl_PointSize = 2.0;
}
)";

// early_fragment_tests runs the depth test before the shader, so only fragments the mesh does not
// hide store their flag; a late test could not undo a store the shader already made. The colour
// argument only tints the grid image.
std::string PointFragment(const char* colour) {
  return std::string(R"(
layout(early_fragment_tests) in;
layout(std430, binding = 0) buffer VertexVisibilityBuffer { int visible[]; };
flat in int vertexId;
flat in int tileId;
out vec4 fragColor;
void main() {
  if (outsideTile(tileId)) discard;
  visible[vertexId] = 1;
  fragColor = )") + colour + ";\n}\n";
}

// Feeds one matrix per instance through attributes 1 to 4, one column each: 64-byte stride,
// 16-byte column offset, divisor 1. Eigen's column-major Matrix4f has this layout; GL_ARRAY_BUFFER
// is left bound to `buffer`.
void InstanceMatrixAttributes(uint32 buffer) {
  gl::BindBuffer(GL_ARRAY_BUFFER, buffer);
  for (GLuint column = 0; column < 4; ++column) {
    gl::EnableVertexAttribArray(1 + column);
    gl::VertexAttribPointer(1 + column, 4, GL_FLOAT, GL_FALSE, 64,
                            reinterpret_cast<const void*>(std::size_t{column} * 16));
    gl::VertexAttribDivisor(1 + column, 1);
  }
}

// Tightly packed three-float positions, 12 bytes apart, read at location 0.
void PointAttribute(uint32 buffer) {
  gl::BindBuffer(GL_ARRAY_BUFFER, buffer);
  gl::EnableVertexAttribArray(0);
  gl::VertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
}

// Pixels around a point's projection its 2 x 2-pixel point may cover, with rounding.
constexpr int32 kOcclusionClearMargin = 3;

// pickFrontTriangles: how far (pixels) the renderer's corner positions may lie from the
// processor's (snapping to 1/256 pixel, float rounding), which bounds the change of a triangle's
// window area by this times its perimeter; the pixels a triangle's corners keep from the tile's
// sides and the share of the depth range from its ends, so that the clipper never cuts it.
constexpr float kCornerDoubtPx = 1.0f / 64.0f;
constexpr float kLeastAreaDoubt = 1e-3f;
constexpr float kFrontTileMarginPx = 1.0f;
constexpr float kFrontDepthMargin = 1e-3f;

// classifyPoints: pixels, and normalised depth, by which the processor's projection may differ
// from the passes'.
constexpr float kPointViewMargin = 0.05f;
constexpr float kPointDepthMargin = 1e-4f;
// decideFromDepth: distance of a pixel centre from the edge of a point's square within which it
// may or may not be covered (the renderer snaps positions to 1/256 pixel), and window depth
// difference to the mesh below which the processor leaves the point to a pass.
constexpr float kSquareEdgeDoubt = 0.02f;
constexpr float kDepthDoubt = 2e-5f;

// Takes the box by value so callers can grow a copy of mMeshBox without changing it.
Eigen::AlignedBox3f ExtendedBox(Eigen::AlignedBox3f box, const std::vector<Eigen::Vector3f>& points) {
  for (const Eigen::Vector3f& point : points) box.extend(point);
  return box;
}

// The vertices `indices` names, each once, in increasing order.
std::vector<uint32> UsedVertices(const std::vector<uint32>& indices, std::size_t vertices) {
  // Indices past the vertex count are ignored, e.g. indices {2, 0, 2, 7} with 4 vertices give {0,
  // 2}.
  std::vector<char> used(vertices, 0);
  for (const uint32 index : indices) {
    if (index < vertices) used[index] = 1;
  }
  std::vector<uint32> corners;
  for (std::size_t v = 0; v < vertices; ++v) {
    if (used[v] != 0) corners.push_back(static_cast<uint32>(v));
  }
  return corners;
}

template <typename T>
GLsizeiptr Bytes(const std::vector<T>& values) {
  // Byte size of a vector's contents, as GL buffer uploads take it.
  return static_cast<GLsizeiptr>(values.size() * sizeof(T));
}

}  // namespace

MultiPoseMeshOcclusionTester::MultiPoseMeshOcclusionTester(const Linemod::TemplateCamera& camera,
                                                           Points meshVertices,
                                                           std::vector<uint32> meshIndices,
                                                           Points fixedSamplePoints)
    : MeshRenderer(camera),
      mMeshVertices(std::move(meshVertices)),
      mMeshIndices(std::move(meshIndices)),
      mFixedSamplePoints(std::move(fixedSamplePoints)) {
  // Merging and the corner lists are computed before the resolution and index checks, so they
  // exist even for an object that stays invalid.
  mMergedIndices = MergeFlatRegions(mMeshVertices, mMeshIndices);
  mMeshCorners = UsedVertices(mMeshIndices, mMeshVertices.size());
  mMergedCorners = UsedVertices(mMergedIndices, mMeshVertices.size());
  // A default AlignedBox3f is empty, so with no vertices the box stays empty and
  // clearDepthUnderBoxes falls back to whole tiles.
  mMeshBox = ExtendedBox(Eigen::AlignedBox3f(), mMeshVertices);
  // The fixed-set box also holds the fixed points, so the pixels their sprites touch get cleared
  // too.
  mFixedBox = ExtendedBox(mMeshBox, mFixedSamplePoints);
  const int32 width = mCamera.mResolution.x();
  const int32 height = mCamera.mResolution.y();
  if (width <= 0 || height <= 0) return;
  // Indices past the vertex list would read outside the vertex buffer: refuse the mesh.
  for (uint32 index : mMeshIndices) {
    if (index >= mMeshVertices.size()) return;
  }

  WindowManager::ContextLease lease;
  mThreadId = std::this_thread::get_id();
  if (!lease.valid()) return;  // no context: stay invalid, never call a null entry point
  // Set before the first GL object, so the destructor frees whatever part of the set-up was made.
  mResourcesHeld = true;
  const std::string pointTileTest = FragmentShader(PointFragment("vec4(1.0, 0.0, 0.0, 1.0)"));
  // Each failed link returns with mValid false; the programs and buffers made before it are
  // deleted at destruction.
  if (!linkShaderProgram(mDepthProgram, VertexShader(kDepthVertex), FragmentShader(kDepthFragment)))
    return;
  if (!linkShaderProgram(mDepthInsideProgram, VertexShader(kDepthVertex),
                         FragmentShader(kDepthInsideFragment)) ||
      !linkShaderProgram(mClearProgram, kClearVertex, kClearFragment)) {
    return;
  }
  if (!linkShaderProgram(mFixedSetProgram, VertexShader(kFixedSetVertex), pointTileTest)) return;
  if (!createFramebuffer()) return;
  uploadBuffers();
  if (!linkShaderProgram(mPerPoseProgram, VertexShader(kPerPoseVertex),
                         FragmentShader(PointFragment("vec4(1.0, 1.0, 0.0, 1.0)"))))
    return;
  // The per-pose vertex array has only the position attribute: its model-views come as a uniform
  // array, not per instance.
  gl::GenVertexArrays(1, &mPerPoseVertexArray);
  gl::BindVertexArray(mPerPoseVertexArray);
  gl::GenBuffers(1, &mPerPoseStorageBuffer);
  gl::GenBuffers(1, &mPerPosePointBuffer);
  PointAttribute(mPerPosePointBuffer);
  gl::BindVertexArray(0);
  gl::BindBuffer(GL_ARRAY_BUFFER, 0);
  // Every program is linked by now, so one upload sets each one's projection and tile size.
  uploadProjection();
  mValid = true;
}

MultiPoseMeshOcclusionTester::~MultiPoseMeshOcclusionTester() {
  if (mResourcesHeld) releaseGLResources();
}

bool MultiPoseMeshOcclusionTester::createFramebuffer() {
  // The grid holds mGridSize tiles per side, each of camera size; with 4 per side and 640 x 480
  // cameras it is 2560 x 1920 pixels.
  const int32 width = mGridSize * mCamera.mResolution.x();
  const int32 height = mGridSize * mCamera.mResolution.y();
  gl::GenTextures(1, &mColorTexture);
  gl::BindTexture(GL_TEXTURE_2D, mColorTexture);
  gl::TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  gl::TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  gl::TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  gl::BindTexture(GL_TEXTURE_2D, 0);
  gl::GenFramebuffers(1, &mFramebuffer);
  gl::BindFramebuffer(GL_FRAMEBUFFER, mFramebuffer);
  gl::FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, mColorTexture, 0);
  gl::GenRenderbuffers(1, &mDepthRenderbuffer);
  gl::BindRenderbuffer(GL_RENDERBUFFER, mDepthRenderbuffer);
  gl::RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT32F, width, height);
  gl::FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER,
                              mDepthRenderbuffer);
  const GLenum drawBuffer = GL_COLOR_ATTACHMENT0;
  gl::DrawBuffers(1, &drawBuffer);
  if (gl::CheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return false;
  // Black until a pass draws colour.
  gl::ClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  gl::Clear(GL_COLOR_BUFFER_BIT);
  return true;
}

void MultiPoseMeshOcclusionTester::uploadBuffers() {
  // One instance-matrix buffer is shared by the mesh, merged, front and fixed-set vertex arrays;
  // drawDepthPass refills it each batch.
  gl::GenBuffers(1, &mInstanceMatrixBuffer);

  gl::GenVertexArrays(1, &mClearVertexArray);
  gl::BindVertexArray(mClearVertexArray);
  gl::GenBuffers(1, &mClearRectBuffer);
  gl::BindBuffer(GL_ARRAY_BUFFER, mClearRectBuffer);
  gl::EnableVertexAttribArray(0);
  gl::VertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 16, nullptr);
  // Divisor 1 makes each instance one rectangle; the strip's four corners come from gl_VertexID in
  // kClearVertex.
  gl::VertexAttribDivisor(0, 1);
  gl::BindVertexArray(0);

  gl::GenVertexArrays(1, &mMeshVertexArray);
  gl::BindVertexArray(mMeshVertexArray);
  gl::GenBuffers(1, &mMeshVertexBuffer);
  gl::BindBuffer(GL_ARRAY_BUFFER, mMeshVertexBuffer);
  gl::BufferData(GL_ARRAY_BUFFER, Bytes(mMeshVertices), mMeshVertices.data(), GL_STATIC_DRAW);
  PointAttribute(mMeshVertexBuffer);
  gl::GenBuffers(1, &mMeshIndexBuffer);
  gl::BindBuffer(GL_ELEMENT_ARRAY_BUFFER, mMeshIndexBuffer);
  gl::BufferData(GL_ELEMENT_ARRAY_BUFFER, Bytes(mMeshIndices), mMeshIndices.data(), GL_STATIC_DRAW);
  // Recorded after the element buffer bind; it rebinds GL_ARRAY_BUFFER, which the vertex array
  // does not store, so the element binding stays.
  InstanceMatrixAttributes(mInstanceMatrixBuffer);
  gl::BindVertexArray(0);

  gl::GenVertexArrays(1, &mMergedVertexArray);
  gl::BindVertexArray(mMergedVertexArray);
  // Reuses the mesh's vertex buffer; only the index list differs.
  PointAttribute(mMeshVertexBuffer);
  gl::GenBuffers(1, &mMergedIndexBuffer);
  gl::BindBuffer(GL_ELEMENT_ARRAY_BUFFER, mMergedIndexBuffer);
  gl::BufferData(GL_ELEMENT_ARRAY_BUFFER, Bytes(mMergedIndices), mMergedIndices.data(),
                 GL_STATIC_DRAW);
  InstanceMatrixAttributes(mInstanceMatrixBuffer);
  gl::BindVertexArray(0);

  // The mesh's vertices with the triangles a pass picks (pickFrontTriangles).
  gl::GenVertexArrays(1, &mFrontVertexArray);
  gl::BindVertexArray(mFrontVertexArray);
  PointAttribute(mMeshVertexBuffer);
  gl::GenBuffers(1, &mFrontIndexBuffer);
  gl::BindBuffer(GL_ELEMENT_ARRAY_BUFFER, mFrontIndexBuffer);
  // The front index buffer gets its data only in drawDepthPass, from pickFrontTriangles.
  InstanceMatrixAttributes(mInstanceMatrixBuffer);
  gl::BindVertexArray(0);

  gl::GenVertexArrays(1, &mFixedSetVertexArray);
  gl::BindVertexArray(mFixedSetVertexArray);
  gl::GenBuffers(1, &mFixedSetPointBuffer);
  gl::BindBuffer(GL_ARRAY_BUFFER, mFixedSetPointBuffer);
  gl::BufferData(GL_ARRAY_BUFFER, Bytes(mFixedSamplePoints), mFixedSamplePoints.data(),
                 GL_STATIC_DRAW);
  PointAttribute(mFixedSetPointBuffer);
  gl::GenBuffers(1, &mFixedSetStorageBuffer);
  // Sized for a full batch here; fixedSetBatch uploads zeros sized for its own batch before each
  // draw.
  const std::vector<int32> zeros(mFixedSamplePoints.size() * static_cast<std::size_t>(mMaxPoses), 0);
  gl::BindBuffer(GL_SHADER_STORAGE_BUFFER, mFixedSetStorageBuffer);
  gl::BufferData(GL_SHADER_STORAGE_BUFFER, Bytes(zeros), zeros.data(), GL_DYNAMIC_COPY);
  gl::BindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
  InstanceMatrixAttributes(mInstanceMatrixBuffer);
  gl::BindVertexArray(0);
  gl::BindBuffer(GL_ARRAY_BUFFER, 0);

  gl::UseProgram(mFixedSetProgram);
  // The instance stride of the flags: each pose's entries start at its index times the set's size.
  gl::Uniform1i(gl::GetUniformLocation(mFixedSetProgram, "samplePointOffset"),
                static_cast<GLint>(mFixedSamplePoints.size()));
  gl::UseProgram(0);
}

void MultiPoseMeshOcclusionTester::uploadProjection() {
  const Eigen::Matrix4f p = projection();
  // Programs not yet linked (name 0) are skipped, so this also works part way through set-up. A
  // program without tileSize gets location -1, which GL ignores.
  for (uint32 program : {mDepthProgram, mDepthInsideProgram, mFixedSetProgram, mPerPoseProgram}) {
    if (program == 0) continue;
    gl::UseProgram(program);
    gl::UniformMatrix4fv(gl::GetUniformLocation(program, "proj"), 1, GL_FALSE, p.data());
    gl::Uniform2i(gl::GetUniformLocation(program, "tileSize"), mCamera.mResolution.x(),
                  mCamera.mResolution.y());
  }
  if (mClearProgram != 0) {
    gl::UseProgram(mClearProgram);
    gl::Uniform2i(gl::GetUniformLocation(mClearProgram, "gridSize"),
                  mGridSize * mCamera.mResolution.x(), mGridSize * mCamera.mResolution.y());
  }
  gl::UseProgram(0);
}

void MultiPoseMeshOcclusionTester::setProjection(float nearPlane, float farPlane) {
  mNearPlane = nearPlane;
  mFarPlane = farPlane;
  if (!mValid) return;
  WindowManager::ContextLease lease;
  if (lease.valid()) uploadProjection();
}

// For each pose, writes far depth over the pixels of its tile that its box's projection may touch,
// with a margin, and reports whether every box fell wholly inside its tile. A pose without a box,
// or with a box corner at or behind the camera, gets its whole tile.
bool MultiPoseMeshOcclusionTester::clearDepthUnderBoxes(
    const std::vector<Eigen::Matrix4f>& modelViews, const std::vector<Eigen::AlignedBox3f>& boxes) {
  const int32 tileWidth = mCamera.mResolution.x();
  const int32 tileHeight = mCamera.mResolution.y();
  const Eigen::Matrix4f proj = projection();
  bool allInside = true;
  std::vector<Eigen::Vector4f> rects;  // grid pixels: left, bottom, right, top
  rects.reserve(modelViews.size());
  for (std::size_t p = 0; p < modelViews.size(); ++p) {
    // Tiles fill rows of the grid: with 4 per side, pose 5 sits at column 1, row 1.
    const int32 tileX = static_cast<int32>(p) % mGridSize * tileWidth;
    const int32 tileY = static_cast<int32>(p) / mGridSize * tileHeight;
    int32 left = 0, bottom = 0, right = tileWidth, top = tileHeight;  // whole tile
    bool inside = false;
    const bool boxed = p < boxes.size() && !boxes[p].isEmpty();
    if (boxed) {
      const Eigen::Matrix4f toClip = proj * modelViews[p];
      float minX = std::numeric_limits<float>::max(), minY = minX;
      float maxX = std::numeric_limits<float>::lowest(), maxY = maxX;
      bool inFront = true;
      for (int corner = 0; corner < 8 && inFront; ++corner) {
        const Eigen::Vector3f c = boxes[p].corner(static_cast<Eigen::AlignedBox3f::CornerType>(corner));
        const Eigen::Vector4f clip = toClip * Eigen::Vector4f(c.x(), c.y(), c.z(), 1.0f);
        // The loop stops at the first corner not in front of the camera; that corner's position is
        // never used, since inFront is false.
        inFront = clip.w() > 1e-6f && clip.allFinite();
        // Window position within the tile (as the tile mapping places it).
        const float x = (0.5f * clip.x() / clip.w() + 0.5f) * float(tileWidth);
        const float y = (0.5f * clip.y() / clip.w() + 0.5f) * float(tileHeight);
        minX = std::min(minX, x), maxX = std::max(maxX, x);
        minY = std::min(minY, y), maxY = std::max(maxY, y);
      }
      if (inFront && minX <= maxX && minY <= maxY) {
        // The margin is added after rounding outwards, e.g. minX 10.3 becomes 7 and maxX 50.2
        // becomes 54.
        const float lowX = std::floor(minX) - kOcclusionClearMargin;
        const float highX = std::ceil(maxX) + kOcclusionClearMargin;
        const float lowY = std::floor(minY) - kOcclusionClearMargin;
        const float highY = std::ceil(maxY) + kOcclusionClearMargin;
        // Inside only when the margin-widened rectangle fits the tile without clamping; this lets
        // drawDepthPass skip the tile test.
        inside = lowX >= 0.0f && lowY >= 0.0f && highX <= float(tileWidth) &&
                 highY <= float(tileHeight);
        const auto clampTo = [](float v, int32 size) {
          return static_cast<int32>(std::clamp(v, 0.0f, float(size)));
        };
        left = clampTo(lowX, tileWidth);
        right = clampTo(highX, tileWidth);
        bottom = clampTo(lowY, tileHeight);
        top = clampTo(highY, tileHeight);
      }
    }
    allInside = allInside && inside;
    // A clamped rectangle can collapse when the box lies wholly off one side of the tile.
    if (right <= left || top <= bottom) continue;  // nothing of the pose shows in its tile
    rects.emplace_back(float(tileX + left), float(tileY + bottom), float(tileX + right),
                       float(tileY + top));
  }
  if (!rects.empty()) {
    // Far-plane depth (as a clear leaves it) over every rectangle in one draw.
    gl::UseProgram(mClearProgram);
    gl::BindVertexArray(mClearVertexArray);
    gl::BindBuffer(GL_ARRAY_BUFFER, mClearRectBuffer);
    // Rectangles are uploaded afresh each pass, one vec4 of grid pixels each.
    gl::BufferData(GL_ARRAY_BUFFER, Bytes(rects), rects.data(), GL_DYNAMIC_DRAW);
    gl::Disable(GL_CULL_FACE);
    // GL_ALWAYS writes depth 1 whatever is there; culling is off because the strip's triangles
    // wind counter-clockwise, which the pass's clockwise front faces would drop.
    gl::DepthFunc(GL_ALWAYS);
    gl::DrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, static_cast<GLsizei>(rects.size()));
    // Puts back the depth test and culling that applyMeshPassState set for the mesh draw.
    gl::DepthFunc(GL_LESS);
    gl::Enable(GL_CULL_FACE);
    gl::BindVertexArray(0);
  }
  return allInside;
}

// Marks each triangle that is not surely back-facing in at least one pose and gathers those into
// mFrontIndices; returns false as soon as every triangle is marked, so the caller draws the full
// index list instead.
bool MultiPoseMeshOcclusionTester::pickFrontTriangles(
    const std::vector<Eigen::Matrix4f>& toClips, const std::vector<uint32>& indices,
    const std::vector<uint32>& corners) {
  const std::size_t triangles = indices.size() / 3;
  mFrontPicked.assign(triangles, 0);
  // One window position per mesh vertex, reused for each pose; only the vertices in `corners` are
  // written.
  mWindowPositions.resize(mMeshVertices.size());
  const float tileWidth = static_cast<float>(mCamera.mResolution.x());
  const float tileHeight = static_cast<float>(mCamera.mResolution.y());
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::size_t picked = 0;
  for (const Eigen::Matrix4f& toClip : toClips) {
    for (const uint32 v : corners) {
      const Eigen::Vector3f& p = mMeshVertices[v];
      const Eigen::Vector4f clip = toClip * Eigen::Vector4f(p.x(), p.y(), p.z(), 1.0f);
      Eigen::Vector2f& at = mWindowPositions[v];
      // NaN marks a vertex whose position is not trusted (behind the camera, near either end of
      // the depth range, or within the margin of the tile's sides); a triangle with such a corner
      // is always kept.
      at = Eigen::Vector2f(nan, nan);
      if (!clip.allFinite() || !(clip.w() > 0.0f)) continue;
      // The tile mapping scales depth by 0.25 before the clipper.
      if (!(std::abs(0.25f * clip.z() / clip.w()) < 1.0f - kFrontDepthMargin)) continue;
      const float x = (0.5f * clip.x() / clip.w() + 0.5f) * tileWidth;
      const float y = (0.5f * clip.y() / clip.w() + 0.5f) * tileHeight;
      if (x >= kFrontTileMarginPx && y >= kFrontTileMarginPx &&
          x <= tileWidth - kFrontTileMarginPx && y <= tileHeight - kFrontTileMarginPx) {
        at = Eigen::Vector2f(x, y);
      }
    }
    for (std::size_t t = 0; t < triangles; ++t) {
      // A triangle kept for an earlier pose needs no further test.
      if (mFrontPicked[t] != 0) continue;
      const Eigen::Vector2f& a = mWindowPositions[indices[3 * t]];
      const Eigen::Vector2f& b = mWindowPositions[indices[3 * t + 1]];
      const Eigen::Vector2f& c = mWindowPositions[indices[3 * t + 2]];
      bool culled = a.allFinite() && b.allFinite() && c.allFinite();
      if (culled) {
        const Eigen::Vector2f ab = b - a, ac = c - a, bc = c - b;
        // Counter-clockwise in window coordinates (y up): a back face for the passes' clockwise
        // front faces.
        const float area2 = ab.x() * ac.y() - ab.y() * ac.x();
        // The perimeter bounded from above by the sides' summed coordinate spans.
        const float perimeter = ab.cwiseAbs().sum() + ac.cwiseAbs().sum() + bc.cwiseAbs().sum();
        // Example: corners (0, 0), (10, 0), (0, 10) give spans 10, 10 and 20, perimeter 40 and a
        // doubt near 1.251; twice the area, 100, exceeds it, so the triangle is dropped for this
        // pose.
        const float doubt = 2.0f * kCornerDoubtPx * perimeter + kLeastAreaDoubt;
        culled = area2 > doubt;
      }
      if (!culled) {
        mFrontPicked[t] = 1;
        ++picked;
      }
    }
    if (picked == triangles) return false;
  }
  // Kept triangles keep their order and corner order, so their winding is unchanged.
  mFrontIndices.clear();
  for (std::size_t t = 0; t < triangles; ++t) {
    if (mFrontPicked[t] == 0) continue;
    const auto first = indices.begin() + static_cast<std::ptrdiff_t>(3 * t);
    mFrontIndices.insert(mFrontIndices.end(), first, first + 3);
  }
  return true;
}

void MultiPoseMeshOcclusionTester::drawDepthPass(const std::vector<Eigen::Matrix4f>& modelViews,
                                                 const std::vector<Eigen::AlignedBox3f>& boxes) {
  // The viewport covers the whole grid; the tile mapping places each pose inside it.
  applyMeshPassState(mFramebuffer, mGridSize * mCamera.mResolution.x(),
                     mGridSize * mCamera.mResolution.y());
  bool inside = false;
  // With colour on, the whole grid is cleared so the colour image shows only this batch.
  if (mDrawColour) {
    gl::ClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    gl::Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  } else {
    // Depth alone decides visibility; the software renderer spends most of a pass on colour,
    // and much of the rest on clearing tiles the object covers a small part of.
    gl::ColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    // Without colour, only pixels under the poses' boxes are cleared; depth elsewhere keeps
    // earlier values, which the boxes are meant to cover.
    inside = clearDepthUnderBoxes(modelViews, boxes);
  }
  // Where every pose's box falls inside its tile, no fragment needs the tile test.
  gl::UseProgram(inside ? mDepthInsideProgram : mDepthProgram);
  gl::BindBuffer(GL_ARRAY_BUFFER, mInstanceMatrixBuffer);
  // One model-view per instance, taken in pose order by the instance-matrix attributes.
  gl::BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(modelViews.size() * sizeof(Eigen::Matrix4f)),
                 modelViews.data(), GL_DYNAMIC_DRAW);
  std::vector<Eigen::Matrix4f> toClips;
  if (mSkipBackFaces) {
    const Eigen::Matrix4f proj = projection();
    toClips.reserve(modelViews.size());
    for (const Eigen::Matrix4f& modelView : modelViews) toClips.push_back(proj * modelView);
  }
  // Merged indices are used only when merging actually removed triangles.
  const bool merged = mMergeFlatRegions && mMergedIndices.size() < mMeshIndices.size();
  const std::vector<uint32>& indices = merged ? mMergedIndices : mMeshIndices;
  // The corner list must match the index list chosen, so that every vertex the indices name has a
  // fresh window position.
  if (mSkipBackFaces &&
      pickFrontTriangles(toClips, indices, merged ? mMergedCorners : mMeshCorners)) {
    gl::BindVertexArray(mFrontVertexArray);
    // The element buffer binding is vertex array state, so it is bound after the front vertex
    // array.
    gl::BindBuffer(GL_ELEMENT_ARRAY_BUFFER, mFrontIndexBuffer);
    gl::BufferData(GL_ELEMENT_ARRAY_BUFFER, Bytes(mFrontIndices), mFrontIndices.data(),
                   GL_DYNAMIC_DRAW);
    gl::DrawElementsInstanced(GL_TRIANGLES, static_cast<GLsizei>(mFrontIndices.size()),
                              GL_UNSIGNED_INT, nullptr, static_cast<GLsizei>(modelViews.size()));
  } else {
    gl::BindVertexArray(merged ? mMergedVertexArray : mMeshVertexArray);
    gl::DrawElementsInstanced(GL_TRIANGLES, static_cast<GLsizei>(indices.size()),
                              GL_UNSIGNED_INT, nullptr, static_cast<GLsizei>(modelViews.size()));
  }
  gl::BindVertexArray(0);
}

std::vector<int32> MultiPoseMeshOcclusionTester::readVisibility(uint32 storageBuffer,
                                                                std::size_t count) {
  // Shader writes to the storage buffer must be visible to the read-back.
  gl::MemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT | GL_SHADER_STORAGE_BARRIER_BIT);
  // Entries stay 0 when nothing is read; the flags are 1 for a point some fragment reached.
  std::vector<int32> values(count, 0);
  gl::BindBuffer(GL_SHADER_STORAGE_BUFFER, storageBuffer);
  if (count > 0) gl::GetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, Bytes(values), values.data());
  gl::BindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
  // Also undoes the masks and program the depth and point passes left set.
  restorePassState();
  return values;
}

void MultiPoseMeshOcclusionTester::restorePassState() {
  gl::DepthMask(GL_TRUE);
  gl::ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  gl::UseProgram(0);
}

// For each pose, points whose square and margin lie inside the tile and depth range are settled
// against the depth buffer: visible when a pixel the square surely covers shows the mesh clearly
// farther, hidden when every pixel it may cover shows the mesh clearly nearer. The rest, with the
// points it cannot place, go to drawn and drawnAt with their own indices for the point pass.
void MultiPoseMeshOcclusionTester::decideFromDepth(const std::vector<Eigen::Matrix4f>& modelViews,
                                                   const std::vector<Points>& points,
                                                   std::vector<std::vector<bool>>& visible,
                                                   std::vector<Points>& drawn,
                                                   std::vector<std::vector<uint32>>& drawnAt) {
  const int32 tileWidth = mCamera.mResolution.x();
  const int32 tileHeight = mCamera.mResolution.y();
  const Eigen::Matrix4f proj = projection();
  // A point's pixels in its tile: those its square surely covers (columns x0 .. x1, rows
  // y0 .. y1) within those it may cover (mx0 .. mx1, my0 .. my1); z its window depth.
  struct Square {
    // Columns and rows the square surely covers.
    int32 x0, x1, y0, y1;
    // Columns and rows the square may cover; always include the sure ones.
    int32 mx0, mx1, my0, my1;
    // Window depth in [0, 1], as the depth buffer stores it.
    float z;
    // The point's index in its pose's list.
    uint32 index;
  };
  std::vector<Square> squares;
  // Float rows are multiples of 4 bytes, so alignment 4 adds no padding.
  gl::PixelStorei(GL_PACK_ALIGNMENT, 4);
  for (std::size_t p = 0; p < points.size(); ++p) {
    const Eigen::Matrix4f toClip = proj * modelViews[p];
    squares.clear();
    // Starts inverted so the first square sets the rectangle read back.
    int32 left = tileWidth, bottom = tileHeight, right = -1, top = -1;
    for (std::size_t i = 0; i < points[p].size(); ++i) {
      const Eigen::Vector3f& point = points[p][i];
      const Eigen::Vector4f clip = toClip * Eigen::Vector4f(point.x(), point.y(), point.z(), 1.0f);
      bool clear = false;
      if (clip.allFinite() && clip.w() > 0.0f) {
        // The tile mapping scales depth by 0.25 before the clipper.
        const float depth = 0.25f * clip.z() / clip.w();
        // Pixel centres sit at whole values of these; the square reaches 1 either side.
        const float cx = (0.5f * clip.x() / clip.w() + 0.5f) * float(tileWidth) - 0.5f;
        const float cy = (0.5f * clip.y() / clip.w() + 0.5f) * float(tileHeight) - 0.5f;
        const float mx0 = std::ceil(cx - 1.0f - kSquareEdgeDoubt);
        const float mx1 = std::floor(cx + 1.0f + kSquareEdgeDoubt);
        const float my0 = std::ceil(cy - 1.0f - kSquareEdgeDoubt);
        const float my1 = std::floor(cy + 1.0f + kSquareEdgeDoubt);
        // A point is settled here only when its depth is inside the range with the margin and
        // every pixel it may cover is inside the tile.
        clear = std::abs(depth) < 1.0f - kPointDepthMargin && mx0 >= 0.0f && my0 >= 0.0f &&
                mx1 <= float(tileWidth - 1) && my1 <= float(tileHeight - 1);
        if (clear) {
          const auto whole = [](float v) { return static_cast<int32>(v); };
          const Square square{whole(std::ceil(cx - 1.0f + kSquareEdgeDoubt)),
                              whole(std::floor(cx + 1.0f - kSquareEdgeDoubt)),
                              whole(std::ceil(cy - 1.0f + kSquareEdgeDoubt)),
                              whole(std::floor(cy + 1.0f - kSquareEdgeDoubt)),
                              whole(mx0), whole(mx1), whole(my0), whole(my1),
                              0.5f * depth + 0.5f, static_cast<uint32>(i)};
          squares.push_back(square);
          left = std::min(left, square.mx0);
          bottom = std::min(bottom, square.my0);
          right = std::max(right, square.mx1);
          top = std::max(top, square.my1);
        }
      }
      if (!clear) {
        drawn[p].push_back(point);
        drawnAt[p].push_back(static_cast<uint32>(i));
      }
    }
    // Poses with no settled point need no read-back.
    if (squares.empty()) continue;
    const int32 width = right - left + 1;
    const int32 height = top - bottom + 1;
    mDepthRows.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    const int32 tileX = static_cast<int32>(p) % mGridSize * tileWidth;
    const int32 tileY = static_cast<int32>(p) / mGridSize * tileHeight;
    // One read per pose over the union of its squares, offset to its tile in the grid.
    gl::ReadPixels(tileX + left, tileY + bottom, width, height, GL_DEPTH_COMPONENT, GL_FLOAT,
                   mDepthRows.data());
    const auto meshDepth = [&](int32 x, int32 y) {
      return mDepthRows[static_cast<std::size_t>(y - bottom) * static_cast<std::size_t>(width) +
                        static_cast<std::size_t>(x - left)];
    };
    for (const Square& square : squares) {
      // Visible when a surely covered pixel is clearly nearer than the mesh, hidden when every
      // pixel it may cover is clearly behind.
      bool nearer = false, behind = true;
      for (int32 y = square.my0; y <= square.my1; ++y) {
        for (int32 x = square.mx0; x <= square.mx1; ++x) {
          const float d = meshDepth(x, y);
          const bool sure = x >= square.x0 && x <= square.x1 && y >= square.y0 && y <= square.y1;
          // Nearer means the mesh depth lies beyond the point by more than kDepthDoubt at a surely
          // covered pixel.
          nearer = nearer || (sure && d - square.z > kDepthDoubt);
          // Behind only while every pixel the point may cover shows the mesh nearer by more than
          // the same doubt.
          behind = behind && square.z - d > kDepthDoubt;
        }
      }
      if (nearer) {
        visible[p][square.index] = true;
      } else if (!behind) {
        drawn[p].push_back(points[p][square.index]);
        drawnAt[p].push_back(square.index);
      }
    }
  }
}

std::vector<std::vector<bool>> MultiPoseMeshOcclusionTester::fixedSetBatch(
    const std::vector<SE3<float>>& poses) {
  std::vector<Eigen::Matrix4f> modelViews;
  for (const auto& pose : poses) modelViews.push_back(modelViewMatrix(pose));
  // Every pose uses the fixed box, which holds the mesh and the fixed points.
  drawDepthPass(modelViews, std::vector<Eigen::AlignedBox3f>(poses.size(), mFixedBox));

  const std::size_t n = mFixedSamplePoints.size();
  // Pose-major flags, as kFixedSetVertex computes them: pose p's point i lives at p times n plus
  // i.
  const std::vector<int32> zeros(poses.size() * n, 0);
  gl::UseProgram(mFixedSetProgram);
  gl::BindVertexArray(mFixedSetVertexArray);
  // Depth writes off, so the sprites do not hide each other and only the mesh decides.
  gl::DepthMask(GL_FALSE);
  gl::BindBuffer(GL_SHADER_STORAGE_BUFFER, mFixedSetStorageBuffer);
  gl::BufferData(GL_SHADER_STORAGE_BUFFER, Bytes(zeros), zeros.data(), GL_DYNAMIC_COPY);
  // Binding point 0 matches the storage block in PointFragment.
  gl::BindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, mFixedSetStorageBuffer);
  // Lets gl_PointSize 2 from the vertex stage take effect.
  gl::Enable(GL_PROGRAM_POINT_SIZE);
  gl::DrawArraysInstanced(GL_POINTS, 0, static_cast<GLsizei>(n), static_cast<GLsizei>(poses.size()));
  gl::BindVertexArray(0);
  const std::vector<int32> visible = readVisibility(mFixedSetStorageBuffer, zeros.size());

  std::vector<std::vector<bool>> result(poses.size(), std::vector<bool>(n, false));
  for (std::size_t p = 0; p < poses.size(); ++p) {
    for (std::size_t i = 0; i < n; ++i) result[p][i] = visible[p * n + i] != 0;
  }
  return result;
}

std::vector<std::vector<bool>> MultiPoseMeshOcclusionTester::perPoseBatch(
    const std::vector<SE3<float>>& poses, const std::vector<Points>& points) {
  std::vector<Eigen::Matrix4f> modelViews;
  std::vector<Eigen::AlignedBox3f> boxes;
  for (std::size_t p = 0; p < poses.size(); ++p) {
    modelViews.push_back(modelViewMatrix(poses[p]));
    // The box holds this pose's points as well as the mesh, so their pixels are cleared before the
    // draw.
    boxes.push_back(p < points.size() ? ExtendedBox(mMeshBox, points[p]) : mMeshBox);
  }
  drawDepthPass(modelViews, boxes);

  std::vector<std::vector<bool>> result(poses.size());
  std::vector<Points> drawn(points.size());
  std::vector<std::vector<uint32>> drawnAt(points.size());
  for (std::size_t p = 0; p < points.size(); ++p) result[p].assign(points[p].size(), false);
  if (mDecideFromDepth && !mDrawColour) {
    // Used only with colour off; otherwise every point goes to the point pass with its own index.
    decideFromDepth(modelViews, points, result, drawn, drawnAt);
  } else {
    for (std::size_t p = 0; p < points.size(); ++p) {
      drawn[p] = points[p];
      drawnAt[p].resize(points[p].size());
      for (std::size_t i = 0; i < points[p].size(); ++i) drawnAt[p][i] = static_cast<uint32>(i);
    }
  }

  // Sized to the shader's full array; entries past the batch stay 0, and the shader reads only the
  // first numPoses.
  std::vector<GLint> offsets(static_cast<std::size_t>(mMaxPoses), 0);
  Points all;
  for (std::size_t p = 0; p < drawn.size(); ++p) {
    offsets[p] = static_cast<GLint>(all.size());
    all.insert(all.end(), drawn[p].begin(), drawn[p].end());
  }
  // Nothing left to draw: the state the depth pass left is still undone before returning.
  if (all.empty()) {
    restorePassState();
    return result;
  }
  const std::vector<int32> zeros(all.size(), 0);
  gl::UseProgram(mPerPoseProgram);
  gl::BindVertexArray(mPerPoseVertexArray);
  gl::DepthMask(GL_FALSE);
  gl::BindBuffer(GL_ARRAY_BUFFER, mPerPosePointBuffer);
  // All poses' points are drawn in one draw, pose after pose, each starting at its offset.
  gl::BufferData(GL_ARRAY_BUFFER, Bytes(all), all.data(), GL_STATIC_DRAW);
  gl::BindBuffer(GL_ARRAY_BUFFER, 0);
  gl::BindBuffer(GL_SHADER_STORAGE_BUFFER, mPerPoseStorageBuffer);
  gl::BufferData(GL_SHADER_STORAGE_BUFFER, Bytes(zeros), zeros.data(), GL_DYNAMIC_COPY);
  gl::BindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, mPerPoseStorageBuffer);
  gl::Uniform1i(gl::GetUniformLocation(mPerPoseProgram, "numPoses"),
                static_cast<GLint>(poses.size()));
  gl::UniformMatrix4fv(gl::GetUniformLocation(mPerPoseProgram, "modelView"),
                       static_cast<GLsizei>(modelViews.size()), GL_FALSE, modelViews[0].data());
  gl::Uniform1iv(gl::GetUniformLocation(mPerPoseProgram, "samplePointOffset"), mMaxPoses,
                 offsets.data());
  gl::Enable(GL_PROGRAM_POINT_SIZE);
  gl::DrawArrays(GL_POINTS, 0, static_cast<GLsizei>(all.size()));
  gl::BindVertexArray(0);
  const std::vector<int32> visible = readVisibility(mPerPoseStorageBuffer, all.size());

  for (std::size_t p = 0; p < drawn.size(); ++p) {
    for (std::size_t q = 0; q < drawnAt[p].size(); ++q) {
      // Flags return to each point's own index; settled points keep what decideFromDepth gave
      // them.
      result[p][drawnAt[p][q]] = visible[static_cast<std::size_t>(offsets[p]) + q] != 0;
    }
  }
  return result;
}

std::vector<std::vector<bool>> MultiPoseMeshOcclusionTester::calculateVisibleSamplePoints(
    const std::vector<SE3<float>>& poses) {
  OKA_PROFILE_BLOCK("OKAVision::OpenGL::MultiPoseMeshOcclusionTester::calculateVisibleSamplePoints");
  std::vector<std::vector<bool>> result;
  // One list per pose in order; empty when invalid, with no poses, or without a lease.
  if (!mValid || poses.empty()) return result;
  WindowManager::ContextLease lease;
  if (!lease.valid()) return result;
  const std::size_t batch = static_cast<std::size_t>(mMaxPoses);
  // Poses go in batches of mMaxPoses; with a batch of 16, 35 poses run as 16, 16 and 3.
  for (std::size_t first = 0; first < poses.size(); first += batch) {
    const std::size_t last = std::min(poses.size(), first + batch);
    const std::vector<SE3<float>> part(poses.begin() + static_cast<std::ptrdiff_t>(first),
                                       poses.begin() + static_cast<std::ptrdiff_t>(last));
    auto lists = fixedSetBatch(part);
    for (auto& list : lists) result.push_back(std::move(list));
  }
  return result;
}

std::vector<std::vector<bool>> MultiPoseMeshOcclusionTester::calculateVisibleSamplePoints(
    const std::vector<SE3<float>>& poses, const std::vector<Points>& points) {
  OKA_PROFILE_BLOCK("OKAVision::OpenGL::MultiPoseMeshOcclusionTester::calculateVisibleSamplePoints");
  std::vector<std::vector<bool>> result;
  // Lists that do not pair one-to-one with the poses give an empty result.
  if (!mValid || poses.empty() || points.size() != poses.size()) return result;
  WindowManager::ContextLease lease;
  if (!lease.valid()) return result;
  const std::size_t batch = static_cast<std::size_t>(mMaxPoses);
  for (std::size_t first = 0; first < poses.size(); first += batch) {
    const auto begin = static_cast<std::ptrdiff_t>(first);
    const auto end = static_cast<std::ptrdiff_t>(std::min(poses.size(), first + batch));
    const std::vector<SE3<float>> partPoses(poses.begin() + begin, poses.begin() + end);
    const std::vector<Points> partPoints(points.begin() + begin, points.begin() + end);
    auto lists = perPoseBatch(partPoses, partPoints);
    for (auto& list : lists) result.push_back(std::move(list));
  }
  return result;
}

// Predicts without GL, for one pose, whether each point's 2 x 2 sprite falls wholly inside the
// tile, wholly outside it or beyond the depth range, or cannot be told (kBorder, also kept for
// non-finite clip positions, w of 0 and positions within the margins).
std::vector<MultiPoseMeshOcclusionTester::PointView> MultiPoseMeshOcclusionTester::classifyPoints(
    const SE3<float>& pose, const Points& points) const {
  std::vector<PointView> views(points.size(), PointView::kBorder);
  const Eigen::Matrix4f toClip = projection() * modelViewMatrix(pose);
  const float tileWidth = static_cast<float>(mCamera.mResolution.x());
  const float tileHeight = static_cast<float>(mCamera.mResolution.y());
  // Pixels whose centres the point's square (side 2 around its window position) may reach, with
  // the margin: all inside [0, size) or none.
  const auto span = [](float position, float size) {
    // Example: position 100.0 in a 640-pixel tile gives pixels 99 to 100, inside; position 0.3
    // gives -1 to 0, neither inside nor outside, so a border.
    const float first = std::ceil(position - 1.0f - kPointViewMargin - 0.5f);
    const float last = std::floor(position + 1.0f + kPointViewMargin - 0.5f);
    if (last < 0.0f || first > size - 1.0f) return PointView::kOutside;
    if (first >= 0.0f && last <= size - 1.0f && last >= first) return PointView::kInside;
    return PointView::kBorder;
  };
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Eigen::Vector3f& p = points[i];
    const Eigen::Vector4f clip = toClip * Eigen::Vector4f(p.x(), p.y(), p.z(), 1.0f);
    if (!clip.allFinite()) continue;
    // A negative w lies behind the camera, where no sprite appears.
    if (clip.w() < 0.0f) {
      views[i] = PointView::kOutside;
      continue;
    }
    // w of exactly 0 cannot be divided by, so the point stays a border case.
    if (!(clip.w() > 0.0f)) continue;
    // The tile mapping scales depth by 0.25 before the clipper.
    const float depth = std::abs(0.25f * clip.z() / clip.w());
    if (depth > 1.0f + kPointDepthMargin) {
      views[i] = PointView::kOutside;
      continue;
    }
    // Within the margin of either end of the depth range the clipper's decision is unsure.
    if (depth >= 1.0f - kPointDepthMargin) continue;
    const PointView x = span((0.5f * clip.x() / clip.w() + 0.5f) * tileWidth, tileWidth);
    const PointView y = span((0.5f * clip.y() / clip.w() + 0.5f) * tileHeight, tileHeight);
    // Either axis outside puts the whole square outside; inside needs both.
    if (x == PointView::kOutside || y == PointView::kOutside) {
      views[i] = PointView::kOutside;
    } else if (x == PointView::kInside && y == PointView::kInside) {
      views[i] = PointView::kInside;
    }
  }
  return views;
}

const RGBAImage& MultiPoseMeshOcclusionTester::getImage() {
  // The grid's read-back copy (tens of MB at camera resolution) exists only once inspected.
  if (mColorImage.empty()) {
    mColorImage.allocate(mGridSize * mCamera.mResolution.x(), mGridSize * mCamera.mResolution.y());
  }
  // An invalid tester or one without a lease returns the image with no read-back.
  if (!mValid) return mColorImage;
  WindowManager::ContextLease lease;
  if (!lease.valid()) return mColorImage;
  gl::PixelStorei(GL_PACK_ALIGNMENT, 1);
  gl::BindTexture(GL_TEXTURE_2D, mColorTexture);
  // Reads back whatever the last pass drew, colour or not.
  gl::GetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, mColorImage.data());
  gl::BindTexture(GL_TEXTURE_2D, 0);
  return mColorImage;
}

void MultiPoseMeshOcclusionTester::releaseGLResources() {
  WindowManager::ContextLease lease;
  if (lease.valid()) {
    // Names that are zero are skipped, covering objects a failed constructor never created.
    for (uint32* texture : {&mColorTexture}) {
      if (*texture != 0) gl::DeleteTextures(1, texture);
    }
    for (uint32* program : {&mDepthProgram, &mDepthInsideProgram, &mClearProgram,
                            &mFixedSetProgram, &mPerPoseProgram}) {
      if (*program != 0) gl::DeleteProgram(*program);
    }
    for (uint32* array : {&mMeshVertexArray, &mClearVertexArray, &mFixedSetVertexArray,
                          &mPerPoseVertexArray, &mFrontVertexArray, &mMergedVertexArray}) {
      if (*array != 0) gl::DeleteVertexArrays(1, array);
    }
    for (uint32* buffer : {&mMeshVertexBuffer, &mMeshIndexBuffer, &mInstanceMatrixBuffer,
                           &mClearRectBuffer, &mFixedSetPointBuffer, &mFixedSetStorageBuffer,
                           &mPerPosePointBuffer, &mPerPoseStorageBuffer, &mFrontIndexBuffer,
                           &mMergedIndexBuffer}) {
      if (*buffer != 0) gl::DeleteBuffers(1, buffer);
    }
    if (mFramebuffer != 0) gl::DeleteFramebuffers(1, &mFramebuffer);
    if (mDepthRenderbuffer != 0) gl::DeleteRenderbuffers(1, &mDepthRenderbuffer);
    // The software renderer frees deleted storage only once the work queued on it is done.
    gl::Finish();
  }
  // Names are cleared even without a lease, so later calls delete nothing twice.
  mColorTexture = mDepthProgram = mDepthInsideProgram = mClearProgram = 0;
  mFixedSetProgram = mPerPoseProgram = 0;
  mMeshVertexArray = mClearVertexArray = mFixedSetVertexArray = mPerPoseVertexArray = 0;
  mFrontVertexArray = mFrontIndexBuffer = mMergedVertexArray = mMergedIndexBuffer = 0;
  mMeshVertexBuffer = mMeshIndexBuffer = mInstanceMatrixBuffer = mClearRectBuffer = 0;
  mFixedSetPointBuffer = mFixedSetStorageBuffer = mPerPosePointBuffer = mPerPoseStorageBuffer = 0;
  mFramebuffer = mDepthRenderbuffer = 0;
  mValid = false;
  // The base clears mResourcesHeld, so the destructor does not release again.
  MeshRenderer::releaseGLResources();
}

}  // namespace OpenGL
}  // namespace OKAVision
