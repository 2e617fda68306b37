#pragma once

#include <Eigen/Core>
#include <thread>

#include "OKAVision/Geometry/TemplateCamera.h"
#include "OKAVision/Geometry/SE3.h"
#include "OKAVision/Image/Image.h"

namespace OKAVision {
namespace OpenGL {

// Base of the off-screen renderers that draw a mesh into a framebuffer of their own in the shared
// context with a pinhole projection from the camera intrinsics. Holds the camera, the clipping
// planes, the colour image and the framebuffer names; derived classes create and release their
// GL objects. Every derived operation that calls GL holds a WindowManager::ContextLease.
class MeshRenderer {
 public:
  explicit MeshRenderer(const Linemod::TemplateCamera& camera);
  virtual ~MeshRenderer() = default;
  MeshRenderer(const MeshRenderer&) = delete;
  MeshRenderer& operator=(const MeshRenderer&) = delete;

  // The colour image of the last render or query.
  virtual const RGBAImage& getImage() = 0;
  // Stores the near and far clipping distances (metres) and uploads the new projection.
  virtual void setProjection(float nearPlane, float farPlane) = 0;
  // Deletes the renderer's GL objects; the base only clears mResourcesHeld.
  virtual void releaseGLResources() { mResourcesHeld = false; }

  // Column-major projection of the camera: image (u, v) lands in read-back column u, row v; view
  // depth n maps to NDC depth -1 and f to +1 (clip w = view z).
  static Eigen::Matrix4f projectionMatrix(const Linemod::TemplateCamera& camera, float nearPlane,
                                          float farPlane);
  // Model-view matrix of a pose mapping object coordinates into camera coordinates.
  static Eigen::Matrix4f modelViewMatrix(const SE3<float>& pose);

  Linemod::TemplateCamera mCamera;
  bool mResourcesHeld = false;
  bool mValid = false;
  float mNearPlane = 0.1f;
  float mFarPlane = 30.0f;
  std::thread::id mThreadId;
  RGBAImage mColorImage;
  uint32 mFramebuffer = 0;
  uint32 mDepthRenderbuffer = 0;

 protected:
  Eigen::Matrix4f projection() const { return projectionMatrix(mCamera, mNearPlane, mFarPlane); }
  // Sets every piece of fixed-function state a mesh pass depends on, since the context is
  // shared: framebuffer, viewport, back-face culling with clockwise front faces (the image-y
  // flip of the projection reverses the winding of camera-facing, outward-counter-clockwise
  // faces), depth test LESS with writes on, no blending, no scissor, all colour channels.
  static void applyMeshPassState(uint32 framebuffer, int32 width, int32 height);
};

}  // namespace OpenGL
}  // namespace OKAVision
