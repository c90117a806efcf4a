#include "QVSUWindowViews.h"

#include "QVSULog.h"
#include "QVSUWindowController.h"
#include "QVWindowResizingView.h"

#include "QVLocalizedString.h"

#include "appkit/Application.h"
#include "appkit/Button.h"
#include "appkit/Color.h"
#include "appkit/Font.h"
#include "appkit/ProgressIndicator.h"
#include "appkit/ScrollView.h"
#include "appkit/StringDrawing.h"
#include "appkit/TextField.h"
#include "appkit/TextStorage.h"
#include "appkit/Workspace.h"
#include "foundation/Format.h"
#include "foundation/NotificationCenter.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

namespace {

// The interface's geometry, in points (content coordinates, y upwards).
constexpr double kPresentationWidth = 560, kPresentationHeight = 420;
constexpr double kReleaseNotesHeight = 260;
constexpr double kDownloadWidth = 440, kDownloadHeight = 118, kAlertHeight = 72;
constexpr double kMargin = 20;

NS::Ref<NS::TextField> label(const NS::Rect& frame, const NS::Ref<NS::Font>& font)
{
    auto field = NS::make<NS::TextField>(frame);
    field->setEditable(false);
    field->setSelectable(false);
    field->setBezeled(false);
    field->setDrawsBackground(false);
    field->setFont(font);
    return field;
}

NS::Ref<NS::Button> button(const NS::Rect& frame, const QString& action)
{
    auto b = NS::make<NS::Button>(frame);
    b->setAction(action);
    return b;
}

} // namespace

// --- the window ---------------------------------------------------------------------------------------------------

NS_DEFINE_CLASS(QVSUWindow, 0)
NS_DEFINE_CLASS(QVSUWindowViews, 0)

void QVSUWindow::sendEvent(const NS::Ref<NS::Event>& event)
{
    if (event && event->type() == NS::EventType::LeftMouseDown)
        setLevel(NS::WindowLevel::Normal);
    NS::Window::sendEvent(event);
}

// --- release notes ----------------------------------------------------------------------------------------------------

NS::Ref<NS::AttributedString> QVSUReleaseNotesText(const QString& html)
{
    QTextDocument document;
    document.setHtml(html);
    auto text = NS::make<NS::MutableAttributedString>(QString());
    const double size = NS::Font::smallSystemFontSize() + 1;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (text->length() > 0)
            text->appendAttributedString(NS::AttributedString(QStringLiteral("\n"), {{NS::FontAttributeName, NS::wrap(NS::Font::systemFontOfSize(size))}}));
        if (block.textList())
            text->appendAttributedString(NS::AttributedString(QStringLiteral("• "), {{NS::FontAttributeName, NS::wrap(NS::Font::systemFontOfSize(size))}}));
        const double blockSize = block.blockFormat().headingLevel() > 0 ? size + 4 : size;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            const QTextCharFormat format = fragment.charFormat();
            const bool bold = format.fontWeight() >= QFont::DemiBold || block.blockFormat().headingLevel() > 0;
            QVariantMap attributes{{NS::FontAttributeName, NS::wrap(bold ? NS::Font::boldSystemFontOfSize(blockSize)
                                                                          : NS::Font::systemFontOfSize(blockSize))}};
            if (format.isAnchor() && !format.anchorHref().isEmpty())
                attributes.insert(NS::LinkAttributeName, QUrl(format.anchorHref()));
            QString piece = fragment.text();
            piece.replace(QChar::LineSeparator, QLatin1Char('\n'));
            text->appendAttributedString(NS::AttributedString(piece, attributes));
        }
    }
    return text;
}

// --- the views ------------------------------------------------------------------------------------------------------

QVSUWindowViews::QVSUWindowViews(QVSUWindowController* controller, SessionFactory makeSession)
    : m_controller(controller), m_makeSession(std::move(makeSession))
{
    NS::NotificationCenter::defaultCenter().addObserver(this, NS::ApplicationDidBecomeActiveNotification, nullptr,
                                                        [this](const NS::Notification&) {
                                                            if (m_window)
                                                                m_window->setLevel(NS::WindowLevel::Normal);
                                                        });
}

