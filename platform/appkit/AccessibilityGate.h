#pragma once
// Whether accessibility clients may read and act on the programs' windows and menus. Qt's accessibility (the
// AT-SPI bridge on Linux) reaches them through the interfaces our factory hands out: for each window's Qt
// widget, for each open menu (a QMenu) and its items, and for every widget inside either. While the gate
// answers false each of them is an ignored element: invisible, without name, description, parent,
// children, focus, hit-test result, relations or actions, and asking it to act does nothing. The gate is
// asked on every call, so a change takes effect at once, without a restart. Default: allowed.

#include <functional>

namespace NS {

// Sets the question the gate asks (empty: always allowed). Main thread.
void setAccessibilityGate(std::function<bool()> allowed);
bool accessibilityAllowed();

namespace detail {
// Installs the interface factory (every window's widget and every menu does, before Qt can hand out another
// interface).
void installAccessibilityGate();
} // namespace detail

} // namespace NS
