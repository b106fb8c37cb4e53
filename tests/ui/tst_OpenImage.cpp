/*
 * Drives the main window's open button through Qt Test and checks what each click leaves behind:
 * log lines, message boxes, grid rows, ticks, the image name and whether "Recover !" is enabled.
 * initTestCase writes every image once into Images and files its path in Paths under a short key.
 * init starts a new window and installs a chooser that records each dialog and answers it with the
 * next key taken from Answers. init also swaps the program-end hook for a counter, so ProgramEnds
 * must stay 0 unless a box is answered with Cancel. cleanup restores that hook before the window
 * goes.
 */
#include "ApplicationStart.h"
#include "ImageFolder.h"
#include "ImageKinds.h"
#include "MessageBoxCatcher.h"
#include "OpenImageFlow.h"
#include "OpenFileDialog.h"
#include "ProcessView.h"
#include "RecordingGridModel.h"
#include "RowPresentation.h"
#include "StandardErrorReport.h"
#include "ToolkitSettings.h"
#include "unitMain.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QTimer>
#include <QTreeView>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <map>
#include <memory>
#include <optional>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Stands for a cancelled dialog in a list of answers.
const QString Cancel = QStringLiteral("<cancel>");

// Appended after "Found N recordings." when N is above zero, as in the demo10, minimum-size and
// non-ASCII rows. With zero recordings the program appends FailureLines instead.
const QStringList SuccessLines = {
    "",
    "Great, this seems to work already !!!",
    "Please send me your feedback: feedback@example.org",
    "Dont forget to include your exact model number.",
    "-= Thank you ! =-",
    "",
    "Now we only need to link this data to the actual recordings.",
    "But where is this link, where is that pointer ?",
};

// Also the whole log of a click that opened nothing: a missing path, a folder, a socket or a
// cancelled first dialog.
const QStringList FailureLines = {
    "",
    "Mmmh, this didnt work out :-(",
    "I need your feedback: feedback@example.org",
    "-= Thank you ! =-",
};

// After a catalogue was listed to its end, whether or not it held any.
const QStringList RecoverLines = {
    "\"Recover !\" now finds the recordings' video on the disk and writes it to files.",
};

// The size line for images of DemoImageSize. The expected gigabyte figures are cut, not rounded:
// 67,108,864 bytes is 0.067 and shows as 0.06, and 35,000,000 shows as 0.03.
const QString DemoSizeLine = QStringLiteral("File size: 0.06 GB (67,108,864 bytes)");

// A catalogue whose second block lies past the end of a 35000000-byte
// image: the scan shows the first block's recordings, then stops.
ImageBuilder ImageEndingInsideTheCatalogue()
{
    ImageBuilder image(MinImageSize);
    // The anchor points to a block table at the same place, and that table lists blocks 400 and
    // 20000 in that order.
    image.SetAnchor(300);
    const std::vector<std::uint32_t> blocks = {400, 20000};
    image.PutBlockTable(300, blocks);
    // The scan reads block 400 first, so its three recordings reach the grid before block 20000
    // fails; scanStopped expects 3 shown rows.
    const std::vector<RecordingFields> recordings = DemoRecordings(3);
    for (int slot = 0; slot < 3; ++slot)
        image.PutDescriptor(400, slot, MakeDescriptor(recordings[static_cast<std::size_t>(slot)]));
    // This block can be read only after Resize(DemoImageSize) in imageShrinkingDuringTheScan;
    // there the file is cut short after the first rows, and this read fails.
    for (int slot = 0; slot < 2; ++slot)
        image.PutDescriptor(20000, slot, MakeDescriptor(recordings[static_cast<std::size_t>(slot)]));
    return image;
}

// scanStopped expects a range-check box and no rows at all for this image, so the out-of-range
// entry stops the scan before block 400's descriptor is shown.
ImageBuilder ImageWithSectorOutOfRange()
{
    ImageBuilder image(DemoImageSize);
    image.SetAnchor(300);
    const std::vector<std::uint32_t> blocks = {400, 65536};
    image.PutBlockTable(300, blocks);
    image.PutDescriptor(400, 0, MakeDescriptor(RecordingFields {}));
    return image;
}