QVSUWindowViews::~QVSUWindowViews()
{
    NS::NotificationCenter::defaultCenter().removeObserver(this);
    if (m_session)
        m_session->invalidateAndCancel();
}

void QVSUWindowViews::detach()
{
    m_controller = nullptr;
    if (m_session)
        m_session->invalidateAndCancel();
    m_session.reset();
    if (m_window) {
        m_window->setDelegate(nullptr);
        m_window->orderOut(nullptr);
    }
}

NS::Ref<NS::Window> QVSUWindowViews::window() const { return m_window; }

void QVSUWindowViews::load()
{
    if (m_window)
        return;
    const QVSUUpdate& update = *m_controller->update();
    const bool hasReleaseNotes = !update.releaseNotesURL().isEmpty();

    // The presentation view: message, informative text, release notes, the three choices.
    m_presentationView = NS::make<QVWindowResizingView>(NS::makeRect(0, 0, kPresentationWidth, kPresentationHeight));
    const double top = kPresentationHeight - kMargin;
    m_messageTextField = label(NS::makeRect(kMargin, top - 20, kPresentationWidth - 2 * kMargin, 20),
                               NS::Font::boldSystemFontOfSize(NS::Font::systemFontSize()));
    m_messageTextField->setAutoresizingMask(NS::ViewWidthSizable | NS::ViewMinYMargin);
    m_presentationView->addSubview(m_messageTextField);
    m_informativeTextView = NS::make<NS::TextView>(NS::makeRect(kMargin, top - 70, kPresentationWidth - 2 * kMargin, 44));
    m_informativeTextView->setEditable(false);
    m_informativeTextView->setSelectable(false);
    m_informativeTextView->setDrawsBackground(false);
    m_informativeTextView->setAutoresizingMask(NS::ViewWidthSizable | NS::ViewMinYMargin);
    m_presentationView->addSubview(m_informativeTextView);

    m_releaseNotesView = NS::make<NS::View>(NS::makeRect(kMargin, 56, kPresentationWidth - 2 * kMargin, kReleaseNotesHeight));
    m_releaseNotesView->setAutoresizingMask(NS::ViewWidthSizable | NS::ViewHeightSizable);
    auto scroll = NS::make<NS::ScrollView>(NS::makeRect(0, 0, kPresentationWidth - 2 * kMargin, kReleaseNotesHeight));
    scroll->setHasVerticalScroller(true);
    scroll->setAutoresizingMask(NS::ViewWidthSizable | NS::ViewHeightSizable);
    m_releaseNotesWebView = NS::make<NS::TextView>(NS::makeRect(0, 0, kPresentationWidth - 2 * kMargin - 16, kReleaseNotesHeight));
    m_releaseNotesWebView->setEditable(false);
    m_releaseNotesWebView->setSelectable(true);
    m_releaseNotesWebView->setAutoresizingMask(NS::ViewWidthSizable);
    m_releaseNotesWebView->setDelegate(shared_from_this());
    scroll->setDocumentView(m_releaseNotesWebView);
    m_releaseNotesView->addSubview(scroll);
    m_releaseNotesProgressIndicator = NS::make<NS::ProgressIndicator>(
        NS::makeRect((kPresentationWidth - 2 * kMargin) / 2 - 16, kReleaseNotesHeight / 2 - 16, 32, 32));
    m_releaseNotesProgressIndicator->setStyle(NS::ProgressIndicatorStyle::Spinning);
    m_releaseNotesProgressIndicator->setDisplayedWhenStopped(false);
    m_releaseNotesProgressIndicator->setAutoresizingMask(NS::ViewMinXMargin | NS::ViewMaxXMargin | NS::ViewMinYMargin | NS::ViewMaxYMargin);
    m_releaseNotesView->addSubview(m_releaseNotesProgressIndicator);
    m_presentationView->addSubview(m_releaseNotesView);

    m_skipButton = button(NS::makeRect(kMargin, 12, 150, 32), QStringLiteral("skipThisUpdate:"));
    m_skipButton->setTitle(QVSU::localized(QStringLiteral("Skip This Version")));
    m_remindButton = button(NS::makeRect(kPresentationWidth - kMargin - 300, 12, 150, 32), QStringLiteral("remindMeLater:"));
    m_remindButton->setTitle(QVSU::localized(QStringLiteral("Remind Me Later")));
    m_remindButton->setAutoresizingMask(NS::ViewMinXMargin);
    m_commitButton = button(NS::makeRect(kPresentationWidth - kMargin - 150, 12, 150, 32), QStringLiteral("doUpdate:"));
    m_commitButton->setKeyEquivalent(QStringLiteral("\r"));
    m_commitButton->setAutoresizingMask(NS::ViewMinXMargin);
    for (const auto& b : {m_skipButton, m_remindButton, m_commitButton}) {
        b->setTarget(shared_from_this());
        m_presentationView->addSubview(b);
    }

    // The download view: what happens, the progress, the sizes, one action; the alert pane below them.
    m_downloadView = NS::make<QVWindowResizingView>(NS::makeRect(0, 0, kDownloadWidth, kDownloadHeight + kAlertHeight));
    const double dtop = kDownloadHeight + kAlertHeight - 16;
    m_downloadDescriptionTextField = label(NS::makeRect(kMargin, dtop - 18, kDownloadWidth - 2 * kMargin, 18),
                                           NS::Font::boldSystemFontOfSize(NS::Font::systemFontSize()));
    m_downloadProgressIndicator = NS::make<NS::ProgressIndicator>(NS::makeRect(kMargin, dtop - 44, kDownloadWidth - 2 * kMargin, 20));
    m_downloadProgressIndicator->setStyle(NS::ProgressIndicatorStyle::Bar);
    m_downloadProgressIndicator->setMinValue(0);
    m_downloadProgressIndicator->setMaxValue(1);
    // Sizes change many times a second: digits of one width keep the text from jumping.
    m_downloadProgressTextField = label(NS::makeRect(kMargin, dtop - 66, kDownloadWidth - 2 * kMargin - 130, 16),
                                        NS::Font::monospacedDigitSystemFontOfSize(NS::Font::smallSystemFontSize(), 0));
    m_downloadActionButton = button(NS::makeRect(kDownloadWidth - kMargin - 120, dtop - 96, 120, 32), QStringLiteral("downloadAction:"));
    m_downloadActionButton->setTarget(shared_from_this());
    for (const NS::Ref<NS::View>& v : std::initializer_list<NS::Ref<NS::View>>{
             m_downloadDescriptionTextField, m_downloadProgressIndicator, m_downloadProgressTextField, m_downloadActionButton}) {
        v->setAutoresizingMask(NS::ViewWidthSizable | NS::ViewMinYMargin);
        m_downloadView->addSubview(v);
    }
    m_downloadActionButton->setAutoresizingMask(NS::ViewMinXMargin | NS::ViewMinYMargin);
    m_alertView = NS::make<NS::View>(NS::makeRect(0, 0, kDownloadWidth, kAlertHeight));
    m_alertView->setAutoresizingMask(NS::ViewWidthSizable | NS::ViewMaxYMargin);
    m_errorTitleTextField = label(NS::makeRect(kMargin, kAlertHeight - 24, kDownloadWidth - 2 * kMargin, 18),
                                  NS::Font::boldSystemFontOfSize(NS::Font::smallSystemFontSize()));
    m_errorTextField = label(NS::makeRect(kMargin, 8, kDownloadWidth - 2 * kMargin, kAlertHeight - 34),
                             NS::Font::systemFontOfSize(NS::Font::smallSystemFontSize()));
    m_errorTextField->setLineBreakMode(NS::LineBreakMode::WordWrapping);
    m_alertView->addSubview(m_errorTitleTextField);
    m_alertView->addSubview(m_errorTextField);
    m_downloadView->addSubview(m_alertView);

    // Translations are longer than the English texts.
    if (!QVPreferredLocalizationIsEnglish()) {
        const NS::Size size = m_presentationView->frame().size;
        m_presentationView->setMinSize({size.width + 40, size.height});
    }
    if (!hasReleaseNotes) {
        m_releaseNotesView->setHidden(true);
        const NS::Size size = m_presentationView->frame().size;
        const NS::Size smaller{size.width, size.height - m_releaseNotesView->frame().size.height};
        m_presentationView->setFrameSize(smaller);
        m_presentationView->setMinSize(smaller);
    }
    m_presentationView->setAutoresizingMask(NS::ViewWidthSizable | NS::ViewHeightSizable);
    m_downloadView->setAutoresizingMask(NS::ViewWidthSizable | NS::ViewHeightSizable);

    unsigned style = NS::WindowStyleMaskTitled | NS::WindowStyleMaskClosable | NS::WindowStyleMaskMiniaturizable;
    if (hasReleaseNotes)
        style |= NS::WindowStyleMaskResizable;
    m_window = NS::make<QVSUWindow>(m_presentationView->frame(), style, NS::BackingStoreType::Buffered, false);
    m_window->setReleasedWhenClosed(false);
    m_window->setContentView(NS::make<NS::View>(NS::Rect{{0, 0}, m_presentationView->frame().size}));
    refresh();
    m_window->setDelegate(std::dynamic_pointer_cast<NS::WindowDelegate>(shared_from_this()));
    m_window->center();
    m_window->setLevel(NS::WindowLevel::Floating);
    if (hasReleaseNotes)
        loadReleaseNotes(update.releaseNotesURL());
}

