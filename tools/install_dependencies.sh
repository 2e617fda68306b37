#!/bin/sh
# Installs everything the project needs to build and test on a fresh Debian 12 machine.
# Run as root. CI checks this list on a new minimal Debian 12 root (.ci/fresh_debian.sh).
set -eu
export DEBIAN_FRONTEND=noninteractive
apt-get update
# Toolchain and build; the library's dependencies (Assimp's package links zlib; GLFW and the
# OpenGL lookup want libOpenGL); tests and benchmarks; headless OpenGL for the plug-in tests
# (Mesa EGL with its software renderer) and Xvfb for GLFW windows on a machine without a display;
# clang, its sanitizer/libFuzzer runtimes and its OpenMP for the fuzzers; qrencode for the QR-code
# test data; OpenCV (image processing, KLT, homography) and zxing-cpp as the peers some benchmarks
# measure beside ours.
apt-get install -y --no-install-recommends \
  g++ cmake make pkg-config git ca-certificates \
  libeigen3-dev libceres-dev libassimp-dev zlib1g-dev libspdlog-dev libfmt-dev libcereal-dev \
  rapidjson-dev picojson-dev libstb-dev libglfw3-dev libopengl-dev \
  libgtest-dev libgmock-dev libbenchmark-dev \
  xvfb xauth libgl1-mesa-dri libglx-mesa0 libegl-mesa0 libegl1 libgl-dev libegl-dev libgles-dev \
  clang libclang-rt-14-dev libomp-dev qrencode libopencv-imgproc-dev libopencv-video-dev \
  libopencv-calib3d-dev libzxing-dev
