# The note sequencer's pattern and bank file readers and its store-text reader.
zq_add_fuzz_target(pattern_files SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/pattern_files_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/panels/note_seq/pattern_files.cpp)
