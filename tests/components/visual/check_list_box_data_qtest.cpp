// The check-list box bound to records: rows from a list source, check marks from a data field
// (of the same record, or of the record with the same key in another data set), clicks written
// back, and every operation a no-op while the binding is not usable.
#include "components/visual/check_list_box.h"

#include "support/qtest_main.h"

#include <QTest>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace sv;

namespace {

// A small table with one cursor, shared by every source over it, that tells the connectors of
// its sources when it moves or changes (unless their controls are disabled).
class MemoryDataSet
{
public:
    MemoryDataSet(std::vector<WideString> fields, std::vector<std::vector<WideString>> rows)
        : fields_(std::move(fields)), rows_(std::move(rows))
    {
    }

    int FieldIndex(const WideString& name) const
    {
        const auto found = std::find(fields_.begin(), fields_.end(), name);
        return found == fields_.end() ? -1 : static_cast<int>(found - fields_.begin());
    }
    WideString& Cell(int row, const WideString& field)
    {
        return rows_[static_cast<std::size_t>(row)][static_cast<std::size_t>(FieldIndex(field))];
    }
    WideString& Current(int field)
    {
        return rows_[static_cast<std::size_t>(cursor_)][static_cast<std::size_t>(field)];
    }
    // Changes a cell as another user of the data would, and says so.
    void Change(int row, const WideString& field, const WideString& text)
    {
        Cell(row, field) = text;
        if (row == cursor_) Notify(deRecordChanged);
    }

    int RecordCount() const { return static_cast<int>(rows_.size()); }
    int Cursor() const { return rows_.empty() ? -1 : cursor_; }
    bool Eof() const { return eof_ || rows_.empty(); }
    void MoveTo(int row, bool eof = false)
    {
        eof_ = eof;
        if (row == cursor_) return;
        cursor_ = row;
        Notify(deRecordChanged);
    }
    bool Locate(const WideString& field, const TVcFieldValue& value)
    {
        const int column = FieldIndex(field);
        const auto* text = std::get_if<WideString>(&value);
        if (column < 0 || !text) return false;
        for (int row = 0; row < RecordCount(); ++row)
            if (rows_[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)] == *text) {
                MoveTo(row);
                return true;
            }
        return false;
    }

    void Notify(int code)
    {
        if (disabled_ > 0) return;
        const std::vector<TVcDataConnector*> connectors = connectors_;
        for (TVcDataConnector* connector : connectors)
            connector->DataEvent(code);
    }

    std::vector<WideString> readOnly;
    std::vector<TVcDataConnector*> connectors_;
    int disabled_ = 0;
    int edits = 0;

private:
    std::vector<WideString> fields_;
    std::vector<std::vector<WideString>> rows_;
    int cursor_ = 0;
    bool eof_ = false;
};

TVcFieldHandle handleOf(int column)
{
    return reinterpret_cast<TVcFieldHandle>(static_cast<std::intptr_t>(column + 1));
}

int columnOf(TVcFieldHandle field)
{
    return static_cast<int>(reinterpret_cast<std::intptr_t>(field)) - 1;
}

// A data source over a data set, without the registration a connector needs.
class PlainSource : public IVcDataSource
{
public:
    explicit PlainSource(MemoryDataSet* set) : set_(set) {}

    const void* DataSet() const override { return set_; }
    TVcFieldHandle FieldByName(const WideString& name) const override
    {
        const int column = set_->FieldIndex(name);
        return column < 0 ? nullptr : handleOf(column);
    }
    WideString FieldText(TVcFieldHandle field) const override { return set_->Current(columnOf(field)); }
    void SetFieldText(TVcFieldHandle field, const WideString& text) override
    {
        set_->Current(columnOf(field)) = text;
    }
    TVcFieldValue FieldValue(TVcFieldHandle field) const override { return set_->Current(columnOf(field)); }
    bool FieldCanModify(TVcFieldHandle field) const override
    {
        const auto& fixed = set_->readOnly;
        for (const auto& name : fixed)
            if (set_->FieldIndex(name) == columnOf(field)) return false;
        return true;
    }
    void Edit() override { ++set_->edits; }
    void First() override { set_->MoveTo(0); }
    void Next() override
    {
        if (set_->Cursor() + 1 < set_->RecordCount())
            set_->MoveTo(set_->Cursor() + 1);
        else
            set_->MoveTo(set_->Cursor(), true);
    }
    bool Eof() const override { return set_->Eof(); }
    int RecordCount() const override { return set_->RecordCount(); }
    int RecNo() const override { return set_->Cursor() < 0 ? -1 : set_->Cursor() + 1; }
    void SetRecNo(int recNo) override { set_->MoveTo(recNo - 1); }
    bool Locate(const WideString& keyFields, const TVcFieldValue& value) override
    {
        return set_->Locate(keyFields, value);
    }
    void DisableControls() override { ++set_->disabled_; }
    void EnableControls() override { --set_->disabled_; }

protected:
    MemoryDataSet* set_;
};

