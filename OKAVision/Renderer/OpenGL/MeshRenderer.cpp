/*
 * Supplies the mesh renderers' shared math and GL set-up: a pinhole projection built from the
 * camera intrinsics, a model-view matrix from a quaternion and translation, and a reset of the
 * fixed-function state a mesh pass depends on.
 */
#include "OKAVision/Renderer/OpenGL/MeshRenderer.h"

#include "OKAVision/Renderer/OpenGL/GLFunctions.h"

namespace OKAVision {
namespace OpenGL {

// Records the constructing thread; derived constructors overwrite it once they hold the context.
MeshRenderer::MeshRenderer(const Linemod::TemplateCamera& camera)
    : mCamera(camera), mThreadId(std::this_thread::get_id()) {}

Eigen::Matrix4f MeshRenderer::projectionMatrix(const Linemod::TemplateCamera& camera,
                                               float nearPlane, float farPlane) {
  const float width = static_cast<float>(camera.mResolution.x());
  const float height = static_cast<float>(camera.mResolution.y());
  const float fx = camera.mFocalLength.x();
  const float fy = camera.mFocalLength.y();
  const float cx = camera.mPrincipalPoint.x();
  const float cy = camera.mPrincipalPoint.y();
  const float n = nearPlane;
  const float f = farPlane;
  Eigen::Matrix4f p = Eigen::Matrix4f::Zero();
  // Example: width 640, fx 500, cx 320 give p(0,0) = 1.5625 and p(0,2) = 0, so a point on the
  // optical axis lands at NDC x 0.
  p(0, 0) = 2.0f * fx / width;
  p(0, 2) = 2.0f * cx / width - 1.0f;
  p(1, 1) = 2.0f * fy / height;
  p(1, 2) = 1.0f - 2.0f * cy / height;
  // With n 0.1 and f 30, p(2,2) is about 1.0067 and p(2,3) about -0.2007; a point at view z 0.1
  // gets clip z -0.1 and w 0.1, so NDC depth -1.
  p(2, 2) = (f + n) / (f - n);
  p(2, 3) = -2.0f * f * n / (f - n);
  // Clip w takes view z, so the camera looks along +z and depth grows with distance in front of
  // it.
  p(3, 2) = 1.0f;
  return p;
}

Eigen::Matrix4f MeshRenderer::modelViewMatrix(const SE3<float>& pose) {
  Eigen::Matrix4f m = Eigen::Matrix4f::Identity();
  const Eigen::Quaternionf& q = pose.mRotation;
  const float x = q.x(), y = q.y(), z = q.z(), w = q.w();
  // Rotation matrix of a unit quaternion; a quaternion that is not normalised yields a scaled,
  // non-orthogonal matrix.
  m(0, 0) = 1 - 2 * (y * y + z * z);
  m(0, 1) = 2 * (x * y - w * z);
  m(0, 2) = 2 * (x * z + w * y);
  m(1, 0) = 2 * (x * y + w * z);
  m(1, 1) = 1 - 2 * (x * x + z * z);
  m(1, 2) = 2 * (y * z - w * x);
  m(2, 0) = 2 * (x * z - w * y);
  m(2, 1) = 2 * (y * z + w * x);
  m(2, 2) = 1 - 2 * (x * x + y * y);
  // The translation fills the last column; the bottom row stays (0, 0, 0, 1) from the identity.
  m.topRightCorner<3, 1>() = pose.mTranslation;
  return m;
}

void MeshRenderer::applyMeshPassState(uint32 framebuffer, int32 width, int32 height) {
  gl::BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  gl::Viewport(0, 0, width, height);
  gl::Enable(GL_CULL_FACE);
  gl::CullFace(GL_BACK);
  gl::FrontFace(GL_CW);
  gl::Enable(GL_DEPTH_TEST);
  gl::DepthFunc(GL_LESS);
  gl::DepthMask(GL_TRUE);
  gl::Disable(GL_BLEND);
  gl::Disable(GL_SCISSOR_TEST);
  gl::Disable(GL_STENCIL_TEST);
  gl::ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  gl::ClearDepth(1.0);
}

}  // namespace OpenGL
}  // namespace OKAVision
