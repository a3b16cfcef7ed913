#include "QtApp.h"

#include <QApplication>

#include <cstdlib>

namespace kv::test {

QApplication& QtApp() {
    static int argc = 1;
    static char name[] = "tray_dialogs_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return new QApplication(argc, argv);
    }();
    return *app;
}

} // namespace kv::test

// The font library keeps a cache for the life of the process that the leak
// checker would report at exit; it is not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
