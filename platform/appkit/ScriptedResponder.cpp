#include "appkit/ScriptedResponder.h"

#include "appkit/Application.h"

namespace NS {

namespace {
ScriptedResponder*& installed()
{
    static ScriptedResponder* r = nullptr;
    return r;
}
} // namespace

ScriptedResponder::ScriptedResponder()
{
    m_previous = installed();
    installed() = this;
    auto app = Application::sharedApplication();
    m_previousModal = app->modalResponder();
    ModalResponder hooks;
    hooks.runModal = [this](Window& window) -> std::optional<ModalResponse> {
        Request r;
        r.kind = Kind::ModalWindow;
        r.messageText = window.title();
        r.object = window.self();
        return respond(r).response;
    };
    hooks.beginSheet = [this](Window& parent, Window& sheet) -> std::optional<ModalResponse> {
        Request r;
        r.kind = Kind::Sheet;
        r.messageText = sheet.title();
        r.object = sheet.self();
        r.parentWindow = &parent;
        return respond(r).response;
    };
    app->setModalResponder(std::move(hooks));
}

ScriptedResponder::~ScriptedResponder()
{
    if (installed() == this)
        installed() = m_previous;
    if (auto app = Application::sharedApplicationIfExists())
        app->setModalResponder(m_previousModal);
}

ScriptedResponder* ScriptedResponder::current() { return installed(); }

std::vector<ScriptedResponder::Request> ScriptedResponder::requests() const
{
    std::vector<Request> out;
    for (const auto& r : m_records)
        out.push_back(r.request);
    return out;
}

ScriptedResponder::Answer ScriptedResponder::respond(const Request& request)
{
    std::optional<Answer> answer;
    if (m_handler)
        answer = m_handler(request);
    if (!answer && !m_queue.empty()) {
        answer = m_queue.front();
        m_queue.pop_front();
    }
    if (!answer) {
        Answer a;
        switch (request.kind) {
        case Kind::Alert:
        case Kind::AlertSheet:
            a.response = ModalResponseCode::AlertFirstButton;
            break;
        case Kind::ModalWindow:
        case Kind::Sheet:
        case Kind::OpenURL:
            a.response = ModalResponseCode::OK;
            break;
        case Kind::OpenPanel:
        case Kind::SavePanel:
            a.response = ModalResponseCode::Cancel;
            break;
        case Kind::Menu:
            break;
        }
        answer = a;
    }
    if (answer->before)
        answer->before(request);
    m_records.push_back({request, *answer});
    return *answer;
}

} // namespace NS
