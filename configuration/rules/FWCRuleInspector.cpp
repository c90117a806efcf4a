#include "FWCRuleInspector.h"

#include "FWCDestination.h"
#include "FWCFileIconTransformer.h"
#include "FWCInspectorBackgroundView.h"
#include "FWCInspectorSegmentedControl.h"
#include "FWCUserDefaults.h"

#include "FWGeneratedHelpText.h"
#include "FWMiscFoundationFunctions.h"
#include "FWSharedNotificationNames.h"
#include "FWSimulatorAppNames.h"
#include "QVBlockExtensions.h"
#include "QVLocalizedString.h"
#include "QVWorkspaceExtensions.h"

#include "appkit/Alert.h"
#include "appkit/Application.h"
#include "appkit/ArrayController.h"
#include "appkit/Button.h"
#include "appkit/Event.h"
#include "appkit/Font.h"
#include "appkit/Image.h"
#include "appkit/MenuItem.h"
#include "appkit/OpenPanel.h"
#include "appkit/Pasteboard.h"
#include "appkit/PopUpButton.h"
#include "appkit/ProgressIndicator.h"
#include "appkit/TabView.h"
#include "appkit/TabViewItem.h"
#include "appkit/Text.h"
#include "appkit/TextField.h"
#include "appkit/View.h"
#include "appkit/Workspace.h"
#include "foundation/Error.h"
#include "foundation/KeyValueCoding.h"
#include "foundation/Notification.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "foundation/Values.h"

#include <utility>
#include <QCollator>
#include <QFileInfo>
#include <QSet>

NS_DEFINE_CLASS(FWCRuleInspector, 0)
NS_PROPERTIES(FWCRuleInspector,
              NS::attribute("temporaryCheckboxTitle", &FWCRuleInspector::temporaryCheckboxTitle, &FWCRuleInspector::setTemporaryCheckboxTitle),
              NS::attribute("temporaryCheckboxHidden", &FWCRuleInspector::temporaryCheckboxHidden, &FWCRuleInspector::setTemporaryCheckboxHidden),
              NS::attribute("temporary", &FWCRuleInspector::temporary, &FWCRuleInspector::setTemporary),
              NS::attribute("hideActionEnabled", &FWCRuleInspector::hideActionEnabled, &FWCRuleInspector::setHideActionEnabled),
              NS::attribute("editable", &FWCRuleInspector::editable, &FWCRuleInspector::setEditable),
              NS::attribute("resolvingDestination", &FWCRuleInspector::isResolvingDestination, &FWCRuleInspector::setResolvingDestination),
              NS::attribute("destinationType", &FWCRuleInspector::destinationType, &FWCRuleInspector::setDestinationType),
              NS::attribute("destinationDescription", &FWCRuleInspector::destinationDescription, &FWCRuleInspector::setDestinationDescription),
              NS::attribute("portRangeDescription", &FWCRuleInspector::portRangeDescription, &FWCRuleInspector::setPortRangeDescription),
              NS::attribute("protocolDescription", &FWCRuleInspector::protocolDescription, &FWCRuleInspector::setProtocolDescription))

namespace {

QString ruleInspectorText(const QString& key) { return QVLocalizedStringFromTable(key, QStringLiteral("Inspector")); }

FWCRuleInspector::Environment& environment()
{
    static FWCRuleInspector::Environment e;
    return e;
}

QVariantMap simulatorAppPathsByName()
{
    return environment().simulatorAppPathsByName ? environment().simulatorAppPathsByName() : FWSimulatorAppPathsByName();
}

bool simulatorToolsInstalled()
{
    // There are no simulator tools on this platform unless a test says so.
    return environment().simulatorToolsInstalled ? environment().simulatorToolsInstalled() : false;
}

const QStringList kObservedKeyPaths = {
    QStringLiteral("selection.direction"), QStringLiteral("selection.destination"),
    QStringLiteral("selection.destinationType"), QStringLiteral("selection.portRange"),
    QStringLiteral("selection.protocol"),
};

const QString kSSHServer = QStringLiteral("/usr/sbin/sshd");
constexpr qint64 kIncoming = 1;
constexpr qint64 kDomainNames = 1, kHostNames = 2, kIPAddresses = 3;

// Answers the description for a set of distinct values: none -> no selection, one -> it (strings only),
// more -> multiple values.
QVariant mirrorOf(const QList<QString>& values)
{
    QSet<QString> distinct;
    QList<QString> ordered;
    for (const QString& v : values)
        if (!distinct.contains(v)) {
            distinct.insert(v);
            ordered << v;
        }
    if (ordered.isEmpty())
        return NS::noSelectionMarker();
    if (ordered.size() == 1)
        return ordered.first().isNull() ? QVariant() : QVariant(ordered.first());
    return NS::multipleValuesMarker();
}

} // namespace

// --- FWCRuleInspector: life ------------------------------------------------------------------------------

void FWCRuleInspector::setEnvironment(Environment e) { environment() = std::move(e); }

FWCRuleInspector::FWCRuleInspector() = default;

FWCRuleInspector::~FWCRuleInspector()
{
    if (m_observing)
        if (auto controller = arrayController())
            for (const QString& keyPath : kObservedKeyPaths)
                controller->removeObserver(this, keyPath);
    if (m_observingDefaults)
        FWCUserDefaults::sharedInstance()->removeObserver(this, FWAllowGlobalEditing);
}

NS::Ref<FWCRuleInspector> FWCRuleInspector::ruleInspector()
{
    auto inspector = NS::make<FWCRuleInspector>();
    inspector->loadSheet();
    return inspector;
}

