#include "AtspiClient.h"

#include <atspi/atspi.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <sstream>

namespace fwshipped {

namespace {

// A program that is busy drawing or waiting on the daemon answers late; a call that times out reads as
// "nothing there" and the wait around it asks again.
constexpr int kCallTimeoutMs = 4000;

std::string taken(gchar* text)
{
    std::string s = text ? text : "";
    g_free(text);
    return s;
}

void drop(GError* error)
{
    if (error)
        g_error_free(error);
}

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// Event handlers run inside the client's blocking calls (libatspi takes events while it waits for an answer):
// they only keep the element; what it is, is asked later, outside.
std::vector<Element>& focusedElements()
{
    static std::vector<Element> focused;
    return focused;
}

void onFocus(AtspiEvent* event, void*)
{
    if (event->detail1 && event->source && focusedElements().size() < 200)
        focusedElements().emplace_back(ATSPI_ACCESSIBLE(g_object_ref(event->source)));
    g_boxed_free(ATSPI_TYPE_EVENT, event);
}

std::vector<Element>& shownElements()
{
    static std::vector<Element> shown;
    return shown;
}

// Pop-up menus are windows of their own that some programs do not list among their application's children:
// the client keeps what told it that it shows.
void onShowing(AtspiEvent* event, void*)
{
    if (event->detail1 && event->source) {
        auto& shown = shownElements();
        if (shown.size() >= 200)
            shown.erase(shown.begin(), shown.begin() + 100);
        shown.emplace_back(ATSPI_ACCESSIBLE(g_object_ref(event->source)));
    }
    g_boxed_free(ATSPI_TYPE_EVENT, event);
}

std::string stateNick(AtspiStateType state)
{
    GEnumClass* states = G_ENUM_CLASS(g_type_class_ref(atspi_state_type_get_type()));
    const GEnumValue* value = g_enum_get_value(states, gint(state));
    std::string nick = value ? value->value_nick : "?";
    g_type_class_unref(states);
    return nick;
}

// The children a walk visits: all, except of tables, trees and lists, whose rows are read through their table
// interface; a walk visits their first rows only (a sidebar's, a pop-up list's), not every cell of a long table.
std::vector<Element> walkedChildren(const Element& e)
{
    std::vector<Element> kids = e.children();
    const std::string role = kids.size() > 64 ? e.role() : std::string();
    if (role == "table" || role == "tree" || role == "list" || role == "tree table")
        kids.resize(64);
    return kids;
}

} // namespace

Element::Element(_AtspiAccessible* object) : m_object(object) {}

Element::Element(const Element& other) : m_object(other.m_object)
{
    if (m_object)
        g_object_ref(m_object);
}

Element& Element::operator=(const Element& other)
{
    if (this != &other) {
        if (other.m_object)
            g_object_ref(other.m_object);
        if (m_object)
            g_object_unref(m_object);
        m_object = other.m_object;
    }
    return *this;
}

Element::~Element()
{
    if (m_object)
        g_object_unref(m_object);
}

bool Element::operator==(const Element& other) const
{
    if (!m_object || !other.m_object)
        return m_object == other.m_object;
    // The same object path of the same program.
    return std::string(m_object->parent.app ? m_object->parent.app->bus_name : "") ==
               std::string(other.m_object->parent.app ? other.m_object->parent.app->bus_name : "") &&
           std::string(m_object->parent.path ? m_object->parent.path : "") ==
               std::string(other.m_object->parent.path ? other.m_object->parent.path : "");
}

std::string Element::name() const
{
    if (!m_object)
        return {};
    GError* error = nullptr;
    std::string s = taken(atspi_accessible_get_name(m_object, &error));
    drop(error);
    return s;
}

std::string Element::role() const
{
    if (!m_object)
        return {};
    GError* error = nullptr;
    std::string s = taken(atspi_accessible_get_role_name(m_object, &error));
    drop(error);
    return s;
}

std::string Element::description() const
{
    if (!m_object)
        return {};
    GError* error = nullptr;
    std::string s = taken(atspi_accessible_get_description(m_object, &error));
    drop(error);
    return s;
}

std::vector<std::string> Element::states() const
{
    std::vector<std::string> out;
    if (!m_object)
        return out;
    AtspiStateSet* set = atspi_accessible_get_state_set(m_object);
    if (!set)
        return out;
    GArray* states = atspi_state_set_get_states(set);
    for (guint i = 0; states && i < states->len; ++i)
        out.push_back(stateNick(g_array_index(states, AtspiStateType, i)));
    if (states)
        g_array_free(states, TRUE);
    g_object_unref(set);
    return out;
}

bool Element::has(const std::string& state) const
{
    const auto all = states();
    return std::find(all.begin(), all.end(), state) != all.end();
}

std::vector<Element> Element::children() const
{
    std::vector<Element> out;
    if (!m_object)
        return out;
    GError* error = nullptr;
    const int n = atspi_accessible_get_child_count(m_object, &error);
    drop(error);
    for (int i = 0; i < n; ++i) {
        error = nullptr;
        AtspiAccessible* child = atspi_accessible_get_child_at_index(m_object, i, &error);
        drop(error);
        if (child)
            out.emplace_back(child);
    }
    return out;
}

Element Element::parent() const
{
    if (!m_object)
        return {};
    GError* error = nullptr;
    AtspiAccessible* p = atspi_accessible_get_parent(m_object, &error);
    drop(error);
    return Element(p);
}

Element Element::application() const
{
    if (!m_object)
        return {};
    GError* error = nullptr;
    AtspiAccessible* a = atspi_accessible_get_application(m_object, &error);
    drop(error);
    return Element(a);
}

int Element::processId() const
{
    if (!m_object)
        return -1;
    GError* error = nullptr;
    const guint pid = atspi_accessible_get_process_id(m_object, &error);
    drop(error);
    return error ? -1 : int(pid);
}

std::vector<std::string> Element::actions() const
{
    std::vector<std::string> out;
    AtspiAction* action = m_object ? atspi_accessible_get_action_iface(m_object) : nullptr;
    if (!action)
        return out;
    GError* error = nullptr;
    const int n = atspi_action_get_n_actions(action, &error);
    drop(error);
    for (int i = 0; i < n; ++i) {
        error = nullptr;
        out.push_back(taken(atspi_action_get_action_name(action, i, &error)));
        drop(error);
    }
    g_object_unref(action);
    return out;
}

bool Element::act(const std::string& name) const
{
    AtspiAction* action = m_object ? atspi_accessible_get_action_iface(m_object) : nullptr;
    if (!action)
        return false;
    bool done = false;
    GError* error = nullptr;
    const int n = atspi_action_get_n_actions(action, &error);
    drop(error);
    for (int i = 0; i < n && !done; ++i) {
        error = nullptr;
        const std::string candidate = taken(atspi_action_get_action_name(action, i, &error));
        drop(error);
        if (lower(candidate) != lower(name))
            continue;
        error = nullptr;
        done = atspi_action_do_action(action, i, &error);
        drop(error);
        break;
    }
    g_object_unref(action);
    return done;
}

bool Element::grabFocus() const
{
    AtspiComponent* component = m_object ? atspi_accessible_get_component_iface(m_object) : nullptr;
    if (!component)
        return false;
    GError* error = nullptr;
    const bool done = atspi_component_grab_focus(component, &error);
    drop(error);
    g_object_unref(component);
    return done;
}

std::string Element::text() const
{
    AtspiText* text = m_object ? atspi_accessible_get_text_iface(m_object) : nullptr;
    if (!text)
        return {};
    GError* error = nullptr;
    const int n = atspi_text_get_character_count(text, &error);
    drop(error);
    error = nullptr;
    std::string s = n > 0 ? taken(atspi_text_get_text(text, 0, n, &error)) : std::string();
    drop(error);
    g_object_unref(text);
    return s;
}

bool Element::isEditableText() const
{
    AtspiEditableText* editable = m_object ? atspi_accessible_get_editable_text_iface(m_object) : nullptr;
    if (editable)
        g_object_unref(editable);
    return editable != nullptr;
}

bool Element::setText(const std::string& value) const
{
    AtspiEditableText* editable = m_object ? atspi_accessible_get_editable_text_iface(m_object) : nullptr;
    if (!editable)
        return false;
    GError* error = nullptr;
    const bool done = atspi_editable_text_set_text_contents(editable, value.c_str(), &error);
    drop(error);
    g_object_unref(editable);
    return done;
}

double Element::value() const
{
    AtspiValue* v = m_object ? atspi_accessible_get_value_iface(m_object) : nullptr;
    if (!v)
        return 0;
    GError* error = nullptr;
    const double d = atspi_value_get_current_value(v, &error);
    drop(error);
    g_object_unref(v);
    return d;
}

Extents Element::extents() const
{
    Extents e;
    AtspiComponent* component = m_object ? atspi_accessible_get_component_iface(m_object) : nullptr;
    if (!component)
        return e;
    GError* error = nullptr;
    if (AtspiRect* r = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, &error)) {
        e = {r->x, r->y, r->width, r->height};
        g_free(r);
    }
    drop(error);
    g_object_unref(component);
    return e;
}

