// How long the friends panel takes to follow a long friend list and a long
// thread, next to a peer measured in the same run: the same number of plain
// buttons and labels laid out in a box. Prints medians.
//
// The cases: a sync of 500 friends and 20 requests in which one friend's
// presence changed (what the service reports every 20 s), the same list with
// every record new after an empty list (the first list after signing in: the
// frame it comes in and the slowest of the frames that build the rest), a
// message arriving in an open chat of 100 messages, a history reply
// repeating those 100, and opening a chat of 100 messages (switching between
// two chats): the frame that opens it and the slowest of the frames that add
// its earlier messages.
// Each case ends when the posted layout requests are handled.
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
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// `changed` is the one friend whose presence differs from round to round;
// -1 changes every name instead.
QString friends_message(int friends, int requests, int round, int changed)
{
    const QStringList statuses{QStringLiteral("in_game"), QStringLiteral("online"), QStringLiteral("offline")};
    QJsonArray list;
    for (int i = 0; i < friends; ++i) {
        const QString name = changed < 0 ? QStringLiteral("Friend %1 #%2").arg(i).arg(round)
                                         : QStringLiteral("Friend %1").arg(i);
        const int presence = i == changed ? (i + round) % 3 : i % 3;
        QJsonObject record{{QStringLiteral("id"), QString::number(i)},
                           {QStringLiteral("name"), name},
                           {QStringLiteral("status"), statuses.at(presence)}};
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

QString history_message(const QString& with, int count)
{
    QJsonArray messages;
    for (int i = 0; i < count; ++i)
        messages.append(QJsonObject{
            {QStringLiteral("from"), i % 2 ? QStringLiteral("7") : with},
            {QStringLiteral("text"), QStringLiteral("Message number %1, a little longer than short").arg(i)},
            {QStringLiteral("at"), qint64(1768478400000) + i * 60000}});
    const QJsonObject message{{QStringLiteral("op"), QStringLiteral("history")},
                              {QStringLiteral("with"), with},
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
        // Laid out once, not once per shown button (as the panel does).
        layout->setEnabled(false);
        for (int i = 0; i < count; ++i) {
            auto* button = new QPushButton(QStringLiteral("Friend %1").arg(i), &box);
            new QLabel(QStringLiteral("Online"), button);
            layout->addWidget(button);
            button->show();
        }
        layout->setEnabled(true);
        layout->activate();
        QCoreApplication::sendPostedEvents();
    });
}

QString dm_message(const QString& with, int index)
{
    const QJsonObject message{
        {QStringLiteral("op"), QStringLiteral("dm")},
        {QStringLiteral("with"), with},
        {QStringLiteral("message"),
         QJsonObject{{QStringLiteral("from"), with},
                     {QStringLiteral("text"), QStringLiteral("A new message, number %1").arg(index)},
                     {QStringLiteral("at"), qint64(1768478400000) + (100 + index) * 60000}}}};
    return QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
}

void print(const char* what, double us, double peer)
{
    std::printf("%-56s median %7.2f ms (peer %6.2f ms, ratio %5.2f)\n", what, us / 1000.0, peer / 1000.0, us / peer);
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

    social::Social& social = *shell.social;
    const auto settle = [&] {
        panel->layout()->activate();
        QCoreApplication::sendPostedEvents();
    };
    int round = 0;
    social._handle(friends_message(500, 20, round, 250));
    settle();
    for (int frame = 0; frame < 30; ++frame) { // every row built
        clock.tick(1.0 / 60.0);
        settle();
    }
    const double sync_us = bench::median_us(rounds, [&] {
        social._handle(friends_message(500, 20, ++round, 250));
        settle();
    });
    // A list of new records shows its first rows in its frame and builds the
    // others over the next frames: both are measured, the later frames as
    // the slowest of them in each round.
    std::vector<double> first_frames, later_list_frames;
    for (int i = 0; i < rounds; ++i) {
        social._handle(friends_message(0, 0, ++round, -1)); // as before the first list
        settle();
        QElapsedTimer timer;
        timer.start();
        social._handle(friends_message(500, 20, ++round, -1));
        settle();
        first_frames.push_back(double(timer.nsecsElapsed()) / 1000.0);
        double slowest = 0;
        for (int frame = 0; frame < 30; ++frame) { // 520 rows, 30 a frame
            timer.restart();
            clock.tick(1.0 / 60.0);
            settle();
            slowest = std::max(slowest, double(timer.nsecsElapsed()) / 1000.0);
        }
        later_list_frames.push_back(slowest);
    }
    const double all_changed_us = bench::median(first_frames);
    const double all_changed_later_us = bench::median(later_list_frames);

    // Two friends with 100 messages each; the chat with "0" is open.
    social._handle(friends_message(500, 20, ++round, 250));
    social._handle(history_message(QStringLiteral("1"), 100));
    panel->open_chat(QStringLiteral("0"));
    const QString history = history_message(QStringLiteral("0"), 100);
    social._handle(history);
    settle();
    for (int frame = 0; frame < 10; ++frame) { // all its bubbles built
        clock.tick(1.0 / 60.0);
        settle();
    }
    const double history_us = bench::median_us(rounds, [&] {
        social._handle(history);
        settle();
    });
    int sent = 0;
    const double arrival_us = bench::median_us(rounds, [&] {
        social._handle(dm_message(QStringLiteral("0"), ++sent));
        settle();
    });
    // Opening a chat builds the newest bubbles in its frame and the earlier
    // ones over the next frames: both are measured, the later frames as the
    // slowest of them in each round.
    int chat = 0;
    std::vector<double> later_frames;
    const double switch_us = bench::median_us(rounds, [&] {
        panel->open_chat(QString::number(++chat % 2));
        settle();
    });
    for (int round = 0; round < rounds; ++round) {
        panel->open_chat(QString::number(++chat % 2));
        settle();
        double slowest = 0;
        for (int frame = 0; frame < 6; ++frame) {
            QElapsedTimer timer;
            timer.start();
            clock.tick(1.0 / 60.0);
            settle();
            slowest = std::max(slowest, double(timer.nsecsElapsed()) / 1000.0);
        }
        later_frames.push_back(slowest);
    }
    const double later_us = bench::median(later_frames);

    QWidget peer_box;
    new QVBoxLayout(&peer_box);
    peer_box.show();
    const double peer_list_us = peer_us(peer_box, 520, rounds);
    const double peer_thread_us = peer_us(peer_box, 100, rounds);

    print("friend list 500 + 20 requests, one changed:", sync_us, peer_list_us);
    print("friend list 500 + 20 requests, all new (its frame):", all_changed_us, peer_list_us);
    print("friend list 500 + 20 requests, all new (next frames):", all_changed_later_us, peer_list_us);
    print("thread of 100, one message arrives:", arrival_us, peer_thread_us);
    print("thread of 100, the same history again:", history_us, peer_thread_us);
    print("thread of 100, opening it (its frame):", switch_us, peer_thread_us);
    print("thread of 100, opening it (next frames):", later_us, peer_thread_us);
    std::printf("target: 16 ms each; rounds %d\n", rounds);
    return 0;
}
