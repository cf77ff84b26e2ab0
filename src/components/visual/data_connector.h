// Data connectors: what binds a control to records reached through a data source.
//
// IVcDataSource is the whole of what a connector asks of record-oriented data: whether a data set
// is there, its fields by name (as handles), a field's value as text or as a value, whether a field
// may be changed, edit mode, walking the records (first, next, end reached), the record count and
// the current record number, locating a record by key fields and value, and holding back the
// notifications to controls while a connector walks the records. A source that also offers
// IVcConnectorRegistration takes connectors in and sends them its notifications (DataEvent with
// the codes below); a source without it is never connected. No source exists in the program itself:
// with none set every operation of a connector does nothing.
//
// A connector and its source point at each other without owning each other: a source that goes
// away first sets the data source of every connector it holds to null.
#pragma once

#include "components/core/types.h"

#include <cstdint>
#include <memory>
#include <variant>

namespace sv {

class TVcDataConnector;

// A field of a data set as its source hands it out; null is "no such field".
using TVcFieldHandle = const void*;
// A field value: null, integer, floating point or text.
using TVcFieldValue = std::variant<std::monostate, std::int64_t, double, WideString>;

class IVcDataSource
{
public:
    virtual ~IVcDataSource() = default;
    // The data set behind the source; null when there is none. Two sources over one data set
    // walk the same records.
    virtual const void* DataSet() const = 0;
    virtual TVcFieldHandle FieldByName(const WideString& name) const = 0;
    virtual WideString FieldText(TVcFieldHandle field) const = 0;
    virtual void SetFieldText(TVcFieldHandle field, const WideString& text) = 0;
    virtual TVcFieldValue FieldValue(TVcFieldHandle field) const = 0;
    virtual bool FieldCanModify(TVcFieldHandle field) const = 0;
    virtual void Edit() = 0;
    virtual void First() = 0;
    virtual void Next() = 0;
    virtual bool Eof() const = 0;
    virtual int RecordCount() const = 0;
    // The current record's number (1-based), or -1 when it has none.
    virtual int RecNo() const = 0;
    virtual void SetRecNo(int recNo) = 0;
    // Moves to the first record whose key fields (names separated by ";") hold the value.
    virtual bool Locate(const WideString& keyFields, const TVcFieldValue& value) = 0;
    virtual void DisableControls() = 0;
    virtual void EnableControls() = 0;
};

class IVcConnectorRegistration
{
public:
    virtual ~IVcConnectorRegistration() = default;
    virtual void RegisterConnector(TVcDataConnector* connector) = 0;
    virtual void UnregisterConnector(TVcDataConnector* connector) = 0;
};

// Notification codes a source sends its connectors (TVcDataConnector::DataEvent).
enum TVcDataEvent : int
{
    deActiveChanged = 100,
    deRecordChanged = 101,
    deUpdateData = 102,
    deLayoutChanged = 103
};

class TVcDataConnector
{
public:
    TVcDataConnector() = default;
    virtual ~TVcDataConnector();
    TVcDataConnector(const TVcDataConnector&) = delete;
    TVcDataConnector& operator=(const TVcDataConnector&) = delete;

    // Copies the settings of another connector, level by level.
    virtual void Assign(const TVcDataConnector& source);

    IVcDataSource* DataSource() const { return dataSource_; }
    void SetDataSource(IVcDataSource* source);
    bool HasDataSource() const;

    // Puts the source into edit mode, when editing is allowed, and marks the record modified.
    void Modify();
    // Writes a modified record back.
    void UpdateRecord();
    void ReloadData();
    // A notification from the source (or from a connector whose master this is).
    void DataEvent(int code);

    bool Active() const { return active_; }
    bool Modified() const { return modified_; }
    TVcDataConnector* Master() const { return master_; }
    void SetMaster(TVcDataConnector* master) { master_ = master; }

protected:
    bool Locked() const { return lock_ > 0; }
    virtual bool CanEdit() const;
    virtual void Connected();
    virtual void Disconnected();
    virtual void ActiveChanged();
    virtual void RecordChanged() {}
    virtual void LayoutChanged();
    virtual void UpdateData() {}

    // Holds the record-change lock for its lifetime.
    class Lock
    {
    public:
        explicit Lock(TVcDataConnector& connector) : connector_(connector) { ++connector_.lock_; }
        ~Lock() { --connector_.lock_; }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        TVcDataConnector& connector_;
    };

    void SetActive(bool active) { active_ = active; }
    // Keeps the connector inactive for its lifetime, and active again afterwards (also when
    // what it guards throws).
    class Inactive
    {
    public:
        explicit Inactive(TVcDataConnector& connector) : connector_(connector), before_(connector.active_)
        {
            connector_.active_ = false;
        }
        ~Inactive() { connector_.active_ = before_; }
        Inactive(const Inactive&) = delete;
        Inactive& operator=(const Inactive&) = delete;

    private:
        TVcDataConnector& connector_;
        bool before_;
    };

private:
    IVcDataSource* dataSource_ = nullptr;
    TVcDataConnector* master_ = nullptr;
    bool active_ = false;
    bool modified_ = false;
    int lock_ = 0;
};

// A field of the connector's data source, found by name when it is first needed.
class TVcDataConnectorField
{
public:
    IVcDataSource* DataSource() const { return dataSource_; }
    void SetDataSource(IVcDataSource* source) { dataSource_ = source; }
    const WideString& Name() const { return name_; }
    void SetName(const WideString& name);
    void Resolve();
    bool HasField();
    bool CanModify();
    WideString GetAsString();
    void SetAsString(const WideString& text);
    TVcFieldValue GetValue();

private:
    IVcDataSource* dataSource_ = nullptr;
    WideString name_;
    TVcFieldHandle field_ = nullptr;
};

class TVcFieldDataConnector : public TVcDataConnector
{
public:
    void Assign(const TVcDataConnector& source) override;
    const WideString& DataField() const { return field_.Name(); }
    void SetDataField(const WideString& name);
    TVcDataConnectorField& Field() { return field_; }

protected:
    bool CanEdit() const override;
    void Connected() override;
    void Disconnected() override;
    void ActiveChanged() override;
    void LayoutChanged() override;
    virtual void ResolveFields();

private:
    mutable TVcDataConnectorField field_;
};

class TVcKeyFieldDataConnector : public TVcFieldDataConnector
{
public:
    void Assign(const TVcDataConnector& source) override;
    const WideString& KeyField() const { return keyField_.Name(); }
    void SetKeyField(const WideString& name) { keyField_.SetName(name); }
    TVcDataConnectorField& Key() { return keyField_; }

protected:
    void ResolveFields() override;

private:
    TVcDataConnectorField keyField_;
};

// A key-field connector with a second source to list records from (the list connector, whose
// notifications come on to this one).
class TVcLookupDataConnector : public TVcKeyFieldDataConnector
{
public:
    TVcLookupDataConnector();
    void Assign(const TVcDataConnector& source) override;

    TVcKeyFieldDataConnector& ListConnector() const { return *list_; }
    IVcDataSource* ListSource() const { return list_->DataSource(); }
    void SetListSource(IVcDataSource* source) { list_->SetDataSource(source); }
    const WideString& ListField() const { return list_->DataField(); }
    void SetListField(const WideString& name) { list_->SetDataField(name); }
    const WideString& ListKeyField() const { return list_->KeyField(); }
    void SetListKeyField(const WideString& name) { list_->SetKeyField(name); }

private:
    std::unique_ptr<TVcKeyFieldDataConnector> list_;
};

} // namespace sv
