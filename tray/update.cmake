# The tray program's self-upgrade: the update check after each client run,
# its transfers over HTTPS (libcurl, certificates checked), the MD5 check of
# the update (OpenSSL) and the start of the updater.
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
add_library(kv_tray_update STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/UpdateSettings.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/UpdateManifest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/UpdateTransfer.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/StatusReport.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/UpdaterStart.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/UpgradeCheck.cpp)
target_include_directories(kv_tray_update PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(kv_tray_update PUBLIC kv_tray_log kv_tray_gate kv_common kv_platform_fs
  kv_platform_registry kv_platform_process CURL::libcurl OpenSSL::SSL OpenSSL::Crypto)
