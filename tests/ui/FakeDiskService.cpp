// A stand-in for the desktop's disk service on a bus a test starts: one
// block object per disk named, with the one method Kelvaro calls.
//
//   fake-disk-service ADDRESS NAME=IMAGE ...        hands out IMAGE, read-only
//   fake-disk-service ADDRESS NAME!ERROR!TEXT ...   answers with that error
//
// Prints "ready" once it owns the service's name; each call it answers
// comes on a line of its own, with the options it was given.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusUnixFileDescriptor>
#include <QFile>
#include <QVariantMap>

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

class FakeBlock : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.UDisks2.Block")

public:
    FakeBlock(QString name, QString image, QStringList error, QObject* parent)
        : QObject(parent), Name_(std::move(name)), Image_(std::move(image)), Error_(std::move(error))
    {
    }

public slots:
    QDBusUnixFileDescriptor OpenForBackup(const QVariantMap& options)
    {
        std::printf("OpenForBackup %s options %lld\n", qPrintable(Name_), static_cast<long long>(options.size()));
        std::fflush(stdout);
        if (!Error_.isEmpty()) {
            sendErrorReply(Error_.front(), Error_.back());
            return {};
        }
        const int fd = ::open(QFile::encodeName(Image_).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            sendErrorReply(QStringLiteral("org.freedesktop.UDisks2.Error.Failed"), QStringLiteral("cannot open"));
            return {};
        }
        QDBusUnixFileDescriptor disk(fd); // a duplicate of its own
        ::close(fd);
        return disk;
    }

private:
    QString Name_;
    QString Image_;
    QStringList Error_;
};

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() < 2)
        return 64;
    QDBusConnection bus = QDBusConnection::connectToBus(arguments[1], QStringLiteral("fake-disk-service"));
    if (!bus.isConnected())
        return 1;
    for (const QString& disk : arguments.mid(2)) {
        const QStringList refusal = disk.split(QLatin1Char('!'));
        const QStringList handOut = disk.split(QLatin1Char('='));
        const bool refuses = refusal.size() == 3;
        if (!refuses && handOut.size() != 2)
            return 64;
        const QString name = refuses ? refusal[0] : handOut[0];
        auto* block = new FakeBlock(name, refuses ? QString() : handOut[1], refuses ? refusal.mid(1) : QStringList(),
                                    &application);
        if (!bus.registerObject(QStringLiteral("/org/freedesktop/UDisks2/block_devices/") + name, block,
                                QDBusConnection::ExportAllSlots))
            return 1;
    }
    if (!bus.registerService(QStringLiteral("org.freedesktop.UDisks2")))
        return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    return application.exec();
}

#include "FakeDiskService.moc"
