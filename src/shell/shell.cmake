# The host program's classes as a library: the program links it (with its
# main.cpp) and so do the shell tests (tests/shell), which drive the windows,
# channels and the close handshake without starting the program.
file(GLOB QUORVEL_SHELL_LIBRARY_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/*.cpp ${CMAKE_CURRENT_LIST_DIR}/*.h)
add_library(quorvel_shell STATIC ${QUORVEL_SHELL_LIBRARY_SOURCES})
target_link_libraries(quorvel_shell PUBLIC quorvel_app)

function(quorvel_link_shell_tests)
  if(TARGET test_shell)
    target_link_libraries(test_shell PRIVATE quorvel_shell)
  endif()
  # The PDF tool's "recognize", the recognition benchmark and the reader
  # tool's windows (no host) drive the channel.
  foreach(target quorvel-pdftool bench_text_recognition quorvel-reader)
    if(TARGET ${target})
      target_link_libraries(${target} PRIVATE quorvel_shell)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER CALL quorvel_link_shell_tests)

# Text recognition: Tesseract (with Leptonica) and the OpenMP runtime it
# uses, linked into the shell only; the app side speaks to the channel.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TESSERACT REQUIRED IMPORTED_TARGET tesseract lept)
find_package(OpenMP REQUIRED COMPONENTS CXX)
target_link_libraries(quorvel_shell PUBLIC PkgConfig::TESSERACT OpenMP::OpenMP_CXX)
