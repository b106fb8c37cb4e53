// "Recover !" as a user runs it: the folder, the search on its own thread,
// the "Recordings found" window with its pictures and ticks, the files it
// writes and the report it keeps, and everything that can go wrong on the
// way.

#include "ApplicationStart.h"
#include "FolderDialog.h"
#include "FoundRecordingsWindow.h"
#include "ImageBuilder.h"
#include "ImageFolder.h"
#include "MessageBoxCatcher.h"
#include "OpenFileDialog.h"
#include "OutputFolder.h"
#include "ProgramRun.h"
#include "ProgressFigures.h"
#include "RecoverCommand.h"
#include "RecoveryDisk.h"
#include "RowPresentation.h"
#include "SurveyProgressWindow.h"
#include "TestStreams.h"
#include "ToolkitSettings.h"
#include "unitabout.h"
#include "unitMain.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>

#include <sys/mount.h>
#include <unistd.h>

#ifndef KELVARO_RECOVER
#error "KELVARO_RECOVER names the program whose report the desktop's must match"
#endif

// Stands in for the desktop's player: remembers what it was asked to open.
class PlayerStandIn : public QObject {
    Q_OBJECT

public:
    // Every URL passed to Open, in call order. The test expects exactly one file URL here.
    QList<QUrl> Opened;
    // Q_INVOKABLE so that QDesktopServices can call it by the method name given to setUrlHandler.
    Q_INVOKABLE void Open(const QUrl& url) { Opened.append(url); }
};

namespace {

// Milliseconds: a build with the sanitizers reads and decodes slowly.
constexpr int Patience = 120000;

using Model = FoundRecordingsModel;

// Converts a Qt path to the local 8-bit file name taken by the std::string helpers, such as
// ReadWholeFile, SameDiskReason and mount.
std::string System(const QString& path) { return QFile::encodeName(path).toStdString(); }

// Returns null JSON when the file cannot be opened. Because parse runs with exceptions off, text
// that is not JSON gives a discarded value. Both cases fail the is_object checks that callers
// make.
nlohmann::json JsonFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    return nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
}

// True only when the file holds exactly the expected bytes: the same length and the same content.
bool SameBytes(const QString& path, const std::vector<std::byte>& expected)
{
    return ReadWholeFile(System(path)) == expected;
}

// Some pixel of the picture that is not a shade of grey.
bool HasColour(const QPixmap& picture)
{
    const QImage image = picture.toImage();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor colour = image.pixelColor(x, y);
            // A pixel counts as coloured when its largest and smallest channels differ by more
            // than 40. For example, (200, 50, 50) differs by 150 and counts, while (128, 128, 128)
            // differs by 0 and does not. A blank or all-grey picture therefore returns false.
            if (std::max({colour.red(), colour.green(), colour.blue()}) -
                    std::min({colour.red(), colour.green(), colour.blue()}) > 40)
                return true;
        }
    return false;
}

// A disk that fails as old disks do: a stretch that cannot be read, or an
// end that comes early because the image shrank while it was read.
class FailingDisk final : public ImageSource {
public:
    // Unreadable fails any read that touches the stretch From_ to To_. Shrunk treats From_ as the
    // end of the image for reads, while Size still reports the full length.
    enum class Fault { Unreadable, Shrunk };

    // Forwards every read that the fault does not touch to the wrapped disk. from and to are byte
    // offsets, and to is used only by Unreadable.
    FailingDisk(std::shared_ptr<ImageSource> disk, Fault fault, std::uint64_t from, std::uint64_t to)
        : Disk_(std::move(disk)), Fault_(fault), From_(from), To_(to)
    {
    }

    // Reports the wrapped size even when Shrunk, so the search expects more bytes than the reads
    // can deliver.
    std::uint64_t Size() const override { return Disk_->Size(); }
    SourceRead ReadAt(std::uint64_t offset, std::span<std::byte> destination) override
    {
        // With Shrunk, a read starting at or past From_ returns a default SourceRead. A read that
        // straddles From_ is cut to end there: with From_ at 8 MiB, a 64 KiB read starting 4 KiB
        // before it gets only 4 KiB.
        if (Fault_ == Fault::Shrunk && offset + destination.size() > From_) {
            if (offset >= From_)
                return {};
            destination = destination.first(From_ - offset);
        }
        // With Unreadable, any read overlapping From_ to To_ returns {0, EIO} as a whole, even
        // when most of it lies outside the stretch. With From_ 1000 and To_ 3000, a read of bytes
        // 0 to 1024 fails, while a read of 0 to 1000 succeeds.
        if (Fault_ == Fault::Unreadable && offset < To_ && offset + destination.size() > From_)
            return {0, EIO};
        // Both fault checks fall through to here, passing the possibly shortened destination on to
        // the wrapped disk.
        return Disk_->ReadAt(offset, destination);
    }

private:
    // The disk that all reads go to, apart from the faulted ones.
    std::shared_ptr<ImageSource> Disk_;
    Fault Fault_;
    // Byte offsets into the wrapped image; To_ is ignored when Fault_ is Shrunk.
    std::uint64_t From_;
    std::uint64_t To_;
};

} // namespace

