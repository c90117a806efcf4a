#include "FWScoutPopoverViewController.h"

#include "FWScoutPopoverViews.h"

#include "FWConnectionAttemptPresentation.h"

#include "FWDaemonProxy.h"
#include "FWRemoteEndpoint.h"
#include "QVLocalizedString.h"

#include "appkit/AnimationContext.h"
#include "appkit/Application.h"
#include "appkit/Button.h"
#include "appkit/Color.h"
#include "appkit/Event.h"
#include "appkit/Font.h"
#include "appkit/Image.h"
#include "appkit/Panel.h"
#include "appkit/ParagraphStyle.h"
#include "appkit/Screen.h"
#include "appkit/StringDrawing.h"
#include "appkit/TextField.h"
#include "appkit/View.h"
#include "appkit/Window.h"
#include "foundation/Exception.h"
#include "foundation/Format.h"
#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Perform.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <algorithm>
#include <unistd.h>

NS_DEFINE_CLASS(FWScoutPopoverData, 0)
NS_DEFINE_CLASS(FWScoutPopoverViewController, 0)

namespace {

QString popoverText(const QString& key) { return QVLocalizedString(key, FWScoutPopoverViewController::localizationTable()); }

void popoverLog(const QString& message) { NS::Log("%s: %@", "3.7.1 (4722)", message); }

FWScoutPopoverViewController::Environment completed(FWScoutPopoverViewController::Environment e)
{
    if (!e.session)
        e.session = [] { return FWDaemonProxy(); };
    if (!e.userID)
        e.userID = quint32(getuid());
    if (e.ownExecutablePath.isEmpty() && QCoreApplication::instance())
        e.ownExecutablePath = QCoreApplication::applicationFilePath();
    if (!e.checkSignature)
        e.checkSignature = [](const QString& path, std::function<void(const FWScoutPopoverViewController::SignatureResult&)> done) {
            auto checker = FWCodeSignChecker::codeSignCheckerWithProcessPath(path);
            checker->checkWithCompletionHandler([checker, done] {
                done({checker->validity(), checker->certificateType(), checker->certificateIssuerDisplayString(),
                      checker->certificateSubjectDisplayString()});
            });
        };
    return e;
}

NS::Ref<FWRule> matchingHelpRule(const FWScoutPopoverViewController::Environment& e, quint16 port)
{
    const auto daemon = e.session ? e.session() : nullptr;
    if (!daemon)
        return nullptr;
    try {
        return std::dynamic_pointer_cast<FWRule>(
            daemon->modelObjectMatching(FWScoutPopoverViewController::helpRule(port, e), 8, false));
    } catch (const NS::Exception& ex) {
        popoverLog(QStringLiteral("Could not look up the help rule: %1").arg(ex.reason()));
        return nullptr;
    }
}

void storeRule(const FWScoutPopoverViewController::Environment& e, const NS::Ref<FWRule>& rule, bool insert)
{
    const auto daemon = e.session ? e.session() : nullptr;
    if (!daemon)
        return;
    try {
        if (insert)
            daemon->insertModelObjects({NS::wrap(rule)});
        else
            daemon->updateModelObjects({NS::wrap(rule)});
    } catch (const NS::Exception& ex) {
        popoverLog(QStringLiteral("Could not store the help rule: %1").arg(ex.reason()));
    }
}

// Pages: identifier and starting size.
const std::pair<QString, NS::Size> PageTable[] = {
    {FWScoutPopoverViewController::FinishedPage, {394, 100}},
    {FWScoutPopoverViewController::ConnectionProblemPage, {394, 98}},
    {FWScoutPopoverViewController::PrivacyInformationPage, {394, 210}},
    {FWScoutPopoverViewController::SubmitPage, {394, 185}},
    {FWScoutPopoverViewController::LoadingPage, {394, 100}},
};

} // namespace

NS::Ref<FWScoutPopoverData> FWScoutPopoverData::dataWithConnectionAttempt(FWConnectionAttempt& attempt)
{
    namespace P = FWConnectionAttemptPresentation;
    auto data = NS::make<FWScoutPopoverData>();
    data->processPath = attempt.processPath();
    data->viaProcessPath = attempt.viaProcessPath();
    data->processName = QFileInfo(attempt.processPath()).fileName();
    const QString host = P::hostName(attempt);
    data->serverName = !host.isEmpty() ? host : attempt.IPAddress() ? attempt.IPAddress()->displayString() : QString();
    data->port = attempt.port();
    data->isIncoming = attempt.isIncomingConnection();
    return data;
}

