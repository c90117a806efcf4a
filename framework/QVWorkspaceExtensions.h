#pragma once
// Workspace additions: one file operation on files from many folders, a package test that also looks at the
// enclosing folders, and icons for iOS apps and app extensions (which the desktop cannot draw).
//
// An iOS icon is the bundle's largest PNG icon file shown at 240 by 240 points, cut to the rounded-square
// app-icon outline and centred with a soft shadow on a 256 by 256 canvas; a bundle without an icon gets a
// drawn app-icon grid instead. An app extension shows the icon of the app that contains it, except a
// "com.apple.ui-services" extension, whose icon is drawn as a template glyph on white.

#include "appkit/Geometry.h"
#include "foundation/Object.h"

#include <QString>
#include <QStringList>

namespace NS {
class BezierPath;
class Bundle;
class Image;
class Workspace;
} // namespace NS

namespace QVWorkspaceExtensions {

// Groups the sources by parent folder and performs the operation once per folder with the file names of
// that group. YES when every call succeeded (also for no sources); the folders come in no particular order.
bool performFileOperation(NS::Workspace& workspace, const QString& operation, const QStringList& sources,
                          const QString& destination);
// Without `includingParents` the workspace's package test; with it, whether the path or any folder above it
// (up to "/") is a package.
bool isFilePackageAtPath(NS::Workspace& workspace, const QString& path, bool includingParents);
// The app-icon grid, masked and shadowed on the 256-point canvas.
NS::Ref<NS::Image> genericIOSAppIcon(NS::Workspace& workspace);
// The icon of an .app or .appex bundle at 256 by 256; nil when no bundle opens at the (resolved) path.
NS::Ref<NS::Image> iOSAppIconAtPath(NS::Workspace& workspace, const QString& path);

namespace detail {
// The bundle's largest PNG icon file (CFBundleIcons / CFBundlePrimaryIcon, else CFBundleIconFiles; plain,
// "@2x" and "@3x" names), or nil. A list with anything but strings in it answers nil.
NS::Ref<NS::Image> iOSIconForBundle(NS::Workspace& workspace, const NS::Bundle& bundle);
// The drawings the icons are made of (exposed for tests).
NS::Ref<NS::Image> appIconGrid(NS::Size size);
NS::Ref<NS::Image> maskedAndShadowedIcon(const NS::Image& icon, NS::Size canvas);
// The app-icon outline in a W by H square with the origin at the bottom left.
void appendAppIconOutline(NS::BezierPath& path, NS::Size size);
} // namespace detail

} // namespace QVWorkspaceExtensions