void QVSUWindowViews::refresh()
{
    if (!m_controller || !m_window)
        return;
    const QVSUWindowController& c = *m_controller;
    m_window->setTitle(c.title());

    using View = QVSUWindowController::View;
    const int wanted = c.view() == View::Presentation ? 1 : c.view() == View::Download ? 2 : 0;
    if (wanted != m_shownView) {
        m_shownView = wanted;
        if (wanted == 1) {
            const QSize stored = c.storedPresentationSize();
            if (stored.isValid() && !stored.isEmpty())
                m_presentationView->setFrameSize({double(stored.width()), double(stored.height())});
            m_presentationView->makeMainViewOfWindow(m_window, true);
        } else if (wanted == 2) {
            m_downloadView->makeSubview(m_alertView, true);
            m_alertShown = false;
            m_downloadView->makeMainViewOfWindow(m_window, true);
            m_window->setMaxSize({std::numeric_limits<float>::max(), m_window->frame().size.height});
        }
    }
    // Only the presentation view with release notes lets the user resize the window.
    const unsigned style = m_window->styleMask();
    m_window->setStyleMask(c.isResizable() ? style | NS::WindowStyleMaskResizable : style & ~unsigned(NS::WindowStyleMaskResizable));

    m_messageTextField->setStringValue(c.updateAvailableMessageText());
    QString warning;
    const QString informative = c.updateAvailableInformativeText(&warning);
    NS::MutableAttributedString text(informative, {{NS::FontAttributeName, NS::wrap(NS::Font::systemFontOfSize(NS::Font::smallSystemFontSize()))}});
    if (!warning.isEmpty()) {
        const qsizetype at = informative.indexOf(warning);
        if (at >= 0)
            text.addAttribute(NS::ForegroundColorAttributeName, NS::wrap(NS::Color::redColor()), NS::Range{quint64(at), quint64(warning.size())});
    }
    m_informativeTextView->textStorage()->setAttributedString(text);
    m_commitButton->setTitle(c.commitButtonTitle());

    m_downloadDescriptionTextField->setStringValue(c.progressDescription());
    m_downloadProgressTextField->setStringValue(c.sizeText());
    using Progress = QVSUWindowController::Progress;
    m_downloadProgressIndicator->setIndeterminate(c.progress() == Progress::Indeterminate);
    if (c.progress() == Progress::Indeterminate)
        m_downloadProgressIndicator->startAnimation(nullptr);
    else
        m_downloadProgressIndicator->stopAnimation(nullptr);
    if (c.progress() == Progress::Determinate)
        m_downloadProgressIndicator->setDoubleValue(c.progressValue());
    m_downloadActionButton->setTitle(c.actionButtonTitle());
    m_downloadActionButton->setEnabled(c.isActionButtonEnabled());
    m_errorTitleTextField->setStringValue(c.alertTitle());
    m_errorTextField->setStringValue(c.alertText());
    if (m_shownView == 2 && c.isShowingAlert() != m_alertShown) {
        m_alertShown = c.isShowingAlert();
        m_downloadView->makeSubview(m_alertView, !m_alertShown);
    }

    if (c.isVisible() && !m_window->isVisible()) {
        if (m_controller->isInteractive())
            m_window->makeKeyAndOrderFront(nullptr);
        else
            m_window->orderFront(nullptr);
    } else if (!c.isVisible() && m_window->isVisible()) {
        m_window->orderOut(nullptr);
    }
}

