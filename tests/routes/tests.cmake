# The route table as JSON, for suites that check every route
# (tests/integration/test_access_matrix.py).
add_executable(route_table_dump ${CMAKE_CURRENT_SOURCE_DIR}/routes/route_table_dump.cpp ${CMAKE_SOURCE_DIR}/src/routes.cpp)
target_link_libraries(route_table_dump PRIVATE ${VELMIO_ROUTE_TABLE_LIBS} velmio_json)
