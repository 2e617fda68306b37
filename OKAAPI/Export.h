#pragma once

// Marks the classes and functions that the OKAAPI shared library exports. Everything else keeps
// the hidden default visibility.
#if defined(_WIN32)
#if defined(OKAAPI_BUILDING_LIBRARY)
#define OKAAPI_EXPORT __declspec(dllexport)
#else
#define OKAAPI_EXPORT __declspec(dllimport)
#endif
#else
#define OKAAPI_EXPORT __attribute__((visibility("default")))
#endif
