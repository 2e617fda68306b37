/* A plain C engine host for the plug-in: loads it with dlopen, drives it through its flat
 * exports and checks every answer.
 * Usage: okaapi_plugin_host <plug-in> <scenario> <work folder> [target data folder
 *        [frame period in ms, 33 unless given]]
 * Scenarios: "messages", "session" (OpenGL already loaded), "session-fallback" (the plug-in
 * loads OpenGL itself), "threaded" (render events on a render thread while the host processes
 * frames and cleans up) and "tracking" (an image target followed through the rendered frames of
 * <work folder>/sequence; the results go to <work folder>/tracking.txt), "map-tracking" (the map
 * target "desk_map" of the target data folder, version 17, tracked through the same sequence
 * folder at a camera's pace, with its map points read first; results likewise),
 * "map-recording" (the map target "desk_rec" recorded from the image target "desk_target" of the
 * target data folder over the sequence, saved into <work folder>/recorded, then loaded by a fresh
 * session and tracked over the same frames; see ScenarioMapRecording), "map-threads" (the map
 * targets "desk_small" and "desk_map" of the target data folder read by two host threads into
 * buffers that end at a guard page; see ScenarioMapThreads). Hostile hosts:
 * "exit-without-cleanup" and "unload-without-cleanup" (a session, a recording still running, then
 * exit, after dlclose in the second, without cleanup), "reentrant" (a log callback that calls the
 * plug-in, cleanup included), "cleanup-race" (cleanup from a second thread while frames are
 * processed) and "leave" (a target of any kind loaded and tracked, then the host leaves without
 * cleanup in one of several ways; usage: okaapi_plugin_host <plug-in> leave <work folder>
 * <scene folder> <how> <target name> [<map target to record> or - [<export index>]], see
 * ScenarioLeave and CallExport). Exit 0 when every check passed, 77 when no headless OpenGL context can be made, 1
 * otherwise. */
#define _GNU_SOURCE
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <sys/mman.h>
#include <unistd.h>

#include "PluginInterface.h"

#define kSkip 77

/* ---- checks ---- */

static int gFailures = 0;

#define CHECK(cond)                                                   \
  do {                                                                \
    if (!(cond)) {                                                    \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++gFailures;                                                    \
    }                                                                 \
  } while (0)

/* ---- the plug-in's exports ---- */

#define EXPORTS(X)                                                                               \
  X(GetRenderEventFunc) X(registerUnityLogCallback) X(setTargetDataPath) X(setTargetNames)       \
  X(loadCameraCalibration) X(enableMapTargetGeneration) X(initializeFramework)                   \
  X(getFrameworkState) X(getFrameworkVersion) X(getCameraCalibration) X(activateFileSequence)    \
  X(activateUSBCamera) X(useAutomaticUSBCameraSetting) X(process) X(getLastProcessedImage)       \
  X(setTextureID) X(getTrackingResult) X(getTargetInfo) X(setTargetInfo) X(getMapPointCount)     \
  X(getMapPoints) X(getMapPointsVersion) X(saveMapTarget) X(startRecording) X(stopRecording)     \
  X(isRecording) X(stop) X(cleanup)

#define DECLARE(name) __typeof__(&name) name;
static struct { EXPORTS(DECLARE) } P;

static void* gPluginHandle = NULL;

