include(${CMAKE_CURRENT_SOURCE_DIR}/support/qt/QtTests.cmake)
cv_add_qt_test_folder(shell LIBS cvshell cvtools)
add_dependencies(test_shell colvane-cli)
