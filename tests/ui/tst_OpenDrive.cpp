#include "ApplicationStart.h"
#include "DiskService.h"
#include "DriveAccess.h"
#include "DriveDialog.h"
#include "FakeBlockDevices.h"
#include "ImageFolder.h"
#include "ImageKinds.h"
#include "MessageBoxCatcher.h"
#include "OpenDriveCommand.h"
#include "OpenFileDialog.h"
#include "ProcessView.h"
#include "RecordingGridModel.h"
#include "RowPresentation.h"
#include "WithoutReadOverride.h"
#include "unitMain.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <cerrno>
#include <functional>
#include <memory>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef FAKE_DISK_SERVICE
#error "FAKE_DISK_SERVICE names the stand-in for the desktop's disk service"
#endif
#ifndef DBUS_DAEMON
#error "DBUS_DAEMON names the program that runs a message bus"
#endif

namespace {

// The lines the window logs after the found count when an image is listed successfully; the
// loop-device and service cases expect them word for word.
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

// After a catalogue was listed to its end.
const QStringList RecoverLines = {
    "\"Recover !\" now finds the recordings' video on the disk and writes it to files.",
};

// The window shows numbers as a German user reads them.
const NumberSeparators German {",", "."};
// 67108864 bytes divided by 2^30 is 0.0625, shown as "0,06" and the byte count grouped with dots,
// in German style.
const QString DemoSizeLine = QStringLiteral("File size: 0,06 GB (67.108.864 bytes)");

const QString Refused = QStringLiteral("org.freedesktop.UDisks2.Error.NotAuthorizedDismissed");
const QString Dismissed = QStringLiteral("The authentication dialog was dismissed");

// Answers the drive list the moment it shows, as a person would: looks at
// it, clicks the row of a device, then confirms or cancels.
class DriveListAnswer : public QObject {
public:
    // EscapeKey and CancelButton close the dialog without a choice; the other three confirm the
    // clicked row.
    enum class Confirm { OkButton, DoubleClick, EnterKey, CancelButton, EscapeKey };

    // Installed on the application, so it sees the dialog wherever it is created; it answers every
    // dialog until destroyed, so tests keep it on the stack around the click.
    DriveListAnswer(QString device, Confirm how, std::function<void(DriveDialog&)> look = {})
        : Device_(std::move(device)), How_(how), Look_(std::move(look))
    {
        qApp->installEventFilter(this);
    }
    ~DriveListAnswer() override { qApp->removeEventFilter(this); }

    // Shown counts the dialogs seen; DeviceMissing is set when a named device is not in the list
    // exactly once.
    int Shown = 0;
    bool DeviceMissing = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* dialog = qobject_cast<DriveDialog*>(watched);
        // Only a DriveDialog's Show event starts an answer; the filter returns false, so every
        // event still reaches its target.
        if (event->type() != QEvent::Show || dialog == nullptr)
            return false;
        ++Shown;
        // Queued, the answer runs from the event loop once the dialog has finished showing, rather
        // than from inside its Show event.
        QMetaObject::invokeMethod(dialog, [this, dialog] { Answer(*dialog); }, Qt::QueuedConnection);
        return false;
    }

private:
    // Look_ runs before any click, so it sees the list as first shown, with nothing selected.
    void Answer(DriveDialog& dialog)
    {
        if (Look_)
            Look_(dialog);
        QTreeWidget& list = *dialog.List();
        const QList<QTreeWidgetItem*> rows = list.findItems(Device_, Qt::MatchExactly, DriveDialog::ColDevice);
        // An empty Device_ never counts as missing and clicks no row; the chosen way of closing
        // then acts on the untouched list, as in the cancel and empty-list tests.
        DeviceMissing = !Device_.isEmpty() && rows.size() != 1;
        // The centre of the row's rectangle is where the click, and for DoubleClick the double
        // click, lands.
        const QPoint row = rows.size() == 1 ? list.visualItemRect(rows.front()).center() : QPoint();
        if (rows.size() == 1)
            QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, row);
        // A missing device turns any confirmation into a cancel, so no other drive is opened by
        // mistake.
        switch (DeviceMissing ? Confirm::CancelButton : How_) {
        case Confirm::OkButton: QTest::mouseClick(dialog.OkButton(), Qt::LeftButton); break;
        case Confirm::DoubleClick: QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, row); break;
        case Confirm::EnterKey: QTest::keyClick(&list, Qt::Key_Return); break;
        case Confirm::EscapeKey: QTest::keyClick(&list, Qt::Key_Escape); break;
        case Confirm::CancelButton: dialog.reject(); break;
        }
        // Whatever went wrong above, the command must not wait for a person.
        if (dialog.isVisible())
            dialog.reject();
    }

    QString Device_;
    Confirm How_;
    std::function<void(DriveDialog&)> Look_;
};

