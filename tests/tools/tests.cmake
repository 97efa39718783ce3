cv_add_test_folder(tools LIBS cvtools)
if(TARGET test_tools)
    # The end-to-end tests run the real programs.
    add_dependencies(test_tools colvane-cli)
endif()
