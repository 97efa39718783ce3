include(${CMAKE_CURRENT_SOURCE_DIR}/support/qt/QtTests.cmake)
cv_add_qt_test_folder(services LIBS cvservices cvshell cvtools)
