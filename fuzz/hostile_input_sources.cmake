# What reads outside input: books (archive, package, contents, chapters, style
# sheets, single HTML books, the processed-book cache) and the chapter layout;
# the database; the network reader with its streamed answers. The fuzz targets
# and the sanitizer run compile these again with the sanitizers
# (prebuilt_app.cmake); the normal build keeps each list in unity batches of
# its own (cmake/unity_build.cmake), so no library member that those builds
# still link defines one of their functions a second time.
# The EPUB engine's own folder (not its images and book search, which read
# what the engine gives them).
file(GLOB QUORVEL_BOOK_INPUT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/epub/*.cpp)
list(REMOVE_ITEM QUORVEL_BOOK_INPUT_SOURCES ${CMAKE_SOURCE_DIR}/src/epub/book_search_service.cpp)
list(APPEND QUORVEL_BOOK_INPUT_SOURCES
  ${CMAKE_SOURCE_DIR}/src/layout/vertical/vertical_layout_engine.cpp)
file(GLOB_RECURSE QUORVEL_DATABASE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/core/database/*.cpp)
file(GLOB QUORVEL_NETWORK_READER_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/src/core/network/*.cpp ${CMAKE_SOURCE_DIR}/src/services/sse_decoder.cpp)
# The messages between a window's host and app sides, whose ends may go away
# while a call runs.
set(QUORVEL_CHANNEL_SOURCES ${CMAKE_SOURCE_DIR}/src/platform/method_channel.cpp)
# Text of outside origin that is not a book of the EPUB engine: MOBI/AZW
# books and their EPUB builder, Aozora pages (character sets, external
# characters) and work archives, AI answers (Markdown, math, tool calls and the
# reader agent's turns), dictionary entries, and the resource index and
# catalogue answers. Whole areas or files batched apart, as above.
file(GLOB QUORVEL_OUTSIDE_TEXT_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/src/mobi/*.cpp ${CMAKE_SOURCE_DIR}/src/streamdown/*.cpp
  ${CMAKE_SOURCE_DIR}/src/shared/math/*.cpp)
list(APPEND QUORVEL_OUTSIDE_TEXT_SOURCES
  ${CMAKE_SOURCE_DIR}/src/catalogues/aozora/aozora_gaiji_service.cpp
  ${CMAKE_SOURCE_DIR}/src/catalogues/aozora/aozora_zip_extractor.cpp
  ${CMAKE_SOURCE_DIR}/src/catalogues/gutenberg/gutenberg_book.cpp
  ${CMAKE_SOURCE_DIR}/src/language/dictionary/wiktionary_formatter.cpp
  ${CMAKE_SOURCE_DIR}/src/language/dictionary/dictionary_database_service.cpp
  ${CMAKE_SOURCE_DIR}/src/services/ai_tooling.cpp
  ${CMAKE_SOURCE_DIR}/src/services/asset_manager.cpp
  ${CMAKE_SOURCE_DIR}/src/core/utils/resource_entry.cpp
  ${CMAKE_SOURCE_DIR}/src/features/reader_ai/reader_agent_controller.cpp
  ${CMAKE_SOURCE_DIR}/src/features/reader_ai/epub_reader_agent_toolset.cpp)
