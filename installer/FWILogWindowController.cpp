#include "FWILogWindowController.h"

#include "FWILog.h"
#include "FWISystem.h"

#include "appkit/Font.h"
#include "appkit/MenuItem.h"
#include "appkit/PopUpButton.h"
#include "appkit/ScrollView.h"
#include "appkit/StringDrawing.h"
#include "appkit/TextStorage.h"
#include "appkit/TextView.h"
#include "appkit/View.h"
#include "appkit/Window.h"

class FWILogWindowActions final : public NS::Responder {
    NS_OBJECT(FWILogWindowActions, NS::Responder)
public:
    explicit FWILogWindowActions(FWILogWindowController* controller) : m_controller(controller) {}
    NS::ActionHandler actionHandler(const QString& action) override
    {
        if (action == QLatin1String("filterSelectionDidChange:"))
            return [this](const NS::ObjectRef&) {
                if (m_controller && m_controller->popUpButton())
                    m_controller->filterSelectionDidChange(int(m_controller->popUpButton()->selectedTag()));
            };
        return NS::Responder::actionHandler(action);
    }
    FWILogWindowController* m_controller;
};

NS_DEFINE_CLASS(FWILogWindowActions, 0)

FWILogWindowController::FWILogWindowController()
{
    m_observer = NS::NotificationCenter::defaultCenter().addObserver(FWILogDidChangeNotification, nullptr,
                                                                     [this](const NS::Notification&) { updateLogView(); });
    filterSelectionDidChange(0);
    updateLogView();
}

FWILogWindowController::~FWILogWindowController()
{
    NS::NotificationCenter::defaultCenter().removeObserver(m_observer);
    if (m_actions)
        m_actions->m_controller = nullptr;
    if (m_window)
        m_window->orderOut(nullptr);
}

bool FWILogWindowController::isVisible() const { return m_window && m_window->isVisible(); }

void FWILogWindowController::showWindow()
{
    loadWindow();
    m_window->makeKeyAndOrderFront(nullptr);
}

void FWILogWindowController::loadWindow()
{
    if (m_window)
        return;
    constexpr double width = 600, height = 400;
    m_window = NS::make<NS::Window>(NS::Rect{0, 0, width, height},
                                    NS::WindowStyleMaskTitled | NS::WindowStyleMaskClosable | NS::WindowStyleMaskResizable);
    m_window->setTitle(FWILocalizedString(QStringLiteral("LogWindowTitle")));
    m_window->setReleasedWhenClosed(false);
    auto content = NS::make<NS::View>(NS::Rect{0, 0, width, height});
    m_actions = NS::make<FWILogWindowActions>(this);
    m_popUpButton = NS::make<NS::PopUpButton>(NS::Rect{20, height - 40, 200, 26});
    m_popUpButton->addItemWithTitle(FWILocalizedString(QStringLiteral("AllMessages")));
    m_popUpButton->addItemWithTitle(FWILocalizedString(QStringLiteral("ErrorsOnly")));
    m_popUpButton->itemAtIndex(0)->setTag(0);
    m_popUpButton->itemAtIndex(1)->setTag(1);
    m_popUpButton->selectItemWithTag(m_showsErrorsOnly ? 1 : 0);
    m_popUpButton->setTarget(m_actions);
    m_popUpButton->setAction(QStringLiteral("filterSelectionDidChange:"));
    m_popUpButton->setAutoresizingMask(NS::ViewMinYMargin);
    m_scrollView = NS::make<NS::ScrollView>(NS::Rect{20, 20, width - 40, height - 70});
    m_scrollView->setHasVerticalScroller(true);
    m_scrollView->setAutoresizingMask(NS::ViewWidthSizable | NS::ViewHeightSizable);
    m_textView = NS::make<NS::TextView>(NS::Rect{0, 0, width - 56, height - 70});
    m_textView->setEditable(false);
    m_textView->setSelectable(true);
    m_textView->setAutoresizingMask(NS::ViewWidthSizable);
    m_scrollView->setDocumentView(m_textView);
    content->addSubview(m_popUpButton);
    content->addSubview(m_scrollView);
    m_window->setContentView(content);
    m_window->center();
    m_shownEntries = 0;
    updateTextView();
}

void FWILogWindowController::filterSelectionDidChange(int selectedTag) { setShowsErrorsOnly(selectedTag != 0); }

void FWILogWindowController::setShowsErrorsOnly(bool on)
{
    if (on == m_showsErrorsOnly)
        return;
    m_showsErrorsOnly = on;
    m_logLinesProcessed = 0;
    m_entries.clear();
    m_shownEntries = 0;
    if (m_textView)
        m_textView->textStorage()->setAttributedString(NS::AttributedString());
    if (m_popUpButton)
        m_popUpButton->selectItemWithTag(on ? 1 : 0);
    updateLogView();
}

void FWILogWindowController::updateLogView()
{
    const QStringList lines = FWILogLines();
    // The log was reset (a new main window): the view starts again.
    if (m_logLinesProcessed > lines.size()) {
        m_logLinesProcessed = 0;
        m_entries.clear();
        m_shownEntries = 0;
        if (m_textView)
            m_textView->textStorage()->setAttributedString(NS::AttributedString());
    }
    for (qint64 i = m_logLinesProcessed; i < lines.size(); ++i) {
        const QString& line = lines.at(i);
        const bool error = line.startsWith(QLatin1String("ERROR"));
        if (m_showsErrorsOnly && !error)
            continue;
        m_entries.push_back({line, error});
    }
    m_logLinesProcessed = lines.size();
    updateTextView();
}

void FWILogWindowController::updateTextView()
{
    if (!m_textView || m_shownEntries >= m_entries.size())
        return;
    const NS::Ref<NS::TextStorage> storage = m_textView->textStorage();
    storage->beginEditing();
    for (size_t i = m_shownEntries; i < m_entries.size(); ++i) {
        const Entry& entry = m_entries[i];
        const NS::Ref<NS::Font> font = entry.bold ? NS::Font::boldSystemFontOfSize(12) : NS::Font::systemFontOfSize(12);
        storage->replaceCharactersInRange(NS::Range{storage->length(), 0},
                                          NS::AttributedString(entry.line, {{NS::FontAttributeName, NS::wrap(font)}}));
    }
    storage->endEditing();
    m_shownEntries = m_entries.size();
    // The text view grows with its text; the end comes into sight.
    m_textView->sizeToFit();
    m_textView->setSelectedRange(NS::Range{storage->length(), 0});
    const NS::Rect frame = m_textView->frame();
    NS::ScrollView::scrollRectToVisible(m_textView.get(), NS::Rect{0, frame.size.height - 1, 1, 1});
}

QString FWILogWindowController::text() const
{
    QString all;
    for (const auto& e : m_entries)
        all += e.line;
    return all;
}