void FWCRuleInspector::loadSheet()
{
    // Laid out from the top (content coordinates run y up): the process icon with the process's name and
    // path, the action and the direction, the destination controls with their labels, the temporary
    // checkbox, and at the bottom right the sheet's two buttons. A taller sheet keeps the controls at the
    // top and the buttons at the bottom.
    constexpr double width = 520, height = 370, labelWidth = 120, fieldX = 144, fieldWidth = 320;
    auto sheet = NS::make<NS::Window>(NS::Rect{0, 0, width, height}, 0);
    setWindow(sheet);
    sheet->setDelegate(std::dynamic_pointer_cast<NS::WindowDelegate>(self()));
    sheet->setContentView(NS::make<FWCInspectorBackgroundView>());
    auto content = sheet->contentView();
    content->setAutoresizesSubviews(true);

    auto controller = NS::make<NS::ArrayController>();
    controller->setAvoidsEmptySelection(false);
    setArrayController(controller);

    const auto atTop = [content](const NS::Ref<NS::View>& view) {
        view->setAutoresizingMask(NS::ViewMinYMargin);
        content->addSubview(view);
    };
    const auto labelAt = [&](const NS::Rect& frame, const QString& key) {
        auto l = NS::TextField::labelWithString(ruleInspectorText(key));
        l->setAlignment(NS::TextAlignment::Right);
        l->setFrame(frame);
        return l;
    };
    const auto label = [&](double y, const QString& key) { atTop(labelAt(NS::Rect{fieldX - labelWidth - 8, y + 3, labelWidth, 17}, key)); };
    const QVariantMap placeholders = {
        {NS::MultipleValuesPlaceholderBindingOption, ruleInspectorText(QStringLiteral("Multiple Values"))},
        {NS::NoSelectionPlaceholderBindingOption, ruleInspectorText(QStringLiteral("No Selection"))}};

    // The process: its icon (a click opens the process menu), its name and where it is.
    const double top = height - 20;
    m_processIcon = NS::make<FWCProcessIconView>();
    m_processIcon->setFrame(NS::Rect{20, top - 64, 64, 64});
    m_processIcon->setImageScaling(NS::ImageScaling::ProportionallyUpOrDown);
    NS::bind(m_processIcon, NS::ValueBinding, controller, QStringLiteral("selection.processPath"),
             {{NS::ValueTransformerBindingOption, NS::wrap(NS::make<FWCFileIconTransformer>())}});
    atTop(m_processIcon);
    m_processNameLabel = NS::TextField::labelWithString(QString());
    m_processNameLabel->setFrame(NS::Rect{100, top - 26, width - 120, 20});
    m_processNameLabel->setFont(NS::Font::boldSystemFontOfSize(14));
    m_processNameLabel->cell()->setLineBreakMode(NS::LineBreakMode::TruncatingMiddle);
    NS::bind(m_processNameLabel, NS::ValueBinding, controller, QStringLiteral("selection.processAndViaName"), placeholders);
    atTop(m_processNameLabel);
    m_processPathLabel = NS::TextField::labelWithString(QString());
    m_processPathLabel->setFrame(NS::Rect{100, top - 46, width - 120, 17});
    m_processPathLabel->setFont(NS::Font::systemFontOfSize(11));
    m_processPathLabel->cell()->setLineBreakMode(NS::LineBreakMode::TruncatingMiddle);
    NS::bind(m_processPathLabel, NS::ValueBinding, controller, QStringLiteral("selection.processPathDisplayString"), placeholders);
    atTop(m_processPathLabel);

    // Allow or deny; changed for one permanent rule at a time (several rules, or temporary ones, keep the
    // action they have). Outgoing or incoming.
    const auto segments = [&](double y, const QString& key, const QStringList& titles, const QString& keyPath) {
        label(y, key);
        auto control = NS::make<FWCInspectorSegmentedControl>();
        QStringList labels;
        for (const QString& title : titles)
            labels << ruleInspectorText(title);
        control->setLabels(labels);
        control->setFrame(NS::Rect{fieldX, y - 1, fieldWidth, 24});
        NS::bind(control, NS::ValueBinding, controller, keyPath);
        NS::bind(control, NS::EnabledBinding, self(), QStringLiteral("editable"));
        atTop(control);
        return control;
    };
    const double actionY = top - 64 - 34;
    m_actionControl = segments(actionY, QStringLiteral("Action:"), {QStringLiteral("Allow"), QStringLiteral("Deny")},
                               QStringLiteral("selection.action"));
    NS::bind(m_actionControl, NS::EnabledBinding + QStringLiteral("2"), self(), QStringLiteral("hideActionEnabled"));
    m_directionControl = segments(actionY - 32, QStringLiteral("Direction:"), {QStringLiteral("Outgoing"), QStringLiteral("Incoming")},
                                  QStringLiteral("selection.direction"));

    // The tab of the rules' direction names what the destination controls beside it mean: where outgoing
    // connections go, where incoming ones come from.
    const double typeY = actionY - 32 - 36;
    m_tabView = NS::make<NS::TabView>(NS::Rect{fieldX - labelWidth - 8, typeY, labelWidth, 22});
    m_tabView->setTabViewType(NS::TabViewType::NoTabsNoBorder);
    m_outgoingView = NS::make<NS::View>(NS::Rect{0, 0, labelWidth, 22});
    m_outgoingView->addSubview(labelAt(NS::Rect{0, 3, labelWidth, 17}, QStringLiteral("Connections to:")));
    m_incomingView = NS::make<NS::View>(NS::Rect{0, 0, labelWidth, 22});
    m_incomingView->addSubview(labelAt(NS::Rect{0, 3, labelWidth, 17}, QStringLiteral("Connections from:")));
    atTop(m_tabView);

    const auto field = [this, &atTop](double y, const QString& key) {
        auto f = NS::make<FWCInspectorTextField>();
        f->setFrame(NS::Rect{fieldX, y, fieldWidth, 22});
        f->setEditable(true);
        NS::bind(f, NS::ValueBinding, self(), key,
                 {{NS::ValidatesImmediatelyBindingOption, true},
                  {NS::MultipleValuesPlaceholderBindingOption, ruleInspectorText(QStringLiteral("Multiple Values"))},
                  {NS::NoSelectionPlaceholderBindingOption, ruleInspectorText(QStringLiteral("No Selection"))}});
        std::weak_ptr<NS::Object> weak = self();
        f->setErrorPresenter([weak](const NS::Ref<NS::Error>& error) {
            if (auto me = std::dynamic_pointer_cast<FWCRuleInspector>(weak.lock()))
                me->presentValidationError(error);
        });
        atTop(f);
        return f;
    };
    m_typePopUp = NS::make<NS::PopUpButton>();
    m_typePopUp->setFrame(NS::Rect{fieldX, typeY, fieldWidth, 22});
    const QStringList types = {QStringLiteral("Any Destination"), QStringLiteral("Domain Names"), QStringLiteral("Host Names"),
                               QStringLiteral("IP Addresses"), QStringLiteral("Local Network"), QStringLiteral("Multicast"),
                               QStringLiteral("Bonjour"), QStringLiteral("Broadcast"), QStringLiteral("DNS Servers")};
    for (qsizetype i = 0; i < types.size(); ++i) {
        m_typePopUp->addItemWithTitle(ruleInspectorText(types[i]));
        m_typePopUp->lastItem()->setTag(long(i));
    }
    m_typePopUp->setAction(QStringLiteral("chooseDestinationType:"));
    m_typePopUp->setTarget(self());
    NS::bind(m_typePopUp, NS::SelectedTagBinding, self(), QStringLiteral("destinationType"));
    atTop(m_typePopUp);
    m_destinationField = field(typeY - 30, QStringLiteral("destinationDescription"));
    // Turns while a destination is parsed (host names may be looked up) or a type is applied.
    m_resolvingIndicator = NS::make<NS::ProgressIndicator>();
    m_resolvingIndicator->setStyle(NS::ProgressIndicatorStyle::Spinning);
    m_resolvingIndicator->setControlSize(NS::ControlSize::Small);
    m_resolvingIndicator->setIndeterminate(true);
    m_resolvingIndicator->setDisplayedWhenStopped(false);
    m_resolvingIndicator->setFrame(NS::Rect{fieldX + fieldWidth + 8, typeY - 27, 16, 16});
    NS::bind(m_resolvingIndicator, NS::HiddenBinding, self(), QStringLiteral("resolvingDestination"),
             {{NS::ValueTransformerNameBindingOption, QStringLiteral("NSNegateBoolean")}});
    atTop(m_resolvingIndicator);
    label(typeY - 60, QStringLiteral("Port:"));
    m_portField = field(typeY - 60, QStringLiteral("portRangeDescription"));
    label(typeY - 90, QStringLiteral("Protocol:"));
    m_protocolField = field(typeY - 90, QStringLiteral("protocolDescription"));

    // Shown only when every edited rule is temporary: cleared, they become permanent on OK.
    m_temporaryCheckbox = NS::Button::checkboxWithTitle(QString(), nullptr, QString());
    m_temporaryCheckbox->setFrame(NS::Rect{fieldX, typeY - 124, fieldWidth, 18});
    NS::bind(m_temporaryCheckbox, NS::ValueBinding, self(), QStringLiteral("temporary"));
    NS::bind(m_temporaryCheckbox, NS::HiddenBinding, self(), QStringLiteral("temporaryCheckboxHidden"));
    NS::bind(m_temporaryCheckbox, NS::DisplayPatternValueBinding + QStringLiteral("1"), self(), QStringLiteral("temporaryCheckboxTitle"),
             {{NS::DisplayPatternBindingOption, QStringLiteral("%{value1}@")}});
    atTop(m_temporaryCheckbox);

    auto outgoing = NS::make<NS::TabViewItem>(QVariant(QStringLiteral("outgoing")));
    outgoing->setLabel(ruleInspectorText(QStringLiteral("Outgoing")));
    outgoing->setView(m_outgoingView);
    auto incoming = NS::make<NS::TabViewItem>(QVariant(QStringLiteral("incoming")));
    incoming->setLabel(ruleInspectorText(QStringLiteral("Incoming")));
    incoming->setView(m_incomingView);
    m_tabView->addTabViewItem(outgoing);
    m_tabView->addTabViewItem(incoming);

    // The sheet's buttons: OK commits (Return), Cancel discards (Esc).
    auto ok = NS::Button::buttonWithTitle(ruleInspectorText(QStringLiteral("OK")), self(), QStringLiteral("commit:"));
    ok->setKeyEquivalent(QStringLiteral("\r"));
    ok->setFrame(NS::Rect{width - 20 - 90, 14, 90, 32});
    auto cancel = NS::Button::buttonWithTitle(ruleInspectorText(QStringLiteral("Cancel")), self(), QStringLiteral("cancel:"));
    cancel->setKeyEquivalent(QStringLiteral("\x1b"));
    cancel->setFrame(NS::Rect{width - 20 - 90 - 4 - 90, 14, 90, 32});
    for (const auto& button : {cancel, ok}) {
        button->setAutoresizingMask(NS::ViewMinXMargin | NS::ViewMaxYMargin);
        content->addSubview(button);
    }

    // The process menu and its submenu of simulator applications.
    m_processPathMenu = NS::make<NS::Menu>(QStringLiteral("Process"));
    m_processPathMenu->setDelegate(std::dynamic_pointer_cast<NS::MenuDelegate>(self()));
    const auto item = [this](const QString& title, const QString& action) {
        auto i = m_processPathMenu->addItemWithTitle(ruleInspectorText(title), action, QString());
        i->setTarget(self());
        return i;
    };
    item(QStringLiteral("Choose Application\u2026"), QStringLiteral("chooseApplication:"));
    item(QStringLiteral("Choose System Process\u2026"), QStringLiteral("chooseSystemProcess:"));
    m_simulatorMenuItem = m_processPathMenu->addItemWithTitle(ruleInspectorText(QStringLiteral("iOS Simulator Application")), QString(), QString());
    m_simulatorMenu = NS::make<NS::Menu>(QStringLiteral("iOS Simulator Applications"));
    m_simulatorMenu->setDelegate(std::dynamic_pointer_cast<NS::MenuDelegate>(self()));
    m_simulatorMenuItem->setSubmenu(m_simulatorMenu);
    item(QStringLiteral("Any Process"), QStringLiteral("chooseAnyProcess:"));
    m_processPathMenu->addItem(NS::MenuItem::separatorItem());
    item(QStringLiteral("Show in Finder"), QStringLiteral("revealOrRepair:"));
    item(QStringLiteral("Copy Path"), QStringLiteral("copyPath:"));
    m_processIcon->setMenu(m_processPathMenu);

    for (const QString& keyPath : kObservedKeyPaths)
        controller->addObserver(this, keyPath);
    m_observing = true;
    FWCUserDefaults::sharedInstance()->addObserver(this, FWAllowGlobalEditing);
    m_observingDefaults = true;
    m_simulatorMenuItem->setHidden(!simulatorToolsInstalled());
    // Tab goes through the controls from the top, as they read: Process, Action, Direction, the destination
    // and the fields, then the buttons; linked again on every Tab, since the destination's field and the
    // process menu come and go.
    sheet->setAutorecalculatesKeyViewLoop(true);
    sheet->recalculateKeyViewLoop();
}

