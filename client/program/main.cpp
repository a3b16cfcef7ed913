// Kavren: one collection run against the laboratory's queues.
#include "client/Entry.h"

int main(int argc, char** argv) {
    return KavrenMain(argc, argv);
}
