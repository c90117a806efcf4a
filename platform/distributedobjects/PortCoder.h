#pragma once
// The encoder of Distributed Objects messages: the sequential coder (foundation/Archiver.h) with object
// references in place of copies where the platform's rules say so.
//
// How an object argument travels (the receiver gets a copy or a proxy):
//   - a proxy (NS::DistantObject) goes back as a reference to the receiver's own object; a proxy of another
//     connection cannot be passed on (NSInvalidArgumentException);
//   - otherwise the object's replacementObjectForCoder(coder) is asked first, with isByref()/isBycopy()
//     telling what the declaration says for this argument. A different object answered is sent by copy,
//     a proxy answered goes as that proxy, nil as nil;
//   - the object itself answered: by reference when the argument is declared byref, by copy when declared
//     bycopy, and otherwise by the default rule: by copy for the classes registered with
//     registerByCopyClass() (model values that answer themselves unless asked for a reference) and by
//     reference for every other object.
// The declaration applies to the argument (and the direct elements of a collection argument); objects
// encoded inside a copied object follow the default rule.
//
// Property-list values (strings, numbers, data, dates, arrays, dictionaries, null) always travel by value.

#include "foundation/Archiver.h"

#include <QList>
#include <vector>

namespace NS {

class Connection;

class PortCoder : public Archiver {
public:
    enum class Passing { Default, Bycopy, Byref };

    explicit PortCoder(Connection& connection);
    ~PortCoder() override; // an uncommitted coder gives back the references it exported

    Connection& connection() const { return m_connection; }

    // How the next values are passed (set per argument by the protocol machinery).
    void setPassing(Passing passing) { m_passing = passing; }
    Passing passing() const { return m_passing; }
    bool isByref() const override { return m_nesting == 0 && m_passing == Passing::Byref; }
    bool isBycopy() const override { return m_nesting == 0 && m_passing == Passing::Bycopy; }

    // Called by the connection once the message is on its way: the exported references now belong to it.
    void commit() { m_exported.clear(); }

    // Classes (and their subclasses) whose objects travel by copy by default. The same list is what a
    // receiver decodes: an object of any other class in a message is refused.
    static void registerByCopyClass(const ClassInfo& cls);
    static QList<const ClassInfo*> byCopyClasses();
    static bool passesByCopy(const ClassInfo& cls);

protected:
    void encodeObjectReference(const ObjectRef& object) override;

private:
    void encodeReference(const ObjectRef& object);

    Connection& m_connection;
    Passing m_passing = Passing::Default;
    int m_nesting = 0;
    std::vector<quint64> m_exported; // references taken while encoding, returned unless committed
};

} // namespace NS
