#pragma once
// What the connections window's view-settings menu and search field decide, apart from the controls: the
// six options of the menu, the tag scheme of its items, the search tokens and their scopes, and the stored
// view parameters of the document's model, so that a snapshot reopens with the same view.
//
// Menu item tags are base + n (n = tag modulo 10000): 10000 sort order n, 20000 grouping by application,
// 30000 totals, 40000 local-network connections, 50000 loopback connections (n = 0: the option's off item,
// else its on item), 60000 an age limit of n minutes.

#include <QString>
#include <QVariant>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

class FWMConnectionsListControlling;
class FWMDataModel;

// The search field's parsed text: (token word, value) pairs, the token empty for free text.
using FWMParsedSearch = std::vector<std::pair<QString, QString>>;

struct FWMViewSettingsMenuModel {
    int32_t sortOption = 0;
    bool groupByApp = true;
    bool displayTotals = false;
    bool showLocalnet = false;
    bool showLoopback = false;
    int32_t ageLimitMinutes = 0; // 0: none

    friend bool operator==(const FWMViewSettingsMenuModel&, const FWMViewSettingsMenuModel&) = default;

    // The options stored in a model's view parameters (missing ones: sort 0, grouping on, the rest off).
    static FWMViewSettingsMenuModel fromParameters(FWMDataModel& model);
    void storeInParameters(FWMDataModel& model) const;

    // A chosen item: sort items set the order, the four switches invert theirs whatever n is, age items set
    // the limit; totals then follow the sort order (shown exactly for order 1). Items of other tags change
    // nothing.
    void chooseItemWithTag(int tag);
    // The check mark of a tagged item; nullopt for tags outside the scheme.
    std::optional<bool> isItemChecked(int tag) const;

    // The options as the list and the model's filter show them now.
    static FWMViewSettingsMenuModel obtain(const FWMConnectionsListControlling& list, const FWMDataModel& model);
    // Applies the options: sort order, grouping and totals to the list; a new filter of the model when the
    // local-network or loopback choice changed (keeping the search); the list's own filter for a changed age
    // limit (none for 0); the list sorts again when a filter changed; the options are stored in the model.
    void apply(FWMConnectionsListControlling& list, FWMDataModel& model, const FWMParsedSearch& search) const;

    // What the list says while it shows no line: that nothing matches the search, or that there is nothing
    // to show, followed by what these options hide (local-network connections, connections older than the
    // age limit), so that a person can tell an empty list from a filtered one.
    QString emptyListText(bool searching, bool snapshot) const;
};

namespace FWMSearch {
// The search field's action: the model's filter (a copy, or a new one) takes the field's search strings, the
// list sorts again and the field's text is stored as ConnectionsWindowSearchString.
void apply(FWMConnectionsListControlling& list, FWMDataModel& model, const QString& text, const FWMParsedSearch& search);
} // namespace FWMSearch

namespace FWMSearchTokens {
// The search scope a token word selects ("process" 1, "host" 2, "ip" 3, "protocol" 4, "port" 5,
// "status" 6), looked up in lower case; 0 (all properties) for free text and unknown words.
int32_t scopeForToken(const QString& token);
// The token words, as the search field offers them.
QStringList tokenWords();
// The field's text after choosing an item of its menu: a token word (ending with ":") keeps the value typed
// so far (the text after the first colon, or all of it); any other text replaces the field's.
QString textAfterChoosingMenuString(const QString& present, const QString& chosen);
// The field's text after a token is added from the inspector; nullopt when the text already holds it.
std::optional<QString> textAfterAppending(const QString& present, const QString& token);
} // namespace FWMSearchTokens
