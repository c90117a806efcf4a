#pragma once
// Process paths of rules: what kind of program a path names, whether a rule may name it, and its icon.
// Registered under "FWCFileIcon" for the rules window's bindings (path -> 32 by 32 icon).
//
// Process types, decided in this order:
//   2 any process (nil path), 0 empty path
//   7 / 8 a simulator application name ("iOSSimulator."), installed / not installed (there are no simulator
//         applications on Linux, so such a name is 8 unless its folder exists)
//   3 a name that is not an absolute path (a command name)
//   6 the kernel's pseudo path "/mach_kernel"
//   0 a path that cannot be examined (missing, a dangling symbolic link); links are followed otherwise
//   4 an application: an XDG .desktop entry (Type=Application), or inside an application bundle (package
//     type "APPL" or "FNDR", or an ".app" without a package type)
//   5 an XPC service bundle (package type "XPC!", or an ".xpc" without a package type)
//   6 a plain file with an execute permission bit
//   9 a widget package (".wdgt" folder)
//   1 anything else (other files, folders)
// Valid process paths are all but 0, 1 and 8.
//
// Icons: the status images "NotFound" (types 0, 8), "Unsupported" (1), "LinkArrow" (3) and "UnixCommand" (6),
// the folder icon of "/Applications" (2), the bundle's icon, else the desktop entry's icon, else the file's
// icon (4, 5, 9). 16 and 32 point icons are cached per path for the life of the process.

#include "appkit/Geometry.h"
#include "foundation/ValueTransformer.h"

#include <QString>

namespace NS {
class Image;
}

enum FWCProcessType : int {
    FWCProcessTypeUnexaminable = 0,
    FWCProcessTypeUnsupported = 1,
    FWCProcessTypeAnyProcess = 2,
    FWCProcessTypeCommandName = 3,
    FWCProcessTypeApplication = 4,
    FWCProcessTypeXPCService = 5,
    FWCProcessTypeExecutable = 6,
    FWCProcessTypeSimulatorApplication = 7,
    FWCProcessTypeMissingSimulatorApplication = 8,
    FWCProcessTypeWidget = 9,
};

// The kernel's process path in rules.
inline const QString FWCKernelPath = QStringLiteral("/mach_kernel");

class FWCFileIconTransformer : public NS::ValueTransformer {
    NS_OBJECT(FWCFileIconTransformer, NS::ValueTransformer)
public:
    // A null path is the any process.
    static FWCProcessType typeOfProcessAtPath(const QString& path);
    static bool isValidProcessPath(const QString& path);
    static NS::Ref<NS::Image> iconForFile(const QString& path, NS::Size size);
    // The status image of a type ("NotFound", ...); null for types shown with a file or folder icon.
    static QString statusImageNameForProcessType(FWCProcessType type);

    QString transformedValueClass() const override { return QStringLiteral("NSImage"); }
    bool allowsReverseTransformation() const override { return false; }
    QVariant transformedValue(const QVariant& value) const override; // the 32 by 32 icon of a path

    // Forgets the icon caches (tests).
    static void resetIconCachesForTesting();
};

// A status image of the app: the resource of that name, else a drawn stand-in registered under the name.
NS::Ref<NS::Image> FWCStatusImageNamed(const QString& name);
