# The fuzz targets; included from fuzz/CMakeLists.txt or, deferred, from fuzz/attach.cmake.
set(TIDEWELL_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})

if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "the fuzz targets need clang (libFuzzer); configure with -DCMAKE_CXX_COMPILER=clang++")
endif()

# tidewell_add_fuzzer(name sources... LIBS libs...)
function(tidewell_add_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  list(TRANSFORM ARG_SOURCES PREPEND ${TIDEWELL_FUZZ_DIR}/)
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${TIDEWELL_FUZZ_DIR} ${CMAKE_SOURCE_DIR}/src
                                             ${CMAKE_SOURCE_DIR}/src/platform)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endfunction()

tidewell_add_fuzzer(recordlens_fuzz SOURCES recordlens_fuzz.cpp LIBS recordlens)
tidewell_add_fuzzer(ntfs_record_fuzz SOURCES ntfs_record_fuzz.cpp LIBS recordlens_parse)
tidewell_add_fuzzer(ntfs_runlist_fuzz SOURCES ntfs_runlist_fuzz.cpp LIBS recordlens_parse)
tidewell_add_fuzzer(fat32_boot_fuzz SOURCES fat32_boot_fuzz.cpp LIBS tidewell_platform)
tidewell_add_fuzzer(fat32_dirent_fuzz SOURCES fat32_dirent_fuzz.cpp LIBS tidewell_platform)
tidewell_add_fuzzer(volume_image_fuzz SOURCES volume_image_fuzz.cpp LIBS tidewell_platform)
tidewell_add_fuzzer(engine_image_fuzz SOURCES engine_image_fuzz.cpp LIBS tidewell_engine tidewell_platform recordlens)
tidewell_add_fuzzer(write_pass_fuzz SOURCES write_pass_fuzz.cpp LIBS tidewell_engine tidewell_platform recordlens recordlens_parse)
tidewell_add_fuzzer(ini_fuzz SOURCES ini_fuzz.cpp LIBS tidewell_settings)
tidewell_add_fuzzer(language_fuzz SOURCES language_fuzz.cpp LIBS tidewell_settings)