int Element::rowCount() const
{
    AtspiTable* table = m_object ? atspi_accessible_get_table_iface(m_object) : nullptr;
    if (!table)
        return -1;
    GError* error = nullptr;
    const int n = atspi_table_get_n_rows(table, &error);
    drop(error);
    g_object_unref(table);
    return n;
}

int Element::columnCount() const
{
    AtspiTable* table = m_object ? atspi_accessible_get_table_iface(m_object) : nullptr;
    if (!table)
        return -1;
    GError* error = nullptr;
    const int n = atspi_table_get_n_columns(table, &error);
    drop(error);
    g_object_unref(table);
    return n;
}

Element Element::cell(int row, int column) const
{
    AtspiTable* table = m_object ? atspi_accessible_get_table_iface(m_object) : nullptr;
    if (!table)
        return {};
    GError* error = nullptr;
    AtspiAccessible* c = atspi_table_get_accessible_at(table, row, column, &error);
    drop(error);
    g_object_unref(table);
    return Element(c);
}

std::string Element::columnHeader(int column) const
{
    AtspiTable* table = m_object ? atspi_accessible_get_table_iface(m_object) : nullptr;
    if (!table)
        return {};
    GError* error = nullptr;
    Element header(atspi_table_get_column_header(table, column, &error));
    drop(error);
    g_object_unref(table);
    return header.name();
}