FWScoutPopoverViewController::FWScoutPopoverViewController() : FWScoutPopoverViewController(Environment{}) {}

FWScoutPopoverViewController::FWScoutPopoverViewController(Environment environment)
    : m_environment(completed(std::move(environment)))
{
    for (const auto& [identifier, size] : PageTable)
        m_pageSizes.insert(identifier, size);
    m_currentViewFrame = NS::Rect{NS::Point{0, 0}, m_pageSizes.value(selectedTabIdentifier())};
    m_descriptionContent = NS::make<NS::MutableAttributedString>();
}

FWScoutPopoverViewController::~FWScoutPopoverViewController()
{
    if (m_observingResign)
        NS::NotificationCenter::defaultCenter().removeObserver(this);
    if (m_closeTimer)
        m_closeTimer->invalidate();
    _cancelScoutRequest();
    for (const auto& request : m_feedbackRequests)
        request->setDelegate(nullptr);
}

// --- The help rule -----------------------------------------------------------------------------------------

NS::Ref<FWRule> FWScoutPopoverViewController::helpRule(quint16 port, const Environment& environment)
{
    const Environment e = completed(environment);
    auto rule = FWRule::ruleWithRemoteEndpoint(FWRemoteEndpoint::remoteEndpointWithHostNames({FWScoutServiceHost()}),
                                               FWRuleDirectionOutgoing);
    rule->setProcessPath(e.ownExecutablePath);
    rule->setAction(FWRuleFilterActionAllow);
    rule->setPortRange(NS::Range{quint64(port), 1});
    rule->setApproved(true);
    rule->setProtected(true);
    rule->setOrigin(FWRuleOriginInsightDesk);
    rule->setLifetime(FWRuleLifetimePermanent);
    rule->setFactoryID(1);
    rule->setUserID(e.userID);
    const QDateTime midnight(QDate(2012, 9, 25), QTime(0, 0), Qt::LocalTime);
    rule->setCreationDate(NS::Date::dateWithTimeIntervalSince1970(double(midnight.toSecsSinceEpoch())));
    rule->setFactoryHelpText(QStringList{
        QStringLiteral("#en"),
        QStringLiteral("This rule allows Ferrowall\u2019s connection alert to request more information about a "
                       "connection from Quorvane\u2019s Insight Desk Database. You can safely disable this rule if "
                       "you don\u2019t use this feature."),
        QStringLiteral("#de"),
        QStringLiteral("Diese Regel erlaubt dem Verbindungsalarm von Ferrowall zus\u00e4tzliche Informationen zur "
                       "angezeigten Verbindung aus Quorvanes Datenbank anzufordern. Sie k\u00f6nnen diese Regel "
                       "gefahrlos deaktivieren, wenn Sie diese Funktion nicht verwenden.")}
                                 .join(QLatin1Char('\n')));
    return rule;
}

qint32 FWScoutPopoverViewController::helpRuleState(const Environment& environment)
{
    const auto stored = matchingHelpRule(completed(environment), 443);
    if (!stored)
        return 2;
    return stored->isDisabled() ? 1 : 0;
}

void FWScoutPopoverViewController::createHelpRuleIfNotAvailble(const Environment& environment)
{
    const Environment e = completed(environment);
    if (const auto old = matchingHelpRule(e, 80)) {
        old->setPortRange(NS::Range{443, 1});
        storeRule(e, old, false);
        return;
    }
    if (helpRuleState(e) == 2) {
        auto rule = helpRule(443, e);
        rule->setDisabled(true);
        storeRule(e, rule, true);
    }
}

bool FWScoutPopoverViewController::_isFeatureEnabled() const { return helpRuleState(m_environment) == 0; }

void FWScoutPopoverViewController::storeHelpRule(bool enabled)
{
    if (auto stored = matchingHelpRule(m_environment, 443)) {
        stored->setDisabled(!enabled);
        storeRule(m_environment, stored, false);
    } else {
        auto rule = helpRule(443, m_environment);
        rule->setDisabled(!enabled);
        storeRule(m_environment, rule, true);
    }
}

// --- Views ------------------------------------------------------------------------------------------------

