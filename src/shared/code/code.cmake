# Code highlighting: libsource-highlight (libsource-highlight-dev) reads the
# language files of its data folder; the few languages it lacks are ours,
# among the resources under ":/code_languages".
pkg_check_modules(SOURCE_HIGHLIGHT REQUIRED IMPORTED_TARGET source-highlight)
target_link_libraries(quorvel_app PUBLIC PkgConfig::SOURCE_HIGHLIGHT)
qt_add_resources(quorvel_app "code_languages"
  PREFIX "/code_languages"
  BASE ${CMAKE_CURRENT_LIST_DIR}/languages
  FILES
    ${CMAKE_CURRENT_LIST_DIR}/languages/typescript.lang
    ${CMAKE_CURRENT_LIST_DIR}/languages/kotlin.lang
    ${CMAKE_CURRENT_LIST_DIR}/languages/swift.lang
    ${CMAKE_CURRENT_LIST_DIR}/languages/yaml.lang)
