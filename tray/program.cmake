# The tray program KvSysTray and the parts of it that other programs share.

# The weekly schedule: the file's writer and parse, the weekday reader and
# the clock it reads, the rule of which run minutes run, and the batch file
# that starts the client. The
# scheduler service and both schedule dialogs use it.
add_library(kv_tray_schedule STATIC
  ${CMAKE_CURRENT_LIST_DIR}/LocalClock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ScheduleFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DayOfWeek.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RunMinute.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RunNowBatch.cpp)
target_include_directories(kv_tray_schedule PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(kv_tray_schedule PUBLIC kv_tray_log kv_common)

# The program's logic: the frame with its timer and client runs, the tray
# icon and the application object, over narrow seams (notification area,
# program start, dialogs) that tests replace.
add_library(kv_tray_frame STATIC
  ${CMAKE_CURRENT_LIST_DIR}/SystemTray.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ClientRuns.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MainFrame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HalvenorApp.cpp)
target_include_directories(kv_tray_frame PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(kv_tray_frame PUBLIC kv_tray_schedule kv_tray_gate)

# The desktop side: the icons, drawn in code, and the notification area
# through Qt's tray icon.
find_package(Qt6 REQUIRED COMPONENTS Widgets)
add_library(kv_tray_qt STATIC
  ${CMAKE_CURRENT_LIST_DIR}/TrayIcons.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QtTrayShell.cpp)
target_include_directories(kv_tray_qt PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(kv_tray_qt PUBLIC kv_tray_frame Qt6::Widgets)

# The tray program's work done by the suite's account: the asking side (the
# tray program of a desktop user) and the answering side, the account's
# agent KvTrayAgent.
if(TARGET kv_tray_update AND TARGET kv_platform_process AND TARGET kv_platform_service)
  add_library(kv_tray_account STATIC
    ${CMAKE_CURRENT_LIST_DIR}/AskTheAccount.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TrayAgent.cpp)
  target_include_directories(kv_tray_account PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(kv_tray_account PUBLIC kv_tray_frame kv_tray_update kv_platform_service
    kv_platform_process)
  kv_program(KvTrayAgent
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/agent/main.cpp
    LIBS kv_tray_account)
endif()

# The program, once the parts it is built from are there: the frame's Qt
# surroundings (timer, dialogs, the upgrade check beside the event loop), the
# starter of programs and the session's end, then the program itself.
if(TARGET kv_tray_dialogs AND TARGET kv_tray_account)
  add_library(kv_tray_app STATIC
    ${CMAKE_CURRENT_LIST_DIR}/QtFrameHost.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ProcessStarter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SessionEnd.cpp)
  target_include_directories(kv_tray_app PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(kv_tray_app PUBLIC kv_tray_qt kv_tray_dialogs kv_tray_account)
  kv_program(KvSysTray
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/main.cpp
    LIBS kv_tray_app)
endif()
