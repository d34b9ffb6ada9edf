# One precompiled header shared by the service's libraries: the standard and
# library headers that most of their sources include (Asio's coroutine parts,
# nlohmann json, fmt). Beast stays out: only the HTTP layer and the realtime
# engine include it.
#
# On by default for an unoptimised build with GCC and no compiler launcher
# (scripts/test.sh on a fresh clone, CI): there it saves about a tenth of each
# library source's compile time. Off by default for optimised builds
# (scripts/run.sh): there the optimiser, not the parsing, takes the time, and
# a fresh build with it took as long as one without (bench/build_time.sh
# compares two commits). Off with a launcher: ccache caches no compile that
# uses a precompiled header unless told to be sloppy about it, and its hits
# beat it. Clang (the fuzz build) is left alone. -DVELMIO_PCH=ON/OFF decides.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT CMAKE_CXX_COMPILER_LAUNCHER
   AND CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(velmio_pch_default ON)
else()
  set(velmio_pch_default OFF)
endif()
option(VELMIO_PCH "share one precompiled header between the service's libraries" ${velmio_pch_default})

if(VELMIO_PCH)
  # A target of its own whose flags equal the libraries' (same definitions and
  # options), so that each of them can reuse its header.
  file(WRITE ${CMAKE_BINARY_DIR}/velmio_pch.cpp "")
  add_library(velmio_pch OBJECT ${CMAKE_BINARY_DIR}/velmio_pch.cpp)
  target_link_libraries(velmio_pch PRIVATE Boost::system fmt::fmt nlohmann_json::nlohmann_json)
  target_compile_definitions(velmio_pch PRIVATE BOOST_ENABLE_ASSERT_DEBUG_HANDLER)
  target_precompile_headers(velmio_pch PRIVATE
    <utility> <algorithm> <chrono> <cstdint> <functional> <map> <memory> <optional>
    <string> <string_view> <unordered_map> <variant> <vector>
    <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp> <boost/asio/detached.hpp>
    <boost/asio/io_context.hpp> <boost/asio/post.hpp> <boost/asio/redirect_error.hpp>
    <boost/asio/steady_timer.hpp> <boost/asio/use_awaitable.hpp>
    <nlohmann/json.hpp> <fmt/format.h>)
  # hiredis's flags define _FILE_OFFSET_BITS=64 for the libraries that link
  # it; a header precompiled without it would be refused by those (and one
  # with it by the others), so every one of them gets it (64-bit offsets are
  # the default here anyway).
  target_compile_definitions(velmio_pch PRIVATE _FILE_OFFSET_BITS=64)
  # A library that reuses the header includes what it holds, the JSON, fmt
  # and Asio headers, and takes their targets' definitions with them
  # (FMT_SHARED, BOOST_ALL_NO_LIB): GCC refuses a header made with
  # definitions a library lacks.
  foreach(t ${VELMIO_LIBS} velmio)
    target_compile_definitions(${t} PRIVATE _FILE_OFFSET_BITS=64)
    target_link_libraries(${t} PRIVATE Boost::system fmt::fmt nlohmann_json::nlohmann_json)
    target_precompile_headers(${t} REUSE_FROM velmio_pch)
  endforeach()
endif()
