# The exception box's mail assistant under Wine, with a fake Simple MAPI
# provider that the test registers as the machine's mail program.
add_library(FakeMapi SHARED ${CMAKE_CURRENT_LIST_DIR}/FakeMapi.cpp)
set_target_properties(FakeMapi PROPERTIES PREFIX "")
target_include_directories(FakeMapi PRIVATE ${PROJECT_SOURCE_DIR})
tavi_setup_target(FakeMapi)
tavi_static_runtime(FakeMapi)

# Tavi.dll built again with a report recipient, so that the addressed mail is
# tested as well as the default one without. The address is in a domain kept
# for examples (RFC 2606): nobody's. Its own MailAssistant.cpp object takes
# the place of the library's.
tavi_add_plugin_variant(MailPlugin SOURCES ${PROJECT_SOURCE_DIR}/crash/win32/MailAssistant.cpp
                        DEFINITIONS TAVI_REPORT_RECIPIENT="berichte@example.invalid")

add_executable(MailAssistant_test ${CMAKE_CURRENT_LIST_DIR}/MailAssistant_test.cpp
               ${CMAKE_CURRENT_LIST_DIR}/HostProcess.h)
target_link_libraries(MailAssistant_test PRIVATE GTest::gtest_main)
target_include_directories(MailAssistant_test PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests
                           ${PROJECT_BINARY_DIR}/generated)
tavi_setup_target(MailAssistant_test)
target_compile_options(MailAssistant_test PRIVATE -Wno-missing-field-initializers)
tavi_static_runtime(MailAssistant_test)
add_dependencies(MailAssistant_test Tavi MailPlugin FakeMapi scrivlex-host)
target_compile_definitions(MailAssistant_test PRIVATE
  TAVI_DLL_PATH=L"Z:$<TARGET_FILE:Tavi>"
  TAVI_MAIL_PLUGIN_PATH=L"Z:$<TARGET_FILE:MailPlugin>"
  TAVI_FAKE_MAPI_PATH=L"Z:$<TARGET_FILE:FakeMapi>"
  TAVI_HOST_PATH=L"Z:$<TARGET_FILE:scrivlex-host>"
  TAVI_TEST_DIR=L"Z:${CMAKE_CURRENT_BINARY_DIR}")
# The runs share the screen and the prefix's registration of a mail program.
gtest_discover_tests(MailAssistant_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES
                     PROPERTIES TIMEOUT 300 RESOURCE_LOCK tavi_display)
