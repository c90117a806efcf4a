#pragma once
// What the screenshot program offers each program's pictures: where they go, how to wait for the windows'
// own work (a page loading, an animation), and how a window is saved.

#include "appkit/Window.h"

#include <QString>
#include <functional>

namespace screenshots {

// Lets Qt's loop and ours work until `done` holds or `seconds` of real time have passed; false then.
bool runUntil(const std::function<bool()>& done, double seconds = 30);
// Lets both loops work for a while (a page's first paint, which tells no one).
void settle(double seconds);
// Saves what the window shows as <folder>/<name>.png; false (and a line on standard error) when it cannot.
bool save(NS::Window& window, const QString& name);

// The configuration app's web pages: the welcome window, the network map with a map service and without.
bool configurationPages();

} // namespace screenshots
