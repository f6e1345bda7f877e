# This test changes the proxy settings of the prefix's current user for moments at a time: tests
# that depend on those settings take the same lock.
set_tests_properties(${TALVO_TEST} PROPERTIES RESOURCE_LOCK wine_internet_settings)
# It also drives the commands through the backend console.
add_dependencies(${TALVO_TEST} talvo-invoke)
