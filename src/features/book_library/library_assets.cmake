# The catalogue images of the Explore page among the app's resources
# (":/assets/library/..."). Added to the target rather than as a .qrc source,
# so the static library's users keep them without an explicit initialisation.
set(_quorvel_library_assets_dir ${CMAKE_CURRENT_LIST_DIR})
qt_add_resources(quorvel_app "library_assets"
  PREFIX "/"
  BASE ${_quorvel_library_assets_dir}
  FILES
    ${_quorvel_library_assets_dir}/assets/library/aozorabunko.png
    ${_quorvel_library_assets_dir}/assets/library/project_gutenberg.png)
