# The layers (cmake/layers.txt): which folders the code of each folder may use. Every library
# records its folder, and may link only libraries of the folders its row allows; the test
# `layers` (cmake/check_layers.cmake) holds the includes to the same table.
file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/layers.txt tainik_layer_rows REGEX "^[a-z/_]+:")
foreach(row IN LISTS tainik_layer_rows)
  string(REGEX MATCH "^([a-z/_]+):(.*)$" _ "${row}")
  set(folder "${CMAKE_MATCH_1}")
  string(STRIP "${CMAKE_MATCH_2}" allowed)
  string(REGEX REPLACE "[ \t]+" ";" allowed "${allowed}")
  set_property(GLOBAL PROPERTY "TAINIK_MAY_${folder}" "${allowed}")
  set_property(GLOBAL APPEND PROPERTY TAINIK_LAYERS "${folder}")
endforeach()

# Fails the configuration when library `name`, in `folder`, links a library of a folder that
# the table does not allow it.
function(tainik_check_layer name folder)
  get_property(layers GLOBAL PROPERTY TAINIK_LAYERS)
  if(NOT folder IN_LIST layers)
    message(FATAL_ERROR "${name}: its folder ${folder} has no row in cmake/layers.txt")
  endif()
  get_property(allowed GLOBAL PROPERTY "TAINIK_MAY_${folder}")
  foreach(dep IN LISTS ARGN)
    if(NOT TARGET ${dep})
      continue()
    endif()
    get_target_property(dep_folder ${dep} TAINIK_FOLDER)
    if(dep_folder AND NOT dep_folder STREQUAL folder AND NOT dep_folder IN_LIST allowed)
      message(FATAL_ERROR "${name} (${folder}) links ${dep} (${dep_folder}), "
                          "which cmake/layers.txt does not allow")
    endif()
  endforeach()
endfunction()

# One static library per folder: every .cpp except the tests goes into the library, the
# *_test.cpp files beside them into one test program for that folder.
function(tainik_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_PROPERTIES" ${ARGN})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  tainik_check_layer(${name} ${folder} ${ARG_DEPS})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(tests)
    list(REMOVE_ITEM sources ${tests})
  endif()
  if(NOT sources)
    # A folder whose code is still all in headers.
    add_library(${name} INTERFACE)
    set_target_properties(${name} PROPERTIES TAINIK_FOLDER ${folder})
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  set_target_properties(${name} PROPERTIES TAINIK_FOLDER ${folder})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  if(tests)
    add_executable(${name}_tests ${tests})
    target_link_libraries(${name}_tests PRIVATE ${name} GTest::gtest GTest::gtest_main GTest::gmock)
    gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60
                         PROPERTIES ENVIRONMENT "TAINIK_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data"
                                    ${ARG_TEST_PROPERTIES})
  endif()
endfunction()