// A message bus of the test's own, gone with it.
class PrivateBus {
public:
    // Writes a session bus config that listens on a socket in the given folder and lets any client
    // send and own names, then starts the daemon in the foreground; --print-address makes its
    // first output line the address clients connect to.
    explicit PrivateBus(const QString& folder)
    {
        const QString config = folder + QStringLiteral("/bus.conf");
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                  " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                  "<busconfig>\n"
                                  "  <type>session</type>\n"
                                  "  <listen>unix:tmpdir=%1</listen>\n"
                                  "  <auth>EXTERNAL</auth>\n"
                                  "  <policy context=\"default\">\n"
                                  "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                                  "    <allow eavesdrop=\"true\"/>\n"
                                  "    <allow own=\"*\"/>\n"
                                  "  </policy>\n"
                                  "</busconfig>\n")
                       .arg(folder)
                       .toUtf8());
        file.close();
        Daemon_.start(QStringLiteral(DBUS_DAEMON),
                      {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                       QStringLiteral("--print-address")});
        // Waits up to 10 s for that line; if the config cannot be written, or the daemon does not
        // start or prints nothing, Address_ stays empty.
        if (Daemon_.waitForStarted() && Daemon_.waitForReadyRead(10000))
            Address_ = QString::fromUtf8(Daemon_.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        // Killing and waiting ends the daemon before the folder holding its socket goes away.
        Daemon_.kill();
        Daemon_.waitForFinished();
    }

    // Empty when the bus did not start.
    const QString& Address() const { return Address_; }

private:
    QProcess Daemon_;
    QString Address_;
};

// The stand-in for the desktop's disk service, on a bus of the test's.
class FakeDiskService {
public:
    // Passes the bus address and then the disk specs as arguments; the service counts as ready
    // only if its first line, within 10 s, is "ready".
    FakeDiskService(const QString& address, const QStringList& disks)
    {
        Service_.start(QStringLiteral(FAKE_DISK_SERVICE), QStringList {address} + disks);
        Ready_ = Service_.waitForStarted() && Service_.waitForReadyRead(10000)
            && Service_.readLine().trimmed() == "ready";
    }
    ~FakeDiskService()
    {
        Service_.kill();
        Service_.waitForFinished();
    }

