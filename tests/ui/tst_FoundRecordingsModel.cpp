// The rows of "Recordings found": pictures asked for only where a view
// shows them, placeholders until they come or where none decodes, and the
// ticks.

#include "FoundRecordingsModel.h"
#include "FoundRecordingsWindow.h"

#include <QAbstractItemModelTester>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>

namespace {

using Model = FoundRecordingsModel;

// Builds count rows that share length and size and differ only in Start, which is 2048 bytes times
// the row index; row 2 thus starts at byte 4096, which texts expects as "4,1 kB" with the tooltip
// "Byte 4.096".
std::vector<FoundRow> Rows(int count)
{
    std::vector<FoundRow> rows(static_cast<std::size_t>(count));
    for (int row = 0; row < count; ++row) {
        // 3725.4 seconds is 1 h 2 min 5.4 s, shown as "1:02:05"; 1500000000 bytes is shown as "1,5
        // GB" with the comma separator.
        rows[static_cast<std::size_t>(row)].Seconds = 3725.4;
        rows[static_cast<std::size_t>(row)].Bytes = 1500000000;
        rows[static_cast<std::size_t>(row)].Start = 2048ull * static_cast<std::uint64_t>(row);
    }
    return rows;
}

// Pictures for the rows, counted; rows divisible by seven have none. A
// gate, while closed, holds the picture being taken.
class Pictures {
public:
    // The row is recorded before the wait at the gate, so a row held there already counts as
    // taken; rows 0, 7, 14 and so on return no picture, which the model must show as a lasting
    // placeholder.
    std::optional<QImage> Take(std::size_t row)
    {
        {
            std::unique_lock lock(Mutex_);
            Taken_.insert(row);
            // The wait releases the mutex, so Close, Open and Taken stay callable from the test
            // while a picture is held.
            Opened_.wait(lock, [this] { return Open_; });
        }
        if (row % 7 == 0)
            return std::nullopt;
        QImage picture(Model::PictureWidth, Model::PictureHeight, QImage::Format_RGB888);
        picture.fill(QColor(200, 30, 30));
        return picture;
    }

    void Close()
    {
        const std::lock_guard lock(Mutex_);
        Open_ = false;
    }
    // Notifies after the lock is released, so each woken Take can reacquire it at once, see Open_
    // true and return.
    void Open()
    {
        {
            const std::lock_guard lock(Mutex_);
            Open_ = true;
        }
        Opened_.notify_all();
    }
    // Returns a copy made under the lock, so the test can compare it while takers keep inserting.
    std::set<std::size_t> Taken()
    {
        const std::lock_guard lock(Mutex_);
        return Taken_;
    }

private:
    std::mutex Mutex_;
    std::condition_variable Opened_;
    // Starts open, so pictures come freely until a test closes the gate.
    bool Open_ = true;
    std::set<std::size_t> Taken_;
};

// The rows a view shows, partly or wholly.
std::set<std::size_t> InView(const QTableView& view)
{
    std::set<std::size_t> rows;
    // rowAt gives -1 where no row lies; when the rows end above the viewport's bottom edge the
    // model's last row is taken instead, and an empty model gives first -1, so the loop adds
    // nothing.
    const int first = view.rowAt(0);
    int last = view.rowAt(view.viewport()->height() - 1);
    if (last < 0)
        last = view.model()->rowCount() - 1;
    for (int row = first; row >= 0 && row <= last; ++row)
        rows.insert(static_cast<std::size_t>(row));
    return rows;
}

} // namespace

class FoundRecordingsModelTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        // A fresh taker per test, shared with the model's callback, so Pictures stays alive as
        // long as either holds it, even if a take is still running when the test ends.
        Taker = std::make_shared<Pictures>();
        auto* model = new Model(Rows(2000), {}, NumberSeparators {",", "."},
                                [taker = Taker](std::size_t row) { return taker->Take(row); });
        // The tester checks the model's consistency whenever rows or data change and fails the
        // running test through QtTest.
        Tester = std::make_unique<QAbstractItemModelTester>(model,
                                                            QAbstractItemModelTester::FailureReportingMode::QtTest);
        Window = std::make_unique<FoundRecordingsWindow>(model, QStringLiteral("disk.img"), QStringLiteral("out"),
                                                         NumberSeparators {",", "."});
        Window->show();
        // The tests depend on a laid-out, visible view, since the rows in sight decide which
        // pictures are asked for.
        QVERIFY(QTest::qWaitForWindowExposed(Window.get()));
    }

    void cleanup()
    {
        // Nothing may stay held when the model goes.
        Taker->Open();
        Tester.reset();
        Window.reset();
    }

    // The rows in sight, and nothing else, however long the list.
    void picturesAreTakenForTheRowsInSight()
    {
        Model& model = Window->Model();
        QTableView& view = *Window->Table();
        const std::set<std::size_t> first = InView(view);
        // Only a few of the 2000 rows fit the viewport; the bounds make sure the comparison below
        // concerns the visible rows and not the whole list.
        QVERIFY(first.size() >= 3 && first.size() < 10);
        QTRY_COMPARE(Taker->Taken(), first);
        for (const std::size_t row : first)
            QTRY_VERIFY(model.HasPicture(int(row)) == (row % 7 != 0));

        // At the bottom the visible rows end at 1999; the takes must then be the union of both
        // sets, with no row between them asked for.
        view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
        const std::set<std::size_t> last = InView(view);
        QVERIFY(*last.rbegin() == 1999);
        std::set<std::size_t> both = first;
        both.insert(last.begin(), last.end());
        QTRY_COMPARE(Taker->Taken(), both);
    }

    // Rows passed while the picture taker was busy are not taken after.
    void rowsScrolledPastAreSkipped()
    {
        QTableView& view = *Window->Table();
        QTRY_COMPARE(Taker->Taken(), InView(view));
        const std::size_t before = Taker->Taken().size();
        // With the gate closed, the first request after the jump to the middle blocks inside Take,
        // so exactly one new row shows up in Taken.
        Taker->Close();
        view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum() / 2);
        QTRY_COMPARE(Taker->Taken().size(), before + 1); // one more, held at the gate
        std::set<std::size_t> taken = Taker->Taken();
        // Forty further jumps of 400 scroll units, with events processed after each, pass many
        // rows while the taker is blocked; once it opens, only the rows in sight at the end may be
        // asked for.
        for (int step = 1; step <= 40; ++step) {
            view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum() / 2 + step * 400);
            QCoreApplication::processEvents();
        }
        const std::set<std::size_t> end = InView(view);
        Taker->Open();
        taken.insert(end.begin(), end.end());
        QTRY_COMPARE(Taker->Taken(), taken);
        // The repeated comparison after 100 ms shows that no late request for a passed row
        // arrives.
        QTest::qWait(100);
        QCOMPARE(Taker->Taken(), taken);
    }

    // A grey placeholder stands in while a picture is on its way, and for
    // good where none decodes.
    void placeholders()
    {
        Model& model = Window->Model();
        // Waits until row 1 has its picture and row 0 has been tried, so row 0's placeholder is
        // the final one and not the one shown while waiting.
        QTRY_VERIFY(model.HasPicture(1));
        QTRY_COMPARE(Taker->Taken().count(0), 1u);
        const auto colourAt = [&](int row) {
            // The centre pixel of the decoration tells the red test picture from the placeholder
            // colour.
            const QPixmap picture = model.index(row, Model::ColPicture).data(Qt::DecorationRole).value<QPixmap>();
            return picture.toImage().pixelColor(picture.width() / 2, picture.height() / 2);
        };
        QCOMPARE(colourAt(1), QColor(200, 30, 30));
        QCOMPARE(colourAt(0), Model::PlaceholderColour());
        QVERIFY(!model.HasPicture(0));
        // Asked for, but far from sight: the placeholder, and no picture taken.
        QCOMPARE(colourAt(1500), Model::PlaceholderColour());
        QTest::qWait(100);
        QCOMPARE(Taker->Taken().count(1500), 0u);
    }

    void texts()
    {
        const Model& model = Window->Model();
        QCOMPARE(model.index(2, Model::ColLength).data().toString(), QStringLiteral("1:02:05"));
        QCOMPARE(model.index(2, Model::ColSize).data().toString(), QStringLiteral("1,5 GB"));
        QCOMPARE(model.index(2, Model::ColStart).data().toString(), QStringLiteral("4,1 kB"));
        QCOMPARE(model.index(2, Model::ColStart).data(Qt::ToolTipRole).toString(),
                 QStringLiteral("Byte 4.096 of the image"));
        QCOMPARE(model.index(2, Model::ColEntry).data().toString(), QString());
    }

    void ticks()
    {
        Model& model = Window->Model();
        QSignalSpy changed(&model, &Model::TicksChanged);
        const QModelIndex tick = model.index(4, Model::ColTick);
        // Rows start unticked, and the write button stays off until some row is ticked.
        QCOMPARE(tick.data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Unchecked);
        QVERIFY(!Window->WriteButton()->isEnabled());
        QVERIFY(model.setData(tick, Qt::Checked, Qt::CheckStateRole));
        QVERIFY(model.Ticked(4));
        QCOMPARE(changed.count(), 1);
        QVERIFY(Window->WriteButton()->isEnabled());
        // One ticked row of 2000 adds up that row's 1500000000 bytes, shown as "1,5 GB".
        QCOMPARE(Window->Status()->text(), QStringLiteral("1 of 2000 ticked (1,5 GB)."));
        // Not while the ticked ones are written.
        Window->WritingStarted();
        QVERIFY(!(model.flags(tick) & Qt::ItemIsUserCheckable));
        QVERIFY(!model.setData(tick, Qt::Unchecked, Qt::CheckStateRole));
        QVERIFY(model.Ticked(4));
        QVERIFY(!Window->WriteButton()->isEnabled());
        // After WritingEnded the tick can be cleared again; a count of 2 shows that the refused
        // setData emitted no TicksChanged.
        Window->WritingEnded(Rows(2000), QStringLiteral("done"));
        QVERIFY(model.setData(tick, Qt::Unchecked, Qt::CheckStateRole));
        QVERIFY(!model.Ticked(4));
        QCOMPARE(changed.count(), 2);
    }

private:
    std::shared_ptr<Pictures> Taker;
    std::unique_ptr<FoundRecordingsWindow> Window;
    std::unique_ptr<QAbstractItemModelTester> Tester;
};

QTEST_MAIN(FoundRecordingsModelTest)
#include "tst_FoundRecordingsModel.moc"
