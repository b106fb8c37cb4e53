#include "DiskService.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariantMap>

namespace {

const QString Service = QStringLiteral("org.freedesktop.UDisks2");
const QString BlockInterface = QStringLiteral("org.freedesktop.UDisks2.Block");
// Long enough for the user to read the desktop's password prompt and answer it.
constexpr int AnswerTimeoutMs = 10 * 60 * 1000;

// Errors of the bus itself saying that nobody there would answer: no such
// service, none to be started, or no bus at all.
bool MeansNotRunning(const QString& errorName)
{
    static const QStringList names = {
        QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"),
        QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner"),
        QStringLiteral("org.freedesktop.DBus.Error.NoServer"),
        QStringLiteral("org.freedesktop.DBus.Error.Disconnected"),
    };
    return names.contains(errorName) || errorName.startsWith(QStringLiteral("org.freedesktop.DBus.Error.Spawn."));
}

DiskServiceAnswer Ask(QDBusConnection bus, const QString& kernelName)
{
    DiskServiceAnswer answer;
    if (!bus.isConnected())
        return answer;
    QDBusMessage call =
        QDBusMessage::createMethodCall(Service, BlockObjectPath(kernelName), BlockInterface, QStringLiteral("OpenForBackup"));
    call << QVariantMap();
    // The service may ask the user for their password before it answers.
    call.setInteractiveAuthorizationAllowed(true);
    const QDBusMessage reply = bus.call(call, QDBus::Block, AnswerTimeoutMs);

    if (reply.type() == QDBusMessage::ErrorMessage) {
        if (MeansNotRunning(reply.errorName()))
            return answer;
        answer.Outcome = DiskServiceAnswer::Result::Refused;
        answer.Reason = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
        return answer;
    }
    const QList<QVariant> arguments = reply.arguments();
    if (reply.type() == QDBusMessage::ReplyMessage && arguments.size() == 1)
        answer.Disk = qvariant_cast<QDBusUnixFileDescriptor>(arguments.front());
    if (!answer.Disk.isValid()) {
        answer.Outcome = DiskServiceAnswer::Result::Refused;
        answer.Reason = QStringLiteral("it answered without a disk");
        return answer;
    }
    answer.Outcome = DiskServiceAnswer::Result::Opened;
    return answer;
}

} // namespace

QString BlockObjectPath(const QString& kernelName)
{
    QString path = QStringLiteral("/org/freedesktop/UDisks2/block_devices/");
    for (const char byte : kernelName.toUtf8()) {
        const auto c = static_cast<unsigned char>(byte);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            path += QLatin1Char(byte);
        else
            path += QStringLiteral("_%1").arg(c, 2, 16, QLatin1Char('0'));
    }
    return path;
}

DiskServiceAnswer OpenDiskForBackup(const QString& kernelName, const QString& busAddress)
{
    if (busAddress.isEmpty())
        return Ask(QDBusConnection::systemBus(), kernelName);
    // A bus of its own for each question: the bus at that address may be
    // another one by the next.
    const QString name = QStringLiteral("kelvaro-disk-service");
    DiskServiceAnswer answer = Ask(QDBusConnection::connectToBus(busAddress, name), kernelName);
    QDBusConnection::disconnectFromBus(name);
    return answer;
}
