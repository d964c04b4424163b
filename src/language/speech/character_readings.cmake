# The reading of every character the IPA dictionary can read
# (":/assets/infra/character_readings.tsv"), generated at build time from
# the dictionary's CSV sources that Debian's mecab-ipadic installs, with
# the dictionary's notice; characters it cannot read at all from KANJIDIC
# (Debian's kanjidic), with its licence's notice. Read-aloud speaks a kanji
# that no word of the analyser covers by it.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(QUORVEL_IPADIC_SOURCE_DIR "/usr/share/mecab/dic/ipadic" CACHE PATH "The IPA dictionary's CSV sources")
set(QUORVEL_KANJIDIC_FILE "/usr/share/edict/kanjidic" CACHE FILEPATH "KANJIDIC, for the characters the IPA dictionary cannot read")
set(_quorvel_readings_dir ${CMAKE_CURRENT_LIST_DIR})
set(_quorvel_kanjidic_args)
if(EXISTS ${QUORVEL_KANJIDIC_FILE})
  set(_quorvel_kanjidic_args ${QUORVEL_KANJIDIC_FILE})
endif()
set(_quorvel_readings_out ${CMAKE_BINARY_DIR}/generated/character_readings/assets/infra/character_readings.tsv)
file(GLOB _quorvel_ipadic_sources CONFIGURE_DEPENDS ${QUORVEL_IPADIC_SOURCE_DIR}/*.csv)
add_custom_command(
  OUTPUT ${_quorvel_readings_out}
  COMMAND Python3::Interpreter ${_quorvel_readings_dir}/generate_character_readings.py
          ${QUORVEL_IPADIC_SOURCE_DIR} ${_quorvel_readings_out} ${_quorvel_kanjidic_args}
  DEPENDS ${_quorvel_readings_dir}/generate_character_readings.py ${_quorvel_ipadic_sources} ${_quorvel_kanjidic_args}
  COMMENT "Generating the character readings from the IPA dictionary"
  VERBATIM)
qt_add_resources(quorvel_app "character_readings_table"
  PREFIX "/"
  BASE ${CMAKE_BINARY_DIR}/generated/character_readings
  FILES ${_quorvel_readings_out})
qt_add_resources(quorvel_app "character_readings_notice"
  PREFIX "/"
  BASE ${_quorvel_readings_dir}
  FILES ${_quorvel_readings_dir}/assets/infra/IPADIC_NOTICE ${_quorvel_readings_dir}/assets/infra/KANJIDIC_NOTICE)