void FWScoutPopoverViewController::loadView()
{
    const NS::Size size = m_currentViewFrame.size.width > 0 ? m_currentViewFrame.size : m_pageSizes.value(m_currentPage);
    // The content view draws the line above the pages' buttons.
    auto content = NS::make<FWScoutPopoverView>(NS::Rect{NS::Point{0, 0}, size});
    content->setDrawBottomLine(true);
    const auto self = std::static_pointer_cast<NS::Object>(shared_from_this());
    const auto page = [&](const QString& identifier) {
        auto view = NS::make<NS::View>(NS::Rect{NS::Point{0, 0}, m_pageSizes.value(identifier)});
        view->setAutoresizingMask(NS::ViewWidthSizable | NS::ViewHeightSizable);
        m_pages.insert(identifier, view);
        return view;
    };
    const auto button = [&](const NS::Ref<NS::View>& parent, const QString& key, const QString& action, double x) {
        auto b = NS::Button::buttonWithTitle(popoverText(key), self, action);
        // At least 140 points, wider (towards the left, keeping its right edge) when its title needs it.
        b->sizeToFit();
        const double width = std::max(140.0, b->frame().size.width);
        b->setFrame(NS::makeRect(x + 140 - width, 12, width, 24));
        parent->addSubview(b);
    };
    auto loading = page(LoadingPage);
    loading->addSubview(NS::TextField::labelWithString(popoverText(QStringLiteral("loading"))));
    auto finished = page(FinishedPage);
    // The description sits in a soft inset frame above the buttons.
    const NS::Size finishedSize = m_pageSizes.value(FinishedPage);
    auto box = NS::make<FWScoutPopoverBox>(NS::makeRect(16, 40, finishedSize.width - 32, std::max(0.0, finishedSize.height - 52)));
    box->setAutoresizingMask(NS::ViewWidthSizable | NS::ViewHeightSizable);
    finished->addSubview(box);
    button(finished, QStringLiteral("submitFeedback"), QStringLiteral("showSubmitView:"), 240);
    // An information text fills its page above the button.
    const auto information = [&](const NS::Ref<NS::View>& parent, const QString& key) {
        auto label = NS::TextField::wrappingLabelWithString(popoverText(key));
        const NS::Size pageSize = parent->frame().size;
        label->setFrame(NS::makeRect(16, 44, pageSize.width - 32, std::max(0.0, pageSize.height - 56)));
        label->setAutoresizingMask(NS::ViewWidthSizable | NS::ViewHeightSizable);
        parent->addSubview(label);
    };
    auto problem = page(ConnectionProblemPage);
    information(problem, QStringLiteral("networkProblemInformation"));
    button(problem, QStringLiteral("disableHelpFeature"), QStringLiteral("disableHelpFeature:"), 240);
    auto privacy = page(PrivacyInformationPage);
    information(privacy, QStringLiteral("privacyInformation"));
    button(privacy, QStringLiteral("enableHelpFeature"), QStringLiteral("enableHelpFeature:"), 240);
    auto submitPage = page(SubmitPage);
    button(submitPage, QStringLiteral("cancel"), QStringLiteral("cancel:"), 100);
    button(submitPage, QStringLiteral("submit"), QStringLiteral("submit:"), 240);
    // The page chosen before the view was made (data set before the popover showed it), else loading.
    const auto current = m_pages.value(m_currentPage, loading);
    current->setFrame(content->bounds());
    content->addSubview(current);
    setView(content);
}

NS::ActionHandler FWScoutPopoverViewController::actionHandler(const QString& action)
{
    using C = FWScoutPopoverViewController;
    static const QHash<QString, void (C::*)(const NS::ObjectRef&)> actions{
        {QStringLiteral("enableHelpFeature:"), &C::enableHelpFeature},
        {QStringLiteral("disableHelpFeature:"), &C::disableHelpFeature},
        {QStringLiteral("showSubmitView:"), &C::showSubmitView},
        {QStringLiteral("submit:"), &C::submit},
        {QStringLiteral("cancel:"), &C::cancel},
        {QStringLiteral("performClose:"), &C::performClose},
    };
    if (const auto it = actions.constFind(action); it != actions.cend())
        return NS::bindAction(this, *it);
    return NS::ViewController::actionHandler(action);
}

// --- Data, query and check ---------------------------------------------------------------------------------

void FWScoutPopoverViewController::setData(const NS::Ref<FWScoutPopoverData>& data)
{
    if (data == m_data)
        return;
    m_data = data;
    _startSignatureCheckAndScoutRequest();
}

QString FWScoutPopoverViewController::selectedTabIdentifier() const
{
    if (!_isFeatureEnabled())
        return PrivacyInformationPage;
    return m_connectionProblem ? ConnectionProblemPage : FinishedPage;
}

