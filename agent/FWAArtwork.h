#pragma once
// The agent's artwork, drawn in code: every image the agent asks for by name (NS::Image::imageNamed) that its
// bundle does not bring. FWARegisterArtwork registers each missing name once, with a vector drawing at the
// size the windows use it (an image of that name in the bundle is left alone and wins):
//
//   "Pencil"                 14 x 14  the network name's edit hint
//   "YQVSegmentedMenuIndicatorCellArrow", "...ArrowH"
//                            7 x 4    the menu arrow of tokens (dark, and white for highlighted cells)
//   "Ethernet", "Wi-Fi", "Bluetooth", "iPhone", "FireWire", "VPN"
//                            48 x 48  the new-network alert's interface icon
//   "poof"                   64 x 320 five 64-point frames of a puff of smoke, top to bottom (a closing popover)
//   "Caution", "BlockedConnection", "TrafficLightsOff", "TrafficLightsOffH", "AllowAction", "DenyAction"
//                                     the status item's and its menu's images (FWAStatusItemImages.h)
//
// None is a template image: each has its own colours. The registry keeps the images for the process's life.
// Main thread only.

#include <QStringList>

void FWARegisterArtwork();
// Every name FWARegisterArtwork provides.
QStringList FWAArtworkNames();