std::vector<int> Element::selectedRows() const
{
    std::vector<int> out;
    AtspiTable* table = m_object ? atspi_accessible_get_table_iface(m_object) : nullptr;
    if (!table)
        return out;
    GError* error = nullptr;
    GArray* rows = atspi_table_get_selected_rows(table, &error);
    drop(error);
    for (guint i = 0; rows && i < rows->len; ++i)
        out.push_back(g_array_index(rows, gint, i));
    if (rows)
        g_array_free(rows, TRUE);
    g_object_unref(table);
    return out;
}

std::vector<Element> Element::descendants(size_t limit) const
{
    std::vector<Element> out;
    std::function<void(const Element&)> walk = [&](const Element& e) {
        for (const Element& child : walkedChildren(e)) {
            if (out.size() >= limit)
                return;
            out.push_back(child);
            walk(child);
        }
    };
    walk(*this);
    return out;
}

Element Element::findIf(const std::function<bool(const Element&)>& match) const
{
    Element found;
    size_t seen = 0;
    std::function<bool(const Element&)> walk = [&](const Element& e) {
        for (const Element& child : walkedChildren(e)) {
            if (++seen > 4000)
                return true;
            if (match(child)) {
                found = child;
                return true;
            }
            if (walk(child))
                return true;
        }
        return false;
    };
    walk(*this);
    return found;
}

Element Element::find(const std::string& role, const std::string& name) const
{
    return findIf([&](const Element& e) { return e.role() == role && (name.empty() || e.name() == name); });
}

std::vector<Element> Element::findAll(const std::string& role, const std::string& name) const
{
    std::vector<Element> out;
    for (const Element& e : descendants())
        if (e.role() == role && (name.empty() || e.name() == name))
            out.push_back(e);
    return out;
}

std::string Element::label() const
{
    return role() + " '" + name() + "'";
}

