# make test-sanitize: the test programs of the input readers (books and
# archives, the database, the network reader) built with AddressSanitizer and
# UndefinedBehaviorSanitizer, against a normal build's library; see
# prebuilt_app.cmake for what is instrumented. QUORVEL_SANITIZE_TEST_AREAS
# chooses the test folders; make test-sanitize-reader chooses the reader
# screen's, read-aloud's and speech's in a build of its own.
include(${CMAKE_SOURCE_DIR}/fuzz/prebuilt_app.cmake)
# Precompiled headers as the normal build chose them (.ci/run turns them on).
load_cache(${QUORVEL_PREBUILT_DIR} READ_WITH_PREFIX QUORVEL_PREBUILT_ QUORVEL_PRECOMPILE_HEADERS)
if(QUORVEL_PREBUILT_QUORVEL_PRECOMPILE_HEADERS)
  set(QUORVEL_PRECOMPILE_HEADERS ON)
endif()

set(QUORVEL_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
set(QUORVEL_SANITIZE_CODE_FLAGS -O1 -g1 ${QUORVEL_SANITIZE_FLAGS})
# The default keeps CI's sanitizer stage near 15 minutes on two cores; the
# database's programs (database database_books database_records) can be added.
set(QUORVEL_SANITIZE_TEST_AREAS epub_engine zip_archive aozora network platform
  CACHE STRING "Test folders built and run under the sanitizers")
# One ctest test a program rather than one a test case: each case's process
# start (Qt, the sanitizers' set-up) costs more than many of the cases.
option(QUORVEL_CTEST_PER_PROGRAM "Each test program runs as one ctest test" OFF)

set(QUORVEL_HOSTILE_INPUT_FLAGS ${QUORVEL_SANITIZE_CODE_FLAGS})
set(QUORVEL_SANITIZE_SOURCES ${QUORVEL_BOOK_INPUT_SOURCES} ${QUORVEL_NETWORK_READER_SOURCES}
  ${QUORVEL_CHANNEL_SOURCES})
if(QUORVEL_SANITIZE_TEST_AREAS MATCHES "database")
  list(APPEND QUORVEL_SANITIZE_SOURCES ${QUORVEL_DATABASE_SOURCES})
endif()
# The reader screen with its views, selection and gestures, the reader's
# stores, read-aloud and speech. Whole areas of the library's unity batches
# (src/features/reader, src/reader_stores, src/language/speech,
# src/platform/speech), so no batch of the normal build holds both these
# and files that stay uninstrumented.
file(GLOB_RECURSE QUORVEL_READER_SCREEN_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/src/features/reader/*.cpp ${CMAKE_SOURCE_DIR}/src/reader_stores/*.cpp
  ${CMAKE_SOURCE_DIR}/src/language/speech/*.cpp ${CMAKE_SOURCE_DIR}/src/platform/speech/*.cpp)
if(QUORVEL_SANITIZE_TEST_AREAS MATCHES "reader_screen|read_aloud|speech")
  list(APPEND QUORVEL_SANITIZE_SOURCES ${QUORVEL_READER_SCREEN_SOURCES})
endif()
list(REMOVE_DUPLICATES QUORVEL_SANITIZE_SOURCES)
quorvel_add_hostile_input_objects(${QUORVEL_SANITIZE_SOURCES})
# Speech reaches espeak-ng and libpcaudio through their headers only
# (src/platform/speech/speech.cmake).
if(QUORVEL_SANITIZE_SOURCES MATCHES "/src/platform/speech/")
  find_path(PCAUDIO_INCLUDE_DIR pcaudiolib/audio.h REQUIRED)
  target_include_directories(quorvel_hostile_input PRIVATE ${PCAUDIO_INCLUDE_DIR} ${ESPEAKNG_INCLUDE_DIRS})
endif()
quorvel_precompile_headers(quorvel_hostile_input COMMON)

enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)
find_package(ZLIB REQUIRED)
find_path(HTTPLIB_INCLUDE_DIR httplib.h REQUIRED)
find_library(HTTPLIB_LIBRARY cpp-httplib REQUIRED)

file(GLOB QUORVEL_TEST_SUPPORT_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/tests/support/*.cpp ${CMAKE_SOURCE_DIR}/tests/support/*.h)
add_library(quorvel_test_support STATIC ${QUORVEL_TEST_SUPPORT_SOURCES})
quorvel_unity_build(quorvel_test_support)
target_include_directories(quorvel_test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests ${HTTPLIB_INCLUDE_DIR})
target_compile_definitions(quorvel_test_support PUBLIC
  QUORVEL_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/../shared/fixtures"
  QUORVEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
target_compile_options(quorvel_test_support PRIVATE ${QUORVEL_SANITIZE_CODE_FLAGS})
# The test programs compile with the same options and use its header.
quorvel_precompile_headers(quorvel_test_support TEST)
quorvel_automoc_where_needed(quorvel_test_support)
target_link_libraries(quorvel_test_support PUBLIC quorvel_app_prebuilt Qt6::Test GTest::gtest GTest::gmock
  ${HTTPLIB_LIBRARY} ZLIB::ZLIB)

# Process-lifetime allocations of Qt and the system libraries are not leaks
# of ours: fuzz/lsan.supp names them.
set(QUORVEL_SANITIZE_ENVIRONMENT
  "QT_QPA_PLATFORM=offscreen"
  "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0"
  "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/fuzz/lsan.supp:print_suppressions=0"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")

# The host's windows (src/shell/shell.cmake), for the read-aloud tests that
# close a reader window as the program does; uninstrumented like the rest of
# the library, with the text recognition they bring along.
if(QUORVEL_SANITIZE_TEST_AREAS MATCHES "read_aloud")
  set(QUORVEL_PREBUILT_SHELL_LIBRARY ${QUORVEL_PREBUILT_DIR}/libquorvel_shell.a)
  if(NOT EXISTS ${QUORVEL_PREBUILT_SHELL_LIBRARY})
    message(FATAL_ERROR "${QUORVEL_PREBUILT_SHELL_LIBRARY} is missing: build the normal build first (make build)")
  endif()
  pkg_check_modules(TESSERACT REQUIRED IMPORTED_TARGET tesseract lept)
  find_package(OpenMP REQUIRED COMPONENTS CXX)
  add_library(quorvel_shell_prebuilt STATIC IMPORTED GLOBAL)
  set_target_properties(quorvel_shell_prebuilt PROPERTIES IMPORTED_LOCATION ${QUORVEL_PREBUILT_SHELL_LIBRARY})
  target_link_libraries(quorvel_shell_prebuilt INTERFACE quorvel_app_prebuilt PkgConfig::TESSERACT OpenMP::OpenMP_CXX)
endif()

foreach(area IN LISTS QUORVEL_SANITIZE_TEST_AREAS)
  file(GLOB_RECURSE area_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${area}/*.cpp ${CMAKE_SOURCE_DIR}/tests/${area}/*.h)
  add_executable(test_${area} ${area_sources})
  quorvel_unity_build(test_${area})
  target_compile_options(test_${area} PRIVATE ${QUORVEL_SANITIZE_CODE_FLAGS})
  target_link_options(test_${area} PRIVATE ${QUORVEL_SANITIZE_FLAGS})
  quorvel_reuse_precompiled_headers(test_${area} quorvel_test_support)
  quorvel_automoc_where_needed(test_${area})
  if(area STREQUAL "read_aloud")
    # For the link only, as in the normal build (OpenMP's compile flag would
    # not fit the precompiled headers); ahead of the test support, so the
    # library is searched once, before GoogleTest: searched again after it,
    # members the instrumented objects replace would be taken in for the
    # library instances GoogleTest asks for.
    target_link_libraries(test_${area} PRIVATE quorvel_hostile_input $<LINK_ONLY:quorvel_shell_prebuilt>)
  endif()
  target_link_libraries(test_${area} PRIVATE quorvel_hostile_input quorvel_test_support)
  if(area STREQUAL "speech")
    # The Japanese reading test loads the normal build's native library.
    target_compile_definitions(test_${area} PRIVATE
      QUORVEL_NATIVE_LIBRARY="${QUORVEL_PREBUILT_DIR}/native/libquorvel_native.so")
    target_include_directories(test_${area} PRIVATE ${CMAKE_SOURCE_DIR}/native/testing)
  endif()
  if(QUORVEL_CTEST_PER_PROGRAM)
    add_test(NAME test_${area} COMMAND test_${area})
    set_tests_properties(test_${area} PROPERTIES ENVIRONMENT "${QUORVEL_SANITIZE_ENVIRONMENT}" TIMEOUT 3600)
  else()
    gtest_discover_tests(test_${area}
      DISCOVERY_MODE PRE_TEST
      NO_PRETTY_VALUES
      DISCOVERY_TIMEOUT 120
      PROPERTIES ENVIRONMENT "${QUORVEL_SANITIZE_ENVIRONMENT}" TIMEOUT 600)
  endif()
endforeach()

# Local embeddings read model files in native code: their tests run here too,
# against a sanitized build of the native library over the normal build's
# copy of llama.cpp (which stays uninstrumented). The reader's run
# (make test-sanitize-reader) leaves them to this one.
option(QUORVEL_SANITIZE_LOCAL_EMBEDDING "Build and run the local embedding tests under the sanitizers" ON)
load_cache(${QUORVEL_PREBUILT_DIR} READ_WITH_PREFIX QUORVEL_PREBUILT_ QUORVEL_LLAMA_DIR)
set(QUORVEL_PREBUILT_NATIVE ${QUORVEL_PREBUILT_DIR}/native)
if(QUORVEL_SANITIZE_LOCAL_EMBEDDING AND EXISTS "${QUORVEL_PREBUILT_NATIVE}/libllama.v0.4.0.so"
   AND EXISTS "${QUORVEL_PREBUILT_QUORVEL_LLAMA_DIR}/include/llama.h")
  find_path(MECAB_INCLUDE_DIR mecab.h REQUIRED)
  find_library(MECAB_LIBRARY mecab REQUIRED)
  set(QUORVEL_LLAMA_LINK
    ${QUORVEL_PREBUILT_NATIVE}/libllama.v0.4.0.so
    ${QUORVEL_PREBUILT_NATIVE}/libggml.v0.4.0.so
    ${QUORVEL_PREBUILT_NATIVE}/libggml-base.so)
  file(GLOB QUORVEL_NATIVE_SOURCES ${CMAKE_SOURCE_DIR}/native/src/*.cpp)
  add_library(quorvel_native SHARED ${QUORVEL_NATIVE_SOURCES})
  target_include_directories(quorvel_native PRIVATE ${CMAKE_SOURCE_DIR}/native/include ${MECAB_INCLUDE_DIR})
  target_include_directories(quorvel_native SYSTEM PRIVATE ${QUORVEL_PREBUILT_QUORVEL_LLAMA_DIR}/include)
  target_compile_definitions(quorvel_native PRIVATE QUORVEL_NATIVE_LOCAL_EMBEDDINGS=1)
  target_compile_options(quorvel_native PRIVATE ${QUORVEL_SANITIZE_CODE_FLAGS})
  target_link_options(quorvel_native PRIVATE ${QUORVEL_SANITIZE_FLAGS})
  target_link_libraries(quorvel_native PRIVATE ${MECAB_LIBRARY} ${QUORVEL_LLAMA_LINK})
  set_target_properties(quorvel_native PROPERTIES AUTOMOC OFF BUILD_RPATH ${QUORVEL_PREBUILT_NATIVE})

  file(GLOB area_sources ${CMAKE_SOURCE_DIR}/tests/local_embedding/*.cpp)
  add_executable(test_local_embedding ${area_sources} ${CMAKE_SOURCE_DIR}/native/src/local_embedder.cpp)
  target_include_directories(test_local_embedding PRIVATE ${CMAKE_SOURCE_DIR}/native/src)
  target_include_directories(test_local_embedding SYSTEM PRIVATE ${QUORVEL_PREBUILT_QUORVEL_LLAMA_DIR}/include)
  target_compile_definitions(test_local_embedding PRIVATE QUORVEL_NATIVE_LOCAL_EMBEDDINGS=1
    QUORVEL_NATIVE_LIBRARY="$<TARGET_FILE:quorvel_native>")
  target_compile_options(test_local_embedding PRIVATE ${QUORVEL_SANITIZE_CODE_FLAGS})
  target_link_options(test_local_embedding PRIVATE ${QUORVEL_SANITIZE_FLAGS})
  target_link_libraries(test_local_embedding PRIVATE quorvel_hostile_input quorvel_test_support ${QUORVEL_LLAMA_LINK})
  set_target_properties(test_local_embedding PROPERTIES BUILD_RPATH ${QUORVEL_PREBUILT_NATIVE})
  add_dependencies(test_local_embedding quorvel_native)
  gtest_discover_tests(test_local_embedding
    DISCOVERY_MODE PRE_TEST
    NO_PRETTY_VALUES
    DISCOVERY_TIMEOUT 120
    PROPERTIES ENVIRONMENT "${QUORVEL_SANITIZE_ENVIRONMENT}" TIMEOUT 600)
endif()

# The programs find their data (the Chinese segmenter's dictionary) under
# share/ beside them: the normal build's.
if(IS_DIRECTORY ${QUORVEL_PREBUILT_DIR}/share)
  file(CREATE_LINK ${QUORVEL_PREBUILT_DIR}/share ${CMAKE_BINARY_DIR}/share SYMBOLIC)
endif()

# Tests that run a command-line tool find it beside themselves: the normal
# build's (uninstrumented) tools stand in.
file(GLOB QUORVEL_PREBUILT_TOOLS ${QUORVEL_PREBUILT_DIR}/quorvel-*)
foreach(tool IN LISTS QUORVEL_PREBUILT_TOOLS)
  if(NOT IS_DIRECTORY ${tool})
    get_filename_component(tool_name ${tool} NAME)
    file(CREATE_LINK ${tool} ${CMAKE_BINARY_DIR}/${tool_name} SYMBOLIC)
  endif()
endforeach()
