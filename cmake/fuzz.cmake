# The libFuzzer targets, each linking only the sources it reads with, under
# AddressSanitizer and UndefinedBehaviorSanitizer:
#   response_fuzzer        the reading of scroll pages and bulk responses
#   progress_lines_fuzzer  the reading of the progress file
# Included by CMakeLists.txt when MORVANE_FUZZ is on; scripts/fuzz builds and
# runs them.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "MORVANE_FUZZ needs clang's libFuzzer: configure with -DCMAKE_CXX_COMPILER=clang++")
endif()

set(MORVANE_FUZZ_FLAGS -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined
                       -fno-sanitize-recover=undefined)

function(morvane_fuzzer name)
  add_executable(${name} fuzz/${name}.cpp ${ARGN})
  target_include_directories(${name} PRIVATE src ${RAPIDJSON_INCLUDE_DIRS})
  target_compile_options(${name} PRIVATE ${MORVANE_WARNINGS} ${MORVANE_FUZZ_FLAGS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
endfunction()

morvane_fuzzer(response_fuzzer src/client/document_body.cpp src/client/elastic_responses.cpp src/client/json_scan.cpp
               src/migrate/copy/sample_transform.cpp)
morvane_fuzzer(progress_lines_fuzzer src/migrate/records/progress_file.cpp src/durable_write.cpp)
