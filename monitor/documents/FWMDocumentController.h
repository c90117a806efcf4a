#pragma once
// The monitor's document controller: at most one live document, made on demand while the monitor is
// enabled (it gets the live model when its window is made), and snapshot documents made from it or opened
// from files. The live document is not retained here beyond the document list.

#include "appkit/DocumentController.h"

#include <functional>

class FWMConnectionsDocument;

class FWMDocumentController : public NS::DocumentController {
    NS_OBJECT(FWMDocumentController, NS::DocumentController)
public:
    FWMDocumentController();
    // A controller with the snapshot document type registered (the first one made becomes the shared one).
    static NS::Ref<FWMDocumentController> create();
    static NS::Ref<FWMDocumentController> sharedController();

    // Whether the shared preference MonitorEnabled is on (FWUserDefaults unless replaced).
    void setMonitorEnabledSource(std::function<bool()> source) { m_monitorEnabled = std::move(source); }

    NS::Ref<FWMConnectionsDocument> liveViewDocument() const { return m_liveViewDocument.lock(); }
    // Told when the live document appears or goes.
    void setLiveViewDocumentObserver(std::function<void()> observer) { m_liveObserver = std::move(observer); }
    // The live document (made when there is none); nil and error "io.quorv.ferrowall" 1 while the monitor
    // is disabled.
    NS::Ref<NS::Document> openUntitledDocumentAndDisplay(bool display, NS::Ref<NS::Error>* error) override;
    void removeDocument(const NS::Ref<NS::Document>& document) override;
    // A snapshot document of `document`'s model, dated now (or at the source's snapshot date), shown.
    NS::Ref<FWMConnectionsDocument> duplicateDocument(const NS::Ref<FWMConnectionsDocument>& document);
    void makeSnapshot(const NS::ObjectRef& sender);
    void openLiveViewDocumentAndDisplay(bool display);
    void showLiveViewDocument() { openLiveViewDocumentAndDisplay(true); }
    void showInspectorIfAlreadyVisible();

    NS::ActionHandler actionHandler(const QString& action) override;

private:
    NS::Weak<FWMConnectionsDocument> m_liveViewDocument;
    std::function<bool()> m_monitorEnabled;
    std::function<void()> m_liveObserver;
};

struct FWMDocumentsInterface;
// The application delegate's view of the documents, served by this controller.
FWMDocumentsInterface FWMDocumentsInterfaceOf(const NS::Ref<FWMDocumentController>& controller);
