# Wine tests of `kura build-patch`: the mingw-x64 patch.exe as the stub, the
# patch built by the native kura of this build tree at test time. Included
# by CMakeLists.txt after the shared prefix fixture and environment.
set(KURA_BUILD_PATCH_SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/build_patch.sh)
add_test(NAME wine_build_patch_silent COMMAND bash ${KURA_BUILD_PATCH_SCRIPT} silent $<TARGET_FILE:kura>)
add_test(NAME wine_build_patch_resources COMMAND bash ${KURA_BUILD_PATCH_SCRIPT} resources $<TARGET_FILE:kura>)
set(KURA_BUILD_PATCH_TESTS wine_build_patch_silent wine_build_patch_resources)
if(KURA_XVFB_RUN)
  add_test(NAME wine_build_patch_dialog
           COMMAND ${KURA_XVFB_RUN} -a -s "-screen 0 1024x768x24"
                   bash ${KURA_BUILD_PATCH_SCRIPT} dialog $<TARGET_FILE:kura>)
  list(APPEND KURA_BUILD_PATCH_TESTS wine_build_patch_dialog)
endif()
set_tests_properties(${KURA_BUILD_PATCH_TESTS} PROPERTIES
  LABELS wine SKIP_RETURN_CODE 77 ENVIRONMENT "${KURA_E2E_ENV}" RESOURCE_LOCK wine_prefix
  FIXTURES_REQUIRED wine_prefix TIMEOUT 300)
