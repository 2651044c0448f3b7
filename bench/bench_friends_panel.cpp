// How long the friends panel takes to rebuild a long friend list and to
// render a long thread, next to a peer measured in the same run: the same
// number of plain buttons and labels laid out in a box. Prints medians.
#include "bench_stats.h"

#include "window/friends_panel.h"
#include "window/main.h"
#include "window/shell.h"

#include "launcher/social.h"
#include "runtime/app.h"
#include "runtime/frame_clock.h"
#include "runtime/main_window.h"
#include "runtime/scenes.h"
#include "support/test_support.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdio>

namespace {

QString friends_message(int friends, int requests, int round)
{
    const QStringList statuses{QStringLiteral("in_game"), QStringLiteral("online"), QStringLiteral("offline")};
    QJsonArray list;
    for (int i = 0; i < friends; ++i) {
        QJsonObject record{{QStringLiteral("id"), QString::number(i)},
                           {QStringLiteral("name"), QStringLiteral("Friend %1 #%2").arg(i).arg(round)},
                           {QStringLiteral("status"), statuses.at(i % 3)}};
        if (i % 7 == 0)
            record.insert(QStringLiteral("room"),
                          QJsonObject{{QStringLiteral("players"), 1}, {QStringLiteral("capacity"), 2}});
        if (i % 5 == 0)
            record.insert(QStringLiteral("unread"), 2);
        list.append(record);
    }
    QJsonArray incoming;
    for (int i = 0; i < requests; ++i)
        incoming.append(QJsonObject{{QStringLiteral("id"), QStringLiteral("r%1").arg(i)},
                                    {QStringLiteral("name"), QStringLiteral("Asker %1").arg(i)}});
    const QJsonObject message{{QStringLiteral("op"), QStringLiteral("friends")},
                              {QStringLiteral("friends"), list},
                              {QStringLiteral("incoming"), incoming},
                              {QStringLiteral("outgoing"), QJsonArray()}};
    return QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
}

QString history_message(int count)
{
    QJsonArray messages;
    for (int i = 0; i < count; ++i)
        messages.append(QJsonObject{
            {QStringLiteral("from"), i % 2 ? QStringLiteral("7") : QStringLiteral("0")},
            {QStringLiteral("text"), QStringLiteral("Message number %1, a little longer than short").arg(i)},
            {QStringLiteral("at"), qint64(1768478400000) + i * 60000}});
    const QJsonObject message{{QStringLiteral("op"), QStringLiteral("history")},
                              {QStringLiteral("with"), QStringLiteral("0")},
                              {QStringLiteral("messages"), messages}};
    return QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
}

// The peer: `count` plain buttons with a label each, in a shown box.
double peer_us(QWidget& box, int count, int rounds)
{
    return bench::median_us(rounds, [&] {
        QLayout* layout = box.layout();
        while (QLayoutItem* item = layout->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        for (int i = 0; i < count; ++i) {
            auto* button = new QPushButton(QStringLiteral("Friend %1").arg(i), &box);
            new QLabel(QStringLiteral("Online"), button);
            layout->addWidget(button);
            button->show();
        }
        layout->activate();
    });
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int rounds = argc > 1 ? std::max(3, QString::fromLocal8Bit(argv[1]).toInt()) : 15;
    test_support::TempUserData data;
    runtime::FrameClock clock(runtime::FrameClock::Mode::Manual);
    runtime::App app(QStringList{QStringLiteral("velmora-launcher")}, &clock);
    runtime::MainWindow main_window(app);
    app.scenes().register_scene(QStringLiteral("launcher/main"), [](runtime::App& a) { return new LauncherWindow(a); });
    if (!app.scenes().change_now(QStringLiteral("launcher/main")))
        return 1;
    main_window.window()->resize(1280, 720);
    auto* root = app.scenes().current_root();
    window::Shell& shell = static_cast<LauncherWindow*>(root)->shell();
    auto* panel = root->findChild<window::FriendsPanel*>(QStringLiteral("FriendsPanel"));
    panel->show();
    clock.tick(1.0 / 60.0);
    shell.social->_handle(QStringLiteral(R"({"op":"welcome","id":"7"})"));

    int round = 0;
    const double list_us = bench::median_us(rounds, [&] {
        shell.social->_handle(friends_message(500, 20, ++round));
        panel->layout()->activate();
    });
    panel->open_chat(QStringLiteral("0"));
    const QString history = history_message(100);
    const double thread_us = bench::median_us(rounds, [&] {
        shell.social->_handle(history);
        panel->layout()->activate();
    });

    QWidget peer_box;
    new QVBoxLayout(&peer_box);
    peer_box.show();
    const double peer_list_us = peer_us(peer_box, 520, rounds);
    const double peer_thread_us = peer_us(peer_box, 100, rounds);

    std::printf("friend list 500 + 20 requests: median %.2f ms (peer %.2f ms, ratio %.2f)\n", list_us / 1000.0,
                peer_list_us / 1000.0, list_us / peer_list_us);
    std::printf("thread of 100 messages:        median %.2f ms (peer %.2f ms, ratio %.2f)\n", thread_us / 1000.0,
                peer_thread_us / 1000.0, thread_us / peer_thread_us);
    std::printf("target: 16 ms each; rounds %d\n", rounds);
    return 0;
}
