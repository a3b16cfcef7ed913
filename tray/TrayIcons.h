#pragma once
// The tray program's icons, drawn here rather than loaded: 165 the icon at
// rest, 171 to 177 the frames shown while the client runs.

#include <QIcon>

namespace TrayIcons {

// Whether `id` is one of the program's icons.
bool Has(int id);
// The icon; a null icon for an id that is not one.
QIcon Load(int id);

} // namespace TrayIcons
