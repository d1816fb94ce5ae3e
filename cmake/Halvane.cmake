# Build helpers shared by every component: warnings, sanitizers, and the library / test shapes.

# GCC 12 reports maybe-uninitialized falsely through std::variant and std::optional at -O2, so
# that one stays a warning; null-dereference is left out for the same reason.
set(HALVANE_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
    -Wunused -Woverloaded-virtual -Wimplicit-fallthrough -Werror -Wno-error=maybe-uninitialized)
# GCC 12 at -O3 also reports restrict overlaps inside std::string's own copies that cannot happen
# (GCC bug 105329); that one stays a warning too.
# GCC 12 at -O2 also reports a mismatched-new-delete on Asio's coroutine frames: a frame comes
# from awaitable_frame_base's own operator new and goes back through its own sized operator
# delete, but once both are inlined down to Asio's recycling allocator GCC pairs the wrong calls
# (GCC bug 109224). That one stays a warning too.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND HALVANE_WARNINGS -Wno-error=restrict -Wno-error=mismatched-new-delete)
endif()

# Debug sections compressed in the objects (the linker reads them as they are): a test tree holds
# about a thousand objects with debug information, and several trees share one disk.
add_compile_options(-gz)
# Every program and test binary links with LLVM's lld: it links on all cores, the largest test
# binary in 3 s where GNU ld took 23 (links end the build, the test binaries' last of all).
add_link_options(-fuse-ld=lld)
# The linked programs' debug sections compressed too (lld 14 writes zlib's form): the largest test
# binary goes from 500 MB to 170 MB. Not in the sanitizer trees, whose runtime reads the debug
# sections for its reports.
if(HALVANE_SANITIZE STREQUAL "")
  add_link_options(-Wl,--compress-debug-sections=zlib)
endif()

# The optimized tree keeps line tables only (-g1), for backtraces and profiles: full debug
# information was a fifth of a compile's CPU and most of the objects' size. Debug builds keep -g.
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O2 -g1 -DNDEBUG")
# Code that only the tests run (test binaries, stand-ins, test tools, and the benchmarks as the
# test tree builds them) compiles at -Og in the optimized tree: half the CPU and two-thirds of the
# memory of -O2 for a test batch. What ships keeps the build type's flags, so the test tree's program
# objects stay the ones `build` compiles. The sanitizer trees build without a build type (-O0),
# where -Og costs the same.
set(HALVANE_TEST_OPTIONS "$<$<CONFIG:RelWithDebInfo>:-Og>")
# halvane_test_code(TARGET ...): the targets compile as test-only code.
function(halvane_test_code)
  foreach(target IN LISTS ARGN)
    target_compile_options(${target} PRIVATE ${HALVANE_TEST_OPTIONS})
  endforeach()
endfunction()

# Thin archives: a component library only points at its objects, so the build tree holds each
# object once rather than twice.
foreach(lang C CXX)
  set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
endforeach()

if(HALVANE_SANITIZE STREQUAL "address")
  # Without UBSan's null and alignment checks: GCC keeps one static record for each place that
  # either checks (every dereference at -O0), over a gigabyte in the largest test binary, which
  # each test process maps and LeakSanitizer scans at its exit. AddressSanitizer still reports
  # a null dereference, and x86 loads don't fault on alignment.
  # Without the vptr check: WebKit's JavaScriptCore, built without RTTI, binds to the program's own
  # copies of libstdc++'s inline functions (shared_ptr's release among them), whose checks then
  # find no type information on its objects and stop the program as it frees a JavaScript VM.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=null,alignment,vptr -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  # Position-dependent test binaries: under PIE the sanitizers' static data adds a relocation per
  # pointer, close to a gigabyte in the largest one.
  add_link_options(-fsanitize=address,undefined -no-pie)
elseif(HALVANE_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT HALVANE_SANITIZE STREQUAL "")
  message(FATAL_ERROR "HALVANE_SANITIZE must be address, thread or empty")
endif()

# Jobs by weight. Most compiles need under 1.5 GB and run at the build's -j, one a core. The heavy
# ones (sources marked HALVANE_HEAVY, targets marked HEAVY: up to about 3.6 GB each) and the links
# (the largest test binary's about 4.7 GB) share one pool, which scripts/build sizes by the
# memory free when it starts.
set(HALVANE_HEAVY_JOBS 2 CACHE STRING "Heavy compiles and links at once")
set_property(GLOBAL PROPERTY JOB_POOLS halvane_heavy=${HALVANE_HEAVY_JOBS})
set(CMAKE_JOB_POOL_LINK halvane_heavy)

