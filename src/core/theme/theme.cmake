# The bundled fallback font (a Noto Sans face, from fonts-noto-core, which
# scripts/install-deps installs) among the app's resources at
# ":/fonts/QuorvelLinuxFallbackNotoSans-Regular.ttf".
find_file(QUORVEL_NOTO_SANS_REGULAR NotoSans-Regular.ttf
  PATHS /usr/share/fonts/truetype/noto /usr/share/fonts/noto /usr/share/fonts/TTF
  NO_DEFAULT_PATH)
if(NOT QUORVEL_NOTO_SANS_REGULAR)
  message(FATAL_ERROR "NotoSans-Regular.ttf not found: install fonts-noto-core (scripts/install-deps)")
endif()
set(_quorvel_font_dir ${CMAKE_BINARY_DIR}/generated/fonts)
configure_file(${QUORVEL_NOTO_SANS_REGULAR}
  ${_quorvel_font_dir}/QuorvelLinuxFallbackNotoSans-Regular.ttf COPYONLY)
qt_add_resources(quorvel_app "fallback_fonts"
  PREFIX "/fonts"
  BASE ${_quorvel_font_dir}
  FILES ${_quorvel_font_dir}/QuorvelLinuxFallbackNotoSans-Regular.ttf)