NS::Ref<FWScoutRequest> FWScoutPopoverViewController::makeRequest(qint32 type) const
{
    auto request = FWScoutRequest::requestWithType(type, m_data->processPath, m_data->viaProcessPath, m_data->serverName,
                                                   m_data->port, m_data->isIncoming);
    request->setDelegate(const_cast<FWScoutPopoverViewController*>(this));
    return request;
}

void FWScoutPopoverViewController::_startSignatureCheckAndScoutRequest()
{
    if (!m_data)
        return;
    m_scoutDataRequestCompleted = false;
    m_signatureCheckCompleted = false;
    m_connectionProblem = false;
    m_signature.reset();
    _updateTextViewDueToDataChange();
    _changeDisplayingView();

    m_popoverHintIcon.clear();
    _cancelScoutRequest();
    if (_isFeatureEnabled()) {
        m_scoutRequest = makeRequest(FWScoutRequestTypeQuery);
        m_scoutRequest->start();
    } else {
        // Nothing goes to the service before the user opts in: the query counts as answered.
        m_scoutDataRequestCompleted = true;
    }

    const quint64 generation = ++m_checkGeneration;
    const std::weak_ptr<FWScoutPopoverViewController> weakSelf =
        std::static_pointer_cast<FWScoutPopoverViewController>(shared_from_this());
    m_environment.checkSignature(m_data->processPath, [weakSelf, generation](const SignatureResult& result) {
        const auto self = weakSelf.lock();
        if (!self || self->m_checkGeneration != generation)
            return;
        self->m_signature = result;
        if (result.validity == FWCodeSignChecker::SignatureInvalid || result.validity == FWCodeSignChecker::ResourcesInvalid)
            self->m_popoverHintIcon = QStringLiteral("HelpPopoverHintNegative");
        else if (result.validity == FWCodeSignChecker::Valid)
            self->m_popoverHintIcon = QStringLiteral("HelpPopoverHintPositive");
        else
            self->m_popoverHintIcon.clear();
        self->m_signatureCheckCompleted = true;
        self->_updateTextViewDueToDataChangeIfNeeded();
    });
}

void FWScoutPopoverViewController::_cancelScoutRequest()
{
    if (!m_scoutRequest)
        return;
    m_scoutRequest->setDelegate(nullptr);
    m_scoutRequest->cancel();
    m_scoutRequest.reset();
}

void FWScoutPopoverViewController::FWScoutRequestIsReady(FWScoutRequest* request)
{
    if (!request || request->type() != FWScoutRequestTypeQuery || request != m_scoutRequest.get())
        return;
    const qint32 error = request->error();
    if (error == FWScoutConnectionError || error == FWScoutServerError) {
        m_connectionProblem = true;
    } else {
        m_connectionProblem = false;
        const QVariantMap attributes{
            {NS::ForegroundColorAttributeName, NS::wrap(NS::Color::darkGrayColor())},
            {NS::FontAttributeName, NS::wrap(NS::Font::systemFontOfSize(11))},
        };
        QString text = request->infoText();
        if (error == FWScoutNotFoundError || error == FWScoutRemoteSignatureError || error == FWScoutSignatureError ||
            text.isEmpty())
            text = popoverText(QStringLiteral("onlineHelpNoInformationAvailable"));
        if (m_data) {
            m_data->descriptionText = NS::make<NS::AttributedString>(text, attributes);
            const QString suggestion = request->suggestedRulesString();
            if (!suggestion.isEmpty())
                m_data->suggestion = NS::make<NS::AttributedString>(suggestion, attributes);
        }
    }
    m_scoutDataRequestCompleted = true;
    const auto keep = m_scoutRequest; // the request stays alive until its report has returned
    m_scoutRequest.reset();
    keep->setDelegate(nullptr);
    _updateTextViewDueToDataChangeIfNeeded();
}

void FWScoutPopoverViewController::_updateTextViewDueToDataChangeIfNeeded()
{
    if (!m_scoutDataRequestCompleted || !m_signatureCheckCompleted)
        return;
    _updateTextViewDueToDataChange();
    if (!m_connectionProblem)
        _updateLayoutForTabIdentifier(m_currentPage);
    else
        _showViewWithIdentifier(_isFeatureEnabled() ? ConnectionProblemPage : PrivacyInformationPage);
    if (!m_connectionProblem && m_currentPage == LoadingPage)
        _changeDisplayingView();
}

