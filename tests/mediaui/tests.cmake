# The voice window and the Qt audio devices, with the messenger's Qt parts.
include(${CMAKE_CURRENT_SOURCE_DIR}/support/qt/QtTests.cmake)
cv_add_qt_test_folder(mediaui LIBS cvmediaui cvshell)
