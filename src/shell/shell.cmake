# The host program's classes as a library as well, so that the shell tests
# (tests/shell) can drive the windows, channels and the close handshake
# without starting the program.
file(GLOB QUORVEL_SHELL_LIBRARY_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/*.cpp ${CMAKE_CURRENT_LIST_DIR}/*.h)
add_library(quorvel_shell STATIC ${QUORVEL_SHELL_LIBRARY_SOURCES})
target_link_libraries(quorvel_shell PUBLIC quorvel_app)

function(quorvel_link_shell_tests)
  if(TARGET test_shell)
    target_link_libraries(test_shell PRIVATE quorvel_shell)
  endif()
endfunction()
cmake_language(DEFER CALL quorvel_link_shell_tests)
