#include "appkit/Nib.h"

#include "appkit/Application.h"
#include "appkit/Button.h"
#include "appkit/Color.h"
#include "appkit/Control.h"
#include "appkit/Font.h"
#include "appkit/Image.h"
#include "appkit/KeyValueBinding.h"
#include "appkit/Menu.h"
#include "appkit/ObjectController.h"
#include "appkit/PopUpButton.h"
#include "appkit/TableColumn.h"
#include "appkit/TextField.h"
#include "appkit/View.h"
#include "appkit/Window.h"
#include "appkit/WindowController.h"
#include "foundation/Bundle.h"
#include "foundation/Exception.h"
#include "foundation/KeyValueCoding.h"
#include "foundation/Log.h"
#include "foundation/Number.h"
#include "foundation/PropertyList.h"

#include <QFile>

namespace NS {

NS_DEFINE_CLASS_NAMED(Nib, "NSNib", 0)

namespace {

Nib::LoadHook& loadHook()
{
    static Nib::LoadHook hook;
    return hook;
}

struct LoadError {
    QString text;
};

[[noreturn]] void fail(const QString& text) { throw LoadError{text}; }

// A one-way binding: the destination's key path drives a property of the source.
class NibBinding : public Object {
public:
    NibBinding(ObjectRef source, QString binding, ObjectRef destination, QString keyPath)
        : m_source(source), m_binding(std::move(binding)), m_destination(std::move(destination)), m_keyPath(std::move(keyPath))
    {
    }
    void start()
    {
        if (auto destination = m_destination.lock())
            destination->addObserver(this, m_keyPath, KeyValueObservingOptionInitial | KeyValueObservingOptionNew);
        // Values the user changes go back to the model.
        if (auto control = std::dynamic_pointer_cast<Control>(m_source.lock());
            control && (m_binding == u"value" || m_binding == u"selectedIndex")) {
            Weak<Object> weakSelf = weak_from_this();
            control->addUserChangeHandler([weakSelf](Control& c) {
                if (auto self = std::static_pointer_cast<NibBinding>(weakSelf.lock()))
                    self->pushBack(c);
            });
        }
    }
    void pushBack(Control& control)
    {
        QVariant value;
        if (m_binding == u"selectedIndex" && dynamic_cast<PopUpButton*>(&control))
            value = qlonglong(static_cast<PopUpButton&>(control).indexOfSelectedItem());
        else if (dynamic_cast<Button*>(&control) && !dynamic_cast<PopUpButton*>(&control))
            value = qlonglong(static_cast<Button&>(control).state());
        else
            value = control.objectValue();
        auto destination = m_destination.lock();
        if (!destination)
            return;
        m_pushing = true;
        try {
            destination->setValueForKeyPath(value, m_keyPath);
        } catch (const Exception& e) {
            logMessage(QStringLiteral("Binding %1 to %2: %3").arg(m_binding, m_keyPath, e.reason()));
        }
        m_pushing = false;
    }
    ~NibBinding() override
    {
        try {
            if (auto destination = m_destination.lock())
                destination->removeObserver(this, m_keyPath);
        } catch (...) {
        }
    }
    void observeValueForKeyPath(const QString&, Object*, const QVariantMap&, void*) override
    {
        auto source = m_source.lock();
        auto destination = m_destination.lock();
        if (!source || !destination || m_pushing)
            return;
        apply(*source, destination->valueForKeyPath(m_keyPath));
    }
    void apply(Object& source, const QVariant& value)
    {
        auto* control = dynamic_cast<Control*>(&source);
        auto* view = dynamic_cast<View*>(&source);
        if (m_binding == u"enabled" && control)
            control->setEnabled(boolValue(value));
        else if (m_binding == u"hidden" && view)
            view->setHidden(boolValue(value));
        else if (m_binding == u"value" && dynamic_cast<Button*>(&source) && !dynamic_cast<PopUpButton*>(&source))
            static_cast<Button&>(source).setState(ControlStateValue(longLongValue(value)));
        else if (m_binding == u"value" && control)
            control->setObjectValue(value);
        else if (m_binding == u"selectedIndex" && dynamic_cast<PopUpButton*>(&source))
            static_cast<PopUpButton&>(source).selectItemAtIndex(long(longLongValue(value)));
        else if (m_binding == u"title" && dynamic_cast<Window*>(&source))
            static_cast<Window&>(source).setTitle(value.toString());
        else if (m_binding == u"title" && dynamic_cast<Button*>(&source))
            static_cast<Button&>(source).setTitle(value.toString());
        else
            source.setValueForKey(value, m_binding);
    }

private:
    Weak<Object> m_source;
    QString m_binding;
    Weak<Object> m_destination; // not retained: the owner usually holds the views that hold the binding
    QString m_keyPath;
    bool m_pushing = false;
};

// Bindings live as long as their source object.
const char bindingsKey = 0;

class Loader {
public:
    Loader(const QVariantMap& root, const ObjectRef& owner, const QString& name) : m_root(root), m_owner(owner), m_name(name) {}