static int LoadPlugin(const char* path) {
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  gPluginHandle = handle;
  if (handle == NULL) {
    fprintf(stderr, "dlopen %s: %s\n", path, dlerror());
    return 0;
  }
  int ok = 1;
#define RESOLVE(name)                                          \
  P.name = (__typeof__(&name))dlsym(handle, #name);            \
  if (P.name == NULL) {                                        \
    fprintf(stderr, "missing export %s\n", #name);             \
    ok = 0;                                                    \
  }
  EXPORTS(RESOLVE)
  return ok;
}

/* ---- the host log callback ---- */

#define kMaxMessages 512
static struct {
  char text[512];
  int32_t level;
} gMessages[kMaxMessages];
static int gMessageCount = 0;
/* Library lines also arrive on the render thread. */
static pthread_mutex_t gMessageMutex = PTHREAD_MUTEX_INITIALIZER;

static void HostLog(const char* text, int32_t level) {
  pthread_mutex_lock(&gMessageMutex);
  if (gMessageCount < kMaxMessages) {
    snprintf(gMessages[gMessageCount].text, sizeof gMessages[0].text, "%s", text);
    gMessages[gMessageCount].level = level;
    ++gMessageCount;
  }
  pthread_mutex_unlock(&gMessageMutex);
}

static void HostLogOther(const char* text, int32_t level) {
  (void)text;
  (void)level;
  fprintf(stderr, "the replaced callback was called\n");
  ++gFailures;
}

/* Messages since `mark` equal to `text` with `level`. */
static int CountMessage(int mark, const char* text, int32_t level) {
  int count = 0;
  for (int i = mark; i < gMessageCount; ++i) {
    if (gMessages[i].level == level && strcmp(gMessages[i].text, text) == 0) ++count;
  }
  return count;
}

/* Library lines since `mark` that contain `code` ("[E10002]"), end in CR LF and start with the
 * logger's name. */
static int CountLibraryLine(int mark, const char* code) {
  int count = 0;
  for (int i = mark; i < gMessageCount; ++i) {
    const char* text = gMessages[i].text;
    size_t length = strlen(text);
    if (strncmp(text, "[TRACK] [", 9) == 0 && strstr(text, code) != NULL && length >= 2 &&
        strcmp(text + length - 2, "\r\n") == 0) {
      ++count;
    }
  }
  return count;
}

/* Messages since `mark` that are the plug-in's own (not library lines). */
static int CountPluginMessages(int mark) {
  int count = 0;
  for (int i = mark; i < gMessageCount; ++i) count += strncmp(gMessages[i].text, "[TRACK]", 7) != 0;
  return count;
}

static int NotFrameworkLine(int mark) {
  return CountLibraryLine(mark, "[E10001]") + CountLibraryLine(mark, "[E10002]");
}

static void DumpMessages(void) {
  for (int i = 0; i < gMessageCount; ++i) {
    fprintf(stderr, "  message %d (level %d): %s\n", i, gMessages[i].level, gMessages[i].text);
  }
}

/* ---- scenario: every plug-in message ---- */

static void ScenarioMessages(const char* work) {
  /* Without a callback nothing is delivered and nothing fails. */
  CHECK(!P.setTargetDataPath(NULL));
  CHECK(gMessageCount == 0);

  P.registerUnityLogCallback(HostLogOther);
  P.registerUnityLogCallback(HostLog); /* replaces */
  P.registerUnityLogCallback(NULL);    /* keeps HostLog */
  int mark = gMessageCount;

  const char* version = P.getFrameworkVersion();
  CHECK(version != NULL && strcmp(version, "1.3.0") == 0);
  const char* again = P.getFrameworkVersion();
  CHECK(again != NULL && strcmp(again, "1.3.0") == 0);
  CHECK(!P.getLastProcessedImage());

  CHECK(!P.activateFileSequence(NULL));
  CHECK(CountMessage(mark, "File sequence path is null", 3) == 1);

  mark = gMessageCount;
  P.getCameraCalibration(NULL);
  CHECK(CountMessage(mark, "Error: Calibration is nullpointer", 3) == 1);
  PluginCameraCalibration calibration;
  memset(&calibration, 0xAB, sizeof calibration);
  P.getCameraCalibration(&calibration);
  CHECK(calibration.width == 640 && calibration.height == 480 && calibration.fx == 600.0 &&
        calibration.fy == 600.0 && calibration.cx == 320.0 && calibration.cy == 240.0);
  for (int i = 0; i < 5; ++i) CHECK(calibration.distortion[i] == 0.0);
  CHECK(NotFrameworkLine(mark) == 1); /* a library line through the log bridge */

  /* getTrackingResult */
  mark = gMessageCount;
  P.getTrackingResult(NULL, 0);
  CHECK(CountMessage(mark, "Tracker result size is 0", 3) == 1);
  P.getTrackingResult(NULL, 1);
  CHECK(CountMessage(mark, "Provided null pointer for targets", 3) == 1);
  PluginTrackingResult results[2], copy[2];
  memset(results, 0xAB, sizeof results);
  results[0].targetName = "ghost";
  results[1].targetName = "spook";
  memcpy(copy, results, sizeof results);
  int before = gMessageCount;
  P.getTrackingResult(results, -1); /* asks the library, checks no record */
  CHECK(CountPluginMessages(before) == 0);
  CHECK(memcmp(results, copy, sizeof results) == 0);
  P.getTrackingResult(results, 2);
  CHECK(memcmp(results, copy, sizeof results) == 0);
  CHECK(CountMessage(mark, "\"ghost\" is not in tracking results", 2) == 1);
  CHECK(CountMessage(mark, "\"spook\" is not in tracking results", 2) == 1);

  /* getTargetInfo and setTargetInfo */
  mark = gMessageCount;
  P.getTargetInfo(NULL, 0);
  CHECK(!P.setTargetInfo(NULL, 0));
  CHECK(CountMessage(mark, "Target info size is 0", 3) == 2);
  P.getTargetInfo(NULL, 3);
  CHECK(!P.setTargetInfo(NULL, 3));
  CHECK(CountMessage(mark, "Provided null pointer for target infos", 3) == 2);
  PluginTargetInfo infos[1], infoCopy[1];
  memset(infos, 0xAB, sizeof infos);
  infos[0].targetName = "ghost";
  memcpy(infoCopy, infos, sizeof infos);
  mark = gMessageCount;
  P.getTargetInfo(infos, 1);
  CHECK(memcmp(infos, infoCopy, sizeof infos) == 0);
  CHECK(CountMessage(mark, "\"ghost\" is not in tracking results", 2) == 1);
  mark = gMessageCount;
  CHECK(!P.setTargetInfo(infos, -1)); /* a negative size is refused */
  CHECK(CountMessage(mark, "Target info size is negative", 3) == 1);
  CHECK(NotFrameworkLine(mark) == 0);
  mark = gMessageCount;
  CHECK(!P.setTargetInfo(infos, 1)); /* the library's answer: no framework */
  CHECK(CountMessage(mark, "\"ghost\" is not in tracking results", 2) == 1);
  CHECK(NotFrameworkLine(mark) >= 1);

  /* While map-target generation is set, missing names raise nothing, even when refused. */
  P.enableMapTargetGeneration(true, NULL, NULL);
  mark = gMessageCount;
  P.getTrackingResult(results, 1);
  P.getTargetInfo(infos, 1);
  P.setTargetInfo(infos, 1);
  CHECK(CountMessage(mark, "\"ghost\" is not in tracking results", 2) == 0);
  P.enableMapTargetGeneration(false, NULL, NULL);
  mark = gMessageCount;
  P.getTrackingResult(results, 1);
  CHECK(CountMessage(mark, "\"ghost\" is not in tracking results", 2) == 1);

  /* loadCameraCalibration and setTargetDataPath */
  mark = gMessageCount;
  CHECK(!P.loadCameraCalibration(NULL));
  CHECK(CountMessage(mark, "Camera calibration path is null", 3) == 1);
  char path[1024];
  snprintf(path, sizeof path, "%s/no_such_calibration.json", work);
  CHECK(!P.loadCameraCalibration(path));
  char expected[1100];
  snprintf(expected, sizeof expected, "Loading camera calibration from: %s", path);
  CHECK(CountMessage(mark, expected, 1) == 1);
  CHECK(CountLibraryLine(mark, "[E41001]") == 1);
  mark = gMessageCount;
  CHECK(!P.setTargetDataPath(NULL));
  CHECK(CountMessage(mark, "Target data path is null", 3) == 1);

  /* setTargetNames */
  mark = gMessageCount;
  CHECK(!P.setTargetNames(NULL, 0));
  CHECK(CountMessage(mark, "Target names size is 0", 3) == 1);
  CHECK(!P.setTargetNames(NULL, 2));
  CHECK(CountMessage(mark, "Target names are null", 3) == 1);
  const char* names[3] = {"a", NULL, ""};
  mark = gMessageCount;
  CHECK(P.setTargetNames(names, 3));
  CHECK(CountMessage(mark, "Target name \"1\" is null-pointer", 3) == 1);
  CHECK(CountMessage(mark, "Target name 2 is empty", 3) == 1);
  CHECK(CountMessage(mark, "1 Targets got set", 1) == 1);
  mark = gMessageCount;
  CHECK(P.setTargetNames(names + 1, 2));
  CHECK(CountMessage(mark, "0 Targets got set", 1) == 1);
  mark = gMessageCount;
  CHECK(!P.setTargetNames(names, -1)); /* a negative size is refused */
  CHECK(CountMessage(mark, "Target names size is negative", 3) == 1);
  CHECK(CountMessage(mark, "0 Targets got set", 1) == 0);

  /* Unchecked strings from the host: refused quietly. */
  mark = gMessageCount;
  CHECK(P.getMapPointCount(NULL) == 0);
  PluginMapPoint points[2];
  memset(points, 0xAB, sizeof points);
  PluginMapPoint pointsCopy[2];
  memcpy(pointsCopy, points, sizeof points);
  P.getMapPoints(points, NULL);
  P.getMapPoints(points, "ghost");
  CHECK(memcmp(points, pointsCopy, sizeof points) == 0);
  CHECK(P.getMapPointsVersion(NULL) == 0);
  CHECK(!P.startRecording(NULL, false));

  /* Plug-in messages carry no code and no line end. */
  for (int i = 0; i < gMessageCount; ++i) {
    if (strncmp(gMessages[i].text, "[TRACK]", 7) == 0) continue;
    size_t length = strlen(gMessages[i].text);
    CHECK(length > 0 && gMessages[i].text[length - 1] != '\n');
  }

  P.setTextureID(7);
  CHECK(P.cleanup());
  CHECK(P.getFrameworkState() == 0);
  CHECK(P.stop());
}

/* ---- headless OpenGL ---- */

#define GL_TEXTURE_2D 0x0DE1
#define GL_RGB 0x1907
#define GL_UNSIGNED_BYTE 0x1401
#define GL_PACK_ALIGNMENT 0x0D05
#define GL_UNPACK_ALIGNMENT 0x0CF5
#define GL_TEXTURE_BINDING_2D 0x8069

static struct {
  void (*genTextures)(int32_t, uint32_t*);
  void (*bindTexture)(uint32_t, uint32_t);
  void (*texImage2D)(uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t,
                     const void*);
  void (*getTexImage)(uint32_t, int32_t, uint32_t, uint32_t, void*);
  void (*pixelStorei)(uint32_t, int32_t);
  void (*getIntegerv)(uint32_t, int32_t*);
  void (*finish)(void);
} GL;

static EGLDisplay gDisplay = EGL_NO_DISPLAY;
static EGLConfig gConfig = NULL;

/* Makes a new context current on the calling thread. */
static int MakeCurrentContext(void) {
  EGLContext context = eglCreateContext(gDisplay, gConfig, EGL_NO_CONTEXT, NULL);
  return context != EGL_NO_CONTEXT &&
         eglMakeCurrent(gDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, context);
}

static int MakeHeadlessContext(void) {
  EGLDisplay display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY,
                                             NULL);
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, NULL, NULL)) return 0;
  if (!eglBindAPI(EGL_OPENGL_API)) return 0;
  EGLint attributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
  EGLConfig config = NULL;
  EGLint found = 0;
  if (!eglChooseConfig(display, attributes, &config, 1, &found) || found == 0) config = NULL;
  gDisplay = display;
  gConfig = config;
  if (!MakeCurrentContext()) return 0;
