# cv_add_qt_test_folder(FOLDER LIBS ...): the test program of a Qt folder. Like the other test
# programs it is built from every .cpp in tests/FOLDER plus tests/support, but it has its own
# main (a QApplication and the Qt user-interface thread) and runs on the offscreen platform.
find_package(Qt6 REQUIRED COMPONENTS Test)
function(cv_add_qt_test_folder folder)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
    if(NOT sources)
        return()
    endif()
    file(GLOB support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp)
    list(APPEND sources ${support} ${CMAKE_CURRENT_SOURCE_DIR}/support/qt/QtTestMain.cpp)
    set(target test_${folder})
    add_executable(${target} ${sources})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} Qt6::Test GTest::gmock GTest::gtest)
    target_compile_definitions(${target} PRIVATE
        COLVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        COLVANE_BINARY_DIR="${PROJECT_BINARY_DIR}")
    if(TARGET colvane-server)
        add_dependencies(${target} colvane-server)
    endif()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST
        PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 120)
endfunction()
