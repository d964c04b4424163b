# Unity builds of the test programs, the tools and the benchmarks: CMake
# compiles a target's sources a few at a time as one translation unit, so
# GoogleTest, Qt Widgets and our own headers are parsed once per batch rather
# than once per file. A test folder of up to QUORVEL_UNITY_BATCH_SIZE files
# becomes one compile. quorvel_app itself is left as it is: its sources are
# many and touched by everyone, and an edit there recompiles only one file.
#
# Files of one batch share a translation unit, so two of them may not both
# define the same name in an anonymous namespace (or as a static function);
# give such helpers a name that says which test they serve. A file that cannot
# share can opt out with set_source_files_properties(<file> PROPERTIES
# SKIP_UNITY_BUILD_INCLUDE ON).
option(QUORVEL_UNITY_BUILD "Compile the tests, tools and benchmarks in batches (unity build)" ON)
set(QUORVEL_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per unity batch of a test program, tool or benchmark")

function(quorvel_unity_build target)
  if(QUORVEL_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES
      UNITY_BUILD ON
      UNITY_BUILD_BATCH_SIZE ${QUORVEL_UNITY_BATCH_SIZE})
  endif()
endfunction()