#define GLFN(field, name) *(void**)(&GL.field) = (void*)eglGetProcAddress(name);
  GLFN(genTextures, "glGenTextures")
  GLFN(bindTexture, "glBindTexture")
  GLFN(texImage2D, "glTexImage2D")
  GLFN(getTexImage, "glGetTexImage")
  GLFN(pixelStorei, "glPixelStorei")
  GLFN(getIntegerv, "glGetIntegerv")
  GLFN(finish, "glFinish")
  return GL.genTextures && GL.bindTexture && GL.texImage2D && GL.getTexImage && GL.pixelStorei &&
         GL.getIntegerv && GL.finish;
}

/* A texture of `width` x `height` RGB texels, all `value`. */
static uint32_t MakeTexture(int width, int height, uint8_t value) {
  uint32_t texture = 0;
  GL.genTextures(1, &texture);
  size_t bytes = (size_t)width * height * 3;
  uint8_t* fill = malloc(bytes);
  memset(fill, value, bytes);
  GL.pixelStorei(GL_UNPACK_ALIGNMENT, 1);
  GL.bindTexture(GL_TEXTURE_2D, texture);
  GL.texImage2D(GL_TEXTURE_2D, 0, GL_RGB, width, height, 0, GL_RGB, GL_UNSIGNED_BYTE, fill);
  GL.bindTexture(GL_TEXTURE_2D, 0);
  GL.pixelStorei(GL_UNPACK_ALIGNMENT, 4); /* the default, as an engine leaves it */
  free(fill);
  return texture;
}

static uint8_t* ReadTexture(uint32_t texture, int width, int height) {
  uint8_t* pixels = malloc((size_t)width * height * 3);
  GL.finish();
  GL.pixelStorei(GL_PACK_ALIGNMENT, 1);
  GL.bindTexture(GL_TEXTURE_2D, texture);
  GL.getTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, pixels);
  GL.bindTexture(GL_TEXTURE_2D, 0);
  return pixels;
}

/* The test frames: byte (x, y, channel) of frame k, as the test writes them. */
static uint8_t FrameByte(int x, int y, int c, int k) {
  return (uint8_t)((x * 3 + y * 5 + c * 85 + k * 40) & 255);
}

/* Texture equals frame k; "uniform" compares with the one value instead. */
static int TextureEqualsFrame(uint32_t texture, int width, int height, int k) {
  uint8_t* pixels = ReadTexture(texture, width, height);
  int equal = 1;
  for (int y = 0; y < height && equal; ++y)
    for (int x = 0; x < width && equal; ++x)
      for (int c = 0; c < 3; ++c)
        if (pixels[((size_t)y * width + x) * 3 + c] != FrameByte(x, y, c, k)) equal = 0;
  free(pixels);
  return equal;
}

static int TextureIsUniform(uint32_t texture, int width, int height, uint8_t value) {
  uint8_t* pixels = ReadTexture(texture, width, height);
  int uniform = 1;
  for (size_t i = 0; i < (size_t)width * height * 3; ++i) uniform &= pixels[i] == value;
  free(pixels);
  return uniform;
}

static int OpenGLLoaded(void) {
  void* handle = dlopen("libOpenGL.so.0", RTLD_NOW | RTLD_NOLOAD);
  if (handle == NULL) handle = dlopen("libGL.so.1", RTLD_NOW | RTLD_NOLOAD);
  if (handle != NULL) dlclose(handle);
  return handle != NULL;
}

/* ---- scenario: a whole session with the render event ---- */

/* Target data path, the target "poster", the calibration file, initialisation. */
static int InitializeSession(const char* work) {
  char path[1024];
  snprintf(path, sizeof path, "%s/data", work);
  const char* names[1] = {"poster"};
  if (!P.setTargetDataPath(path) || !P.setTargetNames(names, 1)) return 0;
  snprintf(path, sizeof path, "%s/calibration.json", work);
  return P.loadCameraCalibration(path) && P.initializeFramework();
}

static void ScenarioSession(const char* work, int fallback) {
  char path[1024];
  P.registerUnityLogCallback(HostLog);
  PluginRenderEvent render = P.GetRenderEventFunc();
  CHECK(render != NULL);

  /* Settings and initialisation; library lines arrive through the bridge. */
  int mark = gMessageCount;
  CHECK(InitializeSession(work));
  CHECK(CountMessage(mark, "1 Targets got set", 1) == 1);
  CHECK(CountLibraryLine(mark, "[I41000]") == 1);
  CHECK(P.getFrameworkState() == 0);
  PluginCameraCalibration calibration;
  P.getCameraCalibration(&calibration);
  CHECK(calibration.width == 640 && calibration.height == 480 && calibration.fx == 500.0 &&
        calibration.cy == 250.0 && calibration.distortion[0] == 0.125);

  /* Texture set, no frame yet: width 0, nothing uploaded, the library says why. */
  uint32_t texture = MakeTexture(640, 480, 0x11);
  P.setTextureID((int32_t)texture);
  mark = gMessageCount;
  render(1);
  CHECK(fallback ? OpenGLLoaded() : 1); /* the plug-in loaded OpenGL by itself */
  CHECK(TextureIsUniform(texture, 640, 480, 0x11));
  CHECK(CountLibraryLine(mark, "[E26100]") == 1);

  /* Frames of the file sequence; the render event shows the last one. */
  snprintf(path, sizeof path, "%s/frames", work);
  CHECK(P.activateFileSequence(path));
  for (int k = 0; k < 3; ++k) {
    CHECK(P.process());
    if (k == 0) {
      render(1);
      CHECK(TextureEqualsFrame(texture, 640, 480, 0));
    }
  }
  CHECK(P.getFrameworkState() == 1);
  int32_t unpack = 0;
  GL.getIntegerv(GL_UNPACK_ALIGNMENT, &unpack);
  render(1);
  CHECK(TextureEqualsFrame(texture, 640, 480, 2));
  int32_t after = 0, bound = -1;
  GL.getIntegerv(GL_UNPACK_ALIGNMENT, &after);
  GL.getIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  CHECK(after == unpack && bound == 0);

  /* Results for the image target; unknown names stay untouched. */
  PluginTrackingResult results[2], copy[2];
  memset(results, 0xAB, sizeof results);
  results[0].targetName = "poster";
  results[1].targetName = "ghost";
  memcpy(copy, results, sizeof results);
  mark = gMessageCount;
  P.getTrackingResult(results, 2);
  CHECK(results[0].targetType == 1);
  CHECK(results[0].trackingState == 0 || results[0].trackingState == 1);
  CHECK(results[0].reserved == copy[0].reserved);
  if (results[0].trackingState == 0) { /* an untracked entry: zero translation, identity */
    for (int i = 0; i < 3; ++i) CHECK(results[0].translation[i] == 0.0);
    for (int i = 0; i < 9; ++i) CHECK(results[0].rotation[i] == (i % 4 == 0 ? 1.0 : 0.0));
  }
  CHECK(memcmp(&results[1], &copy[1], sizeof results[1]) == 0);
  CHECK(CountMessage(mark, "\"ghost\" is not in tracking results", 2) == 1);
  fprintf(stderr, "poster: state %d, translation %g %g %g\n", results[0].trackingState,
          results[0].translation[0], results[0].translation[1], results[0].translation[2]);

  /* Target information: read, flip `listed`, read back. */
  PluginTargetInfo info;
  memset(&info, 0, sizeof info);
  info.targetName = "poster";
  P.getTargetInfo(&info, 1);
  CHECK(info.targetType == 1);
  CHECK(info.minX <= info.maxX && info.minY <= info.maxY && info.minZ <= info.maxZ);
  CHECK(info.maxX > info.minX);
  const bool listed = info.listed;
  info.listed = !listed;
  info.targetType = 99; /* ignored */
  CHECK(P.setTargetInfo(&info, 1));
  PluginTargetInfo reread;
  memset(&reread, 0, sizeof reread);
  reread.targetName = "poster";
  P.getTargetInfo(&reread, 1);
  CHECK(reread.listed == !listed && reread.targetType == 1 && reread.maxX == info.maxX);
  info.minX = info.maxX + 1.0; /* a box the library refuses */
  mark = gMessageCount;
  CHECK(!P.setTargetInfo(&info, 1));
  CHECK(CountLibraryLine(mark, "[E24100]") == 1);

  /* The sequence ends: no looping through the plug-in. */
  CHECK(!P.process());
  CHECK(P.getFrameworkState() == 3);

  /* Texture id 0: no image is fetched and nothing uploaded. */
  snprintf(path, sizeof path, "%s/frames", work);
  CHECK(P.activateFileSequence(path));
  CHECK(P.process());
  P.setTextureID(0);
  uint32_t untouched = MakeTexture(640, 480, 0x22);
  mark = gMessageCount;
  render(1);
  CHECK(gMessageCount == mark);
  CHECK(TextureIsUniform(untouched, 640, 480, 0x22));

  /* Widths 1920 (uploaded) and 1921 (not), and an odd width whose rows are no multiple of 4
   * bytes, uploaded with the engine's default unpack alignment of 4 in place. Each texture is
   * one texel wider than the frame, so that column shows what was written. */
  static const struct {
    const char* folder;
    int width, height, uploaded;
  } kWidthCases[] = {{"wide1920", 1920, 8, 1}, {"wide1921", 1921, 8, 0}, {"odd37", 37, 5, 1}};
  const int sizeMark = gMessageCount;
  for (size_t i = 0; i < sizeof kWidthCases / sizeof kWidthCases[0]; ++i) {
    const int width = kWidthCases[i].width, height = kWidthCases[i].height;
    uint32_t wide = MakeTexture(width + 1, height, 0x33);
    P.setTextureID((int32_t)wide);
    snprintf(path, sizeof path, "%s/%s", work, kWidthCases[i].folder);
    CHECK(P.activateFileSequence(path));
    CHECK(P.process());
    render(1);
    uint8_t* pixels = ReadTexture(wide, width + 1, height);
    int matches = 1;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x <= width; ++x)
        for (int c = 0; c < 3; ++c) {
          const int written = kWidthCases[i].uploaded && x < width;
          const uint8_t want = written ? FrameByte(x, y, c, 0) : 0x33;
          matches &= pixels[((size_t)y * (width + 1) + x) * 3 + c] == want;
        }
    free(pixels);
    if (!matches) fprintf(stderr, "texture of the %s frame is wrong\n", kWidthCases[i].folder);
    CHECK(matches);
  }
  /* Frames of another size than the calibration's: one warning for the session. */
  CHECK(CountLibraryLine(sizeMark, "[W21201]") == 1);

  /* cleanup: reset library, texture id and callback kept, nothing to upload. */
  uint32_t last = MakeTexture(640, 480, 0x66);
  P.setTextureID((int32_t)last);
  CHECK(P.cleanup());
  CHECK(P.getFrameworkState() == 0);
  mark = gMessageCount;
  render(1);
  CHECK(TextureIsUniform(last, 640, 480, 0x66));
  CHECK(NotFrameworkLine(mark) == 1);
}

