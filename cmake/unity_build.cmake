# Unity builds: CMake compiles a target's sources a few at a time as one
# translation unit, so Qt, GoogleTest and our own headers are parsed once per
# batch rather than once per file. A test folder of up to
# QUORVEL_UNITY_BATCH_SIZE files becomes one compile; the library quorvel_app
# is batched by area (quorvel_unity_build_by_area below).
#
# Files of one batch share a translation unit, so two of them may not both
# define the same name in an anonymous namespace (or as a static function);
# give such helpers a name after their file. A file that cannot share opts
# out with set_source_files_properties(<file> PROPERTIES
# SKIP_UNITY_BUILD_INCLUSION ON). -DQUORVEL_UNITY_BUILD=OFF compiles every
# file on its own again.
option(QUORVEL_UNITY_BUILD "Compile the library, tests, tools and benchmarks in batches (unity build)" ON)
set(QUORVEL_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per unity batch")

# GCC warns when a type from an anonymous namespace (a Qt logging category, a
# lambda in a coroutine frame) is used by something with linkage, unless the
# type comes from the main file; in a batch no source is the main file, so the
# warning would fire where the same file compiled alone is quiet.
function(_quorvel_unity_warnings target)
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endfunction()

function(quorvel_unity_build target)
  if(QUORVEL_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES
      UNITY_BUILD ON
      UNITY_BUILD_BATCH_SIZE ${QUORVEL_UNITY_BATCH_SIZE})
    _quorvel_unity_warnings(${target})
  endif()
endfunction()

# quorvel_unity_build_by_area(<target> [APART <list variable>...])
# Batches a target's .cpp sources (call it once all sources are added) so that
# a batch holds files of one area only: the first three levels of the path
# (src/core/database, src/epub, src/features/reader). A file added to one
# area then moves only that area's batches. The sources of each list named
# after APART are batched only among themselves.
function(quorvel_unity_build_by_area target)
  if(NOT QUORVEL_UNITY_BUILD)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "APART")
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(group_key "")
  set(group_size 0)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    get_source_file_property(skip ${source} SKIP_UNITY_BUILD_INCLUSION)
    if(skip)
      continue()
    endif()
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${source_dir})
    file(RELATIVE_PATH key ${CMAKE_SOURCE_DIR} ${path})
    string(REGEX REPLACE "^([^/]+/[^/]+/[^/]+)/.*" "\\1" key "${key}")
    string(REGEX REPLACE "/[^/]+\\.cpp$" "" key "${key}")
    foreach(list_name IN LISTS arg_APART)
      if(path IN_LIST ${list_name})
        string(APPEND key "_${list_name}")
      endif()
    endforeach()
    # Batches are named after their area (unity_src_core_database_2_cxx.cxx),
    # so a new batch in one area renames no other.
    string(MAKE_C_IDENTIFIER "${key}" key)
    if(NOT key STREQUAL group_key OR group_size EQUAL QUORVEL_UNITY_BATCH_SIZE)
      if(NOT DEFINED batches_${key})
        set(batches_${key} 0)
      endif()
      math(EXPR batches_${key} "${batches_${key}} + 1")
      set(group_key "${key}")
      set(group_size 0)
    endif()
    math(EXPR group_size "${group_size} + 1")
    set_source_files_properties(${source} PROPERTIES UNITY_GROUP "${key}_${batches_${key}}")
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  _quorvel_unity_warnings(${target})
endfunction()
