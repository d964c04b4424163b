# The image codec library behind the decoder's fallback (stb_image, from
# libstb-dev, which scripts/install-deps installs). Its header is included as
# <stb/stb_image.h>, so only the link line changes.
find_library(QUORVEL_STB_LIBRARY stb REQUIRED)
target_link_libraries(quorvel_app PUBLIC ${QUORVEL_STB_LIBRARY})
