#include "appkit/Document.h"

#include "appkit/Alert.h"
#include "appkit/Application.h"
#include "appkit/DocumentController.h"
#include "appkit/SavePanel.h"
#include "appkit/Window.h"
#include "appkit/WindowController.h"
#include "foundation/DurableFile.h"
#include "foundation/Error.h"
#include "foundation/Notification.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UndoManager.h"

#include <QFile>
#include <QFileInfo>

namespace NS {

NS_DEFINE_CLASS_NAMED(Document, "NSDocument", 0)

namespace {

Ref<Error> fileError(qint64 code, const QUrl& url, const QString& description)
{
    return Error::errorWithDomain(CocoaErrorDomain, code,
                                  {{LocalizedDescriptionKey, description}, {FilePathErrorKey, url.toLocalFile()}});
}

// The platform's file error codes.
constexpr qint64 kFileReadUnknownError = 256, kFileReadNoSuchFileError = 260, kFileWriteUnknownError = 512;

} // namespace

Document::Document() = default;

Document::~Document()
{
    stopObservingUndoManager();
    NotificationCenter::defaultCenter().removeObserver(this);
}

void Document::setFileURL(const QUrl& url)
{
    m_fileURL = url;
    for (const auto& wc : m_windowControllers)
        wc->synchronizeWindowTitleWithDocumentName();
}

QString Document::displayName() const
{
    if (!m_displayName.isEmpty())
        return m_displayName;
    if (m_fileURL.isValid() && !m_fileURL.isEmpty())
        return QFileInfo(m_fileURL.toLocalFile()).fileName();
    auto* self = const_cast<Document*>(this);
    if (self->m_untitledNumber == 0)
        self->m_untitledNumber = DocumentController::sharedDocumentController()->nextUntitledNumber();
    return m_untitledNumber <= 1 ? QStringLiteral("Untitled") : QStringLiteral("Untitled %1").arg(m_untitledNumber);
}

// --- changes ---------------------------------------------------------------------------------------------------

void Document::updateChangeCount(DocumentChangeType change)
{
    switch (DocumentChangeType(unsigned(change) & ~unsigned(DocumentChangeType::ChangeDiscardable))) {
    case DocumentChangeType::ChangeDone:
    case DocumentChangeType::ChangeRedone: ++m_changeCount; break;
    case DocumentChangeType::ChangeUndone: --m_changeCount; break;
    case DocumentChangeType::ChangeCleared:
    case DocumentChangeType::ChangeAutosaved: m_changeCount = 0; break;
    // Contents that came from elsewhere than the document's file are unsaved until the next save.
    case DocumentChangeType::ChangeReadOtherContents:
        if (m_changeCount == 0)
            m_changeCount = 1;
        break;
    default: break;
    }
    syncWindowsEdited();
}

void Document::syncWindowsEdited()
{
    for (const auto& wc : m_windowControllers)
        if (wc->isWindowLoaded())
            wc->window()->setDocumentEdited(isDocumentEdited());
}

Ref<UndoManager> Document::undoManager() const
{
    if (!m_undoManager && m_hasUndoManager) {
        const_cast<Document*>(this)->setUndoManager(make<UndoManager>());
    }
    return m_undoManager;
}

void Document::setUndoManager(const Ref<UndoManager>& manager)
{
    stopObservingUndoManager();
    m_undoManager = manager;
    m_hasUndoManager = bool(manager);
    observeUndoManager();
}

void Document::setHasUndoManager(bool on)
{
    m_hasUndoManager = on;
    if (!on)
        setUndoManager(nullptr);
}

void Document::observeUndoManager()
{
    if (!m_undoManager)
        return;
    auto& center = NotificationCenter::defaultCenter();
    const Object* um = m_undoManager.get();
    // A closed top-level group is a change; undoing and redoing one count down and up again.
    center.addObserver(this, UndoManagerDidCloseUndoGroupNotification, um, [this](const Notification&) {
        if (m_undoManager && m_undoManager->groupingLevel() == 0)
            updateChangeCount(DocumentChangeType::ChangeDone);
    });
    center.addObserver(this, UndoManagerDidUndoChangeNotification, um,
                       [this](const Notification&) { updateChangeCount(DocumentChangeType::ChangeUndone); });
    center.addObserver(this, UndoManagerDidRedoChangeNotification, um,
                       [this](const Notification&) { updateChangeCount(DocumentChangeType::ChangeRedone); });
}

void Document::stopObservingUndoManager()
{
    if (!m_undoManager)
        return;
    auto& center = NotificationCenter::defaultCenter();
    for (const QString& name : {UndoManagerDidCloseUndoGroupNotification, UndoManagerDidUndoChangeNotification,
                                UndoManagerDidRedoChangeNotification})
        center.removeObserver(this, name, m_undoManager.get());
}

// --- window controllers --------------------------------------------------------------------------------------

void Document::makeWindowControllers()
{
    if (!windowNibName().isEmpty())
        addWindowController(make<WindowController>(windowNibName(), self()));
}

void Document::addWindowController(const Ref<WindowController>& controller)
{
    if (!controller || std::find(m_windowControllers.begin(), m_windowControllers.end(), controller) != m_windowControllers.end())
        return;
    m_windowControllers.push_back(controller);
    controller->setDocument(std::static_pointer_cast<Document>(self()));
    if (controller->isWindowLoaded())
        controller->window()->setDocumentEdited(isDocumentEdited());
}

void Document::removeWindowController(const Ref<WindowController>& controller)
{
    auto it = std::find(m_windowControllers.begin(), m_windowControllers.end(), controller);
    if (it == m_windowControllers.end())
        return;
    m_windowControllers.erase(it);
    if (controller->document().get() == this)
        controller->setDocument(nullptr);
}

void Document::showWindows()
{
    for (const auto& wc : m_windowControllers) {
        auto w = wc->window();
        if (!w)
            continue;
        // The document closes with its last window.
        NotificationCenter::defaultCenter().removeObserver(this, WindowWillCloseNotification, w.get());
        Weak<WindowController> weakWc = wc;
        NotificationCenter::defaultCenter().addObserver(this, WindowWillCloseNotification, w.get(), [this, weakWc](const Notification&) {
            auto c = weakWc.lock();
            if (!c || m_closing)
                return;
            auto keep = self();
            const bool last = m_windowControllers.size() == 1 && m_windowControllers.front() == c;
            if (last || c->shouldCloseDocument())
                close();
            else
                removeWindowController(c);
        });
        wc->showWindow(self());
    }
}

Ref<Window> Document::windowForSheet() const
{
    for (auto it = m_windowControllers.rbegin(); it != m_windowControllers.rend(); ++it)
        if ((*it)->isWindowLoaded())
            return (*it)->window();
    return nullptr;
}

void Document::shouldCloseWindowController(const Ref<WindowController>& controller, std::function<void(bool)> answer)
{
    const bool closesDocument = controller && (controller->shouldCloseDocument() ||
                                               (m_windowControllers.size() == 1 && m_windowControllers.front() == controller));
    if (!closesDocument) {
        answer(true);
        return;
    }
    canCloseDocument(std::move(answer));
}

// --- reading and writing -------------------------------------------------------------------------------------

bool Document::readFromData(const QByteArray&, const QString&, Ref<Error>* error)
{
    if (error)
        *error = Error::errorWithDomain(CocoaErrorDomain, kFileReadUnknownError,
                                        {{LocalizedDescriptionKey, QStringLiteral("The document could not be read.")}});
    return false;
}

QByteArray Document::dataOfType(const QString&, Ref<Error>* error)
{
    if (error)
        *error = Error::errorWithDomain(CocoaErrorDomain, kFileWriteUnknownError,
                                        {{LocalizedDescriptionKey, QStringLiteral("The document could not be saved.")}});
    return {};
}

bool Document::readFromURL(const QUrl& url, const QString& type, Ref<Error>* error)
{
    QFile file(url.toLocalFile());
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = fileError(file.exists() ? kFileReadUnknownError : kFileReadNoSuchFileError, url,
                               QStringLiteral("The file “%1” couldn’t be opened.").arg(QFileInfo(file).fileName()));
        return false;
    }
    return readFromData(file.readAll(), type, error);
}

