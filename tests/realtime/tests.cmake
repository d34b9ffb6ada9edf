# Realtime channel: the conformance server and the client suites.
add_executable(conformance_server ${CMAKE_CURRENT_SOURCE_DIR}/realtime/conformance_server.cpp)
target_link_libraries(conformance_server PRIVATE velmio_http velmio_engine velmio_socketio Threads::Threads)

# Protocol suites against the conformance server, and the real clients
# against the service (these need the PostgreSQL cluster of scripts/test.sh).
foreach(suite test_engine_protocol test_socket_protocol test_chat_clients test_hostile_clients)
  add_test(NAME rt_${suite}
           COMMAND /usr/bin/python3 -m unittest -v ${suite}
           WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/realtime)
  set_tests_properties(rt_${suite} PROPERTIES
    ENVIRONMENT "VELMIO_BIN=$<TARGET_FILE:velmio>;VELMIO_CONFORMANCE_BIN=$<TARGET_FILE:conformance_server>;VELMIO_BUILD_DIR=${CMAKE_BINARY_DIR};VELMIO_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
    TIMEOUT 300)
endforeach()
