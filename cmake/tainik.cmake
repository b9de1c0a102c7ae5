# The layers (cmake/layers.txt): which folders the code of each folder may use. Every library
# records its folder and may link only libraries of the folders its row allows (checked here at
# configure time), and is compiled with an include path on which only those folders exist (its
# view, staged below), so the compiler itself refuses an include that crosses the table. The
# test `layers` (cmake/check_layers.cmake) still reads every include, for the files no library
# compiles and for the desktop headers.
file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/layers.txt tainik_layer_rows REGEX "^[a-z/_]+:")
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/cmake/layers.txt)
foreach(row IN LISTS tainik_layer_rows)
  string(REGEX MATCH "^([a-z/_]+):(.*)$" _ "${row}")
  set(folder "${CMAKE_MATCH_1}")
  string(STRIP "${CMAKE_MATCH_2}" allowed)
  string(REGEX REPLACE "[ \t]+" ";" allowed "${allowed}")
  set_property(GLOBAL PROPERTY "TAINIK_MAY_${folder}" "${allowed}")
  if(NOT folder STREQUAL "tests")
    set_property(GLOBAL APPEND PROPERTY TAINIK_LAYERS "${folder}")
  endif()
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

# The files a view may show: every file under the top folders of the table and under tests/.
# A new file there re-runs the configuration at the next build (CONFIGURE_DEPENDS), which
# stages it into the views whose folders are not linked whole.
set(tainik_tops tests)
foreach(folder IN LISTS tainik_layer_rows)
  string(REGEX REPLACE "^([a-z_]+).*" "\\1" top "${folder}")
  list(APPEND tainik_tops ${top})
endforeach()
list(REMOVE_DUPLICATES tainik_tops)
set(tainik_tree)
foreach(top IN LISTS tainik_tops)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}
       ${PROJECT_SOURCE_DIR}/${top}/*)
  list(APPEND tainik_tree ${files})
endforeach()
list(SORT tainik_tree)
set_property(GLOBAL PROPERTY TAINIK_TREE "${tainik_tree}")
# A file belongs to the longest folder of the table that holds it; tests/ and the like to none.
get_property(tainik_layers GLOBAL PROPERTY TAINIK_LAYERS)
foreach(file IN LISTS tainik_tree)
  set(best "")
  foreach(folder IN LISTS tainik_layers)
    string(LENGTH "${folder}" length)
    string(LENGTH "${best}" best_length)
    if(file MATCHES "^${folder}/" AND length GREATER best_length)
      set(best "${folder}")
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY "TAINIK_LAYER_OF_${file}" "${best}")
endforeach()

# The views are staged afresh by every configuration, so a changed table or a removed file
# leaves nothing behind.
set(TAINIK_VIEWS ${CMAKE_BINARY_DIR}/layers)
file(REMOVE_RECURSE ${TAINIK_VIEWS})

# Stages the view of `folder` and returns its directory in `out`: a folder under the build tree
# that mirrors, through symbolic links, only the files that code of `folder` may include. The
# test-only files (testing/ folders, *_test_*.hpp) are left out unless TESTS is given; then the
# view also shows the table's `tests` row and the folders given after ALSO, whole.
# A folder all of whose files are shown is one link, so files added to it later appear at once;
# a folder shown in part (its row allows it but not a subfolder with a row of its own, or its
# test files are hidden) is a real folder of links to the files shown.
function(tainik_view out folder)
  cmake_parse_arguments(ARG "TESTS" "" "ALSO" ${ARGN})
  get_property(layers GLOBAL PROPERTY TAINIK_LAYERS)
  if(NOT folder IN_LIST layers)
    message(FATAL_ERROR "${folder} has no row in cmake/layers.txt")
  endif()
  string(REPLACE "/" "_" dir "${folder}")
  set(prefixes ${ARG_ALSO})
  if(ARG_TESTS)
    get_property(for_tests GLOBAL PROPERTY TAINIK_MAY_tests)
    list(APPEND prefixes ${for_tests})
    string(APPEND dir "_tests")
    foreach(also IN LISTS ARG_ALSO)
      string(REPLACE "/" "_" also "${also}")
      string(APPEND dir "+${also}")
    endforeach()
  endif()
  set(view ${TAINIK_VIEWS}/${dir})
  set(${out} ${view} PARENT_SCOPE)
  get_property(staged GLOBAL PROPERTY TAINIK_STAGED)
  if(dir IN_LIST staged)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY TAINIK_STAGED ${dir})

  get_property(allowed GLOBAL PROPERTY "TAINIK_MAY_${folder}")
  list(APPEND allowed ${folder})
  set(prefix_pattern "^$")
  if(prefixes)
    list(JOIN prefixes "|" prefix_pattern)
    set(prefix_pattern "^(${prefix_pattern})/")
  endif()

  # Which files are shown; every folder above a file that is not is staged in part.
  get_property(tree GLOBAL PROPERTY TAINIK_TREE)
  set(shown)
  set(partial)
  foreach(file IN LISTS tree)
    get_property(layer GLOBAL PROPERTY "TAINIK_LAYER_OF_${file}")
    if(NOT ARG_TESTS AND file MATCHES "(^|/)testing/|_test_[a-z_]+\\.hpp$")
      set(visible FALSE)
    elseif(file MATCHES "${prefix_pattern}" OR (layer AND layer IN_LIST allowed))
      set(visible TRUE)
    else()
      set(visible FALSE)
    endif()
    if(visible)
      list(APPEND shown ${file})
    else()
      get_filename_component(parent "${file}" DIRECTORY)
      while(parent AND NOT parent IN_LIST partial)
        list(APPEND partial ${parent})
        get_filename_component(parent "${parent}" DIRECTORY)
      endwhile()
    endif()
  endforeach()

  # Each shown file is linked through the highest folder above it that is shown whole.
  set(linked)
  foreach(file IN LISTS shown)
    string(REPLACE "/" ";" parts "${file}")
    set(path "")
    foreach(part IN LISTS parts)
      if(path)
        string(APPEND path "/${part}")
      else()
        set(path "${part}")
      endif()
      if(NOT path IN_LIST partial)
        break()
      endif()
    endforeach()
    if(path IN_LIST linked)
      continue()
    endif()
    list(APPEND linked ${path})
    get_filename_component(parent "${view}/${path}" DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${path} ${view}/${path} SYMBOLIC)
  endforeach()
endfunction()

# Compiles `target` against the view of `folder` (options as for tainik_view).
function(tainik_include_layer target folder)
  tainik_view(view ${folder} ${ARGN})
  target_include_directories(${target} PRIVATE ${view})
endfunction()

# One static library per folder: every .cpp except the tests goes into the library, the
# *_test.cpp files beside them into one test program for that folder. The library sees only
# its view and hands none to the code that links it: every row of the table already names
# all the folders that code needs, which its own view shows. Its tests see the view of the
# folder for tests.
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
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  set_target_properties(${name} PROPERTIES TAINIK_FOLDER ${folder})
  tainik_include_layer(${name} ${folder})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  if(tests)
    add_executable(${name}_tests ${tests})
    tainik_include_layer(${name}_tests ${folder} TESTS)
    target_link_libraries(${name}_tests PRIVATE ${name} GTest::gtest GTest::gtest_main GTest::gmock)
    gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60
                         PROPERTIES ENVIRONMENT "TAINIK_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data"
                                    ${ARG_TEST_PROPERTIES})
  endif()
endfunction()
