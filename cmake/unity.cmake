# Batched compiles of the service's sources: each library's sources are
# compiled eight to a unit, so the Asio, Beast, JSON and fmt headers and the
# coroutine machinery they instantiate are parsed and generated once per
# batch rather than once per file. On two cores a fresh optimised build of the
# service (scripts/run.sh) takes about half the wall time and two fifths of
# the CPU time; the unoptimised test build of the service's part, about half.
# bench/build_time.sh compares two commits.
#
# On by default with GCC and no compiler launcher: a fresh clone, CI and
# scripts/run.sh. Off with a launcher: ccache caches per file, and one edited
# file would otherwise recompile its whole batch. Those builds keep checking
# that every source compiles on its own. Clang (the fuzz build) is left alone.
# -DVELMIO_UNITY=ON/OFF decides.
#
# A batch is one translation unit: names in a file's unnamed namespace must
# not clash with those of another file of the same library.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(velmio_unity_default ON)
else()
  set(velmio_unity_default OFF)
endif()
option(VELMIO_UNITY "compile the service's sources in batches of eight per library" ${velmio_unity_default})

if(VELMIO_UNITY)
  foreach(t ${VELMIO_LIBS} velmio)
    set_target_properties(${t} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    # GCC warns when a coroutine frame holds a type from an unnamed namespace
    # of a file it sees as included, which every source of a batch is.
    target_compile_options(${t} PRIVATE -Wno-subobject-linkage)
  endforeach()
endif()
