#ifndef OKAAPI_SHARED_PLUGIN_INTERFACE_H
#define OKAAPI_SHARED_PLUGIN_INTERFACE_H

/* Flat interface of the engine plug-in OKAAPI-Shared: plain C functions and records over the
 * tracking library's class interface, for hosts that load the plug-in by name (C, C#, ...).
 *
 * Records are wire formats (little-endian, x86-64 natural alignment); arrays are owned by the
 * caller. Argument errors are reported to the callback of registerUnityLogCallback as plain
 * texts; failures inside the library arrive there as the library's coded log lines. No function
 * lets an exception escape. Exports that reach the library hold the plug-in's call lock, so
 * calls from several host threads run one after the other (cleanup waits for a frame being
 * processed); the render-event function runs on the engine's render thread without it. A log
 * callback may call the plug-in; what such nested calls log is not handed back to it. */

#include <stdbool.h>
#include <stdint.h>

#if defined(_WIN32)
#define OKAAPI_SHARED_EXPORT __declspec(dllexport)
#else
#define OKAAPI_SHARED_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One element of getTrackingResult (120 bytes). `targetName` is read; bytes 8 to 15 are never
 * written; the rest is written when the name is among the library's results. */
typedef struct PluginTrackingResult {
  const char* targetName;
  uint64_t reserved;
  double translation[3];
  double rotation[9]; /* 3 x 3, row by row */
  int32_t targetType; /* 0 unknown, 1 image, 2 QR code, 3 CAD, 4 map */
  int32_t trackingState; /* 0 not tracked, 1 tracked */
} PluginTrackingResult;

/* One element of getTargetInfo / setTargetInfo (64 bytes). */
typedef struct PluginTargetInfo {
  const char* targetName;
  double minX, minY, minZ, maxX, maxY, maxZ;
  uint32_t targetType; /* written by getTargetInfo, ignored by setTargetInfo */
  bool listed;
} PluginTargetInfo;

/* The library's camera calibration record (80 bytes). */
typedef struct PluginCameraCalibration {
  int32_t width;
  int32_t height;
  double fx, fy, cx, cy;
  double distortion[5]; /* k1, k2, p1, p2, k3 */
} PluginCameraCalibration;

/* One map point (24 bytes). */
typedef struct PluginMapPoint {
  double x, y, z;
} PluginMapPoint;

/* Host log function: a zero-terminated text valid only during the call, and its level
 * (1 information, 2 warning, 3 error). May be called from any thread that logs. */
typedef void (*PluginLogCallback)(const char* text, int32_t level);

/* The render event the engine calls on its render thread with its OpenGL context current. */
typedef void (*PluginRenderEvent)(int32_t eventId);

/* Returns the render event: while a texture id is set it uploads the last processed image
 * (RGB bytes, widths 1 to 1920) into that texture; the host creates the texture with at least
 * the image's size. */
OKAAPI_SHARED_EXPORT PluginRenderEvent GetRenderEventFunc(void);

/* Sets the host callback (null keeps the earlier one) and routes the library's log lines to it. */
OKAAPI_SHARED_EXPORT void registerUnityLogCallback(PluginLogCallback callback);

/* Settings for the next initializeFramework. Null strings and a negative count are refused with
 * a message. */
OKAAPI_SHARED_EXPORT bool setTargetDataPath(const char* path);
OKAAPI_SHARED_EXPORT bool setTargetNames(const char** names, int32_t count);
OKAAPI_SHARED_EXPORT bool loadCameraCalibration(const char* path);
/* Stores `enable` (which silences the missing-name messages) before forwarding; null name or
 * path count as empty strings. */
OKAAPI_SHARED_EXPORT bool enableMapTargetGeneration(bool enable, const char* name,
                                                    const char* outputPath);

OKAAPI_SHARED_EXPORT bool initializeFramework(void);
OKAAPI_SHARED_EXPORT int32_t getFrameworkState(void); /* 0 idle, 1 running, 3 stopped */
OKAAPI_SHARED_EXPORT const char* getFrameworkVersion(void); /* valid until the next call */
OKAAPI_SHARED_EXPORT void getCameraCalibration(PluginCameraCalibration* out);

/* Image sources; process() takes the next image of the active one. File sequences never loop. */
OKAAPI_SHARED_EXPORT bool activateFileSequence(const char* folder);
OKAAPI_SHARED_EXPORT bool activateUSBCamera(int32_t index);
OKAAPI_SHARED_EXPORT bool useAutomaticUSBCameraSetting(bool automatic);
OKAAPI_SHARED_EXPORT bool process(void);
/* Always false: camera images reach the host through the render event only. */
OKAAPI_SHARED_EXPORT bool getLastProcessedImage(void);
OKAAPI_SHARED_EXPORT void setTextureID(int32_t id); /* 0 stops the uploads */

/* Results by name; records whose name the library does not report stay untouched. */
OKAAPI_SHARED_EXPORT void getTrackingResult(PluginTrackingResult* results, int32_t count);
OKAAPI_SHARED_EXPORT void getTargetInfo(PluginTargetInfo* infos, int32_t count);
/* False with a message for count 0, a negative count or a null array. */
OKAAPI_SHARED_EXPORT bool setTargetInfo(const PluginTargetInfo* infos, int32_t count);

/* Map points of the named map target (null or empty name: see the library). getMapPoints writes
 * at most the count that getMapPointCount last returned to the calling thread (nothing on a
 * thread that never called it), so `out` sized by that count is safe on every host thread. */
OKAAPI_SHARED_EXPORT int64_t getMapPointCount(const char* name);
OKAAPI_SHARED_EXPORT void getMapPoints(void* out, const char* name);
OKAAPI_SHARED_EXPORT uint64_t getMapPointsVersion(const char* name);
OKAAPI_SHARED_EXPORT bool saveMapTarget(void);

OKAAPI_SHARED_EXPORT bool startRecording(const char* outputFolder, bool saveGrayImage);
OKAAPI_SHARED_EXPORT bool stopRecording(void);
OKAAPI_SHARED_EXPORT bool isRecording(void);

/* stop: stops the library's framework; always true.
 * cleanup: stops the library and replaces its interface object, which resets the library's
 * settings, framework and last image; the texture id and the host callback stay. True; false
 * with a message when called from inside another export (from its log callback). At unload the
 * plug-in tears the library down by itself without calling the host callback. */
OKAAPI_SHARED_EXPORT bool stop(void);
OKAAPI_SHARED_EXPORT bool cleanup(void);

#ifdef __cplusplus
}
#endif

#endif /* OKAAPI_SHARED_PLUGIN_INTERFACE_H */
