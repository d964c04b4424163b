# Configuration files among the app's resources (":/assets/...").
# The development file is embedded only in builds made for development, so a
# release build can never pick it up by accident.
set(_quorvel_config_dir ${CMAKE_CURRENT_LIST_DIR})
qt_add_resources(quorvel_app "app_config"
  PREFIX "/"
  BASE ${_quorvel_config_dir}
  FILES ${_quorvel_config_dir}/assets/config.json)
if(QUORVEL_DEV_BUILD)
  qt_add_resources(quorvel_app "app_config_dev"
    PREFIX "/"
    BASE ${_quorvel_config_dir}
    FILES ${_quorvel_config_dir}/assets/config_dev.json)
endif()
