// KvConfigure: the suite's configuration editor. It takes no arguments.
#include "configure/KvConfigureApp.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication qt(argc, argv);
    configure::CKvConfigureApp app;
    app.InitInstance();
    return 0;
}
