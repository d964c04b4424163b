# App texts: the C++ catalogue classes are generated from the per-language
# message files at build time. The generator refuses a language that lacks a
# message, has an empty text or different placeholders, so such a catalogue
# fails the build.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(QUORVEL_L10N_DIR ${CMAKE_CURRENT_LIST_DIR})
set(QUORVEL_L10N_OUT ${CMAKE_BINARY_DIR}/generated/l10n)
set(QUORVEL_L10N_LANGUAGES en fr ja zh zh_hant)
set(QUORVEL_L10N_INPUTS)
foreach(lang en fr ja zh zh_Hant)
  list(APPEND QUORVEL_L10N_INPUTS ${QUORVEL_L10N_DIR}/messages/${lang}.json)
endforeach()
set(QUORVEL_L10N_OUTPUTS ${QUORVEL_L10N_OUT}/app_localizations_messages.h)
foreach(lang IN LISTS QUORVEL_L10N_LANGUAGES)
  list(APPEND QUORVEL_L10N_OUTPUTS
    ${QUORVEL_L10N_OUT}/app_localizations_${lang}.h
    ${QUORVEL_L10N_OUT}/app_localizations_${lang}.cpp)
endforeach()

add_custom_command(
  OUTPUT ${QUORVEL_L10N_OUTPUTS}
  COMMAND Python3::Interpreter ${QUORVEL_L10N_DIR}/generate_app_localizations.py
          ${QUORVEL_L10N_DIR}/messages ${QUORVEL_L10N_OUT}
  DEPENDS ${QUORVEL_L10N_DIR}/generate_app_localizations.py ${QUORVEL_L10N_INPUTS}
  COMMENT "Generating the app text catalogues"
  VERBATIM)
target_sources(quorvel_app PRIVATE ${QUORVEL_L10N_OUTPUTS})
