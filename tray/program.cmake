# The tray program KvSysTray and the parts of it that other programs share.

# The weekly schedule: the file's writer and parse, the weekday reader and
# the clock it reads, and the batch file that starts the client. The
# scheduler service and both schedule dialogs use it.
add_library(kv_tray_schedule STATIC
  ${CMAKE_CURRENT_LIST_DIR}/LocalClock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ScheduleFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DayOfWeek.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RunNowBatch.cpp)
target_include_directories(kv_tray_schedule PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(kv_tray_schedule PUBLIC kv_tray_log kv_common)

# The program's logic: the frame with its timer and client runs, the tray
# icon and the application object, over narrow seams (notification area,
# program start, dialogs) that tests replace.
add_library(kv_tray_frame STATIC
  ${CMAKE_CURRENT_LIST_DIR}/SystemTray.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MainFrame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HalvenorApp.cpp)
target_include_directories(kv_tray_frame PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(kv_tray_frame PUBLIC kv_tray_schedule)
