#!/bin/sh
# Installs everything the project needs to build and test on a fresh Debian 12 machine.
# Run as root.
set -eu
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends \
  g++ cmake make pkg-config git ca-certificates \
  libeigen3-dev libceres-dev libassimp-dev libspdlog-dev libfmt-dev libcereal-dev \
  rapidjson-dev picojson-dev libstb-dev libglfw3-dev \
  libgtest-dev libgmock-dev libbenchmark-dev \
  xvfb xauth libgl1-mesa-dri libglx-mesa0 libegl-mesa0 libegl1 libgl-dev libegl-dev libgles-dev \
  clang libclang-rt-14-dev qrencode