// Drives the main window as a user would. Each test opens an image through the file chooser set in
// init, answers the folder dialog through FolderAnswer, catches message boxes, and waits on
// RecoverCommand's SurveyEnded or WritingEnded.
class RecoverTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The catalogue's titles are Windows-1252, whatever this machine's locale says.
        SetTitleCodePage(1252);
        // Built once for all tests. Disk also holds the bytes each recording must have (Card,
        // Bars, Rgb) and the Zeros offset that failingDisk uses.
        Disk = RecoveryDisk::Make(Images.PathOf(QStringLiteral("recorder.img")));
        // Without the test streams the suite fails under continuous integration and is only
        // skipped elsewhere.
        if (!Disk.Made()) {
            if (InContinuousIntegration())
                QFAIL("ffmpeg cannot make the test streams here, and CI must have it");
            QSKIP("ffmpeg cannot make the test streams here");
        }
        // Made with false. In ticksStartFromTheGrid its found rows show no catalogue entry, and
        // its recordings are written under numbered names.
        Unlinked = RecoveryDisk::Make(Images.PathOf(QStringLiteral("unlinked.img")), false).Path;
        // Long to search and holding nothing: zeros read fast, but a
        // terabyte takes minutes.
        Big = Images.Save(DemoImage(3, 1ull << 40), QStringLiteral("big.img"));

        // Recordings are best written to another disk than the image's: a
        // folder in memory, where the machine has one of its own.
        const QString memory = QStringLiteral("/dev/shm");
        // SameDiskReason returns empty when the two paths are on different disks. Only then is
        // /dev/shm used; otherwise the output goes beside the images, and SameDiskBoxes and
        // SameDiskLines then expect the refusal and the confirmation.
        if (QFileInfo(memory).isDir() && SameDiskReason(System(Disk.Path), System(memory)).empty())
            Elsewhere = std::make_unique<QTemporaryDir>(memory + QStringLiteral("/kelvaro-recover-XXXXXX"));
        else
            Elsewhere = std::make_unique<QTemporaryDir>(Images.PathOf(QStringLiteral("out-XXXXXX")));
        // Every test writes below this folder, so a failure to create it stops the suite before
        // any test runs.
        QVERIFY(Elsewhere->isValid());
    }

    void init()
    {
        // A new main window per test, with fixed number separators, so expected size texts such as
        // 37.7 MB do not depend on the locale.
        FormMain = StartMainWindow(NumberSeparators {".", ","});
        QVERIFY(QTest::qWaitForWindowExposed(&*FormMain));
        // The open dialog never shows. It returns whatever ImageAnswer holds, and OpenImage sets
        // that value before clicking.
        FormMain->OpenDialog1->SetChooser(
            [this](const OpenFileDialog&) { return std::optional<QString>(ImageAnswer); });
        // Each folder request is recorded as Title|InitialDir and answered with FolderAnswer.
        // Tests can then check the prompt and choose the folder without a dialog.
        FormMain->Recovery().Folders().SetChooser([this](const FolderDialog& dialog) {
            FolderDialogs.append(dialog.Title + QLatin1Char('|') + dialog.InitialDir);
            return FolderAnswer;
        });
    }

    void cleanup()
    {
        // Destroys the window and forgets the recorded folder requests, so each test starts with a
        // new window and an empty FolderDialogs.
        FormMain.reset();
        FolderDialogs.clear();
    }

    // The whole way: two rows ticked in the grid, their two recordings
    // written under their catalogue names, byte for byte, and the same
    // report as the program keeps.
    void tickedRecordingsAreWritten()
    {
        OpenImage(Disk.Path);
        // Grid rows 1 and 3 become the starting ticks of found rows 0 and 2, entries 01 and 03.
        FormMain->ToggleTick(ColTick, 1);
        FormMain->ToggleTick(ColTick, 3);
        const QString folder = Elsewhere->filePath(QStringLiteral("recovered"));
        // Yes answers the same-disk question, if it is asked at all.
        MessageBoxCatcher catcher(QMessageBox::Yes);
        const qsizetype logBefore = FormMain->LogLines().size();
        // Whether the folder is on the image's disk is asked before it exists.
        const QStringList sameDiskBoxes = SameDiskBoxes(folder);
        // An empty list when the folder is on another disk, so the expected log then starts at the
        // folder line.
        const QStringList sameDiskLines = SameDiskLines(folder);

        // Returns only after the search has ended.
        FoundRecordingsWindow* found = Recover(folder);
        QVERIFY(found);
        // Exactly one folder dialog, with its title and the Videos folder as its starting
        // directory.
        QCOMPARE(FolderDialogs,
                 QStringList {"Please select the folder for the recordings ...|" + FolderDialog::VideosFolder()});
        QCOMPARE(catcher.Summaries(), sameDiskBoxes);
        QCOMPARE(FormMain->LogLines().mid(logBefore),
                 (sameDiskLines + QStringList {
                     "Folder for the recordings: " + folder,
                     "Searching the whole of " + Disk.Path + " for the recordings' video ...",
                     "Found the video of 3 recordings: 37.7 MB read, every sector readable.",
                 }));
        QVERIFY(QFileInfo(folder).isDir());

        // Rows in disk order, each with its catalogue entry as the grid shows it.
        QCOMPARE(found->windowTitle(), QStringLiteral("Recordings found"));
        const Model& model = found->Model();
        // Bytes refers into Disk, which lives as long as the test object; Ticked follows from the
        // two grid ticks above.
        struct Expected {
            QString Entry, Date, Time, Title;
            const std::vector<std::byte>& Bytes;
            bool Ticked;
        };
        const Expected expected[] = {
            {"01", "2009/01/14", "20:15:00", "Test card", Disk.Card, true},
            {"02", "2009/02/03", "09:05:00", "Bars", Disk.Bars, false},
            {"03", "2010/12/31", "23:59:00", "RGB card", Disk.Rgb, true},
        };
        QCOMPARE(model.rowCount(), 3);
        for (int row = 0; row < 3; ++row) {
            const Expected& want = expected[row];
            const auto text = [&](int column) { return model.index(row, column).data().toString(); };
            QCOMPARE(text(Model::ColEntry), want.Entry);
            QCOMPARE(text(Model::ColDate), want.Date);
            QCOMPARE(text(Model::ColTime), want.Time);
            QCOMPARE(text(Model::ColTitle), want.Title);
            // Size is derived from the expected byte count through ShortSize. Length is 0:00:03
            // for each of these streams.
            QCOMPARE(text(Model::ColSize), QString::fromStdString(ShortSize(want.Bytes.size())));
            QCOMPARE(text(Model::ColLength), QStringLiteral("0:00:03"));
            QCOMPARE(model.Ticked(row), want.Ticked);
        }
        // Every row is in sight, so every row gets its picture.
        QVERIFY(QTest::qWaitForWindowExposed(found));
        // The pictures are not there at once, so the test polls until all three rows have one or
        // the timeout ends.
        QTRY_VERIFY_WITH_TIMEOUT(model.HasPicture(0) && model.HasPicture(1) && model.HasPicture(2), Patience);
        // Each picture must contain colour, so a blank or grey frame fails, with the row number as
        // the message.
        for (int row = 0; row < 3; ++row)
            QVERIFY2(HasColour(model.index(row, Model::ColPicture).data(Qt::DecorationRole).value<QPixmap>()),
                     qPrintable(QString::number(row)));

        // Enter writes the ticked ones.
        QSignalSpy written(&FormMain->Recovery(), &RecoverCommand::WritingEnded);
        const qsizetype logBeforeWriting = FormMain->LogLines().size();
        // Enter on the table starts writing the ticked rows.
        QTest::keyClick(found->Table(), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(written.count(), 1, Patience);
        const QString cardFile = QStringLiteral("001 2009-01-14 20.15 Test card.mpg");
        const QString rgbFile = QStringLiteral("003 2010-12-31 23.59 RGB card.mpg");
        // QDir::Hidden counts dot-files too, so nothing but the two ticked recordings and the
        // report may be in the folder.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name),
                 (QStringList {cardFile, rgbFile, "recordings.json"}));
        QVERIFY(SameBytes(folder + "/" + cardFile, Disk.Card));
        QVERIFY(SameBytes(folder + "/" + rgbFile, Disk.Rgb));
        // The Done line's total is ShortSize of the summed bytes, which can differ from adding the
        // two rounded sizes.
        const QString written2 = QString::fromStdString(ShortSize(Disk.Card.size() + Disk.Rgb.size()));
        QCOMPARE(FormMain->LogLines().mid(logBeforeWriting),
                 (QStringList {
                     "Written: " + cardFile + " (" + QString::fromStdString(ShortSize(Disk.Card.size())) + ")",
                     "Written: " + rgbFile + " (" + QString::fromStdString(ShortSize(Disk.Rgb.size())) + ")",
                     "Done: Wrote 2 recordings (" + written2 + ") into " + folder + "; the report is recordings.json.",
                 }));
        // Writing adds no message boxes beyond those from choosing the folder.
        QCOMPARE(catcher.Summaries(), sameDiskBoxes);
        // ColFile shows the written file name for a written row and stays empty for the unticked
        // row 1.
        QCOMPARE(model.index(0, Model::ColFile).data().toString(), cardFile);
        QCOMPARE(model.index(1, Model::ColFile).data().toString(), QString());

        // The program writes every recording; the report says the same of
        // the two written here, and the same of the disk.
        const QString byProgram = Elsewhere->filePath(QStringLiteral("by-program"));
        // The command-line program writes all three recordings into another folder, using
        // catalogue names, so its report can be compared with the desktop's.
        const ProgramResult program = RunProgram(KELVARO_RECOVER, {"--names", "catalogue", "--same-disk",
                                                                   System(Disk.Path), System(byProgram)});
        QVERIFY2(program.ExitStatus == 0, program.Err.c_str());
        nlohmann::json desktop = JsonFile(folder + "/recordings.json");
        nlohmann::json reference = JsonFile(byProgram + "/recordings.json");
        QVERIFY(desktop.is_object() && reference.is_object());
        // Rows 0 and 2 were written by both and must match field for field. Row 1 was written only
        // by the program, so the desktop marks it not written.
        QVERIFY(desktop["recordings"][0] == reference["recordings"][0]);
        QVERIFY(desktop["recordings"][2] == reference["recordings"][2]);
        QVERIFY(desktop["recordings"][1]["state"] == "not written");
        // Removes row 1's per-file fields and the top-level space figures, which differ because
        // the desktop wrote one recording fewer; everything else must be identical.
        for (const char* key : {"file", "state", "bytes", "missing_bytes", "parts"}) {
            desktop["recordings"][1].erase(key);
            reference["recordings"][1].erase(key);
        }
        for (const char* key : {"free_bytes", "needed_bytes"}) {
            desktop.erase(key);
            reference.erase(key);
        }
        // On a mismatch, both reports are printed so the differing fields can be seen.
        QVERIFY2(desktop == reference, (desktop.dump(1) + "\n" + reference.dump(1)).c_str());

        // A written recording plays in the desktop's player.
        PlayerStandIn player;
        // Routes file URLs to player until unset, so Play opens nothing outside the test.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &player, "Open");
        found->Table()->setCurrentIndex(model.index(1, Model::ColTitle));
        // Play is disabled on row 1 because that recording was not written.
        QVERIFY(!found->PlayButton()->isEnabled());
        found->Table()->setCurrentIndex(model.index(2, Model::ColTitle));
        // Row 2 was written, so Play hands its file URL to the handler.
        found->PlayButton()->click();
        // Unset before the comparison, so a failed QCOMPARE, which returns at once, does not leave
        // the handler installed for later tests.
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QCOMPARE(player.Opened, QList<QUrl> {QUrl::fromLocalFile(folder + "/" + rgbFile)});
    }

    // Ticked again in the same window: only what is not written yet is
    // written, and the report is the one report of the folder.
    void writingAgainWritesTheNewlyTicked()
    {
        OpenImage(Disk.Path);
        // Only grid row 1 is ticked, so the first write produces only found row 0's recording.
        FormMain->ToggleTick(ColTick, 1);
        MessageBoxCatcher catcher(QMessageBox::Yes);
        const QString folder = Elsewhere->filePath(QStringLiteral("twice"));
        FoundRecordingsWindow* found = Recover(folder);
        QVERIFY(found);
        QSignalSpy written(&FormMain->Recovery(), &RecoverCommand::WritingEnded);
        found->WriteButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(written.count(), 1, Patience);

        // Ticks found row 1 through the model, as its check box would. Row 0 stays ticked, so the
        // second write finds it already present.
        QVERIFY(found->Model().setData(found->Model().index(1, Model::ColTick), Qt::Checked, Qt::CheckStateRole));
        const qsizetype logBefore = FormMain->LogLines().size();
        found->WriteButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(written.count(), 2, Patience);
        const QString cardFile = QStringLiteral("001 2009-01-14 20.15 Test card.mpg");
        const QString barsFile = QStringLiteral("002 2009-02-03 09.05 Bars.mpg");
        const QString barsSize = QString::fromStdString(ShortSize(Disk.Bars.size()));
        // The second run logs row 0 as already written, writes only Bars, and counts one recording
        // in Done.
        QCOMPARE(FormMain->LogLines().mid(logBefore),
                 (QStringList {"Already written: " + cardFile, "Written: " + barsFile + " (" + barsSize + ")",
                               "Done: Wrote 1 recording (" + barsSize + ") into " + folder +
                                   "; the report is recordings.json."}));
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name),
                 (QStringList {cardFile, barsFile, "recordings.json"}));
        const nlohmann::json report = JsonFile(folder + "/recordings.json");
        // The folder keeps one report, updated in place: rows 0 and 1 are written and row 2 is
        // not.
        QVERIFY(report["recordings"][0]["state"] == "written");
        QVERIFY(report["recordings"][1]["state"] == "written");
        QVERIFY(report["recordings"][2]["state"] == "not written");
        // All boxes are answered Yes; none may carry the Critical icon.
        for (const MessageBoxCatcher::Box& box : catcher.Boxes())
            QVERIFY2(box.Icon != QMessageBox::Critical, qPrintable(box.Summary()));
    }

    // A folder the program wrote into: what it wrote whole is kept, not
    // written again, and the report goes on from its report.
    void goesOnFromTheProgramsRun()
    {
        const QString folder = Elsewhere->filePath(QStringLiteral("program-first"));
        // The program writes all three recordings under numbered names into folder, with its own
        // report.
        const ProgramResult program = RunProgram(KELVARO_RECOVER, {"--same-disk", System(Disk.Path), System(folder)});
        QVERIFY2(program.ExitStatus == 0, program.Err.c_str());
        // A snapshot taken before the desktop runs, to show that it creates, renames and removes
        // no file.
        const QStringList before = QDir(folder).entryList(QDir::Files, QDir::Name);

        OpenImage(Disk.Path);
        FormMain->ToggleTick(ColTick, 1);
        MessageBoxCatcher catcher(QMessageBox::Yes);
        FoundRecordingsWindow* found = Recover(folder);
        QVERIFY(found);
        const Model& model = found->Model();
        // Each row shows the program's file as written before, whether or not the row is ticked.
        for (int row = 0; row < model.rowCount(); ++row)
            QCOMPARE(model.index(row, Model::ColFile).data().toString(),
                     QStringLiteral("recording-00%1.mpg (written before)").arg(row + 1));
        QSignalSpy written(&FormMain->Recovery(), &RecoverCommand::WritingEnded);
        const qsizetype logBefore = FormMain->LogLines().size();
        found->WriteButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(written.count(), 1, Patience);

        // Only the ticked row 0 is logged as kept, and Done counts zero recordings and 0.0 kB.
        QCOMPARE(FormMain->LogLines().mid(logBefore),
                 (QStringList {"Already written whole before: recording-001.mpg",
                               "Done: Wrote 0 recordings (0.0 kB) into " + folder +
                                   "; the report is recordings.json."}));
        QCOMPARE(QDir(folder).entryList(QDir::Files, QDir::Name), before);
        const nlohmann::json report = JsonFile(folder + "/recordings.json");
        // The report marks all three recordings kept, including the two unticked rows.
        for (const nlohmann::json& recording : report["recordings"])
            QVERIFY(recording["state"] == "kept");
    }

    // Each data row gives the image, the grid rows ticked, the found rows ticked at first, and the
    // files expected after writing.
    void ticksStartFromTheGrid_data()
    {
        QTest::addColumn<bool>("linked");
        QTest::addColumn<QList<int>>("gridTicks");  // grid rows ticked before "Recover !"
        QTest::addColumn<QList<int>>("foundTicks"); // found rows ticked at first

        QTest::addColumn<QStringList>("files");     // written from the rows ticked at first

        // Grid row 2 becomes found row 1, so only Bars is written.
        QTest::newRow("entries ticked") << true << QList<int> {2} << QList<int> {1}
                                        << QStringList {"002 2009-02-03 09.05 Bars.mpg"};
        // Nothing ticked, so Write stays disabled and the test ends before writing.
        QTest::newRow("no entry ticked") << true << QList<int> {} << QList<int> {} << QStringList {};
        // Named by number where no entry names them.
        QTest::newRow("no entry points at a recording")
            << false << QList<int> {2} << QList<int> {0, 1, 2}
            << QStringList {"recording-001.mpg", "recording-002.mpg", "recording-003.mpg"};
    }

    void ticksStartFromTheGrid()
    {
        QFETCH(bool, linked);
        QFETCH(QList<int>, gridTicks);
        QFETCH(QList<int>, foundTicks);
        QFETCH(QStringList, files);

        // The unlinked image yields found rows with no catalogue entry.
        OpenImage(linked ? Disk.Path : Unlinked);
        for (const int row : gridTicks)
            FormMain->ToggleTick(ColTick, row);
        MessageBoxCatcher catcher(QMessageBox::Yes);
        // One folder per data row, named by its tag, so the rows never share a folder.
        const QString folder = Elsewhere->filePath(QString::fromLatin1(QTest::currentDataTag()));
        FoundRecordingsWindow* found = Recover(folder);
        QVERIFY(found);
        QList<int> ticked;
        for (int row = 0; row < found->Model().rowCount(); ++row)
            if (found->Model().Ticked(row))
                ticked.append(row);
        QCOMPARE(ticked, foundTicks);
        // Write is enabled exactly when at least one found row starts out ticked.
        QCOMPARE(found->WriteButton()->isEnabled(), !foundTicks.isEmpty());
        // ColEntry reads 01 on the linked image and is empty on the unlinked one.
        QCOMPARE(found->Model().index(0, Model::ColEntry).data().toString(), linked ? "01" : "");
        // With no files expected, the Write button is never clicked.
        if (files.isEmpty())
            return;
        QSignalSpy written(&FormMain->Recovery(), &RecoverCommand::WritingEnded);
        found->WriteButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(written.count(), 1, Patience);
        QCOMPARE(QDir(folder).entryList(QDir::Files, QDir::Name), files + QStringList {"recordings.json"});
    }

    void cancelledSearchWritesNothing_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QStringList>("boxes");

        // Cancelling with the button or by closing the progress window gives the same single
        // Warning box.
        const QStringList cancelled {"WARNING !|The search was cancelled. Nothing was written.|Warning"};
        QTest::newRow("Cancel button") << "cancel" << cancelled;
        QTest::newRow("progress window closed") << "close" << cancelled;
        // The program is ending: nobody is left to tell.
        QTest::newRow("main window closed") << "main" << QStringList {};
    }

    void cancelledSearchWritesNothing()
    {
        QFETCH(QString, how);
        QFETCH(QStringList, boxes);

        // The terabyte image of zeros keeps the search running long enough to be cancelled midway.
        OpenImage(Big);
        // Two folders made for it, one in the other: both go again.
        const QString made = Elsewhere->filePath(QStringLiteral("cancelled"));
        // Neither folder exists yet, so the program creates both, and cancelling must remove both.
        const QString folder = made + QStringLiteral("/recordings");
        MessageBoxCatcher catcher(QMessageBox::Yes);
        QSignalSpy ended(&FormMain->Recovery(), &RecoverCommand::SurveyEnded);
        // The button is clicked directly instead of through Recover, which would wait for the
        // search to end.
        FolderAnswer = folder;
        FormMain->btnOpen2->click();
        SurveyProgressWindow* progress = FormMain->Recovery().ProgressWindow();
        QVERIFY(progress);
        QVERIFY(progress->isVisible());
        // All three open buttons stay disabled while the search is busy.
        QVERIFY(!FormMain->btnOpen->isEnabled());
        QVERIFY(!FormMain->btnOpen1->isEnabled());
        QVERIFY(!FormMain->btnOpen2->isEnabled());
        // Waits until bytes have been read, so the cancel comes mid-search. The pieces count is
        // still 0 because the image holds only zeros.
        QTRY_VERIFY_WITH_TIMEOUT(!progress->ReadLabel()->text().startsWith(QStringLiteral("0.0 kB")), Patience);
        QVERIFY(progress->PiecesLabel()->text() == QStringLiteral("0"));

        // The main window goes on while the disk is read.
        FormMain->btnAbout->click();
        QVERIFY(FormMain->AboutWindow()->isVisible());
        FormMain->AboutWindow()->hide();
        FormMain->StringGrid1->verticalScrollBar()->setValue(1);
        QVERIFY(FormMain->Recovery().Busy());

        // Only boxes shown from here on are compared with boxes.
        catcher.Clear();
        if (how == "cancel")
            progress->CancelButton()->click();
        else if (how == "close")
            progress->close();
        else
            FormMain->close();
        // Closing the main window stops the search at once: Busy and the progress window are
        // already gone without waiting for SurveyEnded.
        if (how == "main") {
            QVERIFY(!FormMain->Recovery().Busy());
            QVERIFY(!FormMain->Recovery().ProgressWindow());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, Patience);
            const QString last = FormMain->LogLines().back();
            // The total is the image's 2^40 bytes, 1099511627776, which shows as 1099.5 GB.
            QVERIFY2(last.startsWith("Search cancelled after ") && last.endsWith(" of 1099.5 GB: nothing was written."),
                     qPrintable(last));
            QVERIFY(FormMain->btnOpen2->isEnabled());
            QVERIFY(FormMain->btnOpen->isEnabled());
            QVERIFY(!FormMain->Recovery().ProgressWindow());
        }
        QCOMPARE(catcher.Summaries(), boxes);
        // A cancelled search opens no found window.
        QVERIFY(!FormMain->Recovery().FoundWindow());
        QVERIFY2(!QFileInfo::exists(made), "the folders made for the recordings are left behind");
    }

    void folderOnTheImagesDisk_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("searched");
        QTest::newRow("No") << int(QMessageBox::No) << false;
        QTest::newRow("Yes") << int(QMessageBox::Yes) << true;
    }

    // Refused, and written to only when the user confirms it.
    void folderOnTheImagesDisk()
    {
        QFETCH(int, answer);
        QFETCH(bool, searched);

        // Open the disk image; its folder below is chosen on the same file system.
        OpenImage(Disk.Path);
        // The folder lies beside the image, so SameDiskReason must give a reason.
        const QString folder = Images.PathOf(QStringLiteral("beside-the-image"));
        const QString reason = QString::fromStdString(SameDiskReason(System(Disk.Path), System(folder)));
        QVERIFY(!reason.isEmpty());
        const QStringList boxes = SameDiskBoxes(folder);
        // Every box gets the same answer, so the confirmation decides whether the search runs.
        MessageBoxCatcher catcher {QMessageBox::StandardButton(answer)};
        const qsizetype logBefore = FormMain->LogLines().size();
        FoundRecordingsWindow* found = Recover(folder);

        // Two boxes: the refusal, then the question, which offers Yes and No.
        QCOMPARE(catcher.Boxes().size(), 2);
        QCOMPARE(catcher.Summaries(), boxes);
        QCOMPARE(catcher.Boxes()[1].Buttons, QMessageBox::Yes | QMessageBox::No);
        const QStringList log = FormMain->LogLines().mid(logBefore);
        // The first log line quotes the same reason that SameDiskReason gave.
        QCOMPARE(log.front(), "Refused folder " + folder + ": " + reason + ".");
        // Only Yes leads to a search, and only then is the folder created.
        QCOMPARE(found != nullptr, searched);
        QCOMPARE(QFileInfo(folder).isDir(), searched);
        if (!searched)
            QCOMPARE(log.mid(1), QStringList {"Nothing was written: choose a folder on another disk."});
        else
            QCOMPARE(log.mid(1, 2), (QStringList {"Writing onto the disk being recovered, as confirmed.",
                                                  "Folder for the recordings: " + folder}));
    }

    void writingFails_data()
    {
        // True remounts the folder read-only after the search; false leaves it as the 256 KiB file
        // system, which fills up.
        QTest::addColumn<bool>("readOnly"); // else full
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("firstFile");

        const QString cardFile = QStringLiteral("001 2009-01-14 20.15 Test card.mpg");
        const QString rgbFile = QStringLiteral("003 2010-12-31 23.59 RGB card.mpg");
        const QString full = "Cannot write FOLDER/" + cardFile + ": No space left on device";
        // Both rows end with this error, because the report cannot be written either.
        const QString noReport = "Cannot write the report FOLDER/recordings.json: ";
        // No room for the first recording: what was written is kept as
        // ….part, the second is not tried, and the user is told of both.
        QTest::newRow("disk full")
            << false << QStringList {cardFile + ".part"}
            << QStringList {"ERROR !|The output disk is full: " + full +
                                "\n\nFree some space, or choose another folder, and write again: the recordings "
                                "already written whole are kept.|Error",
                            "ERROR !|" + noReport + "No space left on device|Error"}
            << QStringList {"Recording 1: " + full + " (" + cardFile + ".part)",
                            "Recording 3: Not written: the output disk was full.", "The output disk is full: " + full,
                            noReport + "No space left on device", "Done: Wrote 0 recordings (0.0 kB) into FOLDER."}
            << cardFile + ".part (not whole)";
        // Every recording fails on its own, and each is named.
        const QString cardRefused = "Cannot create FOLDER/" + cardFile + ": Read-only file system";
        const QString rgbRefused = "Cannot create FOLDER/" + rgbFile + ": Read-only file system";
        // On the read-only file system every file fails at creation, so nothing is left, and a
        // single box lists both failures.
        QTest::newRow("read-only")
            << true << QStringList {}
            << QStringList {"ERROR !|2 recordings were not written whole:\nRecording 1: " + cardRefused +
                                "\nRecording 3: " + rgbRefused + "|Error",
                            "ERROR !|" + noReport + "Read-only file system|Error"}
            << QStringList {"Recording 1: " + cardRefused, "Recording 3: " + rgbRefused,
                            noReport + "Read-only file system", "Done: Wrote 0 recordings (0.0 kB) into FOLDER."}
            << "Not written";
    }

    void writingFails()
    {
        QFETCH(bool, readOnly);
        QFETCH(QStringList, left);
        QFETCH(QStringList, boxes);
        QFETCH(QStringList, lines);
        QFETCH(QString, firstFile);

        const QString folder = Elsewhere->filePath(QStringLiteral("small"));
        QVERIFY(QDir().mkpath(folder));
        // A 256 KiB tmpfs needs root to mount. Without root the test is skipped. The size is too
        // small for the first ticked recording.
        if (::geteuid() != 0 || ::mount("tmpfs", System(folder).c_str(), "tmpfs", 0, "size=256k") != 0)
            QSKIP("cannot mount a small file system here");
        // Unmounts on every exit, including a failed comparison, so later tests do not write into
        // the small file system.
        const auto unmount = qScopeGuard([&] { ::umount(System(folder).c_str()); });

        OpenImage(Disk.Path);
        FormMain->ToggleTick(ColTick, 1);
        FormMain->ToggleTick(ColTick, 3);
        MessageBoxCatcher catcher(QMessageBox::Ok);
        FoundRecordingsWindow* found = Recover(folder);
        QVERIFY(found);
        // No boxes during the search: the mounted folder is on another disk than the image.
        QCOMPARE(catcher.Summaries(), QStringList {});
        // Remounted read-only only after the search, so that only the writing meets the read-only
        // file system.
        if (readOnly)
            QCOMPARE(::mount(nullptr, System(folder).c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
        QSignalSpy written(&FormMain->Recovery(), &RecoverCommand::WritingEnded);
        const qsizetype logBefore = FormMain->LogLines().size();
        found->WriteButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(written.count(), 1, Patience);

        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), left);
        // replaceInStrings puts the mounted folder's path in place of FOLDER in every expected
        // text.
        QCOMPARE(catcher.Summaries(), boxes.replaceInStrings(QStringLiteral("FOLDER"), folder));
        QCOMPARE(FormMain->LogLines().mid(logBefore), lines.replaceInStrings(QStringLiteral("FOLDER"), folder));
        // Row 0 shows its .part name marked not whole when the disk is full, and Not written when
        // it is read-only. Row 2 is never written.
        QCOMPARE(found->Model().index(0, Model::ColFile).data().toString(), firstFile);
        QCOMPARE(found->Model().index(2, Model::ColFile).data().toString(), QStringLiteral("Not written"));
        // Write stays enabled so the user can try again.
        QVERIFY(found->WriteButton()->isEnabled());
    }

    void failingDisk_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QStringList>("boxes");

        // The stretch is 10 times 2048 bytes, which is 20480 bytes. The search goes on past it and
        // reads the full 37.7 MB.
        QTest::newRow("unreadable stretch")
            << int(FailingDisk::Fault::Unreadable)
            << "Found the video of 3 recordings: 37.7 MB read, 1 stretch (20480 bytes) could not be read."
            << QStringList {"WARNING !|20480 bytes of the image, in 1 stretch, could not be read. A recording that "
                            "lay there lacks them; the report kept with the recordings says where they are.|Warning"};
        // Reads end at 8 MiB, which is 8388608 bytes and shows as 8.4 MB. The recordings found
        // before that point are still listed.
        QTest::newRow("image shrunk")
            << int(FailingDisk::Fault::Shrunk)
            << "Found the video of 3 recordings: 8.4 MB read, every sector readable."
            << QStringList {"ERROR !|The search stopped before the end of the image: ERROR\n\nThe recordings found "
                            "until then are listed.|Error"};
    }

    // The disk's faults are told, and the recordings found are still offered.
    void failingDisk()
    {
        QFETCH(int, fault);
        QFETCH(QString, summary);
        QFETCH(QStringList, boxes);

        OpenImage(Disk.Path);
        const auto kind = FailingDisk::Fault(fault);
        // Shrunk ends the image at 8 MiB, while Unreadable starts its stretch at Disk.Zeros. Both
        // cover 20480 bytes from there.
        const std::uint64_t from = kind == FailingDisk::Fault::Shrunk ? 8ull << 20 : Disk.Zeros;
        // Wraps the real image file, so the search reads the same recordings with the fault
        // applied.
        RecoverCommand::Target target {System(Disk.Path),
                                       std::make_shared<FailingDisk>(FileImageSource::Open(System(Disk.Path)), kind,
                                                                     from, from + 10 * 2048)};
        MessageBoxCatcher catcher(QMessageBox::Ok);
        QSignalSpy ended(&FormMain->Recovery(), &RecoverCommand::SurveyEnded);
        const qsizetype logBefore = FormMain->LogLines().size();
        FolderAnswer = Elsewhere->filePath(QStringLiteral("failing"));
        // Run is given the wrapped reader directly instead of the file that the open button would
        // use. FolderAnswer is set first and supplies the folder.
        FormMain->Recovery().Run(target, {});
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, Patience);

        const QStringList log = FormMain->LogLines().mid(logBefore);
        // The summary line must appear somewhere in the log, whatever comes before it.
        QVERIFY(log.contains(summary));
        QVERIFY(FormMain->Recovery().FoundWindow());
        QCOMPARE(FormMain->Recovery().FoundWindow()->Model().rowCount(), 3);
        QStringList shown = catcher.Summaries();
        const QString stoppedLine = QStringLiteral("The search stopped early: ");
        // Only Shrunk logs a line starting The search stopped early.
        const auto stopped =
            std::find_if(log.begin(), log.end(), [&](const QString& line) { return line.startsWith(stoppedLine); });
        QCOMPARE(stopped != log.end(), kind == FailingDisk::Fault::Shrunk);
        // The box quotes the logged reason, so ERROR in the expected text is replaced by it before
        // comparing.
        if (stopped != log.end())
            boxes.replaceInStrings(QStringLiteral("ERROR\n"), stopped->mid(stoppedLine.size()) + QLatin1Char('\n'));
        QCOMPARE(shown, boxes);
    }

    void typedFolderIsChosen_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("exists");
        QTest::newRow("existing folder") << "existing" << true;
        QTest::newRow("new folder") << "new" << false;
        // Two new folders, one inside the other, are chosen just like a single one.
        QTest::newRow("new folders, one in the other") << "newer/newest" << false;
    }

    // A path typed into the desktop's dialog and Enter choose it, whether
    // the folder exists yet or not.
    void typedFolderIsChosen()
    {
        QFETCH(QString, typed);
        QFETCH(bool, exists);

        // As the program runs it: Qt keeps no settings file for the dialog.
        KeepNoToolkitSettings();
        // The file Qt would keep the dialog's settings in, under XDG_CONFIG_HOME; it must not
        // appear.
        const QString settingsFile = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/QtProject.conf");
        // A new base folder per data row, so an existing folder from one row cannot affect the
        // next.
        const QTemporaryDir base(Elsewhere->filePath(QStringLiteral("typed-XXXXXX")));
        if (exists)
            QVERIFY(QDir(base.path()).mkdir(typed));
        FolderDialog& folders = FormMain->Recovery().Folders();
        // A null chooser makes Execute show the real QFileDialog.
        folders.SetChooser(nullptr);
        folders.InitialDir = base.path();
        QString title;
        // The zero-delay timer runs once the modal dialog's event loop is spinning. It types into
        // the file name field and presses Enter, then rejects the dialog if it is still open, so
        // Execute cannot hang.
        QTimer::singleShot(0, this, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr)
                return;
            title = dialog->windowTitle();
            if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
                name->setText(typed);
                QTest::keyClick(name, Qt::Key_Return);
            }
            if (dialog->isVisible())
                dialog->reject();
        });
        folders.Title = QStringLiteral("Where to?");
        // Execute returns true only when a folder was chosen.
        QVERIFY(folders.Execute());
        QCOMPARE(title, QStringLiteral("Where to?"));
        // Folder is the base path plus what was typed.
        QCOMPARE(folders.Folder, base.path() + QLatin1Char('/') + typed);
        // Choosing does not create the folder; a new one is still absent afterwards.
        QCOMPARE(QFileInfo::exists(folders.Folder), exists);
        QVERIFY2(!QFileInfo::exists(settingsFile), qPrintable(settingsFile));
    }

