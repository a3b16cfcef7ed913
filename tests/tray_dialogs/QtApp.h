#pragma once
// One QApplication for the whole test program, on the offscreen platform so
// that the dialogs need no display.

class QApplication;

namespace kv::test {
QApplication& QtApp();
}
