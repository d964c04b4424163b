# Whether a compositing manager runs on the X11 display (translucent
# top-level windows need one) is asked of the X server through libxcb
# (libxcb1-dev). Without it the answer is "none runs": windows stay opaque.
# The source checks for the header itself, so no definition changes the
# other sources' compile lines.
pkg_check_modules(XCB IMPORTED_TARGET xcb)
if(XCB_FOUND)
  target_link_libraries(quorvel_app PRIVATE PkgConfig::XCB)
endif()
