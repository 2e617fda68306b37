#pragma once

#include <memory>
#include <vector>

#include "OKAVision/Renderer/MeshModel.h"
#include "OKAVision/Renderer/OpenGL/MeshRenderer.h"

namespace OKAVision {
namespace OpenGL {

// Draws a mesh at one pose into its own framebuffer and reads back four images of the camera's
// size: colour (texture or vertex colour, else mDefaultColor), view-space depth, NDC depth and
// view-space unit normals. Background pixels: depth 0, NDC depth 0, colour (0, 0, 0, 255),
// normal (0, 0, 0, 1).
//
// Without a usable shared context, or when a program or the framebuffer cannot be made, mValid
// stays false and no GL function is called afterwards; render then only resets the images.
// GL objects are deleted at destruction (under a context lease, on any thread).
class MeshToImageRenderer : public MeshRenderer {
 public:
  MeshToImageRenderer(const Linemod::TemplateCamera& camera, std::shared_ptr<const MeshModel> mesh);
  ~MeshToImageRenderer() override;

  // Draws the mesh at `pose` (object -> camera) and refreshes the four images.
  void render(const SE3<float>& pose);

  const RGBAImage& getImage() override { return mColorImage; }
  void setProjection(float nearPlane, float farPlane) override;
  void releaseGLResources() override;

  Image<PixelGrayF> mWorldDepthImage;
  Image<PixelGrayF> mNdcDepthImage;
  Image<PixelRGBAF> mNormalImage;
  Eigen::Vector4f mDefaultColor = Eigen::Vector4f::Ones();

 private:
  bool createFramebuffer();
  void uploadMesh();
  void resetImages();

  uint32 mProgram = 0;
  std::shared_ptr<const MeshModel> mMesh;
  uint32 mVertexArray = 0;
  uint32 mVertexBuffer = 0;
  uint32 mIndexBuffer = 0;
  std::vector<uint32> mTextures;
  uint32 mDepthTexture = 0;
  uint32 mNdcDepthTexture = 0;
  uint32 mColorTexture = 0;
  uint32 mNormalTexture = 0;
};

}  // namespace OpenGL
}  // namespace OKAVision
