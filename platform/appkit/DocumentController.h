#pragma once
// The document controller: the application's list of open documents, the document classes by type (each
// with its file extensions), and the new/open commands. The first controller that registers a type or
// adds a document is the shared one (sharedDocumentController makes a plain one when there is none yet);
// removeDocument is the hook for noticing a document that went away.

#include "appkit/Responder.h"

#include <QStringList>
#include <QUrl>
#include <functional>
#include <vector>

namespace NS {

class Document;
class Error;
class Window;

class DocumentController : public Responder {
    NS_OBJECT(DocumentController, Responder)
public:
    DocumentController();
    ~DocumentController() override;
    static Ref<DocumentController> sharedDocumentController();

    using DocumentFactory = std::function<Ref<Document>()>;
    // Registers a document class for a type; the first type registered is the default one.
    void registerDocumentType(const QString& type, const QStringList& extensions, DocumentFactory factory);
    QString defaultType() const;
    QStringList documentClassNames() const;
    // The type whose extensions hold the URL's; empty (with an error) when none does.
    QString typeForContentsOfURL(const QUrl& url, Ref<Error>* error) const;
    QStringList fileExtensionsFromType(const QString& type) const;

    const std::vector<Ref<Document>>& documents() const { return m_documents; }
    virtual void addDocument(const Ref<Document>& document);
    virtual void removeDocument(const Ref<Document>& document);
    Ref<Document> documentForURL(const QUrl& url) const;
    Ref<Document> documentForWindow(const Window* window) const;
    // The document of the main window.
    Ref<Document> currentDocument() const;
    bool hasEditedDocuments() const;

    virtual Ref<Document> makeUntitledDocumentOfType(const QString& type, Ref<Error>* error);
    virtual Ref<Document> makeDocumentWithContentsOfURL(const QUrl& url, const QString& type, Ref<Error>* error);
    virtual Ref<Document> openUntitledDocumentAndDisplay(bool display, Ref<Error>* error);
    // Opens (or finds the open document of) a file; `completion` gets the document, whether it was already
    // open, and the error when it could not be opened.
    void openDocumentWithContentsOfURL(const QUrl& url, bool display,
                                       std::function<void(Ref<Document>, bool alreadyOpen, Ref<Error>)> completion);
    // The open panel's choice (files of the registered types); empty when cancelled.
    QList<QUrl> URLsFromRunningOpenPanel();
    void newDocument(const ObjectRef& sender);
    void openDocument(const ObjectRef& sender);
    // Numbers untitled documents: 1 for the first, 2, 3... after it.
    int nextUntitledNumber() { return ++m_untitled; }

    ActionHandler actionHandler(const QString& action) override;

private:
    struct DocumentType {
        QString name;
        QStringList extensions;
        DocumentFactory factory;
    };
    const DocumentType* typeNamed(const QString& name) const;
    std::vector<DocumentType> m_types;
    std::vector<Ref<Document>> m_documents;
    int m_untitled = 0;
};

} // namespace NS
