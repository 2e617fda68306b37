/*
 * Renders a mesh with vertex colours or per-sub-mesh RGB textures into four textures on one
 * framebuffer, then copies each into the matching CPU image. The constructor sizes and clears the
 * images and, under a context lease, links the program, builds the framebuffer and uploads
 * vertices, indices, textures and constant uniforms; mValid is set only when all of that succeeds.
 * render, setProjection and releaseGLResources each take their own lease, and the images keep
 * their background values whenever no draw happens.
 */
#include "OKAVision/Renderer/OpenGL/MeshToImageRenderer.h"

#include <cstddef>

#include "OKAVision/Renderer/OpenGL/GLFunctions.h"
#include "OKAVision/Renderer/OpenGL/ShaderBuilding.h"
#include "OKAVision/Renderer/OpenGL/WindowManager.h"

namespace OKAVision {
namespace OpenGL {

namespace {

// View and clip positions are passed separately so the fragment stage can write both view depth
// and NDC depth; the normal is turned by the model-view's upper 3 x 3 block, which keeps unit
// length for a rigid pose.
const char* const kVertexShader = R"(#version 320 es
precision highp float;
layout(location = 0) in vec3 pos;
layout(location = 1) in vec3 normal;
layout(location = 2) in vec4 rgba;
layout(location = 3) in vec2 texturePosition;
uniform bool hasColor;
uniform vec4 defaultColor;
uniform mat4 projection;
uniform mat4 modelView;
out vec4 viewPos;
out vec4 projPos;
out vec2 texPos;
out vec3 norm;
out vec4 color;
void main() {
  viewPos = modelView * vec4(pos, 1.0);
  projPos = projection * viewPos;
  gl_Position = projPos;
  texPos = texturePosition;
  norm = mat3(modelView) * normal;
  color = hasColor ? rgba : defaultColor;
}
)";

// Output locations 0, 1, 3 and 4 match the draw buffers set in createFramebuffer; location 2 has
// no attachment.
const char* const kFragmentShader = R"(#version 320 es
precision highp float;
in vec4 viewPos;
in vec4 projPos;
in vec2 texPos;
in vec3 norm;
in vec4 color;
uniform sampler2D tex;
uniform bool hasTexture;
layout(location = 0) out float depthOutput;
layout(location = 1) out float ndcDepthOutput;
layout(location = 3) out vec4 colorOutput;
layout(location = 4) out vec4 normOutput;
void main() {
  depthOutput = viewPos.z / viewPos.w;
  ndcDepthOutput = projPos.z / projPos.w;
  colorOutput = hasTexture ? texture(tex, texPos) : color;
  normOutput = vec4(normalize(norm), 0.0);
}
)";

// Nearest filtering and a single level suit render targets read back whole; the texture is left
// bound for the caller to unbind.
void CreateTargetTexture(uint32& texture, GLint internalFormat, GLenum format, GLenum type,
                         int32 width, int32 height) {
  gl::GenTextures(1, &texture);
  gl::BindTexture(GL_TEXTURE_2D, texture);
  gl::TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  gl::TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  gl::TexImage2D(GL_TEXTURE_2D, 0, internalFormat, width, height, 0, format, type, nullptr);
}

}  // namespace

MeshToImageRenderer::MeshToImageRenderer(const Linemod::TemplateCamera& camera,
                                         std::shared_ptr<const MeshModel> mesh)
    : MeshRenderer(camera) {
  const int32 width = mCamera.mResolution.x();
  const int32 height = mCamera.mResolution.y();
  mWorldDepthImage.allocate(width, height);
  mNdcDepthImage.allocate(width, height);
  mColorImage.allocate(width, height);
  mNormalImage.allocate(width, height);
  resetImages();
  // The images are sized and cleared before any check, so getImage returns a camera-sized image
  // even for an invalid renderer.
  if (width <= 0 || height <= 0 || mesh == nullptr) return;

  WindowManager::ContextLease lease;
  // Recorded after the lease is taken, so it names the thread that creates the GL objects.
  mThreadId = std::this_thread::get_id();
  if (!lease.valid()) return;  // no context: stay invalid, never call a null entry point
  // Set before anything is created, so the destructor's release runs even when a later step fails
  // half way.
  mResourcesHeld = true;       // whatever is created from here on is released at destruction
  if (!linkShaderProgram(mProgram, kVertexShader, kFragmentShader)) return;
  // The mesh is kept only once a program exists; uploadMesh and render read it through mMesh.
  mMesh = std::move(mesh);
  if (!createFramebuffer()) return;
  uploadMesh();
  mValid = true;
}

