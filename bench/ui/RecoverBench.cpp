// What "Recover !" costs the desktop: the search of a 2 GiB image in the
// page cache run from the window, against the recovery flow alone on the
// same image; the longest the event loop waited meanwhile; how soon Cancel
// stops a search; and the "Recordings found" window with 10,000 rows
// scrolled from end to end, counting the pictures it decoded. Everything runs on Qt's offscreen
// platform.

#include "BenchImagePath.h"
#include "BenchStream.h"
#include "BenchSupport.h"
#include "FolderDialog.h"
#include "FoundRecordingsModel.h"
#include "FoundRecordingsWindow.h"
#include "RecordingPicture.h"
#include "RecoverCommand.h"
#include "RecoveryFlow.h"
#include "SurveyProgressWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr std::uint64_t GiB = 1024ull * 1024 * 1024;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The recordings go where the image is not, when the machine has such a
// place: otherwise the window asks first, and the bench says yes.
QTemporaryDir& Output()
{
    static QTemporaryDir folder(QFileInfo(QStringLiteral("/dev/shm")).isDir()
                                    ? QStringLiteral("/dev/shm/kelvaro-bench-XXXXXX")
                                    : QDir::tempPath() + QStringLiteral("/kelvaro-bench-XXXXXX"));
    return folder;
}

// Answers every message box at once: yes where it asks, otherwise its
// default button. Counts them, as none should come.
class BoxAnswerer : public QObject {
public:
    BoxAnswerer() { qApp->installEventFilter(this); }
    ~BoxAnswerer() override { qApp->removeEventFilter(this); }
    int Boxes = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* box = qobject_cast<QMessageBox*>(watched);
        if (event->type() != QEvent::Show || box == nullptr)
            return false;
        ++Boxes;
        QMetaObject::invokeMethod(
            box,
            [box] {
                if (QAbstractButton* yes = box->button(QMessageBox::Yes))
                    yes->click();
                else if (QPushButton* fallback = box->defaultButton())
                    fallback->click();
            },
            Qt::QueuedConnection);
        return false;
    }
};

// The longest time between two turns of the event loop while it runs, as
// a timer that should fire every few milliseconds sees it.
class LoopGaps : public QObject {
public:
    LoopGaps()
    {
        Timer_.setTimerType(Qt::PreciseTimer);
        Timer_.setInterval(2);
        connect(&Timer_, &QTimer::timeout, this, [this] {
            const Clock::time_point now = Clock::now();
            Longest_ = std::max(Longest_, std::chrono::duration<double, std::milli>(now - Last_).count());
            Last_ = now;
        });
    }
    void Start()
    {
        Last_ = Clock::now();
        Longest_ = 0;
        Timer_.start();
    }
    double LongestMs()
    {
        Timer_.stop();
        return std::max(Longest_, std::chrono::duration<double, std::milli>(Clock::now() - Last_).count());
    }

private:
    QTimer Timer_;
    Clock::time_point Last_;
    double Longest_ = 0;
};

// Made when first asked for, and removed at the end.
std::string MadeSurveyImage;