class MemorySource : public PlainSource, public IVcConnectorRegistration
{
public:
    using PlainSource::PlainSource;
    void RegisterConnector(TVcDataConnector* connector) override { set_->connectors_.push_back(connector); }
    void UnregisterConnector(TVcDataConnector* connector) override
    {
        auto& list = set_->connectors_;
        list.erase(std::remove(list.begin(), list.end(), connector), list.end());
    }
};

std::vector<bool> checkMarks(const TVcCheckListBox& box)
{
    std::vector<bool> marks;
    for (int i = 0; i < box.Count(); ++i)
        marks.push_back(box.Checked(i));
    return marks;
}

QStringList rows(const TVcCheckListBox& box)
{
    QStringList texts;
    for (int i = 0; i < box.Count(); ++i)
        texts << box.ItemText(i);
    return texts;
}

// What a click on a row's check box does: the mark flips with the list's signals on.
void clickCheck(TVcCheckListBox& box, int row)
{
    box.setCurrentRow(row);
    QListWidgetItem* item = box.item(row);
    item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}

// Counts the steps the notifications run.
class RecordingConnector : public TVcFieldDataConnector
{
public:
    int activeChanged = 0;
    int recordChanged = 0;
    int updates = 0;
    int layoutChanged = 0;

protected:
    void ActiveChanged() override
    {
        ++activeChanged;
        TVcFieldDataConnector::ActiveChanged();
    }
    void RecordChanged() override
    {
        ++recordChanged;
        Modify(); // locked: ignored
    }
    void UpdateData() override { ++updates; }
    void LayoutChanged() override
    {
        ++layoutChanged;
        TVcFieldDataConnector::LayoutChanged();
    }
};

// A source whose moves fail once told to.
class FailingMoveSource : public MemorySource
{
public:
    using MemorySource::MemorySource;
    void SetRecNo(int recNo) override
    {
        if (failMoves) throw std::runtime_error("the move failed");
        MemorySource::SetRecNo(recNo);
    }
    bool failMoves = false;
};

// A list box that binds through a connector of its own kind.
class OwnConnectorBox : public TVcCheckListBox
{
public:
    class Connector : public TVcCheckListBoxDataConnector
    {
    public:
        using TVcCheckListBoxDataConnector::TVcCheckListBoxDataConnector;
    };

protected:
    std::unique_ptr<TVcCheckListBoxDataConnector> MakeConnector() override
    {
        return std::make_unique<Connector>(this);
    }
};

} // namespace

class CheckListBoxDataTest : public QObject
{
    Q_OBJECT

private slots:
    void oneDataSetGivesRowsMarksAndWritesClicksBack()
    {
        MemoryDataSet tracks({u"NAME", u"KEEP"}, {{u"Intro", u"1"}, {u"Song", u"0"}, {u"Outro", u"yes"}});
        MemorySource source(&tracks);
        TVcCheckListBox box;
        TVcCheckListBoxDataConnector& connector = box.DataConnector();
        QCOMPARE(connector.ValueChecked(), WideString(u"1"));
        QCOMPARE(connector.ValueUnchecked(), WideString(u"0"));
        connector.SetListField(u"NAME");
        connector.SetDataField(u"KEEP");
        connector.SetListSource(&source);
        connector.SetDataSource(&source);
        QVERIFY(connector.Active());
        QCOMPARE(rows(box), (QStringList{"Intro", "Song", "Outro"}));
        QCOMPARE(checkMarks(box), (std::vector<bool>{true, false, true}));
        QCOMPARE(connector.RecordOfItem(1), 2);
        QCOMPARE(connector.ItemOfRecord(3), 2);
        QCOMPARE(connector.ItemOfRecord(9), -1);
        QCOMPARE(box.currentRow(), 2); // the record the walk ended on

        clickCheck(box, 1);
        QCOMPARE(tracks.Cell(1, u"KEEP"), WideString(u"1"));
        QCOMPARE(tracks.edits, 2); // edit mode on the click, and again for the write
        QVERIFY(!connector.Modified());
        clickCheck(box, 0);
        QCOMPARE(tracks.Cell(0, u"KEEP"), WideString(u"0"));

        // Another user's change of the current record shows in its row.
        tracks.Change(0, u"NAME", u"Prelude");
        tracks.Change(0, u"KEEP", u"1");
        QCOMPARE(box.ItemText(0), QString("Prelude"));
        QVERIFY(box.Checked(0));
        // Moving through the list moves the list source.
        box.setCurrentRow(2);
        QCOMPARE(source.RecNo(), 3);
    }

