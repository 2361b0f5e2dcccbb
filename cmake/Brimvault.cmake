# Build helpers shared by every subsystem folder.
include(GoogleTest)
#
# A subsystem folder holds its sources flat; the ones that need Qt Widgets live in
# its widgets/ sub-folder and go into a second target <name>_widgets, so that code
# without widgets never links Qt6::Widgets and its tests run without a display.

set(CMAKE_AUTOMOC ON)

function(brimvault_subsystem name)
  cmake_parse_arguments(ARG "" "" "LINKS;WIDGET_LINKS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_LINKS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_LINKS})
  endif()

  file(GLOB widget_sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/widgets/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/widgets/*.h)
  if(widget_sources)
    add_library(${name}_widgets STATIC ${widget_sources})
    target_include_directories(${name}_widgets PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/widgets)
    target_link_libraries(${name}_widgets PUBLIC ${name} Qt6::Widgets ${ARG_WIDGET_LINKS})
  endif()
endfunction()

# Every tests/<label>/*_test.cpp becomes one test executable (GoogleTest, or
# Qt Test when the file name starts with "qt_"), labelled <label>. Each file is
# its own executable so that one subsystem's tests never block another's build.
# The files named in CLIENT_PROGRAM (stems) run the installed client on a virtual
# screen: they never run at the same time as each other (the client listens on
# the bridge's fixed port, and each of them loads the machine heavily), and their
# own bounds on a run, far above what a loaded machine needs, end them first.
function(brimvault_tests label)
  cmake_parse_arguments(ARG "" "" "LINKS;CLIENT_PROGRAM" ${ARGN})
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(source ${test_sources})
    get_filename_component(stem ${source} NAME_WE)
    set(target ${label}_${stem})
    add_executable(${target} ${source})
    target_link_libraries(${target} PRIVATE ${ARG_LINKS})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
    target_compile_definitions(${target} PRIVATE
      BRIMVAULT_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      BRIMVAULT_BINARY_DIR="${PROJECT_BINARY_DIR}")
    if(stem MATCHES "^qt_")
      target_link_libraries(${target} PRIVATE Qt6::Test)
      add_test(NAME ${target} COMMAND ${target})
      set_tests_properties(${target} PROPERTIES LABELS ${label}
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
    else()
      target_link_libraries(${target} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main)
      set(lock)
      if(stem IN_LIST ARG_CLIENT_PROGRAM)
        set(lock RESOURCE_LOCK client_program TIMEOUT 1800)
      endif()
      gtest_discover_tests(${target} PROPERTIES LABELS ${label}
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen" ${lock} DISCOVERY_TIMEOUT 60)
    endif()
  endforeach()
endfunction()

# Adds every sub-folder of the current folder that holds a CMakeLists.txt.
function(brimvault_add_subfolders)
  file(GLOB entries LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(dir ${entries})
    if(IS_DIRECTORY ${dir} AND EXISTS ${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()
