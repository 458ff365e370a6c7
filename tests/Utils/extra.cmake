# The character-set test checks the one-way GBK entries against ICU (with its
# fallbacks) when the build finds it (Debian: libicu-dev).
if(TARGET Utils.CharsetTest)
  find_package(ICU QUIET COMPONENTS uc)
  if(ICU_FOUND)
    target_link_libraries(Utils.CharsetTest PRIVATE ICU::uc)
    target_compile_definitions(Utils.CharsetTest PRIVATE ZAROROVE_TEST_ICU=1)
  endif()
endif()