void FWScoutPopoverViewController::_updateTextViewDueToDataChange()
{
    auto paragraph = NS::make<NS::MutableParagraphStyle>();
    paragraph->setLineSpacing(2);
    const double size = NS::Font::smallSystemFontSize();
    const auto colour = NS::Color::colorWithCalibratedWhite(0.25, 1);
    const QVariantMap normal{{NS::FontAttributeName, NS::wrap(NS::Font::systemFontOfSize(size))},
                             {NS::ForegroundColorAttributeName, NS::wrap(colour)},
                             {NS::ParagraphStyleAttributeName, NS::wrap(paragraph)}};
    QVariantMap bold = normal;
    bold.insert(NS::FontAttributeName, NS::wrap(NS::Font::boldSystemFontOfSize(size)));
    const auto coloured = [](QVariantMap attributes, const NS::Ref<NS::Color>& c) {
        attributes.insert(NS::ForegroundColorAttributeName, NS::wrap(c));
        return attributes;
    };
    const auto red = NS::Color::colorWithCalibratedRed(242 / 255.0, 18 / 255.0, 18 / 255.0, 1);
    const auto green = NS::Color::colorWithCalibratedRed(52 / 255.0, 129 / 255.0, 0, 1);
    const auto orange = NS::Color::colorWithCalibratedRed(1, 0.4, 0.2, 1);

    auto text = NS::make<NS::MutableAttributedString>();
    const auto append = [&](const QString& string, const QVariantMap& attributes) {
        text->appendAttributedString(NS::AttributedString(string, attributes));
    };
    const auto localized = [](const char* key) { return popoverText(QString::fromLatin1(key)); };

    if (!m_scoutDataRequestCompleted || !m_signatureCheckCompleted || !m_signature) {
        append(localized("loading"), normal);
    } else {
        const SignatureResult& s = *m_signature;
        switch (s.validity) {
        case FWCodeSignChecker::Valid:
            append(localized("codeSignature") + QStringLiteral(": "), normal);
            append(localized("codeSignatureValid"), coloured(bold, green));
            break;
        case FWCodeSignChecker::AdHoc:
            append(localized("codeSignature") + QStringLiteral(": "), normal);
            append(localized("codeSignatureValid"), normal);
            break;
        case FWCodeSignChecker::SignatureInvalid:
            append(localized("signatureInvalidOrModified"), coloured(bold, red));
            break;
        case FWCodeSignChecker::ResourcesInvalid:
            append(localized("resourcesInvalidOrModified"), coloured(bold, red));
            break;
        case FWCodeSignChecker::NotSigned:
            append(localized("signatureNotFound"), bold);
            break;
        case FWCodeSignChecker::CheckFailed:
            append(localized("signatureCheckError"), coloured(bold, red));
            break;
        default:
            append(localized("signatureValidityUnknown"), coloured(bold, red));
            break;
        }
        append(QStringLiteral("\n"), normal);

        const auto certificateLines = [&](const QString& prefix) {
            if (!s.subject.isEmpty())
                append(NS::format(QStringLiteral("%@: %@"), prefix, s.subject) + QLatin1Char('\n'), normal);
            else
                append(QStringLiteral("\n"), normal);
            if (!s.issuer.isEmpty())
                append(NS::format(localized("certificateIssuedByFormat %@"), s.issuer) + QLatin1Char('\n'), normal);
            else
                append(QStringLiteral("\n"), normal);
        };
        switch (s.certificateType) {
        case FWCodeSignChecker::NoCertificate:
            break;
        case FWCodeSignChecker::VendorSoftware:
            append(localized("appleSoftwareSigning") + QLatin1Char('\n'), normal);
            break;
        case FWCodeSignChecker::Store:
            append(localized("downloadedFromAppStore") + QLatin1Char('\n'), normal);
            if (!s.issuer.isEmpty())
                append(NS::format(localized("certificateIssuedByFormat %@"), s.issuer) + QLatin1Char('\n'), normal);
            else
                append(QStringLiteral("\n\n"), normal);
            break;
        case FWCodeSignChecker::DeveloperID:
            certificateLines(localized("developerID"));
            break;
        case FWCodeSignChecker::Developer:
            certificateLines(localized("macDeveloper"));
            break;
        case FWCodeSignChecker::AdHocCertificate:
            append(localized("adHocSigned") + QLatin1Char('\n'),
                   s.validity == FWCodeSignChecker::AdHoc ? coloured(bold, orange) : normal);
            break;
        default:
            if (s.validity != FWCodeSignChecker::NotSigned && s.validity != FWCodeSignChecker::CheckFailed)
                append(localized("unknownCertificateType") + QLatin1Char('\n'), coloured(bold, red));
            break;
        }
        append(QStringLiteral("\n"), normal);
        if (m_data && m_data->descriptionText)
            append(m_data->descriptionText->string(), normal);
    }
    m_descriptionContent = text;
}

