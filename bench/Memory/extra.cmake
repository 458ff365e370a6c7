# The packet benchmarks compare with std::make_shared<unsigned char[]>, which
# needs C++20; they include only headers that build as C++20.
foreach(_b PacketSystemBench PacketPoolBench PacketPoolDataBench)
  if(TARGET bench.Memory.${_b})
    set_property(TARGET bench.Memory.${_b} PROPERTY CXX_STANDARD 20)
  endif()
endforeach()
