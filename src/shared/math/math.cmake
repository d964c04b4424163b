# The OpenType math font of the formula typesetter (TeX Gyre Termes Math, from
# fonts-texgyre-math, which scripts/install-deps installs) among the app's
# resources at ":/fonts/QuorvelMath.otf", so formulas look the same on every
# machine.
find_file(QUORVEL_MATH_FONT texgyretermes-math.otf
  PATHS /usr/share/texmf/fonts/opentype/public/tex-gyre-math /usr/share/fonts/opentype/texgyre
  NO_DEFAULT_PATH)
if(NOT QUORVEL_MATH_FONT)
  message(FATAL_ERROR "texgyretermes-math.otf not found: install fonts-texgyre-math (scripts/install-deps)")
endif()
set(_quorvel_math_font_dir ${CMAKE_BINARY_DIR}/generated/math_font)
configure_file(${QUORVEL_MATH_FONT} ${_quorvel_math_font_dir}/QuorvelMath.otf COPYONLY)
qt_add_resources(quorvel_app "math_font"
  PREFIX "/fonts"
  BASE ${_quorvel_math_font_dir}
  FILES ${_quorvel_math_font_dir}/QuorvelMath.otf)