// --- Pages and layout -------------------------------------------------------------------------------------

double FWScoutPopoverViewController::finishedPageHeight(double textHeight)
{
    const double d = std::min(460.0, textHeight + 2);
    return std::max(141.0, 72 + d);
}

double FWScoutPopoverViewController::privacyPageHeight(double informationHeight) { return 210 + informationHeight - 128; }

void FWScoutPopoverViewController::_showViewWithIdentifier(const QString& identifier)
{
    if (isViewLoaded()) {
        const auto content = view();
        const auto next = m_pages.value(identifier);
        if (const auto current = m_pages.value(m_currentPage); current && current != next)
            current->removeFromSuperview();
        if (next && next->superview() != content.get()) {
            next->setFrame(content->bounds());
            content->addSubview(next);
        }
    }
    m_currentPage = identifier;
    _updateLayoutForTabIdentifier(identifier);
}

void FWScoutPopoverViewController::_changeDisplayingView() { _showViewWithIdentifier(selectedTabIdentifier()); }

void FWScoutPopoverViewController::_updateLayoutForTabIdentifier(const QString& identifier)
{
    NS::Size size = m_pageSizes.value(identifier, NS::Size{PageWidth, 100});
    if (identifier == FinishedPage) {
        const NS::Rect used = NS::attributedStringBoundingRect(*m_descriptionContent, NS::Size{PageWidth - 32, 0},
                                                               NS::StringDrawingUsesLineFragmentOrigin);
        const double h = used.size.height + 2;
        const double d = std::min(460.0, h);
        size.height = std::max(141.0, 72 + d);
        m_descriptionScroller = d >= 460;
    } else if (identifier == PrivacyInformationPage) {
        const NS::Rect used = NS::stringBoundingRect(popoverText(QStringLiteral("privacyInformation")), NS::Size{307, 1200},
                                                     NS::StringDrawingUsesLineFragmentOrigin,
                                                     {{NS::FontAttributeName, NS::wrap(NS::Font::systemFontOfSize(11))}});
        size.height = privacyPageHeight(used.size.height);
    }
    m_currentViewFrame = NS::Rect{m_currentViewFrame.origin, size};
    if (const auto popover = m_popover.lock())
        popover->setContentSize(size);
}

// --- Opt-in, opt-out, feedback -------------------------------------------------------------------------------

void FWScoutPopoverViewController::enableHelpFeature(const NS::ObjectRef&)
{
    storeHelpRule(true);
    _startSignatureCheckAndScoutRequest();
}

void FWScoutPopoverViewController::disableHelpFeature(const NS::ObjectRef& sender)
{
    _cancelScoutRequest();
    storeHelpRule(false);
    performClose(sender);
}

void FWScoutPopoverViewController::showSubmitView(const NS::ObjectRef&)
{
    _cancelScoutRequest();
    m_wantsKeyboardFocus = true;
    m_submitEnabled = false;
    m_cancelSubmitEnabled = true;
    m_submitThanksShown = false;
    m_textTooLongShown = false;
    m_submitText.clear();
    _showViewWithIdentifier(SubmitPage);
    if (isViewLoaded())
        if (auto* window = view()->window())
            window->makeKeyWindow();
}

void FWScoutPopoverViewController::setSubmitText(const QString& text)
{
    m_submitText = text;
    _submitTextDidChange();
}

void FWScoutPopoverViewController::_submitTextDidChange()
{
    const qint64 n = m_submitText.size();
    m_textTooLongShown = n > MaximumFeedbackLength;
    m_submitEnabled = n >= MinimumFeedbackLength && n <= MaximumFeedbackLength;
}

void FWScoutPopoverViewController::submit(const NS::ObjectRef&)
{
    if (!m_data || !m_submitEnabled)
        return;
    const QString text = m_submitText.left(int(MaximumFeedbackLength));
    // Feedback goes out only while the user has the service switched on.
    if (_isFeatureEnabled()) {
        auto request = makeRequest(FWScoutRequestTypeFeedback);
        request->setDescriptionToSend(text);
        m_feedbackRequests.append(request);
        request->start();
    }
    m_submitEnabled = false;
    m_cancelSubmitEnabled = false;
    m_submitThanksShown = true;
    if (m_closeTimer)
        m_closeTimer->invalidate();
    const std::weak_ptr<FWScoutPopoverViewController> weakSelf =
        std::static_pointer_cast<FWScoutPopoverViewController>(shared_from_this());
    m_closeTimer = NS::Timer::scheduledTimer(ThanksDelay, false, [weakSelf](NS::Timer&) {
        if (const auto self = weakSelf.lock()) {
            self->m_closeTimer.reset();
            if (self->detachedWindow())
                self->_fadeOutWindowManually();
            else
                self->performClose(nullptr);
        }
    });
    giveUpKeyboard();
}