# halvane_runs_programs(TARGET PROGRAMS ...): a test binary that starts the named programs has them
# built before it links, not before it compiles, so its compiles need not wait for the programs'.
function(halvane_runs_programs target)
  foreach(program IN LISTS ARGN)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS $<TARGET_FILE:${program}>)
  endforeach()
endfunction()

set(HALVANE_TESTDATA "${CMAKE_SOURCE_DIR}/../shared/testdata" CACHE PATH "Test data from elsewhere")

# halvane_library(NAME SOURCES ... DEPS ...): a component library with include/ public.
function(halvane_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                     PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${HALVANE_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  halvane_unity(${name})
endfunction()

# halvane_unity(TARGET): the target's sources compiled several to a translation unit. The recorder's
# library and tests each include most of the recorder's headers, and the code those headers
# instantiate (coroutine frames, Asio's handlers, the codecs) was compiled again in every object:
# in the test binary 60 % of the code was such copies. Batches of eight: most take under 1.5 GB.
# The recorder's library and tests go 32 to a batch (the tests sixteen under the sanitizers; a
# batch costs about what one of eight did), and they and the few sources marked HALVANE_HEAVY take
# up to about 3.6 GB and compile in the heavy pool.
# The batches are made here rather than by CMake's UNITY_BUILD, whose batch files name their
# sources by absolute path: the compiler cache would then serve no other clone of the checkout. A
# batch file here names its sources relative to the target's folder, which is on the include path.
# Sources of another kind, or with flags of their own, or with SKIP_UNITY_BUILD_INCLUSION set
# (those whose own names clash with a neighbour's), compile alone. The batches are made once the
# folder's CMakeLists.txt has been read, so properties set after this call count too.
# In a batch every source but the batch file counts as a header to GCC, which then takes a
# coroutine frame of a source's own function for a header's type that uses the source's anonymous
# namespace (-Wsubobject-linkage): that warning is off for these targets.
# Every component library and test binary is batched this way (halvane_library and halvane_tests
# call this), HALVANE_UNITY_BATCH sources a batch; a call of its own changes the target's batch:
# BATCH n puts n sources in a batch (1: none), HEAVY sends the target's compiles to the heavy pool.
set(HALVANE_UNITY_BATCH 8 CACHE STRING "Sources compiled together in one translation unit")
function(halvane_unity target)
  cmake_parse_arguments(ARG "HEAVY" "BATCH" "" ${ARGN})
  if(ARG_BATCH)
    set_target_properties(${target} PROPERTIES HALVANE_BATCH ${ARG_BATCH})
  endif()
  if(ARG_HEAVY)
    set_target_properties(${target} PROPERTIES JOB_POOL_COMPILE halvane_heavy)
  endif()
  get_target_property(scheduled ${target} HALVANE_BATCH_SCHEDULED)
  if(NOT scheduled)
    set_target_properties(${target} PROPERTIES HALVANE_BATCH_SCHEDULED ON)
    # A deferred call reads its arguments when it runs: the name goes in as text.
    cmake_language(EVAL CODE "cmake_language(DEFER CALL halvane_unity_batches [[${target}]])")
  endif()
endfunction()

# The batch files of one list of `#include` lines, `size` to a file, named <prefix>_<n>.cc.
function(halvane_write_batches target prefix size out_var)
  set(batches "")
  list(LENGTH ARGN count)
  set(index 0)
  set(first 0)
  while(first LESS count)
    list(SUBLIST ARGN ${first} ${size} batch)
    list(JOIN batch "" text)
    set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}.batches/${prefix}_${index}.cc)
    file(CONFIGURE OUTPUT ${file} CONTENT "// Compiled together; made by the build.\n${text}" @ONLY)
    list(APPEND batches ${file})
    math(EXPR index "${index} + 1")
    math(EXPR first "${first} + ${size}")
  endwhile()
  set(${out_var} ${batches} PARENT_SCOPE)
endfunction()

