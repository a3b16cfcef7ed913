#pragma once
// The suite names every file the way its original platform did: a drive
// letter, backslashes, names in any case ("c:\xav\log\Kavren.2018_05_18.txt").
// Those paths are data (configuration files and server commands carry them),
// so they stay as they are and are mapped here, at the last moment, onto a
// folder of the host: drive X: is $KAVREN_DRIVES/x.

#include <string>
#include <string_view>
#include <vector>

namespace kv::fs {

// The host folder that holds one folder per drive letter.
std::string DrivesRoot();

// Makes a suite path absolute against the process's current drive and
// folder, folds "." and "..", and writes it with backslashes and a lower-case
// drive letter: "\xfer\ack" on drive C becomes "c:\xfer\ack". Names keep the
// case they were written in.
std::string AbsolutePath(std::string_view suitePath);

// The host path of a suite path. Each existing component is matched without
// regard to case, as the suite expects; components that do not exist yet
// keep the case they were written in, so new files get the name as written.
std::string HostPath(std::string_view suitePath);

// The layer's own operations tell what they made or removed, so that what
// the layer knows of a folder's names stays current without reading the
// folder again. (A change nobody told of is still seen: a folder whose
// last-change time moved is read anew.)
void NoteAdded(const std::string& hostPath);
void NoteRemoved(const std::string& hostPath);

// The process's current folder on the current drive, e.g. "c:\xav\path\tmp".
std::string CurrentDirectory();

// Changes the current drive (when the path names one) and that drive's
// current folder. False when the folder does not exist.
bool SetCurrentDirectory(std::string_view suitePath);

// Folder part and name part of a suite path ("c:\a\b.txt" -> "c:\a", "b.txt").
std::string ParentOf(std::string_view suitePath);
std::string NameOf(std::string_view suitePath);
// The non-empty parts of a path between any of the separators: "\\/" for
// a suite path, "/" for a host path (where a backslash is part of a name).
std::vector<std::string> PathComponents(std::string_view path, std::string_view separators);

} // namespace kv::fs
