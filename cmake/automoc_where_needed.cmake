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

# moc follows every #include it can resolve, to learn which classes derive
# from QObject (it registers pointers to them as argument types). Through the
# standard library's and the other libraries' headers that is nearly all of
# its time, about 3 s a header, while what it writes depends only on our own
# and Qt's headers. A small wrapper hands moc just those folders: the same
# output in a third of the time, and a change to a system header no longer
# runs it again.
get_target_property(QUORVEL_MOC_PROGRAM Qt6::moc IMPORTED_LOCATION)
get_target_property(quorvel_qtcore_includes Qt6::Core INTERFACE_INCLUDE_DIRECTORIES)
set(QUORVEL_MOC_KEEP_1 ${CMAKE_SOURCE_DIR})
set(QUORVEL_MOC_KEEP_2 ${CMAKE_BINARY_DIR})
set(QUORVEL_MOC_KEEP_3 "")
foreach(dir IN LISTS quorvel_qtcore_includes)
  # The folder of all Qt modules (…/qt6), which holds QtCore, QtWidgets, …
  if(EXISTS "${dir}/QtCore" AND IS_DIRECTORY "${dir}/QtCore")
    set(QUORVEL_MOC_KEEP_3 ${dir})
  endif()
endforeach()
if(QUORVEL_MOC_PROGRAM AND QUORVEL_MOC_KEEP_3)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/moc_own_headers.sh.in ${CMAKE_BINARY_DIR}/moc-own-headers @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  function(_quorvel_use_moc_own_headers dir)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(automoc ${target} AUTOMOC)
      if(automoc)
        set_target_properties(${target} PROPERTIES AUTOMOC_EXECUTABLE ${CMAKE_BINARY_DIR}/moc-own-headers)
      endif()
    endforeach()
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(subdir IN LISTS subdirs)
      _quorvel_use_moc_own_headers(${subdir})
    endforeach()
  endfunction()
  # Once every target exists: at the end of the top folder.
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _quorvel_use_moc_own_headers ${CMAKE_SOURCE_DIR})
endif()
