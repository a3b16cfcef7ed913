#pragma once
// The one move that every exchange-tray step makes: each file of a kind in
// one folder of the install root into another, replacing a file of the same
// name there.

#include <functional>
#include <string>

// Moves every file matching `pattern` ("*.ack") from the install root's
// folder `from` ("\xfer\outtray") into `to`, logging each outcome and, after
// the last file, "Last file processed."; `before` is called with each name
// and its index before the file is moved. A failed move is logged and the
// next file is moved. Folders of a matching name are left alone, and so is
// a link (with an error line), as is a link in the place of either folder.
void MoveTrayFiles(const std::string& from, const std::string& to, const char* pattern,
                   const std::function<void(const std::string& name, int index)>& before = {});