MeshToImageRenderer::~MeshToImageRenderer() {
  if (mResourcesHeld) releaseGLResources();
}

void MeshToImageRenderer::resetImages() {
  for (int32 y = 0; y < mColorImage.height(); ++y) {
    for (int32 x = 0; x < mColorImage.width(); ++x) {
      mWorldDepthImage(x, y)[0] = 0.0f;
      mNdcDepthImage(x, y)[0] = 0.0f;
      // Background values match what render's clear leaves: black with alpha 255 and a normal of
      // (0, 0, 0, 1).
      mColorImage(x, y) = PixelRGBA8{{0, 0, 0, 255}};
      mNormalImage(x, y) = PixelRGBAF{{0.0f, 0.0f, 0.0f, 1.0f}};
    }
  }
}

bool MeshToImageRenderer::createFramebuffer() {
  const int32 width = mCamera.mResolution.x();
  const int32 height = mCamera.mResolution.y();
  // Single-channel 32-bit float targets for the two depths, 8-bit RGBA for colour and 32-bit float
  // RGBA for normals.
  CreateTargetTexture(mDepthTexture, GL_R32F, GL_RED, GL_FLOAT, width, height);
  CreateTargetTexture(mNdcDepthTexture, GL_R32F, GL_RED, GL_FLOAT, width, height);
  CreateTargetTexture(mColorTexture, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, width, height);
  CreateTargetTexture(mNormalTexture, GL_RGBA32F, GL_RGBA, GL_FLOAT, width, height);
  gl::BindTexture(GL_TEXTURE_2D, 0);
  gl::GenFramebuffers(1, &mFramebuffer);
  gl::BindFramebuffer(GL_FRAMEBUFFER, mFramebuffer);
  gl::GenRenderbuffers(1, &mDepthRenderbuffer);
  gl::BindRenderbuffer(GL_RENDERBUFFER, mDepthRenderbuffer);
  // Depth testing uses this renderbuffer; view depth reaches the CPU through colour attachment 0
  // instead.
  gl::RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT32F, width, height);
  gl::FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER,
                              mDepthRenderbuffer);
  // Attachment 2 (an unused index target) is not provided; its draw buffer is GL_NONE.
  const GLenum drawBuffers[5] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_NONE,
                                 GL_COLOR_ATTACHMENT3, GL_COLOR_ATTACHMENT4};
  // The draw-buffer list is framebuffer state, so it is set while mFramebuffer is bound.
  gl::DrawBuffers(5, drawBuffers);
  gl::FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, mDepthTexture, 0);
  gl::FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, mNdcDepthTexture,
                           0);
  gl::FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT3, GL_TEXTURE_2D, mColorTexture, 0);
  gl::FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT4, GL_TEXTURE_2D, mNormalTexture, 0);
  // An incomplete framebuffer is left bound and the constructor stops before mValid; the objects
  // made so far are freed at destruction.
  if (gl::CheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return false;
  gl::BindFramebuffer(GL_FRAMEBUFFER, 0);
  return true;
}