NS::ActionHandler QVSUWindowViews::actionHandler(const QString& action)
{
    using Method = void (QVSUWindowController::*)();
    static const QHash<QString, Method> actions{
        {QStringLiteral("skipThisUpdate:"), &QVSUWindowController::skipThisUpdate},
        {QStringLiteral("remindMeLater:"), &QVSUWindowController::remindMeLater},
        {QStringLiteral("doUpdate:"), &QVSUWindowController::doUpdate},
        {QStringLiteral("downloadAction:"), &QVSUWindowController::downloadAction},
    };
    if (auto it = actions.find(action); it != actions.end()) {
        const Method method = it.value();
        auto self = std::static_pointer_cast<QVSUWindowViews>(shared_from_this());
        return [self, method](const NS::ObjectRef&) {
            if (self->m_controller)
                (self->m_controller->*method)();
        };
    }
    return NS::Responder::actionHandler(action);
}

void QVSUWindowViews::windowDidResize(const NS::Notification&)
{
    if (!m_controller || m_shownView != 1)
        return;
    const NS::Size size = m_presentationView->frame().size;
    m_controller->windowDidResize(QSize(qRound(size.width), qRound(size.height)));
}

void QVSUWindowViews::windowWillClose(const NS::Notification&)
{
    if (m_session)
        m_session->invalidateAndCancel(); // stops loading the release notes
    m_session.reset();
    if (m_controller)
        m_controller->windowWillClose();
}