    void aKeyFindsTheMarkInAnotherDataSet()
    {
        MemoryDataSet albums({u"ID", u"TITLE"}, {{u"1", u"Blue"}, {u"2", u"Red"}, {u"3", u"Green"}});
        MemoryDataSet marks({u"ID", u"MARK"}, {{u"3", u"0"}, {u"2", u"x"}});
        MemorySource albumSource(&albums);
        MemorySource markSource(&marks);
        TVcCheckListBox box;
        TVcCheckListBoxDataConnector& connector = box.DataConnector();
        connector.SetListSource(&albumSource);
        connector.SetListField(u"TITLE");
        connector.SetListKeyField(u"ID"); // KeyField left empty: it takes the same name
        connector.SetDataSource(&markSource);
        connector.SetDataField(u"MARK");
        QCOMPARE(rows(box), (QStringList{"Blue", "Red", "Green"}));
        QCOMPARE(checkMarks(box), (std::vector<bool>{false, true, false})); // album 1 has no mark
        QCOMPARE(marks.disabled_, 0);
        QCOMPARE(albums.disabled_, 0);

        clickCheck(box, 2);
        QCOMPARE(marks.Cell(0, u"MARK"), WideString(u"1"));
        clickCheck(box, 1);
        QCOMPARE(marks.Cell(1, u"MARK"), WideString(u"0"));
        clickCheck(box, 0); // no record to write to: nothing changes
        QCOMPARE(marks.Cell(0, u"MARK"), WideString(u"1"));
        QCOMPARE(marks.Cell(1, u"MARK"), WideString(u"0"));
    }

    void newValueTextsReloadAndAssignCopiesTheBinding()
    {
        MemoryDataSet tracks({u"NAME", u"KEEP"}, {{u"Intro", u"NO"}, {u"Song", u"yes"}, {u"Outro", u"No"}});
        MemorySource source(&tracks);
        TVcCheckListBox box;
        TVcCheckListBoxDataConnector& connector = box.DataConnector();
        connector.SetListSource(&source);
        connector.SetListField(u"NAME");
        connector.SetDataSource(&source);
        connector.SetDataField(u"KEEP");
        QCOMPARE(checkMarks(box), (std::vector<bool>{true, true, true}));
        // The current row (the last) is read again under the new text, which ignores case.
        connector.SetValueUnchecked(u"no");
        QCOMPARE(checkMarks(box), (std::vector<bool>{true, true, false}));
        connector.SetValueChecked(u"yes");

        TVcCheckListBox copy;
        copy.SetDataConnector(connector);
        TVcCheckListBoxDataConnector& copied = copy.DataConnector();
        QCOMPARE(copied.DataSource(), static_cast<IVcDataSource*>(&source));
        QCOMPARE(copied.ListSource(), static_cast<IVcDataSource*>(&source));
        QCOMPARE(copied.DataField(), WideString(u"KEEP"));
        QCOMPARE(copied.ListField(), WideString(u"NAME"));
        QCOMPARE(copied.ValueChecked(), WideString(u"yes"));
        QCOMPARE(copied.ValueUnchecked(), WideString(u"no"));
        // The rows were read under the texts the copy had while its fields came in; the texts
        // that came last reload the current row.
        QCOMPARE(checkMarks(copy), (std::vector<bool>{true, true, false}));
        clickCheck(copy, 0);
        QCOMPARE(tracks.Cell(0, u"KEEP"), WideString(u"yes"));
    }

    void notificationsRunTheirStepsAndReachTheMaster()
    {
        MemoryDataSet tracks({u"NAME", u"KEEP"}, {{u"Intro", u"1"}});
        MemorySource source(&tracks);
        RecordingConnector master;
        RecordingConnector connector;
        connector.SetMaster(&master);
        connector.SetDataField(u"KEEP");
        QCOMPARE(connector.recordChanged, 1);
        QCOMPARE(master.recordChanged, 1); // passed on
        connector.SetDataSource(&source);
        QVERIFY(connector.Active());
        QCOMPARE(connector.activeChanged, 1);
        QCOMPARE(connector.recordChanged, 2); // the active-changed step asks for the record

        connector.Modify();
        QVERIFY(connector.Modified());
        QCOMPARE(tracks.edits, 1);
        connector.UpdateRecord();
        QCOMPARE(connector.updates, 1);
        QVERIFY(!connector.Modified());
        connector.UpdateRecord(); // nothing modified: no write
        QCOMPARE(connector.updates, 1);

        tracks.Notify(deLayoutChanged);
        QCOMPARE(connector.layoutChanged, 1);
        QCOMPARE(master.layoutChanged, 1);
        tracks.Notify(deUpdateData);
        QCOMPARE(connector.updates, 2);
        connector.ReloadData();
        QCOMPARE(connector.recordChanged, 4); // asked for by the layout change, then by the reload
        QVERIFY(connector.Active());
        QCOMPARE(tracks.edits, 1); // Modify from inside a locked step did nothing

        // A field that may not change: edit mode is not asked for, the record is still marked.
        tracks.readOnly = {u"KEEP"};
        connector.Modify();
        QCOMPARE(tracks.edits, 1);
        QVERIFY(connector.Modified());
        connector.SetDataSource(nullptr);
        QVERIFY(!connector.Active());
        QVERIFY(!connector.Modified());
    }

