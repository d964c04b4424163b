# The Chinese word segmenter: cppjieba's headers (third_party/cppjieba) for the
# one file that wraps them, and its two dictionaries in share/quorvel/jieba of
# the build tree and the install, where ChineseSegmenter looks beside the
# program.
set(_quorvel_cppjieba_dir ${CMAKE_SOURCE_DIR}/third_party/cppjieba)
set(_quorvel_segmenter_source ${CMAKE_CURRENT_LIST_DIR}/chinese_segmenter.cpp)
# Its headers bring "using namespace" and logging macros: kept out of the
# unity batches and compiled without their warnings.
set_source_files_properties(${_quorvel_segmenter_source} PROPERTIES
  SKIP_UNITY_BUILD_INCLUSION ON
  COMPILE_OPTIONS "-isystem;${_quorvel_cppjieba_dir}/include")
foreach(_quorvel_jieba_file jieba.dict.utf8 hmm_model.utf8)
  configure_file(${_quorvel_cppjieba_dir}/dict/${_quorvel_jieba_file}
                 ${CMAKE_BINARY_DIR}/share/quorvel/jieba/${_quorvel_jieba_file} COPYONLY)
  install(FILES ${_quorvel_cppjieba_dir}/dict/${_quorvel_jieba_file} DESTINATION share/quorvel/jieba)
endforeach()