bool FWCRuleInspector::runForRules(const NS::Ref<NS::Window>& window, const QList<NS::Ref<FWCRule>>& rules,
                                   const NS::Ref<QVModelObjectContext>& insertInto)
{
    if (isRunning())
        return false;
    QList<NS::Ref<QVModelObject>> objects;
    for (const auto& rule : rules)
        objects << rule;
    runModalForWindow(window, objects, insertInto);
    return true;
}

QList<NS::Ref<FWCRule>> FWCRuleInspector::editedRules() const
{
    QList<NS::Ref<FWCRule>> out;
    if (auto controller = arrayController())
        for (const QVariant& v : controller->selectedObjects())
            if (auto rule = NS::unwrap<FWCRule>(v))
                out << rule;
    return out;
}

// --- properties ----------------------------------------------------------------------------------------------

bool FWCRuleInspector::automaticallyNotifiesObserversForKey(const QString& key) const
{
    if (key == u"destinationType" || key == u"destinationDescription" || key == u"portRangeDescription" ||
        key == u"protocolDescription")
        return false;
    return QVModelObjectInspector::automaticallyNotifiesObserversForKey(key);
}

void FWCRuleInspector::setTemporaryCheckboxTitle(const QString& title) { setAndNotify(QStringLiteral("temporaryCheckboxTitle"), m_temporaryTitle, title); }
void FWCRuleInspector::setTemporaryCheckboxHidden(bool on) { setAndNotify(QStringLiteral("temporaryCheckboxHidden"), m_temporaryHidden, on); }
void FWCRuleInspector::setTemporary(bool on) { setAndNotify(QStringLiteral("temporary"), m_temporary, on); }
void FWCRuleInspector::setHideActionEnabled(bool on) { setAndNotify(QStringLiteral("hideActionEnabled"), m_hideActionEnabled, on); }
void FWCRuleInspector::setEditable(bool on) { setAndNotify(QStringLiteral("editable"), m_editable, on); }
void FWCRuleInspector::setResolvingDestination(bool on) { setAndNotify(QStringLiteral("resolvingDestination"), m_resolving, on); }

