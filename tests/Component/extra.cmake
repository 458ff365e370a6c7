# Component modules for Component.ModuleTest, built as shared objects in a
# directory of their own that the test points the registry at. The modules
# take the library's symbols from the test program, which exports them.
if(TARGET Component.ModuleTest)
  set(_moduleDir ${CMAKE_CURRENT_BINARY_DIR}/component-modules)
  # name of the component | exported creator (cut to 31 characters) | maker text
  set(_modules
    "Widget|createWidgetObject|Widget"
    "NoCreator||NoCreator"
    "Abcdefghijklmnopqrstuvwxyz1|createAbcdefghijklmnopqrstuvwxy|Long27")
  foreach(_m IN LISTS _modules)
    string(REPLACE "|" ";" _parts "${_m}")
    list(GET _parts 0 _name)
    list(GET _parts 1 _creator)
    list(GET _parts 2 _maker)
    set(_target Component.Module.${_name})
    add_library(${_target} MODULE ${CMAKE_CURRENT_LIST_DIR}/TestModule.cpp)
    target_include_directories(${_target} PRIVATE ${PROJECT_SOURCE_DIR}/include ${CMAKE_CURRENT_LIST_DIR})
    target_compile_options(${_target} PRIVATE ${ZAROROVE_WARNINGS})
    target_compile_definitions(${_target} PRIVATE TEST_COMPONENT_MAKER="${_maker}")
    if(_creator)
      target_compile_definitions(${_target} PRIVATE TEST_COMPONENT_CREATOR=${_creator})
    endif()
    set_target_properties(${_target} PROPERTIES
      OUTPUT_NAME ${_name} PREFIX "lib" SUFFIX ".so"
      LIBRARY_OUTPUT_DIRECTORY ${_moduleDir})
    add_dependencies(Component.ModuleTest ${_target})
  endforeach()
  set_target_properties(Component.ModuleTest PROPERTIES ENABLE_EXPORTS ON)
  target_compile_definitions(Component.ModuleTest PRIVATE ZAROROVE_TEST_MODULE_DIR="${_moduleDir}")
endif()

# A module that links the shared library, for Component.ModuleSharedTest; the
# test finds it through the loader's search path, set for that test only.
if(TARGET Component.ModuleSharedTest)
  set(_sharedModuleDir ${CMAKE_CURRENT_BINARY_DIR}/component-modules-shared)
  add_library(Component.Module.SharedWidget MODULE ${CMAKE_CURRENT_LIST_DIR}/TestModule.cpp)
  target_include_directories(Component.Module.SharedWidget PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_compile_options(Component.Module.SharedWidget PRIVATE ${ZAROROVE_WARNINGS})
  target_compile_definitions(Component.Module.SharedWidget PRIVATE
    TEST_COMPONENT_MAKER="SharedWidget" TEST_COMPONENT_CREATOR=createSharedWidgetObject)
  target_link_libraries(Component.Module.SharedWidget PRIVATE Zarorove)
  set_target_properties(Component.Module.SharedWidget PROPERTIES
    OUTPUT_NAME SharedWidget PREFIX "lib" SUFFIX ".so"
    LIBRARY_OUTPUT_DIRECTORY ${_sharedModuleDir})
  add_dependencies(Component.ModuleSharedTest Component.Module.SharedWidget)
  set_tests_properties(Component.ModuleSharedTest PROPERTIES ENVIRONMENT "LD_LIBRARY_PATH=${_sharedModuleDir}")
endif()
