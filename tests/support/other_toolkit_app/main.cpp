// One multi-line text field of a toolkit that is not Qt, served on the accessibility bus as such
// toolkits serve it: offsets and counts in characters (code points). Driven one command a line on
// stdin, answering one line on stdout: "text <percent-encoded>", "caret <characters>", "type
// <percent-encoded>" (inserts at the caret), "print".
#include "support/command_lines.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>

#include <algorithm>

namespace {

struct Reference {
    QString service;
    QDBusObjectPath path;
};

QDBusArgument& operator<<(QDBusArgument& argument, const Reference& reference) {
    argument.beginStructure();
    argument << reference.service << reference.path;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, Reference& reference) {
    argument.beginStructure();
    argument >> reference.service >> reference.path;
    argument.endStructure();
    return argument;
}

}  // namespace

Q_DECLARE_METATYPE(Reference)

namespace {

const QString base = QStringLiteral("/org/a11y/atspi/accessible");
const QString rootPath = base + QStringLiteral("/root");
const QString windowPath = base + QStringLiteral("/window");
const QString fieldPath = base + QStringLiteral("/field");

// AT-SPI roles and state bits.
constexpr uint roleApplication = 75, roleFrame = 23, roleText = 61;
constexpr int active = 1, editable = 7, enabled = 8, focusable = 11, focused = 12, multiLine = 17, sensitive = 24,
              showing = 25, visible = 30;

class Field : public QDBusVirtualObject {
public:
    explicit Field(QDBusConnection connection) : m_connection(std::move(connection)) {}

    // The text as code points, as the toolkit holds it.
    QList<uint> text;
    qsizetype caret = 0;

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QString path = message.path();
        const QString interface = message.interface();
        const QString member = message.member();
        const auto args = message.arguments();
        QList<QVariant> out;
        if (interface == QStringLiteral("org.freedesktop.DBus.Properties") && member == QStringLiteral("Get") &&
            args.size() == 2) {
            const QVariant value = property(path, args[0].toString(), args[1].toString());
            if (!value.isValid()) return reply(connection, message, {}, true);
            out << QVariant::fromValue(QDBusVariant(value));
        } else if (interface == QStringLiteral("org.a11y.atspi.Accessible")) {
            if (member == QStringLiteral("GetChildren")) {
                QList<Reference> children;
                if (path == rootPath) children << reference(windowPath);
                if (path == windowPath) children << reference(fieldPath);
                out << QVariant::fromValue(children);
            } else if (member == QStringLiteral("GetRole")) {
                out << (path == rootPath ? roleApplication : path == windowPath ? roleFrame : roleText);
            } else if (member == QStringLiteral("GetState")) {
                quint64 bits = (1ULL << enabled) | (1ULL << sensitive) | (1ULL << showing) | (1ULL << visible);
                if (path == windowPath) bits |= 1ULL << active;
                if (path == fieldPath)
                    bits |= (1ULL << editable) | (1ULL << focusable) | (1ULL << focused) | (1ULL << multiLine);
                out << QVariant::fromValue(QList<uint>{uint(bits & 0xffffffffU), uint(bits >> 32)});
            } else if (member == QStringLiteral("GetInterfaces")) {
                QStringList interfaces{QStringLiteral("org.a11y.atspi.Accessible")};
                if (path == rootPath) interfaces << QStringLiteral("org.a11y.atspi.Application");
                if (path == fieldPath) interfaces << QStringLiteral("org.a11y.atspi.Text");
                out << interfaces;
            } else if (member == QStringLiteral("GetApplication")) {
                out << QVariant::fromValue(reference(rootPath));
            } else {
                return reply(connection, message, {}, true);
            }
        } else if (interface == QStringLiteral("org.a11y.atspi.Text") && path == fieldPath) {
            if (member == QStringLiteral("GetText") && args.size() == 2) {
                out << slice(args[0].toInt(), args[1].toInt());
            } else if (member == QStringLiteral("GetNSelections")) {
                out << 0;
            } else if (member == QStringLiteral("GetSelection")) {
                out << int(caret) << int(caret);
            } else {
                return reply(connection, message, {}, true);
            }
        } else {
            return reply(connection, message, {}, true);
        }
        return reply(connection, message, out, false);
    }

