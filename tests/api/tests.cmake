# The API description (api/openapi.yaml): lint under the recommended rules,
# the route table against the operations, and the reference page in a
# headless browser; the realtime channel's (api/asyncapi.yaml) through the
# AsyncAPI parser; and a typed client generated from the description,
# type-checked and walked against the service. The tools come from
# tests/api/package-lock.json (scripts/test.sh installs them).
set(api_tools ${CMAKE_CURRENT_SOURCE_DIR}/api)
add_test(NAME api_lint
         COMMAND ${api_tools}/node_modules/.bin/redocly lint api/openapi.yaml
         WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
add_test(NAME api_description_matches_routes
         COMMAND /usr/bin/python3 -m unittest -v test_description_matches_routes
         WORKING_DIRECTORY ${api_tools})
add_test(NAME api_reference_page
         COMMAND /usr/bin/python3 -m unittest -v test_reference_page
         WORKING_DIRECTORY ${api_tools})
set_tests_properties(api_lint api_description_matches_routes api_reference_page PROPERTIES
  ENVIRONMENT "VELMIO_ROUTE_DUMP=$<TARGET_FILE:route_table_dump>;REDOCLY_TELEMETRY=off;REDOCLY_SUPPRESS_UPDATE_NOTICE=true"
  TIMEOUT 180)
add_test(NAME api_asyncapi
         COMMAND node tests/api/asyncapi_check.mjs api/asyncapi.yaml
         WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(api_asyncapi PROPERTIES TIMEOUT 180)
add_test(NAME api_typed_client
         COMMAND /usr/bin/python3 -m unittest -v test_typed_client
         WORKING_DIRECTORY ${api_tools})
set_tests_properties(api_typed_client PROPERTIES
  ENVIRONMENT "VELMIO_BIN=$<TARGET_FILE:velmio>;VELMIO_BUILD_DIR=${CMAKE_BINARY_DIR};VELMIO_ROUTE_DUMP=$<TARGET_FILE:route_table_dump>"
  TIMEOUT 300)