void MeshToImageRenderer::uploadMesh() {
  const MeshModel& mesh = *mMesh;
  gl::GenVertexArrays(1, &mVertexArray);
  gl::BindVertexArray(mVertexArray);
  gl::GenBuffers(1, &mVertexBuffer);
  gl::BindBuffer(GL_ARRAY_BUFFER, mVertexBuffer);
  // One interleaved buffer of MeshModel::Vertex records, described by the attribute calls below.
  gl::BufferData(GL_ARRAY_BUFFER,
                 static_cast<GLsizeiptr>(mesh.mVertices.size() * sizeof(MeshModel::Vertex)),
                 mesh.mVertices.data(), GL_STATIC_DRAW);
  gl::GenBuffers(1, &mIndexBuffer);
  gl::BindBuffer(GL_ELEMENT_ARRAY_BUFFER, mIndexBuffer);
  gl::BufferData(GL_ELEMENT_ARRAY_BUFFER,
                 static_cast<GLsizeiptr>(mesh.mIndices.size() * sizeof(uint32)),
                 mesh.mIndices.data(), GL_STATIC_DRAW);
  const GLsizei stride = sizeof(MeshModel::Vertex);
  // Every attribute shares the record stride and differs only in its byte offset inside the
  // record.
  const auto attribute = [stride](GLuint location, GLint size, std::size_t offset) {
    gl::EnableVertexAttribArray(location);
    gl::VertexAttribPointer(location, size, GL_FLOAT, GL_FALSE, stride,
                            reinterpret_cast<const void*>(offset));
  };
  // Locations 0 to 3 match the layout qualifiers of kVertexShader.
  attribute(0, 3, offsetof(MeshModel::Vertex, mPosition));
  attribute(1, 3, offsetof(MeshModel::Vertex, mNormal));
  attribute(2, 4, offsetof(MeshModel::Vertex, mColor));
  attribute(3, 2, offsetof(MeshModel::Vertex, mTexCoord));
  // The element buffer binding is stored in the vertex array, so render only needs to bind
  // mVertexArray.
  gl::BindVertexArray(0);

  // Texture rows of RGB images of any width are tightly packed.
  gl::PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // One texture per sub-mesh, so mTextures[i] always pairs with mSubMeshes[i] in render.
  for (const auto& subMesh : mesh.mSubMeshes) {
    uint32 texture = 0;
    gl::GenTextures(1, &texture);
    gl::BindTexture(GL_TEXTURE_2D, texture);
    gl::TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl::TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl::TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl::TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // A non-contiguous image is cloned into packed storage, since the upload reads width times 3
    // bytes per row.
    const RGBImage packed = subMesh.mTexture.isContiguous() ? subMesh.mTexture
                                                            : subMesh.mTexture.clone();
    if (packed.empty()) {
      // An empty image still gets a 0 x 0 texture, keeping the one-per-sub-mesh pairing.
      gl::TexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, 0, 0, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
    } else {
      gl::TexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, packed.width(), packed.height(), 0, GL_RGB,
                     GL_UNSIGNED_BYTE, packed.data());
    }
    mTextures.push_back(texture);
  }
  gl::BindTexture(GL_TEXTURE_2D, 0);

  gl::UseProgram(mProgram);
  // Uniform values persist in the program object, so these only need setting once; defaultColor is
  // refreshed per render.
  gl::Uniform1i(gl::GetUniformLocation(mProgram, "hasColor"), mesh.mHasColors ? 1 : 0);
  gl::Uniform1i(gl::GetUniformLocation(mProgram, "hasTexture"), mesh.mHasTexture ? 1 : 0);
  // The sampler reads texture unit 0, which render activates before binding each sub-mesh's
  // texture.
  gl::Uniform1i(gl::GetUniformLocation(mProgram, "tex"), 0);
  gl::Uniform4fv(gl::GetUniformLocation(mProgram, "defaultColor"), 1, mDefaultColor.data());
  const Eigen::Matrix4f p = projection();
  gl::UniformMatrix4fv(gl::GetUniformLocation(mProgram, "projection"), 1, GL_FALSE, p.data());
  gl::ActiveTexture(GL_TEXTURE0);
  gl::UseProgram(0);
}