void FWScoutPopoverViewController::cancel(const NS::ObjectRef& sender)
{
    giveUpKeyboard();
    performClose(sender);
}

// --- Popover --------------------------------------------------------------------------------------------------

bool FWScoutPopoverViewController::wantsKeyboardFocus() const { return isShown() && m_wantsKeyboardFocus; }

bool FWScoutPopoverViewController::isShown() const
{
    const auto popover = m_popover.lock();
    if (popover)
        return popover->isShown();
    const auto window = detachedWindow();
    return window && window->isVisible();
}

void FWScoutPopoverViewController::_fadeOutWindowManually()
{
    const auto window = detachedWindow();
    if (!window)
        return;
    NS::WindowAnimator(window).setAlphaValue(0);
    const NS::Weak<NS::Window> weakWindow = window;
    NS::Timer::scheduledTimer(FadeOutCloseDelay, false, [weakWindow](NS::Timer&) {
        if (const auto w = weakWindow.lock())
            w->close();
    });
}

void FWScoutPopoverViewController::close()
{
    _cancelScoutRequest();
    if (const auto popover = m_popover.lock())
        popover->close();
}

void FWScoutPopoverViewController::performClose(const NS::ObjectRef& sender)
{
    _cancelScoutRequest();
    if (const auto popover = m_popover.lock())
        popover->performClose(sender);
    else if (const auto window = detachedWindow())
        window->close();
}

void FWScoutPopoverViewController::keyDown(const NS::Ref<NS::Event>& event)
{
    if (!isViewLoaded())
        return;
    if (auto* window = view()->window())
        if (const auto responder = window->firstResponder(); responder && responder.get() != this)
            responder->keyDown(event);
}

std::optional<bool> FWScoutPopoverViewController::popoverShouldClose(NS::Popover*) { return !m_wantsKeyboardFocus; }

void FWScoutPopoverViewController::popoverWillShow(const NS::Notification& note)
{
    const auto popover = std::dynamic_pointer_cast<NS::Popover>(note.object());
    m_popover = popover;
    if (popover)
        popover->setContentSize(m_currentViewFrame.size);
    if (!m_observingResign) {
        m_observingResign = true;
        NS::NotificationCenter::defaultCenter().addObserver(this, NS::ApplicationDidResignActiveNotification, nullptr,
                                                            [this](const NS::Notification&) { _applicationDidResignActive(); });
    }
}

void FWScoutPopoverViewController::_applicationDidResignActive() { performClose(nullptr); }

void FWScoutPopoverViewController::popoverDidClose(const NS::Notification&)
{
    if (m_observingResign) {
        m_observingResign = false;
        NS::NotificationCenter::defaultCenter().removeObserver(this, NS::ApplicationDidResignActiveNotification, nullptr);
    }
    giveUpKeyboard();
}

void FWScoutPopoverViewController::popoverWillDetach(NS::Popover*)
{
    // A detached popover stays open when the agent resigns active.
    if (m_observingResign) {
        m_observingResign = false;
        NS::NotificationCenter::defaultCenter().removeObserver(this, NS::ApplicationDidResignActiveNotification, nullptr);
    }
    m_popover.reset();
}

// --- The entry point of the connection alert ----------------------------------------------------------------

FWScoutHelpPopover::FWScoutHelpPopover(FWScoutPopoverViewController::Environment environment)
    : m_environment(std::move(environment))
{
}

FWScoutHelpPopover::~FWScoutHelpPopover()
{
    if (m_pressMonitor)
        if (const auto app = NS::Application::sharedApplicationIfExists())
            app->removeMonitor(m_pressMonitor);
    for (const auto& d : m_detached)
        NS::NotificationCenter::defaultCenter().removeObserver(this, NS::WindowWillCloseNotification, d.window.get());
    if (m_popover && m_popover->isShown())
        m_popover->close();
}