/* ---- scenario: render thread against process and cleanup ---- */

static atomic_int gRenderStop;
static atomic_int gRenderReady;
static atomic_int gRenderCount;
static uint32_t gRenderTexture;

static void* RenderThread(void* argument) {
  PluginRenderEvent render = (PluginRenderEvent)argument;
  if (!MakeCurrentContext()) {
    atomic_store(&gRenderReady, -1);
    return NULL;
  }
  gRenderTexture = MakeTexture(640, 480, 0x77);
  atomic_store(&gRenderReady, 1);
  while (!atomic_load(&gRenderStop)) {
    render(1);
    atomic_fetch_add(&gRenderCount, 1);
  }
  return NULL;
}

static void ScenarioThreaded(const char* work) {
  char path[1024];
  P.registerUnityLogCallback(HostLog);
  /* The texture belongs to the render thread's context; the host only sets its id. */
  pthread_t thread;
  CHECK(pthread_create(&thread, NULL, RenderThread, (void*)P.GetRenderEventFunc()) == 0);
  while (atomic_load(&gRenderReady) == 0) {
  }
  CHECK(atomic_load(&gRenderReady) == 1);
  P.setTextureID((int32_t)gRenderTexture);
  for (int round = 0; round < 4; ++round) {
    CHECK(InitializeSession(work));
    snprintf(path, sizeof path, "%s/frames", work);
    CHECK(P.activateFileSequence(path));
    for (int k = 0; k < 3; ++k) CHECK(P.process());
    CHECK(P.cleanup());
  }
  atomic_store(&gRenderStop, 1);
  pthread_join(thread, NULL);
  CHECK(atomic_load(&gRenderCount) > 0);
  CHECK(P.getFrameworkState() == 0);
}

/* ---- scenario: an image target tracked through rendered frames ---- */

static void SleepMilliseconds(long milliseconds) {
  struct timespec pause = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  nanosleep(&pause, NULL);
}

/* One frame's result as a line of a results file: "frame state tx ty tz r0 ... r8". */
static void WriteResultRow(FILE* out, int frame, const PluginTrackingResult* result) {
  fprintf(out, "%d %d", frame, result->trackingState);
  for (int i = 0; i < 3; ++i) fprintf(out, " %.17g", result->translation[i]);
  for (int i = 0; i < 9; ++i) fprintf(out, " %.17g", result->rotation[i]);
  fprintf(out, "\n");
}

/* Time between camera frames: a camera's 30 frames per second unless the command line sets it
 * (a library built with sanitizers runs several times slower, and a camera as slow keeps the
 * same pace against it). */
static long gFramePeriodMs = 33L;

/* Waits until one frame period has passed since `last` and sets `last` to now. */
static void PaceFrame(struct timespec* last) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const long elapsed =
      (now.tv_sec - last->tv_sec) * 1000L + (now.tv_nsec - last->tv_nsec) / 1000000L;
  if (elapsed < gFramePeriodMs) SleepMilliseconds(gFramePeriodMs - elapsed);
  clock_gettime(CLOCK_MONOTONIC, last);
}

/* Sets the target's `listed` flag (which keeps it out of detection and tracking) through
 * setTargetInfo, beside a name the library does not know. `byte` is stored raw: a host written in
 * another language may use any non-zero byte for true. */
static void SetListed(unsigned char byte) {
  PluginTargetInfo infos[2];
  memset(infos, 0, sizeof infos);
  infos[0].targetName = "target0";
  infos[1].targetName = "ghost";
  P.getTargetInfo(infos, 1);
  memcpy(&infos[0].listed, &byte, 1);
  const int mark = gMessageCount;
  CHECK(P.setTargetInfo(infos, 2)); /* the unknown name does not stop the known one */
  CHECK(CountMessage(mark, "\"ghost\" is not in tracking results", 2) == 1);
  PluginTargetInfo reread;
  memset(&reread, 0, sizeof reread);
  reread.targetName = "target0";
  P.getTargetInfo(&reread, 1);
  CHECK(reread.listed == (byte != 0));
  CHECK(reread.maxX == infos[0].maxX && reread.minY == infos[0].minY);
}

enum { kAcquire, kExcluded, kReacquire, kDone };

/* Follows "target0" frame by frame. Once it has been tracked for 3 frames it is listed for 2
 * frames, which must report it untracked, then unlisted again until it is tracked for 2 more
 * frames. While the target is not tracked the host waits between frames (longer each time), so
 * that the detector's thread has a fresh detection for the next frame. Each frame's result goes
 * to tracking.txt as "frame state tx ty tz r0 ... r8". */
