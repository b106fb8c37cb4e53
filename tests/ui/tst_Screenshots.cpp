// The windows as a real X server shows them: the "Recordings found" window
// and the drive list, grabbed from the server's own screen and checked for
// what they must show. Runs on an X server of its own (Xvfb) on a display
// nobody else uses; where Xvfb is missing the test is skipped, except on
// CI, which must have it. With KELVARO_SCREENSHOTS set to a folder, the
// pictures are kept there as PNG files.

#include "ApplicationStart.h"
#include "DriveDialog.h"
#include "FolderDialog.h"
#include "FoundRecordingsWindow.h"
#include "ImageFolder.h"
#include "MessageBoxCatcher.h"
#include "OpenFileDialog.h"
#include "RecoverCommand.h"
#include "RecoveryDisk.h"
#include "RowPresentation.h"
#include "SurveyProgressWindow.h"
#include "TestStreams.h"
#include "unitMain.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Tells CTest the test was skipped.
constexpr int Skipped = 77;
// Timeout in milliseconds for each QTRY wait below: two minutes, so that surveying and writing on
// a slow machine still count as passing.
constexpr int Patience = 120000;

using Model = FoundRecordingsModel;

// An X server of the test's own, on the first display number that is free,
// gone when this is.
class PrivateXServer {
public:
    // Forks a child that becomes Xvfb and reads back the display number the server reports through
    // a pipe. If pipe, fork or exec fails, Display_ stays empty, and main reads that as the server
    // not starting.
    explicit PrivateXServer(const std::string& program)
    {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        // 0 in the child, the server's pid in the parent, -1 if fork failed; the reading loop and
        // the destructor both check for a positive value.
        Pid_ = ::fork();
        if (Pid_ == 0) {
            ::close(ready[0]);
            // -displayfd takes the descriptor as a number in text. The write end survives execl
            // because pipe() does not set close-on-exec on it.
            const std::string fd = std::to_string(ready[1]);
            // Its own session, so that a test run interrupted does not leave it behind the terminal.
            ::setsid();
            // The server's own messages go to /dev/null so that they stay out of the test's
            // output.
            const int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, STDERR_FILENO);
            ::execl(program.c_str(), program.c_str(), "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
                    "-nolisten", "tcp", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(ready[1]);
        // The server writes its display number once it takes connections.
        std::string number;
        // One byte at a time up to the newline. If the server dies first, the child's write end
        // closes, read returns 0 and the loop ends with what it has, which may be nothing.
        char c = 0;
        while (Pid_ > 0 && ::read(ready[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(ready[0]);
        // For example, the server writes "99\n", so Display_ becomes ":99".
        if (!number.empty())
            Display_ = ":" + number;
    }

    // SIGTERM and then waitpid, so the server is gone and reaped before main returns.
    ~PrivateXServer()
    {
        // No child to stop when fork failed or never ran.
        if (Pid_ <= 0)
            return;
        ::kill(Pid_, SIGTERM);
        ::waitpid(Pid_, nullptr, 0);
    }

    // Empty when the server did not start.
    const std::string& Display() const { return Display_; }

private:
    // Stays -1 until fork succeeds.
    pid_t Pid_ = -1;
    std::string Display_;
};

// The three folders are tried in this order, and the first executable Xvfb wins. An empty result
// means none was found.
std::string FindXvfb()
{
    for (const char* folder : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        const std::string path = std::string(folder) + "/Xvfb";
        if (::access(path.c_str(), X_OK) == 0)
            return path;
    }
    return {};
}

// Counts a colour as grey when its three channels lie close together.
bool Grey(const QColor& colour)
{
    const int high = std::max({colour.red(), colour.green(), colour.blue()});
    const int low = std::min({colour.red(), colour.green(), colour.blue()});
    // For example, (200,190,180) spans 20 and is grey, while (200,120,80) spans 120 and is not.
    return high - low <= 24;
}

// Share of the pixels in rect of image that are not a shade of grey.
double ColourShare(const QImage& image, const QRect& rect)
{
    // QRect's bottom() and right() are inclusive, so every pixel of rect is visited.
    int coloured = 0;
    int all = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x, ++all)
            coloured += !Grey(image.pixelColor(x, y));
    // An empty rect gives 0 rather than a division by zero.
    return all == 0 ? 0 : static_cast<double>(coloured) / all;
}

// Pixels in rect that stand out from the colour of its corner: the ink of a text.
int Ink(const QImage& image, const QRect& rect)
{
    // The top-left pixel stands for the background, so callers trim the rect to keep that corner
    // off borders and grid lines.
    const QColor background = image.pixelColor(rect.topLeft());
    int ink = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor colour = image.pixelColor(x, y);
            // A pixel counts as ink when its lightness, on a 0 to 255 scale, differs from the
            // corner's by more than 80.
            ink += std::abs(colour.lightness() - background.lightness()) > 80;
        }
    return ink;
}

// The window as the X server shows it.
QImage OnScreen(QWidget& window)
{
    // The grab is made in device pixels and scaled down to logical pixels, so widget coordinates
    // index it directly. With a ratio of 2, a 1600x1200 grab becomes 800x600.
    QScreen* screen = window.screen();
    const qreal ratio = screen->devicePixelRatio();
    QImage image = screen->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    // Clears the ratio carried over from the pixmap, so that size() and scaled() work in plain
    // pixels.
    image.setDevicePixelRatio(1);
    return ratio == 1 ? image : image.scaled((QSizeF(image.size()) / ratio).toSize());
}

// Where a widget's rect lies in its window's picture.
QRect InWindow(const QWidget& widget, const QRect& rect)
{
    // Shifts only the corner into window coordinates; the size is unchanged.
    return QRect(widget.mapTo(widget.window(), rect.topLeft()), rect.size());
}

// Does nothing unless KELVARO_SCREENSHOTS is set. A failed save fails the current test and names
// the path.
void Keep(const QImage& image, const QString& name)
{
    const QString folder = qEnvironmentVariable("KELVARO_SCREENSHOTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name;
    QVERIFY2(image.save(path, "PNG"), qPrintable(path));
}

} // namespace

class ScreenshotTest : public QObject {
    Q_OBJECT

private slots:
    // Checks for the xcb platform, so that the pictures come from the X server and not from an
    // offscreen backend.
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        SetTitleCodePage(1252);
        // Disk is made once here and shared by the tests that open it. Without it the whole case
        // is skipped, or fails on CI.
        Disk = RecoveryDisk::Make(Images.PathOf(QStringLiteral("recorder.img")));
        if (!Disk.Made()) {
            if (InContinuousIntegration())
                QFAIL("ffmpeg cannot make the test streams here, and CI must have it");
            QSKIP("ffmpeg cannot make the test streams here");
        }
    }

    void foundWindow()
    {
        const std::unique_ptr<TFormMain> formMain = StartMainWindow(NumberSeparators {".", ","});
        QVERIFY(QTest::qWaitForWindowExposed(formMain.get()));
        // Choosers stand in for the file and folder dialogs, so that no dialog blocks the test.
        formMain->OpenDialog1->SetChooser([this](const OpenFileDialog&) { return std::optional<QString>(Disk.Path); });
        const QTemporaryDir out;
        formMain->Recovery().Folders().SetChooser(
            [&out](const FolderDialog&) { return std::optional<QString>(out.filePath(QStringLiteral("recordings"))); });
        formMain->btnOpen->click();
        formMain->ToggleTick(ColTick, 1);
        formMain->ToggleTick(ColTick, 3);
        // The folder may lie on the image's disk here: it is written to all the same.
        MessageBoxCatcher catcher(QMessageBox::Yes);
        QSignalSpy ended(&formMain->Recovery(), &RecoverCommand::SurveyEnded);
        formMain->btnOpen2->click();
        // Waits for exactly one SurveyEnded before the found window is looked up.
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, Patience);
        FoundRecordingsWindow* found = formMain->Recovery().FoundWindow();
        QVERIFY(found);
        QVERIFY(QTest::qWaitForWindowExposed(found));
        const Model& model = found->Model();
        // The first three rows must have their pictures before the picture cells are checked for
        // colour.
        QTRY_VERIFY_WITH_TIMEOUT(model.HasPicture(0) && model.HasPicture(1) && model.HasPicture(2), Patience);
        // As the user sees it once the ticked recordings are written.
        QSignalSpy written(&formMain->Recovery(), &RecoverCommand::WritingEnded);
        found->WriteButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(written.count(), 1, Patience);
        // Selects the first row and waits a little, so the repaint reaches the X server before the
        // grab.
        found->Table()->setCurrentIndex(model.index(0, Model::ColTitle));
        QTest::qWait(200);

        const QImage shot = OnScreen(*found);
        Keep(shot, QStringLiteral("recordings-found.png"));
        QCOMPARE(found->windowHandle()->title(), QStringLiteral("Recordings found"));
        // Holds only because OnScreen scales the grab to logical pixels.
        QCOMPARE(shot.size(), found->size());

        QTableView& table = *found->Table();
        QWidget& cells = *table.viewport();
        for (int row = 0; row < model.rowCount(); ++row) {
            const QString which = QStringLiteral("row %1").arg(row);
            // The cell's rect in viewport coordinates, moved into window coordinates so it indexes
            // the shot.
            const QRect picture = InWindow(cells, table.visualRect(model.index(row, Model::ColPicture)));
            QVERIFY2(shot.rect().contains(picture), qPrintable(which));
            // Trimmed by 8 pixels on each side to leave out the cell's edges. More than a fifth of
            // what is left must be coloured.
            QVERIFY2(ColourShare(shot, picture.adjusted(8, 8, -8, -8)) > 0.2, qPrintable(which));
            std::vector<int> texts = {Model::ColLength, Model::ColSize, Model::ColEntry, Model::ColTitle};
            // The file column is checked only for ticked rows.
            if (model.Ticked(row))
                texts.push_back(Model::ColFile);
            for (const int column : texts) {
                const QRect text = InWindow(cells, table.visualRect(model.index(row, column)));
                // The 1-pixel trim keeps the corner used as background inside the cell rather than
                // on its grid line.
                QVERIFY2(Ink(shot, text.adjusted(1, 1, -1, -1)) > 10,
                         qPrintable(which + QStringLiteral(", column %1").arg(column)));
            }
        }
        // The title row, the heading, the buttons.
        QHeaderView& titles = *table.horizontalHeader();
        // The section's rect is built in the header's own coordinates: from its viewport position,
        // across its width and the header's full height.
        QVERIFY(Ink(shot, InWindow(titles, QRect(titles.sectionViewportPosition(Model::ColTitle), 0,
                                                 titles.sectionSize(Model::ColTitle), titles.height()))) > 10);
        QVERIFY(Ink(shot, InWindow(*found->Heading(), found->Heading()->rect())) > 50);
        // The 3-pixel trim keeps the button's frame from counting as ink, so only the caption is
        // measured.
        QVERIFY(Ink(shot, InWindow(*found->WriteButton(), found->WriteButton()->rect().adjusted(3, 3, -3, -3))) > 20);
        QVERIFY(found->WriteButton()->isDefault());
        QVERIFY(Ink(shot, InWindow(*found->PlayButton(), found->PlayButton()->rect().adjusted(3, 3, -3, -3))) > 20);
    }