// The setters do not keep the value: they write it into the rules, whose change comes back as a mirror.

void FWCRuleInspector::setDestinationType(const QVariant& type)
{
    if (type.isValid() && !NS::isControllerMarker(type))
        for (const auto& rule : editedRules())
            rule->setDestinationType(type.toLongLong());
    updateDestinationTypeFromRules();
    updateDestinationDescriptionFromRules();
    setResolvingDestination(false);
}

void FWCRuleInspector::setDestinationDescription(const QVariant& value)
{
    if (value.toString() != m_enteredDestination || m_enteredDestination.isNull() || !m_validatedDestination)
        return;
    for (const auto& rule : editedRules())
        rule->setDestination(m_validatedDestination);
    updateDestinationDescriptionFromRules(); // also when no rule announced a change
}

void FWCRuleInspector::setPortRangeDescription(const QVariant& value)
{
    if (value.toString() != m_enteredPortRange || m_enteredPortRange.isNull() || !m_validatedPortRange)
        return;
    for (const auto& rule : editedRules())
        rule->setPortRange(*m_validatedPortRange);
    updatePortRangeDescriptionFromRules();
}

void FWCRuleInspector::setProtocolDescription(const QVariant& value)
{
    if (value.toString() != m_enteredProtocol || m_enteredProtocol.isNull() || !m_validatedProtocol)
        return;
    for (const auto& rule : editedRules())
        rule->setProtocol(*m_validatedProtocol);
    updateProtocolDescriptionFromRules();
}

std::optional<bool> FWCRuleInspector::validateValue(QVariant* value, const QString& key, NS::Ref<NS::Error>* error)
{
    if (key == u"destinationDescription")
        return validateDestinationDescription(value, error);
    if (key == u"portRangeDescription")
        return validatePortRangeDescription(value, error);
    if (key == u"protocolDescription")
        return validateProtocolDescription(value, error);
    if (key == u"destinationType")
        return validateDestinationType(value, error);
    return std::nullopt;
}

