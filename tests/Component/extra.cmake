# Test component modules: TestModule.cpp built as the shared object
# lib<name>.so in `dir`, with the given compile definitions
# (TEST_COMPONENT_MAKER and the form of the module), for the test `test`.
set(_componentTestDir ${CMAKE_CURRENT_LIST_DIR})
function(zarorove_test_module test name dir)
  set(_target Component.Module.${name})
  add_library(${_target} MODULE ${_componentTestDir}/TestModule.cpp)
  target_include_directories(${_target} PRIVATE ${PROJECT_SOURCE_DIR}/include ${_componentTestDir})
  target_compile_options(${_target} PRIVATE ${ZAROROVE_WARNINGS})
  target_compile_definitions(${_target} PRIVATE ${ARGN})
  set_target_properties(${_target} PROPERTIES
    OUTPUT_NAME ${name} PREFIX "lib" SUFFIX ".so"
    LIBRARY_OUTPUT_DIRECTORY ${dir})
  add_dependencies(${test} ${_target})
endfunction()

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
    set(_defs TEST_COMPONENT_MAKER="${_maker}")
    if(_creator)
      list(APPEND _defs TEST_COMPONENT_CREATOR=${_creator})
    endif()
    zarorove_test_module(Component.ModuleTest ${_name} ${_moduleDir} ${_defs})
  endforeach()
  set_target_properties(Component.ModuleTest PROPERTIES ENABLE_EXPORTS ON)
  target_compile_definitions(Component.ModuleTest PRIVATE ZAROROVE_TEST_MODULE_DIR="${_moduleDir}")
endif()

# A module that links the shared library, for Component.ModuleSharedTest; the
# test finds it through the loader's search path, set for that test only.
if(TARGET Component.ModuleSharedTest)
  set(_sharedModuleDir ${CMAKE_CURRENT_BINARY_DIR}/component-modules-shared)
  zarorove_test_module(Component.ModuleSharedTest SharedWidget ${_sharedModuleDir}
    TEST_COMPONENT_MAKER="SharedWidget" TEST_COMPONENT_CREATOR=createSharedWidgetObject)
  target_link_libraries(Component.Module.SharedWidget PRIVATE Zarorove)
  set_tests_properties(Component.ModuleSharedTest PROPERTIES ENVIRONMENT "LD_LIBRARY_PATH=${_sharedModuleDir}")
endif()

# Modules for Component.ModuleThreadsTest, which copies them into its own
# temporary directory under fresh names, so that every round loads new ones:
# libRounds.so exports the creators of Round0 to Round7, libPlugin.so registers
# its component from its static constructor and exports no creator.
if(TARGET Component.ModuleThreadsTest)
  set(_threadModuleDir ${CMAKE_CURRENT_BINARY_DIR}/component-modules-threads)
  zarorove_test_module(Component.ModuleThreadsTest Rounds ${_threadModuleDir}
    TEST_COMPONENT_MAKER="Rounds" TEST_COMPONENT_ROUNDS)
  zarorove_test_module(Component.ModuleThreadsTest Plugin ${_threadModuleDir}
    TEST_COMPONENT_MAKER="Plugin" TEST_COMPONENT_SELF_REGISTER)
  set_target_properties(Component.ModuleThreadsTest PROPERTIES ENABLE_EXPORTS ON)
  target_compile_definitions(Component.ModuleThreadsTest PRIVATE ZAROROVE_TEST_MODULE_DIR="${_threadModuleDir}")
endif()
