#include "appkit/DocumentController.h"

#include "appkit/Alert.h"
#include "appkit/Application.h"
#include "appkit/Document.h"
#include "appkit/OpenPanel.h"
#include "appkit/Window.h"
#include "appkit/WindowController.h"
#include "foundation/Error.h"

#include <QFileInfo>

namespace NS {

NS_DEFINE_CLASS_NAMED(DocumentController, "NSDocumentController", 0)

namespace {
Weak<DocumentController>& sharedControllerSlot()
{
    static Weak<DocumentController> shared;
    return shared;
}
Ref<DocumentController>& madeShared()
{
    static Ref<DocumentController> held; // the one made by sharedDocumentController lives for the process
    return held;
}
void showError(const Ref<Error>& error)
{
    auto alert = make<Alert>();
    alert->setMessageText(error->localizedDescription());
    // Why it failed, when the error says (as Document::presentError shows it).
    alert->setInformativeText(error->localizedFailureReason());
    alert->addButtonWithTitle(QStringLiteral("OK"));
    alert->runModal();
}
} // namespace

DocumentController::DocumentController() = default;
DocumentController::~DocumentController() = default;

Ref<DocumentController> DocumentController::sharedDocumentController()
{
    if (auto shared = sharedControllerSlot().lock())
        return shared;
    madeShared() = make<DocumentController>();
    return madeShared();
}

void DocumentController::registerDocumentType(const QString& type, const QStringList& extensions, DocumentFactory factory)
{
    // The first controller that takes part becomes the shared one.
    if (!sharedControllerSlot().lock())
        sharedControllerSlot() = std::static_pointer_cast<DocumentController>(self());
    for (auto& t : m_types)
        if (t.name == type) {
            t.extensions = extensions;
            t.factory = std::move(factory);
            return;
        }
    m_types.push_back({type, extensions, std::move(factory)});
}

const DocumentController::DocumentType* DocumentController::typeNamed(const QString& name) const
{
    for (const auto& t : m_types)
        if (t.name == name)
            return &t;
    return nullptr;
}

QString DocumentController::defaultType() const { return m_types.empty() ? QString() : m_types.front().name; }

QStringList DocumentController::documentClassNames() const
{
    QStringList out;
    for (const auto& t : m_types)
        out << t.name;
    return out;
}

QStringList DocumentController::fileExtensionsFromType(const QString& type) const
{
    const auto* t = typeNamed(type);
    return t ? t->extensions : QStringList();
}

QString DocumentController::typeForContentsOfURL(const QUrl& url, Ref<Error>* error) const
{
    const QString suffix = QFileInfo(url.toLocalFile()).suffix();
    for (const auto& t : m_types)
        if (t.extensions.contains(suffix, Qt::CaseInsensitive))
            return t.name;
    if (error)
        *error = Error::errorWithDomain(CocoaErrorDomain, 256,
                                        {{LocalizedDescriptionKey, QStringLiteral("The file “%1” couldn’t be opened because it isn’t in a format this application can read.")
                                                                       .arg(QFileInfo(url.toLocalFile()).fileName())},
                                         {FilePathErrorKey, url.toLocalFile()}});
    return {};
}

void DocumentController::addDocument(const Ref<Document>& document)
{
    if (!sharedControllerSlot().lock())
        sharedControllerSlot() = std::static_pointer_cast<DocumentController>(self());
    if (document && std::find(m_documents.begin(), m_documents.end(), document) == m_documents.end())
        m_documents.push_back(document);
}

void DocumentController::removeDocument(const Ref<Document>& document)
{
    auto it = std::find(m_documents.begin(), m_documents.end(), document);
    if (it != m_documents.end())
        m_documents.erase(it);
}

Ref<Document> DocumentController::documentForURL(const QUrl& url) const
{
    const QString path = QFileInfo(url.toLocalFile()).absoluteFilePath();
    for (const auto& d : m_documents)
        if (!d->fileURL().isEmpty() && QFileInfo(d->fileURL().toLocalFile()).absoluteFilePath() == path)
            return d;
    return nullptr;
}

Ref<Document> DocumentController::documentForWindow(const Window* window) const
{
    if (!window)
        return nullptr;
    for (const auto& d : m_documents)
        for (const auto& wc : d->windowControllers())
            if (wc->isWindowLoaded() && wc->window().get() == window)
                return d;
    return nullptr;
}

Ref<Document> DocumentController::currentDocument() const
{
    auto app = Application::sharedApplicationIfExists();
    return app ? documentForWindow(app->mainWindow()) : nullptr;
}

bool DocumentController::hasEditedDocuments() const
{
    return std::any_of(m_documents.begin(), m_documents.end(), [](const Ref<Document>& d) { return d->isDocumentEdited(); });
}

Ref<Document> DocumentController::makeUntitledDocumentOfType(const QString& type, Ref<Error>* error)
{
    const auto* t = typeNamed(type);
    if (!t || !t->factory) {
        if (error)
            *error = Error::errorWithDomain(CocoaErrorDomain, 256,
                                            {{LocalizedDescriptionKey, QStringLiteral("No document could be created.")}});
        return nullptr;
    }
    auto doc = t->factory();
    if (doc)
        doc->setFileType(type);
    return doc;
}

Ref<Document> DocumentController::makeDocumentWithContentsOfURL(const QUrl& url, const QString& type, Ref<Error>* error)
{
    auto doc = makeUntitledDocumentOfType(type, error);
    if (!doc || !doc->initWithContentsOfURL(url, type, error))
        return nullptr;
    return doc;
}

Ref<Document> DocumentController::openUntitledDocumentAndDisplay(bool display, Ref<Error>* error)
{
    auto doc = makeUntitledDocumentOfType(defaultType(), error);
    if (!doc)
        return nullptr;
    addDocument(doc);
    doc->makeWindowControllers();
    if (display)
        doc->showWindows();
    return doc;
}

void DocumentController::openDocumentWithContentsOfURL(const QUrl& url, bool display,
                                                       std::function<void(Ref<Document>, bool, Ref<Error>)> completion)
{
    if (auto open = documentForURL(url)) {
        if (display)
            open->showWindows();
        if (completion)
            completion(open, true, nullptr);
        return;
    }
    Ref<Error> error;
    const QString type = typeForContentsOfURL(url, &error);
    auto doc = type.isEmpty() ? nullptr : makeDocumentWithContentsOfURL(url, type, &error);
    if (doc) {
        addDocument(doc);
        doc->makeWindowControllers();
        if (display)
            doc->showWindows();
    }
    if (completion)
        completion(doc, false, doc ? nullptr : error);
}

QList<QUrl> DocumentController::URLsFromRunningOpenPanel()
{
    auto panel = OpenPanel::openPanel();
    QStringList extensions;
    for (const auto& t : m_types)
        extensions << t.extensions;
    panel->setAllowedFileTypes(extensions);
    panel->setAllowsMultipleSelection(true);
    if (panel->runModal() != ModalResponseCode::OK)
        return {};
    return panel->URLs();
}

void DocumentController::newDocument(const ObjectRef&)
{
    Ref<Error> error;
    if (!openUntitledDocumentAndDisplay(true, &error) && error)
        showError(error);
}

void DocumentController::openDocument(const ObjectRef&)
{
    for (const QUrl& url : URLsFromRunningOpenPanel())
        openDocumentWithContentsOfURL(url, true, [](Ref<Document>, bool, Ref<Error> error) {
            if (error)
                showError(error);
        });
}

ActionHandler DocumentController::actionHandler(const QString& action)
{
    if (action == u"newDocument:")
        return bindAction(this, &DocumentController::newDocument);
    if (action == u"openDocument:")
        return bindAction(this, &DocumentController::openDocument);
    return Responder::actionHandler(action);
}

} // namespace NS