bool FWCRuleInspector::validateDestinationDescription(QVariant* value, NS::Ref<NS::Error>* error)
{
    m_enteredDestination = QString();
    m_validatedDestination.reset();
    const auto rules = editedRules();
    const qint64 suggested = rules.size() == 1 ? rules.first()->destinationType() : 0;
    setResolvingDestination(true);
    auto destination = FWCDestination::destinationFromString(value->toString(), suggested, error);
    setResolvingDestination(false);
    if (!destination)
        return false;
    m_validatedDestination = destination;
    m_enteredDestination = destination->argument();
    if (m_enteredDestination.isNull())
        m_enteredDestination = QStringLiteral("");
    *value = m_enteredDestination;
    return true;
}

bool FWCRuleInspector::validatePortRangeDescription(QVariant* value, NS::Ref<NS::Error>* error)
{
    m_enteredPortRange = QString();
    m_validatedPortRange.reset();
    const auto range = FWCRule::portRangeFromString(value->toString(), error);
    if (!range)
        return false;
    m_validatedPortRange = range;
    m_enteredPortRange = FWCRule::portRangeDescriptionForPortRange(*range);
    if (m_enteredPortRange.isNull())
        m_enteredPortRange = QStringLiteral("");
    *value = m_enteredPortRange;
    return true;
}

bool FWCRuleInspector::validateProtocolDescription(QVariant* value, NS::Ref<NS::Error>* error)
{
    m_enteredProtocol = QString();
    m_validatedProtocol.reset();
    const auto protocol = FWCRule::protocolFromString(value->toString(), error);
    if (!protocol)
        return false;
    m_validatedProtocol = protocol;
    m_enteredProtocol = FWCRule::protocolDescriptionForProtocol(*protocol);
    if (m_enteredProtocol.isNull())
        m_enteredProtocol = QStringLiteral("");
    *value = m_enteredProtocol;
    return true;
}

bool FWCRuleInspector::validateDestinationType(QVariant*, NS::Ref<NS::Error>*)
{
    setResolvingDestination(true);
    return true;
}

// --- mirrors -------------------------------------------------------------------------------------------------

void FWCRuleInspector::updateDestinationTypeFromRules()
{
    const auto rules = editedRules();
    willChangeValueForKey(QStringLiteral("destinationType"));
    m_destinationType = rules.size() == 1 ? QVariant(rules.first()->destinationType()) : QVariant(qint64(0));
    didChangeValueForKey(QStringLiteral("destinationType"));
    updateDestinationFieldVisibility();
}

void FWCRuleInspector::updateDestinationDescriptionFromRules()
{
    QList<QString> values;
    for (const auto& rule : editedRules())
        values << rule->destinationArgument();
    willChangeValueForKey(QStringLiteral("destinationDescription"));
    m_destinationDescription = mirrorOf(values);
    didChangeValueForKey(QStringLiteral("destinationDescription"));
    updateDestinationFieldVisibility();
}

// A destination without an argument (any, local network, multicast, broadcast) has nothing to type: its field
// would only be an empty box under the pop-up. It shows again as soon as an edited rule's type takes one.
void FWCRuleInspector::updateDestinationFieldVisibility()
{
    if (!m_destinationField)
        return;
    const auto rules = editedRules();
    bool wanted = rules.isEmpty();
    for (const auto& rule : rules) {
        // A rule without a destination object goes to any destination.
        const auto destination = std::dynamic_pointer_cast<FWCDestination>(rule->destination());
        if (destination && destination->hasArgument()) {
            wanted = true;
            break;
        }
    }
    m_destinationField->setHidden(!wanted);
}

void FWCRuleInspector::updatePortRangeDescriptionFromRules()
{
    QList<QString> values;
    for (const auto& rule : editedRules())
        values << rule->portRangeDescription();
    willChangeValueForKey(QStringLiteral("portRangeDescription"));
    m_portRangeDescription = mirrorOf(values);
    didChangeValueForKey(QStringLiteral("portRangeDescription"));
}

void FWCRuleInspector::updateProtocolDescriptionFromRules()
{
    QList<QString> values;
    for (const auto& rule : editedRules())
        values << rule->protocolDescription();
    willChangeValueForKey(QStringLiteral("protocolDescription"));
    m_protocolDescription = mirrorOf(values);
    didChangeValueForKey(QStringLiteral("protocolDescription"));
}

void FWCRuleInspector::observeValueForKeyPath(const QString& keyPath, NS::Object* object, const QVariantMap& change, void* context)
{
    if (object == FWCUserDefaults::sharedInstance().get() && keyPath == FWAllowGlobalEditing) {
        updateEditableState();
        return;
    }
    if (keyPath == u"selection.destinationType")
        updateDestinationTypeFromRules();
    else if (keyPath == u"selection.destination")
        updateDestinationDescriptionFromRules();
    else if (keyPath == u"selection.portRange")
        updatePortRangeDescriptionFromRules();
    else if (keyPath == u"selection.protocol")
        updateProtocolDescriptionFromRules();
    else if (keyPath == u"selection.direction")
        directionDidChange();
    else
        QVModelObjectInspector::observeValueForKeyPath(keyPath, object, change, context);
}

void FWCRuleInspector::directionDidChange()
{
    auto controller = arrayController();
    if (!controller)
        return;
    selectTabForDirection();
    const QVariant direction = controller->valueForKeyPath(QStringLiteral("selection.direction"));
    const bool multiple = NS::isControllerMarker(direction) && direction == NS::multipleValuesMarker();
    if (!multiple && (NS::isControllerMarker(direction) || direction.toLongLong() != kIncoming))
        return;
    // Incoming connections carry no name to match: rules for names become rules for addresses.
    const QVariant type = controller->valueForKeyPath(QStringLiteral("selection.destinationType"));
    if (NS::isControllerMarker(type) || !type.isValid())
        return;
    const qint64 t = type.toLongLong();
    if (t != kDomainNames && t != kHostNames)
        return;
    for (const auto& rule : editedRules())
        rule->setDestinationType(kIPAddresses);
}