function(halvane_unity_batches target)
  get_target_property(batch_size ${target} HALVANE_BATCH)
  if(NOT batch_size)
    set(batch_size ${HALVANE_UNITY_BATCH})
  endif()
  # Batches of one: only the heavy sources leave the target, for the heavy pool.
  set(batch_light ON)
  if(batch_size LESS 2)
    set(batch_light OFF)
    set(batch_size 1)
  endif()
  get_target_property(sources ${target} SOURCES)
  set(includes "")
  set(heavy_includes "")
  foreach(source IN LISTS sources)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE OUTPUT_VARIABLE path)
    if(NOT path MATCHES "\\.cc$")
      continue()
    endif()
    cmake_path(IS_PREFIX CMAKE_CURRENT_SOURCE_DIR "${path}" NORMALIZE inside)
    get_source_file_property(skip ${source} SKIP_UNITY_BUILD_INCLUSION)
    get_source_file_property(defines ${source} COMPILE_DEFINITIONS)
    get_source_file_property(options ${source} COMPILE_OPTIONS)
    get_source_file_property(depends ${source} OBJECT_DEPENDS)
    if(NOT inside OR skip OR defines OR options OR depends)
      continue()
    endif()
    cmake_path(RELATIVE_PATH path BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} OUTPUT_VARIABLE relative)
    get_source_file_property(heavy ${source} HALVANE_HEAVY)
    if(heavy)
      list(APPEND heavy_includes "#include \"${relative}\"\n")
    elseif(batch_light)
      list(APPEND includes "#include \"${relative}\"\n")
    else()
      continue()
    endif()
    set_source_files_properties(${source} PROPERTIES HEADER_FILE_ONLY ON)
  endforeach()
  if(NOT includes AND NOT heavy_includes)
    return()
  endif()
  halvane_write_batches(${target} batch ${batch_size} batches ${includes})
  target_sources(${target} PRIVATE ${batches})
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  if(heavy_includes)
    # The sources marked HALVANE_HEAVY, batched among themselves, compile in the heavy pool: Ninja
    # takes a pool per target, so their batches are an object library with the target's settings.
    # Two heavy sources a batch at most: each alone needs 1 to 2 GB.
    set(heavy_size 2)
    if(batch_size LESS 2)
      set(heavy_size 1)
    endif()
    halvane_write_batches(${target} heavy ${heavy_size} heavy_batches ${heavy_includes})
    set(lib ${target}_heavy)
    add_library(${lib} OBJECT ${heavy_batches})
    foreach(property INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS POSITION_INDEPENDENT_CODE)
      get_target_property(value ${target} ${property})
      if(value)
        set_property(TARGET ${lib} PROPERTY ${property} "${value}")
      endif()
    endforeach()
    get_target_property(links ${target} LINK_LIBRARIES)
    if(links)
      target_link_libraries(${lib} PRIVATE ${links})
    endif()
    get_target_property(pch_from ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    if(pch_from)
      target_precompile_headers(${lib} REUSE_FROM ${pch_from})
    endif()
    set_target_properties(${lib} PROPERTIES JOB_POOL_COMPILE halvane_heavy)
    target_link_libraries(${target} PRIVATE ${lib})
  endif()
endfunction()

# halvane_test_pch(NAME HEADERS ... DEPS ...): the heavy headers that most sources of a component's
# test binaries include (GoogleTest with them), compiled once for all of them. A binary takes them
# with halvane_tests(... PCH_FROM NAME) and must link the same DEPS, so that its flags match.
function(halvane_test_pch name)
  cmake_parse_arguments(ARG "" "" "HEADERS;DEPS" ${ARGN})
  # An object library needs a source: an empty one, so the library builds little beyond the headers.
  file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${name}.cc CONTENT "// Precompiled headers only.\n")
  add_library(${name} OBJECT ${CMAKE_CURRENT_BINARY_DIR}/${name}.cc)
  target_compile_options(${name} PRIVATE ${HALVANE_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock)
  target_precompile_headers(${name} PRIVATE <gtest/gtest.h> ${ARG_HEADERS})
  halvane_test_code(${name})
endfunction()

# halvane_tests(NAME SOURCES ... DEPS ... LABELS ... [PCH_FROM target]): one GoogleTest binary, its
# cases under CTest.
function(halvane_tests name)
  cmake_parse_arguments(ARG "DESKTOP" "PCH_FROM" "SOURCES;DEPS;LABELS" ${ARGN})
  set(test_main GTest::gtest_main)
  set(desktop "")
  if(ARG_DESKTOP)
    # DESKTOP: each case re-runs itself on a private desktop of its own (scripts/with-desktop).
    set(test_main halvane_desktop_test_main)
    set(desktop ENVIRONMENT_MODIFICATION "HALVANE_WITH_DESKTOP=set:${CMAKE_SOURCE_DIR}/scripts/with-desktop")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${HALVANE_WARNINGS})
  halvane_test_code(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock ${test_main})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(ARG_PCH_FROM)
    target_precompile_headers(${name} REUSE_FROM ${ARG_PCH_FROM})
  endif()
  halvane_unity(${name})
  include(GoogleTest)
  # One label a binary: ctest -L takes a regular expression, so "-L unit" selects every unit test
  # and "-L runtime" those of the runtime.
  set(label unit)
  if(ARG_LABELS)
    set(label unit-${ARG_LABELS})
  endif()
  # Paths reach the tests through the environment, so that the compiler cache serves any checkout.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS ${label} ENVIRONMENT "HALVANE_TESTDATA=${HALVANE_TESTDATA}" ${desktop})
endfunction()
