#pragma once
// Every image the framework's views ask for by name (NS::Image::imageNamed), each an SVG drawing in
// framework/Resources/Images that every program's bundle brings: the puff of a closing popover and the
// arrows of a table's pop-up cell (plain, and white in a selected row). Optional variants that the views do
// without ("…H" images of highlight cells, the segmented menu arrow drawn in code) are not listed.

#include <QStringList>

QStringList QVImageNames();
