# The packet benchmarks compare with std::make_shared_for_overwrite and
# std::allocate_shared_for_overwrite, which need C++20; they include only
# headers that build as C++20.
foreach(_b PacketSystemBench PacketPoolBench PacketPoolDataBench)
  if(TARGET bench.Memory.${_b})
    set_property(TARGET bench.Memory.${_b} PROPERTY CXX_STANDARD 20)
  endif()
endforeach()

# The pool-size comparison runs two packet engines in one process, so it links
# the library's objects (the internal engine is its seam) rather than the
# shared library. It is not a *Bench.cpp, so the loop above skips it.
add_executable(bench.Memory.PacketPoolSizeBench ${CMAKE_CURRENT_SOURCE_DIR}/Memory/PacketPoolSize.cpp)
target_include_directories(bench.Memory.PacketPoolSizeBench PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(bench.Memory.PacketPoolSizeBench PRIVATE zr_Platform zr_Sorvo zr_Memory zr_benchmain
                      Threads::Threads ${CMAKE_DL_LIBS})
