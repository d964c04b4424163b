# The traditional-to-simplified character table of the Chinese script proxy
# (":/assets/infra/opencc_t2s_characters.txt"), with OpenCC's notice.
set(_quorvel_chinese_script_dir ${CMAKE_CURRENT_LIST_DIR})
qt_add_resources(quorvel_app "chinese_script_table"
  PREFIX "/"
  BASE ${_quorvel_chinese_script_dir}
  FILES
    ${_quorvel_chinese_script_dir}/assets/infra/opencc_t2s_characters.txt
    ${_quorvel_chinese_script_dir}/assets/infra/OPENCC_NOTICE)
