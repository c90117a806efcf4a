#pragma once
// Every image the network monitor asks for by name (NS::Image::imageNamed), each an SVG drawing in
// monitor/Resources/Images: the title bar's close and pin buttons and the snapshot indicator (for a key and a
// non-key window), the document icon, the toolbar's info, settings and graph buttons in each state, and the
// marks of a connection line (incoming arrow, another user's icon, running capture) and the search field's magnifier.
//
// Images the monitor draws itself when the bundle brings none (resize cursors, window shadow slices, the
// text shadows of the inspector, the Unix command icon) are looked up as optional and are not listed here.
// A name added to the code must be added here; the monitor's image test finds it in the sources otherwise.

#include <QStringList>

QStringList FWMImageNames();
