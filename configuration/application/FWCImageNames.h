#pragma once
// Every image the configuration app asks for by name (NS::Image::imageNamed). Most are SVG drawings in
// configuration/Resources/Images: the rule icons (actions, owners, prominence, covering, incoming, protected),
// the rule drag image, the disabled-rules and lock items, and the networks window's buttons, interface,
// compass and default maps. The rules window's sidebar, toggle, handle and notes images are drawn in code
// (FWCRulesWindowArtwork) and registered when the window is made. The framework's images (QVImageNames) and
// the platform's standard ones ("NSCaution") come with them.
//
// Images the app does without or draws itself when none is shipped (the "…H" variants of sidebar icons and
// of network cells, the process status images of FWCFileIconTransformer) are looked up as optional and not
// listed. A name added to the code must be added here; the app's image test finds it in the sources otherwise.

#include <QStringList>

QStringList FWCImageNames();