    std::map<QString, ObjectRef> objects;
    QList<ObjectRef> topLevel;

    void run()
    {
        if (m_root.value(QStringLiteral("FWNibVersion")).toLongLong() != 1)
            fail(QStringLiteral("not a nib of version 1"));
        const QVariant objectsValue = m_root.value(QStringLiteral("objects"));
        if (objectsValue.metaType().id() != QMetaType::QVariantMap)
            fail(QStringLiteral("\"objects\" is missing or not a dictionary"));
        m_descriptions = objectsValue.toMap();
        if (m_owner)
            objects[QStringLiteral("$owner")] = m_owner;
        objects[QStringLiteral("$application")] = Application::sharedApplication();
        for (auto it = m_descriptions.cbegin(); it != m_descriptions.cend(); ++it) {
            if (it.key().startsWith(QLatin1Char('$')))
                fail(QStringLiteral("object id \"%1\" is reserved").arg(it.key()));
            const QVariantMap d = it.value().toMap();
            const QString cls = d.value(QStringLiteral("class")).toString();
            ObjectRef o;
            if (cls == u"NSMenuItem" && boolValue(d.value(QStringLiteral("separator"))))
                o = MenuItem::separatorItem();
            else
                o = ClassRegistry::instantiate(cls);
            if (!o)
                fail(QStringLiteral("object \"%1\": unknown class \"%2\"").arg(it.key(), cls));
            objects[it.key()] = o;
        }
        // Windows last, so their content views are complete when they adopt them.
        for (int pass = 0; pass < 2; ++pass)
            for (auto it = m_descriptions.cbegin(); it != m_descriptions.cend(); ++it) {
                const bool isWindow = bool(std::dynamic_pointer_cast<Window>(objects[it.key()]));
                if (isWindow == (pass == 1))
                    setProperties(it.key(), it.value().toMap());
            }
        for (const QVariant& c : m_root.value(QStringLiteral("connections")).toList())
            connect(c.toMap());
        for (const QVariant& id : m_root.value(QStringLiteral("topLevelObjects")).toList())
            topLevel.append(ref(id.toString(), QStringLiteral("topLevelObjects")));
    }

    void startBindings()
    {
        for (auto& b : m_bindings)
            b->start();
        for (auto& bind : m_layerBindings)
            bind();
    }

private:
    ObjectRef ref(const QString& id, const QString& where) const
    {
        if (id == u"$firstResponder")
            return nullptr;
        auto it = objects.find(id);
        if (it == objects.end() || (!it->second && id != u"$owner"))
            fail(QStringLiteral("%1: no object \"%2\"").arg(where, id));
        return it->second;
    }

