# Warnings and sanitizers shared by every Kiv target (not by JUCE).
add_library(kiv_options INTERFACE)
target_compile_options(kiv_options INTERFACE -Wall -Wextra -Wno-unused-parameter)
target_include_directories(kiv_options INTERFACE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)

if(KIV_SANITIZE)
  # Everything, JUCE included, is built with the sanitizers so that
  # containers crossing the boundary agree on their layout.
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  add_compile_definitions(KIV_SANITIZED=1)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # Methods are stored as one generic function-pointer type and called
    # through the exact type of their arguments (sound on x86-64 and ARM64);
    # clang's function-type check would stop at every such call.
    add_compile_options(-fno-sanitize=function)
  endif()
endif()

if(KIV_SANITIZE_THREAD)
  # ThreadSanitizer cannot share a build with AddressSanitizer: it gets a tree
  # of its own (./test --tsan builds build/tsan). JUCE is instrumented too, so
  # that its locks and atomics are seen.
  if(KIV_SANITIZE)
    message(FATAL_ERROR "KIV_SANITIZE_THREAD and KIV_SANITIZE need separate build trees")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(KIV_FUZZ)
  # Kiv's own code reports coverage to libFuzzer, so that inputs reaching new
  # branches of the readers are kept; the targets link the fuzzer itself.
  target_compile_options(kiv_options INTERFACE -fsanitize=fuzzer-no-link)
endif()
