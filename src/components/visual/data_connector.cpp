/*
 * Connectors tie a control to a data source. SetDataSource registers the connector with a source
 * that accepts registration, and that source's changes arrive as DataEvent codes dispatched to the
 * virtual hooks ActiveChanged, RecordChanged, UpdateData and LayoutChanged. Most hooks run under
 * Lock, and events that arrive while Locked() is true are skipped. modified_ marks an edit made in
 * the control until UpdateRecord writes it through UpdateData. Field connectors resolve a named
 * field lazily against their source, the key connector adds a key field, and the lookup connector
 * owns a list connector whose events are forwarded to it as master.
 */
#include "components/visual/data_connector.h"

namespace sv {

namespace {

IVcConnectorRegistration* registrationOf(IVcDataSource* source)
{
    return dynamic_cast<IVcConnectorRegistration*>(source);
}

} // namespace

// Unregisters from a registered source so that the source no longer reaches this connector.
TVcDataConnector::~TVcDataConnector()
{
    if (IVcConnectorRegistration* registration = registrationOf(dataSource_))
        registration->UnregisterConnector(this);
}

void TVcDataConnector::Assign(const TVcDataConnector& source)
{
    SetDataSource(source.DataSource());
}

// The old source is unregistered and Disconnected runs before the new one is taken. A null source,
// or one without IVcConnectorRegistration, leaves the connector with no source.
void TVcDataConnector::SetDataSource(IVcDataSource* source)
{
    if (source == dataSource_) return;
    if (dataSource_) {
        if (IVcConnectorRegistration* registration = registrationOf(dataSource_))
            registration->UnregisterConnector(this);
        dataSource_ = nullptr;
        Disconnected();
    }
    // Only a source that takes connectors in can tell this one about its changes.
    if (IVcConnectorRegistration* registration = registrationOf(source)) {
        dataSource_ = source;
        registration->RegisterConnector(this);
        Connected();
    }
}

bool TVcDataConnector::HasDataSource() const
{
    return dataSource_ != nullptr && dataSource_->DataSet() != nullptr;
}

bool TVcDataConnector::CanEdit() const
{
    return active_ && dataSource_ != nullptr;
}

// Edit runs under Lock, so events it raises back through DataEvent are skipped; modified_ is set
// even when CanEdit is false.
void TVcDataConnector::Modify()
{
    if (!active_ || Locked()) return;
    {
        const Lock lock(*this);
        if (CanEdit()) dataSource_->Edit();
    }
    modified_ = true;
}

// Writes only after Modify, and modified_ is cleared whether or not UpdateData wrote anything.
void TVcDataConnector::UpdateRecord()
{
    if (!HasDataSource() || !modified_ || !active_) return;
    {
        const Lock lock(*this);
        UpdateData();
    }
    modified_ = false;
}

// The connector is inactive while RecordChanged runs, so a Modify during the reload returns early;
// afterwards the reload counts as unmodified.
void TVcDataConnector::ReloadData()
{
    if (!HasDataSource() || !active_) return;
    active_ = false;
    DataEvent(deRecordChanged);
    active_ = true;
    modified_ = false;
}

// active_ is set before the event so the hooks see a live connector; Disconnected raises its event
// while still active and only then goes inactive.
void TVcDataConnector::Connected()
{
    modified_ = false;
    active_ = true;
    DataEvent(deActiveChanged);
}

void TVcDataConnector::Disconnected()
{
    DataEvent(deActiveChanged);
    active_ = false;
    modified_ = false;
}

void TVcDataConnector::ActiveChanged()
{
    DataEvent(deRecordChanged);
}

void TVcDataConnector::LayoutChanged()
{
    DataEvent(deRecordChanged);
}

// ActiveChanged and LayoutChanged run without Lock because their default forms raise
// deRecordChanged, which a held Lock would skip. deUpdateData depends on active_, not on the lock.
// Every code, even an unknown one, is passed on to the master.
void TVcDataConnector::DataEvent(int code)
{
    switch (code) {
    case deActiveChanged:
        if (!Locked()) {
            ActiveChanged();
            modified_ = false;
        }
        break;
    case deRecordChanged:
        if (!Locked()) {
            {
                const Lock lock(*this);
                RecordChanged();
            }
            modified_ = false;
        }
        break;
    case deUpdateData:
        if (active_) {
            {
                const Lock lock(*this);
                UpdateData();
            }
            modified_ = false;
        }
        break;
    case deLayoutChanged:
        if (!Locked()) {
            LayoutChanged();
            modified_ = false;
        }
        break;
    default:
        break;
    }
    if (master_) master_->DataEvent(code);
}

void TVcDataConnectorField::SetName(const WideString& name)
{
    if (name == name_) return;
    name_ = name;
    Resolve();
}

void TVcDataConnectorField::Resolve()
{
    field_ = nullptr;
    if (dataSource_ && dataSource_->DataSet()) field_ = dataSource_->FieldByName(name_);
}

// A failed lookup leaves field_ null, so each later call searches by name again.
bool TVcDataConnectorField::HasField()
{
    if (!field_) Resolve();
    return dataSource_ != nullptr && field_ != nullptr;
}

bool TVcDataConnectorField::CanModify()
{
    return HasField() && dataSource_->FieldCanModify(field_);
}

WideString TVcDataConnectorField::GetAsString()
{
    return HasField() ? dataSource_->FieldText(field_) : WideString();
}

void TVcDataConnectorField::SetAsString(const WideString& text)
{
    if (HasField()) dataSource_->SetFieldText(field_, text);
}

TVcFieldValue TVcDataConnectorField::GetValue()
{
    return HasField() ? dataSource_->FieldValue(field_) : TVcFieldValue();
}

void TVcFieldDataConnector::Assign(const TVcDataConnector& source)
{
    TVcDataConnector::Assign(source);
    if (const auto* other = dynamic_cast<const TVcFieldDataConnector*>(&source))
        SetDataField(other->DataField());
}

// Renaming the field reloads the control through a record-changed event.
void TVcFieldDataConnector::SetDataField(const WideString& name)
{
    field_.SetName(name);
    DataEvent(deRecordChanged);
}

// Editing also needs the field itself to be modifiable.
bool TVcFieldDataConnector::CanEdit() const
{
    return TVcDataConnector::CanEdit() && field_.CanModify();
}

// Re-points the field at the current source; runs before each connection, disconnection,
// activation and layout change, so the field follows the source.
void TVcFieldDataConnector::ResolveFields()
{
    field_.SetDataSource(DataSource());
    field_.Resolve();
}

void TVcFieldDataConnector::Connected()
{
    ResolveFields();
    TVcDataConnector::Connected();
}

void TVcFieldDataConnector::Disconnected()
{
    ResolveFields();
    TVcDataConnector::Disconnected();
}

void TVcFieldDataConnector::ActiveChanged()
{
    ResolveFields();
    TVcDataConnector::ActiveChanged();
}

void TVcFieldDataConnector::LayoutChanged()
{
    ResolveFields();
    TVcDataConnector::LayoutChanged();
}

void TVcKeyFieldDataConnector::Assign(const TVcDataConnector& source)
{
    TVcFieldDataConnector::Assign(source);
    if (const auto* other = dynamic_cast<const TVcKeyFieldDataConnector*>(&source))
        SetKeyField(other->KeyField());
}

void TVcKeyFieldDataConnector::ResolveFields()
{
    TVcFieldDataConnector::ResolveFields();
    keyField_.SetDataSource(DataSource());
    keyField_.Resolve();
}

// The list connector is owned here; making this connector its master forwards every event the list
// side raises to this connector's hooks as well.
TVcLookupDataConnector::TVcLookupDataConnector() : list_(std::make_unique<TVcKeyFieldDataConnector>())
{
    list_->SetMaster(this);
}

void TVcLookupDataConnector::Assign(const TVcDataConnector& source)
{
    TVcKeyFieldDataConnector::Assign(source);
    if (const auto* other = dynamic_cast<const TVcLookupDataConnector*>(&source))
        list_->Assign(other->ListConnector());
}

} // namespace sv
