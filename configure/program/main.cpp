// KvConfigure: the suite's configuration editor. It takes no arguments.
#include "configure/KvConfigureApp.h"

#include "platform/process/SuiteAccount.h"

#include <QApplication>

int main(int argc, char** argv) {
    // The editor runs as the desktop user, a member of the suite's group.
    // As root it would write its log and the configuration as root, through
    // whatever the suite's account put at their folders' names.
    kv::process::RefuseRoot();
    QApplication qt(argc, argv);
    configure::CKvConfigureApp app;
    app.InitInstance();
    return 0;
}