void FWCRuleInspector::updateEditableState()
{
    const bool globalEditing = FWCUserDefaults::sharedInstance()->boolForKey(FWAllowGlobalEditing);
    bool editable = true;
    for (const auto& rule : editedRules())
        if (!rule->isEditable() || (!globalEditing && rule->isGlobal()))
            editable = false;
    setEditable(editable);
}

// --- the session -------------------------------------------------------------------------------------------

void FWCRuleInspector::willRunModal()
{
    const auto rules = editedRules();
    bool somePermanent = false;
    for (const auto& rule : rules)
        somePermanent = somePermanent || !rule->isTemporaryRule();
    setTemporaryCheckboxHidden(somePermanent);
    setTemporary(!somePermanent);
    setHideActionEnabled(somePermanent && rules.size() == 1);
    // A suggestion proposes no action; the inspector starts it as allow.
    for (const auto& rule : rules)
        if (rule->action() == 3)
            rule->setAction(FWCRuleActionAllow);
    QSet<qint64> lifetimes;
    for (const auto& rule : rules)
        lifetimes.insert(rule->lifetime());
    QString title = QStringLiteral("Temporarily");
    if (lifetimes.size() == 1) {
        switch (*lifetimes.begin()) {
        case 1: title = QStringLiteral("Until Quit"); break;
        case 3: title = QStringLiteral("Until Login"); break;
        case 4: title = QStringLiteral("Until Logout"); break;
        case 5: title = QStringLiteral("Until Restart"); break;
        default: break;
        }
    }
    setTemporaryCheckboxTitle(ruleInspectorText(title));
    updateEditableState();
    // The mirrors follow the new content (also when it equals the last session's).
    updateDestinationTypeFromRules();
    updateDestinationDescriptionFromRules();
    updatePortRangeDescriptionFromRules();
    updateProtocolDescriptionFromRules();
    selectTabForDirection();
}

void FWCRuleInspector::selectTabForDirection()
{
    // Incoming rules get the incoming view; mixed ones the outgoing view.
    const auto rules = editedRules();
    if (!m_tabView || rules.isEmpty())
        return;
    bool allIncoming = true;
    for (const auto& rule : rules)
        allIncoming = allIncoming && rule->direction() == kIncoming;
    m_tabView->selectTabViewItemAtIndex(allIncoming ? 1 : 0);
    // The label on the tab names the destination's controls beside and under it, also for assistive software.
    const QString label = ruleInspectorText(allIncoming ? QStringLiteral("Connections from:") : QStringLiteral("Connections to:"));
    m_typePopUp->setToolTip(label);
    m_destinationField->setToolTip(label);
}

void FWCRuleInspector::commit(const NS::ObjectRef&)
{
    auto sheet = isWindowLoaded() ? window() : nullptr;
    // Ends editing in the current field; a text that does not validate keeps the sheet open.
    if (sheet && !sheet->makeFirstResponder(static_cast<NS::Responder*>(nullptr)))
        return;
    const auto rules = editedRules();
    if (!temporaryCheckboxHidden() && !temporary())
        for (const auto& rule : rules)
            rule->turnIntoPermanentRule();
    // A rule for any process through an XPC service is a rule for that service.
    for (const auto& rule : rules) {
        if (!rule->processPath().isNull() || rule->viaProcessPath().isNull())
            continue;
        if (QVApplicationPathForExecutablePath(rule->viaProcessPath()).endsWith(QLatin1String(".xpc"))) {
            rule->setProcessPath(rule->viaProcessPath());
            rule->setViaProcessPath(QString());
        }
    }
    bool ssh = false;
    for (const auto& rule : rules)
        ssh = ssh || rule->processPath() == kSSHServer;
    if (!ssh) {
        finishCommit();
        return;
    }
    auto alert = NS::make<NS::Alert>();
    alert->setAlertStyle(NS::AlertStyle::Informational);
    alert->setMessageText(ruleInspectorText(QStringLiteral("_launchdSSHAlertMessageText")));
    alert->setInformativeText(QVLocalizedStringFromTable(QStringLiteral("_additionalNotes_launchdSSH"), QStringLiteral("RuleHelp")));
    alert->addButtonWithTitle(ruleInspectorText(QStringLiteral("Contine Anyway")));
    alert->addButtonWithTitle(ruleInspectorText(QStringLiteral("Edit")));
    std::weak_ptr<NS::Object> weak = self();
    const auto answered = [weak](NS::ModalResponse response) {
        auto me = std::dynamic_pointer_cast<FWCRuleInspector>(weak.lock());
        if (me && response == NS::ModalResponseCode::AlertFirstButton)
            me->finishCommit();
        // "Edit": the sheet stays open with the edits made so far.
    };
    if (sheet)
        alert->beginSheetModalForWindow(sheet, answered);
    else
        answered(alert->runModal());
}

void FWCRuleInspector::finishCommit() { QVModelObjectInspector::commit(nullptr); }

std::optional<NS::Size> FWCRuleInspector::windowWillResize(NS::Window* sheet, NS::Size proposed)
{
    if (!sheet)
        return std::nullopt;
    return NS::Size{sheet->frame().size.width, proposed.height};
}

// --- processes ---------------------------------------------------------------------------------------------

QString FWCRuleInspector::commonProcessPath() const
{
    auto controller = arrayController();
    if (!controller)
        return QString();
    const QVariant path = controller->valueForKeyPath(QStringLiteral("selection.processPath"));
    if (NS::isControllerMarker(path) || !path.isValid() || path.toString().isNull())
        return QString();
    return path.toString();
}