bool Document::writeToURL(const QUrl& url, const QString& type, Ref<Error>* error)
{
    Ref<Error> dataError;
    const QByteArray data = dataOfType(type, &dataError);
    if (dataError) {
        if (error)
            *error = dataError;
        return false;
    }
    QString why;
    if (!DurableFile::writeFile(url.toLocalFile(), data, &why)) {
        // What failed (a full disk, a folder that cannot be written) goes with it, for the alert's second line.
        if (error)
            *error = Error::errorWithDomain(
                CocoaErrorDomain, kFileWriteUnknownError,
                {{LocalizedDescriptionKey,
                  QStringLiteral("The document “%1” could not be saved.").arg(QFileInfo(url.toLocalFile()).fileName())},
                 {FilePathErrorKey, url.toLocalFile()},
                 {LocalizedFailureReasonErrorKey, why}});
        return false;
    }
    return true;
}

bool Document::writeSafelyToURL(const QUrl& url, const QString& type, SaveOperationType, Ref<Error>* error)
{
    return writeToURL(url, type, error); // writeToURL writes through a temporary file and renames it
}

bool Document::initWithContentsOfURL(const QUrl& url, const QString& type, Ref<Error>* error)
{
    if (!readFromURL(url, type, error))
        return false;
    m_fileURL = url;
    m_fileType = type;
    m_modified = QFileInfo(url.toLocalFile()).lastModified();
    m_changeCount = 0;
    return true;
}

