#pragma once
// The text of a command URL split into command, optional subcommand and arguments, read as written (schemes
// with or without "//", "+" kept unless converting is asked for):
//
//     x-scheme:open/preferences?tab=general&flag   -> command "open", subcommand "preferences",
//                                                     arguments {tab: "general", flag: ""}
//     x-scheme:cmd?id[]=1&id[]=2                   -> arguments {id: ["1", "2"]}
//
// Values are percent-decoded as UTF-8 (names are taken as written); a value whose escapes are not UTF-8 is
// kept undecoded. A later plain value replaces an earlier one of the same name, whatever it held; an array
// name whose base holds a plain value starts a new array.

#include "foundation/Object.h"

#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <optional>

class QVCommandURL : public NS::Object {
    NS_OBJECT(QVCommandURL, NS::Object)
public:
    QVCommandURL() = default;
    // nil when the text has no ":".
    static NS::Ref<QVCommandURL> commandURLWithString(const QString& text, bool convertPlusToSpace);

    QString URLString() const { return m_urlString; }
    QString command() const { return m_command; }
    QString subcommand() const { return m_subcommand; } // null when there is none
    // Name -> QString, or QVariantList of QString for names written like id[]; nullopt without a query.
    std::optional<QVariantMap> arguments() const { return m_arguments; }

    // The text as a URL, with "//" inserted after the scheme when needed; nullopt without ":".
    std::optional<QUrl> URLRepresentation() const;

    QString description() const override;

    bool initWithString(const QString& text, bool convertPlusToSpace); // false: no ":"

private:
    QString m_urlString;
    QString m_command;
    QString m_subcommand;
    std::optional<QVariantMap> m_arguments;
};