    // Characters from `start` to `end`; an end of -1 or past the text means its end.
    QString slice(qsizetype start, qsizetype end) const {
        start = std::clamp<qsizetype>(start, 0, text.size());
        end = end < 0 ? text.size() : std::clamp<qsizetype>(end, start, text.size());
        return QString::fromUcs4(reinterpret_cast<const char32_t*>(text.constData()) + start, end - start);
    }

private:
    Reference reference(const QString& path) const { return {m_connection.baseService(), QDBusObjectPath(path)}; }

    QVariant property(const QString& path, const QString& interface, const QString& name) const {
        if (interface == QStringLiteral("org.a11y.atspi.Application")) {
            if (name == QStringLiteral("ToolkitName")) return QStringLiteral("GTK");
            if (name == QStringLiteral("Version")) return QStringLiteral("3.24");
            if (name == QStringLiteral("AtspiVersion")) return QStringLiteral("2.1");
            if (name == QStringLiteral("Id")) return 1;
        }
        if (interface == QStringLiteral("org.a11y.atspi.Accessible")) {
            if (name == QStringLiteral("Name")) return path == windowPath ? QStringLiteral("Plain Notes") : QString();
            if (name == QStringLiteral("Description")) return QString();
            if (name == QStringLiteral("ChildCount")) return path == fieldPath ? 0 : 1;
            if (name == QStringLiteral("Parent"))
                return QVariant::fromValue(reference(path == fieldPath ? windowPath : rootPath));
        }
        if (interface == QStringLiteral("org.a11y.atspi.Text") && path == fieldPath) {
            if (name == QStringLiteral("CharacterCount")) return int(text.size());
            if (name == QStringLiteral("CaretOffset")) return int(caret);
        }
        return {};
    }

    static bool reply(const QDBusConnection& connection, const QDBusMessage& message, const QList<QVariant>& out,
                      bool unknown) {
        if (unknown) {
            connection.send(message.createErrorReply(QDBusError::UnknownMethod, message.member()));
        } else {
            connection.send(message.createReply(out));
        }
        return true;
    }

    QDBusConnection m_connection;
};

QList<uint> codePoints(const QByteArray& encoded) {
    return QString::fromUtf8(QByteArray::fromPercentEncoding(encoded)).toUcs4();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    qDBusRegisterMetaType<Reference>();
    qDBusRegisterMetaType<QList<Reference>>();
    if (argc < 2) return 2;
    auto connection = QDBusConnection::connectToBus(QString::fromLocal8Bit(argv[1]), QStringLiteral("a11y"));
    if (!connection.isConnected()) return 3;
    Field field(connection);
    if (!connection.registerVirtualObject(base, &field, QDBusConnection::SubPath)) return 4;
    auto embed = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.atspi.Registry"), rootPath,
                                                QStringLiteral("org.a11y.atspi.Socket"), QStringLiteral("Embed"));
    embed << QVariant::fromValue(Reference{connection.baseService(), QDBusObjectPath(rootPath)});
    const auto embedded = connection.call(embed, QDBus::Block, 5000);
    if (embedded.type() != QDBusMessage::ReplyMessage) return 5;

    quillora::test::CommandLines commands([&](const QList<QByteArray>& words) -> QByteArray {
        if (words[0] == "text") {
            field.text = words.size() > 1 ? codePoints(words[1]) : QList<uint>();
            field.caret = std::min(field.caret, field.text.size());
        } else if (words[0] == "caret" && words.size() > 1) {
            field.caret = std::clamp<qsizetype>(words[1].toLongLong(), 0, field.text.size());
        } else if (words[0] == "type" && words.size() > 1) {
            const auto typed = codePoints(words[1]);
            for (qsizetype i = 0; i < typed.size(); ++i) field.text.insert(field.caret + i, typed[i]);
            field.caret += typed.size();
        } else if (words[0] == "print") {
            const QString all = field.slice(0, -1);
            return "value " + (all.isEmpty() ? QByteArray("-") : all.toUtf8().toPercentEncoding()) + ' ' +
                   QByteArray::number(field.caret);
        } else {
            return "error";
        }
        return "ok";
    });
    quillora::test::CommandLines::write("ready");
    return QCoreApplication::exec();
}
