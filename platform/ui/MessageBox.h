#pragma once
// The message boxes of the suite's console programs. There is no desktop to
// show them on, so the box becomes its caption and text on standard error
// and the call returns at once, as if the user had pressed the default
// button.

#include <string_view>

namespace kv::ui {

// The button and icon flags of the other platform, for callers that pass
// them; only their presence is recorded.
enum MessageBoxFlags : unsigned {
    kOk = 0x0,
    kOkCancel = 0x1,
    kYesNo = 0x4,
    kIconStop = 0x10,
    kIconQuestion = 0x20,
    kIconWarning = 0x30,
    kIconInformation = 0x40,
    kSystemModal = 0x1000,
};

enum MessageBoxAnswer : int { kIdOk = 1, kIdCancel = 2, kIdYes = 6, kIdNo = 7 };

// Writes "caption: text" (the text's line breaks kept) and a line end to
// standard error. Returns the default button's answer: OK, or Yes for a
// yes/no box.
int MessageBox(std::string_view text, std::string_view caption, unsigned flags);

} // namespace kv::ui