    // Read, speed, time left and pieces found as the search goes on.
    void searchProgress()
    {
        // A demo image of 2^40 bytes, so that the search is still running when the window is
        // grabbed and can be cancelled afterwards.
        const QString big = Images.Save(DemoImage(3, 1ull << 40), QStringLiteral("big.img"));
        const std::unique_ptr<TFormMain> formMain = StartMainWindow(NumberSeparators {".", ","});
        QVERIFY(QTest::qWaitForWindowExposed(formMain.get()));
        formMain->OpenDialog1->SetChooser([&big](const OpenFileDialog&) { return std::optional<QString>(big); });
        const QTemporaryDir out;
        formMain->Recovery().Folders().SetChooser(
            [&out](const FolderDialog&) { return std::optional<QString>(out.filePath(QStringLiteral("recordings"))); });
        formMain->btnOpen->click();
        MessageBoxCatcher catcher(QMessageBox::Yes);
        QSignalSpy ended(&formMain->Recovery(), &RecoverCommand::SurveyEnded);
        formMain->btnOpen2->click();
        SurveyProgressWindow* progress = formMain->Recovery().ProgressWindow();
        QVERIFY(progress);
        QVERIFY(QTest::qWaitForWindowExposed(progress));
        // The speed label shows "-" until the first measurement, so a changed text means the
        // figures are live.
        QTRY_VERIFY_WITH_TIMEOUT(progress->SpeedLabel()->text() != QStringLiteral("-"), Patience);
        QTest::qWait(200);

        const QImage shot = OnScreen(*progress);
        Keep(shot, QStringLiteral("search-progress.png"));
        QCOMPARE(progress->windowHandle()->title(), QStringLiteral("Finding the recordings' video ..."));
        for (QWidget* shown : std::initializer_list<QWidget*> {progress->ReadLabel(), progress->SpeedLabel(),
                                                                progress->TimeLeftLabel(), progress->PiecesLabel(),
                                                                progress->CancelButton()})
            QVERIFY2(Ink(shot, InWindow(*shown, shown->rect())) > 10, shown->metaObject()->className());
        // Cancels the search and waits for it to end, so nothing is still running when formMain is
        // destroyed.
        progress->CancelButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, Patience);
    }

    void driveList()
    {
        // Builds one DriveEntry; DevicePath is "/dev/" followed by the name.
        const auto drive = [](const char* name, const char* model, std::uint64_t size, bool usb, const char* file) {
            DriveEntry entry;
            entry.Name = name;
            entry.DevicePath = std::string("/dev/") + name;
            entry.Model = model;
            entry.Size = size;
            entry.Usb = usb;
            entry.BackingFile = file;
            return entry;
        };
        // Three drives: not USB, USB, and a loop device backed by a file, each with differently
        // filled cells.
        const std::vector<DriveEntry> drives = {
            drive("sda", "ATA Samsung SSD 860", 500107862016, false, ""),
            drive("sdb", "WDC WD2500AAJS", 250059350016, true, ""),
            drive("loop0", "", 160041885696, false, "/home/user/recorder.img"),
        };
        DriveDialog dialog(drives, NumberSeparators {".", ","});
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTest::qWait(200);
        const QImage shot = OnScreen(dialog);
        Keep(shot, QStringLiteral("drive-list.png"));
        QCOMPARE(dialog.windowHandle()->title(), QStringLiteral("Please select drive ..."));
        QTreeWidget& list = *dialog.List();
        for (int row = 0; row < list.topLevelItemCount(); ++row)
            for (int column = 0; column < DriveDialog::ColumnCount; ++column) {
                QTreeWidgetItem& item = *list.topLevelItem(row);
                // Empty cells have no ink to find and are skipped.
                if (item.text(column).isEmpty())
                    continue;
                // The column's span across the whole viewport; intersecting it with the item's row
                // rect gives one cell.
                const QRect columnRect(list.header()->sectionViewportPosition(column), 0,
                                       list.header()->sectionSize(column), list.viewport()->height());
                const QRect cell = InWindow(*list.viewport(), list.visualItemRect(&item).intersected(columnRect));
                QVERIFY2(Ink(shot, cell.adjusted(1, 1, -1, -1)) > 10, qPrintable(item.text(column)));
            }
        QVERIFY(Ink(shot, InWindow(*dialog.Heading(), dialog.Heading()->rect())) > 50);
    }

private:
    // Images provides the test image files and Disk the recorder disk made in initTestCase.
    ImageFolder Images;
    RecoveryDisk Disk;
};

int main(int argc, char** argv)
{
    // Xvfb is looked for before QApplication exists, because QApplication connects to DISPLAY when
    // it is constructed.
    const std::string xvfb = FindXvfb();
    if (xvfb.empty()) {
        // On CI a missing Xvfb is an error (exit 1); elsewhere the run reports 77, which CTest
        // counts as skipped.
        if (InContinuousIntegration()) {
            std::fprintf(stderr, "Xvfb is not installed, and CI must have it\n");
            return 1;
        }
        std::fprintf(stderr, "SKIP: Xvfb is not installed\n");
        return Skipped;
    }
    // Declared before the application, so it is destroyed after it and the server outlives Qt's
    // connection.
    const PrivateXServer server(xvfb);
    if (server.Display().empty()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    ::setenv("DISPLAY", server.Display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    // Nor any desktop's session bus: the windows are only looked at.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
    // Constructed only after DISPLAY and QT_QPA_PLATFORM are set, so it connects to the private
    // server.
    QApplication application(argc, argv);
    application.setWindowIcon(ApplicationIcon());
    ScreenshotTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_Screenshots.moc"
