# Read-aloud speaks through espeak-ng and plays through libpcaudio (no
# pkg-config file in Debian). Both are opened with dlopen when read-aloud
# first needs them (speech_libraries.h): only their headers are used here.
find_path(PCAUDIO_INCLUDE_DIR pcaudiolib/audio.h REQUIRED)
target_include_directories(quorvel_app PRIVATE ${PCAUDIO_INCLUDE_DIR} ${ESPEAKNG_INCLUDE_DIRS})
target_link_libraries(quorvel_app PUBLIC ${CMAKE_DL_LIBS})
