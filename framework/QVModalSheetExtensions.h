#pragma once
// Keeping a window quiet while a sheet is attached to it.
//
// A window runs a modal sheet while a sheet is attached to it; a drawer's window runs one while its parent
// window has a sheet attached (a drawer window without a parent never does). While that holds, a drawer
// window gets no events (a left mouse-down brings the application to the front instead), and text views and
// table views answer "no operation" to a drag that enters or moves over them. The guards are installed by
// the framework before main() (they wrap the platform's drawer event delivery and the text and table views'
// drag answers); QVInstallModalSheetGuards is safe to call again.

namespace NS {
class Window;
}

bool QVWindowIsRunningModalSheet(const NS::Window* window);
void QVInstallModalSheetGuards();
