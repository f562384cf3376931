# zqhost's patch-file parser (the text of a patch; no module is loaded).
find_package(Threads REQUIRED)
zq_add_fuzz_target(patch_parser SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/patch_parser_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/host/patch.cpp ${PROJECT_SOURCE_DIR}/host/choice_list.cpp
  ${PROJECT_SOURCE_DIR}/host/test_host.cpp ${PROJECT_SOURCE_DIR}/host/output_file.cpp
  LIBS Threads::Threads ${CMAKE_DL_LIBS})
