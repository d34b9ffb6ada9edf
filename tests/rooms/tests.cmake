# The rooms of src/ (scripts/check_includes.py): this checkout keeps their
# order and links, and the check itself catches each kind of break.
add_test(NAME rooms_order
         COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/scripts/check_includes.py ${CMAKE_SOURCE_DIR})
add_test(NAME rooms_check_script
         COMMAND /usr/bin/python3 -m unittest -v test_check_includes
         WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/rooms)
set_tests_properties(rooms_order rooms_check_script PROPERTIES TIMEOUT 60)
