/*
 * Tests RecordingGridModel under Qt Test. Each test slot gets a new model wrapped by
 * QAbstractItemModelTester, which checks the model's invariants as its signals fire. The tests
 * drive the model through SetRowTexts, ToggleTick, setData and Clear. They assert the starting
 * shape of six empty rows by twelve columns, growth when a row past the end is written, the tick
 * column's check-state role, and how Clear resets the rows while keeping or dropping ticks.
 */
#include "RecordingGridModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

namespace {

// Fills every column the tests read. ColTick gets text too, so a test can show that the tick
// column never displays it; ColDate and ColLocked hold fixed values that no test checks.
RowTexts Row(const std::string& index, const std::string& title)
{
    RowTexts texts;
    texts[ColTick] = "must not show";
    texts[ColIndex] = index;
    texts[ColDate] = "2009/07/05";
    texts[ColTitle] = title;
    texts[ColLocked] = "x";
    return texts;
}

} // namespace

class RecordingGridModelTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        // Tester is made after Model and reset before it in cleanup, because the tester holds a
        // pointer to this model and listens to its signals.
        Model = std::make_unique<RecordingGridModel>();
        // With QtTest reporting, a broken model invariant fails the current test slot instead of
        // only printing a warning.
        Tester = std::make_unique<QAbstractItemModelTester>(Model.get(),
                                                            QAbstractItemModelTester::FailureReportingMode::QtTest);
    }

    void cleanup()
    {
        Tester.reset();
        Model.reset();
    }

    void startsWithSixEmptyUntickedRows()
    {
        // Six rows exist before any text is set: every cell has empty text, and the tick column
        // reports Unchecked rather than having no check state.
        QCOMPARE(Model->rowCount(), 6);
        QCOMPARE(Model->columnCount(), 12);
        for (int row = 0; row < 6; ++row) {
            QCOMPARE(Model->index(row, ColTick).data(Qt::CheckStateRole), QVariant(Qt::Unchecked));
            for (int column = 0; column < GridColumnCount; ++column)
                QVERIFY(Model->index(row, column).data().toString().isEmpty());
        }
    }

    void rowTextsFillTheRowAndGrowTheModel()
    {
        QSignalSpy inserted(Model.get(), &QAbstractItemModel::rowsInserted);
        // Row 2 lies inside the six starting rows, so it is filled in place and rowCount stays 6.
        Model->SetRowTexts(2, Row("03", "Tagesschau"));
        QCOMPARE(Model->rowCount(), 6);
        QCOMPARE(Model->index(2, ColIndex).data().toString(), QStringLiteral("03"));
        QCOMPARE(Model->index(2, ColTitle).data().toString(), QStringLiteral("Tagesschau"));
        QVERIFY2(Model->index(2, ColTick).data().toString().isEmpty(), "the tick column never has text");

        // Index 6 is one past the last row, so the model grows to seven rows with exactly one
        // rowsInserted. The accented title checks that non-ASCII text comes through intact.
        Model->SetRowTexts(6, Row("07", "Caf\u00e9 Ol\u00e9"));
        QCOMPARE(Model->rowCount(), 7);
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(Model->index(6, ColTitle).data().toString(), QStringLiteral("Caf\u00e9 Ol\u00e9"));
    }

    void tickIsTheCheckStateOfTheTickColumn()
    {
        QSignalSpy changed(Model.get(), &QAbstractItemModel::dataChanged);
        // ToggleTick must emit one dataChanged for that one cell; argument 0 is its top-left index
        // and argument 2 lists only CheckStateRole.
        Model->ToggleTick(4);
        QVERIFY(Model->Ticked(4));
        QCOMPARE(Model->index(4, ColTick).data(Qt::CheckStateRole), QVariant(Qt::Checked));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed[0][0].toModelIndex(), Model->index(4, ColTick));
        QCOMPARE(changed[0][2].value<QList<int>>(), QList<int>({Qt::CheckStateRole}));

        // Only the tick column is user-checkable; the title column is not.
        QVERIFY(Model->flags(Model->index(4, ColTick)).testFlag(Qt::ItemIsUserCheckable));
        QVERIFY(!Model->flags(Model->index(4, ColTitle)).testFlag(Qt::ItemIsUserCheckable));
        // setData with CheckStateRole clears and sets ticks on its own, without ToggleTick.
        QVERIFY(Model->setData(Model->index(4, ColTick), Qt::Unchecked, Qt::CheckStateRole));
        QVERIFY(!Model->Ticked(4));
        QVERIFY(Model->setData(Model->index(5, ColTick), Qt::Checked, Qt::CheckStateRole));
        QVERIFY(Model->Ticked(5));

        // Both are refused and return false: a check state on another column, and edit-role text
        // on the tick column. Row 3 stays unticked.
        QVERIFY(!Model->setData(Model->index(3, ColTitle), Qt::Checked, Qt::CheckStateRole));
        QVERIFY(!Model->setData(Model->index(3, ColTick), QStringLiteral("text"), Qt::EditRole));
        QVERIFY(!Model->Ticked(3));
    }

    void clearReturnsToTheStartStateAndKeepsTicksOnlyWhenAsked()
    {
        // Twenty rows, so rows 6 to 19 exist only because of growth. Row 1 is ticked inside the
        // starting six and row 15 beyond them.
        for (int row = 0; row < 20; ++row)
            Model->SetRowTexts(row, Row(std::to_string(row + 1), "t"));
        Model->ToggleTick(1);
        Model->ToggleTick(15);

        // Clear(true) empties the texts and shrinks the model back to six rows, but it keeps both
        // ticks, even row 15's, although that row no longer exists.
        Model->Clear(true);
        QCOMPARE(Model->rowCount(), 6);
        QVERIFY(Model->index(1, ColIndex).data().toString().isEmpty());
        QVERIFY(Model->Ticked(1));
        // A tick on a row that is gone comes back with the row.
        Model->SetRowTexts(15, Row("16", "t"));
        QVERIFY(Model->Ticked(15));

        // Clear(false) forgets the ticks as well, so row 15 comes back unticked when it is
        // refilled.
        Model->Clear(false);
        QCOMPARE(Model->rowCount(), 6);
        QVERIFY(!Model->Ticked(1));
        Model->SetRowTexts(15, Row("16", "t"));
        QVERIFY(!Model->Ticked(15));
    }

private:
    // Both are made fresh in init and released in cleanup, so no state carries over between test
    // slots.
    std::unique_ptr<RecordingGridModel> Model;
    std::unique_ptr<QAbstractItemModelTester> Tester;
};

// QTEST_MAIN provides main and creates the application object that the model and the tester need.
QTEST_MAIN(RecordingGridModelTest)
#include "tst_RecordingGridModel.moc"
