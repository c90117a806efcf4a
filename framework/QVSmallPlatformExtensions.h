#pragma once
// Small, independent additions to platform classes:
//   - the User-Agent text of the programs' web requests (application, URL framework, system, architecture,
//     hardware model), computed once per process;
//   - removal of simple tag pairs ("<link>here</link>") from a localized text, with the ranges of the tagged
//     parts in the result, so that callers can turn them into links or styled runs;
//   - the run-loop modes in which work must also run while menus track and modal panels are open;
//   - screens by point and by display id, and the scale of a drawing context;
//   - blocks that run when an object goes away.

#include "foundation/AttributedString.h"
#include "foundation/Object.h"
#include "foundation/Range.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>

namespace NS {
class GraphicsContext;
class Screen;
struct Point;
} // namespace NS

// --- User-Agent ------------------------------------------------------------------------------------------------
inline const QString QVUserAgentHeaderField = QStringLiteral("User-Agent");
struct QVUserAgentParts {
    QString applicationName, applicationVersion, frameworkName, frameworkVersion, system, systemVersion,
        architecture, model;
};
// "%@/%@ %@/%@ %@/%@ (%@) (%@)": each part percent-encoded (only Unicode letters, marks, digits, "." and "_"
// stay as they are); empty parts are replaced ("UnkownApp", "UnkownAppVersion", "UnkownFramework",
// "UnkownFrameworkVersion", "UnknownSystem", "UnknownSystemVersion", "UnknownArchitecture", "UnknownModel").
QString QVUserAgentString(const QVUserAgentParts& parts);
// The parts of this process: the main bundle's CFBundleName and CFBundleVersion, the URL framework and its
// version, uname's system, release and machine, and the hardware model.
QVUserAgentParts QVCurrentUserAgentParts();
// QVUserAgentString of the current parts, computed at the first call.
QString QVDefaultUserAgentStringIncludingModelIdentifier();
// Sets the "User-Agent" entry of a request's header fields.
void QVSetDefaultUserAgentStringIncludingModelIdentifier(QHash<QString, QString>& headerFields);

// --- Simple tags -----------------------------------------------------------------------------------------------
// Removes tag pairs in the order of their opening tags; `ranges` receives tag name -> range of the tagged
// text in the result. A tag without closing tag stays; "<" followed by a blank or another "<"/">" is text.
NS::Ref<NS::AttributedString> QVAttributedStringByExtractingSimpleXMLTags(const NS::AttributedString& string,
                                                                        QHash<QString, NS::Range>* ranges);
QString QVStringByExtractingSimpleXMLTags(const QString& string, QHash<QString, NS::Range>* ranges);

// --- Run-loop modes --------------------------------------------------------------------------------------------
// Default, modal panel, event tracking, in this order.
const QStringList& QVRunLoopAllModes();

// --- Screens and drawing ---------------------------------------------------------------------------------------
NS::Ref<NS::Screen> QVScreenAtPoint(const NS::Point& point);
NS::Ref<NS::Screen> QVScreenWithDisplayID(quint32 displayID);
quint32 QVScreenDisplayID(const NS::Screen& screen); // its "NSScreenNumber"
double QVGraphicsContextContentsScale(const NS::GraphicsContext& context);
bool QVGraphicsContextIsRetina(const NS::GraphicsContext& context);

// --- Deallocation blocks ---------------------------------------------------------------------------------------
class QVDeallocationBlockCaller : public NS::Object {
    NS_OBJECT(QVDeallocationBlockCaller, NS::Object)
public:
    QVDeallocationBlockCaller() = default;
    explicit QVDeallocationBlockCaller(std::function<void()> block) : m_block(std::move(block)) {}
    ~QVDeallocationBlockCaller() override;
    bool callsBlockOnDealloc() const { return m_callsBlockOnDealloc; }
    void setCallsBlockOnDealloc(bool v) { m_callsBlockOnDealloc = v; }

private:
    std::function<void()> m_block;
    bool m_callsBlockOnDealloc = true;
};
using QVDeallocationBlockIdentifier = const void*;
// Runs `block` when `owner` goes away; answers the registration's identifier.
QVDeallocationBlockIdentifier QVAddDeallocBlock(const NS::Object& owner, std::function<void()> block);
// The block will not run. Raises NSInvalidArgumentException ("Invalid QVDeallocationBlockIdentifier: %p")
// when the identifier is not registered on this owner.
void QVRemoveDeallocBlock(const NS::Object& owner, QVDeallocationBlockIdentifier identifier);