    // Resolves references and typed values.
    QVariant value(const QVariant& v, const QString& where) const
    {
        const int type = v.metaType().id();
        if (type == QMetaType::QString) {
            const QString s = v.toString();
            if (s.startsWith(QStringLiteral("@@")))
                return s.mid(1);
            if (s.startsWith(QLatin1Char('@')))
                return wrap(ref(s.mid(1), where));
            return s;
        }
        if (type == QMetaType::QVariantList) {
            QVariantList out;
            for (const QVariant& e : v.toList())
                out.append(value(e, where));
            return out;
        }
        if (type == QMetaType::QVariantMap) {
            const QVariantMap m = v.toMap();
            const QString t = m.value(QStringLiteral("$type")).toString();
            if (t.isEmpty()) {
                QVariantMap out;
                for (auto it = m.cbegin(); it != m.cend(); ++it)
                    out.insert(it.key(), value(it.value(), where));
                return out;
            }
            if (t == u"color") {
                const QStringList parts = m.value(QStringLiteral("rgba")).toString().split(QLatin1Char(' '), Qt::SkipEmptyParts);
                if (parts.size() != 4)
                    fail(QStringLiteral("%1: a colour needs \"rgba\" with four numbers").arg(where));
                return wrap(Color::colorWithSRGBRed(parts[0].toDouble(), parts[1].toDouble(), parts[2].toDouble(), parts[3].toDouble()));
            }
            if (t == u"font") {
                const QString name = m.value(QStringLiteral("name")).toString();
                const double size = m.value(QStringLiteral("size")).toDouble();
                Ref<Font> f = name == u"system"       ? Font::systemFontOfSize(size)
                              : name == u"boldSystem" ? Font::boldSystemFontOfSize(size)
                                                      : Font::fontWithName(name, size);
                if (!f)
                    fail(QStringLiteral("%1: bad font").arg(where));
                return wrap(f);
            }
            if (t == u"image") {
                auto img = Image::imageNamed(m.value(QStringLiteral("name")).toString());
                return img ? wrap(img) : QVariant();
            }
            fail(QStringLiteral("%1: unknown value type \"%2\"").arg(where, t));
        }
        return v;
    }

    static Rect rectOf(const QVariant& v) { return NSRectFromString(v.toString()); }
    static Size sizeOf(const QVariant& v) { return NSSizeFromString(v.toString()); }

    bool setViewProperty(View& view, const QString& key, const QVariant& v, const QString& where)
    {
        if (key == u"frame")
            view.setFrame(rectOf(v));
        else if (key == u"autoresizingMask")
            view.setAutoresizingMask(unsigned(longLongValue(v)));
        else if (key == u"hidden")
            view.setHidden(boolValue(v));
        else if (key == u"toolTip")
            view.setToolTip(v.toString());
        else if (key == u"identifier")
            view.setIdentifier(v.toString());
        else if (key == u"subviews") {
            for (const QVariant& e : v.toList()) {
                auto sub = unwrap<View>(e);
                if (!sub)
                    fail(QStringLiteral("%1: subviews must be views").arg(where));
                view.addSubview(sub);
            }
        } else if (key == u"nextKeyView") {
            auto next = unwrap<View>(v);
            if (!next)
                fail(QStringLiteral("%1: nextKeyView must be a view").arg(where));
            view.setNextKeyView(next.get());
        } else
            return false;
        return true;
    }

    bool setControlProperty(Control& c, const QString& key, const QVariant& v, const QString& where)
    {
        if (key == u"action")
            c.setAction(v.toString());
        else if (key == u"target")
            c.setTarget(unwrapObject(v));
        else if (key == u"tag")
            c.setTag(long(longLongValue(v)));
        else if (key == u"enabled")
            c.setEnabled(boolValue(v));
        else if (key == u"font") {
            auto f = unwrap<Font>(v);
            if (!f)
                fail(QStringLiteral("%1: font must be a font").arg(where));
            c.setFont(f);
        } else if (key == u"alignment")
            c.setAlignment(TextAlignment(std::clamp<qlonglong>(longLongValue(v), 0, 4)));
        else if (auto* b = dynamic_cast<Button*>(&c); b && key == u"buttonType")
            b->setButtonType(ButtonType(std::clamp<qlonglong>(longLongValue(v), 0, 9)));
        else if (b && key == u"bezelStyle")
            b->setBezelStyle(BezelStyle(std::clamp<qlonglong>(longLongValue(v), 1, 15)));
        else if (auto* p = dynamic_cast<PopUpButton*>(&c); p && key == u"items") {
            QStringList titles;
            for (const QVariant& t : v.toList())
                titles.append(t.toString());
            p->addItemsWithTitles(titles);
        } else if (key == u"stringValue" && !b)
            c.setStringValue(v.toString());
        else if (key == u"objectValue")
            c.setObjectValue(v);
        else
            return false;
        return true;
    }