// --- saving --------------------------------------------------------------------------------------------------

void Document::saveToURL(const QUrl& url, const QString& type, SaveOperationType op, std::function<void(Ref<Error>)> completion)
{
    Ref<Error> error;
    const bool ok = writeSafelyToURL(url, type, op, &error);
    if (ok && (op == SaveOperationType::Save || op == SaveOperationType::SaveAs)) {
        m_fileType = type;
        m_modified = QFileInfo(url.toLocalFile()).lastModified();
        setFileURL(url);
        updateChangeCount(DocumentChangeType::ChangeCleared);
    } else if (ok && op == SaveOperationType::AutosaveInPlace) {
        updateChangeCount(DocumentChangeType::ChangeAutosaved);
    }
    if (!ok && !error)
        error = fileError(kFileWriteUnknownError, url, QStringLiteral("The document could not be saved."));
    if (completion)
        completion(ok ? nullptr : error);
}

void Document::saveDocument(const ObjectRef&)
{
    if (m_fileURL.isEmpty()) {
        runModalSavePanelForSaveOperation(SaveOperationType::SaveAs, nullptr);
        return;
    }
    saveToURL(m_fileURL, m_fileType, SaveOperationType::Save, [this](Ref<Error> error) {
        if (error)
            presentError(error);
    });
}

void Document::saveDocumentAs(const ObjectRef&) { runModalSavePanelForSaveOperation(SaveOperationType::SaveAs, nullptr); }

void Document::runModalSavePanelForSaveOperation(SaveOperationType op, std::function<void(bool)> done)
{
    auto panel = SavePanel::savePanel();
    const QStringList types = writableTypes();
    panel->setAllowedFileTypes(types.isEmpty() ? QStringList() : QStringList{types.front()});
    QString name = displayName();
    if (!types.isEmpty() && !name.endsWith(u'.' + types.front()))
        name += u'.' + types.front();
    panel->setNameFieldStringValue(name);
    if (!m_fileURL.isEmpty())
        panel->setDirectoryURL(QUrl::fromLocalFile(QFileInfo(m_fileURL.toLocalFile()).absolutePath()));
    if (!prepareSavePanel(panel)) {
        if (done)
            done(false);
        return;
    }
    auto keep = std::static_pointer_cast<Document>(self());
    auto finish = [keep, panel, op, types, done](ModalResponse response) {
        if (response != ModalResponseCode::OK) {
            if (done)
                done(false);
            return;
        }
        const QString type = types.isEmpty() ? keep->fileType() : types.front();
        keep->saveToURL(panel->URL(), type, op, [keep, done](Ref<Error> error) {
            if (error)
                keep->presentError(error);
            if (done)
                done(!error);
        });
    };
    if (auto w = windowForSheet(); w && w->isVisible())
        panel->beginSheetModalForWindow(w, finish);
    else
        finish(panel->runModal());
}

