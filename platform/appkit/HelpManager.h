#pragma once
// Help books. A bundle names its book in its Info dictionary: CFBundleHelpBookName, the book's identifier
// (the "bookID" of help links), and CFBundleHelpBookFolder, a folder of its resources (a localized one
// first, as resources are found). Registering the bundle's books makes help links of the form
// "help:anchor=<anchor>%20bookID=<book>" resolvable to the book's start page, with the anchor as fragment.

#include "foundation/Object.h"

#include <QHash>
#include <QString>
#include <QUrl>

namespace NS {

class Bundle;

class HelpManager {
public:
    static HelpManager& sharedHelpManager();

    // Registers the book the bundle names; false when it names none or its folder is missing (logged).
    bool registerBooksInBundle(const Ref<Bundle>& bundle);
    // The registered book's folder; empty when the book is not registered.
    QString folderForBook(const QString& bookID) const;
    // The page a help link leads to: the book's "index.html" (or the folder itself) as a file URL whose
    // fragment is the anchor. Invalid for anything else, or a book that is not registered.
    QUrl urlForHelpLink(const QString& link) const;
    // The registered book's start page (no fragment); invalid when the book is not registered.
    QUrl urlForBook(const QString& bookID) const;
    void resetForTesting() { m_books.clear(); }

private:
    QHash<QString, QString> m_books;
};

} // namespace NS