    bool setWindowProperty(Window& w, const QString& key, const QVariant& v, const QString& where)
    {
        if (key == u"contentRect")
            w.setFrameFromInterface(w.frameRectForContentRect(rectOf(v)));
        else if (key == u"styleMask")
            w.setStyleMask(unsigned(longLongValue(v)));
        else if (key == u"title")
            w.setTitle(v.toString());
        else if (key == u"contentView") {
            auto view = unwrap<View>(v);
            if (!view)
                fail(QStringLiteral("%1: contentView must be a view").arg(where));
            w.setContentView(view);
        } else if (key == u"initialFirstResponder")
            w.setInitialFirstResponder(unwrap<View>(v).get());
        else if (key == u"minSize")
            w.setMinSize(sizeOf(v));
        else if (key == u"maxSize")
            w.setMaxSize(sizeOf(v));
        else if (key == u"level")
            w.setLevel(int(longLongValue(v)));
        else if (key == u"releasedWhenClosed")
            w.setReleasedWhenClosed(boolValue(v));
        else if (key == u"frameAutosaveName")
            w.setFrameAutosaveName(v.toString());
        else
            return false;
        return true;
    }

    bool setMenuProperty(Object& o, const QString& key, const QVariant& v, const QString& where)
    {
        if (auto* menu = dynamic_cast<Menu*>(&o)) {
            if (key == u"title")
                menu->setTitle(v.toString());
            else if (key == u"autoenablesItems")
                menu->setAutoenablesItems(boolValue(v));
            else if (key == u"items") {
                for (const QVariant& e : v.toList()) {
                    auto item = unwrap<MenuItem>(e);
                    if (!item)
                        fail(QStringLiteral("%1: menu items must be menu items").arg(where));
                    menu->addItem(item);
                }
            } else
                return false;
            return true;
        }
        auto* item = dynamic_cast<MenuItem*>(&o);
        if (!item)
            return false;
        if (key == u"separator")
            return true; // decided when the object was made
        if (key == u"title")
            item->setTitle(v.toString());
        else if (key == u"action")
            item->setAction(v.toString());
        else if (key == u"target")
            item->setTarget(unwrapObject(v));
        else if (key == u"keyEquivalent")
            item->setKeyEquivalent(v.toString());
        else if (key == u"keyEquivalentModifierMask")
            item->setKeyEquivalentModifierMask(std::uint64_t(longLongValue(v)));
        else if (key == u"tag")
            item->setTag(long(longLongValue(v)));
        else if (key == u"state")
            item->setState(ControlStateValue(longLongValue(v)));
        else if (key == u"enabled")
            item->setEnabled(boolValue(v));
        else if (key == u"hidden")
            item->setHidden(boolValue(v));
        else if (key == u"submenu") {
            auto sub = unwrap<Menu>(v);
            if (!sub)
                fail(QStringLiteral("%1: submenu must be a menu").arg(where));
            item->setSubmenu(sub);
        } else if (key == u"representedObject")
            item->setRepresentedObject(v);
        else if (key == u"indentationLevel")
            item->setIndentationLevel(long(longLongValue(v)));
        else if (key == u"toolTip")
            item->setToolTip(v.toString());
        else
            return false;
        return true;
    }

    void setProperties(const QString& id, const QVariantMap& d)
    {
        ObjectRef o = objects[id];
        for (auto it = d.cbegin(); it != d.cend(); ++it) {
            const QString& key = it.key();
            if (key == u"class")
                continue;
            const QString where = QStringLiteral("object \"%1\", key \"%2\"").arg(id, key);
            const QVariant v = value(it.value(), where);
            if (setMenuProperty(*o, key, v, where))
                continue;
            if (auto* w = dynamic_cast<Window*>(o.get()); w && setWindowProperty(*w, key, v, where))
                continue;
            if (auto* c = dynamic_cast<Control*>(o.get()); c && setControlProperty(*c, key, v, where))
                continue;
            if (auto* view = dynamic_cast<View*>(o.get()); view && setViewProperty(*view, key, v, where))
                continue;
            try {
                o->setValueForKey(v, key);
            } catch (const Exception& e) {
                fail(QStringLiteral("%1: %2").arg(where, e.reason()));
            }
        }
    }

