# Checks a build can carry, each a CMake option so the everyday build stays
# fast and lenient while CI turns them on.

# Warnings stop the build (CI); the everyday build shows them and goes on.
option(VELMORA_WERROR "Treat compiler warnings as errors" OFF)
if(VELMORA_WERROR)
  target_compile_options(velmora_settings INTERFACE $<$<CXX_COMPILER_ID:GNU,Clang>:-Werror>)
endif()

# AddressSanitizer and UndefinedBehaviorSanitizer over everything built here,
# with the standard library's and Qt's own assertions on. Every target gets
# them (not only those linking velmora_settings): a module and the runtime it
# is loaded into must be built alike. scripts/sanitize.sh builds and runs it.
option(VELMORA_SANITIZE "Build with AddressSanitizer, UBSan and library assertions" OFF)
if(VELMORA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined)
  add_compile_definitions(_GLIBCXX_ASSERTIONS QT_FORCE_ASSERTS)
endif()
# How long one test program may run (velmora_add_test). The sanitizers slow
# everything down several times, and a test that starts dozens of launchers
# (test_overlay) takes half the ordinary limit there on a busy machine.
set(VELMORA_TEST_TIMEOUT 300)
if(VELMORA_SANITIZE)
  set(VELMORA_TEST_TIMEOUT 900)
endif()

# The libFuzzer programs of tests/fuzz (bench/fuzz builds and runs them):
# every library gets the engine's coverage instrumentation and the same
# sanitizers, so a fault anywhere under a target is caught where it happens.
option(VELMORA_FUZZ "Build the fuzzing programs (Clang with libFuzzer)" OFF)
if(VELMORA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VELMORA_FUZZ needs Clang (configure with -DCMAKE_CXX_COMPILER=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  add_compile_definitions(_GLIBCXX_ASSERTIONS QT_FORCE_ASSERTS)
endif()

# The hardening a distribution builds its packages with, in the optimised
# configurations. Not with the sanitizers: their checks cover the same faults
# and the fortified string functions would slip past some of them.
option(VELMORA_HARDEN "Harden optimised builds (fortified calls, stack protection, full RELRO, PIE)" ON)
if(VELMORA_HARDEN AND NOT VELMORA_SANITIZE AND NOT VELMORA_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES CXX)
  set(_optimised $<CONFIG:Release,RelWithDebInfo,MinSizeRel>)
  add_compile_options(
    "$<${_optimised}:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=3>"
    "$<${_optimised}:-fstack-protector-strong;-fstack-clash-protection>")
  add_link_options("$<${_optimised}:LINKER:-z,relro,-z,now>")
endif()