// Binding leaves a socket node at the path, and it stays after close, so the path exists but
// cannot be read as a file; the "unopenable" row needs exactly that.
void MakeSocket(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The byte array must fit with one byte to spare, so the zeroed address keeps its terminating
    // zero. A failed check returns from this helper only, and the failure is still recorded.
    QVERIFY(static_cast<std::size_t>(name.size()) < sizeof address.sun_path);
    std::memcpy(address.sun_path, name.constData(), static_cast<std::size_t>(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(fd >= 0);
    QCOMPARE(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

} // namespace

// Each private slot is a Qt Test case. initTestCase runs once, and init and cleanup run around
// every case and every data row.
class OpenImageTest : public QObject {
    Q_OBJECT

private slots:
    // The files written here last the whole run and are shared by all cases. "missing" and "gone"
    // are only paths: "gone" is written and removed by outcomes itself.
    void initTestCase()
    {
        // The demo titles are Windows-1252, whatever this machine's locale says.
        SetTitleCodePage(1252);
        Paths["demo10"] = Images.Save(DemoImage(10), "demo10.img");
        Paths["demo20"] = Images.Save(DemoImage(20), "demo20.img");
        Paths["demo3"] = Images.Save(DemoImage(3), "demo3.img");
        // A valid anchor and an empty block table: the scan succeeds and finds 0 recordings.
        Paths["empty catalogue"] = Images.Save(ImageBuilder(DemoImageSize).SetAnchor(300).PutBlockTable(300, {}),
                                               "empty-catalogue.img");
        // One byte below MinImageSize is rejected as too small, while exactly MinImageSize is
        // accepted, so the limit is inclusive.
        Paths["one byte short"] = Images.Save(DemoImage(3, MinImageSize - 1), "short.img");
        Paths["exactly the minimum"] = Images.Save(DemoImage(3, MinImageSize), "minimum.img");
        Paths["empty file"] = Images.Save(ImageBuilder(0), "empty-file.img");
        // The slash puts this image in a subfolder of its own.
        // dialogStartsInTheFolderOfTheImageOpenedLast relies on that to tell its folder from
        // demo3's.
        Paths["non-ASCII"] = Images.Save(DemoImage(5), QStringLiteral("Aufnahmen \u00e4/B\u00e4nder \u00e9\u20ac.img"));
        Paths["ends inside the catalogue"] = Images.Save(ImageEndingInsideTheCatalogue(), "truncated.img");
        Paths["sector out of range"] = Images.Save(ImageWithSectorOutOfRange(), "out-of-range.img");
        Paths["missing"] = Images.PathOf("missing.img");
        Paths["folder"] = Images.PathOf("folder.img");
        QVERIFY(QDir().mkpath(Paths["folder"]));
        Paths["socket"] = Images.PathOf("socket.img");
        MakeSocket(Paths["socket"]);
        Paths["fifo"] = Images.PathOf("fifo.img");
        // Opening a FIFO for reading with no writer would normally wait; the "FIFO never blocks"
        // row expects the click to return and report 0 bytes.
        QCOMPARE(::mkfifo(QFile::encodeName(Paths["fifo"]).constData(), 0600), 0);
        Paths["gone"] = Images.PathOf("gone.img");
    }

    void init()
    {
        // These separators give the "." and "," seen in the expected size lines, such as "0.06 GB
        // (67,108,864 bytes)".
        FormMain = StartMainWindow(NumberSeparators {".", ","});
        QVERIFY(QTest::qWaitForWindowExposed(&*FormMain));
        // Every dialog is logged as title|filter|file name, along with its starting folder. An
        // empty queue or a Cancel entry gives no path, and the Cancel entry is used up.
        // std::map::operator[] turns an unknown key into an empty path.
        FormMain->OpenDialog1->SetChooser([this](const OpenFileDialog& dialog) -> std::optional<QString> {
            DialogsShown.append(dialog.Title + QLatin1Char('|') + dialog.Filter + QLatin1Char('|') + dialog.FileName);
            DialogFolders.append(dialog.InitialDir);
            if (Answers.isEmpty() || Answers.front() == Cancel) {
                if (!Answers.isEmpty())
                    Answers.pop_front();
                return std::nullopt;
            }
            return Paths[Answers.takeFirst()];
        });
        ProgramEnds = 0;
        // SetProgramEnd hands back the hook it replaced. That hook is kept so cleanup can restore
        // it and programEndKillsWithAFailureStatus can call it in a child process.
        PreviousProgramEnd = StandardErrorReport::SetProgramEnd([this] { ++ProgramEnds; });
    }

    // The hook goes back before the window is destroyed. "gone" is removed in case a failing case
    // left it behind.
    void cleanup()
    {
        StandardErrorReport::SetProgramEnd(PreviousProgramEnd);
        FormMain.reset();
        Answers.clear();
        DialogsShown.clear();
        DialogFolders.clear();
        QFile::remove(Paths["gone"]);
    }

    // Every answer except the last sets up state; only the last click is measured. The grid never
    // has fewer than 7 rows, a title row plus six: 3 or 5 recordings give 7, 10 give 11, 20 give
    // 21.
    void outcomes_data()
    {
        QTest::addColumn<QStringList>("answers"); // one dialog answer per click
        QTest::addColumn<QStringList>("lines");   // what the last click appends to the log
        QTest::addColumn<QStringList>("boxes");   // the message boxes of the last click
        QTest::addColumn<int>("shownRows");       // grid rows holding a recording
        QTest::addColumn<int>("gridRows");        // all grid rows, the title row too
        QTest::addColumn<QString>("imageFileName");
        // "Recover !" searches the image opened last that is large enough,
        // whether its catalogue could be read or not.
        QTest::addColumn<bool>("recoverable");

        const auto opened = [this](const QString& key) { return QStringLiteral("Opened file : ") + Paths[key]; };
        // Each expected box is one '|'-joined summary, as MessageBoxCatcher::Summaries gives it.
        const QString tooSmallBox = "ERROR !|Image file too small !|Error";

        QTest::newRow("recordings found")
            << QStringList {"demo10"}
            << QStringList {opened("demo10"), DemoSizeLine, "Found 10 recordings."} + SuccessLines + RecoverLines
            << QStringList {}
            << 10 << 11 << Paths["demo10"] << true;
        QTest::newRow("catalogue empty")
            << QStringList {"empty catalogue"}
            << QStringList {opened("empty catalogue"), DemoSizeLine, "Found 0 recordings."} + FailureLines
                   + RecoverLines
            << QStringList {} << 0 << 7 << Paths["empty catalogue"] << true;
        QTest::newRow("one byte too small")
            << QStringList {"one byte short"}
            << QStringList {opened("one byte short"), "File size: 0.03 GB (34,999,999 bytes)",
                            "ERROR: Image file too small"}
            << QStringList {tooSmallBox} << 0 << 7 << Paths["one byte short"] << false;
        QTest::newRow("exactly 35000000 bytes")
            << QStringList {"exactly the minimum"}
            << QStringList {opened("exactly the minimum"), "File size: 0.03 GB (35,000,000 bytes)",
                            "Found 3 recordings."} + SuccessLines + RecoverLines
            << QStringList {} << 3 << 7 << Paths["exactly the minimum"] << true;
        // An empty file goes the same way as a short one: a size line, then the too-small error.
        // Recover stays off.
        QTest::newRow("empty file")
            << QStringList {"empty file"}
            << QStringList {opened("empty file"), "File size: 0.00 GB (0 bytes)", "ERROR: Image file too small"}
            << QStringList {tooSmallBox} << 0 << 7 << Paths["empty file"] << false;
        QTest::newRow("FIFO never blocks")
            << QStringList {"fifo"}
            << QStringList {opened("fifo"), "File size: 0.00 GB (0 bytes)", "ERROR: Image file too small"}
            << QStringList {tooSmallBox} << 0 << 7 << Paths["fifo"] << false;
        // A missing path and a folder both give a Warning box and no "Opened file" line, and no
        // image name is kept.
        QTest::newRow("missing path") << QStringList {"missing"} << FailureLines
                                      << QStringList {"ERROR|File not found !|Warning"} << 0 << 7 << QString() << false;
        QTest::newRow("directory") << QStringList {"folder"} << FailureLines
                                   << QStringList {"ERROR|File not found !|Warning"} << 0 << 7 << QString() << false;
        // The socket passes the existence check, so its name is kept. Reading it fails with an
        // Error box, and Recover stays off.
        QTest::newRow("unopenable") << QStringList {"socket"} << FailureLines
                                    << QStringList {"ERROR !|File not found !|Error"} << 0 << 7 << Paths["socket"]
                                    << false;
        QTest::newRow("cancel at the first click") << QStringList {Cancel} << FailureLines << QStringList {} << 0 << 7
                                                   << QString() << false;
        // A cancelled dialog scans the image opened last again, so its log repeats the first scan
        // line for line.
        QTest::newRow("cancel after a scan rescans")
            << QStringList {"demo10", Cancel}
            << QStringList {opened("demo10"), DemoSizeLine, "Found 10 recordings."} + SuccessLines + RecoverLines
            << QStringList {}
            << 10 << 11 << Paths["demo10"] << true;
        // A bad path after a good scan leaves the earlier rows, image name and Recover button as
        // they were.
        QTest::newRow("missing path after a scan keeps the image")
            << QStringList {"demo10", "missing"} << FailureLines << QStringList {"ERROR|File not found !|Warning"}
            << 10 << 11 << Paths["demo10"] << true;
        // gone.img is written before the first click and deleted after it. The cancel then rescans
        // a file that no longer exists: an Error box, but the 10 rows stay.
        QTest::newRow("image gone before a rescan")
            << QStringList {"gone", Cancel} << FailureLines << QStringList {"ERROR !|File not found !|Error"} << 10
            << 11 << Paths["gone"] << true;
        QTest::newRow("path outside ASCII")
            << QStringList {"non-ASCII"}
            << QStringList {opened("non-ASCII"), DemoSizeLine, "Found 5 recordings."} + SuccessLines + RecoverLines
            << QStringList {} << 5 << 7 << Paths["non-ASCII"] << true;
    }

    void outcomes()
    {
        QFETCH(QStringList, answers);
        QFETCH(QStringList, lines);
        QFETCH(QStringList, boxes);
        QFETCH(int, shownRows);
        QFETCH(int, gridRows);
        QFETCH(QString, imageFileName);
        QFETCH(bool, recoverable);

        MessageBoxCatcher catcher;
        // All answers except the last are clicked here. "gone" exists only during its own click,
        // so any later click finds it missing.
        for (qsizetype click = 0; click + 1 < answers.size(); ++click) {
            if (answers[click] == "gone")
                Images.Save(DemoImage(10), "gone.img");
            Answers = {answers[click]};
            FormMain->btnOpen->click();
            QFile::remove(Paths["gone"]);
        }
        // The log length and the box list are taken only after the setup clicks, so the checks
        // below see the last click alone.
        const QStringList before = FormMain->LogLines();
        catcher.Clear();
        Answers = {answers.back()};
        FormMain->btnOpen->click();

        QCOMPARE(FormMain->LogLines().mid(before.size()), lines);
        QCOMPARE(catcher.Summaries(), boxes);
        QCOMPARE(ShownRows(), shownRows);
        QCOMPARE(FormMain->StringGrid1->RowCount(), gridRows);
        QCOMPARE(FormMain->ImageFileName(), imageFileName);
        QCOMPARE(FormMain->btnOpen2->isEnabled(), recoverable);
        QCOMPARE(ProgramEnds, 0);
        // Every click shows exactly one dialog, a cancelled one too.
        QVERIFY(DialogsShown.size() == answers.size());
        // The filter holds '|' itself. The empty text after the final '|' is the dialog's file
        // name.
        QCOMPARE(DialogsShown.back(),
                 "Please select image file ...|Image Files (*.img,*.dat,*bin)|*.img;*.dat;*.bin|All Files (*.*)|*.*|");
    }

    // A split image, an EWF image and the raw image they were made from fill
    // the grid alike; only the log's first line names another file.
    void everyKindOfImageShowsTheSameRows()
    {
        // Returns the text of every cell in every model row, together with the log lines this
        // click added.
        const auto shown = [this](const QString& key) {
            const qsizetype before = FormMain->LogLines().size();
            Answers = {key};
            FormMain->btnOpen->click();
            const RecordingGridModel& model = FormMain->StringGrid1->Model();
            QStringList cells;
            for (int row = 0; row < model.rowCount(); ++row)
                for (int column = 0; column < GridColumnCount; ++column)
                    cells.append(model.index(row, column).data().toString());
            return std::pair(cells, FormMain->LogLines().mid(before));
        };
        const std::string raw = QFile::encodeName(Paths["demo20"]).toStdString();
        const std::string folder = QFile::encodeName(Images.PathOf(QStringLiteral("kinds-"))).toStdString();
        // The split and EWF copies are built from demo20's bytes, with "kinds-" as a name prefix
        // in the image folder.
        Paths["split"] = QFile::decodeName(QByteArray::fromStdString(MakeSplitImage(raw, folder + "demo20.", 20000000)));
        Paths["ewf"] = QFile::decodeName(QByteArray::fromStdString(MakeEwfImage(raw, folder + "demo20", 0)));

        const auto [rawCells, rawLog] = shown("demo20");
        QCOMPARE(rawLog.front(), "Opened file : " + Paths["demo20"]);
        for (const QString& kind : {QStringLiteral("split"), QStringLiteral("ewf")}) {
            const auto [cells, log] = shown(kind);
            QCOMPARE(cells, rawCells);
            QCOMPARE(log.front(), "Opened file : " + Paths[kind]);
            // The first log line names the opened file and differs. Everything after it, the size
            // line included, must match the raw image.
            QCOMPARE(log.mid(1), rawLog.mid(1));
        }
    }

    void rowsShowTheRecordingsInOrder()
    {
        Answers = {"demo10"};
        FormMain->btnOpen->click();
        const RecordingGridModel& model = FormMain->StringGrid1->Model();
        // The index column is zero-padded to two digits, "01" to "10", and model row 0 holds the
        // first recording.
        QCOMPARE(model.index(0, ColIndex).data().toString(), QStringLiteral("01"));
        QCOMPARE(model.index(0, ColTitle).data().toString(), QStringLiteral("Tagesschau"));
        // This title decodes correctly only under the code page 1252 set in initTestCase.
        QCOMPARE(model.index(1, ColTitle).data().toString(), QStringLiteral("Les Mis\u00e9rables"));
        QCOMPARE(model.index(9, ColIndex).data().toString(), QStringLiteral("10"));
        // A fresh scan leaves every tick cell empty.
        QVERIFY(model.index(9, ColTick).data().toString().isEmpty());
    }

    // Each row is painted the moment it arrives, not after the scan: the
    // rows in sight, and a scroll bar that has grown with every row.
    void rowsArePaintedAsTheyArrive()
    {
        struct PaintCounter : QObject {
            int Paints = 0;
            bool eventFilter(QObject*, QEvent* event) override
            {
                // A bool adds 1 for each Paint event. The filter returns false, so painting still
                // goes ahead.
                Paints += event->type() == QEvent::Paint;
                return false;
            }
        } rowPaints, scrollBarPaints;
        RecordingGrid& grid = *FormMain->StringGrid1;
        grid.viewport()->installEventFilter(&rowPaints);
        grid.verticalScrollBar()->installEventFilter(&scrollBarPaints);
        Answers = {"demo20"};
        // The click returns only when the scan is over, so paints counted by now happened while
        // the rows were arriving.
        FormMain->btnOpen->click();

        // With this window's viewport, six rows fit. Twenty recordings then give a scroll bar
        // maximum of 20 - 6 = 14.
        const int rowsInSight = grid.viewport()->height() / RecordingGrid::RowHeight;
        QCOMPARE(rowsInSight, 6);
        QVERIFY2(rowPaints.Paints >= rowsInSight, qPrintable(QString::number(rowPaints.Paints)));
        QVERIFY(scrollBarPaints.Paints >= 1);
        QCOMPARE(grid.verticalScrollBar()->maximum(), 20 - rowsInSight);
    }

    void anotherImageClearsRowsAndTicks()
    {
        Answers = {"demo20"};
        FormMain->btnOpen->click();
        // ToggleTick is called with 0 and a grid row; TickedRows later reports rows 3 and 15.
        FormMain->ToggleTick(0, 3);
        FormMain->ToggleTick(0, 15);
        Answers = {"demo3"};
        FormMain->btnOpen->click();

        QCOMPARE(FormMain->StringGrid1->RowCount(), 7);
        QCOMPARE(ShownRows(), 3);
        // demo3 fills only rows 0 to 2, so row 3's title is blank, and the ticks on rows 3 and 15
        // are gone.
        QCOMPARE(FormMain->StringGrid1->Model().index(3, ColTitle).data().toString(), QString());
        QCOMPARE(TickedRows(), QList<int> {});
    }

    void sameImageKeepsTicks_data()
    {
        QTest::addColumn<QString>("secondAnswer");
        QTest::newRow("dialog cancelled") << Cancel;
        QTest::newRow("same file chosen again") << QStringLiteral("demo20");
    }

    // Whether the dialog is cancelled or the same file is chosen again, demo20 is scanned again
    // and its 20 rows keep their ticks.
    void sameImageKeepsTicks()
    {
        QFETCH(QString, secondAnswer);
        Answers = {"demo20"};
        FormMain->btnOpen->click();
        FormMain->ToggleTick(0, 3);
        FormMain->ToggleTick(0, 15);
        Answers = {secondAnswer};
        FormMain->btnOpen->click();

        QCOMPARE(FormMain->StringGrid1->RowCount(), 21);
        QCOMPARE(ShownRows(), 20);
        QCOMPARE(TickedRows(), (QList<int> {3, 15}));
    }

    void scanStopped_data()
    {
        QTest::addColumn<QString>("image");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("shownRows");

        QTest::newRow("range check") << "sector out of range"
                                     << "Range check error.\n\nPress Ok to ignore and risk data corruption.\n"
                                        "Press Cancel to kill the program."
                                     << 0;
        // The rows shown before the failed read stay in the grid.
        QTest::newRow("read beyond the end, rows shown stay")
            << "ends inside the catalogue"
            << "Read beyond end of image.\n\nPress Ok to ignore and risk data corruption.\n"
               "Press Cancel to kill the program."
            << 3;
    }

    // Answered with OK, the click ends where the scan stopped and the
    // program runs on.
    void scanStopped()
    {
        QFETCH(QString, image);
        QFETCH(QString, message);
        QFETCH(int, shownRows);

        MessageBoxCatcher catcher(QMessageBox::Ok);
        Answers = {image};
        FormMain->btnOpen->click();

        // mid(1) skips the log's first line. After the size line the log stops: no "Found" line,
        // no success or failure lines.
        QCOMPARE(FormMain->LogLines().mid(1),
                 (QStringList {"Opened file : " + Paths[image], image == "sector out of range"
                                                                    ? DemoSizeLine
                                                                    : "File size: 0.03 GB (35,000,000 bytes)"}));
        QCOMPARE(catcher.Boxes().size(), 1);
        const MessageBoxCatcher::Box& box = catcher.Boxes().front();
        // The caption is the application's name, here the test program's.
        QCOMPARE(box.Caption, QStringLiteral("tst_OpenImage"));
        QCOMPARE(box.Text, message);
        QCOMPARE(box.Icon, QMessageBox::Critical);
        QCOMPARE(box.Buttons, QMessageBox::Ok | QMessageBox::Cancel);
        QCOMPARE(ShownRows(), shownRows);
        QCOMPARE(ProgramEnds, 0);
        // The stopped image stays the current one, and Recover stays enabled.
        QCOMPARE(FormMain->ImageFileName(), Paths[image]);
        QVERIFY(FormMain->btnOpen2->isEnabled());

        // A later good image must scan without a box, showing that the stop left no state behind.
        catcher.Clear();
        Answers = {"demo10"};
        FormMain->btnOpen->click();
        QVERIFY(catcher.Boxes().isEmpty());
        QCOMPARE(ShownRows(), 10);
        QCOMPARE(FormMain->LogLines().mid(FormMain->LogLines().size() - 2),
                 (QStringList {SuccessLines.back()} + RecoverLines));
    }

    // The image shrinks under the running scan, as one still being written
    // or on a failing disk may: the report says so and the program runs on.
    void imageShrinkingDuringTheScan()
    {
        // Resized to DemoImageSize, block 20000 can be read until the file is cut.
        const QString path = Images.Save(ImageEndingInsideTheCatalogue().Resize(DemoImageSize), "shrinking.img");
        Paths["shrinking"] = path;
        // The first row change cuts the file to 2 MiB, so reading block 20000 fails during the
        // scan. Each later change cuts it again to the same size.
        const QMetaObject::Connection shrink =
            connect(&FormMain->StringGrid1->Model(), &QAbstractItemModel::dataChanged, this, [path] {
                QVERIFY(::truncate(QFile::encodeName(path).constData(), 2 * 1024 * 1024) == 0);
            });
        MessageBoxCatcher catcher(QMessageBox::Ok);
        Answers = {"shrinking"};
        FormMain->btnOpen->click();
        // Disconnected so the following demo10 scan is never cut.
        disconnect(shrink);

        QCOMPARE(catcher.Boxes().size(), 1);
        QCOMPARE(catcher.Boxes().front().Text,
                 QStringLiteral("Image read error.\n\nPress Ok to ignore and risk data corruption.\n"
                                "Press Cancel to kill the program."));
        QCOMPARE(ShownRows(), 3);
        QCOMPARE(ProgramEnds, 0);
        Answers = {"demo10"};
        FormMain->btnOpen->click();
        QCOMPARE(ShownRows(), 10);
    }

    // Checked the way a user could: the file read-only to everyone, held
    // open for reading only, mapped without write, and unchanged after.
    void imageIsOnlyEverRead()
    {
        const QString path = Paths["demo20"];
        const QByteArray name = QFile::encodeName(path);
        // Mode 0444 makes any attempt to open the image for writing fail.
        QCOMPARE(::chmod(name.constData(), 0444), 0);
        const QFileInfo before(path);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytesBefore = file.readAll();
        file.close();

        Answers = {"demo20"};
        FormMain->btnOpen->click();
        QCOMPARE(ShownRows(), 20);

        // An empty string means ReadOnlyUseProblems found nothing.
        QCOMPARE(ReadOnlyUseProblems(name.toStdString()), std::string());

        const QFileInfo after(path);
        QCOMPARE(after.size(), before.size());
        QCOMPARE(after.lastModified(), before.lastModified());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll() == bytesBefore);
        // Mode 0644 is restored so later cases see the file as it was written.
        QCOMPARE(::chmod(name.constData(), 0644), 0);
    }

    // The program's own dialog, cancelled: Qt must not have kept the folder
    // it showed in a settings file of its own.
    void realDialogLeavesNoSettingsBehind()
    {
        // Qt's own settings would go to QtProject.conf under XDG_CONFIG_HOME; the path must be
        // absolute for the check to mean anything.
        const QString settingsFile = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/QtProject.conf");
        QVERIFY(settingsFile.startsWith(QLatin1Char('/')));
        KeepNoToolkitSettings();
        // With no chooser, the click opens the real QFileDialog.
        FormMain->OpenDialog1->SetChooser(nullptr);
        QString title;
        // The click blocks in the dialog's modal loop. This zero-delay timer fires inside that
        // loop, notes the title and cancels the dialog.
        QTimer::singleShot(0, this, [&title] {
            if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                title = dialog->windowTitle();
                dialog->reject();
            }
        });
        FormMain->btnOpen->click();

        QCOMPARE(title, QStringLiteral("Please select image file ..."));
        QCOMPARE(FormMain->LogLines().mid(1), FailureLines);
        QVERIFY2(!QFileInfo::exists(settingsFile), qPrintable(settingsFile));
    }

    // Images of one disk sit together: the dialog looks where the last one was.
    void dialogStartsInTheFolderOfTheImageOpenedLast()
    {
        // Four clicks but three answers: the fourth finds the queue empty and counts as a cancel.
        // The folders shown are then empty, non-ASCII, non-ASCII (the cancel changed nothing) and
        // demo3's folder.
        Answers = {"non-ASCII", Cancel, "demo3"};
        for (int click = 0; click < 4; ++click)
            FormMain->btnOpen->click();
        const QString nonAscii = QFileInfo(Paths["non-ASCII"]).absolutePath();
        QCOMPARE(DialogFolders, (QStringList {QString(), nonAscii, nonAscii, QFileInfo(Paths["demo3"]).absolutePath()}));
    }

    // Sizes, types and dates are read whole, not cut to "64....MiB".
    void desktopDialogShowsWholeTexts()
    {
        // As the program runs it: no column widths kept from an earlier dialog.
        KeepNoToolkitSettings();
        const ImageFolder folder;
        const QString path = folder.Save(ImageBuilder(DemoImageSize), QStringLiteral("recorder.img"));
        OpenFileDialog& chooser = *FormMain->OpenDialog1;
        chooser.InitialDir = QFileInfo(path).absolutePath();
        // The dialog is made without being run, so it can be shown and inspected here.
        const std::unique_ptr<QFileDialog> dialog = chooser.MakeDesktopDialog();
        QCOMPARE(dialog->directory().absolutePath(), chooser.InitialDir);
        // A non-native dialog has Qt widgets, including the QTreeView searched for below.
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        auto* list = dialog->findChild<QTreeView*>();
        QVERIFY(list);
        // Yields column `column` of the only listed file, or an invalid index until exactly one
        // row is listed.
        const auto cell = [list](int column) {
            const QAbstractItemModel& files = *list->model();
            const QModelIndex root = list->rootIndex();
            return files.rowCount(root) == 1 ? files.index(0, column, root) : QModelIndex();
        };
        // The list fills in asynchronously, so wait until the file and its column 2 text have
        // appeared.
        QTRY_VERIFY(cell(0).isValid() && !cell(2).data().toString().isEmpty());
        // Every column after the name must be at least as wide as its content needs, or its text
        // would be cut.
        for (int column = 1; column < list->model()->columnCount(); ++column)
            QTRY_VERIFY2(list->visualRect(cell(column)).width() >= list->sizeHintForIndex(cell(column)).width(),
                         qPrintable(cell(column).data().toString()));
    }

    void cancelAfterAStoppedScanEndsTheProgram()
    {
        MessageBoxCatcher catcher(QMessageBox::Cancel);
        Answers = {"sector out of range"};
        FormMain->btnOpen->click();
        QCOMPARE(catcher.Boxes().size(), 1);
        // Cancel calls the program-end hook once. Here that hook only counts, so the test goes on
        // running.
        QCOMPARE(ProgramEnds, 1);
    }

    void programEndKillsWithAFailureStatus()
    {
        // The real hook ends the process it runs in, so it is called in a forked child.
        const pid_t child = ::fork();
        if (child == 0) {
            // If the hook returned, _exit(0) would report success and fail the check below. _exit
            // also skips the child's exit handlers.
            PreviousProgramEnd();
            ::_exit(0);
        }
        QVERIFY(child > 0);
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        // The child must exit normally, not by a signal, and with a non-zero status.
        QVERIFY(WIFEXITED(status));
        QVERIFY(WEXITSTATUS(status) != 0);
    }

private:
    // Counts model rows with a non-empty index cell, so the blank rows that fill the grid up to 7
    // are not counted.
    int ShownRows() const
    {
        const RecordingGridModel& model = FormMain->StringGrid1->Model();
        int shown = 0;
        for (int row = 0; row < model.rowCount(); ++row)
            shown += !model.index(row, ColIndex).data().toString().isEmpty();
        return shown;
    }

    QList<int> TickedRows() const
    {
        const RecordingGrid& grid = *FormMain->StringGrid1;
        QList<int> rows;
        // Starts at FixedRows to skip the title row.
        for (int row = grid.FixedRows(); row < grid.RowCount(); ++row)
            if (grid.Ticked(row))
                rows.append(row);
        return rows;
    }

    // The folder every image of this run is written to.
    ImageFolder Images;
    // Keys used in Answers and data rows, mapped to file paths.
    std::map<QString, QString> Paths;
    // A new window for each case, made in init and freed in cleanup.
    std::unique_ptr<TFormMain> FormMain;
    // Keys the chooser takes from the front, one per dialog.
    QStringList Answers;
    QStringList DialogsShown;
    QStringList DialogFolders;
    // How many times the program-end hook ran during the current case.
    int ProgramEnds = 0;
    StandardErrorReport::ProgramEnd PreviousProgramEnd;
};

// QTEST_MAIN makes the QApplication and runs every slot. The moc include is needed because
// Q_OBJECT is declared in this .cpp file.
QTEST_MAIN(OpenImageTest)
#include "tst_OpenImage.moc"