    void connect(const QVariantMap& c)
    {
        const QString type = c.value(QStringLiteral("type")).toString();
        const QString where = QStringLiteral("connection %1 from \"%2\"").arg(type, c.value(QStringLiteral("source")).toString());
        ObjectRef source = ref(c.value(QStringLiteral("source")).toString(), where);
        if (!source)
            fail(QStringLiteral("%1: no source").arg(where));
        const QString destId = c.value(QStringLiteral("destination")).toString();
        ObjectRef destination = ref(destId, where);
        if (type == u"outlet") {
            const QString key = c.value(QStringLiteral("key")).toString();
            try {
                source->setValueForKey(wrap(destination), key);
            } catch (const Exception& e) {
                fail(QStringLiteral("%1: %2").arg(where, e.reason()));
            }
        } else if (type == u"action") {
            const QString selector = c.value(QStringLiteral("selector")).toString();
            if (selector.isEmpty())
                fail(QStringLiteral("%1: no selector").arg(where));
            if (destination && !asActionTarget(destination))
                fail(QStringLiteral("%1: the destination cannot receive actions").arg(where));
            if (auto* control = dynamic_cast<Control*>(source.get())) {
                control->setTarget(destination);
                control->setAction(selector);
            } else if (auto* item = dynamic_cast<MenuItem*>(source.get())) {
                item->setTarget(destination);
                item->setAction(selector);
            } else if (auto* cell = dynamic_cast<Cell*>(source.get())) {
                cell->setTarget(destination);
                cell->setAction(selector);
            } else {
                fail(QStringLiteral("%1: the source cannot send actions").arg(where));
            }
            if (destination && !asActionTarget(destination)->respondsToAction(selector))
                logMessage(QStringLiteral("Nib %1: %2 does not answer %3").arg(m_name, destination->className(), selector));
        } else if (type == u"binding") {
            if (!destination)
                fail(QStringLiteral("%1: a binding needs a destination").arg(where));
            const QString name = c.value(QStringLiteral("binding")).toString();
            const QVariant options = c.value(QStringLiteral("options"));
            if (options.isValid() && options.metaType() != QMetaType::fromType<QVariantMap>())
                fail(QStringLiteral("%1: binding options must be a dictionary").arg(where));
            static const QStringList simple{QStringLiteral("value"), QStringLiteral("selectedIndex"), QStringLiteral("enabled"),
                                            QStringLiteral("hidden"), QStringLiteral("title")};
            if (options.isValid() || !simple.contains(name) || dynamic_cast<TableColumn*>(source.get()) ||
                dynamic_cast<ObjectController*>(source.get())) {
                // Options, controllers and the other binding names go through the bindings layer.
                const QString keyPath = c.value(QStringLiteral("keyPath")).toString();
                m_layerBindings.push_back([source, name, destination, keyPath, map = options.toMap()] {
                    NS::bind(source, name, destination, keyPath, map);
                });
                return;
            }
            auto binding = make<NibBinding>(source, c.value(QStringLiteral("binding")).toString(), destination,
                                            c.value(QStringLiteral("keyPath")).toString());
            m_bindings.push_back(binding);
            QVariantList held = associatedObject(source.get(), &bindingsKey).toList();
            held.append(wrap(binding));
            setAssociatedObject(source.get(), &bindingsKey, held, AssociationPolicy::Retain);
        } else {
            fail(QStringLiteral("%1: unknown connection type").arg(where));
        }
    }

    QVariantMap m_root;
    ObjectRef m_owner;
    QString m_name;
    QVariantMap m_descriptions;
    std::vector<Ref<NibBinding>> m_bindings;
    std::vector<std::function<void()>> m_layerBindings;
};

} // namespace

Ref<Nib> Nib::nibNamed(const QString& name, const Ref<Bundle>& bundle)
{
    installWindowControllerLoader();
    Ref<Bundle> b = bundle ? bundle : Bundle::mainBundle();
    if (!b)
        return nullptr;
    const QString path = b->pathForResource(name, QStringLiteral("nib"));
    if (path.isEmpty())
        return nullptr;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.size() > PropertyList::MaxInputSize)
        return nullptr;
    auto nib = make<Nib>(f.readAll(), name, b);
    return nib->isValid() ? nib : nullptr;
}

