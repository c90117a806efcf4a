#pragma once
// What each program's picture-taker shares: where the pictures go and how they are named
// (<program>-<window>-<state>.png), how to wait for a window's own work, how a window and an opened menu are
// saved, and the end of the run, which fails on any picture that could not be made and on any image or
// string key the program asked for and did not find.

#include "appkit/Window.h"

#include <QImage>
#include <QString>
#include <functional>

class QMenu;

namespace screenshots {

// Takes the folder from the command line (the only argument) and names the program; false (with a usage
// line) when the folder cannot be made.
bool begin(int argc, char** argv, const QString& program);

// Lets Qt's loop and ours work until `done` holds or `seconds` of real time have passed; false then.
bool runUntil(const std::function<bool()>& done, double seconds = 30);
// Lets both loops work for a while (a page's first paint, a fade, which tell no one).
void settle(double seconds);

// Saves what the window shows (its menu bar and hosted pages included) as
// <folder>/<program>-<window>-<state>.png.
bool save(NS::Window& window, const QString& windowName, const QString& state);
// Opens each menu of the window's menu bar as a person does (a click on its title) and saves it as
// <program>-<window>-menu-<menu title>.png.
bool saveMenuBar(const NS::Ref<NS::Window>& window, const QString& windowName);
// Saves a picture that is no window's (the tray icon on a panel) as <program>-<window>-<state>.png.
bool saveImage(const QImage& image, const QString& windowName, const QString& state);
// Saves an opened menu (a pop-up) as <program>-<window>-<state>.png.
bool saveMenu(QMenu& menu, const QString& windowName, const QString& state);
// Opens a pop-up menu with `open` (a right click, a click on a button), saves it while it is up, then hands
// it to `then`, which may choose an item (true: it did, and the menu is gone); else the menu is closed.
// False (and a failure) when no menu opened.
bool saveMenuOpenedBy(const std::function<void()>& open, const QString& windowName, const QString& state,
                      const std::function<bool(QMenu&)>& then = {});
// Opens a pop-up menu with `open` (a right click) and hands it to `use` (a person's choice of an item, true
// when made); false (and a failure naming `what`) when no menu opened or nothing was chosen.
bool useMenuOpenedBy(const std::function<void()>& open, const std::function<bool(QMenu&)>& use, const QString& what);
// Runs `open` (a person's click, a menu item) and answers the window it brought up: a visible window of the
// application that was not visible before (nil, and a failure naming `what`, when none came within seconds).
NS::Ref<NS::Window> windowOpenedBy(const std::function<void()>& open, const QString& what);
// Counts a picture that could not be made (with the reason on standard error).
void failed(const QString& what);

// Ends the run: lists every missing image and string key and every picture that failed, and ends the
// process with 0 only when there was none.
[[noreturn]] void finish();

} // namespace screenshots
