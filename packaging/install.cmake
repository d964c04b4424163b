# Desktop integration: file managers offer "Open with Quorvel Reader" for
# EPUB, PDF and MOBI/AZW files once the .desktop file is installed
# (`make install`, or with a prefix: cmake --install build --prefix ~/.local,
# then `update-desktop-database ~/.local/share/applications`).
install(FILES ${CMAKE_CURRENT_LIST_DIR}/quorvel.desktop DESTINATION share/applications)
