# A fresh process that dlopens the shared library: loading it must start no
# thread, open nothing and print nothing.
add_executable(Sorvo.LoadDriver ${CMAKE_CURRENT_LIST_DIR}/LoadDriver.cpp)
target_compile_definitions(Sorvo.LoadDriver PRIVATE ZAROROVE_LIBRARY_PATH="$<TARGET_FILE:Zarorove>")
target_link_libraries(Sorvo.LoadDriver PRIVATE ${CMAKE_DL_LIBS})
add_dependencies(Sorvo.LoadDriver Zarorove)
add_test(NAME Sorvo.LoadDriver COMMAND Sorvo.LoadDriver $<TARGET_FILE:Zarorove>)
set_tests_properties(Sorvo.LoadDriver PROPERTIES LABELS "Sorvo" TIMEOUT 60)

# Load, use and unload with threads that end after the unload, 300 times, in a
# process whose static TLS surplus the eater modules have used up (largest
# first; the canary must then no longer fit).
set(_eaters "")
set(_eaterTargets "")
foreach(bytes 1024 512 256 128 64 32 16 8)
  add_library(Sorvo.TlsEater${bytes} MODULE ${CMAKE_CURRENT_LIST_DIR}/TlsEater.cpp)
  target_compile_definitions(Sorvo.TlsEater${bytes} PRIVATE ZAROROVE_EAT_BYTES=${bytes})
  list(APPEND _eaters $<TARGET_FILE:Sorvo.TlsEater${bytes}>)
  list(APPEND _eaterTargets Sorvo.TlsEater${bytes})
endforeach()
add_library(Sorvo.TlsCanary MODULE ${CMAKE_CURRENT_LIST_DIR}/TlsEater.cpp)
target_compile_definitions(Sorvo.TlsCanary PRIVATE ZAROROVE_EAT_BYTES=64)
add_executable(Sorvo.UnloadDriver ${CMAKE_CURRENT_LIST_DIR}/UnloadDriver.cpp)
target_link_libraries(Sorvo.UnloadDriver PRIVATE Threads::Threads ${CMAKE_DL_LIBS})
add_dependencies(Sorvo.UnloadDriver Zarorove Sorvo.TlsCanary ${_eaterTargets})
add_test(NAME Sorvo.UnloadDriver
  COMMAND Sorvo.UnloadDriver $<TARGET_FILE:Zarorove> $<TARGET_FILE:Sorvo.TlsCanary> ${_eaters})
set_tests_properties(Sorvo.UnloadDriver PROPERTIES LABELS "Sorvo;threaded" TIMEOUT 300)
# The same with room left in static TLS, where the library's thread-locals
# may be placed there.
add_test(NAME Sorvo.UnloadDriver.RoomInStaticTls COMMAND Sorvo.UnloadDriver $<TARGET_FILE:Zarorove> -)
set_tests_properties(Sorvo.UnloadDriver.RoomInStaticTls PROPERTIES LABELS "Sorvo;threaded" TIMEOUT 300)
