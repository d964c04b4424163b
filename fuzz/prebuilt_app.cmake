# The fuzz targets and the sanitizer run of the tests are builds of their own
# that compile again, with the sanitizers, only the code that reads input from
# outside (the source lists below). Everything else comes uninstrumented
# from the library of a normal build (QUORVEL_PREBUILT_DIR): the instrumented
# objects are linked first, so theirs are the definitions used, and no other
# member of the library defines them again. This keeps both builds small
# enough for CI; the uninstrumented code is still run, only not checked.
set(QUORVEL_PREBUILT_DIR "${CMAKE_SOURCE_DIR}/build" CACHE PATH "A normal build folder whose quorvel_app library is linked")
set(QUORVEL_PREBUILT_LIBRARY ${QUORVEL_PREBUILT_DIR}/libquorvel_app.a)
if(NOT EXISTS ${QUORVEL_PREBUILT_LIBRARY})
  message(FATAL_ERROR "${QUORVEL_PREBUILT_LIBRARY} is missing: build the normal build first (make build)")
endif()

find_package(OpenSSL REQUIRED)
find_library(QUORVEL_STB_LIBRARY stb REQUIRED)
# The app's resources (fonts, configuration, tables) are object files beside
# the library, not members of it.
file(GLOB_RECURSE QUORVEL_PREBUILT_RESOURCE_OBJECTS
  ${QUORVEL_PREBUILT_DIR}/CMakeFiles/quorvel_app_resources_*.dir/*.o)

add_library(quorvel_app_prebuilt STATIC IMPORTED GLOBAL)
set_target_properties(quorvel_app_prebuilt PROPERTIES IMPORTED_LOCATION ${QUORVEL_PREBUILT_LIBRARY})
target_include_directories(quorvel_app_prebuilt INTERFACE ${CMAKE_SOURCE_DIR}/src ${QUORVEL_PREBUILT_DIR}/generated)
target_compile_definitions(quorvel_app_prebuilt INTERFACE
  QUORVEL_VERSION="${PROJECT_VERSION}"
  QUORVEL_BUILD_NUMBER="${QUORVEL_BUILD_NUMBER}")
target_link_libraries(quorvel_app_prebuilt INTERFACE
  ${QUORVEL_PREBUILT_RESOURCE_OBJECTS}
  Qt6::Core Qt6::Gui Qt6::Widgets Qt6::Network Qt6::Svg Qt6::SvgWidgets Qt6::Concurrent
  QCoro6::Core QCoro6::Network
  qt6keychain
  nlohmann_json::nlohmann_json
  PkgConfig::SQLITE3 PkgConfig::LIBZIP PkgConfig::GUMBO PkgConfig::POPPLER
  PkgConfig::HARFBUZZ
  OpenSSL::Crypto ${QUORVEL_STB_LIBRARY})
# The compositing-manager check (src/platform/xcb.cmake) links libxcb when the
# normal build found it.
pkg_check_modules(XCB IMPORTED_TARGET xcb)
if(XCB_FOUND)
  target_link_libraries(quorvel_app_prebuilt INTERFACE PkgConfig::XCB)
endif()

# Code highlighting (src/shared/code/code.cmake).
pkg_check_modules(SOURCE_HIGHLIGHT REQUIRED IMPORTED_TARGET source-highlight)
target_link_libraries(quorvel_app_prebuilt INTERFACE PkgConfig::SOURCE_HIGHLIGHT)

# Read-aloud opens espeak-ng and libpcaudio with dlopen when it first speaks
# (src/platform/speech/speech.cmake): linked, they would be mapped at every
# start, as the normal build's programs never have them.
target_link_libraries(quorvel_app_prebuilt INTERFACE ${CMAKE_DL_LIBS})

# What reads outside input (the lists QUORVEL_*_SOURCES).
include(${CMAKE_SOURCE_DIR}/fuzz/hostile_input_sources.cmake)

# quorvel_hostile_input: the given sources as objects, compiled with
# QUORVEL_HOSTILE_INPUT_FLAGS. Their moc code stays in the prebuilt library.
function(quorvel_add_hostile_input_objects)
  # clang 14 fails on the function-type checks of some coroutines ("Cannot
  # represent a difference across sections"); those files go without them.
  set_source_files_properties(${CMAKE_SOURCE_DIR}/src/services/asset_manager.cpp
    ${CMAKE_SOURCE_DIR}/src/features/reader_ai/reader_agent_controller.cpp
    ${CMAKE_SOURCE_DIR}/src/features/reader_ai/epub_reader_agent_toolset.cpp
    PROPERTIES COMPILE_OPTIONS -fno-sanitize=function)
  add_library(quorvel_hostile_input OBJECT ${ARGN})
  set_target_properties(quorvel_hostile_input PROPERTIES AUTOMOC OFF AUTORCC OFF POSITION_INDEPENDENT_CODE ON)
  target_compile_options(quorvel_hostile_input PRIVATE ${QUORVEL_HOSTILE_INPUT_FLAGS})
  target_link_libraries(quorvel_hostile_input PUBLIC quorvel_app_prebuilt)
  # In batches as the normal build has them (each list apart), which
  # roughly halves the instrumented compile.
  quorvel_unity_build_by_area(quorvel_hostile_input
    APART QUORVEL_BOOK_INPUT_SOURCES QUORVEL_DATABASE_SOURCES QUORVEL_NETWORK_READER_SOURCES
    QUORVEL_CHANNEL_SOURCES QUORVEL_OUTSIDE_TEXT_SOURCES)
endfunction()
