# Test programs and tools run AUTOMOC only where one of their own files needs
# moc: the step scans every file, writes its predefinitions with the compiler
# and adds a compiled mocs_compilation.cpp, about a second per program, and
# most of them declare no QObject of their own.
function(quorvel_automoc_where_needed target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  foreach(source IN LISTS sources)
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${source_dir})
    file(STRINGS ${path} moc_lines REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE|#include \"[^\"]*\\.moc\"|#include \"moc_" LIMIT_COUNT 1)
    if(moc_lines)
      return()
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES AUTOMOC OFF)
endfunction()
