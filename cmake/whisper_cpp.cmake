# whisper-cli for the caption tests, built from the vendored whisper.cpp archive into
# build/whisper.cpp/ with the project's own compilers. The archive lies in the shared folder
# beside the repository (../shared/vendor); the build runs once and again only when the archive
# changes (its digest keys the extraction). The app never uses this program by itself: a user
# builds their own (README) or points WHISPER_CPP_PATH at one.
#
# Sets BRIVEL_WHISPER_FOUND and, when found: the target whisper_cpp, BRIVEL_WHISPER_CLI (the
# program), BRIVEL_WHISPER_TEST_MODEL (upstream's tiny test model: the real format with random
# weights), BRIVEL_WHISPER_SAMPLE_WAV (upstream's speech sample), BRIVEL_WHISPER_TEST_MODEL_BYTES
# and BRIVEL_WHISPER_TEST_MODEL_SHA256.

set(BRIVEL_VENDOR_DIR "${PROJECT_SOURCE_DIR}/../shared/vendor" CACHE PATH
    "The folder that holds the vendored third-party archives")
set(BRIVEL_WHISPER_ARCHIVE_NAME "whisper.cpp-233fe1fc9b48.tar.xz")
get_filename_component(BRIVEL_WHISPER_ARCHIVE "${BRIVEL_VENDOR_DIR}/${BRIVEL_WHISPER_ARCHIVE_NAME}" ABSOLUTE)

# The caption tests of `target` run against the program built here; they are skipped when the
# archive is missing (BRIVEL_WHISPER_CLI is then empty). The real-app test runs a build of the
# app whose model source is the loopback server on a port fixed for this build tree, below the
# ephemeral range, so that parallel build trees do not share one.
function(brivel_add_whisper_tests target)
  if(NOT BRIVEL_WHISPER_FOUND)
    target_compile_definitions(${target} PRIVATE BRIVEL_WHISPER_CLI="" BRIVEL_WHISPER_TEST_MODEL=""
      BRIVEL_WHISPER_TEST_MODEL_SHA256="" BRIVEL_WHISPER_SAMPLE_WAV="" BRIVEL_CAPTION_TEST_APP=""
      BRIVEL_CAPTION_TEST_PORT=0 BRIVEL_CAPTION_TEST_SERVER_DIR="")
    return()
  endif()
  string(SHA256 tree_hash "${CMAKE_BINARY_DIR}")
  string(SUBSTRING "${tree_hash}" 0 4 tree_hash)
  math(EXPR BRIVEL_CAPTION_TEST_PORT "20000 + 0x${tree_hash} % 12000")
  set(BRIVEL_CAPTION_TEST_SERVER_DIR "${BRIVEL_WHISPER_ROOT}/model-server")
  set(source "${CMAKE_CURRENT_BINARY_DIR}/test_app_model_source.cpp")
  configure_file("${PROJECT_SOURCE_DIR}/tests/captions/test_app_model_source.cpp.in" "${source}" @ONLY)
  add_executable(brivel_caption_test_app "${PROJECT_SOURCE_DIR}/src/main.cpp" "${source}")
  target_link_libraries(brivel_caption_test_app PRIVATE brivel_platform brivel_core)
  brivel_target_defaults(brivel_caption_test_app)
  add_dependencies(${target} whisper_cpp brivel_caption_test_app)
  target_compile_definitions(${target} PRIVATE
    BRIVEL_WHISPER_CLI="${BRIVEL_WHISPER_CLI}"
    BRIVEL_WHISPER_TEST_MODEL="${BRIVEL_WHISPER_TEST_MODEL}"
    BRIVEL_WHISPER_TEST_MODEL_SHA256="${BRIVEL_WHISPER_TEST_MODEL_SHA256}"
    BRIVEL_WHISPER_SAMPLE_WAV="${BRIVEL_WHISPER_SAMPLE_WAV}"
    BRIVEL_CAPTION_TEST_APP="$<TARGET_FILE:brivel_caption_test_app>"
    BRIVEL_CAPTION_TEST_PORT=${BRIVEL_CAPTION_TEST_PORT}
    BRIVEL_CAPTION_TEST_SERVER_DIR="${BRIVEL_CAPTION_TEST_SERVER_DIR}")
