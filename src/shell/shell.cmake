# The host program's classes as a library: the program links it (with its
# main.cpp) and so do the shell tests (tests/shell), which drive the windows,
# channels and the close handshake without starting the program.
file(GLOB QUORVEL_SHELL_LIBRARY_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/*.cpp ${CMAKE_CURRENT_LIST_DIR}/*.h)
add_library(quorvel_shell STATIC ${QUORVEL_SHELL_LIBRARY_SOURCES})
target_link_libraries(quorvel_shell PUBLIC quorvel_app)

function(quorvel_link_shell_tests)
  # The shell tests, the PDF tool's "recognize", the recognition benchmark
  # and the reader tool's windows (no host) drive the channel. OpenMP's
  # definition makes the shared precompiled headers unusable for them.
  foreach(target test_shell quorvel-pdftool bench_text_recognition quorvel-reader)
    if(TARGET ${target})
      target_link_libraries(${target} PRIVATE quorvel_shell)
      set_target_properties(${target} PROPERTIES DISABLE_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER CALL quorvel_link_shell_tests)

# The read-aloud tests close a reader in the host's own reader window. They
# take the shell for the link only: OpenMP's compile flag stays out, so the
# shared precompiled headers still fit them.
function(quorvel_link_shell_for_link_only)
  if(TARGET test_read_aloud)
    target_link_libraries(test_read_aloud PRIVATE $<LINK_ONLY:quorvel_shell>)
  endif()
endfunction()
cmake_language(DEFER CALL quorvel_link_shell_for_link_only)

# Text recognition: Tesseract (with Leptonica) and the OpenMP runtime it
# uses, linked into the shell only; the app side speaks to the channel.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TESSERACT REQUIRED IMPORTED_TARGET tesseract lept)
find_package(OpenMP REQUIRED COMPONENTS CXX)
target_link_libraries(quorvel_shell PUBLIC PkgConfig::TESSERACT OpenMP::OpenMP_CXX)
