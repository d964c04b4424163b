# Read-aloud plays through libpcaudio (no pkg-config file in Debian).
find_path(PCAUDIO_INCLUDE_DIR pcaudiolib/audio.h REQUIRED)
find_library(PCAUDIO_LIBRARY pcaudio REQUIRED)
target_include_directories(quorvel_app PRIVATE ${PCAUDIO_INCLUDE_DIR})
target_link_libraries(quorvel_app PUBLIC ${PCAUDIO_LIBRARY})
