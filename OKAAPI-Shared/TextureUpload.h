#pragma once

#include <cstdint>

#include "GLEntryPoints.h"
#include "OKAAPI/Types.h"

namespace okaapi_shared {

// Widest image the render event uploads.
constexpr std::int32_t kMaxUploadWidth = 1920;

// Uploads `image` (RGB bytes, rows top first, no padding) into the level 0 of the 2D texture
// `texture` at offset (0, 0) in the current OpenGL context, then unbinds GL_TEXTURE_2D. The
// texture must already hold at least width x height texels. Uploads nothing and returns false
// for a width outside 1..1920, a non-positive height, fewer bytes than the size needs, or
// unresolved entry points. The unpack state (alignment, row length, skips) is set for tightly
// packed rows and restored afterwards. Render thread only.
bool UploadImage(const GLEntryPoints& gl, std::uint32_t texture, const TALVIQ::Image<3>& image);

}  // namespace okaapi_shared