static void ScenarioTracking(const char* work, const char* dataPath) {
  char path[1100], sequence[1024];
  P.registerUnityLogCallback(HostLog);
  snprintf(sequence, sizeof sequence, "%s/sequence", work);

  int mark = gMessageCount;
  const char* names[1] = {"target0"};
  CHECK(P.setTargetDataPath(dataPath));
  CHECK(P.setTargetNames(names, 1));
  snprintf(path, sizeof path, "%s/calibration.json", sequence);
  CHECK(P.loadCameraCalibration(path));
  CHECK(P.initializeFramework());
  /* Both kinds of text reach the one callback. */
  CHECK(CountMessage(mark, "1 Targets got set", 1) == 1);
  CHECK(CountLibraryLine(mark, "[I41000]") == 1);
  CHECK(CountPluginMessages(mark) >= 2 && CountPluginMessages(mark) < gMessageCount - mark);

  PluginTargetInfo info;
  memset(&info, 0, sizeof info);
  info.targetName = "target0";
  P.getTargetInfo(&info, 1);
  CHECK(info.targetType == 1 && !info.listed);
  CHECK(info.minX < info.maxX && info.minY < info.maxY && info.minZ <= info.maxZ);

  snprintf(path, sizeof path, "%s/tracking.txt", work);
  FILE* out = fopen(path, "w");
  CHECK(out != NULL);
  if (out == NULL) return;
  CHECK(P.activateFileSequence(sequence));
  int phase = kAcquire, run = 0, waits = 0;
  for (int frame = 0; phase != kDone && P.process(); ++frame) {
    PluginTrackingResult result;
    memset(&result, 0, sizeof result);
    result.targetName = "target0";
    P.getTrackingResult(&result, 1);
    CHECK(result.targetType == 1);
    WriteResultRow(out, frame, &result);
    const int tracked = result.trackingState == 1;
    if (phase == kExcluded) {
      CHECK(!tracked);
      if (++run == 2) {
        SetListed(0);
        phase = kReacquire;
        run = 0;
      }
      continue;
    }
    run = tracked ? run + 1 : 0;
    if (!tracked) SleepMilliseconds(60L << (waits < 5 ? waits++ : 5));
    if (phase == kAcquire && run == 3) {
      SetListed(2);
      phase = kExcluded;
      run = 0;
      waits = 0;
    } else if (phase == kReacquire && run == 2) {
      phase = kDone;
    }
  }
  fclose(out);
  if (phase != kDone) fprintf(stderr, "the sequence ended in phase %d\n", phase);
  CHECK(phase == kDone);
  CHECK(P.getFrameworkState() == 1);
  CHECK(P.cleanup());
  CHECK(P.getFrameworkState() == 0);
}

/* Reads the map points of `name` through the plug-in and writes them to `file`, one "x y z" line
 * each; the count read (0 when the file cannot be written). */
static int64_t WriteMapPoints(const char* name, const char* file) {
  const int64_t count = P.getMapPointCount(name);
  FILE* points = fopen(file, "w");
  CHECK(points != NULL);
  if (points == NULL) return 0;
  if (count > 0) {
    PluginMapPoint* buffer = (PluginMapPoint*)calloc((size_t)count, sizeof(PluginMapPoint));
    CHECK(buffer != NULL);
    if (buffer != NULL) {
      P.getMapPoints(buffer, name);
      for (int64_t i = 0; i < count; ++i) {
        fprintf(points, "%.17g %.17g %.17g\n", buffer[i].x, buffer[i].y, buffer[i].z);
      }
      free(buffer);
    }
  }
  fclose(points);
  return count;
}

/* Polls the version of the map `name` (the mapper runs on its own thread and may still be adding
 * the last frames' keyframes) until it has not changed for two seconds, 60 seconds at most;
 * each new version goes to `versions`. The last version read. Half a second was too short: a
 * bundle adjustment under a sanitizer on a busy machine can take longer, and the map then
 * changed between the two saves that follow. */
static uint64_t WaitForSteadyMap(const char* name, uint64_t version, FILE* versions) {
  int quiet = 0;
  for (int poll = 0; poll < 1200 && quiet < 40; ++poll) {
    SleepMilliseconds(50);
    const uint64_t now = P.getMapPointsVersion(name);
    quiet = now == version ? quiet + 1 : 0;
    if (now != version) fprintf(versions, "%llu\n", (unsigned long long)now);
    version = now;
  }
  CHECK(quiet >= 40);
  return version;
}

/* The number of BMP frames in `folder`. */
static int CountFrames(const char* folder) {
  DIR* dir = opendir(folder);
  CHECK(dir != NULL);
  if (dir == NULL) return 0;
  int count = 0;
  for (struct dirent* entry = readdir(dir); entry != NULL; entry = readdir(dir)) {
    const size_t length = strlen(entry->d_name);
    count += length > 4 && strcmp(entry->d_name + length - 4, ".bmp") == 0;
  }
  closedir(dir);
  return count;
}

/* Follows the map target `name` through the frames of `sequence` at a camera's pace
 * (PaceFrame), each frame's result written to `resultFile`; when `versions` is given, each new map
 * version goes there. While the map is not tracked the host waits a little longer, so that the
 * detector's or relocaliser's thread has a result for the next frame. The host stops after the
 * last frame, so the framework keeps running (the end of the sequence would stop it). The last
 * version read. */
static uint64_t FollowMapTarget(const char* name, const char* sequence, const char* resultFile,
                                FILE* versions) {
  FILE* out = fopen(resultFile, "w");
  CHECK(out != NULL);
  if (out == NULL) return 0;
  const int frames = CountFrames(sequence);
  CHECK(P.activateFileSequence(sequence));
  struct timespec last;
  clock_gettime(CLOCK_MONOTONIC, &last);
  uint64_t version = P.getMapPointsVersion(name);
  int waits = 0;
  for (int frame = 0; frame < frames && P.process(); ++frame) {
    PaceFrame(&last);
    PluginTrackingResult result;
    memset(&result, 0, sizeof result);
    result.targetName = name;
    P.getTrackingResult(&result, 1);
    if (result.targetType != 0 || result.trackingState == 1) CHECK(result.targetType == 4);
    WriteResultRow(out, frame, &result);
    const uint64_t now = P.getMapPointsVersion(name);
    CHECK(now >= version);
    if (versions != NULL && now != version) fprintf(versions, "%llu\n", (unsigned long long)now);
    version = now;
    if (result.trackingState != 1) SleepMilliseconds(60L << (waits < 3 ? waits++ : 3));
  }
  fclose(out);
  return version;
}

/* The map target "desk_map": its points and version before the first frame, then every frame's
 * result written to tracking.txt. Saving is refused (the map is tracked, not recorded). */
static void ScenarioMapTracking(const char* work, const char* dataPath) {
  char path[1100], sequence[1024];
  P.registerUnityLogCallback(HostLog);
  snprintf(sequence, sizeof sequence, "%s/sequence", work);
  const char* names[1] = {"desk_map"};
  CHECK(P.setTargetDataPath(dataPath));
  CHECK(P.setTargetNames(names, 1));
  snprintf(path, sizeof path, "%s/calibration.json", sequence);
  CHECK(P.loadCameraCalibration(path));
  CHECK(P.initializeFramework());

  PluginTargetInfo info;
  memset(&info, 0, sizeof info);
  info.targetName = "desk_map";
  P.getTargetInfo(&info, 1);
  CHECK(info.targetType == 4);
  CHECK(P.getMapPointsVersion("desk_map") == 17);
  CHECK(P.getMapPointsVersion("ghost") == 0);
  snprintf(path, sizeof path, "%s/map_points.txt", work);
  CHECK(WriteMapPoints("desk_map", path) > 0);

  snprintf(path, sizeof path, "%s/tracking.txt", work);
  CHECK(FollowMapTarget("desk_map", sequence, path, NULL) == 17);
  CHECK(!P.saveMapTarget());
  CHECK(P.getMapPointsVersion("desk_map") == 17);
  CHECK(P.cleanup());
  CHECK(P.getFrameworkState() == 0);
}

/* Records the map target "desk_rec" from the image target "desk_target" of the target data folder
 * while the camera moves through <work>/sequence (its first frames hold the start view while the
 * detector's thread finds the image target): each frame's map result goes to recording.txt and
 * each new map version to versions.txt. Once the map has stopped changing, its points go to
 * recorded_points.txt and it is saved into <work>/recorded; a second save without a change is
 * refused. A fresh session in tracking mode then loads the saved map (same version and point
 * count) and tracks the same frames again, its results in reloaded.txt. */
