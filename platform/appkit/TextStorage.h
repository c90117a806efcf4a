#pragma once
// Text storage: the attributed text that layout managers lay out and text views edit. Changes are collected
// between beginEditing and endEditing (or made one at a time) and processed once: the delegate and the
// will/did-process notifications see them, then every layout manager is told which range changed.
//
// Subclassing: a storage with its own backing overrides the four primitives (string, attributesAtIndex,
// replaceCharactersInRange, setAttributes) and calls edited(mask, range, changeInLength) after each change;
// every other method (attribute helpers, substrings, attributedString) is built on the primitives. A storage
// that keeps more than one copy of its text may override the derived editing methods too (they are virtual).

#include "foundation/AttributedString.h"
#include "foundation/Object.h"
#include "foundation/Range.h"

#include <QVariantMap>
#include <optional>
#include <vector>

namespace NS {

class LayoutManager;
class Notification;
class TextStorage;

// What an edit changed (bits of editedMask).
enum TextStorageEditActions : unsigned {
    TextStorageEditedAttributes = 1,
    TextStorageEditedCharacters = 2,
};

inline const QString TextStorageWillProcessEditingNotification = QStringLiteral("NSTextStorageWillProcessEditingNotification");
inline const QString TextStorageDidProcessEditingNotification = QStringLiteral("NSTextStorageDidProcessEditingNotification");

class TextStorageDelegate {
public:
    virtual ~TextStorageDelegate() = default;
    virtual void textStorageWillProcessEditing(const Notification& note) { (void)note; }
    virtual void textStorageDidProcessEditing(const Notification& note) { (void)note; }
};

class TextStorage : public Object {
    NS_OBJECT(TextStorage, Object)
public:
    TextStorage() = default;
    explicit TextStorage(const QString& string, const QVariantMap& attributes = {});
    explicit TextStorage(const AttributedString& string);

    // --- primitives ---
    virtual QString string() const;
    virtual QVariantMap attributesAtIndex(quint64 index, Range* effectiveRange = nullptr) const;
    virtual void replaceCharactersInRange(Range range, const QString& string);
    virtual void setAttributes(const QVariantMap& attributes, Range range);

    // --- built on the primitives ---
    quint64 length() const { return quint64(string().size()); }
    QVariant attributeAtIndex(const QString& name, quint64 index, Range* effectiveRange = nullptr) const;
    // A copy of the whole text (or a part) with its attributes.
    Ref<AttributedString> attributedString() const;
    virtual Ref<AttributedString> attributedSubstringFromRange(Range range) const;
    virtual void replaceCharactersInRange(Range range, const AttributedString& string);
    virtual void setAttributedString(const AttributedString& string);
    virtual void appendAttributedString(const AttributedString& string);
    virtual void insertAttributedString(const AttributedString& string, quint64 index);
    virtual void deleteCharactersInRange(Range range) { replaceCharactersInRange(range, QString()); }
    virtual void addAttribute(const QString& name, const QVariant& value, Range range);
    virtual void addAttributes(const QVariantMap& attributes, Range range);
    virtual void removeAttribute(const QString& name, Range range);

    // --- editing ---
    // Nested; the outermost endEditing processes what was edited in between.
    void beginEditing();
    void endEditing();
    // Records a change: `range` is the changed range after the change, `delta` the change in length.
    void edited(unsigned mask, Range range, long delta);
    // Tells the delegate, the notification observers and the layout managers; called by edited/endEditing.
    virtual void processEditing();
    unsigned editedMask() const { return m_editedMask; }
    Range editedRange() const { return m_editedRange; }
    long changeInLength() const { return m_changeInLength; }

    // --- layout managers (retained) and delegate (not retained) ---
    const std::vector<Ref<LayoutManager>>& layoutManagers() const { return m_layoutManagers; }
    void addLayoutManager(const Ref<LayoutManager>& manager);
    void removeLayoutManager(const Ref<LayoutManager>& manager);
    Ref<TextStorageDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(const Ref<TextStorageDelegate>& d) { m_delegate = d; }

    bool isEqual(const Object* other) const override;
    QString description() const override;

protected:
    // Raises NSRangeException when `range` does not lie within the text.
    void checkRange(Range range, const char* method) const;

private:
    MutableAttributedString m_contents;
    int m_editing = 0;
    unsigned m_editedMask = 0;
    Range m_editedRange{NotFound, 0};
    long m_changeInLength = 0;
    std::vector<Ref<LayoutManager>> m_layoutManagers;
    Weak<TextStorageDelegate> m_delegate;
};

} // namespace NS
