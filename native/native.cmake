# quorvel_native: the native analysis library (Japanese tokenisation over
# MeCab, later local embeddings). A shared library of its own, loaded at run
# time by src/native_bridge, never linked into quorvel_app. Installed beside
# the program in <prefix>/lib/quorvel/; the build tree keeps it in
# <build>/native/, where an uninstalled program finds it.
# Debian's libmecab-dev ships no pkg-config file.
find_path(MECAB_INCLUDE_DIR mecab.h REQUIRED)
find_library(MECAB_LIBRARY mecab REQUIRED)

file(GLOB QUORVEL_NATIVE_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/src/*.cpp ${CMAKE_CURRENT_LIST_DIR}/src/*.h)
add_library(quorvel_native SHARED ${QUORVEL_NATIVE_SOURCES})
target_include_directories(quorvel_native PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include)
target_include_directories(quorvel_native PRIVATE ${MECAB_INCLUDE_DIR})
target_link_libraries(quorvel_native PRIVATE ${MECAB_LIBRARY})
set_target_properties(quorvel_native PROPERTIES
  AUTOMOC OFF
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/native)
install(TARGETS quorvel_native LIBRARY DESTINATION lib/quorvel)

# Local embeddings run on llama.cpp's prebuilt libraries, which
# scripts/fetch-llama (run by scripts/install-deps) keeps in a cache folder.
# Without them the library answers that local embeddings are not available.
if(DEFINED ENV{XDG_CACHE_HOME})
  set(_quorvel_llama_default "$ENV{XDG_CACHE_HOME}/quorvel/llama-3.21.1")
else()
  set(_quorvel_llama_default "$ENV{HOME}/.cache/quorvel/llama-3.21.1")
endif()
set(QUORVEL_LLAMA_DIR "${_quorvel_llama_default}" CACHE PATH "llama.cpp libraries and headers (scripts/fetch-llama)")
if(EXISTS "${QUORVEL_LLAMA_DIR}/.complete")
  message(STATUS "Local embeddings: llama.cpp from ${QUORVEL_LLAMA_DIR}")
  file(GLOB QUORVEL_LLAMA_LIBRARIES "${QUORVEL_LLAMA_DIR}/lib/*.so")
  # Beside quorvel_native, where its RPATH ($ORIGIN) and the backend loader look.
  file(COPY ${QUORVEL_LLAMA_LIBRARIES} DESTINATION ${CMAKE_BINARY_DIR}/native)
  target_include_directories(quorvel_native SYSTEM PRIVATE "${QUORVEL_LLAMA_DIR}/include")
  target_compile_definitions(quorvel_native PRIVATE QUORVEL_NATIVE_LOCAL_EMBEDDINGS=1)
  target_link_libraries(quorvel_native PRIVATE
    ${CMAKE_BINARY_DIR}/native/libllama.v0.4.0.so
    ${CMAKE_BINARY_DIR}/native/libggml.v0.4.0.so
    ${CMAKE_BINARY_DIR}/native/libggml-base.so)
  set_target_properties(quorvel_native PROPERTIES
    BUILD_RPATH "$ORIGIN"
    INSTALL_RPATH "$ORIGIN")
  install(FILES ${QUORVEL_LLAMA_LIBRARIES} DESTINATION lib/quorvel)
  set(QUORVEL_LOCAL_EMBEDDINGS ON)
else()
  message(STATUS "Local embeddings: off (no llama.cpp in ${QUORVEL_LLAMA_DIR}; run scripts/fetch-llama)")
  set(QUORVEL_LOCAL_EMBEDDINGS OFF)
endif()

# The bridge knows the library's name, the ABI and where a build tree keeps it.
target_include_directories(quorvel_app PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include)
target_compile_definitions(quorvel_app PRIVATE
  QUORVEL_NATIVE_BUILD_DIR="${CMAKE_BINARY_DIR}/native")
add_dependencies(quorvel quorvel_native)

# Programs that load the library: the tools and the start-up tests find it in
# the build tree; the bridge's tests and the benchmark name it by its path.
foreach(user test_app test_reader_screen quorvel-aictl quorvel-langtool quorvel-pdftool quorvel-tts)
  if(TARGET ${user})
    add_dependencies(${user} quorvel_native)
  endif()
endforeach()
foreach(user test_native_bridge bench_native_tokenize test_language_tools bench_text_analysis test_speech bench_speech_synthesis
    test_local_embedding bench_local_embedding)
  if(TARGET ${user})
    add_dependencies(${user} quorvel_native)
    target_compile_definitions(${user} PRIVATE QUORVEL_NATIVE_LIBRARY="$<TARGET_FILE:quorvel_native>")
    target_include_directories(${user} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/testing)
  endif()
endforeach()

# A stand-in library for the bridge's tests: counts posts, holds replies to
# answer them late and in any order, can report another interface hash.
if(TARGET test_native_bridge)
  add_library(quorvel_native_fake SHARED ${CMAKE_CURRENT_LIST_DIR}/testing/fake_native_library.cpp)
  target_include_directories(quorvel_native_fake PRIVATE ${CMAKE_CURRENT_LIST_DIR}/include)
  set_target_properties(quorvel_native_fake PROPERTIES
    AUTOMOC OFF
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/native/testing)
  add_dependencies(test_native_bridge quorvel_native_fake)
  if(TARGET quorvel-aictl)
    add_dependencies(test_native_bridge quorvel-aictl)
  endif()
  target_compile_definitions(test_native_bridge PRIVATE
    QUORVEL_NATIVE_FAKE_LIBRARY="$<TARGET_FILE:quorvel_native_fake>")
endif()


# The local embedding provider's tests run against the same stand-in.
if(TARGET test_embeddings AND TARGET quorvel_native_fake)
  add_dependencies(test_embeddings quorvel_native_fake)
  target_compile_definitions(test_embeddings PRIVATE
    QUORVEL_NATIVE_FAKE_LIBRARY="$<TARGET_FILE:quorvel_native_fake>")
endif()

if(TARGET test_local_embedding AND TARGET quorvel-aictl)
  add_dependencies(test_local_embedding quorvel-aictl)
endif()

# The embedding tests and benchmark also drive the runtime's class directly
# (its model cache, a chosen thread count).
if(QUORVEL_LOCAL_EMBEDDINGS)
  foreach(user test_local_embedding bench_local_embedding)
    if(TARGET ${user})
      target_sources(${user} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/src/local_embedder.cpp)
      set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/src/local_embedder.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      target_include_directories(${user} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/src)
      target_include_directories(${user} SYSTEM PRIVATE "${QUORVEL_LLAMA_DIR}/include")
      target_compile_definitions(${user} PRIVATE QUORVEL_NATIVE_LOCAL_EMBEDDINGS=1)
      target_link_libraries(${user} PRIVATE
        ${CMAKE_BINARY_DIR}/native/libllama.v0.4.0.so
        ${CMAKE_BINARY_DIR}/native/libggml.v0.4.0.so
        ${CMAKE_BINARY_DIR}/native/libggml-base.so)
      set_target_properties(${user} PROPERTIES BUILD_RPATH "${CMAKE_BINARY_DIR}/native")
    endif()
  endforeach()
endif()
