// The desktop program's costs: listing recordings through the real
// open-image command with a repaint after every row, the memory a grid row
// takes, and the time from start to a shown main window. Everything runs on
// Qt's offscreen platform.
//
// Memory and start-up are measured in child processes of this program (it
// runs itself with --child-...), so that each figure is a fresh process's.

#include "ApplicationStart.h"
#include "BenchSupport.h"
#include "ImageBuilder.h"
#include "OpenFileDialog.h"
#include "RecordingGrid.h"
#include "SizeLine.h"
#include "unitabout.h"
#include "unitMain.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr std::uint64_t LargeImageSize = 128ull * 1024 * 1024;
constexpr int MemoryRows = 100000;

std::string SelfPath;

QTemporaryDir& ImageDir()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/kelvaro-ui-bench-XXXXXX"));
    return dir;
}

// The image of a catalogue with recordings entries, made once.
QString ImageWith(int recordings)
{
    static std::map<int, QString> made;
    auto found = made.find(recordings);
    if (found != made.end())
        return found->second;
    const QString path = ImageDir().filePath(QStringLiteral("demo-%1.img").arg(recordings));
    DemoImage(recordings, LargeImageSize).Save(QFile::encodeName(path).toStdString());
    return made.emplace(recordings, path).first->second;
}

// A catalogue packed sixteen to a block in consecutive sectors, so that the
// image pages the scan touches weigh as little as they can next to the grid.
QString PackedImageWith(int recordings)
{
    const QString path = ImageDir().filePath(QStringLiteral("packed-%1.img").arg(recordings));
    if (!QFile::exists(path)) {
        ImageBuilder image(LargeImageSize);
        PutCatalogue(image, DemoRecordings(recordings), 300, 400, 1, DescriptorsPerBlock);
        image.Save(QFile::encodeName(path).toStdString());
    }
    return path;
}

// The main window with a dialog that always chooses path.
std::unique_ptr<TFormMain> ShownWindow(const QString& path)
{
    auto form = std::make_unique<TFormMain>(NumberSeparators {});
    form->OpenDialog1->SetChooser([path](const OpenFileDialog&) { return std::optional<QString>(path); });
    form->show();
    if (!QTest::qWaitForWindowExposed(form.get()))
        throw std::runtime_error("the main window was never shown");
    return form;
}

void BM_ListRecordings(benchmark::State& state)
{
    const int recordings = static_cast<int>(state.range(0));
    const std::unique_ptr<TFormMain> form = ShownWindow(ImageWith(recordings));
    for (auto _ : state) {
        form->btnOpen->click();
        if (form->StringGrid1->RowCount() != recordings + 1)
            state.SkipWithError("the grid does not hold every recording");
    }
    state.SetItemsProcessed(state.iterations() * recordings);
    state.counters["time_per_row"] =
        benchmark::Counter(static_cast<double>(state.iterations() * recordings),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ListRecordings)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Runs this program with arguments and returns what it printed.
std::string RunChild(const std::vector<std::string>& arguments)
{
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipeEnds[1], STDOUT_FILENO);
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        std::vector<char*> argv {SelfPath.data()};
        std::vector<std::string> copies = arguments;
        for (std::string& argument : copies)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        ::execv(SelfPath.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(pipeEnds[1]);
    std::string output;
    char buffer[256];
    for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<std::size_t>(got));
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("child failed: " + output);
    return output;
}

struct MemoryUse {
    double PeakKiB = 0;      // the process's peak resident memory
    double AnonymousKiB = 0; // resident memory not backed by files, at the end
};

MemoryUse ListingMemory(int recordings)
{
    const std::string output =
        RunChild({"--child-list", QFile::encodeName(PackedImageWith(recordings)).toStdString()});
    MemoryUse use;
    if (std::sscanf(output.c_str(), "%lf %lf", &use.PeakKiB, &use.AnonymousKiB) != 2)
        throw std::runtime_error("child said: " + output);
    return use;
}

// Peak memory of a process that lists MemoryRows recordings, against one
// that lists none, per grid row. The peak also holds the image pages the
// scan read; the anonymous figure is the grid's own.
void BM_MemoryPerGridRow(benchmark::State& state)
{
    MemoryUse none, full;
    for (auto _ : state) {
        none = ListingMemory(0);
        full = ListingMemory(MemoryRows);
    }
    state.counters["peak_KiB_0_rows"] = none.PeakKiB;
    state.counters["peak_KiB_100k_rows"] = full.PeakKiB;
    state.counters["peak_bytes_per_row"] = (full.PeakKiB - none.PeakKiB) * 1024.0 / MemoryRows;
    state.counters["anon_bytes_per_row"] = (full.AnonymousKiB - none.AnonymousKiB) * 1024.0 / MemoryRows;
}
BENCHMARK(BM_MemoryPerGridRow)->Iterations(1)->Unit(benchmark::kSecond);

// From starting the program to its main window shown on the screen.
void BM_StartUp(benchmark::State& state)
{
    for (auto _ : state) {
        const std::string shown = RunChild({"--child-start"});
        if (shown.find("shown") == std::string::npos)
            state.SkipWithError("the main window was never shown");
    }
}
BENCHMARK(BM_StartUp)->Unit(benchmark::kMillisecond)->Iterations(20);

// A figure in KiB from /proc/self/status. Its peak is VmHWM: getrusage's
// ru_maxrss would carry over the peak of the benchmark process that
// started this one.
double StatusKiB(const QByteArray& name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).trimmed().split(' ').front().toDouble();
    return 0;
}

int ChildList(int argc, char** argv, const char* imagePath)
{
    QApplication application(argc, argv);
    const std::unique_ptr<TFormMain> form = ShownWindow(QFile::decodeName(imagePath));
    form->btnOpen->click();
    std::printf("%.0f %.0f\n", StatusKiB("VmHWM"), StatusKiB("RssAnon"));
    return 0;
}

// The program's own start-up, up to the moment its window is on the screen.
int ChildStart(int argc, char** argv)
{
    const NumberSeparators separators = PrepareStart();
    QApplication application(argc, argv);
    application.setWindowIcon(ApplicationIcon());
    const std::unique_ptr<TFormMain> FormMain = StartMainWindow(separators);
    if (!QTest::qWaitForWindowExposed(FormMain.get()))
        return 1;
    std::fputs("shown\n", stdout);
    std::fflush(stdout);
    // Closing down is not start-up.
    std::_Exit(0);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    SelfPath = argv[0];
    if (argc == 3 && std::strcmp(argv[1], "--child-list") == 0)
        return ChildList(1, argv, argv[2]);
    if (argc == 2 && std::strcmp(argv[1], "--child-start") == 0)
        return ChildStart(1, argv);

    QApplication application(argc, argv);
    return RunBenchmarks(argc, argv);
}
