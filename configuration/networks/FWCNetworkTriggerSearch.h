#pragma once
// The networks window's search: the words of the search field, each with an optional token naming what it
// searches (the network's name, its profile, its interface type) and a value, turned into one filter of the
// network triggers.
//
// A word passes when its value is found, without regard to letter case or diacritics, in the field its token
// names (a profile word fails for a trigger without a profile); a word without a token passes when any of
// the three holds it. All words must pass; no words filter nothing. Tokens are recognised whatever their
// letter case. A word with an empty value ("name:" while it is being typed) filters nothing.
//
// The search folds each trigger's texts once and keeps them, so that a keystroke only compares folded
// text; the owner drops them (invalidate) whenever triggers or profiles change.

#include "FWCNetworkTrigger.h"

#include "QVTokenSearchField.h"

#include "foundation/Predicate.h"

#include <QHash>
#include <QList>
#include <vector>

// Text folded for comparing without regard to case and diacritics.
QString FWCFoldedSearchText(const QString& text);

class FWCNetworkTriggerSearch {
public:
    enum Kind { AnyKind = -1, NameKind = 0, ProfileKind = 1, TypeKind = 2 };
    struct Word {
        Kind kind = AnyKind;
        QString value; // folded
    };

    FWCNetworkTriggerSearch();

    // The localized tokens ("nameSearchToken", "profileSearchToken", "typeSearchToken" of the table
    // "NetworksWindow") and their kinds; the field's valid token strings.
    const QHash<QString, Kind>& searchTokens() const { return m_tokens; }
    QStringList validTokenStrings() const { return m_tokenStrings; }
    QString tokenForKind(Kind kind) const;

    // The search field's menu: title keys (table "NetworksWindow") and the text each item puts into the
    // field; an empty title is a separator.
    struct MenuItem {
        QString titleKey;
        QString insertedText;
    };
    std::vector<MenuItem> searchMenuTemplate() const;
    // The search that shows one trigger: the name token and its display name (quoted when it holds white
    // space, so that it stays one word).
    QString searchTextForTrigger(const FWCNetworkTrigger& trigger) const;

    std::vector<Word> wordsForParsedString(const std::vector<NS::Ref<QVSearchTokenData>>& parsed) const;
    std::vector<Word> wordsForString(const QString& text) const;

    bool matches(const NS::Ref<FWCNetworkTrigger>& trigger, const std::vector<Word>& words) const;
    QList<NS::Ref<FWCNetworkTrigger>> filter(const QList<NS::Ref<FWCNetworkTrigger>>& triggers,
                                              const std::vector<Word>& words) const;
    // The array controller's filter: nil without words.
    NS::Ref<NS::Predicate> filterPredicate(const std::vector<Word>& words) const;

    // Forgets the folded texts of the triggers.
    void invalidate() { m_fields.clear(); }

private:
    struct Fields {
        NS::ObjectRef trigger; // keeps the key's object alive while its entry exists
        QString name, profile, type;
        bool hasProfile = false;
    };
    const Fields& fieldsOf(const NS::Ref<FWCNetworkTrigger>& trigger) const;

    QHash<QString, Kind> m_tokens; // folded token -> kind
    QStringList m_tokenStrings;
    mutable QHash<const void*, Fields> m_fields;
};