std::string Element::describe(size_t limit) const
{
    std::ostringstream out;
    size_t lines = 0;
    // A program that has stopped answering makes every call wait for its time-out: the description is cut
    // after a while rather than taking minutes.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    bool cut = false;
    std::function<void(const Element&, int)> walk = [&](const Element& e, int depth) {
        if (++lines > limit || cut)
            return;
        if (std::chrono::steady_clock::now() > end) {
            out << "(cut: the program answers too slowly)\n";
            cut = true;
            return;
        }
        out << std::string(size_t(depth) * 2, ' ') << e.label();
        const auto s = e.states();
        out << " [";
        for (const std::string& state : s)
            if (state == "focused" || state == "checked" || state == "selected" || state == "active" ||
                state == "is-default" || state == "expanded" || state == "pressed" || state == "editable")
                out << state << ' ';
        if (std::find(s.begin(), s.end(), "enabled") == s.end())
            out << "disabled ";
        if (std::find(s.begin(), s.end(), "showing") == s.end())
            out << "hidden ";
        out << "]";
        const auto a = e.actions();
        if (!a.empty()) {
            out << " {";
            for (const std::string& action : a)
                out << action << ' ';
            out << "}";
        }
        const std::string d = e.description();
        if (!d.empty())
            out << " desc='" << d.substr(0, 80) << "'";
        const std::string t = e.text();
        if (!t.empty() && t != e.name())
            out << " text='" << t.substr(0, 80) << "'";
        out << "\n";
        for (const Element& child : walkedChildren(e))
            walk(child, depth + 1);
    };
    walk(*this, 0);
    return out.str();
}

void AtspiClient::initialize()
{
    static std::once_flag once;
    std::call_once(once, [] {
        atspi_init();
        atspi_set_timeout(kCallTimeoutMs, kCallTimeoutMs);
        if (AtspiAccessible* desktop = atspi_get_desktop(0)) {
            atspi_accessible_set_cache_mask(desktop, ATSPI_CACHE_NONE);
            g_object_unref(desktop);
        }
        AtspiEventListener* listener = atspi_event_listener_new(onFocus, nullptr, nullptr);
        atspi_event_listener_register(listener, "object:state-changed:focused", nullptr);
        AtspiEventListener* showing = atspi_event_listener_new(onShowing, nullptr, nullptr);
        atspi_event_listener_register(showing, "object:state-changed:showing", nullptr);
    });
}

std::vector<Element> AtspiClient::applications()
{
    AtspiAccessible* desktop = atspi_get_desktop(0);
    Element d(desktop);
    std::vector<Element> apps = d.children();
    // Every read asks the program: the client keeps nothing of what it was told before.
    for (const Element& app : apps)
        atspi_accessible_set_cache_mask(app.object(), ATSPI_CACHE_NONE);
    return apps;
}

Element AtspiClient::application(const std::string& name, double seconds)
{
    return waitFor(
        [&] {
            for (const Element& app : applications())
                if (app.name() == name)
                    return app;
            return Element();
        },
        seconds);
}

Element AtspiClient::applicationOfProcess(int pid, double seconds)
{
    return waitFor(
        [&] {
            for (const Element& app : applications())
                if (app.processId() == pid)
                    return app;
            return Element();
        },
        seconds);
}

bool AtspiClient::waitUntil(const std::function<bool()>& done, double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return done();
        g_usleep(20000);
    }
}

Element AtspiClient::waitFor(const std::function<Element()>& find, double seconds)
{
    Element found;
    waitUntil(
        [&] {
            found = find();
            return bool(found);
        },
        seconds);
    return found;
}

std::vector<Element> AtspiClient::shownPopups()
{
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    // What the handlers kept is looked at now: pop-ups that still show.
    std::vector<Element> kept;
    kept.swap(shownElements());
    std::vector<Element> popups;
    for (const Element& e : kept) {
        const std::string role = e.role();
        if ((role == "menu" || role == "popup menu" || role == "window" || role == "list") && e.has("showing") &&
            std::find(popups.begin(), popups.end(), e) == popups.end())
            popups.push_back(e);
    }
    for (const Element& e : popups)
        shownElements().push_back(e);
    return popups;
}

std::vector<Element> AtspiClient::takeFocusedElements()
{
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::vector<Element> kept;
    kept.swap(focusedElements());
    return kept;
}

std::vector<std::string> AtspiClient::takeFocusEvents()
{
    std::vector<std::string> out;
    for (const Element& e : takeFocusedElements())
        out.push_back(e.label());
    return out;
}

Element AtspiClient::nextFocus(double seconds)
{
    Element found;
    waitUntil(
        [&] {
            if (!focusedElements().empty()) {
                found = focusedElements().front();
                focusedElements().erase(focusedElements().begin());
            }
            return bool(found);
        },
        seconds);
    return found;
}

} // namespace fwshipped
