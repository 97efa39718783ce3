cv_add_test_folder(media LIBS cvmedia)
