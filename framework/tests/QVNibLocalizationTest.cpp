// Localizing interfaces: a nib loaded in English and in German has every visible text replaced from the
// strings table named after it and its rows laid out again so no text is cut; the rules of what each kind of
// interface object localizes; which table and bundle a nib uses; and the re-layout of buttons and rows.

#include "QVAutoresizing.h"
#include "QVLocalizationPrivate.h"
#include "QVNibLocalization.h"

#include "appkit/ComboBox.h"
#include "appkit/KeyValueBinding.h"
#include "appkit/Menu.h"
#include "appkit/MenuItem.h"
#include "appkit/Nib.h"
#include "appkit/SegmentedControl.h"
#include "appkit/TextField.h"
#include "appkit/tests/AppKitTestSupport.h"
#include "foundation/Bundle.h"
#include "foundation/KeyValueCoding.h"

#include <QFile>

using NS::Ref;

namespace {

const QString SettingsApp = QStringLiteral(FW_TEST_DATA_DIR "/Settings.app");

class Model : public NS::Object {
    NS_OBJECT(Model, NS::Object)
public:
    QString name() const { return m_name; }
    void setName(const QString& name) { setAndNotify(QStringLiteral("name"), m_name, name); }

private:
    QString m_name;
};
NS_DEFINE_CLASS(Model, 0)
NS_PROPERTIES(Model, NS::attribute("name", &Model::name, &Model::setName))

class NibLocalization : public fwtest::AppKitTest {
protected:
    void SetUp() override
    {
        fwtest::AppKitTest::SetUp();
        QVLocalizationResetForTesting();
        NS::Bundle::setMainBundle(NS::Bundle::bundleWithPath(SettingsApp));
        useLanguage("en");
        QVEnableAutomaticNibLocalization();
    }
    void TearDown() override
    {
        NS::Bundle::setMainBundle(nullptr);
        NS::Bundle::setUserLanguagesOverride(std::nullopt);
        QVLocalizationResetForTesting();
        fwtest::AppKitTest::TearDown();
    }
    static void useLanguage(const char* language)
    {
        NS::Bundle::setUserLanguagesOverride(QStringList{QString::fromLatin1(language)});
        NS::Bundle::mainBundle()->invalidateCaches();
    }
    template <class T> static Ref<T> object(const Ref<NS::Nib>& nib, const char* id)
    {
        auto it = nib->objectsById().find(QString::fromLatin1(id));
        return it == nib->objectsById().end() ? nullptr : std::dynamic_pointer_cast<T>(it->second);
    }
};

// A control is cut when its frame is narrower than what its text needs.
void expectNotCut(const NS::Control& control, const char* what)
{
    EXPECT_GE(control.frame().size.width + 0.5, control.cell()->cellSize().width) << what;
}

TEST_F(NibLocalization, PreferencesNibIsTranslatedAndLaidOutInEnglishAndGerman)
{
    struct Texts {
        const char* language;
        const char* title;
        const char* label;
        const char* placeholder;
        const char* toolTip;
        const char* save;
        const char* login;
        const char* firstChoice;
        const char* menuTitle;
        const char* deleteItem;
        const char* deleteTip;
    } cases[] = {
        {"en", "Preferences", "Profile name:", "Profile name", "Shown in the menu", "Save and Close",
         "Start when you log in", "Always", "Actions", "Delete", "Removes the profile"},
        {"de", "Einstellungen", "Name des Profils:", "Profilname", "Im Menü angezeigt", "Speichern und schließen",
         "Beim Anmelden starten", "Immer", "Aktionen", "Löschen", "Entfernt das Profil"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        useLanguage(c.language);
        auto nib = NS::Nib::nibNamed(QStringLiteral("Preferences"));
        ASSERT_TRUE(nib);
        QList<NS::ObjectRef> top;
        ASSERT_TRUE(nib->instantiateWithOwner(nullptr, &top)) << nib->lastError().toStdString();

        auto window = object<NS::Window>(nib, "window");
        auto label = object<NS::TextField>(nib, "label");
        auto name = object<NS::TextField>(nib, "name");
        auto save = object<NS::Button>(nib, "save");
        auto login = object<NS::Button>(nib, "login");
        auto when = object<NS::PopUpButton>(nib, "when");
        auto actions = object<NS::Menu>(nib, "actions");
        ASSERT_TRUE(window && label && name && save && login && when && actions);

        EXPECT_EQ(window->title(), QString::fromUtf8(c.title));
        EXPECT_EQ(label->stringValue(), QString::fromUtf8(c.label));
        EXPECT_EQ(name->placeholderString(), QString::fromUtf8(c.placeholder));
        EXPECT_EQ(name->toolTip(), QString::fromUtf8(c.toolTip));
        EXPECT_EQ(save->title(), QString::fromUtf8(c.save));
        EXPECT_EQ(login->title(), QString::fromUtf8(c.login));
        EXPECT_EQ(when->itemTitleAtIndex(0), QString::fromUtf8(c.firstChoice));
        EXPECT_EQ(when->indexOfSelectedItem(), 0);
        EXPECT_EQ(actions->title(), QString::fromUtf8(c.menuTitle));
        EXPECT_EQ(actions->itemAtIndex(2)->title(), QString::fromUtf8(c.deleteItem));
        EXPECT_EQ(actions->itemAtIndex(2)->toolTip(), QString::fromUtf8(c.deleteTip));
        EXPECT_TRUE(actions->itemAtIndex(1)->isSeparatorItem());

        // Nothing is cut, and the row still reads label, field, button without overlapping.
        expectNotCut(*label, "label");
        expectNotCut(*save, "save");
        expectNotCut(*login, "login");
        expectNotCut(*when, "pop-up");
        EXPECT_LE(NSMaxX(label->frame()), NSMinX(name->frame()));
        EXPECT_LE(NSMaxX(name->frame()), NSMinX(save->frame()));
        // The right-anchored button keeps its right edge; heights never change.
        EXPECT_DOUBLE_EQ(NSMaxX(save->frame()), 400);
        EXPECT_DOUBLE_EQ(save->frame().size.height, 32);
        EXPECT_DOUBLE_EQ(label->frame().size.height, 17);
        // The field keeps its distances to its neighbours.
        EXPECT_NEAR(NSMinX(name->frame()) - NSMaxX(label->frame()), 10, 0.5);
        EXPECT_NEAR(NSMinX(save->frame()) - NSMaxX(name->frame()), 10, 0.5);
    }
}

TEST_F(NibLocalization, TableAndBundleFollowTheNib)
{
    useLanguage("de");
    // A nib made from data without a name uses the default table.
    QFile file(SettingsApp + QStringLiteral("/Contents/Resources/Preferences.nib"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    auto unnamed = NS::make<NS::Nib>(file.readAll());
    ASSERT_TRUE(unnamed->instantiateWithOwner(nullptr, nullptr));
    EXPECT_EQ(object<NS::Button>(unnamed, "save")->title(), "Speichern (Standardtabelle)");
    EXPECT_EQ(object<NS::Window>(unnamed, "window")->title(), "Preferences");

    // Loading by name: ".nib" is dropped; a missing nib answers false.
    QList<NS::ObjectRef> top;
    ASSERT_TRUE(QVLoadLocalizedNibNamed(QStringLiteral("Preferences.nib"), nullptr, &top));
    ASSERT_EQ(top.size(), 2);
    EXPECT_EQ(std::dynamic_pointer_cast<NS::Window>(top[0])->title(), "Einstellungen");
    EXPECT_FALSE(QVLoadLocalizedNibNamed(QStringLiteral("NoSuchNib"), nullptr, &top));

    const QString resources = QStringLiteral("/Contents/Resources/");
    const QString plugin = SettingsApp + resources + QStringLiteral("Plugins/Extra.bundle");
    struct Case {
        QString path;
        QString bundlePath;
    } cases[] = {
        {SettingsApp + resources + QStringLiteral("Preferences.nib"), SettingsApp},
        {plugin + resources + QStringLiteral("en.lproj/Panel.nib"), plugin},
        {QStringLiteral("/nowhere/Panel.nib"), SettingsApp},
        {QStringLiteral("/no/such/bundle.app/Contents/Resources/Panel.nib"), SettingsApp},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QVBundleForNibPath(c.path)->bundlePath(), c.bundlePath) << c.path.toStdString();
}

// Records the order in which top-level objects are localized.
std::vector<QString>& localizedOrder()
{
    static std::vector<QString> order;
    return order;
}
class RecordingView : public NS::View, public QVLocalizing {
public:
    explicit RecordingView(QString id) : m_id(std::move(id)) {}
    void localizeWithTable(const QString&, const Ref<NS::Bundle>&) override { localizedOrder().push_back(m_id); }
    QString m_id;
};
class RecordingMenu : public NS::Menu, public QVLocalizing {
public:
    explicit RecordingMenu(QString id) : m_id(std::move(id)) {}
    void localizeWithTable(const QString&, const Ref<NS::Bundle>&) override { localizedOrder().push_back(m_id); }
    QString m_id;
};

TEST_F(NibLocalization, MenusAreLocalizedBeforeTheOtherTopLevelObjects)
{
    localizedOrder().clear();
    QVLocalizeTopLevelObjects({NS::make<RecordingView>(QStringLiteral("view 1")), NS::make<RecordingMenu>(QStringLiteral("menu 1")),
                               NS::make<RecordingView>(QStringLiteral("view 2")), NS::make<RecordingMenu>(QStringLiteral("menu 2"))},
                              QStringLiteral("Preferences"), nullptr);
    EXPECT_EQ(localizedOrder(), (std::vector<QString>{QStringLiteral("menu 1"), QStringLiteral("menu 2"),
                                                      QStringLiteral("view 1"), QStringLiteral("view 2")}));
}

TEST_F(NibLocalization, EachKindOfObjectLocalizesItsOwnTexts)
{
    useLanguage("de");
    const QString table = QStringLiteral("Preferences");

    // A window with an empty title keeps it; its content view is localized all the same.
    auto window = NS::make<NS::Window>(NS::makeRect(0, 0, 200, 100), 3u);
    auto field = NS::make<NS::TextField>(NS::makeRect(10, 10, 100, 22));
    field->setPlaceholderString(QStringLiteral("Profile name"));
    window->contentView()->addSubview(field);
    QVLocalize(window.get(), table);
    EXPECT_EQ(window->title(), "");
    EXPECT_EQ(field->placeholderString(), "Profilname");

    // A button showing only an image keeps its title.
    auto picture = NS::make<NS::Button>(NS::makeRect(0, 0, 40, 40));
    picture->setTitle(QStringLiteral("Picture"));
    picture->setImagePosition(NS::CellImagePosition::ImageOnly);
    auto titled = NS::make<NS::Button>(NS::makeRect(0, 0, 40, 40));
    titled->setTitle(QStringLiteral("Picture"));
    QVLocalize(picture.get(), table);
    QVLocalize(titled.get(), table);
    EXPECT_EQ(picture->title(), "Picture");
    EXPECT_EQ(titled->title(), "Bild");

    // Segment labels and tool tips are looked up; a segment without a tool tip stays without one.
    auto segments = NS::make<NS::SegmentedControl>(NS::makeRect(0, 0, 200, 24));
    segments->setSegmentCount(2);
    segments->setLabel(QStringLiteral("Always"), 0);
    segments->segmentedCell()->setToolTip(QStringLiteral("Shown in the menu"), 0);
    segments->setLabel(QStringLiteral("Unknown"), 1);
    QVLocalize(segments.get(), table);
    EXPECT_EQ(segments->labelForSegment(0), "Immer");
    EXPECT_EQ(segments->segmentedCell()->toolTipForSegment(0), "Im Menü angezeigt");
    EXPECT_EQ(segments->labelForSegment(1), "Unknown");
    EXPECT_TRUE(segments->segmentedCell()->toolTipForSegment(1).isEmpty());

    // A combo box with a number among its items keeps items and value; one with strings only translates them.
    auto mixed = NS::make<NS::ComboBox>(NS::makeRect(0, 0, 100, 22));
    mixed->addItemsWithObjectValues({QStringLiteral("Always"), 12});
    mixed->setStringValue(QStringLiteral("Never"));
    auto strings = NS::make<NS::ComboBox>(NS::makeRect(0, 0, 100, 22));
    strings->addItemsWithObjectValues({QStringLiteral("Always"), QStringLiteral("Never")});
    strings->setStringValue(QStringLiteral("Never"));
    QVLocalize(mixed.get(), table);
    QVLocalize(strings.get(), table);
    EXPECT_EQ(mixed->objectValues(), (QVariantList{QStringLiteral("Always"), 12}));
    EXPECT_EQ(mixed->stringValue(), "Never");
    EXPECT_EQ(strings->objectValues(), (QVariantList{QStringLiteral("Immer"), QStringLiteral("Nie")}));
    EXPECT_EQ(strings->stringValue(), "Nie");

    // The application's main menu keeps its title; its items and submenus are localized.
    auto mainMenu = NS::make<NS::Menu>(QStringLiteral("Actions"));
    auto item = NS::make<NS::MenuItem>(QStringLiteral("Actions"), QString(), QString());
    auto submenu = NS::make<NS::Menu>(QStringLiteral("Actions"));
    submenu->addItem(NS::make<NS::MenuItem>(QStringLiteral("Delete"), QString(), QString()));
    item->setSubmenu(submenu);
    mainMenu->addItem(item);
    const auto previousMainMenu = app->mainMenu();
    app->setMainMenu(mainMenu);
    QVLocalize(mainMenu.get(), table);
    app->setMainMenu(previousMainMenu);
    EXPECT_EQ(mainMenu->title(), "Actions");
    EXPECT_EQ(item->title(), "Aktionen");
    EXPECT_EQ(submenu->title(), "Aktionen");
    EXPECT_EQ(submenu->itemAtIndex(0)->title(), "Löschen");
}

TEST_F(NibLocalization, BindingPlaceholdersAreLocalizedUpToTheFirstMissingPattern)
{
    useLanguage("de");
    auto model = NS::make<Model>();
    auto field = NS::make<NS::TextField>(NS::makeRect(0, 0, 100, 22));
    const QVariantMap pattern{{NS::DisplayPatternBindingOption, QStringLiteral("Always")}};
    NS::bind(field, QStringLiteral("displayPatternValue1"), model, QStringLiteral("name"), pattern);
    NS::bind(field, QStringLiteral("displayPatternValue3"), model, QStringLiteral("name"), pattern);
    NS::bind(field, NS::ValueBinding, model, QStringLiteral("name"),
             {{NS::NullPlaceholderBindingOption, QStringLiteral("Never")},
              {NS::ValueTransformerNameBindingOption, QStringLiteral("Never")}});
    QVLocalize(field.get(), QStringLiteral("Preferences"));

    const auto options = [&](const QString& binding) {
        return NS::infoForBinding(field.get(), binding).value(NS::OptionsKey).toMap();
    };
    EXPECT_EQ(options(QStringLiteral("displayPatternValue1")).value(NS::DisplayPatternBindingOption), "Immer");
    EXPECT_EQ(options(QStringLiteral("displayPatternValue3")).value(NS::DisplayPatternBindingOption), "Always");
    EXPECT_EQ(options(NS::ValueBinding).value(NS::NullPlaceholderBindingOption), "Nie");
    // Options that are not texts are left alone, and the binding still observes the same key path.
    EXPECT_EQ(options(NS::ValueBinding).value(NS::ValueTransformerNameBindingOption), "Never");
    EXPECT_EQ(NS::infoForBinding(field.get(), NS::ValueBinding).value(NS::ObservedKeyPathKey), "name");
    EXPECT_FALSE(QVLocalizeBinding(field.get(), QStringLiteral("displayPatternValue2"), QString(), nullptr,
                                   {NS::DisplayPatternBindingOption}));
}

// --- re-layout ---------------------------------------------------------------------------------------------

// Cells whose fitted width is known: 10 points per character plus 20.
template <class Base> class MeasuredCell : public Base {
public:
    NS::Size cellSize() const override { return {10.0 * double(this->title().size()) + 20, 20}; }
};
class MeasuredTextCell : public NS::TextFieldCell {
public:
    NS::Size cellSize() const override { return {10.0 * double(stringValue().size()) + 20, 20}; }
};
class MeasuredButton : public QVAutoresizingButton {
public:
    using QVAutoresizingButton::QVAutoresizingButton;
    Ref<NS::Cell> makeCell() const override { return NS::make<MeasuredCell<NS::ButtonCell>>(); }
};
class MeasuredDynamicButton : public QVDynamicAutoresizingButton {
public:
    using QVDynamicAutoresizingButton::QVDynamicAutoresizingButton;
    Ref<NS::Cell> makeCell() const override { return NS::make<MeasuredCell<NS::ButtonCell>>(); }
};
// A label that counts how often its frame is set.
class MeasuredLabel : public NS::TextField {
public:
    using NS::TextField::TextField;
    Ref<NS::Cell> makeCell() const override { return NS::make<MeasuredTextCell>(); }
    void setFrame(const NS::Rect& frame) override
    {
        ++frameSets;
        NS::TextField::setFrame(frame);
    }
    int frameSets = 0;
};

class Relayout : public NibLocalization {};

template <class T> Ref<T> placed(const Ref<NS::View>& box, NS::Rect frame, unsigned mask, const QString& text)
{
    auto view = NS::make<T>(frame);
    view->setAutoresizingMask(mask);
    if constexpr (std::is_base_of_v<NS::Button, T>)
        view->NS::Button::setTitle(text);
    else
        view->setStringValue(text);
    box->addSubview(view);
    return view;
}

TEST_F(Relayout, ButtonsKeepTheEdgeTheirMaskAnchors)
{
    // "Save" (fits in 60) is translated to "Speichern und schließen" (fits in 250): growth 190.
    struct Case {
        unsigned mask;
        double x;
    } cases[] = {
        {NS::ViewMaxXMargin, 100},                         // left edge stays
        {NS::ViewMinXMargin, 100 + 80 - 270},              // right edge stays
        {NS::ViewMinXMargin | NS::ViewMaxXMargin, 5},      // centre stays
    };
    useLanguage("de");
    for (const auto& c : cases) {
        auto button = NS::make<MeasuredButton>(NS::makeRect(100, 10, 80, 32));
        button->setAutoresizingMask(c.mask);
        button->NS::Button::setTitle(QStringLiteral("Save"));
        QVLocalize(button.get(), QStringLiteral("Preferences"));
        EXPECT_EQ(button->title(), "Speichern und schließen");
        EXPECT_EQ(button->frame(), NS::makeRect(c.x, 10, 270, 32)) << c.mask;
    }
    // A shorter text shrinks the button by as much, keeping its extra width of 20.
    auto button = NS::make<MeasuredButton>(NS::makeRect(100, 10, 120, 32));
    button->NS::Button::setTitle(QStringLiteral("Speichern und schließen"));
    button->setTitleAndAutoresize(QStringLiteral("OK"));
    EXPECT_EQ(button->frame(), NS::makeRect(100, 10, 120 - 250 + 40, 32));
}

TEST_F(Relayout, BoxMovesNeighboursAndNarrowsTheFlexibleView)
{
    useLanguage("de");
    auto box = NS::make<QVAutoresizingBox>(NS::makeRect(0, 0, 500, 40));
    box->setToolTip(QStringLiteral("Shown in the menu"));
    // Left: "Name:" (70 fitted, 80 wide) → "Name des Profils:" (190): growth 120.
    auto label = placed<MeasuredLabel>(box, NS::makeRect(10, 10, 80, 20), 0, QStringLiteral("Name:"));
    // Left, after the label: "Never" (70) → "Nie" (50): growth -20.
    auto short_ = placed<MeasuredButton>(box, NS::makeRect(100, 10, 70, 20), 0, QStringLiteral("Never"));
    // Flexible: localized, not sized to fit.
    auto field = placed<NS::TextField>(box, NS::makeRect(180, 10, 200, 22), NS::ViewWidthSizable, QString());
    field->setPlaceholderString(QStringLiteral("Profile name"));
    // Right: "Save" (60) → 250: growth 190.
    auto save = placed<MeasuredButton>(box, NS::makeRect(390, 10, 100, 32), NS::ViewMinXMargin, QStringLiteral("Save"));
    // A plain view cannot size itself: localized, never moved.
    auto plain = NS::make<NS::View>(NS::makeRect(5, 5, 10, 10));
    plain->setToolTip(QStringLiteral("Removes the profile"));
    box->addSubview(plain);

    QVLocalize(box.get(), QStringLiteral("Preferences"));

    EXPECT_EQ(label->frame(), NS::makeRect(10, 10, 200, 20));
    EXPECT_EQ(short_->frame(), NS::makeRect(100 + 120, 10, 50, 20));
    EXPECT_EQ(save->frame(), NS::makeRect(390 + 100 - 290, 10, 290, 32));
    // x grows by the left growth (100); the width loses the left growth and the right growth (190).
    EXPECT_EQ(field->frame(), NS::makeRect(280, 10, 200 - 100 - 190, 22));
    EXPECT_EQ(field->placeholderString(), "Profilname");
    EXPECT_EQ(plain->frame(), NS::makeRect(5, 5, 10, 10));
    EXPECT_EQ(plain->toolTip(), "Entfernt das Profil");
    EXPECT_EQ(box->toolTip(), "Shown in the menu");
}

TEST_F(Relayout, DynamicButtonInABoxLaysTheRowOutOnce)
{
    useLanguage("de");
    auto box = NS::make<QVAutoresizingBox>(NS::makeRect(0, 0, 500, 40));
    auto label = placed<MeasuredLabel>(box, NS::makeRect(10, 10, 80, 20), 0, QStringLiteral("Name:"));
    auto status = placed<MeasuredDynamicButton>(box, NS::makeRect(100, 10, 80, 20), 0, QStringLiteral("Save"));
    auto after = placed<MeasuredLabel>(box, NS::makeRect(190, 10, 80, 20), 0, QStringLiteral("Never"));
    label->frameSets = after->frameSets = 0;

    // Localizing leaves a dynamic button's text alone.
    QVLocalize(status.get(), QStringLiteral("Preferences"));
    EXPECT_EQ(status->title(), "Save");

    status->setTitle(QStringLiteral("Connecting"));
    EXPECT_EQ(status->title(), "Connecting");
    // "Save" (60) → "Connecting" (120): the button grows by 60 and its right neighbour moves; the others keep
    // their widths since their texts did not change.
    EXPECT_EQ(status->frame(), NS::makeRect(100, 10, 140, 20));
    EXPECT_EQ(label->frame(), NS::makeRect(10, 10, 80, 20));
    EXPECT_EQ(after->frame(), NS::makeRect(250, 10, 80, 20));
    // One pass over the row: each neighbour is fitted before and after, then placed.
    EXPECT_EQ(label->frameSets, 3);
    EXPECT_EQ(after->frameSets, 3);

    // Outside a box the button resizes alone.
    auto alone = NS::make<MeasuredDynamicButton>(NS::makeRect(100, 10, 80, 20));
    alone->NS::Button::setTitle(QStringLiteral("Save"));
    alone->setTitle(QStringLiteral("Connecting"));
    EXPECT_EQ(alone->frame(), NS::makeRect(100, 10, 140, 20));
}

} // namespace
