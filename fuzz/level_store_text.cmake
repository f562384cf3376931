# The sixteen-level panel's store-text codec.
zq_add_fuzz_target(level_store_text SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/level_store_text_fuzz.cpp)
