#pragma once
// Icons of the programs the monitor lists. The system's icon for a file is, for an application bundle, the
// bundle's own icon (CFBundleIconFile among its resources) and otherwise the desktop's icon for the file's
// type. Programs without an icon of their own show "UnixCommand", drawn here when the program's resources
// have no image of that name.

#include "appkit/Image.h"

#include <QString>

// The system's icon for the file at `path`; nil when there is no file.
NS::Ref<NS::Image> FWMSystemIconForFile(const QString& path);
// The image named "UnixCommand".
NS::Ref<NS::Image> FWMUnixCommandIcon();
