#include "FWMDocumentController.h"

#include "FWMConnectionsDocument.h"
#include "FWMDataModel.h"
#include "FWMConnectionsWindowController.h"
#include "FWMDuplicationContext.h"
#include "FWNetworkMonitorAppDelegate.h"

#include "FWSharedNotificationNames.h"
#include "FWUserDefaults.h"

#include "foundation/Error.h"

NS_DEFINE_CLASS(FWMDocumentController, 0)

FWMDocumentController::FWMDocumentController()
{
    m_monitorEnabled = [] { return FWUserDefaults::sharedInstance()->boolForKey(FWMonitorEnabled); };
}

NS::Ref<FWMDocumentController> FWMDocumentController::create()
{
    auto controller = NS::make<FWMDocumentController>();
    controller->registerDocumentType(FWMConnectionsDocument::DocumentType, {FWMConnectionsDocument::FileNameExtension},
                                     [] { return NS::make<FWMConnectionsDocument>(); });
    return controller;
}

NS::Ref<FWMDocumentController> FWMDocumentController::sharedController()
{
    return std::dynamic_pointer_cast<FWMDocumentController>(NS::DocumentController::sharedDocumentController());
}

NS::Ref<NS::Document> FWMDocumentController::openUntitledDocumentAndDisplay(bool display, NS::Ref<NS::Error>* error)
{
    if (m_monitorEnabled && !m_monitorEnabled()) {
        if (error)
            *error = NS::Error::errorWithDomain(QStringLiteral("io.quorv.ferrowall"), 1);
        return nullptr;
    }
    if (auto live = liveViewDocument()) {
        if (display)
            live->showWindows();
        return live;
    }
    auto document = std::dynamic_pointer_cast<FWMConnectionsDocument>(makeUntitledDocumentOfType(defaultType(), error));
    if (!document)
        return nullptr;
    m_liveViewDocument = document;
    addDocument(document);
    document->makeWindowControllers();
    if (display)
        document->showWindows();
    if (m_liveObserver)
        m_liveObserver();
    return document;
}

void FWMDocumentController::removeDocument(const NS::Ref<NS::Document>& document)
{
    const bool live = document && document == std::static_pointer_cast<NS::Document>(liveViewDocument());
    if (live)
        m_liveViewDocument.reset();
    NS::DocumentController::removeDocument(document);
    if (live && m_liveObserver)
        m_liveObserver();
}

NS::Ref<FWMConnectionsDocument> FWMDocumentController::duplicateDocument(const NS::Ref<FWMConnectionsDocument>& source)
{
    if (!source || !source->dataModel())
        return nullptr;
    FWMDuplicationContext context;
    // A plain untitled document: the live-document rules do not apply to it.
    NS::Ref<NS::Error> error;
    auto document = std::dynamic_pointer_cast<FWMConnectionsDocument>(makeUntitledDocumentOfType(defaultType(), &error));
    if (!document)
        return nullptr;
    addDocument(document);
    auto duplicate = context.duplicateOf(source->dataModel());
    duplicate->initSummaries();
    document->setDataModel(duplicate);
    document->updateChangeCount(NS::DocumentChangeType::ChangeReadOtherContents);
    document->makeWindowControllers();
    document->showWindows();
    return document;
}

void FWMDocumentController::makeSnapshot(const NS::ObjectRef&) { duplicateDocument(liveViewDocument()); }

void FWMDocumentController::openLiveViewDocumentAndDisplay(bool display) { openUntitledDocumentAndDisplay(display, nullptr); }

void FWMDocumentController::showInspectorIfAlreadyVisible()
{
    if (auto live = liveViewDocument())
        live->showInspectorIfAlreadyVisible();
}

NS::ActionHandler FWMDocumentController::actionHandler(const QString& action)
{
    if (action == u"makeSnapshot:")
        return NS::bindAction(this, &FWMDocumentController::makeSnapshot);
    return NS::DocumentController::actionHandler(action);
}

FWMDocumentsInterface FWMDocumentsInterfaceOf(const NS::Ref<FWMDocumentController>& controller)
{
    NS::Weak<FWMDocumentController> weak = controller;
    FWMDocumentsInterface d;
    d.liveViewDocumentExists = [weak] {
        auto c = weak.lock();
        return c && c->liveViewDocument();
    };
    d.openLiveViewDocument = [weak](bool display) {
        if (auto c = weak.lock())
            c->openLiveViewDocumentAndDisplay(display);
    };
    d.closeLiveViewDocument = [weak] {
        if (auto c = weak.lock())
            if (auto live = c->liveViewDocument())
                live->close();
    };
    d.liveViewWindowIsVisible = [weak] {
        auto c = weak.lock();
        auto live = c ? c->liveViewDocument() : nullptr;
        return live && live->windowIsVisible();
    };
    d.liveViewDocumentIsKey = [weak] {
        auto c = weak.lock();
        auto live = c ? c->liveViewDocument() : nullptr;
        auto wc = live ? live->connectionsWindowController() : nullptr;
        return wc && wc->isWindowLoaded() && wc->window()->isKeyWindow();
    };
    d.showInspectorIfAlreadyVisible = [weak] {
        if (auto c = weak.lock())
            c->showInspectorIfAlreadyVisible();
    };
    d.beginHoverMode = [weak](const NS::Ref<NS::Screen>& screen, bool closeAtEnd) {
        if (auto c = weak.lock())
            if (auto live = c->liveViewDocument())
                live->beginHoverModeOnScreen(screen, closeAtEnd);
    };
    d.endHoverMode = [weak] {
        if (auto c = weak.lock())
            if (auto live = c->liveViewDocument())
                live->endHoverMode();
    };
    d.hasOpenDocuments = [weak] {
        auto c = weak.lock();
        return c && !c->documents().empty();
    };
    d.openDocument = [weak] {
        if (auto c = weak.lock())
            c->openDocument(nullptr);
    };
    return d;
}