std::optional<bool> QVSUWindowViews::clickedOnLink(NS::TextView*, const QVariant& link, quint64)
{
    // Links of the release notes go to the browser; the notes stay as they are.
    const QUrl url = link.toUrl().isValid() ? link.toUrl() : QUrl(link.toString());
    if (url.isValid())
        NS::Workspace::sharedWorkspace()->openURL(url);
    return true;
}

// --- loading the release notes ---------------------------------------------------------------------------------------

void QVSUWindowViews::loadReleaseNotes(const QUrl& url)
{
    QVSUDebugLog("Loading release notes: %@", url.toString());
    if (!m_makeSession)
        return;
    m_session = m_makeSession(this);
    m_releaseNotesData.clear();
    m_releaseNotesTask = m_session ? m_session->dataTask(url) : 0;
    if (m_releaseNotesTask)
        m_releaseNotesProgressIndicator->startAnimation(nullptr);
}

void QVSUWindowViews::showReleaseNotesHTML(const QString& html)
{
    m_releaseNotesProgressIndicator->stopAnimation(nullptr);
    m_releaseNotesProgressIndicator->setHidden(true);
    m_releaseNotesWebView->textStorage()->setAttributedString(*QVSUReleaseNotesText(html));
}

void QVSUWindowViews::didReceiveData(QVSUTaskID task, const QByteArray& data)
{
    constexpr qsizetype kLargest = 4 << 20; // release notes are a page, not a download
    if (task == m_releaseNotesTask && m_releaseNotesData.size() + data.size() <= kLargest)
        m_releaseNotesData.append(data);
}

void QVSUWindowViews::didComplete(QVSUTaskID task, const NS::Ref<NS::Error>& error)
{
    if (task != m_releaseNotesTask)
        return;
    m_releaseNotesTask = 0;
    if (error) {
        const QString description = NS::format(QVSU::localized(QStringLiteral("_loadErrorDescription %@")), error->localizedDescription());
        showReleaseNotesHTML(QStringLiteral("<html><head></head><body>%1</body></html>").arg(description.toHtmlEscaped()));
        return;
    }
    showReleaseNotesHTML(QString::fromUtf8(m_releaseNotesData));
}

bool QVSUWindowViews::willPerformRedirect(QVSUTaskID, const QUrl& newURL)
{
    return newURL.scheme() == QLatin1String("https"); // never from https to plain text
}