static void ScenarioMapRecording(const char* work, const char* dataPath) {
  char path[1100], sequence[1024], output[1024], calibration[1100];
  P.registerUnityLogCallback(HostLog);
  snprintf(sequence, sizeof sequence, "%s/sequence", work);
  snprintf(output, sizeof output, "%s/recorded", work);
  snprintf(calibration, sizeof calibration, "%s/calibration.json", sequence);
  const char* imageTarget[1] = {"desk_target"};
  CHECK(P.setTargetDataPath(dataPath));
  CHECK(P.setTargetNames(imageTarget, 1));
  CHECK(P.loadCameraCalibration(calibration));
  CHECK(P.enableMapTargetGeneration(true, "desk_rec", output));
  CHECK(P.initializeFramework());
  CHECK(P.getMapPointsVersion("desk_rec") == 0);
  CHECK(P.getMapPointCount("desk_rec") == 0);
  CHECK(!P.saveMapTarget()); /* nothing recorded before the first frame */

  snprintf(path, sizeof path, "%s/versions.txt", work);
  FILE* versions = fopen(path, "w");
  CHECK(versions != NULL);
  if (versions == NULL) return;
  snprintf(path, sizeof path, "%s/recording.txt", work);
  uint64_t version = FollowMapTarget("desk_rec", sequence, path, versions);
  version = WaitForSteadyMap("desk_rec", version, versions);
  fclose(versions);
  snprintf(path, sizeof path, "%s/recorded_points.txt", work);
  const int64_t count = WriteMapPoints("desk_rec", path);
  CHECK(count > 0);
  CHECK(version > 0);
  CHECK(P.saveMapTarget());
  CHECK(!P.saveMapTarget()); /* unchanged since the save */
  CHECK(P.getFrameworkState() == 1);
  CHECK(P.cleanup());

  const char* mapTarget[1] = {"desk_rec"};
  CHECK(P.enableMapTargetGeneration(false, "", ""));
  CHECK(P.setTargetDataPath(output));
  CHECK(P.setTargetNames(mapTarget, 1));
  CHECK(P.loadCameraCalibration(calibration));
  CHECK(P.initializeFramework());
  PluginTargetInfo info;
  memset(&info, 0, sizeof info);
  info.targetName = "desk_rec";
  P.getTargetInfo(&info, 1);
  CHECK(info.targetType == 4);
  CHECK(P.getMapPointsVersion("desk_rec") == version);
  CHECK(P.getMapPointCount("desk_rec") == count);
  snprintf(path, sizeof path, "%s/reloaded.txt", work);
  CHECK(FollowMapTarget("desk_rec", sequence, path, NULL) == version);
  CHECK(!P.saveMapTarget()); /* tracking mode */
  CHECK(P.cleanup());
  CHECK(P.getFrameworkState() == 0);
}

/* A buffer of `count` map points whose end abuts a page that cannot be touched, so that a write
 * past it ends the host; *mapping and *length are what munmap takes. NULL when it cannot be
 * made. */