QString FWCRuleInspector::targetPath() const
{
    const QString common = commonProcessPath();
    return common.isNull() ? QString() : QVApplicationPathForExecutablePath(common);
}

void FWCRuleInspector::setSelectionValue(const QVariant& value, const QString& key)
{
    if (auto controller = arrayController())
        controller->setValueForKeyPath(value, QStringLiteral("selection.") + key);
}

void FWCRuleInspector::chooseApplication(const NS::ObjectRef&) { chooseHiddenApplication(false); }

void FWCRuleInspector::chooseSystemProcess(const NS::ObjectRef&) { chooseHiddenApplication(true); }

void FWCRuleInspector::chooseHiddenApplication(bool hidden)
{
    auto panel = NS::OpenPanel::openPanel();
    panel->setResolvesAliases(true);
    panel->setCanChooseDirectories(false);
    panel->setAllowsMultipleSelection(false);
    panel->setPrompt(ruleInspectorText(QStringLiteral("Choose")));
    panel->setShowsHiddenFiles(hidden);
    panel->setDirectoryURL(QUrl::fromLocalFile(hidden ? QStringLiteral("/usr") : QStringLiteral("/Applications")));
    std::weak_ptr<NS::Object> weak = self();
    const auto chosen = [weak, panel](NS::ModalResponse response) {
        auto me = std::dynamic_pointer_cast<FWCRuleInspector>(weak.lock());
        if (!me || response != NS::ModalResponseCode::OK || panel->URLs().isEmpty())
            return;
        me->setSelectionValue(panel->URLs().first().toLocalFile(), QStringLiteral("processBundlePath"));
    };
    auto sheet = isWindowLoaded() ? window() : nullptr;
    if (sheet)
        panel->beginSheetModalForWindow(sheet, chosen);
    else
        chosen(panel->runModal());
}

void FWCRuleInspector::chooseIOSSimulatorApplication(const NS::ObjectRef& sender)
{
    auto item = std::dynamic_pointer_cast<NS::MenuItem>(sender);
    if (!item)
        return;
    if (auto info = NS::unwrap<detail::FWCIOSAppInfo>(item->representedObject()))
        setSelectionValue(info->iOSSimulatorApplicationPath(), QStringLiteral("processBundlePath"));
}

void FWCRuleInspector::chooseAnyProcess(const NS::ObjectRef&) { setSelectionValue(QVariant(), QStringLiteral("processPath")); }

void FWCRuleInspector::revealOrRepair(const NS::ObjectRef&)
{
    const QString target = targetPath();
    if (target.isNull())
        return;
    if (QFileInfo::exists(target)) {
        NS::Workspace::sharedWorkspace()->selectFile(target, QStringLiteral("/"));
        return;
    }
    if (FWCRule::repairProcessPathOfRules(editedRules(), nullptr) == 0)
        NS::Application::sharedApplication()->beep();
}

void FWCRuleInspector::copyPath(const NS::ObjectRef&)
{
    const QString target = targetPath();
    if (target.isNull())
        return;
    auto pasteboard = NS::Pasteboard::generalPasteboard();
    pasteboard->declareTypes({NS::StringPboardType}, nullptr);
    pasteboard->setStringForType(target, NS::StringPboardType);
}

void FWCRuleInspector::chooseDestinationType(const NS::ObjectRef& sender)
{
    auto view = std::dynamic_pointer_cast<NS::View>(sender);
    auto event = NS::Application::sharedApplication()->currentEvent();
    if (!view || !event || event->type() != NS::EventType::LeftMouseDown)
        return;
    // Chosen with the mouse: the destination field takes the focus with its text selected (the key-view
    // loop is linked anew on every Tab, so the field is named, not found as the pop-up's next key view).
    if (m_destinationField && !m_destinationField->isHidden())
        m_destinationField->selectText(sender);
}

bool FWCRuleInspector::validateUserInterfaceItem(const QString& action) const
{
    if (action == u"copyPath:")
        return !commonProcessPath().isNull();
    if (action == u"chooseApplication:" || action == u"chooseSystemProcess:" || action == u"chooseAnyProcess:")
        return editable();
    return true;
}

bool FWCRuleInspector::validateMenuItem(NS::MenuItem& item) const
{
    if (item.action() == u"revealOrRepair:") {
        const QString common = commonProcessPath();
        item.setTitle(ruleInspectorText(!common.isNull() && !QFileInfo::exists(common) ? QStringLiteral("Repair Path")
                                                                           : QStringLiteral("Show in Finder")));
        return !common.isNull();
    }
    return validateUserInterfaceItem(item.action());
}

std::optional<bool> FWCRuleInspector::validateMenuItem(NS::MenuItem* item)
{
    if (!item)
        return std::nullopt;
    return validateMenuItem(*item);
}

std::optional<bool> FWCRuleInspector::validateUserInterfaceItem(NS::ValidatedUserInterfaceItem* item)
{
    if (!item)
        return std::nullopt;
    return std::as_const(*this).validateUserInterfaceItem(item->action());
}

NS::ActionHandler FWCRuleInspector::actionHandler(const QString& action)
{
    using Method = void (FWCRuleInspector::*)(const NS::ObjectRef&);
    static const QHash<QString, Method> actions = {
        {QStringLiteral("chooseApplication:"), &FWCRuleInspector::chooseApplication},
        {QStringLiteral("chooseSystemProcess:"), &FWCRuleInspector::chooseSystemProcess},
        {QStringLiteral("chooseIOSSimulatorApplication:"), &FWCRuleInspector::chooseIOSSimulatorApplication},
        {QStringLiteral("chooseAnyProcess:"), &FWCRuleInspector::chooseAnyProcess},
        {QStringLiteral("revealOrRepair:"), &FWCRuleInspector::revealOrRepair},
        {QStringLiteral("copyPath:"), &FWCRuleInspector::copyPath},
        {QStringLiteral("chooseDestinationType:"), &FWCRuleInspector::chooseDestinationType},
        {QStringLiteral("commit:"), &FWCRuleInspector::commit},
    };
    if (auto it = actions.find(action); it != actions.end())
        return NS::bindAction(this, *it);
    return QVModelObjectInspector::actionHandler(action);
}

