# Given as CMAKE_PROJECT_INCLUDE by scripts/fuzz.sh while the top-level CMakeLists.txt does
# not add fuzz/ itself: includes the targets once the top-level folder has defined every
# library. (Variables in a deferred call are read when it runs, hence the saved path.)
if(TIDEWELL_BUILD_FUZZ AND NOT TIDEWELL_FUZZ_ATTACHED)
  set(TIDEWELL_FUZZ_ATTACHED ON)
  set(TIDEWELL_FUZZ_TARGETS_FILE ${CMAKE_CURRENT_LIST_DIR}/targets.cmake)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL include ${TIDEWELL_FUZZ_TARGETS_FILE})
endif()
