include(${CMAKE_CURRENT_SOURCE_DIR}/support/qt/QtTests.cmake)
cv_add_qt_test_folder(chat LIBS cvchat cvshell)
if(TARGET test_chat)
    # The chat tests talk to colvane-cli session as the partner.
    add_dependencies(test_chat colvane-cli)
endif()
