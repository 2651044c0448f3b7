// velmora-shots <folder> [--only=<state>,...] [--list]
//
// Renders named states of the real launcher window to PNG files: each state
// at 1280 x 720 as <state>.png and at a pixel ratio of 2 as <state>@2x.png,
// under the offscreen platform, against the reference server started on a
// free loopback port. Adding a state is one function in states.cpp.
#include "states.h"

#include "launcher/self_update.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* RENDER_OPTION = "--render-scale=";

struct Request {
    QString folder;
    QStringList only;
    bool list = false;
    int render_scale = 0; // set in the child that renders one scale
};

std::optional<Request> parse(const QStringList& arguments)
{
    Request request;
    for (const QString& argument : arguments.mid(1)) {
        if (argument.startsWith(QLatin1String("--only=")))
            request.only = argument.mid(7).split(QLatin1Char(','), Qt::SkipEmptyParts);
        else if (argument == QLatin1String("--list"))
            request.list = true;
        else if (argument.startsWith(QLatin1String(RENDER_OPTION)))
            request.render_scale = argument.mid(int(std::strlen(RENDER_OPTION))).toInt();
        else if (argument.startsWith(QLatin1String("--")))
            return std::nullopt;
        else if (request.folder.isEmpty())
            request.folder = argument;
        else
            return std::nullopt;
    }
    if (request.folder.isEmpty() && !request.list)
        return std::nullopt;
    return request;
}

bool wanted(const Request& request, const shots::State& state)
{
    return request.only.isEmpty() || request.only.contains(QLatin1String(state.name));
}

// One child per pixel ratio: the offscreen platform's screen is set up
// before the application starts, 2560 x 1440 logical pixels either way, so
// that a state of any size up to that has room on it.
int render_all_scales(const QStringList& arguments)
{
    QTemporaryDir config_dir;
    int result = 0;
    for (const int scale : {1, 2}) {
        const QString config = config_dir.filePath(QStringLiteral("screen-%1.json").arg(scale));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write(QStringLiteral(R"({"screens": [{"name": "shots", "x": 0, "y": 0, "width": %1, "height": %2,)"
                                  R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": %3}]})")
                       .arg(2560 * scale)
                       .arg(1440 * scale)
                       .arg(scale)
                       .toUtf8());
        file.close();
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + config);
        environment.remove(QStringLiteral("QT_SCALE_FACTOR"));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    arguments.mid(1) << QLatin1String(RENDER_OPTION) + QString::number(scale));
        if (!child.waitForStarted() || !child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit)
            result = 1;
        else if (child.exitCode() != 0)
            result = child.exitCode();
    }
    return result;
}

int render(const Request& request)
{
    QDir().mkpath(request.folder);
    // A picture of the update popup must not restart anything.
    self_update::restart_override = [] {};
    shots::Stage stage;
    int failures = 0;
    const QString suffix = request.render_scale == 1 ? QString() : QStringLiteral("@%1x").arg(request.render_scale);
    for (const shots::State& state : shots::states()) {
        if (!wanted(request, state))
            continue;
        const QString why = state.reach(stage);
        if (!why.isEmpty() || !stage.current()) {
            std::fprintf(stderr, "velmora-shots: %s: %s\n", state.name, qPrintable(why));
            ++failures;
            stage.end_launch();
            continue;
        }
        const QString path = QDir(request.folder).filePath(QLatin1String(state.name) + suffix + QStringLiteral(".png"));
        if (!stage.current()->grab().save(path)) {
            std::fprintf(stderr, "velmora-shots: cannot write %s\n", qPrintable(path));
            ++failures;
        } else {
            std::printf("%s\n", qPrintable(path));
            std::fflush(stdout);
        }
        stage.end_launch();
    }
    return failures == 0 ? 0 : 1;
}

// Qt's notes about the offscreen platform are noise here; VELMORA_DEBUG
// shows them.
void quiet_messages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    static const bool verbose = qEnvironmentVariableIsSet("VELMORA_DEBUG");
    if (!verbose && (type == QtDebugMsg || type == QtInfoMsg || type == QtWarningMsg))
        return;
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

} // namespace

int main(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const std::optional<Request> request = parse(arguments);
    if (!request) {
        std::fprintf(stderr, "usage: velmora-shots <folder> [--only=<state>,...] [--list]\n");
        return 2;
    }
    if (request->list) {
        for (const shots::State& state : shots::states())
            std::printf("%-20s %s\n", state.name, state.what);
        return 0;
    }
    for (const QString& name : request->only) {
        const auto& all = shots::states();
        if (std::none_of(all.begin(), all.end(),
                         [&](const shots::State& s) { return name == QLatin1String(s.name); })) {
            std::fprintf(stderr, "velmora-shots: no state named %s (see --list)\n", qPrintable(name));
            return 2;
        }
    }
    if (request->render_scale == 0) {
        QCoreApplication app(argc, argv);
        return render_all_scales(arguments);
    }
    // The pictures never touch the player's own keyring: the session stays
    // in the throwaway user data folder.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmora-shots");
    qInstallMessageHandler(quiet_messages);
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velmora-shots"));
    return render(*request);
}