static PluginMapPoint* GuardedPoints(int64_t count, void** mapping, size_t* length) {
  const size_t page = (size_t)sysconf(_SC_PAGESIZE);
  const size_t bytes = (size_t)count * sizeof(PluginMapPoint);
  const size_t usable = (bytes + page - 1) / page * page;
  *length = usable + page;
  *mapping = mmap(NULL, *length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (*mapping == MAP_FAILED) return NULL;
  if (mprotect((char*)*mapping + usable, page, PROT_NONE) != 0) {
    munmap(*mapping, *length);
    return NULL;
  }
  return (PluginMapPoint*)((char*)*mapping + usable - bytes);
}

struct MapCountCall {
  const char* name;
  int64_t count;
};

static void* CountMapPoints(void* argument) {
  struct MapCountCall* call = (struct MapCountCall*)argument;
  call->count = P.getMapPointCount(call->name);
  return NULL;
}

static void* ReadDeskMapPoints(void* out) {
  P.getMapPoints(out, "desk_map");
  return NULL;
}

/* Two host threads read map points: this thread counts "desk_small", a second thread then
 * counts the larger "desk_map", and this thread reads "desk_map" into its buffer sized by its
 * own count, which ends at a guard page (as when a recorded map grows between a thread's count
 * and its read). The read stops at this thread's count: its points are the first of desk_map's.
 * A thread that never counted gets nothing written. */
static void ScenarioMapThreads(const char* work, const char* dataPath) {
  char path[1100];
  P.registerUnityLogCallback(HostLog);
  const char* names[2] = {"desk_small", "desk_map"};
  CHECK(P.setTargetDataPath(dataPath));
  CHECK(P.setTargetNames(names, 2));
  snprintf(path, sizeof path, "%s/sequence/calibration.json", work);
  CHECK(P.loadCameraCalibration(path));
  CHECK(P.initializeFramework());

  const int64_t small = P.getMapPointCount("desk_small");
  struct MapCountCall other = {"desk_map", 0};
  pthread_t thread;
  CHECK(pthread_create(&thread, NULL, CountMapPoints, &other) == 0);
  pthread_join(thread, NULL);
  CHECK(small > 0 && other.count > small);
  if (small <= 0 || other.count <= small) return;

  void* mapping = NULL;
  size_t length = 0;
  PluginMapPoint* mine = GuardedPoints(small, &mapping, &length);
  CHECK(mine != NULL);
  if (mine == NULL) return;
  P.getMapPoints(mine, "desk_map");  /* a write past `small` points ends the host here */

  PluginMapPoint* all = (PluginMapPoint*)calloc((size_t)other.count, sizeof(PluginMapPoint));
  CHECK(all != NULL);
  if (all != NULL) {
    CHECK(P.getMapPointCount("desk_map") == other.count);
    P.getMapPoints(all, "desk_map");
    CHECK(memcmp(mine, all, (size_t)small * sizeof(PluginMapPoint)) == 0);
    free(all);
  }
  munmap(mapping, length);

  /* A thread that never counted: nothing is written. */
  mine = GuardedPoints(0, &mapping, &length);
  CHECK(mine != NULL);
  if (mine != NULL) {
    CHECK(pthread_create(&thread, NULL, ReadDeskMapPoints, mine) == 0);
    pthread_join(thread, NULL);
    munmap(mapping, length);
  }
  CHECK(P.cleanup());
}

/* The CAD target "box": listed as kind 3 with its bounds, then every frame's result written to
 * cad_tracking.txt at a camera's pace; while the box is not tracked the host waits a little
 * longer, so that the detector's thread has a fresh find for the next frame. */
static void ScenarioCADTracking(const char* work, const char* dataPath) {
  char path[1100], sequence[1024];
  P.registerUnityLogCallback(HostLog);
  snprintf(sequence, sizeof sequence, "%s/sequence", work);
  const char* names[1] = {"box"};
  CHECK(P.setTargetDataPath(dataPath));
  CHECK(P.setTargetNames(names, 1));
  snprintf(path, sizeof path, "%s/calibration.json", sequence);
  CHECK(P.loadCameraCalibration(path));
  CHECK(P.initializeFramework());

  PluginTargetInfo info;
  memset(&info, 0, sizeof info);
  info.targetName = "box";
  P.getTargetInfo(&info, 1);
  CHECK(info.targetType == 3 && !info.listed);
  CHECK(info.minX < info.maxX && info.minY < info.maxY && info.minZ < info.maxZ);

  snprintf(path, sizeof path, "%s/cad_tracking.txt", work);
  FILE* out = fopen(path, "w");
  CHECK(out != NULL);
  if (out == NULL) return;
  CHECK(P.activateFileSequence(sequence));
  int waits = 0;
  for (int frame = 0; P.process(); ++frame) {
    PluginTrackingResult result;
    memset(&result, 0, sizeof result);
    result.targetName = "box";
    P.getTrackingResult(&result, 1);
    CHECK(result.targetType == 3);
    WriteResultRow(out, frame, &result);
    SleepMilliseconds(result.trackingState == 1 ? 33L : 60L << (waits < 3 ? waits++ : 3));
  }
  fclose(out);
  CHECK(P.cleanup());
  CHECK(P.getFrameworkState() == 0);
}

/* ---- hostile hosts ---- */

/* A session with frames processed and a recording running; the host then leaves without cleanup
 * (after unloading the plug-in when `unload` is set). The static destructors of the plug-in and
 * the library run at exit; the test checks the exit status and the finished recording. */
static void ScenarioNoCleanup(const char* work, int unload) {
  char path[1024];
  P.registerUnityLogCallback(HostLog);
  CHECK(InitializeSession(work));
  snprintf(path, sizeof path, "%s/recordings", work);
  CHECK(P.startRecording(path, false));
  snprintf(path, sizeof path, "%s/frames", work);
  CHECK(P.activateFileSequence(path));
  for (int k = 0; k < 3; ++k) CHECK(P.process());
  if (unload) CHECK(dlclose(gPluginHandle) == 0);
}

static void LateCallAtExit(void);

/* Set when the log callback is to leave the process at its next message. */
static atomic_int gExitAtNextMessage;

static void ExitingLog(const char* text, int32_t level) {
  HostLog(text, level);
  if (atomic_load(&gExitAtNextMessage)) exit(0);
}

static atomic_int gProcessing;

/* Processes frames of the active sequence until the process ends. */
static void* ProcessingThread(void* argument) {
  (void)argument;
  for (;;) {
    atomic_store(&gProcessing, 1);
    P.process();
  }
  return NULL;
}

/* Loads the target `name` of <scene>/data (and records the map target `map` when not NULL into
 * <work>/recorded) with the calibration of <scene>/sequence, processes every frame of that
 * sequence but leaves it unfinished, and then leaves without cleanup as `how` says:
 *   "exit"      exit() (the plug-in's static state ends among the static destructors)
 *   "unload"    dlclose of the plug-in, then exit()
 *   "stopped"   stop(), then exit()
 *   "reload"    dlclose, dlopen again, a second session of the same target, then exit()
 *   "callback"  exit() from the log callback, inside the next process() call
 *   "thread"    a second host thread keeps processing frames while the main thread calls exit()
 *   "late-last", "late-first", "late-destructor"   exit(), with the export of the given index
 *               called once more at exit (see the comment where they are handled)
 * The scene's sequence holds one frame more than the host processes before leaving. */
static void ScenarioLeave(const char* plugin, const char* work, const char* scene, const char* how,
                          const char* name, const char* map) {
  char path[1200], sequence[1100];
  const int reload = strcmp(how, "reload") == 0;
  for (int session = 0; session < (reload ? 2 : 1); ++session) {
    if (session == 1) {
      CHECK(dlclose(gPluginHandle) == 0);
      if (!LoadPlugin(plugin)) {
        ++gFailures;
        return;
      }
    }
    P.registerUnityLogCallback(ExitingLog);
    const char* names[1] = {name};
    snprintf(path, sizeof path, "%s/data", scene);
    CHECK(P.setTargetDataPath(path));
    CHECK(P.setTargetNames(names, 1));
    snprintf(sequence, sizeof sequence, "%s/sequence", scene);
    snprintf(path, sizeof path, "%s/calibration.json", sequence);
    CHECK(P.loadCameraCalibration(path));
    /* The plug-in stays loaded when the host unloads it: its first session still runs, and the
     * second session's map-target setting and initialisation are refused with their codes. */
    int mark = gMessageCount;
    if (map != NULL) {
      snprintf(path, sizeof path, "%s/recorded", work);
      CHECK(P.enableMapTargetGeneration(true, map, path) ||
            (session == 1 && CountLibraryLine(mark, "[E12100]") == 1));
    }
    mark = gMessageCount;
    CHECK(P.initializeFramework() || (session == 1 && CountLibraryLine(mark, "[E12001]") == 1));
    CHECK(P.activateFileSequence(sequence));
    DIR* folder = opendir(sequence);
    int frames = 0;
    for (struct dirent* entry; folder != NULL && (entry = readdir(folder)) != NULL;) {
      frames += strstr(entry->d_name, ".bmp") != NULL;
    }
    if (folder != NULL) closedir(folder);
    CHECK(frames >= 2);
    for (int k = 0; k + 1 < frames; ++k) CHECK(P.process());
    CHECK(P.getFrameworkState() == 1);
  }
  if (gFailures != 0) return;
  if (strncmp(how, "late-", 5) == 0) {
    /* Export gLateCall once more at exit: "late-last" from an exit handler registered now (it
     * runs before the plug-in's teardown), "late-first" from one registered before the plug-in
     * was first called (it runs after the teardown), "late-destructor" from the host's own
     * destructor (after everything). */
    if (strcmp(how, "late-last") == 0) atexit(LateCallAtExit);
    if (strcmp(how, "late-destructor") == 0) setenv("OKAAPI_HOST_LATE_DESTRUCTOR", "1", 1);
  } else if (strcmp(how, "exit") == 0 || reload) {
  } else if (strcmp(how, "unload") == 0) {
    CHECK(dlclose(gPluginHandle) == 0);
  } else if (strcmp(how, "stopped") == 0) {
    CHECK(P.stop());
  } else if (strcmp(how, "callback") == 0) {
    /* The sequence's last frame: its result lines reach the callback; a frame that logs nothing
     * is followed by the end of the sequence, which does. */
    atomic_store(&gExitAtNextMessage, 1);
    P.process();
    P.process();
    fprintf(stderr, "the callback was not called\n");
    ++gFailures;
  } else if (strcmp(how, "thread") == 0) {
    CHECK(P.activateFileSequence(sequence));
    pthread_t thread;
    CHECK(pthread_create(&thread, NULL, ProcessingThread, NULL) == 0);
    while (!atomic_load(&gProcessing)) SleepMilliseconds(1);
    SleepMilliseconds(20);
  } else {
    fprintf(stderr, "unknown way to leave: %s\n", how);
    ++gFailures;
  }
}

/* ---- exports called while the process exits ---- */

static const char* gLateName = NULL;
static char gLateWork[1100];
static char gLateScene[1100];
static int gLateCall = -1;
#define kLateCalls 28

/* Calls export `index` (0 .. kLateCalls - 1) with the arguments a host would pass. */
static void CallExport(int index) {
  char path[1200];
  const char* names[1] = {gLateName};
  PluginTrackingResult results[1];
  PluginTargetInfo infos[1];
  PluginCameraCalibration calibration;
  static PluginMapPoint points[100000];
  memset(results, 0, sizeof results);
  memset(infos, 0, sizeof infos);
  results[0].targetName = gLateName;
  infos[0].targetName = gLateName;
  switch (index) {
    case 0: { PluginRenderEvent render = P.GetRenderEventFunc(); if (render) render(1); break; }
    case 1: P.registerUnityLogCallback(HostLog); break;
    case 2: snprintf(path, sizeof path, "%s/data", gLateScene); P.setTargetDataPath(path); break;
    case 3: P.setTargetNames(names, 1); break;
    case 4:
      snprintf(path, sizeof path, "%s/sequence/calibration.json", gLateScene);
      P.loadCameraCalibration(path);
      break;
    case 5: P.enableMapTargetGeneration(true, "late_map", gLateWork); break;
    case 6: P.initializeFramework(); break;
    case 7: P.getFrameworkState(); break;
    case 8: P.getFrameworkVersion(); break;
    case 9: P.getCameraCalibration(&calibration); break;
    case 10:
      snprintf(path, sizeof path, "%s/sequence", gLateScene);
      P.activateFileSequence(path);
      break;
    case 11: P.activateUSBCamera(0); break;
    case 12: P.useAutomaticUSBCameraSetting(true); break;
    case 13: P.process(); break;
    case 14: P.getLastProcessedImage(); break;
    case 15: P.setTextureID(5); break;
    case 16: P.getTrackingResult(results, 1); break;
    case 17: P.getTargetInfo(infos, 1); break;
    case 18: P.getTargetInfo(infos, 1); P.setTargetInfo(infos, 1); break;
    case 19: P.getMapPointCount(gLateName); break;
    case 20:
      if (P.getMapPointCount(gLateName) <= 100000) P.getMapPoints(points, gLateName);
      break;
    case 21: P.getMapPointsVersion(gLateName); break;
    case 22: P.saveMapTarget(); break;
    case 23:
      snprintf(path, sizeof path, "%s/late_recording", gLateWork);
      P.startRecording(path, false);
      P.process();
      break;
    case 24: P.stopRecording(); break;
    case 25: P.isRecording(); break;
    case 26: P.stop(); break;
    case 27: P.cleanup(); break;
    default: break;
  }
}

static void LateCallAtExit(void) { CallExport(gLateCall); }

/* The host's own destructor: runs after every exit handler and static destructor. */
__attribute__((destructor)) static void LateCallAtUnload(void) {
  if (gLateCall >= 0 && getenv("OKAAPI_HOST_LATE_DESTRUCTOR") != NULL) CallExport(gLateCall);
}

static atomic_int gReentrantCalls;
static atomic_int gNestedCleanupRefused;

/* Calls back into the plug-in from inside the callback: a plug-in message, a library call that
 * logs, and cleanup, which must be refused there. */
static void ReentrantLog(const char* text, int32_t level) {
  (void)text;
  (void)level;
  atomic_fetch_add(&gReentrantCalls, 1);
  P.setTargetNames(NULL, 0);       /* a plug-in message */
  P.setTargetDataPath("/nonexistent-folder"); /* a library line */
  (void)P.getFrameworkState();
  if (!P.cleanup()) atomic_fetch_add(&gNestedCleanupRefused, 1);
}

static void ScenarioReentrant(const char* work) {
  (void)work;
  P.registerUnityLogCallback(ReentrantLog);
  /* One library line: the callback runs once, its own calls are not handed back to it. */
  CHECK(!P.setTargetDataPath("/nonexistent-folder"));
  CHECK(atomic_load(&gReentrantCalls) == 1);
  CHECK(atomic_load(&gNestedCleanupRefused) == 1);
  /* One plug-in message. */
  CHECK(!P.setTargetNames(NULL, 0));
  CHECK(atomic_load(&gReentrantCalls) == 2);
  /* cleanup itself logs (stop without a framework, teardown): cleanup inside it is refused. */
  const int before = atomic_load(&gReentrantCalls);
  CHECK(P.cleanup());
  CHECK(atomic_load(&gReentrantCalls) > before);
  CHECK(atomic_load(&gNestedCleanupRefused) == atomic_load(&gReentrantCalls));
  CHECK(P.getFrameworkState() == 0);
}

static atomic_int gRaceStop;

static void* CleanupThread(void* argument) {
  (void)argument;
  for (int i = 0; i < 40 && !atomic_load(&gRaceStop); ++i) {
    CHECK(P.cleanup());
    SleepMilliseconds(2);
  }
  return NULL;
}

/* The host processes frames while a second thread calls cleanup; each call either finds a
 * framework or gets a refusal, never a crash. */
static void ScenarioCleanupRace(const char* work) {
  char path[1024];
  P.registerUnityLogCallback(HostLog);
  pthread_t thread;
  CHECK(pthread_create(&thread, NULL, CleanupThread, NULL) == 0);
  for (int round = 0; round < 12; ++round) {
    InitializeSession(work);
    snprintf(path, sizeof path, "%s/frames", work);
    P.activateFileSequence(path);
    for (int k = 0; k < 4 && P.process(); ++k) {
    }
  }
  atomic_store(&gRaceStop, 1);
  pthread_join(thread, NULL);
  CHECK(P.cleanup());
  CHECK(P.getFrameworkState() == 0);
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s <plug-in> <scenario> <work folder>\n", argv[0]);
    return 2;
  }
  const char* scenario = argv[2];
  const int session = strncmp(scenario, "session", 7) == 0;
  const int fallback = strcmp(scenario, "session-fallback") == 0;
  const int threaded = strcmp(scenario, "threaded") == 0;
  const int tracking = strcmp(scenario, "tracking") == 0;
  const int mapTracking = strcmp(scenario, "map-tracking") == 0;
  const int mapRecording = strcmp(scenario, "map-recording") == 0;
  const int cadTracking = strcmp(scenario, "cad-tracking") == 0;
  const int mapThreads = strcmp(scenario, "map-threads") == 0;
  if ((tracking || mapTracking || mapRecording || cadTracking || mapThreads) && argc < 5) {
    fprintf(stderr, "the tracking scenario needs the target data folder\n");
    return 2;
  }
  if (session || threaded) {
    if (!MakeHeadlessContext()) {
      fprintf(stderr, "no headless OpenGL context\n");
      return kSkip;
    }
    if (fallback && OpenGLLoaded()) {
      fprintf(stderr, "OpenGL is already loaded; the fallback cannot be tested\n");
      return kSkip;
    }
    if (!fallback && dlopen("libOpenGL.so.0", RTLD_NOW | RTLD_GLOBAL) == NULL) return kSkip;
  }
  const int leave = strcmp(scenario, "leave") == 0;
  if (leave && argc < 7) {
    fprintf(stderr, "usage: %s <plug-in> leave <work folder> <scene folder> <how> <target> [map]\n",
            argv[0]);
    return 2;
  }
  if (!leave && argc >= 6) {
    gFramePeriodMs = strtol(argv[5], NULL, 10);
    if (gFramePeriodMs < 1 || gFramePeriodMs > 2000) {
      fprintf(stderr, "the frame period must be 1 to 2000 ms\n");
      return 2;
    }
  }
  if (!LoadPlugin(argv[1])) return 1;
  alarm(240); /* a deadlock ends the host instead of the test's time limit */
  if (strcmp(scenario, "messages") == 0) {
    ScenarioMessages(argv[3]);
  } else if (session) {
    ScenarioSession(argv[3], fallback);
  } else if (threaded) {
    ScenarioThreaded(argv[3]);
  } else if (tracking) {
    ScenarioTracking(argv[3], argv[4]);
  } else if (mapTracking) {
    ScenarioMapTracking(argv[3], argv[4]);
  } else if (mapRecording) {
    ScenarioMapRecording(argv[3], argv[4]);
  } else if (cadTracking) {
    ScenarioCADTracking(argv[3], argv[4]);
  } else if (mapThreads) {
    ScenarioMapThreads(argv[3], argv[4]);
  } else if (strcmp(scenario, "exit-without-cleanup") == 0) {
    ScenarioNoCleanup(argv[3], 0);
  } else if (strcmp(scenario, "unload-without-cleanup") == 0) {
    ScenarioNoCleanup(argv[3], 1);
  } else if (leave) {
    const char* map = argc >= 8 && strcmp(argv[7], "-") != 0 ? argv[7] : NULL;
    if (argc >= 9) {
      gLateCall = atoi(argv[8]);
      gLateName = argv[6];
      snprintf(gLateWork, sizeof gLateWork, "%s", argv[3]);
      snprintf(gLateScene, sizeof gLateScene, "%s", argv[4]);
      if (strcmp(argv[5], "late-first") == 0) atexit(LateCallAtExit);
    }
    ScenarioLeave(argv[1], argv[3], argv[4], argv[5], argv[6], map);
  } else if (strcmp(scenario, "reentrant") == 0) {
    ScenarioReentrant(argv[3]);
  } else if (strcmp(scenario, "cleanup-race") == 0) {
    ScenarioCleanupRace(argv[3]);
  } else {
    fprintf(stderr, "unknown scenario %s\n", scenario);
    return 2;
  }
  if (gFailures != 0) {
    DumpMessages();
    fprintf(stderr, "%d checks failed\n", gFailures);
    return 1;
  }
  return 0;
}
