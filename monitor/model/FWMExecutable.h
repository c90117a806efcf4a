#pragma once
// A program file as the monitor shows it: its path, type, the enclosing application or extension bundle and
// the name derived from it (or a custom name that replaces it). Equal when paths and custom names are equal;
// the data model finds executables by (path, custom name).

#include "FWMAllocationStatistics.h"
#include "FWMModelObject.h"
#include "QVIndexable.h"

#include <QString>

class FWMDataModel;

class FWMExecutable : public FWMModelObject, public QVIndexable {
    NS_OBJECT(FWMExecutable, FWMModelObject)
public:
    FWMExecutable() = default;
    FWMExecutable(const QString& path, const QString& customName, int32_t type, FWMDataModel* model);
    ~FWMExecutable() override;

    const QString& path() const { return m_path; }
    const QString& customName() const { return m_customName; }
    QString name() const { return m_customName.isEmpty() ? m_name : m_customName; }
    int32_t type() const { return m_type; }
    const QString& bundlePath() const { return m_bundlePath; }
    void setBundlePath(const QString& bundlePath);

    FWMDataModel* dataModel() const { return m_dataModel; }
    void setDataModel(FWMDataModel* model) { m_dataModel = model; }
    void invalidate() { m_dataModel = nullptr; }
    bool isIndexed() const { return m_indexed; }
    void setIndexed(bool indexed) { m_indexed = indexed; }

    bool isEqual(const NS::Object* other) const override;
    size_t hash() const override;
    QString description() const override { return name(); }
    QVariant indexValueForKey(const QString& key) const override;
    // The same values; the duplicate model, whose index it enters.
    void initWithPrototype(const NS::Object& prototype, FWMDuplicationContext& context) override;
    void encodeWithCoder(NS::Coder& coder) const override;
    bool initWithCoder(NS::Coder& coder) override;

    static QString derivedBundlePath(const QString& path); // empty when the executable is in no bundle
    static QString derivedName(const QString& bundlePathOrPath);

private:
    QString m_path;
    QString m_customName;
    QString m_name;
    QString m_bundlePath;
    int32_t m_type = 0;
    FWMDataModel* m_dataModel = nullptr;
    bool m_indexed = false;
    FWMInstanceCounter<FWMExecutable> m_instanceCounter; // the allocation statistics
};