const std::string& SurveyImage()
{
    static const std::string path = [] {
        const std::string made = BenchImagePath("recover-survey");
        MadeSurveyImage = made;
        return WriteRepeated(made, 2 * GiB) ? made : std::string();
    }();
    return path;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The flow alone and the desktop take turns going first, so that neither
// gains from what the other left in the caches; the figures are medians,
// as two shared cores give a noisy run now and then.
void SurveyFromTheDesktop(benchmark::State& state)
{
    const std::string& path = SurveyImage();
    if (path.empty()) {
        state.SkipWithError("ffmpeg cannot make a stream here");
        return;
    }
    Succeeds({FindProgram("cat"), path}); // into the page cache
    BoxAnswerer answerer;
    LoopGaps gaps;
    std::vector<double> flowTimes;
    std::vector<double> desktopTimes;
    double longestGap = 0;
    std::size_t recordings = 0;
    int run = 0;
    const auto flowAlone = [&](const std::string& folder) {
        const Clock::time_point start = Clock::now();
        RecoveryFlow flow({.Image = path, .Folder = folder + "-flow", .SameDisk = true}, FileImageSource::Open(path));
        if (flow.Open().Problem != RecoveryFlow::OpenProblem::None)
            return false;
        flow.Survey();
        recordings = flow.Report().Recordings.size();
        flowTimes.push_back(SecondsSince(start));
        return true;
    };
    const auto fromTheDesktop = [&](const std::string& folder) {
        QWidget owner;
        RecoverCommand command(&owner, NumberSeparators {}, [](const QString&) {});
        command.Folders().SetChooser([&folder](const FolderDialog&) {
            return std::optional<QString>(QFile::decodeName(QByteArray::fromStdString(folder)));
        });
        QEventLoop loop;
        QObject::connect(&command, &RecoverCommand::SurveyEnded, &loop, &QEventLoop::quit);
        const Clock::time_point start = Clock::now();
        gaps.Start();
        command.Run({path, std::shared_ptr<ImageSource>(FileImageSource::Open(path))}, {});
        loop.exec();
        desktopTimes.push_back(SecondsSince(start));
        longestGap = std::max(longestGap, gaps.LongestMs());
        return command.FoundWindow() != nullptr;
    };
    for (auto _ : state) {
        const std::string folder = QFile::encodeName(Output().filePath(QString::number(run))).toStdString();
        const bool flowFirst = run++ % 2 == 0;
        const bool ran = flowFirst ? flowAlone(folder) && fromTheDesktop(folder)
                                   : fromTheDesktop(folder) && flowAlone(folder);
        if (!ran) {
            state.SkipWithError("the image could not be searched");
            return;
        }
        state.SetIterationTime(desktopTimes.back());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(2 * GiB) * state.iterations());
    state.counters["flow_s"] = Median(flowTimes);
    state.counters["desktop_s"] = Median(desktopTimes);
    state.counters["desktop_per_flow"] = Median(desktopTimes) / Median(flowTimes);
    state.counters["longest_gap_ms"] = longestGap;
    state.counters["recordings"] = static_cast<double>(recordings);
    state.counters["boxes"] = answerer.Boxes;
}
BENCHMARK(SurveyFromTheDesktop)->UseManualTime()->Iterations(12)->Unit(benchmark::kMillisecond);

// Cancel pressed while a large image is read: the time until the search
// has stopped and its window is gone.
void CancelTheSearch(benchmark::State& state)
{
    const std::string path = BenchImagePath("recover-sparse");
    {
        std::ofstream out(path, std::ios::binary);
        out.write(MadeStream().data(), static_cast<std::streamsize>(MadeStream().size()));
    }
    fs::resize_file(path, 256 * GiB);
    BoxAnswerer answerer;
    double slowest = 0;
    double total = 0;
    int run = 0;
    for (auto _ : state) {
        const QString folder = Output().filePath(QStringLiteral("cancel-%1").arg(run++));
        QWidget owner;
        RecoverCommand command(&owner, NumberSeparators {}, [](const QString&) {});
        command.Folders().SetChooser([&folder](const FolderDialog&) { return std::optional<QString>(folder); });
        command.Run({path, std::shared_ptr<ImageSource>(FileImageSource::Open(path))}, {});
        QTest::qWait(300);
        SurveyProgressWindow* progress = command.ProgressWindow();
        if (progress == nullptr) {
            state.SkipWithError("the search ended before it was cancelled");
            break;
        }
        Clock::time_point stopped {};
        QObject::connect(progress, &QObject::destroyed, [&stopped] { stopped = Clock::now(); });
        const Clock::time_point cancelled = Clock::now();
        progress->CancelButton()->click();
        if (!QTest::qWaitFor([&] { return stopped != Clock::time_point {}; }, 10000)) {
            state.SkipWithError("the search did not stop");
            break;
        }
        const double seconds = std::chrono::duration<double>(stopped - cancelled).count();
        state.SetIterationTime(seconds);
        slowest = std::max(slowest, seconds);
        total += seconds;
    }
    fs::remove(path);
    state.counters["mean_ms"] = 1000 * total / static_cast<double>(state.iterations());
    state.counters["slowest_ms"] = 1000 * slowest;
}
BENCHMARK(CancelTheSearch)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// 10,000 rows whose pictures all come from one real recording, decoded
// for each row anew as the window asks: scrolled a page at a time from the
// first row to the last, a turn of the event loop per page, as a dragged
// scroll bar goes.
void FoundWindowScrolled(benchmark::State& state)
{
    const std::vector<char>& stream = MadeStream();
    if (stream.empty()) {
        state.SkipWithError("ffmpeg cannot make a stream here");
        return;
    }
    const std::string path = BenchImagePath("recover-one");
    {
        std::ofstream out(path, std::ios::binary);
        out.write(stream.data(), static_cast<std::streamsize>(stream.size()));
    }
    RecoveryFlow flow({.Image = path, .Folder = path + ".out", .SameDisk = true}, FileImageSource::Open(path));
    flow.Survey();
    fs::remove(path);
    if (flow.Report().Recordings.size() != 1) {
        state.SkipWithError("the stream is not one recording");
        return;
    }
    constexpr int Rows = 10000;
    std::vector<FoundRow> rows(Rows);
    for (std::size_t row = 0; row < rows.size(); ++row) {
        rows[row].Seconds = 4;
        rows[row].Bytes = stream.size();
        rows[row].Start = 2048 * row;
    }

    double decodes = 0;
    double inView = 0;
    double pages = 0;
    double scrollSeconds = 0;
    double firstView = 0;
    for (auto _ : state) {
        std::atomic<int> decoded {0};
        const auto decode = [&](std::size_t) -> std::optional<QImage> {
            ++decoded;
            return RecoverCommand::PictureOf(flow, 0);
        };
        auto* model = new FoundRecordingsModel(rows, {}, NumberSeparators {}, decode);
        FoundRecordingsWindow window(model, QStringLiteral("disk.img"), QStringLiteral("out"), NumberSeparators {});
        window.resize(1000, 720);
        const Clock::time_point shown = Clock::now();
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) {
            state.SkipWithError("the window was never shown");
            return;
        }
        QTableView& table = *window.Table();
        const auto viewSettled = [&] {
            const int first = table.rowAt(0);
            const int last = table.rowAt(table.viewport()->height() - 1);
            for (int row = first; row >= 0 && row <= (last < 0 ? Rows - 1 : last); ++row)
                if (!model->HasPicture(row))
                    return false;
            return true;
        };
        if (!QTest::qWaitFor(viewSettled, 20000)) {
            state.SkipWithError("the first rows' pictures never came");
            return;
        }
        firstView += SecondsSince(shown);
        const int before = decoded.load();

        QScrollBar& bar = *table.verticalScrollBar();
        const Clock::time_point scrolling = Clock::now();
        int turns = 0;
        for (int value = 0; value < bar.maximum(); value += table.viewport()->height(), ++turns) {
            bar.setValue(value);
            QCoreApplication::processEvents();
        }
        bar.setValue(bar.maximum());
        QCoreApplication::processEvents();
        scrollSeconds += SecondsSince(scrolling);
        if (!QTest::qWaitFor(viewSettled, 20000)) {
            state.SkipWithError("the last rows' pictures never came");
            return;
        }
        QTest::qWait(2 * static_cast<int>(PictureQueue::Settle.count()));
        decodes += decoded.load() - before;
        inView += table.rowAt(table.viewport()->height() - 1) - table.rowAt(0) + 1;
        pages += turns;
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["rows"] = Rows;
    state.counters["pages_scrolled"] = pages / iterations;
    state.counters["ms_per_page"] = 1000 * scrollSeconds / pages;
    state.counters["first_view_ms"] = 1000 * firstView / iterations;
    state.counters["decodes_while_scrolling"] = decodes / iterations;
    state.counters["rows_in_last_view"] = inView / iterations;
}
BENCHMARK(FoundWindowScrolled)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int status = RunBenchmarks(argc, argv);
    if (!MadeSurveyImage.empty())
        fs::remove(MadeSurveyImage);
    return status;
}