endfunction()

set(BRIVEL_WHISPER_FOUND FALSE)
if(NOT EXISTS "${BRIVEL_WHISPER_ARCHIVE}")
  # CI sets BRIVEL_REQUIRE_VENDOR=1: there the caption tests must run against the real program.
  if("$ENV{BRIVEL_REQUIRE_VENDOR}" STREQUAL "1")
    message(FATAL_ERROR "whisper.cpp archive not found: ${BRIVEL_WHISPER_ARCHIVE}")
  endif()
  message(WARNING "whisper.cpp archive not found (${BRIVEL_WHISPER_ARCHIVE}): the caption tests against "
                  "the real whisper-cli are skipped. Set BRIVEL_VENDOR_DIR to the folder that holds it.")
  return()
endif()
set(BRIVEL_WHISPER_FOUND TRUE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${BRIVEL_WHISPER_ARCHIVE}")
file(SHA256 "${BRIVEL_WHISPER_ARCHIVE}" brivel_whisper_archive_sha256)

set(BRIVEL_WHISPER_ROOT "${CMAKE_BINARY_DIR}/whisper.cpp")

# The test model and the sample, taken out at configure time: the test app's model source
# carries the model's size and digest, fixed at build time like the real one's.
set(brivel_whisper_data "${BRIVEL_WHISPER_ROOT}/test-data")
set(brivel_whisper_data_stamp "${brivel_whisper_data}/archive.sha256")
set(brivel_whisper_data_key "")
if(EXISTS "${brivel_whisper_data_stamp}")
  file(READ "${brivel_whisper_data_stamp}" brivel_whisper_data_key)
endif()
if(NOT brivel_whisper_data_key STREQUAL brivel_whisper_archive_sha256)
  file(REMOVE_RECURSE "${brivel_whisper_data}")
  file(ARCHIVE_EXTRACT INPUT "${BRIVEL_WHISPER_ARCHIVE}" DESTINATION "${brivel_whisper_data}"
       PATTERNS "whisper.cpp/models/for-tests-ggml-tiny.bin" "whisper.cpp/samples/jfk.wav")
  file(WRITE "${brivel_whisper_data_stamp}" "${brivel_whisper_archive_sha256}")
endif()
set(BRIVEL_WHISPER_TEST_MODEL "${brivel_whisper_data}/whisper.cpp/models/for-tests-ggml-tiny.bin")
set(BRIVEL_WHISPER_SAMPLE_WAV "${brivel_whisper_data}/whisper.cpp/samples/jfk.wav")
file(SIZE "${BRIVEL_WHISPER_TEST_MODEL}" BRIVEL_WHISPER_TEST_MODEL_BYTES)
file(SHA256 "${BRIVEL_WHISPER_TEST_MODEL}" BRIVEL_WHISPER_TEST_MODEL_SHA256)

include(ExternalProject)
set(BRIVEL_WHISPER_CLI "${BRIVEL_WHISPER_ROOT}/build/bin/whisper-cli")
# ggml would take up ccache by itself; this build's own launcher, if any, is passed on instead.
set(brivel_whisper_args
  -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF
  -DWHISPER_BUILD_TESTS=OFF -DWHISPER_BUILD_SERVER=OFF -DGGML_CCACHE=OFF
  -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER} -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER})
foreach(launcher CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER)
  if(${launcher})
    list(APPEND brivel_whisper_args -D${launcher}=${${launcher}})
  endif()
endforeach()
ExternalProject_Add(whisper_cpp
  URL "${BRIVEL_WHISPER_ARCHIVE}"
  URL_HASH SHA256=${brivel_whisper_archive_sha256}
  DOWNLOAD_EXTRACT_TIMESTAMP TRUE
  PREFIX "${BRIVEL_WHISPER_ROOT}"
  SOURCE_DIR "${BRIVEL_WHISPER_ROOT}/source"
  BINARY_DIR "${BRIVEL_WHISPER_ROOT}/build"
  CMAKE_ARGS ${brivel_whisper_args}
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target whisper-cli
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS "${BRIVEL_WHISPER_CLI}"
  LOG_CONFIGURE TRUE
  LOG_BUILD TRUE
  LOG_OUTPUT_ON_FAILURE TRUE)
