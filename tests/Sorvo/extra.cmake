# A fresh process that dlopens the shared library: loading it must start no
# thread, open nothing and print nothing.
add_executable(Sorvo.LoadDriver ${CMAKE_CURRENT_LIST_DIR}/LoadDriver.cpp)
target_compile_definitions(Sorvo.LoadDriver PRIVATE ZAROROVE_LIBRARY_PATH="$<TARGET_FILE:Zarorove>")
target_link_libraries(Sorvo.LoadDriver PRIVATE ${CMAKE_DL_LIBS})
add_dependencies(Sorvo.LoadDriver Zarorove)
add_test(NAME Sorvo.LoadDriver COMMAND Sorvo.LoadDriver $<TARGET_FILE:Zarorove>)
set_tests_properties(Sorvo.LoadDriver PROPERTIES LABELS "Sorvo" TIMEOUT 60)