    void aSubclassBindsThroughItsOwnConnector()
    {
        OwnConnectorBox box;
        QVERIFY(dynamic_cast<OwnConnectorBox::Connector*>(&box.DataConnector()) != nullptr);
    }

    void aFailedMoveLeavesTheConnectorActive()
    {
        MemoryDataSet names({u"NAME"}, {{u"Intro"}, {u"Song"}});
        MemoryDataSet marks({u"NAME", u"KEEP"}, {{u"Intro", u"1"}, {u"Song", u"0"}});
        FailingMoveSource list(&names);
        MemorySource data(&marks);
        TVcCheckListBox box;
        TVcCheckListBoxDataConnector& connector = box.DataConnector();
        connector.SetListField(u"NAME");
        connector.SetDataField(u"KEEP");
        connector.SetListKeyField(u"NAME");
        connector.SetListSource(&list);
        connector.SetDataSource(&data);
        box.setCurrentRow(1);
        QVERIFY(connector.Active());

        box.SetChecked(1, true);
        list.failMoves = true;
        connector.Modify();
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, connector.UpdateRecord());
        QVERIFY(connector.Active());
        QCOMPARE(marks.Cell(1, u"KEEP"), WideString(u"0"));
        list.failMoves = false;
        connector.Modify();
        connector.UpdateRecord();
        QCOMPARE(marks.Cell(1, u"KEEP"), WideString(u"1"));
    }

    void withoutAUsableBindingNothingIsReadOrWritten()
    {
        MemoryDataSet tracks({u"NAME", u"KEEP"}, {{u"Intro", u"1"}, {u"Song", u"0"}});
        MemoryDataSet other({u"NAME", u"KEEP"}, {{u"x", u"1"}});
        TVcCheckListBox box;
        TVcCheckListBoxDataConnector& connector = box.DataConnector();

        // No source: the list box is an ordinary one.
        box.AddItem("plain");
        clickCheck(box, 0);
        QVERIFY(!connector.Active());
        QVERIFY(!connector.Modified());
        connector.ReloadData();
        QCOMPARE(box.Count(), 1);

        // A source that takes no connectors in is dropped.
        PlainSource plain(&tracks);
        connector.SetDataSource(&plain);
        QCOMPARE(connector.DataSource(), nullptr);

        // A field that is not there, and two data sets without a key: no rows, no writes.
        MemorySource source(&tracks);
        MemorySource otherSource(&other);
        connector.SetListSource(&source);
        connector.SetListField(u"NAME");
        connector.SetDataSource(&source);
        connector.SetDataField(u"MISSING");
        QCOMPARE(box.Count(), 0);
        connector.SetDataField(u"KEEP");
        QCOMPARE(box.Count(), 2);
        connector.SetDataSource(&otherSource);
        QCOMPARE(box.Count(), 0);
        box.AddItem("loose");
        clickCheck(box, 0);
        QCOMPARE(other.Cell(0, u"KEEP"), WideString(u"1"));

        // A field that may not be changed, or an empty value text: the click stays on screen only.
        connector.SetDataSource(&source);
        tracks.readOnly = {u"KEEP"};
        clickCheck(box, 1);
        QVERIFY(box.Checked(1));
        QCOMPARE(tracks.Cell(1, u"KEEP"), WideString(u"0"));
        QCOMPARE(tracks.edits, 0);
        tracks.readOnly.clear();
        connector.SetValueChecked(u"");
        clickCheck(box, 0);
        QCOMPARE(tracks.Cell(0, u"KEEP"), WideString(u"1"));

        // Disconnecting empties the list; the sources forget the connectors that went away.
        connector.SetDataSource(nullptr);
        QCOMPARE(box.Count(), 0);
        QVERIFY(!connector.Active());
        connector.SetListSource(nullptr);
        QVERIFY(tracks.connectors_.empty());
    }
};

SV_QTEST_MAIN(CheckListBoxDataTest)
#include "check_list_box_data_qtest.moc"
