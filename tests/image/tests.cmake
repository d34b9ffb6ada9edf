# The container image and the pod (scripts/image.sh, Containerfile, deploy/):
# one suite that builds the images (minutes on two cores, most of them the
# release compile) and runs them. It takes both cores, so ctest runs it
# alone. Inner loop: leave it out (ctest -E image_); CI runs it once.
add_test(NAME image_container
         COMMAND /usr/bin/python3 -m unittest -v test_image
         WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
set_tests_properties(image_container PROPERTIES
  ENVIRONMENT "VELMIO_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
  PROCESSORS 2
  TIMEOUT 1800)