Nib::Nib(const QByteArray& data, const QString& name, const Ref<Bundle>& bundle) : m_name(name), m_bundle(bundle)
{
    installWindowControllerLoader();
    QString error;
    const QVariant root = PropertyList::read(data, &error);
    if (root.metaType().id() != QMetaType::QVariantMap) {
        m_error = error.isEmpty() ? QStringLiteral("the nib is not a dictionary") : error;
        return;
    }
    m_root = root;
}

bool Nib::instantiateWithOwner(const ObjectRef& owner, QList<ObjectRef>* topLevelObjects)
{
    m_objects.clear();
    if (!m_root.isValid()) {
        if (m_error.isEmpty())
            m_error = QStringLiteral("the nib could not be read");
        return false;
    }
    Loader loader(m_root.toMap(), owner, m_name);
    try {
        loader.run();
    } catch (const LoadError& e) {
        m_error = e.text;
        logMessage(QStringLiteral("Nib %1: %2").arg(m_name, e.text));
        return false;
    } catch (const Exception& e) {
        m_error = e.reason();
        logMessage(QStringLiteral("Nib %1: %2").arg(m_name, e.reason()));
        return false;
    }
    m_error.clear();
    m_objects = loader.objects;
    loader.startBindings();
    // awakeFromNib: every made object, then the owner.
    for (const auto& [id, object] : m_objects)
        if (id != u"$owner" && id != u"$application")
            if (auto* a = dynamic_cast<NibAwaking*>(object.get()))
                a->awakeFromNib();
    if (auto* a = dynamic_cast<NibAwaking*>(owner.get()))
        a->awakeFromNib();
    if (topLevelObjects)
        *topLevelObjects = loader.topLevel;
    if (loadHook())
        loadHook()(loader.topLevel, m_name, m_bundle);
    return true;
}

const QStringList& Nib::localizableKeys()
{
    static const QStringList keys{QStringLiteral("title"),       QStringLiteral("alternateTitle"),
                                  QStringLiteral("stringValue"), QStringLiteral("placeholderString"),
                                  QStringLiteral("toolTip"),     QStringLiteral("label"),
                                  QStringLiteral("paletteLabel"), QStringLiteral("messageText"),
                                  QStringLiteral("informativeText"), QStringLiteral("items")};
    return keys;
}

void Nib::setLoadHook(LoadHook hook) { loadHook() = std::move(hook); }

void Nib::installWindowControllerLoader()
{
    static const bool installed = [] {
        WindowController::setNibWindowLoader([](WindowController& controller, const QString& nibName) -> Ref<Window> {
            ObjectRef owner = controller.owner() ? controller.owner() : controller.self();
            auto nib = Nib::nibNamed(nibName);
            QList<ObjectRef> top;
            if (!nib || !nib->instantiateWithOwner(owner, &top))
                return nullptr;
            // The owner's "window" outlet, else the first top-level window.
            const auto& objects = nib->objectsById();
            for (const QVariant& c : nib->m_root.toMap().value(QStringLiteral("connections")).toList()) {
                const QVariantMap m = c.toMap();
                if (m.value(QStringLiteral("type")).toString() == u"outlet" &&
                    m.value(QStringLiteral("source")).toString() == u"$owner" &&
                    m.value(QStringLiteral("key")).toString() == u"window") {
                    auto it = objects.find(m.value(QStringLiteral("destination")).toString());
                    if (it != objects.end())
                        if (auto w = std::dynamic_pointer_cast<Window>(it->second))
                            return w;
                }
            }
            for (const auto& o : top)
                if (auto w = std::dynamic_pointer_cast<Window>(o))
                    return w;
            return nullptr;
        });
        return true;
    }();
    (void)installed;
}

} // namespace NS
