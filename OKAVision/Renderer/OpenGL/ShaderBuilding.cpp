/*
 * Builds GL programs from source text: linkShaderProgram creates the program and passes each stage
 * to compileShader, which compiles it, checks its status and attaches it before the program is
 * linked.
 */
#include "OKAVision/Renderer/OpenGL/ShaderBuilding.h"

#include "OKAVision/Renderer/OpenGL/GLFunctions.h"

namespace OKAVision {
namespace OpenGL {

bool compileShader(uint32 program, uint32 type, const std::string& source) {
  if (!GLFunctionsLoaded()) return false;
  const GLuint shader = gl::CreateShader(type);
  if (shader == 0) return false;
  const GLchar* text = source.c_str();
  gl::ShaderSource(shader, 1, &text, nullptr);
  gl::CompileShader(shader);
  GLint compiled = GL_FALSE;
  gl::GetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
  if (compiled != GL_TRUE) {
    gl::DeleteShader(shader);
    return false;
  }
  gl::AttachShader(program, shader);
  // Deleting an attached shader only flags it; GL frees it once it is detached or the program is
  // deleted, so the program can still link with it.
  gl::DeleteShader(shader);
  return true;
}

bool linkShaderProgram(uint32& program, const std::string& vertexSource,
                       const std::string& fragmentSource) {
  // Set before any early return, so a caller sees 0 when no program was created at all.
  program = 0;
  if (!GLFunctionsLoaded()) return false;
  program = gl::CreateProgram();
  if (program == 0) return false;
  if (!compileShader(program, GL_VERTEX_SHADER, vertexSource)) return false;
  if (!compileShader(program, GL_FRAGMENT_SHADER, fragmentSource)) return false;
  gl::LinkProgram(program);
  GLint linked = GL_FALSE;
  gl::GetProgramiv(program, GL_LINK_STATUS, &linked);
  return linked == GL_TRUE;
}

}  // namespace OpenGL
}  // namespace OKAVision
