#pragma once
// A connections document: the one live document, which shows the live data model and never has a file, or
// a snapshot document holding a frozen duplicate of the model taken at one moment, saved to and opened
// from ".nms" files.
//
// Every save duplicates the model on the main thread and archives the duplicate on a background queue
// while the save panel is still open; the write waits for the archive (serving the run loop in the
// modal-panel mode, with a progress sheet after the first 0.2 s) and is atomic. A cancelled save writes
// nothing. The live document writes a snapshot file of the present moment and stays live and without a
// file.

#include "appkit/Document.h"

#include "foundation/Date.h"

#include <functional>
#include <optional>

class FWMConnectionsDocumentSaveContext;
class FWMConnectionsWindowController;
class FWMDataModel;
namespace NS {
class Screen;
}

class FWMConnectionsDocument : public NS::Document {
    NS_OBJECT(FWMConnectionsDocument, NS::Document)
public:
    FWMConnectionsDocument();
    ~FWMConnectionsDocument() override;

    // The document type snapshot files are registered under, and their extension.
    static inline const QString DocumentType = QStringLiteral("Ferrowall Network Monitor Snapshot");
    static inline const QString FileNameExtension = QStringLiteral("nms");

    const NS::Ref<FWMDataModel>& dataModel() const { return m_dataModel; }
    // Set once; a second model raises NSInternalInconsistencyException.
    void setDataModel(const NS::Ref<FWMDataModel>& model);
    bool isLiveDocument() const;
    std::optional<NS::Date> snapshotDate() const;
    const NS::Ref<FWMConnectionsDocumentSaveContext>& saveContext() const { return m_saveContext; }
    // A save already prepared elsewhere (its archive started or about to start).
    void setSaveContext(const NS::Ref<FWMConnectionsDocumentSaveContext>& context) { m_saveContext = context; }

    QString displayName() const override;
    // "Ferrowall Monitor" for the live document; empty for snapshots.
    QString shortDisplayName() const;
    QString defaultFileNameExtension() const;
    // "<prefix> <short date> <at> <short time>[.nms]", with every ":" made a "." (file names must not hold
    // the path separator of some file systems).
    QString fileNameForDate(const NS::Date& date, bool appendExtension) const;

    void makeWindowControllers() override;
    // Shows the windows as explicit requests (a window shown in hover mode then stays).
    void showWindows();
    NS::Ref<FWMConnectionsWindowController> connectionsWindowController() const;
    void beginHoverModeOnScreen(const NS::Ref<NS::Screen>& screen, bool closeWindowAtEnd);
    void endHoverMode();
    void showInspectorIfAlreadyVisible();
    bool windowIsVisible() const;

    void saveDocument(const NS::ObjectRef& sender) override;
    void saveDocumentAs(const NS::ObjectRef& sender) override;
    bool writeToURL(const QUrl& url, const QString& type, NS::Ref<NS::Error>* error) override;
    bool writeSafelyToURL(const QUrl& url, const QString& type, NS::SaveOperationType op, NS::Ref<NS::Error>* error) override;
    bool readFromURL(const QUrl& url, const QString& type, NS::Ref<NS::Error>* error) override;
    bool readFromData(const QByteArray& data, const QString& type, NS::Ref<NS::Error>* error) override;
    QStringList writableTypes() const override { return {defaultFileNameExtension()}; }

    // Writes the prepared archive (waiting for it as described above); without a save context
    // NSCocoaErrorDomain 512.
    bool writeArchivedDataToURL(const QUrl& url, NS::Ref<NS::Error>* error);

    // Called when a document has ended (the application delegate's quit check); set by the program.
    static void setDocumentDidEndHandler(std::function<void()> handler);

private:
    void prepareForSave();
    void endSave(bool saved);
    void saveDocumentWithSavePanel(bool setDocumentURL);

    NS::Ref<FWMDataModel> m_dataModel;
    NS::Ref<FWMConnectionsDocumentSaveContext> m_saveContext;
    QUrl m_readingURL;
};
