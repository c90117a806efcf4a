#pragma once
// Documents: the model behind one or more window controllers, with a file URL and type, a change count
// that marks its windows edited, an undo manager whose groups, undos and redos count as changes, reading
// and writing (override readFromData/dataOfType, or the URL forms), saving through a save panel, reverting,
// and closing (asking to save an edited document first).
//
// Saving writes to a temporary file beside the target and renames it over the target, so a failed write
// never leaves a half-written document. Errors are presented as alerts (as a sheet when the document has a
// window) and answered false.

#include "appkit/Responder.h"

#include <QDateTime>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <vector>

namespace NS {

class Error;
class SavePanel;
class UndoManager;
class Window;
class WindowController;

enum class DocumentChangeType : unsigned {
    ChangeDone = 0,
    ChangeUndone = 1,
    ChangeCleared = 2,
    ChangeReadOtherContents = 3,
    ChangeAutosaved = 4,
    ChangeRedone = 5,
    ChangeDiscardable = 256,
};

enum class SaveOperationType { Save = 0, SaveAs = 1, SaveTo = 2, Autosave = 3, AutosaveElsewhere = 3, AutosaveInPlace = 4 };

class Document : public Responder {
    NS_OBJECT(Document, Responder)
public:
    Document();
    ~Document() override;

    // --- identity ---
    QUrl fileURL() const { return m_fileURL; }
    void setFileURL(const QUrl& url);
    QString fileType() const { return m_fileType; }
    void setFileType(const QString& type) { m_fileType = type; }
    QDateTime fileModificationDate() const { return m_modified; }
    // The file's name, or "Untitled" (numbered from the second untitled document on).
    virtual QString displayName() const;
    void setDisplayName(const QString& name) { m_displayName = name; }

    // --- changes ---
    bool isDocumentEdited() const { return m_changeCount != 0; }
    virtual void updateChangeCount(DocumentChangeType change);
    long changeCount() const { return m_changeCount; }
    // The document's own undo manager (made on first use unless one was set); its groups count as changes.
    Ref<UndoManager> undoManager() const override;
    void setUndoManager(const Ref<UndoManager>& manager);
    bool hasUndoManager() const { return m_hasUndoManager; }
    void setHasUndoManager(bool on);
    // Documents that save themselves in place as they change; changes then need no explicit save.
    virtual bool autosavesInPlace() const { return false; }

    // --- window controllers ---
    virtual void makeWindowControllers();
    // The nib of the one window controller makeWindowControllers makes by default (none when empty).
    virtual QString windowNibName() const { return {}; }
    const std::vector<Ref<WindowController>>& windowControllers() const { return m_windowControllers; }
    void addWindowController(const Ref<WindowController>& controller);
    virtual void removeWindowController(const Ref<WindowController>& controller);
    void showWindows();
    // The window of the last window controller (sheets attach to it); nil when none.
    Ref<Window> windowForSheet() const;
    // Whether closing this controller's window may go on: yes, unless it is the document's last window,
    // the document is edited and closing is refused (canCloseDocument).
    virtual void shouldCloseWindowController(const Ref<WindowController>& controller, std::function<void(bool)> answer);

    // --- reading and writing ---
    virtual bool readFromData(const QByteArray& data, const QString& type, Ref<Error>* error);
    virtual QByteArray dataOfType(const QString& type, Ref<Error>* error);
    virtual bool readFromURL(const QUrl& url, const QString& type, Ref<Error>* error);
    virtual bool writeToURL(const QUrl& url, const QString& type, Ref<Error>* error);
    // Writes through a temporary file renamed over the target.
    virtual bool writeSafelyToURL(const QUrl& url, const QString& type, SaveOperationType op, Ref<Error>* error);
    bool initWithContentsOfURL(const QUrl& url, const QString& type, Ref<Error>* error);

    // --- saving ---
    // The types a save panel offers (extensions); the first is the default.
    virtual QStringList writableTypes() const { return m_fileType.isEmpty() ? QStringList() : QStringList{m_fileType}; }
    // Saves to `url` and, for Save and SaveAs, takes it as the document's file, clearing the change count.
    void saveToURL(const QUrl& url, const QString& type, SaveOperationType op, std::function<void(Ref<Error>)> completion);
    // Saves to the file, or through a save panel when the document has none.
    virtual void saveDocument(const ObjectRef& sender);
    virtual void saveDocumentAs(const ObjectRef& sender);
    // Runs the save panel (a sheet on windowForSheet, else modal) and saves on OK; `done` gets whether it saved.
    void runModalSavePanelForSaveOperation(SaveOperationType op, std::function<void(bool saved)> done);
    virtual bool prepareSavePanel(const Ref<SavePanel>& panel) { (void)panel; return true; }
    virtual void revertDocumentToSaved(const ObjectRef& sender);
    bool revertToContentsOfURL(const QUrl& url, const QString& type, Ref<Error>* error);
    // Asks to save an edited document (Save, Cancel, Don't Save); `answer` gets whether it may close.
    void canCloseDocument(std::function<void(bool)> answer);
    // Closes the windows and leaves the document controller.
    virtual void close();

    // Shows the error as an alert (a sheet on windowForSheet when there is one).
    void presentError(const Ref<Error>& error);
    virtual bool validateUserInterfaceItem(const QString& action) const;
    ActionHandler actionHandler(const QString& action) override;

private:
    void observeUndoManager();
    void stopObservingUndoManager();
    void syncWindowsEdited();
    QUrl m_fileURL;
    QString m_fileType, m_displayName;
    QDateTime m_modified;
    long m_changeCount = 0;
    int m_untitledNumber = 0;
    mutable Ref<UndoManager> m_undoManager;
    bool m_hasUndoManager = true;
    std::vector<Ref<WindowController>> m_windowControllers;
    bool m_closing = false;
};

} // namespace NS
