#pragma once

// The OpenGL entry points the renderers use, loaded at run time through a proc-address function
// (GLFW's glfwGetProcAddress). Types and constants come from the Khronos core header; no
// prototypes are declared, so nothing links against libGL directly.
#include <GL/glcorearb.h>

namespace OKAVision {
namespace OpenGL {

// X-macro list: (pointer type, name without the "gl" prefix).
#define OKA_GL_FUNCTION_LIST(X)                                   \
  X(PFNGLGETERRORPROC, GetError)                                  \
  X(PFNGLGETSTRINGPROC, GetString)                                \
  X(PFNGLGETINTEGERVPROC, GetIntegerv)                            \
  X(PFNGLENABLEPROC, Enable)                                      \
  X(PFNGLDISABLEPROC, Disable)                                    \
  X(PFNGLCULLFACEPROC, CullFace)                                  \
  X(PFNGLFRONTFACEPROC, FrontFace)                                \
  X(PFNGLDEPTHFUNCPROC, DepthFunc)                                \
  X(PFNGLDEPTHMASKPROC, DepthMask)                                \
  X(PFNGLCOLORMASKPROC, ColorMask)                                \
  X(PFNGLCLEARPROC, Clear)                                        \
  X(PFNGLCLEARCOLORPROC, ClearColor)                              \
  X(PFNGLCLEARDEPTHPROC, ClearDepth)                              \
  X(PFNGLVIEWPORTPROC, Viewport)                                  \
  X(PFNGLSCISSORPROC, Scissor)                                    \
  X(PFNGLPIXELSTOREIPROC, PixelStorei)                            \
  X(PFNGLFINISHPROC, Finish)                                      \
  X(PFNGLMEMORYBARRIERPROC, MemoryBarrier)                        \
  X(PFNGLCREATESHADERPROC, CreateShader)                          \
  X(PFNGLSHADERSOURCEPROC, ShaderSource)                          \
  X(PFNGLCOMPILESHADERPROC, CompileShader)                        \
  X(PFNGLGETSHADERIVPROC, GetShaderiv)                            \
  X(PFNGLDELETESHADERPROC, DeleteShader)                          \
  X(PFNGLATTACHSHADERPROC, AttachShader)                          \
  X(PFNGLCREATEPROGRAMPROC, CreateProgram)                        \
  X(PFNGLLINKPROGRAMPROC, LinkProgram)                            \
  X(PFNGLGETPROGRAMIVPROC, GetProgramiv)                          \
  X(PFNGLDELETEPROGRAMPROC, DeleteProgram)                        \
  X(PFNGLISPROGRAMPROC, IsProgram)                                \
  X(PFNGLISTEXTUREPROC, IsTexture)                                \
  X(PFNGLISBUFFERPROC, IsBuffer)                                  \
  X(PFNGLUSEPROGRAMPROC, UseProgram)                              \
  X(PFNGLGETUNIFORMLOCATIONPROC, GetUniformLocation)              \
  X(PFNGLUNIFORM1IPROC, Uniform1i)                                \
  X(PFNGLUNIFORM2IPROC, Uniform2i)                                \
  X(PFNGLUNIFORM1IVPROC, Uniform1iv)                              \
  X(PFNGLUNIFORM4FVPROC, Uniform4fv)                              \
  X(PFNGLUNIFORMMATRIX4FVPROC, UniformMatrix4fv)                  \
  X(PFNGLGENVERTEXARRAYSPROC, GenVertexArrays)                    \
  X(PFNGLBINDVERTEXARRAYPROC, BindVertexArray)                    \
  X(PFNGLDELETEVERTEXARRAYSPROC, DeleteVertexArrays)              \
  X(PFNGLGENBUFFERSPROC, GenBuffers)                              \
  X(PFNGLBINDBUFFERPROC, BindBuffer)                              \
  X(PFNGLBINDBUFFERBASEPROC, BindBufferBase)                      \
  X(PFNGLBUFFERDATAPROC, BufferData)                              \
  X(PFNGLGETBUFFERSUBDATAPROC, GetBufferSubData)                  \
  X(PFNGLDELETEBUFFERSPROC, DeleteBuffers)                        \
  X(PFNGLVERTEXATTRIBPOINTERPROC, VertexAttribPointer)            \
  X(PFNGLENABLEVERTEXATTRIBARRAYPROC, EnableVertexAttribArray)    \
  X(PFNGLVERTEXATTRIBDIVISORPROC, VertexAttribDivisor)            \
  X(PFNGLGENTEXTURESPROC, GenTextures)                            \
  X(PFNGLBINDTEXTUREPROC, BindTexture)                            \
  X(PFNGLACTIVETEXTUREPROC, ActiveTexture)                        \
  X(PFNGLTEXIMAGE2DPROC, TexImage2D)                              \
  X(PFNGLTEXPARAMETERIPROC, TexParameteri)                        \
  X(PFNGLTEXPARAMETERIVPROC, TexParameteriv)                      \
  X(PFNGLGENERATEMIPMAPPROC, GenerateMipmap)                      \
  X(PFNGLGETTEXIMAGEPROC, GetTexImage)                            \
  X(PFNGLDELETETEXTURESPROC, DeleteTextures)                      \
  X(PFNGLGENFRAMEBUFFERSPROC, GenFramebuffers)                    \
  X(PFNGLBINDFRAMEBUFFERPROC, BindFramebuffer)                    \
  X(PFNGLFRAMEBUFFERTEXTURE2DPROC, FramebufferTexture2D)          \
  X(PFNGLFRAMEBUFFERRENDERBUFFERPROC, FramebufferRenderbuffer)    \
  X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, CheckFramebufferStatus)      \
  X(PFNGLDELETEFRAMEBUFFERSPROC, DeleteFramebuffers)              \
  X(PFNGLDRAWBUFFERSPROC, DrawBuffers)                            \
  X(PFNGLGENRENDERBUFFERSPROC, GenRenderbuffers)                  \
  X(PFNGLBINDRENDERBUFFERPROC, BindRenderbuffer)                  \
  X(PFNGLRENDERBUFFERSTORAGEPROC, RenderbufferStorage)            \
  X(PFNGLDELETERENDERBUFFERSPROC, DeleteRenderbuffers)            \
  X(PFNGLREADPIXELSPROC, ReadPixels)                              \
  X(PFNGLDRAWARRAYSPROC, DrawArrays)                              \
  X(PFNGLDRAWELEMENTSPROC, DrawElements)                          \
  X(PFNGLDRAWARRAYSINSTANCEDPROC, DrawArraysInstanced)            \
  X(PFNGLDRAWELEMENTSINSTANCEDPROC, DrawElementsInstanced)

// The loaded entry points; call as gl::Clear(...). All null until LoadGLFunctions succeeded.
namespace gl {
#define OKA_GL_DECLARE(type, name) extern type name;
OKA_GL_FUNCTION_LIST(OKA_GL_DECLARE)
#undef OKA_GL_DECLARE
}  // namespace gl

using GLProcAddressFunction = void (*(*)(const char*))();

// Resolves every entry point of the list through `getProcAddress` (with a current context).
// True when all were found; otherwise false and every pointer is null again, so a missing
// function never leaves a half-loaded table. Not thread-safe: the window manager calls it once.
bool LoadGLFunctions(GLProcAddressFunction getProcAddress);

// True after a successful LoadGLFunctions.
bool GLFunctionsLoaded();

}  // namespace OpenGL
}  // namespace OKAVision
