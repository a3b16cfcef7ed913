# The tray program's dialogs and header pictures; the configuration editor
# links the same library for its schedule page and its warnings.
find_package(Qt6 REQUIRED COMPONENTS Widgets)
add_library(kv_tray_dialogs STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/AboutDialog.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/HeaderBitmaps.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/MessageDialog.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Picture.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/SchedulerDialog.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/SchedulerView.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Warnings.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/AboutDialog.h
  ${CMAKE_CURRENT_SOURCE_DIR}/MessageDialog.h
  ${CMAKE_CURRENT_SOURCE_DIR}/SchedulerView.h
  ${CMAKE_CURRENT_SOURCE_DIR}/Warnings.h)
set_target_properties(kv_tray_dialogs PROPERTIES AUTOMOC ON)
target_include_directories(kv_tray_dialogs PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(kv_tray_dialogs PUBLIC kv_tray_schedule kv_tray_log kv_common Qt6::Widgets)