    bool Ready() const { return Ready_; }
    // The calls it answered, one line each.
    QStringList Calls()
    {
        Service_.waitForReadyRead(100);
        return QString::fromUtf8(Service_.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    QProcess Service_;
    bool Ready_ = false;
};

QString UserName()
{
    // The effective user's login name, used in the help text for joining the group; empty if that
    // user has no entry.
    const passwd* user = ::getpwuid(::geteuid());
    return user != nullptr ? QString::fromLocal8Bit(user->pw_name) : QString();
}

} // namespace

class OpenDriveTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The demo titles are Windows-1252, whatever this machine's locale says.
        SetTitleCodePage(1252);
        // Saved into Images, which lives for the whole run, so every test can open the same image
        // with 10 recordings.
        Demo = Images.Save(DemoImage(10), QStringLiteral("demo10.img"));
    }

    void init()
    {
        FormMain = StartMainWindow(German);
        QVERIFY(QTest::qWaitForWindowExposed(&*FormMain));
        // The chooser answers with whatever ImageChosen holds at the time of the click; left
        // empty, "Open IMAGE" gets no file.
        FormMain->OpenDialog1->SetChooser([this](const OpenFileDialog&) { return ImageChosen; });
    }

    void cleanup()
    {
        // ImageChosen is cleared so a file chosen by one test never reaches the next.
        FormMain.reset();
        ImageChosen.reset();
    }

    // Each whole disk with its model, its size as the size line gives it and
    // how it is attached; sizes right-aligned, no text cut. Cancelled, the
    // list leaves everything as it was.
    void listShowsTheDrivesAndCancelDoesNothing_data()
    {
        QTest::addColumn<int>("cancel");
        QTest::newRow("Cancel button") << int(DriveListAnswer::Confirm::CancelButton);
        QTest::newRow("Escape key") << int(DriveListAnswer::Confirm::EscapeKey);
    }

    void listShowsTheDrivesAndCancelDoesNothing()
    {
        QFETCH(int, cancel);
        const ImageFolder folder;
        // The device tree lives in the test's temporary folder; Add gives each device the
        // attribute files listed with it.
        FakeBlockDevices devices(folder.PathOf(QStringLiteral("tree")).toStdString());
        // Sizes are counts of 512-byte sectors: 7814037168 sectors are 4000787030016 bytes,
        // 3726.02 when divided by 2^30, expected as "3.726,02"; sdb likewise gives 149,05, sdc
        // 29,81 and loop3 0,06.
        devices.Add("sda", "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda",
                    {{"size", "7814037168\n"}, {"removable", "0\n"}, {"device/vendor", "ATA\n"},
                     {"device/model", "WDC WD40EFRX-68N32N0\n"}});
        // sdb and sdc sit under a USB path and are expected as "USB", sdc alone adds "removable",
        // while sda on its plain controller path is expected as "internal".
        devices.Add("sdb", "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb",
                    {{"size", "312581808\n"}, {"removable", "0\n"}, {"device/vendor", "Samsung\n"},
                     {"device/model", "Portable SSD T5\n"}});
        devices.Add("sdc", "pci0000:00/0000:00:14.0/usb2/2-2/2-2:1.0/host7/target7:0:0/7:0:0:0/block/sdc",
                    {{"size", "62521344\n"}, {"removable", "1\n"}, {"device/vendor", "Generic-\n"},
                     {"device/model", "SD/MMC\n"}});
        // A loop device has no vendor or model files; its row is expected with an empty model and
        // its backing file in the attached column.
        devices.Add("loop3", "virtual/block/loop3",
                    {{"size", "131072\n"}, {"loop/backing_file", "/home/anna/recorder/disk.img\n"}});
        // Nothing is opened: the names can be the ones a user sees.
        FormMain->DriveCommand().Roots = {devices.Roots().Sys, "/dev"};
        // Drives are expected under /dev/, the second root handed to the command.
        const QString dev = QStringLiteral("/dev/");

        QList<QStringList> rows;
        QList<int> sizeAlignments;
        bool okEnabled = true;
        QString title, heading;
        QStringList cutTexts;
        // Records what the dialog shows before any click: title, heading, OK state, the header and
        // each row, and any cell narrower than its size hint, whose text would be cut.
        const auto look = [&](DriveDialog& dialog) {
            title = dialog.windowTitle();
            heading = dialog.Heading()->text();
            okEnabled = dialog.OkButton()->isEnabled();
            QTreeWidget& list = *dialog.List();
            rows.append(QStringList());
            for (int column = 0; column < list.columnCount(); ++column)
                rows.back().append(list.headerItem()->text(column));
            for (int row = 0; row < list.topLevelItemCount(); ++row) {
                QTreeWidgetItem* item = list.topLevelItem(row);
                rows.append(QStringList());
                for (int column = 0; column < list.columnCount(); ++column) {
                    rows.back().append(item->text(column));
                    const QModelIndex cell = list.model()->index(row, column);
                    if (list.visualRect(cell).width() < list.sizeHintForIndex(cell).width())
                        cutTexts.append(item->text(column));
                }
                // Only the horizontal part of the size column's alignment is kept, so four rows
                // must give four Qt::AlignRight entries.
                sizeAlignments.append(item->textAlignment(DriveDialog::ColSize) & Qt::AlignHorizontal_Mask);
            }
            // When set, this variable names a folder where a picture of the dialog is saved.
            const QString shots = qEnvironmentVariable("KELVARO_SCREENSHOTS");
            if (!shots.isEmpty())
                dialog.grab().save(shots + QStringLiteral("/drive-list.png"));
        };
        MessageBoxCatcher catcher;
        catcher.LeaveToTest("DriveDialog");
        // With no device named nothing is clicked, and the data row's key or button closes the
        // dialog.
        DriveListAnswer answer(QString(), DriveListAnswer::Confirm(cancel), look);
        FormMain->btnOpen1->click();

        QCOMPARE(answer.Shown, 1);
        QCOMPARE(title, QStringLiteral("Please select drive ..."));
        QCOMPARE(heading, QStringLiteral("Whole disks attached to this computer. Kelvaro only reads the one you choose."));
        // The model column joins the vendor and model files, except that sda's vendor "ATA" is
        // left out.
        const QList<QStringList> expected = {
            {"Drive", "Model", "Size (GB)", "Attached"},
            {dev + "sda", "WDC WD40EFRX-68N32N0", "3.726,02", "internal"},
            {dev + "sdb", "Samsung Portable SSD T5", "149,05", "USB"},
            {dev + "sdc", "Generic- SD/MMC", "29,81", "USB, removable"},
            {dev + "loop3", "", "0,06", "loop device: /home/anna/recorder/disk.img"},
        };
        QCOMPARE(rows, expected);
        QCOMPARE(sizeAlignments, QList<int>(4, Qt::AlignRight));
        QCOMPARE(cutTexts, QStringList());
        QVERIFY2(!okEnabled, "OK before a drive is chosen");

        // Cancelled: no message box, no log line besides "Ready." and no image name.
        QCOMPARE(catcher.Summaries(), QStringList());
        QCOMPARE(FormMain->LogLines(), QStringList {"Ready."});
        QVERIFY(FormMain->ImageFileName().isEmpty());
    }

    void emptyListSaysSo()
    {
        const ImageFolder folder;
        const FakeBlockDevices devices(folder.PathOf(QStringLiteral("tree")).toStdString());
        // An empty tree, so the command finds no devices at all.
        FormMain->DriveCommand().Roots = devices.Roots();
        QString heading;
        int rows = -1;
        bool okEnabled = true;
        // Enter on the empty list must neither open nor log anything.
        DriveListAnswer answer(QString(), DriveListAnswer::Confirm::EnterKey, [&](DriveDialog& dialog) {
            heading = dialog.Heading()->text();
            rows = dialog.List()->topLevelItemCount();
            okEnabled = dialog.OkButton()->isEnabled();
        });
        FormMain->btnOpen1->click();

        QCOMPARE(heading, QStringLiteral("No drives found."));
        QCOMPARE(rows, 0);
        QVERIFY(!okEnabled);
        QCOMPARE(FormMain->LogLines(), QStringList {"Ready."});
    }

    void loopDeviceOpensAsItsImageDoes_data()
    {
        QTest::addColumn<int>("confirm");
        QTest::newRow("OK button") << int(DriveListAnswer::Confirm::OkButton);
        QTest::newRow("double click") << int(DriveListAnswer::Confirm::DoubleClick);
        QTest::newRow("Enter") << int(DriveListAnswer::Confirm::EnterKey);
    }

    // A real disk device, found where the kernel describes it: the log and
    // the grid are the image file's, only the name differs, and the disk is
    // only ever read.
    void loopDeviceOpensAsItsImageDoes()
    {
        QFETCH(int, confirm);
        std::string whyNot;
        // Attaching a loop device needs rights the test may lack; whyNot then gives the reason and
        // the test is skipped.
        const std::optional<LoopDevice> loop = LoopDevice::Attach(QFile::encodeName(Demo).toStdString(), &whyNot);
        if (!loop)
            QSKIP(qPrintable(QStringLiteral("no loop device can be made here: ") + QString::fromStdString(whyNot)));
        const QString device = QString::fromStdString(loop->Path());

        // The image file is opened first through the chooser, giving the log and grid the device
        // must reproduce.
        ImageChosen = Demo;
        FormMain->btnOpen->click();
        const QStringList imageCells = GridCells();
        // mid(1) drops the "Ready." line at the top of the log.
        const QStringList imageLines = FormMain->LogLines().mid(1);
        QCOMPARE(imageLines.mid(0, 3),
                 (QStringList {"Opened file : " + Demo, DemoSizeLine, "Found 10 recordings."}));

        QString shownAs;
        const auto look = [&](DriveDialog& dialog) {
            const QList<QTreeWidgetItem*> rows =
                dialog.List()->findItems(device, Qt::MatchExactly, DriveDialog::ColDevice);
            if (rows.size() == 1)
                shownAs = rows.front()->text(DriveDialog::ColConnection);
        };
        MessageBoxCatcher catcher;
        catcher.LeaveToTest("DriveDialog");
        DriveListAnswer answer(device, DriveListAnswer::Confirm(confirm), look);
        // Lines logged before the drive is opened are cut off, so only this opening is compared.
        const qsizetype before = FormMain->LogLines().size();
        FormMain->btnOpen1->click();

        QVERIFY2(!answer.DeviceMissing, qPrintable(device + " is not in the list"));
        QCOMPARE(shownAs, "loop device: " + Demo);
        QCOMPARE(catcher.Summaries(), QStringList());
        const QStringList lines = FormMain->LogLines().mid(before);
        QCOMPARE(lines.front(), "Opened file : " + device);
        // From the second line on, the device's log equals the image file's: the same size line
        // and the same count.
        QCOMPARE(lines.mid(1), imageLines.mid(1));
        QCOMPARE(lines.mid(2), QStringList {"Found 10 recordings."} + SuccessLines + RecoverLines);
        QCOMPARE(GridCells(), imageCells);
        QCOMPARE(FormMain->ImageFileName(), device);
        // An empty text means the loop device was only ever opened for reading.
        QCOMPARE(ReadOnlyUseProblems(loop->Path()), std::string());
    }

    // A disk this user may not read is asked of the desktop's disk service;
    // where it opens the disk, the disk is listed as any image, and where it
    // cannot or will not, the message names the disk and what would help.
    void diskRefusedToTheUser_data()
    {
        QTest::addColumn<QString>("service"); // "": none on the bus; "no bus": no bus at all
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QString>("message"); // %1: the disk, %2: what would help

        QTest::newRow("service opens it") << "sdz=DEMO" << true << QString();
        QTest::newRow("service refuses")
            << "sdz!" + Refused + "!" + Dismissed << false
            << "Kelvaro was not allowed to read the disk %1 (" + Dismissed + ").\n\n%2";
        QTest::newRow("no service on the bus")
            << "" << false
            << "Kelvaro may not read the disk %1, and there is no desktop disk service (UDisks2) running that "
               "could ask for your password.\n\n%2";
        QTest::newRow("no bus at all")
            << "no bus" << false
            << "Kelvaro may not read the disk %1, and there is no desktop disk service (UDisks2) running that "
               "could ask for your password.\n\n%2";
    }

    void diskRefusedToTheUser()
    {
        QFETCH(QString, service);
        QFETCH(bool, opens);
        QFETCH(QString, message);

        const ImageFolder folder;
        FakeBlockDevices devices(folder.PathOf(QStringLiteral("tree")).toStdString());
        devices.Add("sdz", "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdz",
                    {{"size", "131072\n"}, {"removable", "0\n"}, {"device/model", "Recorder disk\n"}});
        // AddNode makes a file standing for the disk; owned by the group "disk" with mode 0, only
        // a process that ignores file permissions could open it.
        const std::string nodePath = devices.AddNode("sdz");
        const QString node = QString::fromStdString(nodePath);
        const group* disk = ::getgrnam("disk");
        if (disk == nullptr || ::chown(nodePath.c_str(), static_cast<uid_t>(-1), disk->gr_gid) != 0
            || ::chmod(nodePath.c_str(), 0) != 0)
            QSKIP("the node cannot be given to the group \"disk\" here");

        // The bus socket lives in the test's folder, so it goes with the folder.
        PrivateBus bus(folder.PathOf(QString()));
        QVERIFY2(!bus.Address().isEmpty(), "the test's own bus did not start");
        std::unique_ptr<FakeDiskService> fake;
        if (service.contains(QLatin1Char('=')) || service.contains(QLatin1Char('!'))) {
            fake = std::make_unique<FakeDiskService>(bus.Address(), QStringList {QString(service).replace("DEMO", Demo)});
            QVERIFY2(fake->Ready(), "the stand-in for the disk service did not start");
        }
        FormMain->DriveCommand().Roots = devices.Roots();
        // For "no bus" the command gets a socket path in the folder that nothing listens on.
        FormMain->DriveCommand().DiskServiceBus =
            service == "no bus" ? "unix:path=" + folder.PathOf(QStringLiteral("no-bus")) : bus.Address();

        MessageBoxCatcher catcher;
        catcher.LeaveToTest("DriveDialog");
        DriveListAnswer answer(node, DriveListAnswer::Confirm::OkButton);
        {
            // Within this scope the process is meant to be held to file permissions; if opening
            // the node does not fail with EACCES, the refusal cannot happen and the test is
            // skipped.
            const WithoutReadOverride user;
            if (TryOpenReadOnly(nodePath) != EACCES)
                QSKIP("this process reads files whatever their permissions say");
            FormMain->btnOpen1->click();
        }
        QVERIFY(!answer.DeviceMissing);

        if (fake)
            QCOMPARE(fake->Calls(), QStringList {"OpenForBackup sdz options 0"});
        const QStringList lines = FormMain->LogLines().mid(1);
        if (!opens) {
            // message.arg puts the node in %1 and this help in %2; the help names the node and the
            // effective user.
            const QString help = "Run Kelvaro as root (sudo kelvaro), or join the group \"disk\" that owns " + node
                + " (sudo adduser " + UserName() + " disk) and log in again.";
            // A summary joins title, text and icon with "|": exactly one error box, and no log
            // line beyond "Ready.".
            QCOMPARE(catcher.Summaries(), (QStringList {"ERROR !|" + message.arg(node, help) + "|Error"}));
            QCOMPARE(lines, QStringList());
            QVERIFY(FormMain->ImageFileName().isEmpty());
            return;
        }
        QCOMPARE(catcher.Summaries(), QStringList());
        const QStringList expected = QStringList {"Opened file : " + node, DemoSizeLine, "Found 10 recordings."}
            + SuccessLines + RecoverLines;
        QCOMPARE(lines, expected);
        // Each of the 10 recordings fills one row, counted by its non-empty index cell.
        QCOMPARE(ShownRows(), 10);
        QCOMPARE(FormMain->ImageFileName(), node);
        // Only what the service handed over is held, and only for reading.
        QCOMPARE(ReadOnlyUseProblems(QFile::encodeName(Demo).toStdString()), std::string());

        // "Open IMAGE" cancelled opens the disk chosen last again, through
        // what the service handed over: the path alone is still refused.
        {
            const WithoutReadOverride user;
            // ImageChosen is empty here, so the chooser gives no file and the window opens the
            // last disk again; the same lines follow, and no new call reaches the service.
            FormMain->btnOpen->click();
        }
        QCOMPARE(FormMain->LogLines().mid(1 + lines.size()), expected);
        QCOMPARE(fake->Calls(), QStringList());
    }

    // A D-Bus path holds letters, digits and "_" only; the service writes
    // any other byte of a name as "_" and its number.
    void blockObjectPathsHoldOnlyWhatAPathMay()
    {
        // "-" is byte 0x2d, so "dm-0" becomes "dm_2d0"; "_" is 0x5f and is written out too, so an
        // escape never looks like a name's own underscore.
        const QString base = QStringLiteral("/org/freedesktop/UDisks2/block_devices/");
        QCOMPARE(BlockObjectPath(QStringLiteral("nvme0n1")), base + "nvme0n1");
        QCOMPARE(BlockObjectPath(QStringLiteral("dm-0")), base + "dm_2d0");
        QCOMPARE(BlockObjectPath(QStringLiteral("md_1")), base + "md_5f1");
    }

private:
    // Reads every cell row by row over GridColumnCount columns, so two grids compare equal only
    // with the same cells in the same order.
    QStringList GridCells() const
    {
        const RecordingGridModel& model = FormMain->StringGrid1->Model();
        QStringList cells;
        for (int row = 0; row < model.rowCount(); ++row)
            for (int column = 0; column < GridColumnCount; ++column)
                cells.append(model.index(row, column).data().toString());
        return cells;
    }

    // Counts rows whose index cell has text; rows with an empty index cell are not counted.
    int ShownRows() const
    {
        const RecordingGridModel& model = FormMain->StringGrid1->Model();
        int shown = 0;
        for (int row = 0; row < model.rowCount(); ++row)
            shown += !model.index(row, ColIndex).data().toString().isEmpty();
        return shown;
    }

    ImageFolder Images;
    QString Demo;
    std::optional<QString> ImageChosen;
    // A new main window for each test, made in init and dropped in cleanup.
    std::unique_ptr<TFormMain> FormMain;
};

QTEST_MAIN(OpenDriveTest)
#include "tst_OpenDrive.moc"
