# Every dependency comes from Debian packages (see tools/install_dependencies.sh).

find_package(Threads REQUIRED)
find_package(Eigen3 3.3 REQUIRED NO_MODULE)
find_package(Ceres REQUIRED)
find_package(assimp REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(cereal REQUIRED)
find_package(glfw3 3.3 REQUIRED)
find_package(OpenMP REQUIRED COMPONENTS CXX)
find_package(OpenGL REQUIRED COMPONENTS OpenGL EGL)

find_path(RAPIDJSON_INCLUDE_DIR rapidjson/rapidjson.h REQUIRED)
find_path(PICOJSON_INCLUDE_DIR picojson.h REQUIRED)
# stb headers live in /usr/include/stb. Assimp's libdraco exports its own copy of the stb image
# functions, so the stb implementation is compiled (with static linkage) in one source file of
# ours instead of linking Debian's libstb.
find_path(STB_INCLUDE_DIR stb_image.h PATH_SUFFIXES stb REQUIRED)

add_library(okaapi_dependencies INTERFACE)
target_include_directories(okaapi_dependencies SYSTEM INTERFACE
  ${RAPIDJSON_INCLUDE_DIR} ${PICOJSON_INCLUDE_DIR} ${STB_INCLUDE_DIR})
target_link_libraries(okaapi_dependencies INTERFACE
  Eigen3::Eigen Ceres::ceres assimp::assimp spdlog::spdlog fmt::fmt cereal::cereal glfw
  OpenMP::OpenMP_CXX Threads::Threads ${CMAKE_DL_LIBS})
