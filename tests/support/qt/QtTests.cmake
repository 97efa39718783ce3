# cv_add_qt_test_folder(FOLDER LIBS ...): the test program of a Qt folder, with its own main (a
# QApplication and the Qt user-interface thread), on the offscreen platform.
find_package(Qt6 REQUIRED COMPONENTS Test)
function(cv_add_qt_test_folder folder)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    cv_add_test_folder(${folder} MAIN ${CMAKE_CURRENT_SOURCE_DIR}/support/qt/QtTestMain.cpp
        LIBS ${ARG_LIBS} Qt6::Test)
endfunction()
