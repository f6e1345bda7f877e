add_dependencies(${TALVO_TEST} talvo-invoke)