void Document::revertDocumentToSaved(const ObjectRef&)
{
    if (m_fileURL.isEmpty())
        return;
    Ref<Error> error;
    if (!revertToContentsOfURL(m_fileURL, m_fileType, &error))
        presentError(error);
}

bool Document::revertToContentsOfURL(const QUrl& url, const QString& type, Ref<Error>* error)
{
    if (!readFromURL(url, type, error))
        return false;
    if (m_undoManager)
        m_undoManager->removeAllActions();
    updateChangeCount(DocumentChangeType::ChangeCleared);
    return true;
}

void Document::canCloseDocument(std::function<void(bool)> answer)
{
    if (!isDocumentEdited() || autosavesInPlace()) {
        answer(true);
        return;
    }
    auto alert = make<Alert>();
    alert->setMessageText(QStringLiteral("Do you want to save the changes made to the document “%1”?").arg(displayName()));
    alert->setInformativeText(QStringLiteral("Your changes will be lost if you don’t save them."));
    alert->addButtonWithTitle(QStringLiteral("Save"));
    alert->addButtonWithTitle(QStringLiteral("Cancel"));
    alert->addButtonWithTitle(QStringLiteral("Don’t Save"));
    auto keep = std::static_pointer_cast<Document>(self());
    auto handle = [keep, answer](ModalResponse response) {
        if (response == ModalResponseCode::AlertFirstButton) {
            if (keep->fileURL().isEmpty()) {
                keep->runModalSavePanelForSaveOperation(SaveOperationType::SaveAs, answer);
            } else {
                keep->saveToURL(keep->fileURL(), keep->fileType(), SaveOperationType::Save, [keep, answer](Ref<Error> error) {
                    if (error)
                        keep->presentError(error);
                    answer(!error);
                });
            }
        } else {
            answer(response == ModalResponseCode::AlertThirdButton);
        }
    };
    if (auto w = windowForSheet(); w && w->isVisible())
        alert->beginSheetModalForWindow(w, handle);
    else
        handle(alert->runModal());
}

void Document::close()
{
    if (m_closing)
        return;
    m_closing = true;
    auto keep = self();
    const auto controllers = m_windowControllers;
    for (const auto& wc : controllers) {
        if (wc->isWindowLoaded())
            NotificationCenter::defaultCenter().removeObserver(this, WindowWillCloseNotification, wc->window().get());
        wc->close();
        removeWindowController(wc);
    }
    DocumentController::sharedDocumentController()->removeDocument(std::static_pointer_cast<Document>(keep));
    m_closing = false;
}

void Document::presentError(const Ref<Error>& error)
{
    if (!error)
        return;
    auto alert = make<Alert>();
    alert->setMessageText(error->localizedDescription());
    // Why it failed (a full disk...), when the error says.
    alert->setInformativeText(error->userInfo().value(LocalizedFailureReasonErrorKey).toString());
    alert->addButtonWithTitle(QStringLiteral("OK"));
    if (auto w = windowForSheet(); w && w->isVisible())
        alert->beginSheetModalForWindow(w, nullptr);
    else
        alert->runModal();
}

bool Document::validateUserInterfaceItem(const QString& action) const
{
    if (action == u"revertDocumentToSaved:")
        return !m_fileURL.isEmpty() && isDocumentEdited() && !autosavesInPlace();
    if (action == u"saveDocument:")
        return !autosavesInPlace() || m_fileURL.isEmpty();
    return true;
}

ActionHandler Document::actionHandler(const QString& action)
{
    if (!validateUserInterfaceItem(action))
        return {};
    if (action == u"saveDocument:")
        return bindAction(this, &Document::saveDocument);
    if (action == u"saveDocumentAs:")
        return bindAction(this, &Document::saveDocumentAs);
    if (action == u"revertDocumentToSaved:")
        return bindAction(this, &Document::revertDocumentToSaved);
    return Responder::actionHandler(action);
}

} // namespace NS
