/*
 * Tests the main window as the user meets it. It covers the starting layout of buttons, panel,
 * grid and log, and the grid's column titles, widths and text placement, read off its painted
 * image. It also covers focus order, tick boxes drawn from the style's pictures and toggled by
 * mouse, keyboard and accessibility, hit testing, keeping the current cell in view, and Exit. Each
 * test starts a fresh, active main window in init and destroys it in cleanup. Grid positions use
 * the grid's client coordinates, with the title row as row 0, and are translated to viewport or
 * grabbed-image coordinates before use.
 */
#include "GridCellDelegate.h"
#include "ApplicationStart.h"
#include "RecordingGridModel.h"
#include "unitabout.h"
#include "unitMain.h"

#include <QAccessible>
#include <QApplication>
#include <QHeaderView>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include <algorithm>

#include <optional>

// Where a test clicks: a cell of the grid, or the empty area below its last
// row (Row == BelowLastRow) at the horizontal centre of Column.
struct GridSpot {
    int Column;
    int Row;
};
// Lets lists of GridSpot serve as data columns in QTest rows.
Q_DECLARE_METATYPE(GridSpot)

namespace {

// Marks a click below the last row; real rows start at 0.
constexpr int BelowLastRow = -1;

// Slides the needle over every position of the haystack, row by row, and returns the top-left
// corner of the first exact pixel match. A needle larger than the haystack is never found.
std::optional<QPoint> FindPicture(const QImage& haystack, const QImage& needle)
{
    for (int y = 0; y + needle.height() <= haystack.height(); ++y)
        for (int x = 0; x + needle.width() <= haystack.width(); ++x)
            if (haystack.copy(x, y, needle.width(), needle.height()) == needle)
                return QPoint(x, y);
    return std::nullopt;
}

// The picture as it must look on a cell's background.
QImage OnCellBackground(const QPixmap& picture)
{
    // Uses premultiplied ARGB, the same format the grid's grab is converted to before searching,
    // so equal pixels compare equal.
    QImage image(picture.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(GridCellDelegate::CellColour);
    QPainter painter(&image);
    // Drawn over the cell colour, so transparent parts of the picture blend as they do in the
    // grid.
    painter.drawPixmap(0, 0, picture);
    return image;
}

// The first and last pixel column in rect that holds some of the text's white.
std::optional<std::pair<int, int>> WhiteInk(const QImage& image, const QRect& rect)
{
    std::optional<std::pair<int, int>> ink;
    // Scans column by column and stops each column at its first light pixel. The pair keeps the
    // first inked column and the latest one, so ink in columns 40 to 47 gives (40, 47).
    for (int x = rect.left(); x <= rect.right(); ++x)
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            const QColor colour = image.pixelColor(x, y);
            // Both backgrounds are far darker in red and green than the text.
            if (colour.red() > 180 && colour.green() > 180) {
                ink = ink ? std::pair(ink->first, x) : std::pair(x, x);
                break;
            }
        }
    return ink;
}

// Collects the grid rows below the fixed title rows that hold a tick, in increasing order.
QList<int> TickedRows(const RecordingGrid& grid)
{
    QList<int> rows;
    for (int row = grid.FixedRows(); row < grid.RowCount(); ++row)
        if (grid.Ticked(row))
            rows.append(row);
    return rows;
}

} // namespace

class FormMainTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        FormMain = StartMainWindow(NumberSeparators {});
        About = FormMain->AboutWindow();
        QVERIFY(QTest::qWaitForWindowActive(FormMain.get()));
    }

    void cleanup() { FormMain.reset(); }

    void startsReady()
    {
        TFormMain& form = *FormMain;
        QCOMPARE(form.windowTitle(), QStringLiteral("Kelvaro v0.1"));
        QCOMPARE(form.size(), QSize(830, 395));
        // Equal minimum and maximum sizes fix the window's size, which matches the absence of a
        // maximise button.
        QCOMPARE(form.minimumSize(), form.maximumSize());
        QVERIFY(!form.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
        QVERIFY(form.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));

        // Gives each button's text, enabled state and geometry as the window starts; Recover
        // starts disabled.
        const QList<std::tuple<QPushButton*, QString, bool, QRect>> buttons = {
            {form.btnOpen1, "Open DRIVE", true, {199, 352, 114, 23}},
            {form.btnExit, "Exit", true, {624, 352, 114, 23}},
            {form.btnOpen, "Open IMAGE", true, {335, 352, 114, 23}},
            {form.btnOpen2, "Recover !", false, {63, 352, 114, 23}},
            {form.btnAbout, "About", true, {504, 360, 114, 23}},
        };
        for (const auto& [button, text, enabled, geometry] : buttons) {
            QCOMPARE(button->text(), text);
            QCOMPARE(button->isEnabled(), enabled);
            QVERIFY(button->isVisible());
            QCOMPARE(button->geometry(), geometry);
        }
        QVERIFY(form.btnAbout->isDefault());
        QCOMPARE(form.btnAbout->parentWidget(), &form);
        // Open IMAGE lies inside the panel, while About sits directly on the form.
        QCOMPARE(form.btnOpen->parentWidget(), form.Panel1);
        QCOMPARE(form.Panel1->geometry(), QRect(9, 8, 811, 384));
        QCOMPARE(form.StringGrid1->geometry(), QRect(15, 8, 784, 143));
        QCOMPARE(form.Memo1->geometry(), QRect(15, 160, 784, 181));

        QCOMPARE(form.LogLines(), QStringList {"Ready."});
        QVERIFY(form.Memo1->isReadOnly());
        QCOMPARE(form.Memo1->palette().color(QPalette::Base), QColor(128, 128, 128));
        QCOMPARE(form.Memo1->palette().color(QPalette::Text), QColor(Qt::white));

        // Open IMAGE holds the focus at start, and the tab cycle begins from there.
        QCOMPARE(QApplication::focusWidget(), form.btnOpen);
        QVERIFY(form.ImageFileName().isEmpty());
        // The icon's pictures come with the program, one for each size.
        QCOMPARE(ApplicationIcon().availableSizes().size(), 7);
    }

    void gridStartsWithTitlesAndSixEmptyRows()
    {
        RecordingGrid& grid = *FormMain->StringGrid1;
        // One title row and six empty rows, across twelve columns.
        QCOMPARE(grid.RowCount(), 7);
        QCOMPARE(grid.ColCount(), 12);
        QCOMPARE(grid.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(grid.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        // The header neither reacts to clicks nor highlights the current column's title.
        QVERIFY(!grid.horizontalHeader()->sectionsClickable());
        QVERIFY(!grid.horizontalHeader()->highlightSections());
        QVERIFY(TickedRows(grid).isEmpty());
    }

    // What the user sees of each column: its title, its width and where its
    // texts and its title are drawn, read off the painted grid.
    void columns_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("cellCentred");
        QTest::addColumn<bool>("titleCentred");

        // Only the tick column's title is centred; every other title starts at the left.
        QTest::newRow("tick") << 0 << " X" << 24 << true << true;
        QTest::newRow("index") << 1 << "Index" << 34 << true << false;
        QTest::newRow("date") << 2 << "Date" << 69 << true << false;
        QTest::newRow("time") << 3 << "Time" << 57 << true << false;
        QTest::newRow("source") << 4 << "Source" << 39 << true << false;
        QTest::newRow("name") << 5 << "Name" << 60 << false << false;
        QTest::newRow("title") << 6 << "Title" << 255 << false << false;
        QTest::newRow("genre") << 7 << "Genre" << 54 << false << false;
        QTest::newRow("locked") << 8 << "Locked" << 40 << true << false;
        QTest::newRow("mode") << 9 << "Mode" << 38 << true << false;
        QTest::newRow("size") << 10 << "Size" << 48 << false << false;
        QTest::newRow("length") << 11 << "Length" << 48 << false << false;
    }

    void columns()
    {
        QFETCH(int, column);
        QFETCH(QString, title);
        QFETCH(int, width);
        QFETCH(bool, cellCentred);
        QFETCH(bool, titleCentred);
        RecordingGrid& grid = *FormMain->StringGrid1;
        // A one-letter text in every cell of row 1 gives each column a narrow patch of ink to
        // locate.
        RowTexts texts;
        for (std::string& text : texts)
            text = "i";
        FormMain->ShowRow(1, texts);

        QCOMPARE(grid.model()->headerData(column, Qt::Horizontal).toString(), title);
        QCOMPARE(grid.CellRect(column, 1).width(), width);
        const QImage shot = grid.grab().toImage();
        // The header's position maps the grid's client coordinates into the grabbed image.
        const QPoint clientOrigin = grid.horizontalHeader()->pos();
        const auto checkPlace = [&](int row, bool centred) {
            const QRect cell = grid.CellRect(column, row).translated(clientOrigin);
            // Inside the grid lines, which are light too.
            const std::optional<std::pair<int, int>> ink = WhiteInk(shot, cell.adjusted(1, 1, -2, -2));
            QVERIFY2(ink, "nothing drawn");
            // These are the margins left and right of the ink: for a cell from x 100 to 133 with
            // ink in 115 to 118, both are 15.
            const int before = ink->first - cell.left(), after = cell.right() - ink->second;
            // Centred text may leave margins that differ by up to 3 pixels; left-aligned text must
            // start within 4 pixels of the cell's edge.
            if (centred)
                QVERIFY2(qAbs(before - after) <= 3, qPrintable(QStringLiteral("%1 | %2").arg(before).arg(after)));
            else
                QVERIFY2(before <= 4, qPrintable(QStringLiteral("%1 | %2").arg(before).arg(after)));
        };
        checkPlace(0, titleCentred);
        if (column != ColTick) // the tick column shows a box, never text
            checkPlace(1, cellCentred);
    }

    // Opens from "Open IMAGE" through every enabled control and back; the
    // disabled button is skipped.
    void tabCycle()
    {
        TFormMain& form = *FormMain;
        // Tab from Open IMAGE visits these in turn and comes back to Open IMAGE, passing over the
        // disabled Recover button.
        const QList<QWidget*> expected = {form.btnAbout, form.btnOpen1, form.StringGrid1,
                                          form.btnExit,  form.Memo1,    form.btnOpen};
        QList<QWidget*> visited;
        for (int step = 0; step < expected.size(); ++step) {
            // Each Tab goes to whatever holds the focus now, so the order is the one a user would
            // follow.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            visited.append(QApplication::focusWidget());
        }
        QCOMPARE(visited, expected);
    }

    void tickBoxesAreTheStylesPicturesCentredInColumnZero()
    {
        RecordingGrid& grid = *FormMain->StringGrid1;
        QCOMPARE(FormMain->CheckedPicture().size(), FormMain->UncheckedPicture().size());
        // The ticked and unticked pictures share a size but differ, so a search can tell one from
        // the other.
        QVERIFY(FormMain->CheckedPicture().toImage() != FormMain->UncheckedPicture().toImage());
        // Ticks grid row 3 before the grid is grabbed.
        FormMain->ToggleTick(0, 3);

        const QImage shot = grid.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const QPoint clientOrigin = grid.horizontalHeader()->pos();
        const QImage unticked = OnCellBackground(FormMain->UncheckedPicture());
        const QImage ticked = OnCellBackground(FormMain->CheckedPicture());
        // Row 3 must show the ticked picture, and every other data row the unticked one.
        for (int row = 1; row < grid.RowCount(); ++row) {
            const QRect cell = grid.CellRect(0, row).translated(clientOrigin);
            const QImage picture = row == 3 ? ticked : unticked;
            const std::optional<QPoint> found = FindPicture(shot.copy(cell), picture);
            QVERIFY2(found, qPrintable(QStringLiteral("no tick box in row %1").arg(row)));
            // When the margins match, twice the offset plus the picture's size equals the cell's
            // size. A 13-pixel picture at offset 5 in a 24-pixel cell gives -1, within the 2
            // allowed.
            QVERIFY(qAbs(found->x() * 2 + picture.width() - cell.width()) <= 2);
            QVERIFY(qAbs(found->y() * 2 + picture.height() - cell.height()) <= 2);
        }
        const QImage title = shot.copy(grid.CellRect(0, 0).translated(clientOrigin));
        // The title cell must hold neither picture.
        QVERIFY2(!FindPicture(title, unticked) && !FindPicture(title, ticked), "the title cell has no tick box");
    }

    void mouseClicks_data()
    {
        QTest::addColumn<QList<GridSpot>>("clicks");
        QTest::addColumn<QList<int>>("ticked");

        QTest::newRow("tick box of an empty row") << QList<GridSpot> {{0, 2}} << QList<int> {2};
        QTest::newRow("second click unticks") << QList<GridSpot> {{0, 2}, {0, 2}} << QList<int> {};
        QTest::newRow("two rows") << QList<GridSpot> {{0, 1}, {0, 6}} << QList<int> {1, 6};
        QTest::newRow("title cell") << QList<GridSpot> {{0, 0}} << QList<int> {};
        QTest::newRow("other columns") << QList<GridSpot> {{1, 2}, {6, 3}, {11, 4}} << QList<int> {};
        // A click below the rows in the tick column acts on the last row, 6.
        QTest::newRow("below the last row, tick column") << QList<GridSpot> {{0, BelowLastRow}} << QList<int> {6};
        QTest::newRow("below the last row, other column") << QList<GridSpot> {{3, BelowLastRow}} << QList<int> {};
    }

    void mouseClicks()
    {
        QFETCH(QList<GridSpot>, clicks);
        QFETCH(QList<int>, ticked);
        RecordingGrid& grid = *FormMain->StringGrid1;
        // Room below the rows, which fill the grid's own height exactly.
        grid.resize(grid.width(), grid.height() + 3 * RecordingGrid::RowHeight);
        for (const GridSpot& spot : clicks) {
            // The title row is the horizontal header, so clicks on row 0 go to the header widget.
            if (spot.Row == 0) {
                QTest::mouseClick(grid.horizontalHeader(), Qt::LeftButton, {}, grid.CellRect(spot.Column, 0).center());
                continue;
            }
            // A click below the rows takes its x from the last row's cell and its y from 3 pixels
            // above the viewport's bottom edge, which is under every row.
            const int row = spot.Row == BelowLastRow ? grid.RowCount() - 1 : spot.Row;
            QPoint point = grid.ClientToViewport(grid.CellRect(spot.Column, row).center());
            if (spot.Row == BelowLastRow)
                point.setY(grid.viewport()->height() - 3);
            QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, point);
        }
        QCOMPARE(TickedRows(grid), ticked);
    }

    void hitTesting()
    {
        RecordingGrid& grid = *FormMain->StringGrid1;
        const QRect titleX = grid.CellRect(0, 0);
        // Points outside the cells map to the nearest cell: above and left gives the tick title,
        // far below gives the last row 6, and far right gives the last column 11.
        QCOMPARE(grid.MouseToCell(titleX.center()), (RecordingGrid::Cell {0, 0}));
        QCOMPARE(grid.MouseToCell(QPoint(-5, -5)), (RecordingGrid::Cell {0, 0}));
        QCOMPARE(grid.MouseToCell(grid.CellRect(4, 3).center()), (RecordingGrid::Cell {4, 3}));
        QCOMPARE(grid.MouseToCell(QPoint(3, 10000)), (RecordingGrid::Cell {0, 6}));
        QCOMPARE(grid.MouseToCell(QPoint(10000, grid.CellRect(0, 2).center().y())), (RecordingGrid::Cell {11, 2}));
    }

    void keys_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<QList<int>>("ticked");

        // The current cell starts on row 2 of the given column, so Space there ticks row 2, and
        // two Downs move it to row 4.
        QTest::newRow("space in column 0") << 0 << QList<int> {Qt::Key_Space} << QList<int> {2};
        QTest::newRow("space twice") << 0 << QList<int> {Qt::Key_Space, Qt::Key_Space} << QList<int> {};
        QTest::newRow("space in column 3") << 3 << QList<int> {Qt::Key_Space} << QList<int> {};
        QTest::newRow("down, then space") << 0 << QList<int> {Qt::Key_Down, Qt::Key_Down, Qt::Key_Space}
                                          << QList<int> {4};
        // Movement keys alone must never tick anything.
        QTest::newRow("moving the current cell")
            << 0
            << QList<int> {Qt::Key_Down, Qt::Key_Up,     Qt::Key_PageDown, Qt::Key_PageUp, Qt::Key_End,
                           Qt::Key_Home, Qt::Key_Right, Qt::Key_Left,     Qt::Key_Down}
            << QList<int> {};
    }

    // The mouse rests on a tick box meanwhile: only the keys may count.
    void keys()
    {
        QFETCH(int, column);
        QFETCH(QList<int>, keys);
        QFETCH(QList<int>, ticked);
        RecordingGrid& grid = *FormMain->StringGrid1;
        // The grid takes the focus so the key clicks reach it as a user's would.
        grid.setFocus();
        grid.SetCurrentCell(column, 2);
        QTest::mouseMove(grid.viewport(), grid.ClientToViewport(grid.CellRect(0, 1).center()));
        for (const int key : keys)
            QTest::keyClick(&grid, static_cast<Qt::Key>(key));
        QCOMPARE(TickedRows(grid), ticked);
    }

    // Wherever the keyboard takes the current cell, the user sees it.
    void keyboardKeepsTheCurrentCellInView_data()
    {
        QTest::addColumn<QList<QKeyCombination>>("keys");
        QTest::addColumn<int>("current"); // -1: anywhere below the first screenful

        const QKeyCombination down(Qt::Key_Down), pageDown(Qt::Key_PageDown);
        // Ctrl+End goes to the last cell of the last row; Home back to the tick column.
        const QKeyCombination last(Qt::ControlModifier, Qt::Key_End), first(Qt::ControlModifier, Qt::Key_Home);
        const QKeyCombination home(Qt::Key_Home);
        // Forty data rows follow from row 1: nine Downs reach row 10, Ctrl+End reaches row 40, and
        // Ctrl+Home returns to row 1. Each Home returns to the tick column so that the later Space
        // ticks.
        QTest::newRow("down nine times") << QList<QKeyCombination>(9, down) << 10;
        QTest::newRow("page down") << QList<QKeyCombination> {pageDown, pageDown} << -1;
        QTest::newRow("ctrl+end") << QList<QKeyCombination> {last, home} << 40;
        QTest::newRow("ctrl+end, then ctrl+home") << QList<QKeyCombination> {last, first, home} << 1;
    }

    void keyboardKeepsTheCurrentCellInView()
    {
        QFETCH(QList<QKeyCombination>, keys);
        QFETCH(int, current);
        TFormMain& form = *FormMain;
        RecordingGrid& grid = *form.StringGrid1;
        // Forty rows overflow the grid, so it has to scroll.
        for (int number = 1; number <= 40; ++number)
            form.ShowRow(number, RowTexts {});
        // The click makes row 1 current and also ticks it, and the tick list taken next records
        // that.
        QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, grid.ClientToViewport(grid.CellRect(0, 1).center()));
        QCOMPARE(grid.CurrentCell(), (RecordingGrid::Cell {0, 1}));
        const QList<int> tickedBefore = TickedRows(grid);

        for (const QKeyCombination key : keys)
            QTest::keyClick(&grid, key.key(), key.keyboardModifiers());
        const int row = grid.CurrentCell().Row;
        // Page Down has no fixed row, only one past what fits in the grid's height.
        if (current > 0)
            QCOMPARE(row, current);
        else
            QVERIFY(row > grid.height() / RecordingGrid::RowHeight);
        const QRect shown = grid.CellRect(0, row);
        // The current row must lie wholly between the header's bottom and the viewport's bottom,
        // in client coordinates.
        QVERIFY2(shown.top() >= grid.horizontalHeader()->height()
                     && shown.bottom() <= grid.ViewportToClient(grid.viewport()->rect().bottomLeft()).y(),
                 qPrintable(QStringLiteral("row %1 is out of sight").arg(row)));

        QTest::keyClick(&grid, Qt::Key_Space);
        QList<int> expected = tickedBefore;
        // Space toggles the current row. With row 1 ticked by the click, reaching row 10 gives {1,
        // 10}, while reaching row 1 leaves no ticks.
        if (!expected.removeOne(row))
            expected.append(row);
        std::sort(expected.begin(), expected.end());
        QCOMPARE(TickedRows(grid), expected);
    }

    // However fast the second click follows the first, it is a click of its own.
    void quickSecondClickCountsToo()
    {
        RecordingGrid& grid = *FormMain->StringGrid1;
        QWindow* window = FormMain->windowHandle();
        QVERIFY(window);
        // Events go to the window, so the point is mapped from the viewport into window
        // coordinates.
        const QPoint inWindow =
            grid.viewport()->mapTo(FormMain->window(), grid.ClientToViewport(grid.CellRect(0, 2).center()));
        QTest::mouseDClick(window, Qt::LeftButton, {}, inWindow);
        // A double click toggles row 2 twice and leaves it unticked; a single click after it still
        // ticks.
        QCOMPARE(TickedRows(grid), QList<int> {});
        QTest::mouseClick(window, Qt::LeftButton, {}, inWindow);
        QCOMPARE(TickedRows(grid), QList<int> {2});
    }

    // Assistive technology reads and sets the tick as the cell's check state.
    void tickIsTheCellsCheckState()
    {
        RecordingGrid& grid = *FormMain->StringGrid1;
        QTest::keyClick(&grid, Qt::Key_Space); // the first cell becomes current and ticked
        QCOMPARE(TickedRows(grid), QList<int> {1});

        // The accessible table leaves the title row out, so its cell 0, 0 is grid row 1.
        QAccessibleInterface* table = QAccessible::queryAccessibleInterface(&grid);
        QVERIFY(table && table->tableInterface());
        QAccessibleInterface* tick = table->tableInterface()->cellAt(0, 0);
        QVERIFY(tick);
        QVERIFY(tick->state().checkable);
        QVERIFY(tick->state().checked);
        QVERIFY(!table->tableInterface()->cellAt(1, 0)->state().checked);

        // Setting the check state of model row 1 ticks grid row 2.
        QVERIFY(grid.model()->setData(grid.model()->index(1, 0), Qt::Checked, Qt::CheckStateRole));
        QCOMPARE(TickedRows(grid), (QList<int> {1, 2}));
    }

    void exitClosesTheWindow()
    {
        QTest::mouseClick(FormMain->btnExit, Qt::LeftButton);
        QVERIFY(!FormMain->isVisible());
    }

private:
    std::unique_ptr<TFormMain> FormMain;
    TfrmAbout* About = nullptr;
};

QTEST_MAIN(FormMainTest)
#include "tst_FormMain.moc"