void MeshToImageRenderer::render(const SE3<float>& pose) {
  // An invalid renderer still yields background images instead of the previous render's.
  if (!mValid) {
    resetImages();
    return;
  }
  WindowManager::ContextLease lease;
  if (!lease.valid()) {
    resetImages();
    return;
  }
  const int32 width = mCamera.mResolution.x();
  const int32 height = mCamera.mResolution.y();
  gl::UseProgram(mProgram);
  // The context is shared, so every piece of state the pass depends on is set again, framebuffer
  // and viewport included.
  applyMeshPassState(mFramebuffer, width, height);
  // Clears every colour attachment: both depth targets and the normal target get red 0 as
  // background, colour gets (0, 0, 0, 255), depth goes to 1.
  gl::ClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  gl::Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  gl::BindVertexArray(mVertexArray);
  const Eigen::Matrix4f modelView = modelViewMatrix(pose);
  gl::UniformMatrix4fv(gl::GetUniformLocation(mProgram, "modelView"), 1, GL_FALSE,
                       modelView.data());
  // The defaults may have been changed by the user since set-up.
  gl::Uniform4fv(gl::GetUniformLocation(mProgram, "defaultColor"), 1, mDefaultColor.data());
  gl::ActiveTexture(GL_TEXTURE0);
  // Each sub-mesh draws its own range of the shared index buffer; mFirstIndex counts indices, so
  // 300 becomes a byte offset of 1200.
  for (std::size_t i = 0; i < mMesh->mSubMeshes.size(); ++i) {
    const auto& subMesh = mMesh->mSubMeshes[i];
    gl::BindTexture(GL_TEXTURE_2D, mTextures[i]);
    gl::DrawElements(GL_TRIANGLES, static_cast<GLsizei>(subMesh.mIndexCount), GL_UNSIGNED_INT,
                     reinterpret_cast<const void*>(std::size_t{subMesh.mFirstIndex} *
                                                   sizeof(uint32)));
  }
  gl::BindTexture(GL_TEXTURE_2D, 0);
  gl::BindVertexArray(0);
  gl::UseProgram(0);

  // Rows are copied back without padding, so each image's buffer is filled tightly row by row.
  gl::PixelStorei(GL_PACK_ALIGNMENT, 1);
  gl::BindTexture(GL_TEXTURE_2D, mDepthTexture);
  gl::GetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_FLOAT, mWorldDepthImage.data());
  gl::BindTexture(GL_TEXTURE_2D, mNdcDepthTexture);
  gl::GetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_FLOAT, mNdcDepthImage.data());
  gl::BindTexture(GL_TEXTURE_2D, mColorTexture);
  gl::GetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, mColorImage.data());
  gl::BindTexture(GL_TEXTURE_2D, mNormalTexture);
  gl::GetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, mNormalImage.data());
  gl::BindTexture(GL_TEXTURE_2D, 0);
}

void MeshToImageRenderer::setProjection(float nearPlane, float farPlane) {
  // The planes are stored even when invalid or without a lease, but only the upload under a lease
  // changes what is drawn.
  mNearPlane = nearPlane;
  mFarPlane = farPlane;
  if (!mValid) return;
  WindowManager::ContextLease lease;
  if (!lease.valid()) return;
  gl::UseProgram(mProgram);
  const Eigen::Matrix4f p = projection();
  gl::UniformMatrix4fv(gl::GetUniformLocation(mProgram, "projection"), 1, GL_FALSE, p.data());
  gl::UseProgram(0);
}

void MeshToImageRenderer::releaseGLResources() {
  WindowManager::ContextLease lease;
  if (lease.valid()) {
    // Zeroes each name after deleting it, so a second release deletes nothing twice.
    const auto deleteTexture = [](uint32& texture) {
      if (texture != 0) gl::DeleteTextures(1, &texture);
      texture = 0;
    };
    deleteTexture(mDepthTexture);
    deleteTexture(mNdcDepthTexture);
    deleteTexture(mColorTexture);
    deleteTexture(mNormalTexture);
    for (auto& texture : mTextures) deleteTexture(texture);
    // Deleting names that are zero is skipped, covering objects a failed constructor never
    // created.
    if (mFramebuffer != 0) gl::DeleteFramebuffers(1, &mFramebuffer);
    if (mDepthRenderbuffer != 0) gl::DeleteRenderbuffers(1, &mDepthRenderbuffer);
    if (mVertexArray != 0) gl::DeleteVertexArrays(1, &mVertexArray);
    if (mVertexBuffer != 0) gl::DeleteBuffers(1, &mVertexBuffer);
    if (mIndexBuffer != 0) gl::DeleteBuffers(1, &mIndexBuffer);
    if (mProgram != 0) gl::DeleteProgram(mProgram);
    // The software renderer frees deleted storage only once the work queued on it is done.
    gl::Finish();
  }
  // Names and flags are cleared even without a lease, so later calls issue no GL deletes for them.
  mTextures.clear();
  mFramebuffer = mDepthRenderbuffer = mVertexArray = mVertexBuffer = mIndexBuffer = mProgram = 0;
  mValid = false;
  // The base clears mResourcesHeld, so the destructor does not release again.
  MeshRenderer::releaseGLResources();
}

}  // namespace OpenGL
}  // namespace OKAVision
