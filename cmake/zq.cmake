# zq_add_deliverable(NAME SOURCES... [OLD_INTERFACE])
#   Builds one plug-in library named exactly NAME (NAME.so / NAME.dll) that
#   exports only getModuleProperties and makeModule.
set(ZQ_DELIVERABLES "" CACHE INTERNAL "")

#   TEST_FIXTURE: a module the tests build for themselves (in test_modules/, not a deliverable).
function(zq_add_deliverable name)
  cmake_parse_arguments(ARG "OLD_INTERFACE;TEST_FIXTURE" "" "SOURCES" ${ARGN})
  set(sources ${ARG_SOURCES} ${ARG_UNPARSED_ARGUMENTS})
  if(ZQ_NESTED_DELIVERABLES AND NOT ARG_TEST_FIXTURE)
    # The DLL comes from the nested build (CMakeLists.txt). NAME stands in for it here: building
    # NAME builds the DLLs, and what a module's own CMakeLists.txt attaches to NAME has a target.
    set(empty ${CMAKE_BINARY_DIR}/nested_deliverable.cpp)
    file(CONFIGURE OUTPUT ${empty} CONTENT "// Stand-in for a DLL of the nested deliverable build.\n")
    add_library(${name} OBJECT ${empty})
    add_dependencies(${name} zq_deliverable_dlls)
    set(ZQ_DELIVERABLES ${ZQ_DELIVERABLES} ${name} CACHE INTERNAL "")
    return()
  endif()
  add_library(${name} SHARED ${sources})
  if(NOT ARG_TEST_FIXTURE)
    target_compile_options(${name} PRIVATE ${ZQ_WARNING_GATE})
  endif()
  set(outdir ${ZQ_MODULE_OUTPUT_DIR})
  if(ARG_TEST_FIXTURE)
    set(outdir ${CMAKE_BINARY_DIR}/test_modules)
  endif()
  set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME ${name}
    LIBRARY_OUTPUT_DIRECTORY ${outdir}
    RUNTIME_OUTPUT_DIRECTORY ${outdir})
  if(ARG_OLD_INTERFACE)
    target_link_libraries(${name} PRIVATE zq_common_old)
  else()
    target_link_libraries(${name} PRIVATE zq_common)
  endif()
  if(WIN32)
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/common/exports.def)
  else()
    target_link_options(${name} PRIVATE
      -Wl,--version-script=${PROJECT_SOURCE_DIR}/common/exports.map -Wl,--no-undefined)
  endif()
  if(NOT ARG_TEST_FIXTURE)
    set(ZQ_DELIVERABLES ${ZQ_DELIVERABLES} ${name} CACHE INTERNAL "")
  endif()
endfunction()

# zq_add_test(NAME SOURCES... [LINUX_ONLY] [MODULES m1 m2...])
#   One GoogleTest executable registered with CTest. MODULES are built first
#   and their paths are handed to the test as ZQ_MODULE_DIR; ZQ_GTEST=1 has
#   tests/run_wine.sh require GoogleTest's summary as well as status 0.
function(zq_add_test name)
  cmake_parse_arguments(ARG "LINUX_ONLY" "" "SOURCES;MODULES;LIBS" ${ARGN})
  if(ARG_LINUX_ONLY AND WIN32)
    return()
  endif()
  set(sources ${ARG_SOURCES} ${ARG_UNPARSED_ARGUMENTS})
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE zq_testhost zq_test_support GTest::gtest_main ${ARG_LIBS})
  if(ARG_MODULES)
    add_dependencies(${name} ${ARG_MODULES})
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "ZQ_MODULE_DIR=${CMAKE_BINARY_DIR}/modules;ZQ_TEST_MODULE_DIR=${CMAKE_BINARY_DIR}/test_modules;ZQ_SOURCE_DIR=${PROJECT_SOURCE_DIR};ZQ_GTEST=1"
    TIMEOUT 600)
endfunction()
