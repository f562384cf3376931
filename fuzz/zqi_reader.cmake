# The ".ZQi" instrument-file reader and its sample converters.
zq_add_fuzz_target(zqi_reader SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/zqi_reader_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/instrument_loader/instrument_reader.cpp
  ${PROJECT_SOURCE_DIR}/instrument_loader/sample_converters.cpp
  ${PROJECT_SOURCE_DIR}/instrument_loader/loader_state.cpp)
