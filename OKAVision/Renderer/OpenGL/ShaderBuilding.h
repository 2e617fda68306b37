#pragma once

#include <string>

#include "OKAVision/Common/Types.h"

namespace OKAVision {
namespace OpenGL {

// Compiles a shader of `type` (GL_VERTEX_SHADER, GL_FRAGMENT_SHADER) from `source` and attaches
// it to `program`; the shader object is deleted either way (the program keeps it alive). False
// when it did not compile. Needs a current context with loaded entry points.
bool compileShader(uint32 program, uint32 type, const std::string& source);

// Creates a program into `program`, compiles and attaches the vertex shader and, only if that
// compiled, the fragment shader, then links. True when both compiled and the program linked.
// A failed program stays in `program` (the caller deletes it). False, with `program` 0, when no
// context with loaded entry points is available.
bool linkShaderProgram(uint32& program, const std::string& vertexSource,
                       const std::string& fragmentSource);

}  // namespace OpenGL
}  // namespace OKAVision