private:
    // Sets the file dialog's answer, clicks Open, and checks that the main window took the path.
    void OpenImage(const QString& path)
    {
        ImageAnswer = path;
        FormMain->btnOpen->click();
        QCOMPARE(FormMain->ImageFileName(), path);
    }

    // Chooses folder after "Recover !" and waits for the search to end.
    FoundRecordingsWindow* Recover(const QString& folder)
    {
        QSignalSpy ended(&FormMain->Recovery(), &RecoverCommand::SurveyEnded);
        FolderAnswer = folder;
        FormMain->btnOpen2->click();
        // A refused folder starts no search, so the test waits only when Busy. The lambda is
        // needed because QTRY macros return from the enclosing function on failure, and this
        // function must return a pointer.
        if (FormMain->Recovery().Busy())
            [&] { QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, Patience); }();
        // Null when no search ran, or when it found nothing to show.
        return FormMain->Recovery().FoundWindow();
    }

    // What writing into folder, on the image's own file system, asks first.
    QStringList SameDiskBoxes(const QString& folder) const
    {
        // An empty reason means the folder is on another disk and no box is shown.
        const std::string reason = SameDiskReason(System(Disk.Path), System(folder));
        if (reason.empty())
            return {};
        // The refusal, then the confirmation; a Yes answer to both leads to a search.
        return {"WARNING !|Refusing to write into " + folder + ": " + QString::fromStdString(reason) +
                    ".\n\nEvery file written there may overwrite a recording that is still to be found. Choose a "
                    "folder on another disk.|Warning",
                "WARNING !|Write into " + folder +
                    " all the same?\n\nOnly do this if the recordings cannot go anywhere else: what is written there "
                    "may destroy recordings that are still to be found.|Warning"};
    }

    QStringList SameDiskLines(const QString& folder) const
    {
        // The log lines that go with SameDiskBoxes: the refusal with its reason, then the
        // confirmed write.
        const std::string reason = SameDiskReason(System(Disk.Path), System(folder));
        if (reason.empty())
            return {};
        return {"Refused folder " + folder + ": " + QString::fromStdString(reason) + ".",
                "Writing onto the disk being recovered, as confirmed."};
    }

    // Owns the image files and the folders created beside them, for the whole suite.
    ImageFolder Images;
    // Set in initTestCase and read by every test; its path and expected bytes never change.
    RecoveryDisk Disk;
    QString Unlinked;
    QString Big;
    std::unique_ptr<QTemporaryDir> Elsewhere;
    std::unique_ptr<TFormMain> FormMain;
    // ImageAnswer and FolderAnswer are read by the choosers set in init at the moment a dialog
    // would open.
    QString ImageAnswer;
    std::optional<QString> FolderAnswer;
    // One Title|InitialDir entry per folder request, cleared in cleanup.
    QStringList FolderDialogs;
};

// QTEST_MAIN provides main and creates the application object that the windows need.
QTEST_MAIN(RecoverTest)
#include "tst_Recover.moc"