// --- the simulator applications submenu ---------------------------------------------------------------------

void FWCRuleInspector::menuWillOpen(NS::Menu* menu)
{
    if (menu == m_processPathMenu.get()) {
        if (m_simulatorMenuItem)
            m_simulatorMenuItem->setEnabled(editable());
        for (const auto& item : m_processPathMenu->itemArray())
            if (item != m_simulatorMenuItem && !item->isSeparatorItem())
                item->setEnabled(validateMenuItem(*item));
        return;
    }
    if (menu == m_simulatorMenu.get()) {
        {
            std::lock_guard lock(m_menuLock);
            m_simulatorMenuIsOpen = true;
            ++m_simulatorMenuOpening;
        }
        updateIOSSimulatorApplicationsMenu();
    }
}

void FWCRuleInspector::menuDidClose(NS::Menu* menu)
{
    if (menu != m_simulatorMenu.get())
        return;
    std::lock_guard lock(m_menuLock);
    m_simulatorMenuIsOpen = false; // a list that arrives later is dropped
}

void FWCRuleInspector::updateIOSSimulatorApplicationsMenu()
{
    m_simulatorMenu->removeAllItems();
    auto loading = m_simulatorMenu->addItemWithTitle(ruleInspectorText(QStringLiteral("Loading\u2026")), QString(), QString());
    loading->setEnabled(false);
    auto keep = std::static_pointer_cast<FWCRuleInspector>(self());
    quint64 opening = 0;
    {
        std::lock_guard lock(m_menuLock);
        opening = m_simulatorMenuOpening;
    }
    QVBlockExtensions::performOnGlobalQueueAfterDelay(this, 0.2, [keep, opening] {
        if (!keep->isSimulatorMenuOpenFor(opening))
            return;
        QList<NS::Ref<detail::FWCIOSAppInfo>> apps;
        const QVariantMap byName = simulatorAppPathsByName();
        for (auto it = byName.cbegin(); it != byName.cend(); ++it) {
            const QVariantList paths = it.value().toList();
            if (paths.isEmpty())
                continue;
            const QString path = paths.last().toString();
            NS::Ref<NS::Image> icon = QVWorkspaceExtensions::iOSAppIconAtPath(*NS::Workspace::sharedWorkspace(), path);
            if (icon)
                icon->setSize(NS::Size{16, 16});
            apps << detail::FWCIOSAppInfo::infoWithName(FWCLocalizedBundleNameForPath(path), it.key(), icon);
        }
        QCollator collator;
        collator.setNumericMode(true);
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        std::stable_sort(apps.begin(), apps.end(),
                         [&](const auto& a, const auto& b) { return collator.compare(a->name(), b->name()) < 0; });
        QVBlockExtensions::performAsyncOnMainQueue(keep.get(), [keep, apps, opening] {
            keep->fillIOSSimulatorApplicationsMenu(apps, opening);
        });
    });
}

bool FWCRuleInspector::isSimulatorMenuOpenFor(quint64 opening) const
{
    std::lock_guard lock(m_menuLock);
    return m_simulatorMenuIsOpen && m_simulatorMenuOpening == opening;
}

void FWCRuleInspector::fillIOSSimulatorApplicationsMenu(const QList<NS::Ref<detail::FWCIOSAppInfo>>& apps, quint64 opening)
{
    if (!isSimulatorMenuOpenFor(opening))
        return;
    m_simulatorMenu->removeAllItems();
    if (apps.isEmpty()) {
        auto none = m_simulatorMenu->addItemWithTitle(ruleInspectorText(QStringLiteral("No iOS Simulator Applications found")), QString(), QString());
        none->setEnabled(false);
        return;
    }
    for (const auto& app : apps) {
        auto item = m_simulatorMenu->addItemWithTitle(app->name(), QStringLiteral("chooseIOSSimulatorApplication:"), QString());
        item->setTarget(self());
        item->setImage(app->icon());
        item->setRepresentedObject(NS::wrap(app));
    }
}

// --- errors --------------------------------------------------------------------------------------------------

void FWCRuleInspector::presentValidationError(const NS::Ref<NS::Error>& error)
{
    if (!error)
        return;
    const bool scheduled = bool(m_pendingValidationError);
    m_pendingValidationError = error;
    if (scheduled)
        return;
    // Not in the event-tracking mode: a click ends before its alert shows.
    std::weak_ptr<NS::Object> weak = self();
    NS::RunLoop::main()->perform({NS::DefaultRunLoopMode, NS::ModalPanelRunLoopMode}, [weak] {
        if (auto me = std::dynamic_pointer_cast<FWCRuleInspector>(weak.lock()))
            me->showValidationError(std::exchange(me->m_pendingValidationError, nullptr));
    });
}

void FWCRuleInspector::showValidationError(const NS::Ref<NS::Error>& error)
{
    auto sheet = isWindowLoaded() ? window() : nullptr;
    // The person is being told already; a second alert would only take the focus from the first.
    if (!error || (sheet && sheet->attachedSheet()))
        return;
    auto alert = NS::make<NS::Alert>();
    alert->setMessageText(error->localizedDescription());
    alert->setInformativeText(error->localizedRecoverySuggestion());
    alert->addButtonWithTitle(QStringLiteral("OK"));
    if (sheet)
        alert->beginSheetModalForWindow(sheet, [](NS::ModalResponse) {});
    else
        alert->runModal();
}