void FWScoutHelpPopover::toggleForConnectionAttempt(FWConnectionAttempt& attempt, NS::View* helpButton)
{
    const auto app = NS::Application::sharedApplication();
    const NS::Ref<NS::Event> now = app->currentEvent();
    // The press on the help button that closed the popover (a click outside it) ends the click: the
    // button's action must not open it again.
    if (const auto press = std::exchange(m_closingPress, nullptr);
        press && now && (now == press || (now->type() == NS::EventType::LeftMouseUp && now->timestamp() >= press->timestamp())))
        return;
    m_helpButton = helpButton ? std::dynamic_pointer_cast<NS::View>(helpButton->weak_from_this().lock()) : nullptr;
    if (!m_controller) {
        m_controller = NS::make<FWScoutPopoverViewController>(m_environment);
        m_popover = NS::make<NS::Popover>();
        m_popover->setBehavior(NS::PopoverBehavior::Transient);
        m_popover->setDelegate(m_controller);
        // Every press is seen before the popover closes on it: one on the help button is noted.
        m_pressMonitor = app->addLocalMonitorForEventsMatchingMask(NS::EventMaskBits::LeftMouseDown,
                                                                   [this](const NS::Ref<NS::Event>& event) {
                                                                       notePress(event);
                                                                       return event;
                                                                   });
    }
    if (m_popover->isShown()) {
        m_controller->performClose(nullptr);
        return;
    }
    m_controller->setData(FWScoutPopoverData::dataWithConnectionAttempt(attempt));
    m_popover->setContentViewController(m_controller);
    m_popover->showRelativeToRect(NS::Rect(), helpButton, NS::RectEdge::MaxY);
}

NS::Ref<NS::Window> FWScoutHelpPopover::detach(double offset, NS::Window* parent, std::function<void()> willClose)
{
    if (!m_controller || !m_popover || !m_popover->isShown())
        return nullptr;
    const auto controller = m_controller;
    const auto view = controller->view();
    const NS::Size size = view->frame().size;
    // The controller keeps typing: it hears no close, only that it was detached.
    controller->popoverWillDetach(m_popover.get());
    m_popover->setDelegate(nullptr);
    m_popover->close();
    view->removeFromSuperview();

    NS::Rect anchor = parent ? parent->frame() : NS::ZeroRect;
    if (!parent)
        if (const auto screen = NS::Screen::mainScreen())
            anchor = screen->visibleFrame();
    const NS::Rect frame{{anchor.origin.x + offset, NS::NSMaxY(anchor) - offset - size.height}, size};
    auto window = NS::make<NS::Panel>(frame, NS::WindowStyleMaskTitled | NS::WindowStyleMaskClosable);
    window->setReleasedWhenClosed(false);
    window->setContentView(view);
    // The window's top edge (title bar included) lies `offset` below the parent's.
    NS::Rect outer = window->frame();
    outer.origin.y = NS::NSMaxY(anchor) - offset - outer.size.height;
    window->setFrame(outer, false);
    controller->setDetachedWindow(window);
    NS::Window* raw = window.get();
    NS::NotificationCenter::defaultCenter().addObserver(this, NS::WindowWillCloseNotification, raw,
                                                        [this, raw, willClose](const NS::Notification&) {
        NS::NotificationCenter::defaultCenter().removeObserver(this, NS::WindowWillCloseNotification, raw);
        if (willClose)
            willClose();
        // Dropped on the next turn of the loop: the window is still closing.
        auto it = std::find_if(m_detached.begin(), m_detached.end(), [raw](const Detached& d) { return d.window.get() == raw; });
        if (it != m_detached.end()) {
            auto keep = std::make_shared<Detached>(*it);
            m_detached.erase(it);
            NS::performOnMainThread([keep] {}, false);
        }
    });
    m_detached.push_back({window, controller});
    window->makeKeyAndOrderFront(nullptr);
    m_controller.reset();
    m_popover.reset();
    return window;
}

void FWScoutHelpPopover::notePress(const NS::Ref<NS::Event>& press)
{
    m_closingPress.reset();
    const auto button = m_helpButton.lock();
    if (!button || !m_popover || !m_popover->isShown() || !press || press->window().get() != button->window())
        return;
    if (NS::NSMouseInRect(button->convertPointFromView(press->locationInWindow(), nullptr), button->bounds(), button->isFlipped()))
        m_closingPress = press;
}

bool FWScoutHelpPopover::isShown() const { return m_popover && m_popover->isShown(); }

bool FWScoutHelpPopover::wantsKeyboardFocus() const { return m_controller && m_controller->wantsKeyboardFocus(); }

void FWScoutHelpPopover::close()
{
    if (m_controller)
        m_controller->close();
}
